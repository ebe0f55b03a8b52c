// Clip regions, brushes, palettes and fills of the current surface.

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "channels/tenvex/tw_draw.h"
#include "runtime/log/trace.h"

// Reads drawing commands from the channel's shared reader and turns them into state changes or
// fills on the current surface's GDC. A command first looks up the surface and skips its code
// byte, then takes its operands in stream order; 2 reports failure and 0 success. Brush commands
// leave their result selected on the surface, whereas solid fills pick a brush of their own from a
// separate slot. A received clip region only waits in pendingClip: a clipped solid fill paints
// through it directly, and a gradient fill has it applied to the GDC first.
int32_t Tw2CmdChangeClipRegion(TwChannelState* tw) {
  TwSurface* s = TwCurrentSurface(tw);
  if (!s) return 2;
  TwCommandReader* r = &tw->s.reader;
  TwSkip(r, 1);
  // A pending region that is also the selected one is still in use by the GDC, so it is not
  // destroyed here.
  if (s->pendingClip && s->pendingClip != s->selectedClip) Region_destroy(&s->pendingClip);
  // The selected region stays selected until a command that clips runs.
  s->pendingClip = Tw2ReceiveRegion(r, tw, tw->s.currentCode);
  return 0;
}

int32_t Tw2CmdNewSolidBrush(TwChannelState* tw) {
  TwSurface* s = TwCurrentSurface(tw);
  if (!s) return 2;
  TwCommandReader* r = &tw->s.reader;
  TwSkip(r, 1);
  uint32_t colour = 0;
  Tw2ReceiveColor(r, tw, &colour);
  // This brush goes through commandSlot, while solid fills go through fillSlot, so the two do not
  // replace each other's slot. brushKind 1 marks a solid brush, 0 a pattern.
  Tw2SelectSolidBrush(s, colour, &s->commandSlot);
  s->brushNeedsRestore = false;
  s->brushKind = 1;
  return 0;
}

// Expands 1-bit rows to 4-bit rows, two pixels per byte with the left one in the high nibble. A
// source byte 0xA0 starts with pixels 1, 0, 1, 0 and gives the output bytes 0x10, 0x10.
bool TwWidenPattern(const uint8_t* src, uint32_t width, uint32_t height, uint32_t srcStride, uint8_t* dst,
                    uint32_t dstStride) {
  uint32_t rowBytes = (width + 7) / 8;
  // Both strides must hold a whole row: width 9 needs 2 source bytes and 5 destination bytes.
  if (srcStride < rowBytes || uint64_t(dstStride) * 2 < width) return false;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = src + size_t(y) * srcStride;
    uint8_t* out = dst + size_t(y) * dstStride;
    // Pixels are ORed in below, so the row has to start at zero; this also clears the padding.
    std::memset(out, 0, dstStride);
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t bit = (in[x / 8] >> (7 - x % 8)) & 1;
      out[x / 2] |= uint8_t(bit << ((x % 2) ? 0 : 4));
    }
  }
  return true;
}

int32_t Tw2CmdNewPatternBrush(TwChannelState* tw) {
  TwSurface* s = TwCurrentSurface(tw);
  if (!s) return 2;
  TwCommandReader* r = &tw->s.reader;
  TwSkip(r, 1);
  uint8_t control = TwReadByte(r);
  TwBitmapDesc desc;
  uint32_t stride = 0;
  const uint8_t* bits = Tw2ReceiveBitmap(r, tw, control & 1, &desc, &stride, 0);
  if (!bits) return 2;
  uint32_t ox = 0, oy = 0;
  if (control & 2) TwReadUnsignedPair(r, &ox, &oy);
  // Checked before the origin or the brush is touched, so a truncated command leaves the surface
  // as it was.
  if (r->overrun) return 2;
  GBitmapInfo info{int32_t(desc.width), int32_t(desc.height), desc.format, desc.palette};
  if (desc.format == 1) {
    // The rows come with the stride the receiver reports, which is padded.
    uint32_t dstStride = 0;
    if (Graph_getRowStride(3, int32_t(desc.width), &dstStride) != 0) return 2;
    // The product is taken in 64 bits, so the size test sees the real value before it is narrowed
    // for the buffer request.
    uint64_t size = uint64_t(dstStride) * desc.height;
    if (size > 0xFFFFFFF0u) return 2;
    uint8_t* wide = GetWorkBufferMemory(tw, uint32_t(size), 1);
    if (!wide || !TwWidenPattern(bits, desc.width, desc.height, stride, wide, dstStride)) return 2;
    bits = wide;
    info.format = 3;
  }
  // Without bit 1 in control the origin is 0, 0, so an offset left by an earlier pattern is taken
  // back here.
  if (int32_t(ox) != s->originX || int32_t(oy) != s->originY) {
    s->originX = int32_t(ox);
    s->originY = int32_t(oy);
    TwG().setBrushOrigin(s->gdc, s->originX, s->originY);
  }
  GBrush* brush = nullptr;
  if (Brush_create(s->gdc, &info, bits, &brush) != kGraphOk || !brush) return 2;
  TwG().selectBrush(s->gdc, brush);
  s->selectedSolid = false;
  s->selectedBrush = brush;
  s->brushNeedsRestore = false;
  s->brushKind = 0;
  // The previous pattern is destroyed only after the new brush has been selected, so the GDC is
  // not left holding a destroyed brush.
  if (s->pattern) Brush_destroy(&s->pattern);
  s->pattern = brush;
  return 0;
}

