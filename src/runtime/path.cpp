/*
 * Edits and splits ':'-separated paths held in caller-supplied buffers, and publishes the engine's
 * file services as a table of function pointers. Truncation and component extraction copy the text
 * into a std::string, cut it into a root and a rest, and write the result back through put.
 * Path_extractDos builds on the other calls: it counts the components, extracts, converts and
 * appends them in turn, and swaps the separators at the end. Output buffers need room for
 * kPathBuffer characters, and failures come back as small codes that differ by function.
 */
#include "runtime/path.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/library_registry.h"
#include "runtime/log/trace.h"

// Device redirection supplies these; weak so that the engine links without it.
int Path_extractDosDir(const char* hostComponent, char* outDosComponent) __attribute__((weak));
int Path_extractDosName(char* outDosComponent, const char* hostComponent) __attribute__((weak));

namespace {

// Has no bound of its own: callers keep s within kPathMax, so text and terminator fit a
// kPathBuffer array.
void put(char* out, const std::string& s) {
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
}

// Takes off one colon at most, so "a:b:" becomes "a:b" but "a::" keeps its first colon.
void dropTrailingColon(std::string& s) {
  if (!s.empty() && s.back() == ':') s.pop_back();
}

// Root: up to and including the first ':', plus a second ':' right after it.
void splitRoot(const std::string& s, std::string& root, std::string& rest) {
  // "vol:a:b" gives root "vol:" and rest "a:b"; ":a" gives ":" and "a"; "a" alone has an empty
  // root.
  size_t c = s.find(':');
  if (c == std::string::npos) {
    root.clear();
    rest = s;
    return;
  }
  size_t end = c + 1;
  if (end < s.size() && s[end] == ':') ++end;
  root = s.substr(0, end);
  rest = s.substr(end);
}

// Counts from 1. Asking past the end yields the last component, so n = 5 on "a:b" gives "b".
std::string nthComponent(const std::string& rest, int32_t n) {
  size_t start = 0;
  std::string comp;
  for (int32_t i = 1;; ++i) {
    size_t c = rest.find(':', start);
    comp = rest.substr(start, c == std::string::npos ? std::string::npos : c - start);
    if (i >= n || c == std::string::npos) return comp;
    start = c + 1;
  }
}

// Null counts as too long, which lets the copying calls reject both with one test. The scan stops
// after 257 characters even if no terminator follows.
bool tooLong(const char* s) { return !s || strnlen(s, kPathMax + 1) > size_t(kPathMax); }

int32_t fileOpen(const char* path, uint32_t mode, FileHandle* out) {
  if (mode != kFileApiOpenRead && mode != kFileApiOpenCreate) return kFileErrInvalid;
  return File_openShared(path, mode == kFileApiOpenRead ? kFileAccessRead : kFileAccessCreate,
                         mode == kFileApiOpenRead ? kFileShareDenyNone : kFileShareDenyWrite, out);
}
int32_t unnamedFileEntry() { return kFileErrInvalid; }

// Filled by position, so the order must match the members of FileApiTable. The unnamed slots hold
// a real function, so calling one returns an error instead of jumping through null.
const FileApiTable kFileTable = {fileOpen,          File_openShared,  File_read,         File_write,
                                 File_seek,         File_delete,      unnamedFileEntry,  unnamedFileEntry,
                                 unnamedFileEntry,  unnamedFileEntry, unnamedFileEntry,  File_findFirst,
                                 File_findNext,     File_findClose,   File_close,        unnamedFileEntry,
                                 File_createDirectory, unnamedFileEntry, File_getDiskFreeSpace};

}  // namespace

int32_t Path_initFromNative(char* out, const char* host) {
  RXP_TRACE(kTracePlatform, 1, "Entering API Path_initFromNative()");
  if (tooLong(host)) {
    RXP_TRACE(kTracePlatform, -1, "Path_initFromNative() error -- Native path longer than max.");
    out[0] = '\0';
    return 5;
  }
  RXP_TRACE(kTracePlatform, 1, "%s", host);
  std::strcpy(out, host);
  RXP_TRACE(kTracePlatform, 1, "Path_initFromNative() -- return code %d", 0);
  return 0;
}

