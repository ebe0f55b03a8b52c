// Feeds arbitrary bytes to the profile reader and the section layer as the
// launch-file pseudo-file, then looks keys up, lists, enumerates and edits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/config/ini.h"
#include "runtime/config/section.h"

namespace {

std::string g_text;
const char* g_lines[2];

const char* const* provide(const char* name) {
  if (std::strcmp(name, "_Connection_") != 0) return nullptr;
  g_lines[0] = g_text.c_str();
  g_lines[1] = nullptr;
  return g_lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_text.assign(reinterpret_cast<const char*>(data), size);
  Profile_setPseudoFileProvider(provide);
  const char* f = "_Connection_";
  FlushLineCache(f);

  char small[5];
  char buf[kIniLineBuffer];
  const char* sections[] = {"RIVorovu", "Server", "S", "", "recovery"};
  const char* keys[] = {"Address", "k", "", "0x", "[", "="};
  for (const char* s : sections) {
    for (const char* k : keys) {
      GetPrivateProfileString(s, k, "default", buf, sizeof buf, f);
      GetPrivateProfileString(s, k, "default", small, sizeof small, f);
      GetPrivateProfileInt(s, k, 7, f);
      GetPrivateProfileBool(s, k, 1, f);
    }
    GetPrivateProfileString(s, nullptr, "d", buf, sizeof buf, f);
    GetPrivateProfileString(s, nullptr, "d", small, sizeof small, f);
    GetPrivateProfileString(s, nullptr, "d", small, 1, f);
  }
  for (int n = 0; n < 8; ++n) ReadOneLine(f, n, small, sizeof small);

  // Whatever the first header names becomes a section to work on.
  std::string first;
  for (int n = 1; ReadOneLine(f, n, buf, sizeof buf) > 0 && n < 64; ++n) {
    const char* open = std::strchr(buf, '[');
    if (!open) continue;
    const char* close = std::strchr(open, ']');
    first.assign(open + 1, close ? close : open + 1 + std::strlen(open + 1));
    break;
  }
  SectionRecord* a = LoadINIFileSection(f, first.c_str(), 0);
  SectionRecord* b = LoadINIFileSection(f, "S", 0);
  char key[16], value[16];
  int index = 0;
  for (int more = bGetFirstProfileEntry(a->entries, key, sizeof key, value, sizeof value, &index); more && index < 1000;
       more = bGetNextProfileEntry(a->entries, key, sizeof key, value, sizeof value, &index)) {
    bGetPrivateProfileInt(a->entries, key, 3);
    bGetPrivateProfileBool(a->entries, key, 0);
    std::strncpy(buf, value, sizeof buf);
    ParseIntValue(buf);
  }
  bGetSectionLength(a->entries);
  SetSectionEntry(a, "k", "v");
  SetSectionEntry(a, first.c_str(), "x");
  DeleteSectionEntry(a, "k");
  MergeSection(a, b);
  SectionRecord* c = CopySection(a);
  bGetPrivateProfileString(c->entries, "k", "d", small, sizeof small);
  FreeSection(c);
  FreeSection(b);
  FreeSection(a);

  std::string number(g_text.substr(0, 64));
  ParseIntValue(number.data());
  FlushLineCache(f);
  return 0;
}
