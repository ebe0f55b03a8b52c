#pragma once
// The Tenvex disk cache: large cache objects and the host's cookies kept as
// one file each between sessions, named after their key in 8.3 form, with a
// database of the files (2048 hash chains, 500 reporting lists and 221
// pruning lists), pruning between a high and a low water mark, and the key
// reports that tell the host which keys the client holds.
//
// Files live under the application's Caches directory only: the
// "PersistentCachePath" setting names a sub-folder there, and every host
// gets a folder of its own. An object file is the 12-byte header
// {length, crc1, crc2} (little-endian), the object's bytes, and a SHA-256
// of header and bytes, which is checked before an object is used.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the disk cache needs of its channel: the memory cache's disk
// generation and the sender of client-to-host messages.
class TwDiskCacheChannel {
 public:
  virtual ~TwDiskCacheChannel() = default;
  virtual uint32_t diskGeneration() = 0;
  // 0, or the sender's error.
  virtual int32_t sendToServer(const uint8_t* payload, uint32_t length) = 0;
};

struct TwDiskCacheSettings {
  std::string persistentCachePath = "Cache";  // a sub-folder of Caches
  uint32_t persistentCacheSize = 0;           // limit in bytes
  std::string hostIdentity;                   // the host's name; empty: "unknown-host"
  std::filesystem::path cachesRoot;           // empty: platform::HostPaths::caches()
};

// State bits of an entry.
enum : uint8_t {
  kTwDiskCookie = 0x01,
  kTwDiskKindD = 0x02,
  kTwDiskReadOnly = 0x04,
  kTwDiskWritten = 0x08,
  kTwDiskNew = 0x10,
  kTwDiskDeleted = 0x20,
};

constexpr uint32_t kTwDiskHashChains = 2048;
constexpr uint32_t kTwDiskFirstOrderLists = 500;
constexpr uint32_t kTwDiskSecondOrderLists = 221;
constexpr uint32_t kTwDiskPoolBlock = 2000;
constexpr uint32_t kTwDiskPoolBlocks = 19;
constexpr uint32_t kTwDiskHeaderSize = 12;
constexpr uint32_t kTwDiskDigestSize = 32;
constexpr uint32_t kTwDiskMessageBuffer = 1600;
constexpr uint32_t kTwDiskMessageLimit = 1594;  // a message goes once it grows past this
constexpr uint32_t kTwDiskReportIntervalMs = 1000;

struct TwDiskEntry {
  uint32_t key = 0;
  uint16_t flags = 0;  // bits 0-4 generation, 5-9 rewrite counter, 10-15 age class
  uint8_t data = 0;
  uint8_t state = 0;
  uint32_t size = 0;
  TwDiskEntry* hashNext = nullptr;
  TwDiskEntry* firstPrev = nullptr;
  TwDiskEntry* firstNext = nullptr;
  TwDiskEntry* secondPrev = nullptr;
  TwDiskEntry* secondNext = nullptr;
  uint16_t firstIndex = 0;
  uint16_t secondIndex = 0;
  bool linked = false;
};

// 8.3 names. Name holds 12 characters and a NUL.
void EncodeFilename(uint32_t key, uint8_t data, uint16_t flags, uint8_t state, char name[13]);
// False for a name that is not a cache file name; the kind comes back as
// state bits (kTwDiskCookie or kTwDiskKindD, or 0 for an object).
bool DecodeFilename(const char* name, uint32_t* key, uint8_t* data, uint16_t* flags, uint8_t* state);

// Rounds a file size up to the 2048-byte unit the size limit counts in.
inline uint32_t TwDiskRound(uint32_t n) { return uint32_t((uint64_t(n) + 2047) & ~uint64_t(2047)); }

// Where a host's files go: <caches>/<sub-folder>/<host folder>, created as
// needed. A sub-folder that is absolute, holds "..", or leads outside Caches
// through a link is refused and the default "Cache" is used (*refused says
// why). Empty when even that cannot be made.
std::optional<std::filesystem::path> TwDiskCacheDirectory(const TwDiskCacheSettings& settings,
                                                          std::string* refused = nullptr);
// A host's folder name: lower case letters, digits, '.', '-' and '_' only,
// no leading '.', at most 64 characters; names that had to change get a
// hash of the original so that two hosts never share a folder.
std::string TwDiskHostFolderName(const std::string& hostIdentity);

class TwDiskCache {
 public:
  // Creates the database and its directory; null when the directory cannot
  // be made (the caller's cache opening then fails).
  static std::unique_ptr<TwDiskCache> open(const TwDiskCacheSettings& settings, TwDiskCacheChannel* channel);
  ~TwDiskCache();
  TwDiskCache(const TwDiskCache&) = delete;
  TwDiskCache& operator=(const TwDiskCache&) = delete;

  int32_t WriteDiskObjectFile(uint32_t length, uint32_t crc1, uint32_t crc2, const uint8_t* bytes,
                              uint32_t offsetInCache);
  int32_t WriteCookieFile(uint32_t key, uint8_t data);
  // The object's bytes, or nullopt when it is missing, belongs to another
  // object or is damaged (a damaged file is deleted and reported to the host).
  std::optional<std::vector<uint8_t>> ReadDiskObjectFile(uint32_t length, uint32_t crc1, uint32_t crc2);
  int32_t ReadTw2DiskCacheDirectory(bool includeKindD);
  int PruneTw2DiskCache();
  // The timer check of the driver's poll: reports when due. True when a
  // message was sent.
  bool SendMoreCacheKeysIfDue();
  // One report step regardless of the timer; the sender's result.
  int32_t SendMoreCacheKeys();

  // Inspection.
  const std::filesystem::path& directory() const { return dir_; }
  uint32_t totalSize() const { return totalSize_; }
  uint32_t highWater() const { return highWater_; }
  uint32_t lowWater() const { return lowWater_; }
  uint32_t reportProgress() const { return reportProgress_; }
  uint32_t lowestAgeClass() const { return lowestAge_; }
  const TwDiskEntry* find(uint32_t key, bool cookie) const;
  size_t entryCount() const;
  std::filesystem::path pathOf(const TwDiskEntry& e) const;

 private:
  TwDiskCache() = default;
  TwDiskEntry* allocate();
  void add(TwDiskEntry* e);
  void remove(TwDiskEntry* e);
  TwDiskEntry* lookup(uint32_t key, bool cookie) const;
  void appendSecond(TwDiskEntry* e);
  void unlinkSecond(TwDiskEntry* e);
  void afterWrite();
  void dropDamaged(TwDiskEntry* e);
  int32_t writeEntryFile(uint32_t key, bool cookie, uint8_t data, uint32_t length, uint32_t crc1, uint32_t crc2,
                         const uint8_t* bytes, uint32_t offsetInCache);

  TwDiskCacheChannel* channel_ = nullptr;
  std::filesystem::path dir_;
  uint32_t lastReport_ = 0;
  uint32_t reportProgress_ = 0;
  uint32_t lowestAge_ = 63;
  uint32_t totalSize_ = 0;
  uint32_t limit_ = 0, highWater_ = 0, lowWater_ = 0;
  std::vector<std::unique_ptr<TwDiskEntry[]>> blocks_;
  TwDiskEntry* free_ = nullptr;
  TwDiskEntry* chains_[kTwDiskHashChains] = {};
  struct List {
    TwDiskEntry* head = nullptr;
    TwDiskEntry* tail = nullptr;
  };
  List first_[kTwDiskFirstOrderLists];
  List second_[kTwDiskSecondOrderLists];
};