int32_t Path_extractNative(const char* path, char* out) {
  RXP_TRACE(kTracePlatform, 1, "Entering API Path_extractNative()");
  if (tooLong(path)) {
    RXP_TRACE(kTracePlatform, -1, "Path_extractNative() error -- abstract path longer than max.");
    out[0] = '\0';
    return 4;
  }
  std::strcpy(out, path);
  RXP_TRACE(kTracePlatform, 1, "%s", out);
  RXP_TRACE(kTracePlatform, 1, "Path_extractNative() -- return code %d", 0);
  return 0;
}

// The two buffers may overlap or be the same, hence memmove. A source that is null or too long
// empties the output and returns 2.
int32_t Path_copy(char* out, const char* src) {
  RXP_TRACE(kTracePlatform, 1, "Entering API Path_copy()");
  if (tooLong(src)) {
    RXP_TRACE(kTracePlatform, -1, "Path_copy() error -- src path longer than max.");
    out[0] = '\0';
    return 2;
  }
  if (out != src) std::memmove(out, src, std::strlen(src) + 1);
  RXP_TRACE(kTracePlatform, 1, "Path_copy() -- return code %d", 0);
  return 0;
}

// Joins with exactly one separator: "vol:" plus ":dir" gives "vol:dir". An empty path also
// receives the separator, so "" plus "a" gives ":a". On error 8 the path is left as it was,
// because the result is built aside and written back only once it fits.
int32_t Path_append(char* path, const char* component) {
  RXP_TRACE(kTracePlatform, 1, "Entering API Path_append()");
  if (!component || !*component) return 0;
  // Reads one character beyond the maximum so that an overlong path still measures as too long
  // below.
  std::string p(path, strnlen(path, kPathMax + 1));
  const char* c = component[0] == ':' ? component + 1 : component;
  std::string result = p;
  if (result.empty() || result.back() != ':') result += ':';
  result += c;
  if (result.size() > size_t(kPathMax)) {
    RXP_TRACE(kTracePlatform, -1, "Path_append() error -- path longer than max.");
    return 8;
  }
  put(path, result);
  RXP_TRACE(kTracePlatform, 1, "%s", path);
  RXP_TRACE(kTracePlatform, 1, "Path_append() -- return code %d", 0);
  return 0;
}

// Removes n components from the end, the root last. From "vol:a:b", 1 leaves "vol:a", 2 leaves
// "vol:" and 3 leaves an empty string. Larger counts also end at empty.
int32_t Path_truncate(char* path, int32_t n) {
  RXP_TRACE(kTracePlatform, 1, "Entering API Path_truncate() -- count %d", n);
  if (n <= 0 || !path[0]) return 0;
  std::string s(path, strnlen(path, kPathMax));
  dropTrailingColon(s);
  std::string root, rest;
  splitRoot(s, root, rest);
  for (int32_t removed = 0; removed < n;) {
    if (rest.find(':') == std::string::npos || (!rest.empty() && rest.back() == ':')) {
      if (!rest.empty()) {
        rest.clear();
        // The root goes only if the count asks for more than the last component after it.
        if (++removed < n) root.clear();
      } else {
        root.clear();
      }
      break;
    }
    rest.erase(rest.rfind(':'));
    ++removed;
  }
  put(path, root + rest);
  RXP_TRACE(kTracePlatform, 1, "%s", path);
  RXP_TRACE(kTracePlatform, 1, "Path_truncate() -- return code %d", 0);
  return 0;
}

int32_t Path_componentCount(const char* path, int32_t* outCount) {
  RXP_TRACE(kTracePlatform, 1, "Entering API Path_componentCount()");
  std::string s(path, strnlen(path, kPathMax));
  dropTrailingColon(s);
  // With the trailing colon gone, components number one more than the colons: "vol:a:b:" has 3. A
  // leading colon counts too, as the root of ":a".
  int32_t count = s.empty() ? 0 : int32_t(std::count(s.begin(), s.end(), ':')) + 1;
  if (outCount) *outCount = count;
  RXP_TRACE(kTracePlatform, 1, "Path_componentCount(),return code %d,count %d", 0, count);
  return 0;
}

