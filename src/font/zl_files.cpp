// The engine's checksum, its cache settings and packet sink, the common
// cache-file header, the directory scan and the reducer front end.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/bytes.h"
#include "font/zl_internal.h"
#include "wd/compress/wd_compress.h"

namespace {

uint32_t gTable[256];
bool gTableBuilt = false;
ZlPacketSink gSink = nullptr;

}  // namespace

ZlFontCacheSettings& ZL_cacheSettings() {
  static ZlFontCacheSettings s;
  return s;
}

void ZL_setPacketSink(ZlPacketSink sink) { gSink = sink; }

// False covers a missing sink as well as a dropped packet; either way the caller must treat the
// packet as not sent.
bool ZL_sendPacket(uint8_t type, const uint8_t* payload, uint16_t length) {
  return gSink && gSink(type, payload, length);
}

// Builds the byte table of the CRC with polynomial 0x04C11DB7, highest bit first: each entry is
// its index in the top byte pushed through eight shifts.
void ZLInitChecksumTable() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    gTable[i] = r;
  }
  gTableBuilt = true;
}

uint32_t ZLChecksum(const uint8_t* p, size_t n) {
  if (!gTableBuilt) ZLInitChecksumTable();
  if (!p || n < 4) return 0;
  // The first four bytes, inverted, are the starting register, which is why shorter input has no
  // checksum and gives 0. Later bytes enter at the low end of the register. Exactly four bytes 12
  // 34 56 78 therefore come back as 0x12345678, because the two inversions cancel.
  uint32_t r = ~base::loadBe32(p);
  size_t i = 4;
  // Four bytes a step: the same recurrence, unrolled.
  for (; i + 4 <= n; i += 4) {
    r = gTable[r >> 24] ^ ((r << 8) | p[i]);
    r = gTable[r >> 24] ^ ((r << 8) | p[i + 1]);
    r = gTable[r >> 24] ^ ((r << 8) | p[i + 2]);
    r = gTable[r >> 24] ^ ((r << 8) | p[i + 3]);
  }
  for (; i < n; ++i) r = gTable[r >> 24] ^ ((r << 8) | p[i]);
  return ~r;
}

std::string ZLMapObjectToFileName(const uint8_t* object, size_t size, const char* suffix) {
  if (!object || !suffix) {
    ZL_TRACE("NULL IN pointer in ZLMapObjectToFileName");
    return {};
  }
  char name[16];
  // The precision pads with zeros to eight digits, so 0x1A2B becomes 00001a2b. With a
  // four-character suffix the name is 12 characters long, the length the glyph file scan expects.
  std::snprintf(name, sizeof name, "%8.8lx", static_cast<unsigned long>(ZLChecksum(object, size)));
  return name + std::string(suffix);
}

