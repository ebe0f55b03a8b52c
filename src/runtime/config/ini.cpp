#include "runtime/config/ini.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <strings.h>

namespace {

struct LineCacheEntry {
  std::string fileName;            // as asked for, at most 260 bytes
  std::vector<uint32_t> lineStart;  // offset of each line in text
  std::vector<char> text;          // content, NUL after it, line ends NUL'ed
  // The section headers, made on the first section read: line numbers
  // (from 1) of each header line by its lower-cased name, and whether a line
  // is a header, so that a section read starts at its header instead of
  // scanning the file from its first line.
  bool indexed = false;
  std::vector<std::string> headerNames;  // each name once (any case)
  std::vector<int> firstHeader;          // by name: its first header line
  IniNameIndex headerIndex;              // over headerNames
  // Sections are mostly read in the file's order: each header's name (in
  // file order), each name's first place in that order, and the place to
  // try next, so that a read in order finds its name without the hash
  // table, whose look-ups miss the cache once it holds 100,000 names.
  std::vector<uint32_t> headerKeys;
  std::vector<uint32_t> keyFirstPlace;
  size_t nextPlace = 0;
  std::vector<int> nextHeader;  // by line: the next header line of the same name, 0 for none
  std::vector<bool> isHeader;
  LineCacheEntry* next = nullptr;
};

LineCacheEntry* g_cacheHead = nullptr;
ProfileLinesProvider g_pseudoProvider = nullptr;

// In-memory reader state, process-wide by design.
int g_lastFoundOffset = -1;
int g_enumIndex = 0;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

bool isPseudoFile(const char* name) {
  return std::strcmp(name, "_Module_") == 0 || std::strcmp(name, "_Config_") == 0 ||
         std::strcmp(name, "_Connection_") == 0;
}

// Trims blanks and tabs at both ends of [begin, end) and returns it as a string.
std::string trimBlanks(const char* begin, const char* end) {
  while (begin < end && isBlank(*begin)) ++begin;
  while (end > begin && isBlank(end[-1])) --end;
  return std::string(begin, end);
}

// Copies src into a work buffer of kIniLineBuffer bytes (longer names are
// cut rather than overrun) and trims blanks and tabs.
std::string workCopy(const char* src) {
  size_t n = strnlen(src, kIniLineBuffer - 1);
  return trimBlanks(src, src + n);
}

bool equalNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool loadText(const char* file, std::vector<char>& out) {
  if (isPseudoFile(file)) {
    const char* const* lines = g_pseudoProvider ? g_pseudoProvider(file) : nullptr;
    if (!lines) return false;
    for (const char* const* l = lines; *l; ++l) {
      out.insert(out.end(), *l, *l + std::strlen(*l));
      out.push_back('\n');
    }
    return true;
  }
  FILE* f = std::fopen(file, "r");
  if (!f) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, &std::fclose);
  if (std::fseek(f, 0, SEEK_END) != 0) return false;
  long size = std::ftell(f);
  if (size < 0) return false;
  if (std::fseek(f, 0, SEEK_SET) != 0) return false;
  out.resize(static_cast<size_t>(size));
  if (size > 0 && std::fread(out.data(), 1, out.size(), f) != out.size()) return false;
  return true;
}

LineCacheEntry* InitFileCacheEntry(const char* file) {
  std::vector<char> content;
  if (!loadText(file, content)) return nullptr;
  auto* entry = new LineCacheEntry;
  entry->fileName.assign(file, strnlen(file, kIniMaxFileName));
  entry->text = std::move(content);
  size_t len = entry->text.size();
  entry->text.push_back('\0');
  char* t = entry->text.data();
  entry->lineStart.push_back(0);
  size_t i = 0;
  while (i < len) {
    if (!isLineEnd(t[i])) {
      ++i;
      continue;
    }
    t[i] = '\0';
    size_t j = i + 1;
    while (j < len && isLineEnd(t[j])) ++j;
    if (j < len) entry->lineStart.push_back(static_cast<uint32_t>(j));
    i = j;
  }
  entry->next = g_cacheHead;
  g_cacheHead = entry;
  return entry;
}

