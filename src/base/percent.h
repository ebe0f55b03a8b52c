#pragma once
// Percent escapes in URL texts, byte by byte over UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace base {

// Each byte that is neither an ASCII letter or digit nor one of keep becomes
// "%XX" (upper-case hexadecimal).
std::string percentEscape(std::string_view text, std::string_view keep);
// What may not stand in a URL (spaces, control characters, non-ASCII)
// escaped; every other printable ASCII character stays.
std::string encodeURL(std::string_view text);
// Undoes every "%XX"; nullopt when an escape is malformed or the result is
// not UTF-8.
std::optional<std::string> percentDecodeUtf8(std::string_view text);

}  // namespace base