std::string ZL_cachePath(const std::string& name) {
  const std::string& dir = ZL_cacheSettings().cacheDirectory;
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

namespace zl {

bool File::read32(uint32_t* v) {
  uint8_t b[4];
  if (!read(b, 4)) return false;
  *v = base::loadLe32(b);
  return true;
}

bool File::write32(uint32_t v) {
  uint8_t b[4];
  base::storeLe32(b, v);
  return write(b, 4);
}

// Reads until a chunk comes back short, so a file with exactly 8192 bytes left needs a third,
// empty read. More than limit bytes is a failure, not a cut; after a failure out may hold part of
// the data.
bool File::readRest(std::vector<uint8_t>* out, uint32_t limit) {
  out->clear();
  uint8_t chunk[4096];
  for (;;) {
    uint32_t got = 0;
    if (!h_ || File_read(h_, sizeof chunk, &got, chunk) != 0) return false;
    if (out->size() + got > limit) return false;
    out->insert(out->end(), chunk, chunk + got);
    if (got < sizeof chunk) return true;
  }
}

bool readCommonHeader(File& f) {
  uint32_t sig = 0, ver = 0;
  return f.read32(&sig) && sig == kZlSignature && f.read32(&ver) && ver == kZlVersion;
}

bool writeCommonHeader(File& f) { return f.write32(kZlSignature) && f.write32(kZlVersion); }

bool diskHolds(uint32_t bytes) {
  if (ZL_cacheSettings().diskBudget >= bytes) return true;
  ZL_TRACE("Persistent cache free space of %d is too small for write of %d bytes",
           int(ZL_cacheSettings().diskBudget), int(bytes));
  return false;
}

// Called after a successful write, while diskHolds only asks. When the budget is the volume's free
// space nothing is counted here. Otherwise the budget stops at zero instead of wrapping.
void chargeDisk(uint32_t bytes) {
  ZlFontCacheSettings& s = ZL_cacheSettings();
  if (s.freeSpace) return;
  s.diskBudget -= std::min(bytes, s.diskBudget);
  s.diskUse += bytes;
}

}  // namespace zl

// No match and a full walk both return 0, so the caller cannot tell an empty directory from a
// finished one. Directories are skipped, and the find handle is closed even when the callback
// stops the walk.
int32_t ZLEnumFiles(ZlEnumCallback cb, void* context, const std::string& pattern) {
  if (!cb) {
    ZL_TRACE("callback function pointer is NULL in ZLEnumFiles");
    return 0;
  }
  FindHandle find = nullptr;
  FileFindData data{};
  if (File_findFirst(pattern.c_str(), &find, &data) != 0) {
    ZL_TRACE("File_findFirst didn't find first in ZLEnumFiles -- not neccessarily error!");
    return 0;
  }
  int32_t rc = 0;
  for (;;) {
    if (!(data.attributes & kFileAttrDirectory) && !cb(context, data.name)) {
      ZL_TRACE("Callback function returned FALSE, stopping enumeration");
      rc = 1;
      break;
    }
    if (File_findNext(find, &data) != 0) break;
  }
  File_findClose(&find);
  return rc;
}

// ------------------------------------------------------------ reducer front end

int32_t ZL_checkHistoryBits(uint32_t bits) { return uint8_t(bits - 15) < 10 ? 0 : 2; }

namespace {

constexpr uint32_t kHistoryBits = 15;

// Ties the ring to the workspace it is initialised with, so the memory lives as long as the ring
// and is released on every return path.
struct Queue {
  std::unique_ptr<uint8_t[]> workspace;
  WdRing ring;
};

}  // namespace

bool ZL_compressBlock(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t capacity, uint32_t* produced) {
  *produced = 0;
  uint32_t size = ReducerQuerySize(2, kHistoryBits, 0);
  // One queue, the whole block at once: it must fit the ring and the
  // output one 16-bit request.
  if (!data || !out || length > (1u << kHistoryBits) || capacity > 0xFFFF || size == 0) return false;
  Queue q;
  q.workspace.reset(new (std::nothrow) uint8_t[size]());
  if (!q.workspace) {
    ZL_TRACE("host_malloc returned error in InitialiseReducerDataQueue");
    return false;
  }
  ReducerInit(2, &q.ring, kHistoryBits, 0, q.workspace.get(), capacity);
  uint32_t at = q.ring.WR & q.ring.mask;
  // The block may wrap round the ring's end. With a ring of 32768 bytes and a write position of
  // 32000, a block of 1000 bytes goes in as 768 at the position and 232 at the start.
  uint32_t first = std::min(length, q.ring.size - at);
  std::memcpy(q.ring.memory + at, data, first);
  std::memcpy(q.ring.memory, data + first, length - first);
  q.ring.WR += length;
  WdReduceOutput o{out, uint16_t(capacity), 0};
  ReducerReduce(2, &q.ring, &o);
  // A reducer that stopped short (the output was full) leaves bytes queued.
  if (q.ring.WB != q.ring.WR) return false;
  *produced = o.byteCount;
  return true;
}

bool ZL_expandBlock(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t expected) {
  uint32_t size = ExpanderQuerySize(2, kHistoryBits);
  // The expected size has the same 32768-byte limit as the input of ZL_compressBlock, since the
  // whole block must sit in one ring.
  if (!data || !out || expected > (1u << kHistoryBits) || size == 0) return false;
  Queue q;
  q.workspace.reset(new (std::nothrow) uint8_t[size]());
  if (!q.workspace) {
    ZL_TRACE("host_calloc returned error in InitialiseExpanderDataQueue");
    return false;
  }
  ExpanderInit(2, &q.ring, kHistoryBits, q.workspace.get(), expected);
  if (ExpanderExpand(2, data, length, &q.ring) == kExpandFailed) {
    ZL_TRACE("ExpanderWrite returned error in ExpandCompressedDataIntoBuffer");
    return false;
  }
  uint8_t *a = nullptr, *b = nullptr;
  uint32_t al = 0, bl = 0;
  int n = ExpanderGetOutput(&q.ring, &a, &al, &b, &bl);
  // The output comes in one piece, or in two when it wraps. The sum is compared before anything is
  // copied, so out receives either exactly expected bytes or none.
  uint32_t total = (n >= 1 ? al : 0) + (n == 2 ? bl : 0);
  if (total != expected) return false;
  if (n >= 1) std::memcpy(out, a, al);
  if (n == 2) std::memcpy(out + al, b, bl);
  return true;
}
