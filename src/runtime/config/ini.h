#pragma once
// INI texts as the engine reads them: the file reader with its process-wide
// line cache (files and the pseudo-files "_Module_", "_Config_",
// "_Connection_"), the reader of in-memory section texts, and the engine's
// number rule. Nothing here is locked; the engine reads its configuration
// from one thread at a time.

#include <cstdint>
#include <string>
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
