// The font channel driver: open and close around the font engine, the host
// packet walk and dispatch, the capability exchange, the send ring.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "channels/zlfont/zlfont.h"
#include "engine/core/engine_object.h"
#include "engine/core/ncs.h"
#include "engine/core/status.h"
#include "font/zl_engine.h"
#include "platform/file_api.h"
#include "platform/host_paths.h"
#include "runtime/event_source.h"
#include "runtime/library_registry.h"
#include "runtime/log/trace.h"

namespace {

// Value passed to RXP_TRACE by the trace calls in this driver, directly or through trace().
constexpr int kTraceZlVd = 0x400;
constexpr uint32_t kRingSize = 4090;
// Upper bound that ZLAddPacket checks, counting the queued bytes, the new payload and 8 more. An
// accepted packet adds only its length plus 4, so the ring holds at most 985 bytes. That is below
// kStagingSize, so one drain empties the whole queue and never splits a packet between two polls.
// Raising this limit above the staging size would end that.
constexpr uint32_t kQueueLimit = 989;
constexpr uint16_t kStagingSize = 1000;
constexpr uint32_t kCapListSize = 990;
constexpr size_t kInfoTextSize = 50;

// The driver's whole state, held in the single object gZl. For the ring, writeAt equals (readAt +
// queued) % kRingSize. queued is the count to trust, since equal positions alone cannot tell an
// empty ring from a full one.
struct ZlChannel {
  VdWriteHookRecord hook{};  // the channel and the winstation's output
  bool open = false;
  uint8_t ring[kRingSize] = {};
  uint32_t writeAt = 0, readAt = 0, queued = 0;
  uint8_t staging[kStagingSize] = {};
  // Bytes now in staging. While this is not 0, zlPoll leaves the ring alone.
  uint16_t pending = 0;
  uint8_t receive[kZlMaxPayload] = {};
  // Block that glyph packets are added to. Packet 0x87 sets it, open, close and reset clear it,
  // and while it is null glyphStore ignores its packets. The driver never frees it.
  uint8_t* currentBlock = nullptr;
  char info[kInfoTextSize] = {};
} gZl;

void trace(const char* text) { RXP_TRACE(kTraceZlVd, 1, "%s", text); }

uint16_t drain(uint8_t* out, uint32_t capacity) {
  // A queued packet has at least its 4 header bytes, so in practice this returns early only for an
  // empty ring.
  if (gZl.queued < 3) return 0;
  uint32_t n = 0;
  while (gZl.queued && n < capacity) {
    out[n++] = gZl.ring[gZl.readAt];
    gZl.readAt = (gZl.readAt + 1) % kRingSize;
    --gZl.queued;
  }
  return uint16_t(n);
}

// ------------------------------------------------------------ settings at open

std::string engineDirectory(VdOpenBlock* open) {
  char dir[260] = {};
  if (RXPEngQueryInformation(static_cast<RXPEngSession*>(open ? open->engine : nullptr), 35, dir, sizeof dir) != 0)
    return {};
  return dir;
}

// Starts from zeroed settings, so a value that cannot be found out stays 0 instead of keeping what
// an earlier open left there.
void fillCacheSettings(VdOpenBlock* open) {
  ZlFontCacheSettings& s = ZL_cacheSettings();
  s.memoryFree = s.memoryUse = s.diskBudget = s.diskUse = 0;
  s.freeSpace = false;
  s.cacheDirectory.clear();
  char value[256] = {};
  EngGetProfileString("Tenvex3.0", "PersistentCachePath", "Cache", value, sizeof value);
  // The cache lives under the engine's directory: a launch file names a
  // folder there, never a place of its own choosing.
  // Without an engine directory the application's caches folder stands in:
  // never the process's working directory.
  std::string base = engineDirectory(open);
  if (base.empty()) base = platform::HostPaths::caches().string();
  std::string why;
  // A setting that is present but empty would name the base directory itself, so it falls back to
  // the default folder name.
  std::string folder = value[0] ? value : "Cache";
  auto dir = platform::confinedDirectory(base, folder, &why);
  if (!dir) {
    RXP_TRACE(kTraceZlVd, 1, "PersistentCachePath %s refused (%s), using Cache", value, why.c_str());
    dir = platform::confinedDirectory(base, "Cache", &why);
  }
  // If even the default folder is refused, the base directory is used, so the path below is never
  // relative to the working directory because of a failed lookup.
  std::string cache = dir ? dir->string() : base;
  s.cacheDirectory = cache + "/zlcache";
  s.memoryFree = uint32_t(EngGetProfileInt("RIVorovu", "ZLFntMemCacheSize", 512000));
  int32_t disk = EngGetProfileInt("RIVorovu", "ZLDiskCacheSize", -1);
  // A disk size of 0 means no disk cache: no directory is created and the budget stays 0. The
  // directory has to exist before its free space is asked for below.
  if (disk != 0) File_createDirectory(s.cacheDirectory.c_str());
  if (disk == -1) {
    uint32_t high = 0, low = 0;
    if (File_getDiskFreeSpace(s.cacheDirectory.c_str(), &high, &low) == 0) {
      // The free space comes as two 32-bit halves, but the budget has only 32 bits, so anything
      // larger is capped. With high 1 and low 0x40000000, storing low alone would report far less
      // than is free.
      s.diskBudget = high ? 0xFFFFFFFFu : low;
      s.freeSpace = true;
    }
  } else {
    s.diskBudget = uint32_t(disk);
  }
}

// ------------------------------------------------------------ capabilities

struct CapBlock {
  bool present = false;
  uint8_t bytes[16] = {};
};

// The host's block of `id`, read only inside the list and copied no further
// than the client's block of that id; the rest stays zero.
CapBlock findCap(const uint8_t* list, uint16_t length, uint16_t id, uint8_t clientLength) {
  CapBlock out;
  if (length < 4) return out;
  // The list starts with a 4-byte header: the offset of the first block in bytes 0 and 1, and the
  // block count in byte 2. The offset is kept in 32 bits so that the bounds sums below cannot
  // wrap.
  uint32_t at = base::loadLe16(list);
  uint8_t count = list[2];
  for (uint8_t i = 0; i < count; ++i) {
    if (at + 4 > length) break;
    uint16_t blockId = base::loadLe16(list + at);
    uint8_t blockLength = list[at + 2];
    // A block length counts its own 4-byte header. A smaller value would let the walk stand still
    // or read a broken header, so the search ends there and the block counts as absent.
    if (blockLength < 4 || at + blockLength > length) break;
    if (blockId == id) {
      out.present = true;
      // With a client length of 16, a host block of 8 bytes fills bytes 0 to 7 and leaves 8 to 15
      // zero. No caller may pass more than 16, the size of out.bytes.
      std::memcpy(out.bytes, list + at, std::min(blockLength, clientLength));
      return out;
    }
    at += blockLength;
  }
  return out;
}

// Builds a list with the client's values for those of blocks 1, 2 and 3 that the host sent, and
// queues it as packet 0x81. With all three present it is 4 + 8 + 8 + 16 = 36 bytes.
void answerCapabilities(const uint8_t* list, uint16_t length) {
  uint8_t reply[kCapListSize] = {};
  base::storeLe16(reply, 4);
  uint16_t used = 4;
  const ZlFontCacheSettings& s = ZL_cacheSettings();
  for (uint16_t id : {1, 2, 3}) {
    uint8_t size = id == 3 ? 16 : 8;
    CapBlock b = findCap(list, length, id, size);
    if (!b.present) continue;
    if (id == 1) b.bytes[4] = 1;
    if (id == 2) base::storeLe32(b.bytes + 4, s.memoryFree);
    if (id == 3) {
      // The whole budget and use: a budget above 65535 bytes stays itself.
      base::storeLe32(b.bytes + 4, s.diskBudget);
      base::storeLe32(b.bytes + 8, s.diskUse);
    }
    // The header is written again because the copied one carries the host's length. A host block 3
    // of 12 bytes is answered as 16, with its last four bytes zero.
    base::storeLe16(b.bytes, id);
    b.bytes[2] = size;
    b.bytes[3] = 0;
    std::memcpy(reply + used, b.bytes, size);
    used = uint16_t(used + size);
    ++reply[2];
  }
  ZLAddPacket(0x81, reply, used);
}

// Takes over the host's final values. A block that is absent, or too short to hold a field, reads
// as zeros, so that setting becomes 0 and does not keep its value from open.
void commitCapabilities(const uint8_t* list, uint16_t length) {
  ZlFontCacheSettings& s = ZL_cacheSettings();
  CapBlock memory = findCap(list, length, 2, 8), disk = findCap(list, length, 3, 16);
  s.memoryFree = base::loadLe32(memory.bytes + 4);
  s.diskBudget = base::loadLe32(disk.bytes + 4);
  s.diskUse = base::loadLe32(disk.bytes + 8);
}

// ------------------------------------------------------------ glyphs

void glyphStore(const uint8_t* p, uint16_t length) {
  if (!gZl.currentBlock || length < 16) return;
  uint16_t size = base::loadLe16(p + 4), at = base::loadLe16(p + 14);
  // The bitmap must lie inside the packet.
  if (uint32_t(at) + size > length) {
    trace("Glyph bitmap runs past its packet, dropped");
    return;
  }
  std::vector<uint8_t> record(22 + size_t(size), 0);
  uint8_t* r = record.data();
  base::storeLe16(r, base::loadLe16(p));
  base::storeLe16(r + 2, base::loadLe16(p + 2));
  base::storeLe32(r + 4, size);
  base::storeLe16(r + 8, base::loadLe16(p + 6));
  // Three signed 16-bit values are widened to 32 bits with their sign kept, so 0xFFFE (-2) is
  // stored as 0xFFFFFFFE. They land at record offsets 10, 14 and 18.
  for (int k = 0; k < 3; ++k) base::storeLe32(r + 10 + 4 * k, uint32_t(int32_t(int16_t(base::loadLe16(p + 8 + 2 * k)))));
  std::memcpy(r + 22, p + at, size);
  ZLFontMemCacheAddGlyphToBlock(&gZl.currentBlock, r, record.size());
}

// ------------------------------------------------------------ frame parts

int32_t zlOpen(VdDriverRecord* record, VdOpenBlock* open) {
  fillCacheSettings(open);
  // The hook goes into a local first, so a failed open leaves the channel state in gZl as it was.
  VdWriteHookRecord hook{};
  int32_t rc = VdOpenChannel(record, open, kZlChannelName, ZlRXPDataArrival, &hook);
  if (rc != 0) {
    RXP_TRACE(kTraceZlVd, 1, "VDFONT: Could not register to the WD. rc %d", int(rc));
    return rc;
  }
  gZl.hook = hook;
  gZl.open = true;
  gZl.currentBlock = nullptr;
  ZL_cacheSettings().ready = true;
  ZL_setPacketSink(ZLAddPacket);
  const OrvFontTable* table = nullptr;
  // FontLoad supplies the table that is registered next, so it has to run first. A failed
  // registration is only traced and the open still succeeds.
  FontLoad(&table);
  if (LibRegistry_register("ORVFONT", 0, table, nullptr) != 0)
    trace("Error registering font call table with library manager in VDFONT :: DriverOpen!");
  ZL_Font_Kbd_Init();
  trace("VDFONT: Registered");
  return 0;
}

// Undoes the open in reverse: the keyboard part stops first, and the table leaves the registry
// before the engine behind it is unloaded.
int32_t zlClose(VdDriverRecord*) {
  ZL_Font_Kbd_Exit();
  LibRegistry_unregister("ORVFONT");
  FontUnload();
  gZl.open = false;
  gZl.currentBlock = nullptr;
  trace("VDFONT: Done closing");
  return 0;
}

int32_t zlInfo(VdDriverRecord* record, ModuleInfoRequest* request) {
  uint16_t have = request->length;
  // The needed size is stored before the check, so a caller can pass a null block to learn it from
  // the error return.
  request->length = kVdModuleHeaderSize;
  if (!request->block || have < kVdModuleHeaderSize) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  VdWriteModuleHeader(request->block, kVdModuleHeaderSize, 1, 1, nullptr, record->channelMask);
  return 0;
}

int32_t zlPoll(VdDriverRecord*, void*, void*) {
  // Staging is refilled only when nothing is pending; otherwise bytes still waiting there would be
  // overwritten.
  if (gZl.pending == 0) gZl.pending = drain(gZl.staging, kStagingSize);
  if (gZl.pending == 0) return CLIENT_STATUS_NO_DATA;
  return VdWriteStaged(gZl.hook, gZl.staging, gZl.pending);
}

// Class 100 answers a fixed text and class 200 the text stored by zlSet, both with their NUL.
// Other classes return 0 and leave the request untouched.
int32_t zlQuery(VdDriverRecord*, VdInformation* info) {
  auto* b = static_cast<char*>(info->buffer);
  if (info->VdInformationClass == 100) {
    static const char kText[] = "Success!";
    if (!b || info->length < sizeof kText) return CLIENT_ERROR_BUFFER_TOO_SMALL;
    std::memcpy(b, kText, sizeof kText);
    info->returnedLength = sizeof kText;
  } else if (info->VdInformationClass == 200) {
    size_t n = strnlen(gZl.info, kInfoTextSize - 1) + 1;
    if (!b || info->length < n) return CLIENT_ERROR_BUFFER_TOO_SMALL;
    std::memcpy(b, gZl.info, n);
    info->returnedLength = uint32_t(n);
  }
  return 0;
}

int32_t zlSet(VdDriverRecord*, VdInformation* info) {
  if (info->VdInformationClass == 200 && info->buffer) {
    // The input needs no NUL within its length. At most 49 characters are kept so that the
    // terminator fits: a 60-character text is stored as its first 49.
    size_t n = strnlen(static_cast<const char*>(info->buffer), std::min<size_t>(info->length, kInfoTextSize - 1));
    std::memcpy(gZl.info, info->buffer, n);
    gZl.info[n] = 0;
  }
  return 0;
}

// The entries are matched by position, so their order must follow the fields of VdDriverOps.
const VdDriverOps kZlOps = {zlOpen, zlClose, zlInfo, zlPoll, zlQuery, zlSet};

}  // namespace

