/*
 * Converts and checks UTF-8 and UTF-16 strictly. The functions that read UTF-8 share one decoder,
 * which moves the index past a well-formed sequence and leaves it in place on failure; they differ
 * in whether they then give up or substitute.
 */
#include "base/utf.h"

#include <cstdint>

namespace base {

namespace {

// Decodes one code point at s[i], advancing i; -1 when ill-formed.
int32_t nextCodePoint(std::string_view s, size_t& i) {
  auto at = [&](size_t k) { return uint8_t(s[k]); };
  uint8_t b = at(i);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int extra;
  // min is the smallest code point that needs this length. It exposes overlong forms: C0 80
  // decodes to 0, below 0x80, and is refused.
  uint32_t cp, min;
  if ((b & 0xE0) == 0xC0) {
    extra = 1, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, cp = b & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (i + extra >= s.size()) return -1;  // the sequence runs past the end
  for (int k = 1; k <= extra; ++k) {
    uint8_t c = at(i + k);
    if ((c & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += extra + 1;
  return int32_t(cp);
}

}  // namespace

std::optional<std::u16string> utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    int32_t cp = nextCodePoint(utf8, i);
    if (cp < 0) return std::nullopt;
    if (cp < 0x10000) {
      out.push_back(char16_t(cp));
    } else {
      // The remaining 20 bits are split in two halves of ten: U+1F600 leaves 0xF600, which gives
      // D83D and DE00.
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    }
  }
  return out;
}

std::optional<std::string> utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  // Three bytes a unit is the upper bound, since a surrogate pair takes four bytes for two units.
  out.reserve(utf16.size() * 3);
  for (size_t i = 0; i < utf16.size(); ++i) {
    uint32_t cp = utf16[i];
    // A low surrogate is consumed together with its high one below, so one met here stands alone.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    }
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

bool isValidUtf8(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();)
    if (nextCodePoint(utf8, i) < 0) return false;
  return true;
}

std::string toValidUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    size_t start = i;
    if (nextCodePoint(utf8, i) < 0) {
      out += "\xef\xbf\xbd";
      // Resumes one byte on, not behind the failed sequence, so a valid character after it
      // survives: E2 82 41 gives two replacement characters and "A".
      i = start + 1;
    } else {
      out.append(utf8.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace base
