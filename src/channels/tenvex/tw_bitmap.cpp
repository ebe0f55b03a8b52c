// Cached bitmaps, palettes, colours and clip regions as graphics values; the
// channel's work buffers and its one way to the host, SendToServer.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "channels/tenvex/tenvex.h"
#include "engine/core/status.h"
#include "runtime/log/trace.h"

namespace {

// Turns objects from the memory cache into bitmaps, palettes and clip regions, reads colours
// straight from the command, and frames outgoing messages. A bitmap is looked up in the hot cache
// by handle; on a miss it is decoded at the hot cache's allocation pointer and entered there. Work
// buffers can be carved from that same memory, so bitmaps and scratch space compete for it and a
// restart may be needed to make room. Palettes land in one array of the session, which the next
// palette overwrites. This table gives the graphics format for each bitmap mode.
constexpr uint32_t kModeFormat[6] = {0, 1, 3, 4, 6, 7};
// Bits per pixel for the same mode index, so both tables must keep the same order and length.
constexpr uint32_t kModeBits[6] = {0, 1, 4, 8, 16, 24};

// Only prints; the caller carries on after it.
void panic(const char* fn, int line) { std::fprintf(stderr, "PANIC in %s(), %d\n", fn, line); }

// Repeats the top three bits at the bottom so that the full range is reached: 31 gives 248 | 7 =
// 255, 16 gives 132 and 0 stays 0.
uint32_t widen5(uint32_t c) { return (c << 3) | (c >> 2); }

// Decodes a miss into the hot memory at its allocation pointer; null when
// it does not fit or fails.
uint8_t* decodeAt(TwChannelState* tw, TwObjectReader& object, uint32_t kind, TwBitmapDesc* desc, uint32_t* claimed) {
  TwHotCache* h = tw->s.hot;
  *claimed = 0;
  // alloc past end would make the unsigned room below wrap to a huge value.
  if (!h || !h->start || h->alloc > h->end) return nullptr;
  uint32_t room = uint32_t(h->end - h->alloc);
  const uint8_t* src = object.r.cursor;
  uint32_t srcLength = object.r.left();
  if (kind == 3 || kind == 6) {
    GraphImage image{src, srcLength, kind == 3 ? 1u : 2u};
    uint32_t size = 0;
    // The size is asked for first, so an image too large for the room is refused before anything
    // is decoded.
    if (Bitmap_queryImageInformation(&image, nullptr, &size) != kGraphOk) return nullptr;
    if (h->alloc >= h->end || size > room) return nullptr;
    GBitmapInfo info{};
    GraphImageResult result{h->alloc, room, &info};
    if (Bitmap_createFromImage(&image, nullptr, &result) != kGraphOk) return nullptr;
    desc->format = info.format;
    *claimed = (size + 3) & ~3u;
    return h->alloc;
  }
  // Format 7 goes to the decoder as 8; the format left in d afterwards becomes the bitmap's.
  TwDecodeDesc d{desc->width, desc->height, desc->format == 7 ? 8u : desc->format};
  uint8_t* bits = Tw2DecodeBitmap(src, srcLength, d, h->alloc, room, kind, claimed);
  if (bits) desc->format = d.format;
  return bits;
}

}  // namespace

