// Saved screen bits: screen rectangles kept in numbered slots while the host
// covers them briefly, always copied from and to the screen GDC.

#include "channels/tenvex/tw_draw.h"
#include "runtime/log/trace.h"

// Keeps rectangles of the screen in numbered slots and copies them back on request, with the draw
// state's work GDC as the other end of both copies. Saving fills a slot with a bitmap and its
// rectangle; restoring draws it and empties the slot; freeing only empties it. A slot owns its
// bitmap, which is deselected from the work GDC before it is destroyed here. The slot number is
// not checked at this point, so it must come from a lookup that has compared it with the slot
// count.
void FreeSsbSlot(TwDrawState* d, uint8_t slot) {
  TwSsbSlot& s = d->ssb[slot];
  if (s.bitmap) Bitmap_destroy(&s.bitmap);
  s = TwSsbSlot{};
}

namespace {

// The slot the command names; null when there is none.
TwSsbSlot* slotOf(TwChannelState* tw, uint8_t* number) {
  TwCommandReader* r = &tw->s.reader;
  TwSkip(r, 1);
  *number = TwReadByte(r);
  TwDrawState* d = tw->draw;
  // The number means something only if the reader did not overrun. With 3 slots, 0 to 2 are
  // accepted and 3 is refused.
  if (r->overrun || !d || !d->ssb || *number >= d->ssbCount) return nullptr;
  return &d->ssb[*number];
}

}  // namespace

int32_t Tw2CmdSaveSsb(TwChannelState* tw) {
  uint8_t n = 0;
  TwSsbSlot* slot = slotOf(tw, &n);
  if (!slot) return 2;
  TwDrawState* d = tw->draw;
  // Emptying the slot also clears its rectangle, so this has to come before the new one is read.
  if (slot->inUse) FreeSsbSlot(d, n);
  TwReadRelativeRect(&tw->s.reader, &slot->rect);
  slot->rect = TwSaneRect(slot->rect);
  // Taken in 64 bits, so coordinates far apart cannot overflow before the range test.
  int64_t w = int64_t(slot->rect.right) - slot->rect.left, h = int64_t(slot->rect.bottom) - slot->rect.top;
  bool ok = false;
  GBitmap* bitmap = nullptr;
  if (!tw->s.reader.overrun && w > 0 && h > 0 && w <= kTwMaxSurfaceDimension && h <= kTwMaxSurfaceDimension &&
      tw->screen && d->work) {
    GBitmapInfo info{int32_t(w), int32_t(h), tw->s.pixelFormat, nullptr};
    if (Bitmap_create(tw->screen, &info, nullptr, &bitmap) == kGraphOk && bitmap &&
        TwG().selectBitmap(d->work, bitmap) == kGraphOk &&
        TwG().bitBlt(d->work, 0, 0, int32_t(w), int32_t(h), tw->screen, slot->rect.left, slot->rect.top, 0xCC,
                   nullptr) == kGraphOk)
      ok = true;
    // Runs whether or not the copy worked, so the bitmap is free to be destroyed or selected
    // again.
    TwG().selectBitmap(d->work, nullptr);
  }
  if (ok) {
    slot->inUse = 1;
    slot->bitmap = bitmap;
    return 0;
  }
  RXP_TRACE(kTraceTw, kTraceError, "Tw2CmdSaveSsb failed");
  if (bitmap) Bitmap_destroy(&bitmap);
  // The rectangle is kept on failure: a later restore uses it to redraw that area.
  slot->inUse = 0;
  slot->bitmap = nullptr;
  return 2;
}

int32_t Tw2CmdRestoreAndFreeSsb(TwChannelState* tw) {
  uint8_t n = 0;
  TwSsbSlot* slot = slotOf(tw, &n);
  if (!slot) return 2;
  TwDrawState* d = tw->draw;
  if (!slot->inUse) {
    // Nothing kept: the rectangle is redrawn from the local video buffer.
    GraphRegion region = nullptr;
    if (slot->rect.right > slot->rect.left && slot->rect.bottom > slot->rect.top &&
        Region_create(1, &slot->rect, &region) == kGraphOk && region) {
      if (Tw_draw().redrawRegion) Tw_draw().redrawRegion(tw, &region);
      // The callback gets the region's address and may set it to null, so it is tested again.
      if (region) Region_destroy(&region);
    }
    FreeSsbSlot(d, n);
    return 0;
  }
  TwSurface* current = TwCurrentSurface(tw);
  // A clip region on the current surface must not cut the restored area, so it is taken off for
  // the copy and put back afterwards.
  bool unclip = current && current->selectedClip;
  if (unclip) TwG().selectClipRegion(current->gdc, nullptr);
  TwG().selectBitmap(d->work, slot->bitmap);
  TwG().bitBlt(tw->screen, slot->rect.left, slot->rect.top, Graph_span(slot->rect.left, slot->rect.right),
             Graph_span(slot->rect.top, slot->rect.bottom), d->work, 0, 0, 0xCC, nullptr);
  TwG().selectBitmap(d->work, nullptr);
  if (unclip) TwG().selectClipRegion(current->gdc, current->selectedClip);
  FreeSsbSlot(d, n);
  return 0;
}

int32_t Tw2CmdFreeSsb(TwChannelState* tw) {
  uint8_t n = 0;
  TwSsbSlot* slot = slotOf(tw, &n);
  if (!slot) return 2;
  // A slot without saved bits is left alone, including the rectangle of a failed save.
  if (slot->inUse) FreeSsbSlot(tw->draw, n);
  return 0;
}
