// The per-surface drawing state kept lazily in step with its GDC, the frame
// dirty-rectangle list and the four block transfers.

#include <algorithm>
#include <climits>
#include <mutex>

#include "channels/tenvex/tw_draw.h"
#include "runtime/log/trace.h"

bool Tw2ColorsEqual(uint32_t a, uint32_t b) {
  uint32_t ka = colourKind(a), kb = colourKind(b);
  if (ka != kb) return false;
  if (ka == kColourKindIndex) return (a & 0xFF) == (b & 0xFF);
  if (ka == kColourKindRgb) return (a & 0xFFFFFF) == (b & 0xFFFFFF);
  return false;
}

bool TwRopUsesSource(uint8_t rop) { return ((rop ^ (rop >> 2)) & 0x33) != 0; }
bool TwRopUsesPattern(uint8_t rop) { return (rop & 0x0F) != (rop >> 4); }

void Tw2ApplyClipRegion(TwSurface* s) {
  if (s->selectedClip == s->pendingClip) return;
  if (s->selectedClip) Region_destroy(&s->selectedClip);
  s->selectedClip = s->pendingClip;
  TwG().selectClipRegion(s->gdc, s->selectedClip);
}

void Tw2RemoveClipRegion(TwSurface* s) {
  if (!s->selectedClip) return;
  if (s->selectedClip != s->pendingClip) Region_destroy(&s->selectedClip);
  s->selectedClip = nullptr;
  TwG().selectClipRegion(s->gdc, nullptr);
}

void Tw2SelectSolidBrush(TwSurface* s, uint32_t colour, TwSolidSlot* slot) {
  GBrush* brush = slot->brush;
  if (!brush || !Tw2ColorsEqual(slot->colour, colour)) {
    slot->colour = colour;
    brush = nullptr;
    if (Brush_createSolid(colour, &brush) != kGraphOk) brush = nullptr;
  }
  if (brush && !(s->selectedSolid && Tw2ColorsEqual(s->selectedColour, colour))) {
    TwG().selectBrush(s->gdc, brush);
    s->selectedSolid = true;
    s->selectedColour = colour;
    s->selectedBrush = brush;
  }
  if (brush != slot->brush) {
    // The old brush may still be the GDC's; what is selected now replaces it.
    if (slot->brush && s->selectedBrush == slot->brush) {
      TwG().selectBrush(s->gdc, brush);
      s->selectedBrush = brush;
      if (!brush) s->selectedSolid = false;
    }
    if (slot->brush) Brush_destroy(&slot->brush);
    slot->brush = brush;
  }
  s->brushNeedsRestore = true;
}

void Tw2RestoreBrush(TwSurface* s) {
  if (!s->brushNeedsRestore) return;
  if (s->brushKind == 1) {
    Tw2SelectSolidBrush(s, s->commandSlot.colour, &s->commandSlot);
  } else {
    TwG().selectBrush(s->gdc, s->pattern);
    s->selectedSolid = false;
    s->selectedBrush = s->pattern;
  }
  s->brushNeedsRestore = false;
}

void Tw2RealizePalette(TwChannelState* tw) {
  TwSurface* s = TwCurrentSurface(tw);
  if (s && s->gdc) TwG().realizePalette(s->gdc);
  if (tw->draw && tw->draw->work) TwG().realizePalette(tw->draw->work);
}

void TwAddFrameDirty(TwChannelState* tw, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!tw->dirtyRectMode) return;
  TwFramePresentation& f = Tw_frame();
  std::lock_guard<std::mutex> lock(f.frameLock);
  if (f.dirtyCount < kTwFrameDirtyMax) {
    f.dirty[f.dirtyCount++] = GraphRect{x, y, width, height};
    return;
  }
  // A full list still has to bring this rectangle to the screen: the last
  // entry grows to cover it ({x, y, width, height} entries).
  GraphRect& last = f.dirty[kTwFrameDirtyMax - 1];
  int64_t l = std::min<int64_t>(last.left, x), t = std::min<int64_t>(last.top, y);
  int64_t r = std::max<int64_t>(int64_t(last.left) + last.right, int64_t(x) + width);
  int64_t b = std::max<int64_t>(int64_t(last.top) + last.bottom, int64_t(y) + height);
  last = GraphRect{int32_t(l), int32_t(t), int32_t(std::min<int64_t>(r - l, INT32_MAX)),
                   int32_t(std::min<int64_t>(b - t, INT32_MAX))};
}