uint8_t* Tw2ReceiveBitmap(TwCommandReader* r, TwChannelState* tw, int paletteFlag, TwBitmapDesc* out,
                          uint32_t* stride, int raw) {
  const uint32_t* palette = Tw_globals().defaultPalette;
  if (paletteFlag) {
    uint32_t count = 0;
    // The palette precedes the bitmap in the command and must be read first. If its object cannot
    // be had, the default palette stays.
    if (uint32_t* p = Tw2ReceivePalette(r, tw, &count)) palette = p;
  }
  TwObjectReader object;
  if (!Tw2ReceiveCacheContext(tw, r, &object, raw)) return nullptr;
  TwSkip(&object.r, 1);
  uint8_t header = TwReadByte(&object.r);
  // One byte carries both: 0x35 is kind 3, mode 5, which the tables turn into format 7 at 24 bits.
  uint32_t mode = header & 0xF, kind = header >> 4;
  if (mode > 5) return nullptr;
  TwBitmapDesc desc;
  desc.format = kModeFormat[mode];
  desc.palette = palette;
  uint32_t w = 0, hgt = 0;
  TwReadUnsignedPair(&object.r, &w, &hgt);
  if (object.r.overrun) return nullptr;
  // Dimensions travel less one, so a sent 0 means 1 pixel.
  desc.width = w + 1;
  desc.height = hgt + 1;
  if (desc.width > kTwMaxBitmapDimension || desc.height > kTwMaxBitmapDimension) {
    RXP_TRACE(kTraceTw, kTraceError, "Tw2ReceiveBitmap: bitmap of %ux%u exceeds the limit", unsigned(desc.width),
              unsigned(desc.height));
    return nullptr;
  }
  uint16_t handle = uint16_t(object.handle & tw->s.cache.handleMask);
  uint8_t* bits = nullptr;
  uint32_t held = 0;  // bytes at bits
  if (TwHotEntry* e = TwHotLookup(tw, handle)) {
    bits = e->bits;
    held = e->size;
    // The decoder may have changed the format on the miss that made this entry, so the entry's
    // format replaces the header's.
    desc.format = e->format;
  } else {
    uint32_t claimed = 0;
    // Decoding works on a copy, so a failed attempt cannot leave a changed format behind for the
    // retry.
    TwBitmapDesc attempt = desc;
    bits = decodeAt(tw, object, kind, &attempt, &claimed);
    if (!bits && tw->s.hot) {
      // Restarts the hot memory to make room, then tries just once more. decodeAt does not advance
      // the object's reader, so the retry sees the same bytes.
      TwHotRestart(tw);
      attempt = desc;
      bits = decodeAt(tw, object, kind, &attempt, &claimed);
    }
    // A second failure leaves the allocation pointer and the entries alone.
    if (!bits) return nullptr;
    desc.format = attempt.format;
    held = claimed;
    TwHotInsert(tw, handle, bits, claimed, desc.format);
    // One-bit rows arrive padded to 4 bytes but are kept padded to 2. The two differ only when 1
    // to 16 pixels spill into the last 32: width 40 goes from 8 bytes a row to 6, while width 20
    // needs 4 either way.
    if (desc.format == 1 && desc.width % 32 >= 1 && desc.width % 32 <= 16) {
      uint32_t oldStride = (((desc.width + 7) / 8) + 3) & ~3u;
      uint32_t newStride = ((desc.width + 15) / 16) * 2;
      // Rows move towards the start, so they must go in ascending order; row 0 is already in
      // place.
      for (uint32_t row = 1; row < desc.height; ++row)
        std::memmove(bits + size_t(row) * newStride, bits + size_t(row) * oldStride, newStride);
    }
  }
  uint32_t bpp = kModeBits[mode];
  // Format 1 rounds rows to 2 bytes, the others to 4: width 10 takes 2 bytes at 1 bit and 32 at 24
  // bits.
  uint32_t rowBytes = desc.format == 1 ? ((desc.width + 15) / 8) & ~1u : ((bpp * desc.width + 31) / 8) & ~3u;
  // Callers read the rows by that stride or by the graphics layer's for the
  // format: a size of the host's that needs more bytes than the entry holds
  // (a cached entry named again as a larger bitmap, an image smaller than its
  // header says) is refused before any bitmap is made from it.
  uint32_t layerRowBytes = 0;
  Graph_getRowStride(desc.format, int32_t(desc.width), &layerRowBytes);  // 0 for a format it has not
  // The product is taken in 64 bits so that large dimensions cannot wrap below held.
  if (uint64_t(std::max(rowBytes, layerRowBytes)) * desc.height > held) {
    RXP_TRACE(kTraceTw, kTraceError, "Tw2ReceiveBitmap: a %ux%u bitmap does not fit its %u bytes",
              unsigned(desc.width), unsigned(desc.height), unsigned(held));
    return nullptr;
  }
  if (stride) *stride = rowBytes;
  if (out) *out = desc;
  return bits;
}

