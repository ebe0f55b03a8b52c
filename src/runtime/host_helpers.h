#pragma once
// Small services through which engine code reaches the host: preferences,
// user, host and version names, localized strings and bounded string helpers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The application's preference domain when domain is null.
int Pref_getAppInteger(const char* key, int32_t* out, const char* domain);
void Pref_setAppInteger(const char* key, int32_t value, const char* domain);
// domain null: ".GlobalPreferences".
int Pref_getGlobalInteger(const char* key, int32_t* out, const char* domain);

// Buffers of 256 bytes. Names that do not fit are cut.
void Host_getUserName(char* out, int asUtf8);
void Host_getHostName(char* out);
void Host_getAppVersion(char* out, size_t size, int asUtf8);
void Host_getLocalizedString(char* out, const char* key, size_t size);

void Str_copyBounded(char* dst, size_t dstSize, const char* src, size_t length);
void Str_copyN(char* dst, const char* src, size_t length);
// Scans at most the first three characters of text with format; text is not
// written to. Returns what sscanf returns (EOF for a null text).
int Str_scanCode(const char* text, const char* format, ...);
// A new NUL-ended copy (the caller delete[]s it), or null for null.
char16_t* CF_copyUTF16String(const char16_t* text, size_t length);
int Mem_equalN(const void* a, size_t aLength, const void* b, size_t bLength);
// A zero-filled socket address record (128 bytes); the caller frees it.
void* AllocZeroed128();

// The directory lister of client drive mapping. One shared instance per
// process, owned by its slot: CdmNewSharedIo frees the current one and makes
// a new one (each directory search and attribute query takes a new one);
// CdmGetSharedIo answers the current one, made when there is none (to go on
// with a search and to close it). Device redirection's host side lists into it.
class UIKitCDMio {
 public:
  explicit UIKitCDMio(void* pool) : pool_(pool) {}
  ~UIKitCDMio() { endIteration(); }
  UIKitCDMio(const UIKitCDMio&) = delete;
  UIKitCDMio& operator=(const UIKitCDMio&) = delete;
  void* pool() const { return pool_; }
  // Forgets the path, the names found and the position of the iteration.
  void endIteration() {
    enumeratingPath.clear();
    foundFiles.clear();
    fileEnum = 0;
  }
  std::string enumeratingPath;
  std::vector<std::string> foundFiles;
  size_t fileEnum = 0;

 private:
  void* pool_;
};
UIKitCDMio* CdmNewSharedIo();
UIKitCDMio* CdmGetSharedIo();

// A movie player as the session screen shows it (multimedia redirection).
class MoviePlayer {
 public:
  virtual ~MoviePlayer() = default;
  virtual int32_t playbackState() const = 0;
  virtual double currentPlaybackTime() const = 0;
};
// The step that multimedia redirection's acknowledgement timer runs on the
// main queue: stores the player's state and time in the two variables.
std::function<void()> MoviePlayer_readState(const MoviePlayer* player, int32_t* outState, double* outTime);
