/*
 * Answers the engine's requests for preferences and for user, host and version names, and supplies
 * string copies, a shared directory lister and a movie-player poll. User and version names take
 * one path: the output is emptied, the value is fetched, converted to Latin-1 unless UTF-8 is
 * asked for, and cut to the buffer by a common copier. The lister lives in one slot without a
 * lock, so callers must not replace it on one thread while using it on another.
 */
#include "runtime/host_helpers.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "runtime/log/trace.h"

namespace {

// One byte is kept for the NUL, so size 256 holds at most 255 bytes of text. The cut counts bytes,
// not characters.
void put(char* out, size_t size, const std::string& s) {
  if (!out || size == 0) return;
  size_t n = s.size() < size - 1 ? s.size() : size - 1;
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
}

// UTF-8 to ISO 8859-1; false when a character has no byte.
bool toLatin1(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size();) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out->push_back(char(c));
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < in.size() && c <= 0xC3) {
      // Lead bytes up to C3 cover the characters up to U+00FF. For example C3 A9 gives (3 << 6) |
      // 0x29 = 0xE9.
      out->push_back(char(((c & 0x1F) << 6) | (static_cast<unsigned char>(in[i + 1]) & 0x3F)));
      i += 2;
    } else {
      // The output keeps what was converted so far, so a caller must discard it on false.
      return false;
    }
  }
  return true;
}

int getInteger(platform::HostPrefs& prefs, const char* key, int32_t* out) {
  auto v = prefs.value(key);
  // A missing key and a value of another type, a fraction included, both answer 0 and leave out
  // unchanged.
  if (!v || !v->is_number_integer()) return 0;
  if (out) *out = int32_t(v->get<int64_t>());
  return 1;
}

}  // namespace

int Pref_getAppInteger(const char* key, int32_t* out, const char* domain) {
  if (!key) return 0;
  return getInteger(domain ? platform::HostPrefs::domain(domain) : platform::HostPrefs::standard(), key, out);
}

void Pref_setAppInteger(const char* key, int32_t value, const char* domain) {
  if (!key) return;
  (domain ? platform::HostPrefs::domain(domain) : platform::HostPrefs::standard()).setInteger(key, value);
}

int Pref_getGlobalInteger(const char* key, int32_t* out, const char* domain) {
  if (!key) return 0;
  auto v = platform::HostPrefs::domain(domain ? domain : ".GlobalPreferences").value(key);
  // Accepts fractions too: a stored 1.5 reads as 1 here, while Pref_getAppInteger refuses it.
  if (!v || !v->is_number()) return 0;
  if (out) *out = int32_t(v->get<double>());
  return 1;
}

void Host_getUserName(char* out, int asUtf8) {
  if (!out) return;
  out[0] = '\0';
  std::string name;
  struct passwd pw, *res = nullptr;
  char buf[4096];
  // The name points into buf and is copied into the string at once. A failed lookup leaves it
  // empty.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name) name = res->pw_name;
  if (!asUtf8) {
    std::string latin;
    // A name that Latin-1 cannot hold leaves the empty string set above.
    if (!toLatin1(name, &latin)) return;
    name = latin;
  }
  put(out, 256, name);
}

void Host_getHostName(char* out) {
  if (!out) return;
  char buf[257] = {};
  // The call is given 256 of the 257 zeroed bytes, so the last one stays NUL even for a name that
  // fills the rest.
  if (gethostname(buf, sizeof buf - 1) != 0) buf[0] = '\0';
  put(out, 256, buf);
}

void Host_getAppVersion(char* out, size_t size, int asUtf8) {
  if (!out || size == 0) return;
  out[0] = '\0';
  std::string v = platform::DeviceEnvironment::current().shortVersion();
  if (!asUtf8) {
    std::string latin;
    if (!toLatin1(v, &latin)) return;
    v = latin;
  }
  put(out, size, v);
}

void Host_getLocalizedString(char* out, const char* key, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!key) return;
  put(out, size, platform::LocalizedStrings::main().localizedString(key));
}

void Str_copyBounded(char* dst, size_t dstSize, const char* src, size_t length) {
  if (!dst || dstSize == 0) return;
  // The count stops at the smallest of length, dstSize - 1 and the text's own end: a dstSize of 4
  // takes "abc" from "abcdef".
  size_t n = 0;
  if (src)
    while (n < length && n + 1 < dstSize && src[n]) ++n;
  // memmove allows src and dst to overlap.
  if (n) std::memmove(dst, src, n);
  dst[n] = '\0';
}

// No size is passed, so dst must have room for length + 1 bytes.
void Str_copyN(char* dst, const char* src, size_t length) {
  if (!dst) return;
  size_t n = 0;
  if (src)
    while (n < length && src[n]) ++n;
  if (n) std::memmove(dst, src, n);
  dst[n] = '\0';
}

int Str_scanCode(const char* text, const char* format, ...) {
  if (!text || !format) return EOF;
  // A text shorter than three characters must not be written past its end:
  // the code is cut in a copy.
  char code[4] = {};
  // "ABCDE" is scanned as "ABC"; the fourth byte stays 0 and ends the copy.
  for (int i = 0; i < 3 && text[i]; ++i) code[i] = text[i];
  va_list ap;
  va_start(ap, format);
  int n = std::vsscanf(code, format, ap);
  va_end(ap);
  return n;
}

char16_t* CF_copyUTF16String(const char16_t* text, size_t length) {
  if (!text) return nullptr;
  auto* out = new (std::nothrow) char16_t[length + 1];
  if (!out) return nullptr;
  std::memcpy(out, text, length * sizeof(char16_t));
  out[length] = 0;
  return out;
}

// Two non-null blocks of length 0 are equal, but a null pointer equals nothing, not even another
// null.
int Mem_equalN(const void* a, size_t aLength, const void* b, size_t bLength) {
  if (!a || !b || aLength != bLength) return 0;
  return std::memcmp(a, b, aLength) == 0 ? 1 : 0;
}

void* AllocZeroed128() { return std::calloc(1, 128); }

namespace {
std::unique_ptr<UIKitCDMio> gSharedCdmIo;
}  // namespace

UIKitCDMio* CdmNewSharedIo() {
  // Pointers handed out earlier by either function are dead after this line.
  gSharedCdmIo.reset();
  gSharedCdmIo = std::make_unique<UIKitCDMio>(nullptr);
  return gSharedCdmIo.get();
}

UIKitCDMio* CdmGetSharedIo() {
  if (!gSharedCdmIo) return CdmNewSharedIo();
  return gSharedCdmIo.get();
}

std::function<void()> MoviePlayer_readState(const MoviePlayer* player, int32_t* outState, double* outTime) {
  // The step holds raw pointers, so the player and both variables must outlive its last run.
  // Nothing is read until it runs.
  return [player, outState, outTime] {
    if (!player) return;
    if (outState) *outState = player->playbackState();
    if (outTime) *outTime = player->currentPlaybackTime();
  };
}