uint32_t* Tw2ReceivePalette(TwCommandReader* r, TwChannelState* tw, uint32_t* count) {
  *count = 0;
  TwObjectReader object;
  if (!Tw2ReceiveCacheContext(tw, r, &object, 0)) return nullptr;
  uint8_t kind = TwReadByte(&object.r);
  // The count is sent less one, giving 1 to 256 entries.
  uint32_t n = uint32_t(TwReadByte(&object.r)) + 1;
  *count = n;
  uint32_t* pal = tw->s.receivedPalette;
  if (kind == 3) {
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t red = TwReadByte(&object.r), green = TwReadByte(&object.r), blue = TwReadByte(&object.r);
      pal[i] = red | green << 8 | blue << 16 | kColourKindRgb << 24;
    }
  } else if (kind == 4) {
    // Replaces the index and the kind byte but keeps the middle 16 bits from whatever the array
    // held before.
    for (uint32_t i = 0; i < n; ++i) pal[i] = (pal[i] & 0x00FFFF00u) | TwReadByte(&object.r) | kColourKindIndex << 24;
  } else {
    panic("Tw2ReceivePalette", __LINE__);
  }
  return pal;
}

void Tw2ReceiveColor(TwCommandReader* r, TwChannelState* tw, uint32_t* colour) {
  switch (tw->s.pixelFormat) {
    case 1:
    case 3:
    case 4:
      *colour = (*colour & 0x00FFFF00u) | TwReadByte(r) | kColourKindIndex << 24;
      break;
    case 5:
    case 6: {
      // Red sits in the top five bits and ends up in the lowest byte: 0x7C00 gives 0x0000FF below
      // the kind byte.
      uint32_t v = TwReadU16(r);
      *colour = widen5((v >> 10) & 31) | widen5((v >> 5) & 31) << 8 | widen5(v & 31) << 16 | kColourKindRgb << 24;
      break;
    }
    case 7: {
      uint32_t a = TwReadByte(r), b = TwReadByte(r), c = TwReadByte(r);
      *colour = a | b << 8 | c << 16 | kColourKindRgb << 24;
      break;
    }
    default:
      // No byte is consumed and the colour keeps its old value.
      panic("Tw2ReceiveColor", __LINE__);
      break;
  }
}

// Code 0x94 carries one rectangle in the command; 0x95 takes its position from the command and the
// rest from a cached object. Other codes, and failures, give null.
GraphRegion Tw2ReceiveRegion(TwCommandReader* r, TwChannelState* tw, uint8_t code) {
  GraphRegion region = nullptr;
  if (code == 0x94) {
    GraphRect rect{};
    TwReadRelativeRect(r, &rect);
    Region_create(1, &rect, &region);
    return region;
  }
  if (code != 0x95) return nullptr;
  GraphRect first{};
  TwReadRelativePoint(r, &first.left, &first.top);
  TwObjectReader object;
  if (!Tw2ReceiveCacheContext(tw, r, &object, 0)) return nullptr;
  TwSkip(&object.r, 1);
  uint32_t w = 0, h = 0;
  // Added as unsigned because signed overflow would be undefined.
  TwReadUnsignedPair(&object.r, &w, &h);
  first.right = int32_t(uint32_t(first.left) + w);
  first.bottom = int32_t(uint32_t(first.top) + h);
  uint32_t c = TwReadVarint(&object.r);
  // The object stores the count less two, so 0 means 2 rectangles; the total is capped at 65535.
  uint32_t t = c >= 65533 ? 65535 : c + 2;
  auto* rects = reinterpret_cast<GraphRect*>(GetWorkBufferMemory(tw, 16 * t, 0));
  if (!rects) {
    RXP_TRACE(kTraceTw, kTraceError, "no memory for rect!");
    return nullptr;
  }
  rects[0] = first;
  uint32_t have = 1;
  for (; have < t; ++have) {
    TwReadRelativeRect(&object.r, &rects[have]);
    // A short object keeps the rectangles read before the one that ran over.
    if (object.r.overrun) break;
  }
  // Builds the region in groups of up to 16, so 40 rectangles make 16, 16 and 8. A group that
  // fails is left out and the others still count.
  for (uint32_t at = 0; at < have; at += 16) {
    GraphRegion group = nullptr;
    uint16_t n = uint16_t(std::min<uint32_t>(16, have - at));
    if (Region_create(n, rects + at, &group) != kGraphOk || !group) continue;
    if (!region) {
      // The first group becomes the result and must not be destroyed; later ones are merged into
      // it and then freed.
      region = group;
    } else {
      Region_combine(region, group, GCL_RGN_UNION, region);
      Region_destroy(&group);
    }
  }
  return region;
}

