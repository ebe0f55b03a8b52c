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
// With dropLineFeeds every 0x0A byte of the result is left out (for a
// target where that byte is only ever a line feed: UTF-8, single-byte pages).
bool Clip_convert(const char* to, const char* from, const uint8_t* bytes, size_t length, ClipSource source,
                  std::vector<uint8_t>* out, bool dropLineFeeds = false);