LineCacheEntry* FindFileInCache(const char* file) {
  // Names are kept cut to 260 bytes; compare the same way.
  std::string wanted(file, strnlen(file, kIniMaxFileName));
  for (LineCacheEntry* e = g_cacheHead; e; e = e->next)
    if (e->fileName == wanted) return e;
  return InitFileCacheEntry(file);
}

// Stores `value` the way the file reader stores a result.
int storeResult(const char* value, char* buffer, int size) {
  if (!buffer || size < 1) return 0;
  size_t len = std::strlen(value);
  if (len < static_cast<size_t>(size)) {
    std::memcpy(buffer, value, len + 1);
    return static_cast<int>(len);
  }
  if (size >= 2) {
    std::memcpy(buffer, value, static_cast<size_t>(size - 1));
    buffer[size - 1] = '\0';
    return size - 1;
  }
  buffer[0] = '\0';
  return 0;
}

// Copies at most size - 1 bytes of src with a NUL; returns the stored length.
int copyCut(const char* src, size_t len, char* buffer, int size) {
  if (!buffer || size < 1) return 0;
  size_t n = len < static_cast<size_t>(size - 1) ? len : static_cast<size_t>(size - 1);
  std::memcpy(buffer, src, n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

uint32_t readHex(const char* p) {
  uint32_t v = 0;
  for (;; ++p) {
    char c = *p;
    uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    else break;
    v = v * 16 + d;
  }
  return v;
}

// atoi's reading, but wrapping in 32 bits instead of overflowing.
int32_t readDecimal(const char* p) {
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');
  if (negative) v = 0u - v;
  return static_cast<int32_t>(v);
}

}  // namespace

void Profile_setPseudoFileProvider(ProfileLinesProvider provider) { g_pseudoProvider = provider; }

uint32_t IniNameIndex::hashOf(std::string_view name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ uint32_t(c >= 'A' && c <= 'Z' ? c + 32 : c)) * 16777619u;
  return h;
}

bool IniNameIndex::sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void IniNameIndex::reserve(size_t names) {
  size_t cap = 16;
  while (cap < 2 * names + 2) cap *= 2;
  if (cap <= slots_.size()) return;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(cap, Slot{});
  const size_t mask = cap - 1;
  for (const Slot& o : old) {
    if (!o.index1) continue;
    size_t s = o.hash & mask;
    while (slots_[s].index1) s = (s + 1) & mask;
    slots_[s] = o;
  }
}

void IniNameIndex::grow() { reserve(slots_.empty() ? 8 : slots_.size()); }

int ReadOneLine(const char* file, int lineNumber, char* buffer, int size) {
  if (!file || lineNumber < 1 || !buffer || size < 1) return 0;
  LineCacheEntry* e = FindFileInCache(file);
  if (!e) return 0;
  if (static_cast<size_t>(lineNumber) > e->lineStart.size()) return 0;
  const char* line = e->text.data() + e->lineStart[static_cast<size_t>(lineNumber - 1)];
  return copyCut(line, std::strlen(line), buffer, size) + 1;
}

bool IsFileInLineCache(const char* file) {
  if (!file) return false;
  std::string wanted(file, strnlen(file, kIniMaxFileName));
  for (LineCacheEntry* e = g_cacheHead; e; e = e->next)
    if (e->fileName == wanted) return true;
  return false;
}

int FlushLineCache(const char* file) {
  if (!file) return 0;
  std::string wanted(file, strnlen(file, kIniMaxFileName));
  for (LineCacheEntry** link = &g_cacheHead; *link; link = &(*link)->next) {
    if ((*link)->fileName == wanted) {
      LineCacheEntry* dead = *link;
      *link = dead->next;
      delete dead;
      return 1;
    }
  }
  return 0;
}

