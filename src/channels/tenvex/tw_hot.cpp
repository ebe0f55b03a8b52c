// The hot bitmap cache: decoded bitmaps in one block filled like a ring,
// found by handle in 512 sets of four, and priming for atomic display.

#include <cstdlib>
#include <cstring>

#include "channels/tenvex/tenvex.h"
#include "engine/core/status.h"
#include "runtime/log/trace.h"

namespace {

TwHotCache* hot(TwChannelState* tw) { return tw->s.hot; }

}  // namespace

// Returns 1 when a block of the wanted size is in place, 0 when there is no cache, and -1 when
// growing or shrinking failed but the old block still works. An extra of -1 means the size
// remembered from before.
int CreateOrResizeHotBitmapCache(TwChannelState* tw, int64_t extra) {
  TwSession& s = tw->s;
  if (!s.hot) {
    s.hot = static_cast<TwHotCache*>(std::calloc(1, sizeof(TwHotCache)));
    if (!s.hot) return 0;
  }
  TwHotCache* h = s.hot;
  uint64_t e = extra == -1 ? h->extraSize : uint64_t(extra);
  uint64_t m = s.cache.maxObjectLength;
  // With extra 0 and a maximum object of 1000 bytes this is 11192, or 9442 with the JPEG setting
  // on.
  uint64_t size = e + (Tw_globals().hotBitmapJpegFix ? m * 5 / 4 : m * 3) + 8192;
  if (h->start && h->size == size) return 1;
  // The new block is obtained before the old one is freed, so a failure leaves the cache contents
  // usable. Sizes beyond 32 bits are refused because the size field could not hold them.
  uint8_t* memory = size <= 0xFFFFFFFFull ? static_cast<uint8_t*>(std::calloc(size_t(size), 1)) : nullptr;
  if (!memory) {
    if (h->start) {
      RXP_TRACE(kTraceTw, kTraceError, "reallocate hot bitmap cache memory failed");
      return -1;
    }
    RXP_TRACE(kTraceTw, kTraceError, "allocate hot bitmap cache memory failed");
    return 0;
  }
  std::free(h->start);
  h->start = memory;
  h->size = uint32_t(size);
  h->end = memory + size;
  h->alloc = memory;
  h->generation = 0;
  // The work record and the entries may refer to the old block, so both are cleared with it.
  s.lastWork = TwWorkRecord{};
  for (auto& set : h->entries)
    for (auto& way : set) way.bits = nullptr;
  RXP_TRACE(kTraceTw, 1, "HOT BITMAP CACHE LENGTH = %ud", unsigned(size));
  if (extra != -1 && extra != 0) h->extraSize = uint32_t(e);
  return 1;
}

void TwHotFree(TwChannelState* tw) {
  if (tw->s.hot) std::free(tw->s.hot->start);
  std::free(tw->s.hot);
  tw->s.hot = nullptr;
  std::free(tw->s.priming);
  tw->s.priming = nullptr;
}

// Starts filling from the beginning again without clearing the entries: those of the previous
// generation stay valid until the fill position passes them.
void TwHotRestart(TwChannelState* tw) {
  TwHotCache* h = hot(tw);
  if (!h) return;
  h->generation = uint16_t(h->generation + 1);
  h->alloc = h->start;
  // After 65535 the counter returns to 0, and very old entries could match a current number again,
  // so they are all dropped.
  if (h->generation == 0) {
    for (auto& set : h->entries)
      for (auto& way : set) way.bits = nullptr;
    tw->s.lastWork = TwWorkRecord{};
  }
}

bool TwHotEntryValid(const TwChannelState* tw, const TwHotEntry& e) {
  const TwHotCache* h = tw->s.hot;
  if (!h || !e.bits) return false;
  if (e.generation == h->generation) return true;
  // With the fill position at offset 4096, a previous entry at 8192 is still intact while one at
  // 1024 counts as overwritten. The cast makes the predecessor of generation 0 come out as 65535
  // rather than -1.
  return e.generation == uint16_t(h->generation - 1) && e.bits >= h->alloc;
}

// Handle 1000 falls in set 488. A hit moves to the front, so the last way holds the entry unused
// for longest.
TwHotEntry* TwHotLookup(TwChannelState* tw, uint16_t handle) {
  TwHotCache* h = hot(tw);
  if (!h) return nullptr;
  TwHotEntry* set = h->entries[handle % kTwHotSets];
  for (uint32_t way = 0; way < kTwHotWays; ++way) {
    if (set[way].handle != handle || !TwHotEntryValid(tw, set[way])) continue;
    ++h->hits;
    RXP_TRACE(kTraceTw, 1, "Tw2ReceiveBitmap HOT BITMAP FOUND Hits = %d, Misses = %d", int(h->hits), int(h->misses));
    // Copied first, because the shift overwrites its place.
    TwHotEntry found = set[way];
    for (uint32_t i = way; i > 0; --i) set[i] = set[i - 1];
    set[0] = found;
    h->lastSize = found.size;
    return &set[0];
  }
  ++h->misses;
  RXP_TRACE(kTraceTw, 1, "Tw2ReceiveBitmap HOT BITMAP NOT FOUND Hits = %d, Misses = %d", int(h->hits), int(h->misses));
  return nullptr;
}

// Expects the bits to lie at the fill position already, with size bytes fitting in the block;
// neither is checked. Moving the position forward also ends the validity of previous-generation
// entries it passes.
void TwHotInsert(TwChannelState* tw, uint16_t handle, uint8_t* bits, uint32_t size, uint32_t format) {
  TwHotCache* h = hot(tw);
  if (!h) return;
  h->alloc += size;
  TwHotEntry* set = h->entries[handle % kTwHotSets];
  for (uint32_t i = kTwHotWays - 1; i > 0; --i) set[i] = set[i - 1];
  set[0] = TwHotEntry{handle, h->generation, size, bits, format};
  h->lastSize = size;
}