// Returns scratch memory that a later call may hand out again, so callers must finish with it
// first. Mode 1 grows a heap buffer; other modes borrow from the hot cache unless the heap buffer
// is already large enough.
uint8_t* GetWorkBufferMemory(TwChannelState* tw, uint32_t length, int mode) {
  TwSession& s = tw->s;
  // Keeps the rounded length plus 1024 within 32 bits.
  if (length >= 0xFFFFFBFCu) {
    RXP_TRACE(kTraceTw, kTraceError, "SERIOUS ERROR: length %lu is huge!", (unsigned long)length);
    return nullptr;
  }
  uint32_t a = (length + 3) & ~3u;
  if (s.workBuffer && a <= s.workSize) return s.workBuffer;
  if (mode == 1) {
    // Old contents are not carried over, and pointers from earlier calls die here.
    std::free(s.workBuffer);
    s.workBuffer = static_cast<uint8_t*>(std::calloc(size_t(a) + 1024, 1));
    if (!s.workBuffer) {
      RXP_TRACE(kTraceTw, kTraceError, "SERIOUS ERROR: realloc of small workbuf failed for length %d", int(length));
      s.workSize = 0;
      return nullptr;
    }
    s.workSize = a + 1024;
    return s.workBuffer;
  }
  TwHotCache* h = s.hot;
  uint64_t need = uint64_t(a) + 1024;
  if (!h || !h->start || need > h->size) {
    RXP_TRACE(kTraceTw, kTraceError, "SERIOUS ERROR: length %d is greater than available space: %u", int(length),
              unsigned(h ? h->size : 0));
    return nullptr;
  }
  TwWorkRecord& w = s.lastWork;
  // The last area can be reused if the hot memory has not restarted since, or has restarted once
  // but not yet allocated up to it. The cast lets generation 0 follow 65535.
  bool valid = w.valid == 0xFFFF &&
               (w.generation == h->generation || (w.generation == uint16_t(h->generation - 1) && w.start >= h->alloc));
  if (valid) {
    if (a <= w.usable) return w.start;
    // Grows in place only when the area is the latest allocation, since otherwise other data
    // follows it.
    if (w.start + w.usable == h->alloc && w.start + a <= h->end) {
      h->alloc = w.start + a;
      w.usable = a;
      return w.start;
    }
  }
  if (uint64_t(h->end - h->alloc) < need) TwHotRestart(tw);
  w = TwWorkRecord{0xFFFF, h->generation, uint32_t(need), h->alloc, uint32_t(need)};
  h->alloc += need;
  return w.start;
}

int32_t SendToServer(TwChannelState* tw, const uint8_t* payload, uint32_t n) {
  // The driver takes a 16-bit length that includes the 2-byte prefix, so a payload of 65533 bytes
  // is the largest accepted.
  if (n + 2 > 0xFFFF) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  if (!tw->record || !tw->record->winstation) return CLIENT_ERROR_WD_NOT_LOADED;
  // The winstation driver owns the buffer once it has it and frees it with free().
  auto* buffer = static_cast<uint8_t*>(std::malloc(n + 2));
  if (!buffer) return CLIENT_ERROR_NO_MEMORY;
  // The prefix counts the payload only: 3 bytes are sent as 03 00 and then the data.
  base::storeLe16(buffer, uint16_t(n));
  if (n) std::memcpy(buffer + 2, payload, n);
  int32_t rc = VdWdSet(tw->record, 34, buffer, uint16_t(n + 2));
  if (rc != 0) RXP_TRACE(kTraceTw, kTraceError, "twDIMCacheError:  Class WdDIMS,  Error (%d)", int(rc));
  return rc;
}