int32_t Tw2CmdChangePalette(TwChannelState* tw) {
  TwSurface* s = TwCurrentSurface(tw);
  if (!s) return 2;
  TwCommandReader* r = &tw->s.reader;
  TwSkip(r, 1);
  uint32_t first = TwReadByte(r);
  uint32_t count = 0;
  const uint32_t* entries = Tw2ReceivePalette(r, tw, &count);
  if (!entries || count == 0) return 2;
  // The table has 256 entries: first 250 with count 10 is cut to 6. As first is at most 255, at
  // least one entry remains.
  if (first + count > 256) count = 256 - first;
  uint32_t flag = 0;
  TwG().setPalette(s->gdc, first, count, entries, &flag);
  // The work GDC gets the same entries, keeping its colours in step with the surface.
  if (tw->draw->work) TwG().setPalette(tw->draw->work, first, count, entries, &flag);
  s->paletteDirty = 1;
  return 0;
}

namespace {

int32_t solidFillWorker(TwChannelState* tw, TwSurface* s, uint32_t colour, bool clipped) {
  TwCommandReader* r = &tw->s.reader;
  GraphRect rect{};
  TwReadRelativeRect(r, &rect);
  if (r->overrun) return 2;
  rect = TwSaneRect(rect);
  Tw2SelectSolidBrush(s, colour, &s->fillSlot);
  TwG().setROP2(s->gdc, 1);
  Tw2RemoveClipRegion(s);
  if (clipped && s->pendingClip) {
    GraphRect box{};
    Region_getBox(s->pendingClip, &box);
    // If the region's box lies inside the fill rectangle, the intersection is the region itself
    // and no temporary region is needed. A box of 10..50 in a fill of 0..100 takes this path; a
    // box of 10..150 needs the AND below.
    if (box.left >= rect.left && box.top >= rect.top && box.right <= rect.right && box.bottom <= rect.bottom) {
      TwG().paintRegion(s->gdc, s->pendingClip);
    } else {
      GraphRegion part = nullptr;
      if (Region_create(1, &rect, &part) == kGraphOk && part) {
        Region_combine(part, s->pendingClip, GCL_RGN_AND, part);
        TwG().paintRegion(s->gdc, part);
        Region_destroy(&part);
      }
    }
    return 0;
  }
  TwG().fillRect(s->gdc, &rect);
  TwAddFrameDirty(tw, rect.left, rect.top, Graph_span(rect.left, rect.right), Graph_span(rect.top, rect.bottom));
  return 0;
}

int32_t fillWith(TwChannelState* tw, bool newColour, bool clipped) {
  TwSurface* s = TwCurrentSurface(tw);
  if (!s) return 2;
  TwCommandReader* r = &tw->s.reader;
  TwSkip(r, 1);
  // Without a new colour the fill reuses the one held in fillSlot. A new colour precedes the
  // rectangle in the stream, so it must be read before the worker runs.
  uint32_t colour = s->fillSlot.colour;
  if (newColour) Tw2ReceiveColor(r, tw, &colour);
  return solidFillWorker(tw, s, colour, clipped);
}

}  // namespace

int32_t Tw2CmdSolidFill(TwChannelState* tw) { return fillWith(tw, false, true); }
int32_t Tw2CmdSolidFillWithNewColor(TwChannelState* tw) { return fillWith(tw, true, true); }
int32_t Tw2CmdSolidFillWithOutClipping(TwChannelState* tw) { return fillWith(tw, false, false); }
int32_t Tw2CmdSolidFillNewColorWithOutClipping(TwChannelState* tw) { return fillWith(tw, true, false); }

int32_t Tw2CmdGradientFill(TwChannelState* tw) {
  TwSurface* s = TwCurrentSurface(tw);
  if (!s) return 2;
  TwCommandReader* r = &tw->s.reader;
  TwSkip(r, 1);
  // The value is not used, but it has to be read to bring the reader to the mode byte.
  TwReadVarint(r);
  uint8_t mode = TwReadByte(r);
  uint32_t n = TwReadVarint(r);
  // Each vertex takes at least 7 bytes of the command: a count beyond that
  // is not allocated for.
  if (uint64_t(n) * 7 > r->left()) return 2;
  std::vector<GraphVertex> vertices;
  vertices.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    GraphVertex v{};
    TwReadRelativePoint(r, &v.x, &v.y);
    v.red = TwReadU16(r);
    v.green = TwReadU16(r);
    v.blue = TwReadU16(r);
    vertices.push_back(v);
  }
  uint32_t e = TwReadVarint(r);
  // Mode 2 takes three indices per mesh element, other modes two.
  uint32_t per = mode == 2 ? 3 : 2;
  // An index takes at least one byte, so 4 elements in mode 2 need 12 bytes left. This bounds the
  // reservation by the command's real length.
  if (uint64_t(e) * per > r->left()) return 2;
  std::vector<uint32_t> mesh;
  mesh.reserve(size_t(e) * per);
  for (uint64_t i = 0; i < uint64_t(e) * per; ++i) {
    // Indices past the vertices are skipped by the fill itself.
    mesh.push_back(TwReadVarint(r));
  }
  if (r->overrun) return 2;
  Tw2ApplyClipRegion(s);
  // The count passed is that of mesh elements, not of single indices.
  TwG().gradientFill(s->gdc, vertices.data(), n, mesh.data(), e, mode);
  return 0;
}
