// The Tenvex memory cache: the object ring, the handle map, hash handles
// with their disambiguation bits, purge, and the disk-object commands.

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "channels/tenvex/tenvex.h"
#include "engine/core/status.h"
#include "runtime/log/trace.h"

namespace {

// Keeps the objects the host sends in a power-of-two ring and finds them again by handle.
// NewObject and ExtendObject take bytes from the current command, StoreNewObject gives an object
// the next handle and a place in the ring, and LocateObject turns a handle back into a pointer and
// a length. With hash handles on, a finished object is also entered in a chained table keyed by
// ObjectHash, and ConvertHashToNormalHandle resolves the hashes the host sends, drawing extra bits
// when several objects match. OpenTW2Cache must succeed before objects can be stored, and
// CloseTW2Cache releases everything.
constexpr uint32_t kGenerationThresholds[] = {2,    5,    10,   20,   35,   60,   100,  150,  200,  300,  400,
                                              500,  600,  700,  800,  900,  1000, 1200, 1400, 1600, 1800, 2000,
                                              2250, 2500, 2750, 3000, 3500, 4000, 5000, 6000, 8000, 0};

bool cacheReady(const TwCache& c) { return (c.cachePower || c.handlePower) && c.handleMap && c.memory; }

// Usable bytes at an offset of the block (ring plus overflow area).
uint32_t usable(const TwCache& c, uint32_t length, uint32_t offset) {
  // The sum is 64 bits wide so that it cannot wrap. With a ring of 65536 and a largest object of
  // 2000 the limit is 67536, so 1000 bytes at offset 67000 are cut to 536.
  uint64_t limit = uint64_t(c.cacheSize) + c.maxObjectLength;
  if (offset >= limit) return 0;
  return uint32_t(std::min<uint64_t>(length, limit - offset));
}

void writeToCache(TwCache& c, const uint8_t* source, uint32_t length, uint32_t offset) {
  if (!source) return;
  uint32_t n = usable(c, length, offset);
  if (n) std::memmove(c.memory + offset, source, n);
}

uint32_t readLength(const TwCache& c, uint32_t offset) {
  // All ones stands for "no length here"; LocateObject rejects it because it exceeds the largest
  // object length.
  if (usable(c, 4, offset) < 4) return 0xFFFFFFFFu;
  return base::loadLe32(c.memory + offset);
}

void writeLength(TwCache& c, uint32_t offset, uint32_t value) {
  if (usable(c, 4, offset) < 4) return;
  base::storeLe32(c.memory + offset, value);
}

// With lengthTest, objects below countThreshold are ignored and a counted one ends recovery state
// 2. ReadDiskObject passes false, so its objects count at any length and leave the recovery state
// alone.
void countDiskObject(TwCache& c, uint32_t length, bool lengthTest) {
  if (lengthTest && length < c.countThreshold) return;
  ++c.diskObjectCount;
  // The count must pass the threshold of the current generation: in generation 0 the third object
  // moves it to 1. Generation 31 is the last, as no threshold is looked up from there on.
  uint32_t t = c.diskGeneration < 31 ? kGenerationThresholds[c.diskGeneration] : 0;
  if (t != 0 && c.diskObjectCount > t) ++c.diskGeneration;
  if (lengthTest && c.recoveryState == 2) c.recoveryState = 0;
}

void panic(const char* fn, int line) { std::fprintf(stderr, "PANIC in %s(), %d\n", fn, line); }

// k must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined.
uint32_t rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

TwHashTable* newHashTable() {
  auto* t = static_cast<TwHashTable*>(std::calloc(1, sizeof(TwHashTable)));
  if (!t) return nullptr;
  // The free list runs from the highest entry down to 1. Entry 0 is never handed out, because
  // index 0 marks the end of a chain, an empty bucket and an exhausted free list.
  t->freeHead = kTwHashEntries - 1;
  for (uint32_t i = kTwHashEntries - 1; i >= 1; --i) t->entries[i].link = uint16_t(i - 1);
  return t;
}

void pushFree(TwHashTable* t, uint16_t e) {
  t->entries[e].link = t->freeHead;
  t->freeHead = e;
}

// The first entry of bucket v whose handle is h, and its predecessor.
bool findHandle(TwHashTable* t, uint16_t v, uint16_t h, uint16_t* entry, uint16_t* previous) {
  uint16_t prev = 0;
  uint16_t e = t->heads[v & 0x3FFF];
  // The guard bounds the walk even if the links form a loop. A previous of 0 tells the caller that
  // the match is the head of the bucket.
  for (uint32_t guard = 0; e && guard < kTwHashEntries; ++guard) {
    if (t->entries[e].handle == h) {
      *entry = e;
      *previous = prev;
      return true;
    }
    prev = e;
    e = t->entries[e].link & 0x3FFF;
  }
  return false;
}

// The hash is not stored with the handle but computed again from the cached bytes, so the object
// must still be readable in the ring when its table entry is changed.
bool hashOfHandle(TwChannelState* tw, uint32_t h, uint16_t* v) {
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  if (!LocateObject(tw, h, &bytes, &length)) return false;
  *v = ObjectHash(bytes, length);
  return true;
}

void deassignHashHandle(TwChannelState* tw, uint16_t h) {
  TwHashTable* t = tw->s.cache.hash;
  uint16_t v = 0, e = 0, prev = 0;
  if (!t || !hashOfHandle(tw, h, &v) || !findHandle(t, v, h, &e, &prev)) return;
  uint16_t nextIndex = t->entries[e].link & 0x3FFF;
  // The top two bits of a link belong to the entry that holds it, so only the index is replaced.
  // If the predecessor's link is 0x8005 and entry 5 links to 0x4009, the predecessor ends up with
  // 0x8009.
  if (prev) t->entries[prev].link = uint16_t((t->entries[prev].link & 0xC000) | nextIndex);
  else t->heads[v & 0x3FFF] = nextIndex;
  pushFree(t, e);
}

void reassignHashHandle(TwChannelState* tw, uint16_t oldHandle, uint16_t newHandle) {
  TwHashTable* t = tw->s.cache.hash;
  uint16_t v = 0, e = 0, prev = 0;
  // The bucket is found through the new copy, whose bytes and therefore hash equal the old ones,
  // while the entry in it still carries the old handle. The copy must be stored before this runs.
  if (!t || !hashOfHandle(tw, newHandle, &v) || !findHandle(t, v, oldHandle, &e, &prev)) return;
  t->entries[e].handle = newHandle;
}

int variantNumber(TwHashTable* t, uint32_t n) {
  // Enough bits to number n candidates from zero: 1 bit for two, 2 bits for three or four, 3 bits
  // for five.
  int k = std::max(1, int(std::bit_width(n - 1)));
  while (t->bitsHeld < uint32_t(k)) {
    if (t->bytesConsumed >= t->bytesStored) {
      RXP_TRACE(kTraceTw, kTraceError, "FATAL DISAMBIGUATION OVERRUN");
      panic("GetAmbiguousVariantNr", __LINE__);
      return 0;
    }
    // Bytes enter above the bits still held and are used from the low end. With three candidates
    // and a fresh byte of 6, the variant is 2, and the value 1 stays behind in 6 held bits for the
    // next call.
    t->accumulator |= uint32_t(t->data[t->bytesConsumed++]) << t->bitsHeld;
    t->bitsHeld += 8;
  }
  int variant = int(t->accumulator & ((1u << k) - 1));
  t->accumulator >>= k;
  t->bitsHeld -= uint32_t(k);
  return variant;
}

}  // namespace

