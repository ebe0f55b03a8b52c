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
#include "runtime/driver/code_page.h"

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

namespace {

// Converts through a small buffer that stays in the cache and appends each
// filled part to the output, whose room is reserved (not filled) up front.
template <typename Out>
bool convertInto(const char* to, const char* from, const uint8_t* bytes, size_t length, ClipSource source,
                 Out* out, bool foldCrLf = false) {
  out->clear();
  Converter cv(to, from);
  if (!cv.ok()) return false;
  // About a byte for each unit or byte given: mostly Latin text.
  out->reserve((source == ClipSource::Utf16 ? length / 2 : length) * 9 / 8 + 64);
  // '?' in the target: two bytes in UTF-16.
  const bool wide = std::strncmp(to, "UTF-16", 6) == 0;
  char buf[64 * 1024];
  char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes));
  size_t inLeft = length;
  auto flush = [&](char* o) {
    size_t start = out->size();
    out->insert(out->end(), buf, o);
    // The host's CR LF becomes the device's LF (0x0D and 0x0A are the
    // line-end bytes in UTF-8 and every single-byte page), also across
    // the small buffer's parts; a lone CR or LF stays as it is.
    if (!foldCrLf || !std::memchr(buf, '\n', size_t(o - buf))) return;
    auto& v = *out;
    size_t w = start;
    for (size_t r = start; r < v.size(); ++r) {
      if (v[r] == '\n' && w > 0 && v[w - 1] == '\r') {
        v[w - 1] = '\n';
        continue;
      }
      v[w++] = v[r];
    }
    v.resize(w);
  };
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    size_t r = iconv(cv.cd, &in, &inLeft, &o, &oLeft);
    flush(o);
    if (r != size_t(-1) || errno == E2BIG) continue;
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
    out->push_back('?');
    if (wide) out->push_back('\0');
  }
  char* o = buf;
  size_t oLeft = sizeof buf;
  iconv(cv.cd, nullptr, nullptr, &o, &oLeft);
  flush(o);
  return true;
}

}  // namespace

bool Clip_convert(const char* to, const char* from, const uint8_t* bytes, size_t length, ClipSource source,
                  std::string* out) {
  return convertInto(to, from, bytes, length, source, out);
}

bool Clip_convert(const char* to, const char* from, const uint8_t* bytes, size_t length, ClipSource source,
                  std::vector<uint8_t>* out, bool foldCrLf) {
  return convertInto(to, from, bytes, length, source, out, foldCrLf);
}

bool Clip_hostTextToUtf8(uint32_t format, uint16_t codePage, const uint8_t* bytes, size_t length, std::string* out) {
  std::string from = CodePage_iconvName(format == CF_OEMTEXT ? 437 : codePage);
  return Clip_convert("UTF-8", from.c_str(), bytes, length, ClipSource::SingleByte, out);
}

bool Clip_hostTextToUtf8(uint32_t format, uint16_t codePage, const uint8_t* bytes, size_t length,
                         std::vector<uint8_t>* out, bool foldCrLf) {
  std::string from = CodePage_iconvName(format == CF_OEMTEXT ? 437 : codePage);
  return Clip_convert("UTF-8", from.c_str(), bytes, length, ClipSource::SingleByte, out, foldCrLf);
}

bool Clip_utf8ToHostText(uint16_t codePage, const std::string& text, std::string* out) {
  std::string to = CodePage_iconvName(codePage);
  return Clip_convert(to.c_str(), "UTF-8", reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                      ClipSource::Utf8, out);
}