uint32_t TwSetBits(TwSurface* s, int32_t x, int32_t y, int32_t width, int32_t height, int32_t sx, int32_t sy,
                   const void* bits, const GBitmapInfo* info, uint32_t rop) {
  GBitmap* b = s->gdc ? s->gdc->bitmap : nullptr;
  if (!b || !info) return TwG().setBits(s->gdc, x, y, width, height, sx, sy, bits, info, rop);
  // The part that lies inside both the destination and the source bitmap.
  int64_t left = std::max<int64_t>({x, 0, int64_t(x) - sx});
  int64_t top = std::max<int64_t>({y, 0, int64_t(y) - sy});
  int64_t right = std::min<int64_t>({int64_t(x) + width, b->width, int64_t(x) - sx + info->width});
  int64_t bottom = std::min<int64_t>({int64_t(y) + height, b->height, int64_t(y) - sy + info->height});
  if (right <= left || bottom <= top) return kGraphOk;
  return TwG().setBits(s->gdc, int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top),
                     int32_t(sx + (left - x)), int32_t(sy + (top - y)), bits, info, rop);
}

namespace {

void caretHint(float x, float y, float w, float h) {
  if (Tw_draw().adjustViewportForCaret) Tw_draw().adjustViewportForCaret(x, y, w, h);
}

// The destination point that ends a blit; it and the source rectangle are
// clamped to the coordinate limit. False when the command ran out.
bool readBlitTarget(TwCommandReader* r, GraphRect* src, int32_t* dx, int32_t* dy) {
  *dx = *dy = 0;
  TwReadRelativePoint(r, dx, dy);
  if (r->overrun) return false;
  *src = TwSaneRect(*src);
  *dx = TwCoord(*dx);
  *dy = TwCoord(*dy);
  return true;
}

int32_t bitbltTrickWorker(TwChannelState* tw, const GraphRect* part) {
  TwSurface* s = TwCurrentSurface(tw);
  TwCommandReader* r = &tw->s.reader;
  TwBitmapDesc desc;
  uint32_t stride = 0;
  const uint8_t* bits = Tw2ReceiveBitmap(r, tw, 0, &desc, &stride, 0);
  if (!bits) return 2;
  GraphRect src = part ? *part : GraphRect{0, 0, int32_t(desc.width), int32_t(desc.height)};
  int32_t dx, dy;
  if (!readBlitTarget(r, &src, &dx, &dy)) return 2;
  int32_t sw = Graph_span(src.left, src.right), sh = Graph_span(src.top, src.bottom);
  Tw2RemoveClipRegion(s);
  TwAddFrameDirty(tw, dx, dy, sw, sh);
  GBitmapInfo info{int32_t(desc.width), int32_t(desc.height), desc.format, desc.palette};
  TwSetBits(s, dx, dy, sw, sh, src.left, src.top, bits, &info, 0xCC);
  if (!part && (desc.width == 1 || desc.width == 2) && desc.height > 2)
    caretHint(float(dx), float(dy), float(desc.width), float(desc.height));
  return 0;
}

}  // namespace

int32_t Tw2CmdPartialBitbltTrick(TwChannelState* tw) {
  if (!TwCurrentSurface(tw)) return 2;
  TwCommandReader* r = &tw->s.reader;
  TwSkip(r, 1);
  GraphRect part{};
  TwReadAbsoluteRect(r, &part);
  return bitbltTrickWorker(tw, &part);
}

int32_t Tw2CmdBitbltTrick(TwChannelState* tw) {
  if (!TwCurrentSurface(tw)) return 2;
  TwSkip(&tw->s.reader, 1);
  return bitbltTrickWorker(tw, nullptr);
}