VdDriverRecord gZlDriverRecord{};

int32_t ZlVdLoad(DllLink* link, void*) {
  gZlDriverRecord.ops = &kZlOps;
  return VdFrameLoad(link, &gZlDriverRecord);
}

bool ZLAddPacket(uint8_t type, const uint8_t* payload, uint16_t length) {
  // On an empty queue the largest accepted payload is 981 bytes, since 981 + 8 is exactly 989. The
  // check comes before the first byte is written, so a refused packet leaves no partial data in
  // the ring.
  if (gZl.queued + uint32_t(length) + 8 > kQueueLimit || (length && !payload)) return false;
  // The length counts the payload only, low byte first. A 36-byte payload of type 0x81 starts with
  // 24 00 81 00 in hexadecimal.
  uint8_t head[4] = {uint8_t(length), uint8_t(length >> 8), type, 0};
  auto put = [](uint8_t v) {
    gZl.ring[gZl.writeAt] = v;
    gZl.writeAt = (gZl.writeAt + 1) % kRingSize;
    ++gZl.queued;
  };
  for (uint8_t v : head) put(v);
  for (uint16_t i = 0; i < length; ++i) put(payload[i]);
  return true;
}

int32_t ZlRXPDataArrival(void*, void*, const uint8_t* data, uint16_t length) {
  if (!data) return 0;
  uint32_t at = 0;
  // The subtraction is unsigned and cannot wrap: the check below ensures that at + 4 + n never
  // passes length.
  while (length - at >= 4) {
    uint16_t n = base::loadLe16(data + at);
    uint8_t type = data[at + 2];
    if (length - at - 4 < n) break;  // a cut tail is dropped
    if (n <= kZlMaxPayload) {
      // Handlers get a pointer into the shared receive buffer. The next packet overwrites it, so
      // whatever must last has to be copied before the handler returns.
      std::memcpy(gZl.receive, data + at + 4, n);
      ZLNewPacket(type, n, gZl.receive);
    } else {
      RXP_TRACE(kTraceZlVd, 1, "Host packet 0x%x of %u bytes is over the receive buffer, dropped", unsigned(type),
                unsigned(n));
    }
    at += 4 + uint32_t(n);
  }
  return 0;
}

