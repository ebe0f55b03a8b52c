#include "runtime/config/section.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/config/ini.h"

namespace {

constexpr int kMinEntries = 512;

IniErrorDialogFn g_errorDialog = nullptr;

void errorDialog(int error, unsigned options, const char* t1, const char* t2) {
  if (g_errorDialog) g_errorDialog(error, options, t1, t2);
}

int roundUp(int n, int m) { return (n + m - 1) / m * m; }

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

const char* firstNonWhite(const char* s) {
  while (*s && isWhite(*s)) ++s;
  return s;
}

bool startsBody(const char* line) { return *firstNonWhite(line) == '['; }

// The section loader's header rule; returns the name or an empty string.
std::string headerName(const char* line) {
  const char* p = firstNonWhite(line);
  if (*p != '[') return {};
  p = firstNonWhite(p + 1);
  const char* end = std::strchr(p, ']');
  if (!end) end = p + std::strlen(p);
  while (end > p && isWhite(end[-1])) --end;
  return std::string(p, end);
}

bool setName(SectionRecord* r, const char* name) {
  int need = static_cast<int>(std::strlen(name)) + 1;
  int cap = need < 32 ? 32 : roundUp(need, 16);
  if (!r->name || r->nameCapacity < need) {
    char* n = static_cast<char*>(std::realloc(r->name, static_cast<size_t>(cap)));
    if (!n) {
      errorDialog(6, 1, nullptr, nullptr);
      return false;
    }
    r->name = n;
    r->nameCapacity = cap;
  }
  std::memcpy(r->name, name, static_cast<size_t>(need));
  return true;
}

bool growEntries(SectionRecord* r, int capacity) {
  char* e = static_cast<char*>(std::realloc(r->entries, static_cast<size_t>(capacity)));
  if (!e) {
    errorDialog(6, 1, nullptr, nullptr);
    return false;
  }
  r->entries = e;
  r->capacity = capacity;
  return true;
}

bool isEmpty(const SectionRecord* r) { return !r->entries || r->entries[0] == '\0'; }

// Searches the next header from the reader's line on; leaves the reader
// behind it. Lines passed over are appended to `skipped` when given.
bool nextHeader(TextReader* reader, std::string* name, std::vector<std::string>* skipped) {
  char line[kIniLineBuffer];
  while (ReadOneLine(reader->fileName, reader->nextLine, line, sizeof line) > 0) {
    ++reader->nextLine;
    std::string n = headerName(line);
    if (!n.empty()) {
      *name = n;
      return true;
    }
    if (skipped) skipped->push_back(line);
  }
  return false;
}

}  // namespace

void IniFile_setErrorDialog(IniErrorDialogFn fn) { g_errorDialog = fn; }

int InitTextReader(const char* fileName, TextReader* reader) {
  reader->fileName = fileName;
  reader->nextLine = 1;
  return 1;
}

SectionRecord* NewSection(const char* name) {
  auto* r = static_cast<SectionRecord*>(std::calloc(1, sizeof(SectionRecord)));
  if (!r) {
    errorDialog(6, 1, nullptr, nullptr);
    return nullptr;
  }
  if (!setName(r, name ? name : "") || !growEntries(r, kMinEntries)) {
    FreeSection(r);
    return nullptr;
  }
  r->entries[0] = r->entries[1] = '\0';
  r->used = 2;
  return r;
}

int sizeAndRead(char* buffer, TextReader* reader, int capacity) {
  char line[kIniLineBuffer];
  int sum = 0;
  int pos = 0;
  bool counted = false;
  bool overflow = false;
  while (ReadOneLine(reader->fileName, reader->nextLine, line, sizeof line) > 0) {
    if (startsBody(line)) break;  // the reader stays on it for the next header search
    ++reader->nextLine;
    int len = static_cast<int>(std::strlen(line));
    sum += len + 1;
    counted = true;
    if (!overflow && pos + len + 2 <= capacity) {
      std::memcpy(buffer + pos, line, static_cast<size_t>(len) + 1);
      pos += len + 1;
    } else {
      overflow = true;
    }
  }
  if (!counted) {
    if (capacity >= 2) buffer[0] = buffer[1] = '\0';
    return 2;
  }
  if (pos < capacity) buffer[pos] = '\0';
  return sum + 1;
}

