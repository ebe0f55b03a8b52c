// The mouse pointer: shapes from cached bitmaps, handed to the winstation
// driver, which keeps and shows the current one.

#include <cstring>

#include "channels/tenvex/tw_draw.h"
#include "runtime/log/trace.h"

namespace {

// The winstation driver's set-cursor request carries 4 bytes: the cursor's
// cache slot + 1 (the handle itself is a pointer), 0 for "none".
int32_t sendSetCursor(TwChannelState* tw, HGCURSOR cursor) {
  uint32_t value = cursor ? *cursor + 1 : 0;
  return VdWdSet(tw->record, 50, &value, sizeof value);
}

}  // namespace

int32_t Tw2CmdSetMousePointer(TwChannelState* tw) {
  TwSurface* s = TwCurrentSurface(tw);
  if (!s) return 2;
  TwCommandReader* r = &tw->s.reader;
  TwSkip(r, 1);
  uint8_t control = TwReadByte(r);
  uint32_t hx = 0, hy = 0;
  TwReadUnsignedPair(r, &hx, &hy);
  const void* image1 = nullptr;
  const void* image2 = nullptr;
  GBitmapInfo info1{}, info2{};
  int32_t monochrome = 0;
  uint32_t colours[256];
  if (control & 1) {
    TwBitmapDesc desc;
    uint32_t stride = 0;
    const uint8_t* bits = Tw2ReceiveBitmap(r, tw, 0, &desc, &stride, 0);
    if (!bits || desc.height < 2) return 2;
    uint32_t half = desc.height / 2;
    info1 = GBitmapInfo{int32_t(desc.width), int32_t(half), desc.format, desc.palette};
    info2 = info1;
    image1 = bits;
    image2 = bits + size_t(stride) * half;
    monochrome = 1;
  } else {
    uint8_t flags = TwReadByte(r);
    TwBitmapDesc colour;
    uint32_t stride = 0;
    const uint8_t* bits = Tw2ReceiveBitmap(r, tw, flags & 1, &colour, &stride, 0);
    if (!bits) return 2;
    // Receiving the mask may reuse the memory that holds the colour bits.
    uint64_t size = uint64_t(stride) * colour.height;
    if (size > 0xFFFFF000u) return 2;
    uint8_t* copy = GetWorkBufferMemory(tw, uint32_t(size), 1);
    if (!copy) return 2;
    std::memmove(copy, bits, size);
    // The colour table too: a received palette lives in a buffer the next
    // bitmap may overwrite.
    const uint32_t* palette = colour.palette;
    if (palette == tw->s.receivedPalette) {
      std::memcpy(colours, palette, sizeof colours);
      palette = colours;
    }
    TwBitmapDesc mask;
    uint32_t maskStride = 0;
    const uint8_t* maskBits = Tw2ReceiveBitmap(r, tw, 0, &mask, &maskStride, 0);
    if (!maskBits) return 2;
    info1 = GBitmapInfo{int32_t(colour.width), int32_t(colour.height), colour.format, palette};
    info2 = GBitmapInfo{int32_t(mask.width), int32_t(mask.height), mask.format, mask.palette};
    image1 = copy;
    image2 = maskBits;
  }
  if (r->overrun) return 2;
  HGCURSOR cursor = nullptr;
  if (Cursor_create(int32_t(hx), int32_t(hy), image1, &info1, image2, &info2, monochrome, s->gdc, &cursor) !=
          kGraphOk ||
      !cursor)
    return 2;
  if (sendSetCursor(tw, cursor) != 0) {
    Cursor_destroy(&cursor);
    return 2;
  }
  if (tw->cursor) Cursor_destroy(&tw->cursor);
  tw->cursor = cursor;
  return 0;
}

int32_t Tw2CmdHideMousePointer(TwChannelState* tw) {
  sendSetCursor(tw, nullptr);
  return 0;
}

int32_t Tw2CmdRestoreMousePointer(TwChannelState* tw) {
  sendSetCursor(tw, nullptr);
  return 0;
}