int32_t Tw2CmdSrcToSrcBlt(TwChannelState* tw) {
  TwSurface* s = TwCurrentSurface(tw);
  if (!s) return 2;
  TwCommandReader* r = &tw->s.reader;
  TwSkip(r, 1);
  uint8_t rop = TwReadByte(r);
  GraphRect src{};
  TwReadRelativeRect(r, &src);
  r->lastX = src.left;
  r->lastY = src.top;
  int32_t dx, dy;
  if (!readBlitTarget(r, &src, &dx, &dy)) return 2;
  if (TwRopUsesPattern(rop)) Tw2RestoreBrush(s);
  Tw2ApplyClipRegion(s);
  GraphRegion obscured = nullptr;
  uint32_t rc = TwG().bitBlt(s->gdc, dx, dy, Graph_span(src.left, src.right), Graph_span(src.top, src.bottom), s->gdc, src.left, src.top, rop,
                           &obscured);
  if (s->dirty) {
  } else if (rc != kGraphOk) {
    RXP_TRACE(kTraceTw, kTraceError, "src to src bitblt: failed error code= %d", int(rc));
  } else if (obscured) {
    if (s->id != 0) {
      Tw2ReportSurface(tw, s->id, s->width, s->height, 23);
      s->dirty = 1;
    } else if (Tw_draw().redrawRegion) {
      Tw_draw().redrawRegion(tw, &obscured);
    }
  }
  if (obscured) Region_destroy(&obscured);
  return 0;
}

int32_t Tw2CmdBitBlt(TwChannelState* tw) {
  TwSurface* s = TwCurrentSurface(tw);
  if (!s) return 2;
  TwDrawState* d = tw->draw;
  TwCommandReader* r = &tw->s.reader;
  TwSkip(r, 1);
  uint8_t rop = TwReadByte(r);
  Tw2ApplyClipRegion(s);
  if (TwRopUsesPattern(rop)) Tw2RestoreBrush(s);
  if (!TwRopUsesSource(rop)) {
    GraphRect dst{};
    TwReadRelativeRect(r, &dst);
    if (r->overrun) return 2;
    dst = TwSaneRect(dst);
    int32_t w = Graph_span(dst.left, dst.right), h = Graph_span(dst.top, dst.bottom);
    TwG().bitBlt(s->gdc, dst.left, dst.top, w, h, s->gdc, dst.left, dst.top, rop, nullptr);
    if ((rop == 0x5A || rop == 0xA5) && (w == 1 || w == 2) && h > 2)
      caretHint(float(dst.left), float(dst.top), float(w), float(h));
    return 0;
  }
  uint8_t control = TwReadByte(r);
  TwSurface* source = nullptr;
  const uint8_t* bits = nullptr;
  TwBitmapDesc desc;
  GraphRect src{};
  if (control & 4) {
    uint16_t id = TwReadU16(r);
    if (id >= tw->s.surfaceCount || id >= kTwMaxSurfaces || !(source = d->slots[id])) return 2;
    src = GraphRect{0, 0, int32_t(source->width), int32_t(source->height)};
  } else {
    uint32_t stride = 0;
    bits = Tw2ReceiveBitmap(r, tw, control & 1, &desc, &stride, 0);
    if (!bits) return 2;
    src = GraphRect{0, 0, int32_t(desc.width), int32_t(desc.height)};
  }
  if (control & 2) TwReadAbsoluteRect(r, &src);
  int32_t dx, dy;
  if (!readBlitTarget(r, &src, &dx, &dy)) return 2;
  int32_t w = Graph_span(src.left, src.right), h = Graph_span(src.top, src.bottom);
  if (source) {
    GraphRegion obscured = nullptr;
    TwG().bitBlt(s->gdc, dx, dy, w, h, source->gdc, src.left, src.top, rop, &obscured);
    if (source->dirty || obscured) {
      if (s->id != 0) {
        if (!s->dirty) {
          Tw2ReportSurface(tw, s->id, s->width, s->height, 23);
          s->dirty = 1;
        }
      } else {
        auto end = [](int32_t a, int32_t n) { return int32_t(std::min<int64_t>(int64_t(a) + n, INT32_MAX)); };
        GraphRect box{dx, dy, end(dx, w), end(dy, h)};
        if (obscured) Region_getBox(obscured, &box);
        TwPacket p;
        p.byte(0x18).absRect(box);
        SendToServer(tw, p);
      }
    }
    if (obscured) Region_destroy(&obscured);
    return 0;
  }
  if (desc.format == 1 && desc.palette) {
    TwG().setFgColor(s->gdc, desc.palette[0]);
    TwG().setBkColor(s->gdc, desc.palette[1]);
  }
  GBitmapInfo info{int32_t(desc.width), int32_t(desc.height), desc.format, desc.palette};
  TwSetBits(s, dx, dy, w, h, src.left, src.top, bits, &info, rop);
  return 0;
}