namespace {

// A header's name as the reader sees the line (cut to the line buffer): the
// text between its first "[" and the first "]" after it; false for other lines.
bool headerName(char* line, std::string* name, char** close) {
  char* open = std::strchr(line, '[');
  char* c = std::strchr(line, ']');
  if (!open || !c || c <= open) return false;
  *c = '\0';
  *name = trimBlanks(open + 1, c);
  if (close) *close = c;
  return true;
}

void indexSections(LineCacheEntry* e) {
  if (e->indexed) return;
  e->indexed = true;
  const size_t lines = e->lineStart.size();
  e->isHeader.assign(lines + 1, false);
  e->nextHeader.assign(lines + 1, 0);
  std::vector<std::pair<std::string, int>> headers;
  char line[kIniLineBuffer];
  std::string name;
  for (size_t n = 1; n <= lines; ++n) {
    const char* text = e->text.data() + e->lineStart[n - 1];
    copyCut(text, strnlen(text, kIniLineBuffer - 1), line, sizeof line);
    if (!headerName(line, &name, nullptr)) continue;
    e->isHeader[n] = true;
    headers.emplace_back(std::move(name), static_cast<int>(n));
  }
  // Chained from the last: each name's first header, then line to line.
  e->headerIndex.reserve(headers.size());
  e->headerKeys.assign(headers.size(), 0);
  auto nameAt = [e](uint32_t k) { return std::string_view(e->headerNames[k]); };
  for (auto h = headers.rbegin(); h != headers.rend(); ++h) {
    const uint32_t k = e->headerIndex.insert(h->first, uint32_t(e->headerNames.size()), nameAt);
    e->headerKeys[size_t(headers.rend() - h) - 1] = k;
    if (k == e->headerNames.size()) {
      e->headerNames.push_back(std::move(h->first));
      e->firstHeader.push_back(h->second);
    } else {
      e->nextHeader[static_cast<size_t>(h->second)] = e->firstHeader[k];
      e->firstHeader[k] = h->second;
    }
  }
  e->keyFirstPlace.assign(e->headerNames.size(), UINT32_MAX);
  for (size_t place = 0; place < e->headerKeys.size(); ++place)
    if (e->keyFirstPlace[e->headerKeys[place]] == UINT32_MAX) e->keyFirstPlace[e->headerKeys[place]] = uint32_t(place);
}

// Walks the entries of a section as the file reader finds them: the lines of
// the first block of the section that holds an entry, up to the next
// header. `visit` gets each entry's trimmed key and the text after its "="
// and answers false to stop. Each block is walked from its own header line.
template <typename Visit>
void forEachSectionEntry(const char* section, const char* file, Visit visit) {
  LineCacheEntry* e = FindFileInCache(file);
  if (!e) return;
  indexSections(e);
  const std::string wanted = workCopy(section);
  int64_t named = -1;
  if (e->nextPlace < e->headerKeys.size()) {
    const uint32_t k = e->headerKeys[e->nextPlace];
    if (IniNameIndex::sameName(e->headerNames[k], wanted)) named = k;
  }
  if (named < 0)
    named = e->headerIndex.find(wanted, [e](uint32_t k) { return std::string_view(e->headerNames[k]); });
  if (named < 0) return;
  e->nextPlace = size_t(e->keyFirstPlace[size_t(named)]) + 1;
  const int lines = static_cast<int>(e->lineStart.size());
  char line[kIniLineBuffer];
  std::string name;
  for (int header = e->firstHeader[size_t(named)]; header != 0; header = e->nextHeader[static_cast<size_t>(header)]) {
    bool seenEntry = false;
    for (int n = header; n <= lines; ++n) {
      if (n > header && e->isHeader[static_cast<size_t>(n)]) break;
      const char* text = e->text.data() + e->lineStart[static_cast<size_t>(n - 1)];
      copyCut(text, std::strlen(text), line, sizeof line);
      char* eq = std::strchr(line, '=');
      // The header line itself: a "=" on it before its "]" counts as an entry.
      if (n == header) headerName(line, &name, nullptr);
      if (!eq) continue;
      seenEntry = true;
      if (!visit(trimBlanks(line, line + strnlen(line, static_cast<size_t>(eq - line))), eq + 1)) return;
    }
    if (seenEntry) return;
  }
}

}  // namespace

int GetPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                            int size, const char* file) {
  if (!section && !key && !buffer) {
    FlushLineCache(file);
    return 0;
  }
  if (!defaultValue) defaultValue = "";
  if (!buffer || size < 1) return 0;
  buffer[0] = '\0';
  if (!file || !section) return storeResult(defaultValue, buffer, size);

  if (key) {
    const std::string wantedKey = workCopy(key);
    std::string found;
    bool have = false;
    forEachSectionEntry(section, file, [&](const std::string& entryKey, const char* v) {
      if (!equalNoCase(entryKey, wantedKey)) return true;
      found = trimBlanks(v, v + std::strlen(v));
      have = true;
      return false;
    });
    return storeResult(have ? found.c_str() : defaultValue, buffer, size);
  }

  // A key listing: the keys one after another, each with its NUL, and one
  // more NUL; a listing cut by the buffer ends at size - 2.
  if (size < 2) return storeResult("", buffer, size);
  int listed = 0;  // bytes of listed keys with their NULs
  bool cut = false;
  forEachSectionEntry(section, file, [&](const std::string& entryKey, const char*) {
    int room = (size - 2) - listed;
    if (static_cast<int>(entryKey.size()) >= room) {
      if (room > 0) std::memcpy(buffer + listed, entryKey.data(), static_cast<size_t>(room));
      buffer[size - 2] = '\0';
      buffer[size - 1] = '\0';
      cut = true;
      return false;
    }
    std::memcpy(buffer + listed, entryKey.data(), entryKey.size());
    listed += static_cast<int>(entryKey.size());
    buffer[listed++] = '\0';
    buffer[listed] = '\0';
    return true;
  });
  if (cut) return size - 2;
  if (listed > 0) return listed;
  return storeResult(defaultValue, buffer, size);
}

std::vector<ProfileEntry> Profile_readSectionEntries(const char* section, const char* file) {
  std::vector<ProfileEntry> entries;
  if (!section || !file) return entries;
  // A key met again takes the value of its first entry, as its look-up would.
  IniNameIndex first;
  auto keyAt = [&entries](uint32_t i) { return std::string_view(entries[i].key); };
  forEachSectionEntry(section, file, [&](const std::string& key, const char* v) {
    const uint32_t at = first.insert(key, uint32_t(entries.size()), keyAt);
    if (at == entries.size())
      entries.push_back({key, trimBlanks(v, v + std::strlen(v))});
    else
      entries.push_back({key, entries[at].value});
    return true;
  });
  return entries;
}

int32_t GetPrivateProfileInt(const char* section, const char* key, int32_t defaultValue, const char* file) {
  char value[kIniLineBuffer];
  if (GetPrivateProfileString(section, key, "", value, sizeof value, file) == 0 || value[0] == '\0')
    return defaultValue;
  return ParseIntValue(value);
}

int GetPrivateProfileBool(const char* section, const char* key, int defaultValue, const char* file) {
  char value[kIniLineBuffer];
  if (GetPrivateProfileString(section, key, "", value, sizeof value, file) == 0 || value[0] == '\0')
    return defaultValue;
  return strcasecmp(value, "on") == 0 || strcasecmp(value, "yes") == 0 || strcasecmp(value, "true") == 0;
}

int32_t ParseIntValue(char* text) {
  if (!text) return 0;
  if (const char* p = std::strstr(text, "0x")) return static_cast<int32_t>(readHex(p + 2));
  if (const char* p = std::strstr(text, "0X")) return static_cast<int32_t>(readHex(p + 2));
  if (char* h = std::strchr(text, 'h')) {
    *h = '\0';
    return static_cast<int32_t>(readHex(text));
  }
  if (char* h = std::strchr(text, 'H')) {
    *h = '\0';
    return static_cast<int32_t>(readHex(text));
  }
  return readDecimal(text);
}