// A lookup3-style hash cut to 16 bits: the low 14 choose the bucket and the top 2 are kept as a
// tag in the link. Hashes read from commands are looked up against this result, so its seeds and
// rotations cannot change on this side alone.
uint16_t ObjectHash(const uint8_t* k, uint32_t length) {
  uint32_t a, b, c;
  a = b = c = 0xDEADBEEFu + length;
  c += 0x9E3779B9u;
  auto mix = [&] {
    a -= c; a ^= rot(c, 4); c += b;
    b -= a; b ^= rot(a, 6); a += c;
    c -= b; c ^= rot(b, 8); b += a;
    a -= c; a ^= rot(c, 16); c += b;
    b -= a; b ^= rot(a, 19); a += c;
    c -= b; c ^= rot(b, 4); b += a;
  };
  // The last 1 to 12 bytes are left for the switch, so 24 bytes take one round here and 12 bytes
  // take none.
  while (length > 12) {
    a += k[0] + (uint32_t(k[1]) << 8) + (uint32_t(k[2]) << 16) + (uint32_t(k[3]) << 24);
    b += k[4] + (uint32_t(k[5]) << 8) + (uint32_t(k[6]) << 16) + (uint32_t(k[7]) << 24);
    c += k[8] + (uint32_t(k[9]) << 8) + (uint32_t(k[10]) << 16) + (uint32_t(k[11]) << 24);
    mix();
    length -= 12;
    k += 12;
  }
  switch (length) {
    case 12: c += uint32_t(k[11]) << 24; [[fallthrough]];
    case 11: c += uint32_t(k[10]) << 16; [[fallthrough]];
    case 10: c += uint32_t(k[9]) << 8; [[fallthrough]];
    case 9: c += k[8]; [[fallthrough]];
    case 8: b += uint32_t(k[7]) << 24; [[fallthrough]];
    case 7: b += uint32_t(k[6]) << 16; [[fallthrough]];
    case 6: b += uint32_t(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += uint32_t(k[3]) << 24; [[fallthrough]];
    case 3: a += uint32_t(k[2]) << 16; [[fallthrough]];
    case 2: a += uint32_t(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    // Empty input skips the final mixing and gives the low half of the seeds, 0x38A8.
    case 0: return uint16_t(c);
  }
  c ^= b; c -= rot(b, 14);
  a ^= c; a -= rot(c, 11);
  b ^= a; b -= rot(a, 25);
  c ^= b; c -= rot(b, 16);
  a ^= c; a -= rot(c, 4);
  b ^= a; b -= rot(a, 14);
  c ^= b; c -= rot(b, 24);
  return uint16_t(c);
}

// cachePower, handlePower, the object limit and the hash and disk flags must be set beforehand,
// since sizes and masks derive from them. A cachePower of 16 gives 65536 bytes and the mask
// 0xFFFF.
int32_t OpenTW2Cache(TwChannelState* tw) {
  TwCache& c = tw->s.cache;
  c.cacheSize = 1u << c.cachePower;
  c.cacheMask = c.cacheSize - 1;
  c.handleMask = (1u << c.handlePower) - 1;
  // The room behind the ring lets an object that starts near the end continue in one piece, so
  // readers can use a plain pointer and never have to wrap.
  c.memory = static_cast<uint8_t*>(std::calloc(size_t(c.cacheSize) + c.maxObjectLength + 100, 1));
  c.handleMap = static_cast<uint32_t*>(std::calloc(size_t(1) << c.handlePower, sizeof(uint32_t)));
  bool ok = c.memory && c.handleMap;
  if (ok && c.hashHandles) ok = (c.hash = newHashTable()) != nullptr;
  if (ok) {
    // Without a disk cache the threshold lies above the largest object, so an object within the
    // limit is not counted.
    if (!c.diskEnabled) c.countThreshold = c.maxObjectLength + 28;
    else {
      c.countThreshold = c.minDiskObjectLength;
      if (Tw_disk().open) ok = Tw_disk().open(tw) == 0;
    }
  }
  if (ok) return 0;
  CloseTW2Cache(tw);
  RXP_TRACE(kTraceTw, kTraceError, "OpenTW2Cache failed");
  Tw_disconnect(tw);
  if (tw->record && tw->record->statusProc) tw->record->statusProc(tw->engine, 3);
  return 2;
}

// Also cleans up after a partly failed open, since free accepts null. The disk part is closed
// first because the reset below clears diskEnabled along with the sizes, powers and hash flag.
int32_t CloseTW2Cache(TwChannelState* tw) {
  TwCache& c = tw->s.cache;
  if (c.diskEnabled && Tw_disk().close) Tw_disk().close(tw);
  std::free(c.memory);
  std::free(c.handleMap);
  std::free(c.hash);
  c = TwCache{};
  return 0;
}

uint32_t StoreNewObject(TwChannelState* tw, const uint8_t* bytes, uint32_t n) {
  TwCache& c = tw->s.cache;
  // Starts are rounded up to 4. From write position 10, five bytes get their length at 12 and
  // their data at 16 to 20, and the position becomes 21. Positions and handles keep counting up
  // and are masked only on use. Callers check cacheReady first.
  uint32_t start = (c.writePosition + 3) & ~3u;
  c.handleMap[c.nextHandle & c.handleMask] = start;
  c.nextHandle += 1;
  c.writePosition = start + 4 + n;
  uint32_t at = start & c.cacheMask;
  writeLength(c, at, n);
  writeToCache(c, bytes, n, at + 4);
  return (c.nextHandle - 1) & c.handleMask;
}

// The pointer leads into the ring itself, so it holds only until later objects overwrite that
// place or the cache is closed.
bool LocateObject(TwChannelState* tw, uint32_t handle, const uint8_t** bytes, uint32_t* length) {
  TwCache& c = tw->s.cache;
  if (!cacheReady(c)) return false;
  uint32_t start = c.handleMap[handle & c.handleMask] & c.cacheMask;
  uint32_t l = readLength(c, start);
  if (l > c.maxObjectLength) return false;
  *bytes = c.memory + start + 4;
  *length = l;
  return true;
}

int Tw2ReceiveCacheContext(TwChannelState* tw, TwCommandReader* command, TwObjectReader* object, int raw) {
  int32_t h = TwReadU16(command);
  TwCache& c = tw->s.cache;
  if (c.hashHandles && !raw) {
    h = ConvertHashToNormalHandle(tw, uint16_t(h), true);
    if (h < 0) return 0;
  }
  // The handle is recorded and the reader emptied before the lookup, so a failed lookup leaves an
  // object with nothing to read.
  object->handle = uint32_t(h);
  TwReaderInit(&object->r, nullptr, 0);
  if (!cacheReady(c)) return 0;
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  if (!LocateObject(tw, uint32_t(h), &bytes, &length)) return 0;
  TwReaderInit(&object->r, bytes, length);
  // The object continues from the command's current point.
  object->r.lastX = command->lastX;
  object->r.lastY = command->lastY;
  return 1;
}

// Counts the entries in the bucket whose tag matches; 0x8123 means bucket 0x0123 with tag 0x8000.
// A single match costs no disambiguation bits. Several consume some, so ambiguous references have
// to be resolved once each and in stream order. With allowed false they give -1 and consume
// nothing.
int32_t ConvertHashToNormalHandle(TwChannelState* tw, uint16_t v, bool allowed) {
  TwHashTable* t = tw->s.cache.hash;
  if (!t) return -1;
  uint32_t n = 0;
  uint16_t only = 0;
  uint16_t e = t->heads[v & 0x3FFF];
  for (uint32_t guard = 0; e && guard < kTwHashEntries; ++guard) {
    if ((t->entries[e].link & 0xC000) == (v & 0xC000)) {
      if (n == 0) only = t->entries[e].handle;
      ++n;
    }
    e = t->entries[e].link & 0x3FFF;
  }
  if (n == 0) {
    RXP_TRACE(kTraceTw, kTraceError, "Failled to find any variants");
    panic("ConvertHashToNormalHandle", __LINE__);
    return -1;
  }
  if (n == 1) return only;
  if (!allowed) return -1;
  uint32_t variant = uint32_t(variantNumber(t, n));
  uint32_t seen = 0;
  int32_t last = -1;
  e = t->heads[v & 0x3FFF];
  for (uint32_t guard = 0; e && guard < kTwHashEntries; ++guard) {
    if ((t->entries[e].link & 0xC000) == (v & 0xC000)) {
      last = t->entries[e].handle;
      if (seen++ == variant) return last;
    }
    e = t->entries[e].link & 0x3FFF;
  }
  // Reached when the variant is beyond the candidates: three of them use 2 bits, which can read 3,
  // and then the last one found is taken.
  return last;
}

void AssignHashHandle(TwChannelState* tw) {
  TwCache& c = tw->s.cache;
  TwHashTable* t = c.hash;
  if (!t) return;
  // The newest object is meant, so this must follow its storing directly and wait until its last
  // fragment is in, as the hash covers all its bytes.
  uint16_t h = uint16_t((c.nextHandle - 1) & c.handleMask);
  uint16_t v = 0;
  if (!hashOfHandle(tw, h, &v)) return;
  uint16_t e = t->freeHead;
  if (e == 0) {
    // The host frees entries by purging; until it does, the object has no hash handle.
    RXP_TRACE(kTraceTw, kTraceError, "AssignHashHandle: hash table full, handle %u not entered", unsigned(h));
    return;
  }
  t->freeHead = t->entries[e].link & 0x3FFF;
  // New entries go to the front, so variant 0 is the most recently added match.
  t->entries[e].link = uint16_t((v & 0xC000) | t->heads[v & 0x3FFF]);
  t->entries[e].handle = h;
  t->heads[v & 0x3FFF] = e;
}

// The code and the object bytes of 0xA6 to 0xA9; a declared length beyond
// the whole command becomes 1.
static const uint8_t* takeObjectBytes(TwCommandReader* r, uint8_t* code, uint32_t* n) {
  *code = TwReadByte(r);
  *n = TwReadVarint(r);
  if (*n > r->length) *n = 1;
  const uint8_t* bytes = r->cursor;
  // Clamped so that the skip stays inside the command. The returned pointer is into the command,
  // not a copy.
  if (*n > r->left()) *n = r->left();
  TwSkip(r, *n);
  return bytes;
}

int32_t NewObject(TwChannelState* tw) {
  uint8_t code = 0;
  uint32_t n = 0;
  const uint8_t* bytes = takeObjectBytes(&tw->s.reader, &code, &n);
  TwCache& c = tw->s.cache;
  // The bytes have been consumed by now, so the reader stands behind the command even when there
  // is no cache.
  if (!cacheReady(c)) return 0;
  StoreNewObject(tw, bytes, n);
  // Only 0xA6 brings a whole object; otherwise ExtendObject adds the rest, and counting and
  // hashing wait for it.
  if (code == 0xA6) {
    countDiskObject(c, n, true);
    if (c.hashHandles) AssignHashHandle(tw);
  }
  return 0;
}

int32_t ExtendObject(TwChannelState* tw) {
  uint8_t code = 0;
  uint32_t n = 0;
  const uint8_t* bytes = takeObjectBytes(&tw->s.reader, &code, &n);
  TwCache& c = tw->s.cache;
  if (!cacheReady(c)) return 0;
  uint32_t last = (c.nextHandle - 1) & c.handleMask;
  uint32_t objStart = c.handleMap[last] & c.cacheMask;
  uint32_t pos = c.writePosition & c.cacheMask;
  c.writePosition += n;
  // The object ran into the overflow area while the masked position wrapped. With a ring of 65536,
  // a start at 65000 and 600 bytes stored, the position 65604 masks to 68 and is put back to
  // 65604.
  if (pos < objStart) pos += c.cacheSize;
  writeToCache(c, bytes, n, pos);
  uint32_t total = readLength(c, objStart) + n;
  writeLength(c, objStart, total);
  if (code == 0xA8) {
    // The whole object is measured against the threshold, not this last fragment.
    countDiskObject(c, total, true);
    if (c.hashHandles) AssignHashHandle(tw);
  }
  return 0;
}

int32_t WriteDiskObjects(TwChannelState* tw) {
  TwCommandReader* r = &tw->s.reader;
  TwSkip(r, 1);
  uint32_t count = TwReadByte(r);
  TwCache& c = tw->s.cache;
  for (uint32_t i = 0; i < count && !r->overrun; ++i) {
    int32_t h = TwReadU16(r);
    uint32_t crc1 = TwReadU32(r), crc2 = TwReadU32(r);
    if (c.hashHandles) h = ConvertHashToNormalHandle(tw, uint16_t(h), true);
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    // The record has been read in full, so skipping an unknown object keeps the reader on the next
    // one.
    if (h < 0 || !LocateObject(tw, uint32_t(h), &bytes, &length)) continue;
    if (Tw_disk().writeObject) Tw_disk().writeObject(tw, length, crc1, crc2, bytes, uint32_t(bytes - c.memory));
  }
  return 0;
}

int32_t WriteDiskCookies(TwChannelState* tw) {
  TwCommandReader* r = &tw->s.reader;
  TwSkip(r, 1);
  uint32_t count = TwReadByte(r);
  for (uint32_t i = 0; i < count && !r->overrun; ++i) {
    uint32_t key = TwReadU32(r);
    uint8_t data = TwReadByte(r);
    if (Tw_disk().writeCookie) Tw_disk().writeCookie(tw, key, data);
  }
  return 0;
}

int32_t ReadDiskObject(TwChannelState* tw) {
  TwCommandReader* r = &tw->s.reader;
  TwSkip(r, 1);
  uint32_t length = TwReadVarint(r);
  uint32_t crc1 = TwReadU32(r), crc2 = TwReadU32(r);
  TwCache& c = tw->s.cache;
  bool found = false;
  std::vector<uint8_t> bytes;
  if (cacheReady(c) && length <= c.maxObjectLength && Tw_disk().readObject) {
    // Read into a buffer first, so a miss changes neither the ring nor the handle numbering.
    bytes.resize(length);
    found = Tw_disk().readObject(tw, length, crc1, crc2, bytes.data(), length);
  } else if (length > c.maxObjectLength) {
    RXP_TRACE(kTraceTw, kTraceError, "ReadDiskObject: length %u exceeds the largest object %u", unsigned(length),
              unsigned(c.maxObjectLength));
  }
  if (found) {
    StoreNewObject(tw, bytes.data(), length);
    countDiskObject(c, length, false);
    if (c.hashHandles) AssignHashHandle(tw);
    const uint8_t loaded[2] = {0x12, 0x01};
    SendToServer(tw, loaded, 2);
  } else {
    RXP_TRACE(kTraceTw, 1, "DISK OBJECT NOT FOUND - ENTERING RECOVERY MODE");
    c.recoveryState = 1;
    const uint8_t missing[1] = {0x13};
    SendToServer(tw, missing, 1);
  }
  return 0;
}

// Walks handles in order from purgeHandle, one flag bit per handle, lowest bit first. A set bit
// keeps the object by storing it again under a fresh handle; a clear bit drops its hash entry. Ten
// handles need two flag bytes, and the last uses bit 1 of the second.
int32_t PurgeMemoryCache(TwChannelState* tw) {
  TwCommandReader* r = &tw->s.reader;
  TwSkip(r, 1);
  uint32_t count = TwReadVarint(r);
  TwCache& c = tw->s.cache;
  uint8_t flags = 0;
  for (uint32_t i = 0; i < count && !r->overrun; ++i) {
    if (i % 8 == 0) flags = TwReadByte(r);
    if (r->overrun) break;
    bool keep = (flags >> (i % 8)) & 1;
    uint16_t h = uint16_t(c.purgeHandle & c.handleMask);
    TwHotDrop(tw, h);
    if (cacheReady(c)) {
      if (keep) {
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
        // An object that cannot be found is stored again as empty, so a kept entry still takes up
        // one handle.
        if (!LocateObject(tw, h, &bytes, &length)) length = 0;
        // Copied through a buffer: the new place may overlap the old.
        std::vector<uint8_t> copy(bytes, bytes + length);
        uint16_t fresh = uint16_t(StoreNewObject(tw, copy.data(), length));
        if (c.hashHandles) reassignHashHandle(tw, h, fresh);
      } else if (c.hashHandles) {
        deassignHashHandle(tw, h);
      }
    }
    c.purgeHandle = uint16_t(h + 1);
  }
  return 0;
}

int32_t Tw2CmdStoreDisambiguationData(TwChannelState* tw) {
  TwCommandReader* r = &tw->s.reader;
  TwSkip(r, 1);
  uint32_t bits = TwReadVarint(r);
  // The count is in bits, so 13 bits occupy 2 bytes.
  uint64_t bytes = (uint64_t(bits) + 7) / 8;
  const uint8_t* data = r->cursor;
  uint32_t keep = uint32_t(std::min<uint64_t>({bytes, kTwDisambiguationBytes, r->left()}));
  TwHashTable* t = tw->s.cache.hash;
  if (!t) {
    RXP_TRACE(kTraceTw, kTraceError, "Tw2CmdStoreDisambiguationData: hash handles are off");
    return 0;
  }
  std::memcpy(t->data, data, keep);
  t->totalBits = bits;
  t->bytesStored = keep;
  // Bits left from earlier data are dropped, and variantNumber starts at the first new byte.
  t->bytesConsumed = t->accumulator = t->bitsHeld = 0;
  return 0;
}

int InitHashHandles(TwChannelState*, TwCapRecord*) {
  RXP_TRACE(kTraceTw, 1, "InitHashHandles");
  return 0;
}

int EnableHashHandles(TwChannelState* tw, TwCapRecord*) {
  // The table itself is created in OpenTW2Cache, so this flag has to be set before the cache is
  // opened.
  tw->s.cache.hashHandles = true;
  RXP_TRACE(kTraceTw, 1, "Server wants to use hash handles");
  return 0;
}

int DisableHashHandles(TwChannelState* tw, TwCapRecord*) {
  tw->s.cache.hashHandles = false;
  return 0;
}