void TwHotDrop(TwChannelState* tw, uint16_t handle) {
  TwHotCache* h = hot(tw);
  if (!h) return;
  // Insertion does not look for duplicates, so all four ways are checked; otherwise an older copy
  // could be found again.
  for (auto& way : h->entries[handle % kTwHotSets])
    if (way.handle == handle) way.bits = nullptr;
}

void StartPriming(TwChannelState* tw) {
  TwHotCache* h = hot(tw);
  if (!h) return;
  uint64_t m = tw->s.cache.maxObjectLength;
  // Priming may use only what exceeds this reserve. With a maximum object of 1000 and extra 20000,
  // the block is 31192 bytes, the reserve 22384 and the space 8808.
  uint64_t reserve = (Tw_globals().hotBitmapJpegFix ? 2 * m : 6 * m) + 16384;
  if (h->size <= reserve) return;
  if (!tw->s.priming) {
    tw->s.priming = static_cast<TwPriming*>(std::calloc(1, sizeof(TwPriming)));
    if (!tw->s.priming) return;
  }
  TwPriming* p = tw->s.priming;
  // The entries need no clearing, as they are reached only through the heads and the count.
  std::memset(p->heads, 0, sizeof p->heads);
  p->count = 0;
  p->hits = p->misses = p->reprimeHits = p->reprimeMisses = 0;
  p->hitBytes = p->missBytes = 0;
  p->safeSpace = uint32_t(h->size - reserve);
  p->active = true;
  RXP_TRACE(kTraceTw, 1, "START PRIMING WITH SPACE = %d", int(p->safeSpace));
}

void PrimeIntoHotBitmapCache(TwChannelState* tw, uint16_t handle, uint32_t* size, bool* miss) {
  // The handle is laid out low byte first, as in a command, so the ordinary receive path can load
  // the bitmap. A change in the miss counter then tells whether it was already cached.
  uint8_t ref[2] = {uint8_t(handle), uint8_t(handle >> 8)};
  TwCommandReader r;
  TwReaderInit(&r, ref, 2);
  TwHotCache* h = hot(tw);
  int32_t before = h ? h->misses : 0;
  TwBitmapDesc desc;
  uint32_t stride = 0;
  Tw2ReceiveBitmap(&r, tw, 0, &desc, &stride, 1);
  *size = h ? h->lastSize : 0;
  *miss = h && h->misses != before;
  if (*miss) RXP_TRACE(kTraceTw, 1, "%x is a miss of length %d", unsigned(handle), int(*size));
  else RXP_TRACE(kTraceTw, 1, "%x is a hit of length %d", unsigned(handle), int(*size));
}

void PrimeBitmap(TwChannelState* tw, uint16_t handle) {
  TwPriming* p = tw->s.priming;
  if (!p || !p->active) return;
  uint16_t h = handle & 0x7FFF;
  // Links are entry numbers plus one, so 0 ends a chain and zeroed heads mean empty sets. Bit 15
  // of a stored handle marks a miss and is masked off when comparing.
  for (uint16_t e = p->heads[h % kTwHotSets]; e; e = p->entries[e - 1].link)
    if ((p->entries[e - 1].handle & 0x7FFF) == h) return;
  if (p->count >= kTwMaxPrimed) {
    ReprimePreviousHits(tw);
    p->active = false;
    RXP_TRACE(kTraceTw, 1, "STOPPED PRIMING - TOO MANY BITMAPS");
    return;
  }
  uint32_t size = 0;
  bool miss = false;
  PrimeIntoHotBitmapCache(tw, h, &size, &miss);
  TwPrimed& entry = p->entries[p->count];
  entry.handle = uint16_t(h | (miss ? 0x8000 : 0));
  // The old head must be saved in the link before the next line replaces it.
  entry.link = p->heads[h % kTwHotSets];
  p->heads[h % kTwHotSets] = uint16_t(++p->count);
  if (miss) {
    ++p->misses;
    p->missBytes += size;
  } else {
    ++p->hits;
    p->hitBytes += size;
  }
  // Hits count against the space as well, since they have to stay cached alongside the newly
  // loaded bitmaps.
  if (uint64_t(p->hitBytes) + p->missBytes >= p->safeSpace) {
    ReprimePreviousHits(tw);
    p->active = false;
    RXP_TRACE(kTraceTw, 1, "STOPPED PRIMING - REACHED SAFE CACHE CAPACITY");
  }
}

void ReprimePreviousHits(TwChannelState* tw) {
  TwPriming* p = tw->s.priming;
  // Only bitmaps loaded after a hit can have overwritten it, so without hits or without misses
  // there is nothing to repeat.
  if (!p || p->hits == 0 || p->misses == 0) return;
  RXP_TRACE(kTraceTw, 1, "REPRIMING %d ENTRIES", int(p->hits));
  for (int round = 0; round < 5; ++round) {
    bool anyMiss = false;
    for (uint32_t i = 0; i < p->count; ++i) {
      if (p->entries[i].handle & 0x8000) continue;
      uint32_t size = 0;
      bool miss = false;
      PrimeIntoHotBitmapCache(tw, p->entries[i].handle, &size, &miss);
      if (miss) {
        ++p->reprimeMisses;
        // Just loaded again, so later rounds skip it. Its loading may have overwritten another
        // hit, which is why a round with a miss is followed by another, up to five.
        p->entries[i].handle |= 0x8000;
        anyMiss = true;
      } else {
        ++p->reprimeHits;
      }
    }
    if (!anyMiss) break;
  }
}
