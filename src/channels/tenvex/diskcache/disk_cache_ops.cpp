// The disk cache as the Tenvex driver's TwDiskCacheOps: one database for the
// open channel, its settings from the channel's "Tenvex3.0" settings and its
// host folder from the engine's server name.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "channels/tenvex/diskcache/disk_cache.h"
#include "channels/tenvex/diskcache/disk_cache_ops.h"
#include "channels/tenvex/tenvex.h"
#include "engine/core/request_layer.h"

namespace {

// Connects the driver's disk cache entries to one TwDiskCache, held in gOpen for the channel that
// opened it. Calls run both ways: from the driver through kOps to the database, and from the
// database through ChannelLink back to the channel's generation and sender. Until openCache has
// succeeded for a channel, writes for it do nothing, reads report a miss and key sending returns
// 1.
class ChannelLink final : public TwDiskCacheChannel {
 public:
  explicit ChannelLink(TwChannelState* tw) : tw_(tw) {}
  uint32_t diskGeneration() override { return tw_->s.cache.diskGeneration; }
  int32_t sendToServer(const uint8_t* payload, uint32_t length) override { return SendToServer(tw_, payload, length); }

 private:
  TwChannelState* tw_;
};

// db holds a raw pointer to link. Members are destroyed in reverse order, so db must stay declared
// after link.
struct OpenCache {
  TwChannelState* tw = nullptr;
  std::unique_ptr<ChannelLink> link;
  std::unique_ptr<TwDiskCache> db;
};

// All on the engine's thread; the identity may be set from elsewhere before.
OpenCache gOpen;
std::mutex gIdentityLock;
std::string gIdentity;
// Tells an identity set to "" from none set: only the latter falls back to the server name.
bool gIdentitySet = false;

TwDiskCache* cacheOf(TwChannelState* tw) { return gOpen.tw == tw ? gOpen.db.get() : nullptr; }

std::string hostIdentity() {
  {
    // The inner block releases the lock before the engine is asked for its name.
    std::lock_guard<std::mutex> lock(gIdentityLock);
    if (gIdentitySet) return gIdentity;
  }
  char name[256] = {};
  if (wdGetServerName(name, sizeof name) == 0 && name[0]) return name;
  return {};
}

int32_t openCache(TwChannelState* tw) {
  TwDiskCacheSettings settings;
  if (tw->settings.persistentCachePath[0]) settings.persistentCachePath = tw->settings.persistentCachePath;
  settings.persistentCacheSize = tw->settings.persistentCacheSize;
  settings.hostIdentity = hostIdentity();
  auto link = std::make_unique<ChannelLink>(tw);
  auto db = TwDiskCache::open(settings, link.get());
  // Nothing in gOpen has changed yet, so a failed open leaves an earlier database in place.
  if (!db) return 2;
  // The old database goes before the link it points to is replaced.
  gOpen.db.reset();
  gOpen.tw = tw;
  gOpen.link = std::move(link);
  gOpen.db = std::move(db);
  return 0;
}

void closeCache(TwChannelState* tw) {
  if (gOpen.tw != tw) return;
  gOpen.db.reset();
  gOpen.link.reset();
  gOpen.tw = nullptr;
}

void writeObject(TwChannelState* tw, uint32_t length, uint32_t crc1, uint32_t crc2, const uint8_t* bytes,
                 uint32_t offset) {
  if (TwDiskCache* db = cacheOf(tw)) db->WriteDiskObjectFile(length, crc1, crc2, bytes, offset);
}

void writeCookie(TwChannelState* tw, uint32_t key, uint8_t data) {
  if (TwDiskCache* db = cacheOf(tw)) db->WriteCookieFile(key, data);
}

bool readObject(TwChannelState* tw, uint32_t length, uint32_t crc1, uint32_t crc2, uint8_t* out, uint32_t capacity) {
  TwDiskCache* db = cacheOf(tw);
  // An object longer than the caller's buffer is a miss, decided before the file is read.
  if (!db || !out || length > capacity) return false;
  auto bytes = db->ReadDiskObjectFile(length, crc1, crc2);
  if (!bytes) return false;
  std::copy(bytes->begin(), bytes->end(), out);
  return true;
}

int32_t sendMoreKeys(TwChannelState* tw) {
  TwDiskCache* db = cacheOf(tw);
  // 0 means a message went out; 1 covers both no database and nothing sent.
  return db && db->SendMoreCacheKeysIfDue() ? 0 : 1;
}

const TwDiskCacheOps kOps = {openCache, closeCache, writeObject, writeCookie, readObject, sendMoreKeys};

}  // namespace

void TwDiskCache_install() { Tw_setDiskCacheOps(&kOps); }
const TwDiskCacheOps* TwDiskCache_ops() { return &kOps; }
TwDiskCache* TwDiskCache_database(TwChannelState* tw) { return cacheOf(tw); }

void TwDiskCache_setHostIdentity(const char* identity) {
  std::lock_guard<std::mutex> lock(gIdentityLock);
  gIdentitySet = identity != nullptr;
  gIdentity = identity ? identity : "";
}