// Index 0 is the root with its colon, positive indexes count from 1 after it, and negative ones
// count back from the end. For "vol:a:b", 0 gives "vol:", 1 gives "a" and -1 gives "b". Indexes
// beyond either end give the nearest component, while a path without ':' has no root and returns 7
// for index 0.
int32_t Path_extractComponent(const char* path, int32_t n, char* out) {
  RXP_TRACE(kTracePlatform, 1, "Entering API Path_extractComponent()");
  if (!path[0]) {
    out[0] = '\0';
    return 0;
  }
  std::string s(path, strnlen(path, kPathMax));
  dropTrailingColon(s);
  std::string root, rest;
  splitRoot(s, root, rest);
  std::string comp;
  if (n == 0) {
    if (root.empty()) {
      RXP_TRACE(kTracePlatform, -1, "Path_extractComponent() error -- No root component found");
      out[0] = '\0';
      return 7;
    }
    comp = root;
  } else if (n > 0) {
    comp = nthComponent(rest, n);
  } else {
    // Searching the reversed text lets the forward search count from the end; the found piece is
    // then turned back. "a:bc" reversed is "cb:a", whose first component "cb" becomes "bc".
    std::string rev(rest.rbegin(), rest.rend());
    // Negating INT32_MIN would overflow, so it is replaced by the largest positive count.
    comp = nthComponent(rev, n == INT32_MIN ? INT32_MAX : -n);
    std::reverse(comp.begin(), comp.end());
  }
  put(out, comp);
  RXP_TRACE(kTracePlatform, 1, "%s", out);
  RXP_TRACE(kTracePlatform, 1, "Path_extractComponent() -- return code %d", 0);
  return 0;
}

void Path_stringReverse(char* text) {
  if (text) std::reverse(text, text + std::strlen(text));
}

int32_t Path_extractDos(const char* path, int32_t mode, char* out) {
  RXP_TRACE(kTracePlatform, 1, "Entering API Path_extractDOS()");
  int32_t count = 0;
  Path_componentCount(path, &count);
  char dos[kPathBuffer] = "";
  for (int32_t i = 0; i < count; ++i) {
    char comp[kPathBuffer];
    if (Path_extractComponent(path, i, comp) != 0) {
      RXP_TRACE(kTracePlatform, -1, "Path_extractDOS() - Path_componentCount() failed");
      return 3;
    }
    // A bare ":" root needs no conversion, since Path_append starts an empty string with ':'
    // anyway.
    if (std::strcmp(comp, ":") == 0) continue;
    char converted[kPathBuffer] = "";
    // An undefined weak function has a null address, so it must be tested before the call.
    bool haveConverter = mode == 1 ? Path_extractDosDir != nullptr : Path_extractDosName != nullptr;
    if (!haveConverter) {
      RXP_TRACE(kTracePlatform, -1, "Path_extractDOS() - no DOS name converter");
      return 3;
    }
    if (mode == 1) Path_extractDosDir(comp, converted);
    else Path_extractDosName(converted, comp);
    // Bounds the text for the trace and the append, even if the converter filled the buffer.
    converted[kPathMax] = '\0';
    RXP_TRACE(kTracePlatform, 1, "Path_extractDOS() - comp %d '%s' -> '%s'", i, comp, converted);
    if (Path_append(dos, converted) != 0) {
      RXP_TRACE(kTracePlatform, -1, "Path_extractDOS() - Path_append() failed");
      return 3;
    }
  }
  // Swapped only now because Path_append recognises ':' alone as a separator.
  for (char* p = dos; *p; ++p)
    if (*p == ':') *p = '\\';
  if (Path_copy(out, dos) != 0) {
    RXP_TRACE(kTracePlatform, -1, "Path_extractDOS() - Path_copy() failed");
    return 3;
  }
  RXP_TRACE(kTracePlatform, 1, "Path_extractDOS() -- return code %d", 0);
  return 0;
}

const FileApiTable* FileApi_table() { return &kFileTable; }
// The registry gets the address of a static table, which lasts as long as the program.
// Unregistering must use the same name.
int32_t FileApi_register() { return LibRegistry_register("ORVFILE", 0, &kFileTable, nullptr); }
int32_t FileApi_unregister() { return LibRegistry_unregister("ORVFILE"); }
