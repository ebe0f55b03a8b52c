// Text of the clipboard channel: the host's CF_TEXT (session code page) and
// CF_OEMTEXT (code page 437) against the pasteboard's UTF-8, through iconv.
// A byte or character the other side cannot hold becomes '?' rather than
// losing the whole text.

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <iconv.h>

#include "channels/clip/clip.h"
#include "channels/clip/clip_text.h"
#include "engine/core/code_page.h"

namespace {

struct Converter {
  iconv_t cd;
  Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd);
  }
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

}  // namespace

bool Clip_convert(const char* to, const char* from, const uint8_t* bytes, size_t length, ClipSource source,
                  std::string* out) {
  out->clear();
  Converter cv(to, from);
  if (!cv.ok()) return false;
  // Room for the common case in one go: UTF-8 from UTF-16 needs at most 3
  // bytes a unit, a single-byte code page at most 3 for each byte.
  out->resize(length * 3 / (source == ClipSource::Utf16 ? 2 : 1) + 16);
  char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes));
  size_t inLeft = length;
  size_t used = 0;
  auto grow = [&] { out->resize(out->size() * 2 + 64); };
  // '?' in the target: two bytes in UTF-16.
  const bool wide = std::strncmp(to, "UTF-16", 6) == 0;
  while (inLeft > 0) {
    char* o = out->data() + used;
    size_t oLeft = out->size() - used;
    size_t r = iconv(cv.cd, &in, &inLeft, &o, &oLeft);
    used = size_t(o - out->data());
    if (r != size_t(-1)) continue;
    if (errno == E2BIG) {
      grow();
      continue;
    }
    if (errno != EILSEQ && errno != EINVAL) return false;
    // One character the other side lacks (or broken input): '?'.
    size_t skip = 1;
    auto* u = reinterpret_cast<const uint8_t*>(in);
    if (source == ClipSource::Utf16) {
      uint16_t unit = uint16_t(u[0] | (inLeft > 1 ? u[1] << 8 : 0));
      skip = unit >= 0xD800 && unit < 0xDC00 && inLeft >= 4 ? 4 : 2;
    } else if (source == ClipSource::Utf8) {
      while (skip < inLeft && (u[skip] & 0xC0) == 0x80) ++skip;
    }
    skip = std::min(skip, inLeft);
    in += skip;
    inLeft -= skip;
    if (out->size() - used < 2) grow();
    (*out)[used++] = '?';
    if (wide) (*out)[used++] = '\0';
  }
  for (;;) {
    char* o = out->data() + used;
    size_t oLeft = out->size() - used;
    size_t r = iconv(cv.cd, nullptr, nullptr, &o, &oLeft);
    used = size_t(o - out->data());
    if (r != size_t(-1) || errno != E2BIG) break;
    grow();
  }
  out->resize(used);
  return true;
}

bool Clip_hostTextToUtf8(uint32_t format, uint16_t codePage, const uint8_t* bytes, size_t length, std::string* out) {
  std::string from = CodePage_iconvName(format == CF_OEMTEXT ? 437 : codePage);
  return Clip_convert("UTF-8", from.c_str(), bytes, length, ClipSource::SingleByte, out);
}

bool Clip_utf8ToHostText(uint16_t codePage, const std::string& text, std::string* out) {
  std::string to = CodePage_iconvName(codePage);
  return Clip_convert(to.c_str(), "UTF-8", reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                      ClipSource::Utf8, out);
}