void ZLNewPacket(uint8_t type, uint16_t n, const uint8_t* p) {
  switch (type) {
    case 0x80: answerCapabilities(p, n); break;
    case 0x82: commitCapabilities(p, n); break;
    case 0x84: ServerResponseRangesForLangId(p, n); break;
    case 0x86: ServerResponseNewFont(p, n); break;
    case 0x87:
      // Glyph packets belong to the latest 0x87. One that is too short clears the block, so the
      // glyphs after it are dropped and not added to the previous block.
      gZl.currentBlock = n >= 8 ? ZLFontMemCacheCreateNewBlock(base::loadLe32(p), {base::loadLe16(p + 4), base::loadLe16(p + 6)})
                                : nullptr;
      break;
    case 0x88: glyphStore(p, n); break;
    case 0x8A:
    case 0x8B: ZLKbdProcessPacket(p, n, type); break;
    case 0x91: ServerResponseNewRange(p, n); break;
    default: break;
  }
}

ZlChannelView Zl_channelView() {
  return {gZl.hook.channel, gZl.queued, gZl.pending, gZl.open, gZl.currentBlock != nullptr};
}

std::vector<uint8_t> Zl_peekQueued() {
  std::vector<uint8_t> out;
  for (uint32_t i = 0, at = gZl.readAt; i < gZl.queued; ++i, at = (at + 1) % kRingSize) out.push_back(gZl.ring[at]);
  return out;
}

std::vector<uint8_t> Zl_takeQueued() {
  std::vector<uint8_t> out = Zl_peekQueued();
  // Same result as reading queued bytes one by one. Bytes already moved to staging are neither
  // returned nor cleared.
  gZl.readAt = gZl.writeAt;
  gZl.queued = 0;
  return out;
}

// Clears the queue, staging count, block and text, but leaves the hook and the open flag, so an
// open channel stays open.
void Zl_resetChannel() {
  gZl.writeAt = gZl.readAt = gZl.queued = 0;
  gZl.pending = 0;
  gZl.currentBlock = nullptr;
  gZl.info[0] = 0;
}
