#include "runtime/driver/code_page.h"

#include <iconv.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/driver/engine_calls.h"
#include "runtime/log/trace.h"

namespace {

std::atomic<uint32_t> gKeyboardLayout{0};
std::atomic<uint16_t> gServerCodePage{0};
std::atomic<uint16_t> gRememberedDefault{0};

const char* utf16Host() {
  const uint16_t probe = 1;
  return *reinterpret_cast<const uint8_t*>(&probe) == 1 ? "UTF-16LE" : "UTF-16BE";
}

struct Iconv {
  iconv_t cd;
  Iconv(const std::string& to, const std::string& from) : cd(iconv_open(to.c_str(), from.c_str())) {}
  ~Iconv() {
    if (ok()) iconv_close(cd);
  }
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// Mac OS Roman to Unicode, from the C library's table.
const char16_t* macRomanTable() {
  static char16_t table[256];
  static std::once_flag once;
  std::call_once(once, [] {
    for (int b = 0; b < 256; ++b) {
      uint8_t in = uint8_t(b);
      std::u16string u;
      table[b] = CodePage_toUtf16("MACINTOSH", &in, 1, &u) && u.size() == 1 ? u[0] : 0xFFFD;
    }
  });
  return table;
}

}  // namespace

void Eng_setKeyboardLayout(uint32_t layout) { gKeyboardLayout = layout; }
uint32_t Eng_keyboardLayout() { return gKeyboardLayout.load(); }

uint16_t LocaleQueryServerCodePage() {
  uint16_t cp = gServerCodePage.load();
  if (cp == 0) {
    uint16_t answer = Eng_calls().serverCodePage();
    if (answer != 0) gServerCodePage = cp = answer;
  }
  RXP_TRACE(4096, 1, "mLocaleServerCodePage = %ul", unsigned(cp));
  return cp;
}

void LocaleResetServerCodePage() { gServerCodePage = 0; }

uint16_t LocaleGetDefaultCodePage() {
  if (gKeyboardLayout.load() == kKoreanImeLayout) gRememberedDefault = 949;
  uint16_t cp = gRememberedDefault.load();
  if (cp == 0) gRememberedDefault = cp = 1252;
  return cp;
}

uint16_t LocaleQueryClientCodePage() { return LocaleGetDefaultCodePage(); }

uint16_t LocaleQueryCodePage() {
  uint16_t cp = LocaleQueryServerCodePage();
  if (cp == 0) cp = LocaleQueryClientCodePage();
  return cp ? cp : 1252;
}

uint16_t Host_getSessionCodePage() { return LocaleQueryCodePage(); }

std::string CodePage_iconvName(uint16_t codePage) { return "CP" + std::to_string(codePage); }

std::string CodePage_sessionEncoding(uint16_t codePage) {
  if (codePage == 949 || codePage == 932) return CodePage_iconvName(codePage);
  return "UTF-8";
}

bool CodePage_fromUtf16(const std::string& encoding, const char16_t* text, size_t units, std::string* out) {
  out->clear();
  Iconv cv(encoding, utf16Host());
  if (!cv.ok()) return false;
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text));
  size_t inLeft = units * 2;
  char buf[256];
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    size_t r = iconv(cv.cd, &in, &inLeft, &o, &oLeft);
    out->append(buf, size_t(o - buf));
    if (r != size_t(-1)) continue;
    if (errno == E2BIG) continue;
    if (errno == EILSEQ || errno == EINVAL) {
      // One character the encoding lacks (or a lone surrogate): '?'.
      uint16_t u;
      std::memcpy(&u, in, 2);
      size_t skip = (u >= 0xD800 && u < 0xDC00 && inLeft >= 4) ? 4 : 2;
      if (skip > inLeft) skip = inLeft;
      in += skip;
      inLeft -= skip;
      out->push_back('?');
      continue;
    }
    return false;
  }
  char* o = buf;
  size_t oLeft = sizeof buf;
  iconv(cv.cd, nullptr, nullptr, &o, &oLeft);
  out->append(buf, size_t(o - buf));
  return true;
}

bool CodePage_toUtf16(const std::string& encoding, const uint8_t* bytes, size_t length, std::u16string* out) {
  out->clear();
  Iconv cv(utf16Host(), encoding);
  if (!cv.ok()) return false;
  char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes));
  size_t inLeft = length;
  char16_t buf[128];
  while (inLeft > 0) {
    char* o = reinterpret_cast<char*>(buf);
    size_t oLeft = sizeof buf;
    size_t r = iconv(cv.cd, &in, &inLeft, &o, &oLeft);
    out->append(buf, size_t(o - reinterpret_cast<char*>(buf)) / 2);
    if (r == size_t(-1) && errno != E2BIG) return false;
  }
  return true;
}

void Utf8ToUtf16(const char* utf8, char16_t* out, uint32_t* lengthInOut) {
  static const uint8_t kTrailing[256] = {
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
      2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
  static const uint32_t kOffsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                       0x03C82080u, 0xFA082080u, 0x82082080u};
  if (!lengthInOut) return;
  uint32_t capacity = *lengthInOut / 2;
  *lengthInOut = 0;
  if (!utf8 || !out) return;
  const auto* src = reinterpret_cast<const uint8_t*>(utf8);
  const uint8_t* end = src + std::strlen(utf8) + 1;  // the NUL is converted too
  uint32_t written = 0;
  while (src < end) {
    unsigned extra = kTrailing[*src];
    if (src + extra >= end) break;  // input ends inside a sequence
    uint32_t ch = 0;
    for (unsigned i = 0; i <= extra; ++i) {
      ch += *src++;
      if (i < extra) ch <<= 6;
    }
    ch -= kOffsets[extra];
    if (ch <= 0xFFFF) {
      if (written >= capacity) break;
      out[written++] = char16_t(ch);
    } else if (ch <= 0x10FFFF) {
      if (written + 2 > capacity) break;
      ch -= 0x10000;
      out[written++] = char16_t(0xD800 + (ch >> 10));
      out[written++] = char16_t(0xDC00 + (ch & 0x3FF));
    } else {
      if (written >= capacity) break;
      out[written++] = u'\uFFFD';
    }
  }
  *lengthInOut = written * 2;
}

