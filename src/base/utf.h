#pragma once
// Strict conversions between UTF-8 and UTF-16. Ill-formed input (bad or
// overlong sequences, surrogates written in UTF-8, lone surrogates in UTF-16,
// code points past U+10FFFF) gives nullopt rather than replacement characters.

#include <optional>
#include <string>
#include <string_view>

namespace base {

std::optional<std::u16string> utf8ToUtf16(std::string_view utf8);
std::optional<std::string> utf16ToUtf8(std::u16string_view utf16);
bool isValidUtf8(std::string_view utf8);
// The text with each ill-formed byte replaced by U+FFFD.
std::string toValidUtf8(std::string_view utf8);

}  // namespace base
