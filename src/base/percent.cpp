/*
 * Escapes and unescapes single bytes; a character of several bytes becomes several escapes, so "é"
 * gives %C3%A9.
 */
#include "base/percent.h"

#include "base/utf.h"

namespace base {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Setting bit 0x20 folds upper-case letters onto lower case, so one range covers both.
bool isAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

}  // namespace

std::string percentEscape(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // NUL and bytes from 0x80 up are escaped even when keep lists them.
    if (isAsciiAlnum(c) || (c < 0x80 && c != 0 && keep.find(ch) != std::string_view::npos)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> percentDecodeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "a%4" has i = 1 and size 3, and fails here.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  // Checked only at the end, since one character may be spread over several escapes.
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

std::string encodeURL(std::string_view text) {
  // Printable ASCII but the space: the unreserved marks and every reserved or
  // delimiting character the callers leave standing.
  static constexpr std::string_view kKeep = "-._~:/?#[]@!$&'()*+,;=\"<>%{}|\\^`";
  // '%' is kept, so existing escapes are not escaped again: "a%20b c" becomes "a%20b%20c".
  return percentEscape(text, kKeep);
}

}  // namespace base
