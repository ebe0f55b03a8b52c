#pragma once
// INI texts as the engine reads them: the file reader with its process-wide
// line cache (files and the pseudo-files "_Module_", "_Config_",
// "_Connection_"), the reader of in-memory section texts, and the engine's
// number rule. Nothing here is locked; the engine reads its configuration
// from one thread at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Lines are read through buffers of this size, so a reader sees at most
// kIniLineBuffer - 1 bytes of a line.
constexpr int kIniLineBuffer = 270;
constexpr int kIniMaxFileName = 260;

// Supplies the null-ended line array of a pseudo-file, or null when it has
// none. The engine's bootstrap registers one; without it pseudo-files cannot
// be read.
using ProfileLinesProvider = const char* const* (*)(const char* pseudoFileName);
void Profile_setPseudoFileProvider(ProfileLinesProvider provider);

// --- File reader -----------------------------------------------------------

int GetPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                            int size, const char* file);
int32_t GetPrivateProfileInt(const char* section, const char* key, int32_t defaultValue, const char* file);
int GetPrivateProfileBool(const char* section, const char* key, int defaultValue, const char* file);
// Bytes stored including the NUL (at least 1) when the line exists, else 0.
int ReadOneLine(const char* file, int lineNumber, char* buffer, int size);
// 1 when an entry for the file was dropped.
int FlushLineCache(const char* file);
// Whether the file has a line-cache entry (no entry is made).
bool IsFileInLineCache(const char* file);

// Every entry of a section in one pass over the file, in the order a key
// listing gives them, each with the value a look-up of its key finds (the
// first entry of that key, trimmed). Empty when the section has no entry.
struct ProfileEntry {
  std::string key;
  std::string value;
};
std::vector<ProfileEntry> Profile_readSectionEntries(const char* section, const char* file);

// Names found in any ASCII case, each once (the first added wins): flat
// open addressing over the caller's own list, whose names keyAt(i) reads,
// so that a file of 100,000 keys or sections costs no allocation a name.
class IniNameIndex {
 public:
  void reserve(size_t names);
  // The index held for name, or index once it is added.
  template <typename KeyAt>
  uint32_t insert(std::string_view name, uint32_t index, KeyAt keyAt) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    const uint32_t h = hashOf(name);
    const size_t mask = slots_.size() - 1;
    for (size_t s = h & mask;; s = (s + 1) & mask) {
      Slot& slot = slots_[s];
      if (!slot.index1) {
        slot = {h, index + 1};
        ++used_;
        return index;
      }
      if (slot.hash == h && sameName(keyAt(slot.index1 - 1), name)) return slot.index1 - 1;
    }
  }
  // The index of name, or -1.
  template <typename KeyAt>
  int64_t find(std::string_view name, KeyAt keyAt) const {
    if (slots_.empty()) return -1;
    const uint32_t h = hashOf(name);
    const size_t mask = slots_.size() - 1;
    for (size_t s = h & mask; slots_[s].index1; s = (s + 1) & mask)
      if (slots_[s].hash == h && sameName(keyAt(slots_[s].index1 - 1), name)) return slots_[s].index1 - 1;
    return -1;
  }
  bool empty() const { return used_ == 0; }
  static uint32_t hashOf(std::string_view name);
  static bool sameName(std::string_view a, std::string_view b);

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t index1 = 0;  // index + 1; 0 is a free slot
  };
  void grow();
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// --- In-memory section reader ----------------------------------------------
// A section text is NUL-terminated entries followed by one more NUL.

int bGetPrivateProfileString(const char* text, const char* key, const char* defaultValue, char* buffer,
                             int size);
int32_t bGetPrivateProfileInt(const char* text, const char* key, int32_t defaultValue);
int32_t bGetPrivateProfileLong(const char* text, const char* key, int32_t defaultValue);
int bGetPrivateProfileBool(const char* text, const char* key, int defaultValue);
int bGetSectionLength(const char* text);
int bGetFirstProfileEntry(const char* text, char* keyBuffer, int keySize, char* valueBuffer, int valueSize,
                          int* index);
int bGetNextProfileEntry(const char* text, char* keyBuffer, int keySize, char* valueBuffer, int valueSize,
                         int* index);
int bFindProfileEntryOffset(const char* text, const char* key);
// start -1: look `key` up. start >= 0: deliver the first entry at or after
// that position, copying its key into `key` (a buffer of keySize bytes).
int FindProfileEntry(const char* text, char* key, int keySize, char* valueBuffer, int valueSize, int start);

// --- Numbers ---------------------------------------------------------------

// "0x" anywhere: hexadecimal after it; else an "h" anywhere: hexadecimal
// before it (the text is cut at the "h"); else decimal. May write into text.
int32_t ParseIntValue(char* text);