void readFileSection(TextReader* reader, SectionRecord* record) {
  int firstLine = reader->nextLine;
  if (record->capacity < kMinEntries && !growEntries(record, kMinEntries)) return;
  int need = sizeAndRead(record->entries, reader, kMinEntries);
  if (need > kMinEntries) {
    char* fresh = static_cast<char*>(std::malloc(static_cast<size_t>(roundUp(need, 128))));
    if (!fresh) {
      errorDialog(6, 1, nullptr, nullptr);
      record->used = 2;
      record->entries[0] = record->entries[1] = '\0';
      return;
    }
    std::free(record->entries);
    record->entries = fresh;
    record->capacity = roundUp(need, 128);
    reader->nextLine = firstLine;
    need = sizeAndRead(record->entries, reader, record->capacity);
  }
  record->used = need;
}

SectionRecord* LoadINIFileSection(const char* file, const char* sectionName, int reportErrors) {
  int error = 11;
  char probe[4];
  if (!file || ReadOneLine(file, 1, probe, sizeof probe) == 0) {
    error = 10;
  } else if (sectionName) {
    TextReader reader;
    InitTextReader(file, &reader);
    std::string name;
    while (nextHeader(&reader, &name, nullptr)) {
      if (strcasecmp(name.c_str(), sectionName) != 0) continue;
      SectionRecord* r = NewSection(name.c_str());
      if (!r) break;
      readFileSection(&reader, r);
      return r;
    }
  }
  if (reportErrors) errorDialog(error, 0x8001, file, error == 11 ? sectionName : nullptr);
  return NewSection("recovery");
}

SectionRecord* CopySection(const SectionRecord* record) {
  if (!record) return nullptr;
  SectionRecord* r = NewSection(record->name);
  if (!r) return nullptr;
  int cap = record->used < kMinEntries ? kMinEntries : roundUp(record->used, 128);
  if (cap > r->capacity && !growEntries(r, cap)) return r;
  std::memcpy(r->entries, record->entries, static_cast<size_t>(record->used));
  r->used = record->used;
  return r;
}

SectionRecord* MergeSection(SectionRecord* target, const SectionRecord* source) {
  if (!target || !source) return target;
  // An empty source adds nothing; copying its two NULs would leave one
  // stray NUL behind the target's entries.
  if (!isEmpty(source)) {
    int need = isEmpty(target) ? source->used : target->used + source->used - 1;
    if (need > target->capacity) {
      int cap = need < kMinEntries ? kMinEntries : roundUp(need, 128);
      if (!growEntries(target, cap)) return target;
    }
    if (isEmpty(target)) {
      std::memcpy(target->entries, source->entries, static_cast<size_t>(source->used));
      target->used = source->used;
    } else {
      std::memcpy(target->entries + target->used - 1, source->entries, static_cast<size_t>(source->used));
      target->used = need;
    }
  }
  if (source->name) setName(target, source->name);
  return target;
}

void SetSectionEntry(SectionRecord* record, const char* key, const char* value) {
  if (!record || !key) return;
  char entry[kIniLineBuffer];
  std::snprintf(entry, sizeof entry, "%s=%s", key, value ? value : "");
  int newLen = static_cast<int>(std::strlen(entry));
  // Keep the usual form: entries and one final NUL.
  if (isEmpty(record)) record->used = 1;
  int offset = bFindProfileEntryOffset(record->entries, key);
  int oldSpan = offset >= 0 ? static_cast<int>(std::strlen(record->entries + offset)) + 1 : 0;
  if (offset < 0) offset = 0;
  int growth = newLen + 1 - oldSpan;
  if (record->capacity - record->used < growth) {
    int cap = roundUp(std::max(kMinEntries, record->capacity + growth), 128);
    if (!growEntries(record, cap)) return;
  }
  char* at = record->entries + offset;
  std::memmove(at + newLen + 1, at + oldSpan, static_cast<size_t>(record->used - offset - oldSpan));
  std::memcpy(at, entry, static_cast<size_t>(newLen) + 1);
  record->used += growth;
}

void DeleteSectionEntry(SectionRecord* record, const char* key) {
  if (!record || !key || isEmpty(record)) return;
  int offset = bFindProfileEntryOffset(record->entries, key);
  if (offset < 0) return;
  int span = static_cast<int>(std::strlen(record->entries + offset)) + 1;
  char* at = record->entries + offset;
  std::memmove(at, at + span, static_cast<size_t>(record->used - offset - span));
  record->used -= span;
  if (isEmpty(record)) {
    record->entries[1] = '\0';
    record->used = 2;
  }
}

void FreeSection(SectionRecord* record) {
  if (!record) return;
  std::free(record->name);
  std::free(record->entries);
  std::free(record);
}

