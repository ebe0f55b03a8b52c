#pragma once
// iconv between any two encodings for the clipboard's text, '?' for what
// the target lacks or the source does not decode; the source kind says how
// far to step over such a character.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class ClipSource { SingleByte, Utf8, Utf16 };
bool Clip_convert(const char* to, const char* from, const uint8_t* bytes, size_t length, ClipSource source,
                  std::string* out);
// With foldCrLf each CR LF of the result becomes one LF (for a target
// where those bytes are only ever line ends: UTF-8, single-byte pages).
bool Clip_convert(const char* to, const char* from, const uint8_t* bytes, size_t length, ClipSource source,
                  std::vector<uint8_t>* out, bool foldCrLf = false);