int UnicodeToCodePage(const char16_t* text, uint32_t byteLength, char** out, uint32_t* outCount, int dropLineFeeds) {
  if (!text || (byteLength & 1) || !out || !outCount) return -50;
  std::string bytes;
  if (!CodePage_fromUtf16(CodePage_sessionEncoding(LocaleQueryCodePage()), text, byteLength / 2, &bytes))
    return -108;
  if (dropLineFeeds) {
    std::string kept;
    for (char c : bytes)
      if (c != '\n') kept.push_back(c);
    bytes.swap(kept);
  }
  char* buf = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (!buf) return 148;
  std::memcpy(buf, bytes.data(), bytes.size());
  buf[bytes.size()] = '\0';
  *out = buf;
  *outCount = uint32_t(bytes.size());
  return 0;
}

int ExpandCRToCRLF(const uint8_t* bytes, uint32_t length, char16_t** out, uint32_t* outCount, int expand) {
  if (!bytes || !out || !outCount) return -50;
  std::string text;
  for (uint32_t i = 0; i < length; ++i) {
    text.push_back(char(bytes[i]));
    if (expand && bytes[i] == '\r') text.push_back('\n');
  }
  std::u16string u;
  if (!CodePage_toUtf16(CodePage_sessionEncoding(LocaleQueryCodePage()),
                        reinterpret_cast<const uint8_t*>(text.data()), text.size(), &u))
    return -108;
  size_t capacity = text.size() * 2 > u.size() * 2 ? text.size() * 2 : u.size() * 2;
  auto* buf = static_cast<char16_t*>(std::malloc(capacity ? capacity : 2));
  if (!buf) return -108;
  std::memcpy(buf, u.data(), u.size() * 2);
  *out = buf;
  *outCount = uint32_t(u.size() * 2);
  return 0;
}

int CodePageCharToByte(uint8_t mac, uint8_t* out, uint8_t fallback) {
  struct Replace {
    uint8_t from, to;
  };
  static const Replace kReplaced[] = {{0xB2, '<'},  {0xB3, '>'},  {0xB6, 0xF0}, {0xC3, 0xA0}, {0xC5, '='},
                                      {0xC6, 0xA0}, {0xD7, 0xA0}, {0xD9, 0x9F}, {0xDA, '/'},  {0xF0, 0xA0},
                                      {0xF5, '|'},  {0xF9, 0xA0}, {0xFA, 0xB7}, {0xFB, 0xBA}, {0xFE, 0xA0},
                                      {0xFF, 0xA0}};
  for (const auto& r : kReplaced) {
    if (r.from == mac) {
      if (out) *out = r.to;
      return 1;
    }
  }
  char16_t u = macRomanTable()[mac];
  if (u < 256) {
    if (out) *out = uint8_t(u);
    return 1;
  }
  if (out) *out = fallback;
  return 0;
}

uint8_t MapHighByte(uint16_t ch, uint8_t** outPointer) {
  if (ch == 0 || !outPointer || !*outPointer) return 0;
  uint8_t b;
  if (ch < 0x80) {
    b = uint8_t(ch);
  } else {
    uint8_t low = uint8_t(ch & 0xFF);
    switch (low) {
      case 0x80: case 0x86: b = '?'; break;
      case 0xA4: b = 0xDB; break;
      case 0xA6: b = 0x7C; break;
      case 0xAD: b = 0xD0; break;
      case 0xF0: b = 0xB6; break;
      default: {
        b = '?';
        std::u16string u;
        std::string mac;
        if (CodePage_toUtf16("CP1252", &low, 1, &u) && u.size() == 1) {
          Iconv cv("MACINTOSH", utf16Host());
          if (cv.ok()) {
            char16_t c = u[0];
            char* in = reinterpret_cast<char*>(&c);
            size_t inLeft = 2;
            char o[4];
            char* op = o;
            size_t oLeft = sizeof o;
            if (iconv(cv.cd, &in, &inLeft, &op, &oLeft) != size_t(-1) && op - o == 1) b = uint8_t(o[0]);
          }
        }
      }
    }
  }
  *(*outPointer)++ = b;
  return b;
}

void UpperCaseCodePage(char* text) {
  if (!text) return;
  uint16_t cp = LocaleQueryCodePage();
  if (cp != 949 && cp != 932) {
    for (char* p = text; *p; ++p) *p = char(std::toupper(static_cast<unsigned char>(*p)));
    return;
  }
  std::string enc = CodePage_sessionEncoding(cp);
  size_t len = std::strlen(text);
  std::u16string u;
  if (!CodePage_toUtf16(enc, reinterpret_cast<const uint8_t*>(text), len, &u)) return;
  for (auto& c : u)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  std::string back;
  if (!CodePage_fromUtf16(enc, u.data(), u.size(), &back)) return;
  size_t n = back.size() < len ? back.size() : len;
  std::memcpy(text, back.data(), n);
  text[n] = '\0';
}
