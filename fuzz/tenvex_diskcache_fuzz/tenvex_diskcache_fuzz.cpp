// The disk cache's readers of files it did not write itself: a cache file
// name (the first 12 bytes) and a cache file's content (the rest), read back
// as the object it should hold.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "channels/tenvex/diskcache/disk_cache.h"
#include "../support/scratch_root.h"

namespace {

class Channel : public TwDiskCacheChannel {
 public:
  uint32_t diskGeneration() override { return 1; }
  int32_t sendToServer(const uint8_t*, uint32_t) override { return 0; }
};

struct Fixture {
  Channel channel;
  std::filesystem::path root;
  std::unique_ptr<TwDiskCache> cache;
  Fixture() {
    std::string patternPattern = fuzzsupport::scratchPattern("tenvex_diskcache_fuzz.");
    char* pattern = patternPattern.data();
    root = mkdtemp(pattern);
    TwDiskCacheSettings s;
    s.persistentCacheSize = 1 << 24;
    s.hostIdentity = "fuzz";
    s.cachesRoot = root;
    cache = TwDiskCache::open(s, &channel);
  }
  ~Fixture() {
    cache.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture f;
  if (!f.cache) return 0;
  if (size < 12) return 0;
  char name[13];
  std::memcpy(name, data, 12);
  name[12] = '\0';
  uint32_t key = 0;
  uint8_t value = 0, state = 0;
  uint16_t flags = 0;
  DecodeFilename(name, &key, &value, &flags, &state);

  // An object of 16 bytes is written, its file replaced by the input, and
  // read back: the reader must refuse (or accept) without reading past it.
  const uint8_t object[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint32_t crc1 = uint32_t(data[0]) | uint32_t(data[1]) << 8, crc2 = 0x5A5A0000u | data[2];
  if (f.cache->WriteDiskObjectFile(sizeof object, crc1, crc2, object, 0) != 0) return 0;
  for (const auto& e : std::filesystem::directory_iterator(f.cache->directory())) {
    std::ofstream out(e.path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 12), std::streamsize(size - 12));
  }
  f.cache->ReadDiskObjectFile(sizeof object, crc1, crc2);
  for (const auto& e : std::filesystem::directory_iterator(f.cache->directory())) {
    std::error_code ec;
    std::filesystem::remove(e.path(), ec);
  }
  f.cache->ReadTw2DiskCacheDirectory(true);
  return 0;
}