SectionRecord* FreeSectionList(SectionRecord* first) {
  while (first) {
    SectionRecord* next = first->next;
    FreeSection(first);
    first = next;
  }
  return nullptr;
}

int IniFile_unload() { return 0; }

namespace {

bool writeLine(FILE* f, const char* text) {
  size_t len = std::strlen(text);
  if (std::fwrite(text, 1, len, f) != len) return false;
  if (!std::strchr(text, '\r')) return std::fputc('\r', f) != EOF;
  return true;
}

void writeSection(FILE* f, const char* name, const char* entries) {
  if (name && *name) {
    std::fprintf(f, "[%s]\r", name);
  }
  for (const char* e = entries; e && *e; e += std::strlen(e) + 1) writeLine(f, e);
}

// Opens a fresh temporary file beside path; O_EXCL makes "does not exist yet"
// and "created" one step.
FILE* openTemp(const char* path, std::string* tempName) {
  std::string base(path, strnlen(path, 255));
  for (int i = 0; i < 100; ++i) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%x", i);
    std::string name = base + suffix;
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    FILE* f = ::fdopen(fd, "w+");
    if (!f) {
      ::close(fd);
      ::unlink(name.c_str());
      continue;
    }
    *tempName = name;
    return f;
  }
  return nullptr;
}

}  // namespace

int WriteINIFileSections(const char* path, SectionRecord* const* records, int count) {
  if (!path || count < 0 || (count > 0 && !records)) return 0;
  std::string tempName;
  FILE* temp = openTemp(path, &tempName);
  if (!temp) {
    errorDialog(30, 4, path, std::strerror(errno));
    return 0;
  }
  std::vector<bool> written(static_cast<size_t>(count), false);

  // The writer reads through the line cache; an entry it made itself is
  // dropped afterwards so it leaves the cache as it found it.
  const bool wasCached = IsFileInLineCache(path);
  TextReader reader;
  InitTextReader(path, &reader);
  SectionRecord* body = NewSection("");
  if (!body) {
    std::fclose(temp);
    ::unlink(tempName.c_str());
    return 0;
  }
  readFileSection(&reader, body);
  if (body->used > 2) writeSection(temp, nullptr, body->entries);

  std::string name;
  std::vector<std::string> skipped;
  while (nextHeader(&reader, &name, &skipped)) {
    // Lines under a header with an empty name are no section of their own;
    // keep them where they stood instead of losing them.
    for (const auto& line : skipped) writeLine(temp, line.c_str());
    skipped.clear();
    readFileSection(&reader, body);
    int match = -1;
    for (int i = 0; i < count; ++i) {
      if (!written[static_cast<size_t>(i)] && records[i] && records[i]->name &&
          strcasecmp(records[i]->name, name.c_str()) == 0) {
        match = i;
        break;
      }
    }
    if (match >= 0) {
      writeSection(temp, records[match]->name, records[match]->entries);
      written[static_cast<size_t>(match)] = true;
    } else {
      writeSection(temp, name.c_str(), body->entries);
    }
    std::fputc('\r', temp);
  }
  for (const auto& line : skipped) writeLine(temp, line.c_str());
  FreeSection(body);
  for (int i = 0; i < count; ++i) {
    if (written[static_cast<size_t>(i)] || !records[i]) continue;
    writeSection(temp, records[i]->name, records[i]->entries);
    std::fputc('\r', temp);
  }
  if (!wasCached) FlushLineCache(path);

  auto fail = [&](bool removeTemp) {
    errorDialog(30, 4, path, nullptr);
    std::fclose(temp);
    if (removeTemp) ::unlink(tempName.c_str());
    return 0;
  };
  if (std::fflush(temp) != 0 || std::ferror(temp)) return fail(true);

  std::rewind(temp);
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FILE* out = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (!out) {
    if (fd >= 0) ::close(fd);
    return fail(true);
  }
  char chunk[4096];
  size_t n;
  bool ok = true;
  while ((n = std::fread(chunk, 1, sizeof chunk, temp)) > 0)
    if (std::fwrite(chunk, 1, n, out) != n) ok = false;
  if (std::fclose(out) != 0 || !ok) {
    std::fclose(temp);
    ::unlink(path);
    ::rename(tempName.c_str(), path);
    errorDialog(30, 4, path, nullptr);
    return 0;
  }
  std::fclose(temp);
  ::unlink(tempName.c_str());
  return 1;
}