int FindProfileEntry(const char* text, char* key, int keySize, char* valueBuffer, int valueSize, int start) {
  g_lastFoundOffset = -1;
  if (!text || !key) return 0;
  const bool lookup = start < 0;
  const std::string wanted = lookup ? std::string(key) : std::string();
  int position = 0;
  for (const char* entry = text; *entry; entry += std::strlen(entry) + 1, ++position) {
    const char* eq = std::strchr(entry, '=');
    if (!eq) continue;
    std::string entryKey = trimBlanks(entry, eq);
    if (!entryKey.empty() && (entryKey[0] == '#' || entryKey[0] == ';')) continue;
    if (lookup) {
      if (!equalNoCase(entryKey, wanted)) continue;
    } else {
      if (position < start) continue;
      copyCut(entryKey.data(), entryKey.size(), key, keySize);
    }
    g_lastFoundOffset = static_cast<int>(entry - text);
    std::string value = trimBlanks(eq + 1, eq + 1 + std::strlen(eq + 1));
    int stored = copyCut(value.data(), value.size(), valueBuffer, valueSize);
    if (!lookup) g_enumIndex = position;
    return stored;
  }
  return 0;
}

namespace {

// The enumeration step beneath bGetFirst/NextProfileEntry: delivers the first
// entry at or after `start`; returns its position or -1.
int enumerateFrom(const char* text, char* keyBuffer, int keySize, char* valueBuffer, int valueSize, int start) {
  if (keyBuffer && keySize > 0) keyBuffer[0] = '\0';
  if (!text || !keyBuffer || keySize < 1) return -1;
  FindProfileEntry(text, keyBuffer, keySize, valueBuffer, valueSize, start);
  if (g_lastFoundOffset < 0) return -1;
  return g_enumIndex;
}

}  // namespace

int bGetPrivateProfileString(const char* text, const char* key, const char* defaultValue, char* buffer, int size) {
  if (!buffer || size < 1) return 0;
  if (!defaultValue) defaultValue = "";
  int n = 0;
  if (text && key) {
    std::string k(key);
    n = FindProfileEntry(text, k.data(), static_cast<int>(k.size() + 1), buffer, size, -1);
  }
  if (n == 0) return copyCut(defaultValue, std::strlen(defaultValue), buffer, size);
  return n;
}

int32_t bGetPrivateProfileInt(const char* text, const char* key, int32_t defaultValue) {
  char def[16];
  std::snprintf(def, sizeof def, "%d", defaultValue);
  char value[32];
  bGetPrivateProfileString(text, key, def, value, sizeof value);
  return ParseIntValue(value);
}

int32_t bGetPrivateProfileLong(const char* text, const char* key, int32_t defaultValue) {
  return bGetPrivateProfileInt(text, key, defaultValue);
}

int bGetPrivateProfileBool(const char* text, const char* key, int defaultValue) {
  char value[10];
  bGetPrivateProfileString(text, key, defaultValue ? "On" : "Off", value, sizeof value);
  return strcasecmp(value, "On") == 0 || strcasecmp(value, "Yes") == 0 || strcasecmp(value, "True") == 0;
}

int bGetSectionLength(const char* text) {
  if (!text) return 0;
  int total = 0;
  for (const char* e = text; *e; e += std::strlen(e) + 1) total += static_cast<int>(std::strlen(e)) + 1;
  return total + 1;
}

int bGetFirstProfileEntry(const char* text, char* keyBuffer, int keySize, char* valueBuffer, int valueSize,
                          int* index) {
  int position = enumerateFrom(text, keyBuffer, keySize, valueBuffer, valueSize, 0);
  if (index) *index = position < 0 ? 0 : position;
  return keyBuffer && keySize > 0 && keyBuffer[0] != '\0';
}

int bGetNextProfileEntry(const char* text, char* keyBuffer, int keySize, char* valueBuffer, int valueSize,
                         int* index) {
  int from = (index ? *index : 0) + 1;
  int position = enumerateFrom(text, keyBuffer, keySize, valueBuffer, valueSize, from);
  if (index) *index = position < 0 ? from : position;
  return keyBuffer && keySize > 0 && keyBuffer[0] != '\0';
}

int bFindProfileEntryOffset(const char* text, const char* key) {
  if (!text || !key) return -1;
  std::string k(key);
  char scratch[271];
  FindProfileEntry(text, k.data(), static_cast<int>(k.size() + 1), scratch, sizeof scratch, -1);
  return g_lastFoundOffset;
}
