// Text (cached glyphs composed into one 1-bit mask) and paths (segments
// and strips) on the current surface.

#include <algorithm>
#include <climits>
#include <cstring>

#include "channels/tenvex/tw_draw.h"
#include "runtime/log/trace.h"

// Draws text and paths on the current surface, and returns 2 when there is none. The mode and
// colour commands only change fields of the surface, which stay in force until Tw2CmdTextOut reads
// them; the mode command simply flips between two modes. Text output collects the cached glyphs in
// a cleared mask, inverts it and passes it to TwSetBits with two colours and a raster code chosen
// by the mode. Path output sets pen colour and mix, then walks coordinates held in the command
// itself or in a cached object.
int32_t Tw2CmdChangeTextMode(TwChannelState* tw) {
  TwSurface* s = TwCurrentSurface(tw);
  if (!s) return 2;
  s->textMode = s->textMode ? 0 : 1;
  return 0;
}

int32_t Tw2CmdChangeTextColor(TwChannelState* tw) {
  TwSurface* s = TwCurrentSurface(tw);
  if (!s) return 2;
  TwSkip(&tw->s.reader, 1);
  Tw2ReceiveColor(&tw->s.reader, tw, &s->textColour);
  return 0;
}

int32_t Tw2CmdChangeTextBackgroundColor(TwChannelState* tw) {
  TwSurface* s = TwCurrentSurface(tw);
  if (!s) return 2;
  TwSkip(&tw->s.reader, 1);
  Tw2ReceiveColor(&tw->s.reader, tw, &s->textBkColour);
  return 0;
}

int32_t Tw2CmdTextOut(TwChannelState* tw) {
  TwSurface* s = TwCurrentSurface(tw);
  if (!s) return 2;
  TwCommandReader* r = &tw->s.reader;
  TwSkip(r, 1);
  GraphRect box{};
  TwReadRelativeRect(r, &box);
  int64_t width = int64_t(box.right) - box.left, height = int64_t(box.bottom) - box.top;
  // A size that wrapped in 32 bits shows up here as negative. With both sides below 65536 the mask
  // takes at most 8192 * 65535 bytes, so the cast to uint32_t below loses nothing.
  if (width <= 0 || height <= 0 || width >= 65536 || height >= 65536) return 2;
  // Rows are padded to four bytes: a width of 33 needs 5 bytes and gets 8.
  uint32_t stride = ((uint32_t(width) + 7) / 8 + 3) & ~3u;
  uint64_t size = uint64_t(stride) * uint64_t(height);
  uint8_t* mask = GetWorkBufferMemory(tw, uint32_t(size), 0);
  if (!mask) return 2;
  std::memset(mask, 0, size);
  // The count is sent less one, so a byte of 0 means one glyph and 255 means 256.
  uint32_t glyphs = uint32_t(TwReadByte(r)) + 1;
  int32_t px = 0, py = 0;
  TwReadRelativePoint(r, &px, &py);
  // The pen is kept in mask coordinates. Reading the box left its corner as the last point, so a
  // corner of (100, 50) and an offset of (2, 12) put the pen at (2, 12).
  int64_t penX = int64_t(px) - box.left, penY = int64_t(py) - box.top;
  for (uint32_t g = 0; g < glyphs; ++g) {
    TwObjectReader object;
    if (!Tw2ReceiveCacheContext(tw, r, &object, 0)) return 2;
    TwCommandReader& o = object.r;
    TwSkip(&o, 1);
    uint32_t gw = 0, gh = 0;
    TwReadUnsignedPair(&o, &gw, &gh);
    ++gw;
    ++gh;
    int32_t ox = 0, oy = 0, ax = 0, ay = 0;
    TwReadSignedPair(&o, &ox, &oy);
    TwReadSignedPair(&o, &ax, &ay);
    uint32_t rowBytes = (gw + 7) / 8;
    // The glyph has its own reader, so its overrun is tested apart from the command's. The last
    // test keeps the copy below inside the object's bytes.
    if (o.overrun || gw > width || gh > height || uint64_t(rowBytes) * gh > o.left()) return 2;
    // The first glyph's advance is ignored, as its pen position came with the command.
    if (g > 0) {
      penX += ax;
      penY += ay;
    }
    int64_t cx = penX + ox, cy = penY + oy;
    if (cx < 0 || cy < 0 || cx + gw > width || cy + gh > height) {
      RXP_TRACE(kTraceTw, kTraceError, "Glyph drawn outside buffer size %dx%d, glyph %dx%d at %d %d", int(width),
                int(height), int(gw), int(gh), int(cx), int(cy));
      return 2;
    }
    const uint8_t* bits = o.cursor;
    // At cx = 13 the glyph starts in byte 1 with shift 5: a source byte F8 puts 07 there and C0
    // into byte 2.
    uint32_t shift = uint32_t(cx % 8);
    for (uint32_t y = 0; y < gh; ++y) {
      uint8_t* row = mask + size_t(cy + y) * stride + size_t(cx / 8);
      const uint8_t* in = bits + size_t(y) * rowBytes;
      for (uint32_t i = 0; i < rowBytes; ++i) {
        row[i] |= uint8_t(in[i] >> shift);
        // The bits shifted out land in the next byte, inside the stride.
        if (shift && size_t(cx / 8) + i + 1 < stride) row[i + 1] |= uint8_t(in[i] << (8 - shift));
      }
    }
    // The next glyph's advance is added to this: pen 2, width 6 and advance 1 give 9.
    penX += gw;
  }
  if (r->overrun) return 2;
  // After inversion glyph pixels are 0 and take palette[0], while the background is 1 and takes
  // palette[1].
  for (uint64_t i = 0; i < size; ++i) mask[i] = uint8_t(~mask[i]);
  uint32_t* palette = tw->s.receivedPalette;
  GBitmapInfo info{int32_t(stride * 8), int32_t(height), 1, palette};
  uint32_t rop;
  if (s->textMode == 1) {
    palette[0] = s->textColour;
    palette[1] = s->textBkColour;
    TwG().setFgColor(s->gdc, s->textColour);
    TwG().setBkColor(s->gdc, s->textBkColour);
    // Plain source copy, so the background is painted too.
    rop = 0xCC;
  } else {
    Tw2SelectSolidBrush(s, s->textColour, &s->textSlot);
    palette[0] = 0x01000000;
    palette[1] = 0x01FFFFFF;
    TwG().setFgColor(s->gdc, 0x01000000);
    TwG().setBkColor(s->gdc, 0x01FFFFFF);
    // Where the mask is 0 this raster code writes the brush, and where it is 1 it keeps the
    // destination, so only the glyphs are painted.
    rop = 0xB8;
  }
  Tw2ApplyClipRegion(s);
  TwSetBits(s, box.left, box.top, int32_t(width), int32_t(height), 0, 0, mask, &info, rop);
  return 0;
}

namespace {

constexpr int32_t kMixToRop2[16] = {15, 0, 13, 6, 11, 5, 3, 10, 12, 4, 14, 2, 9, 1, 8, 7};

// dx, dy is the step for one unit of length; px, py is the sideways step taken before a run that
// asks for it. Entry 3 with a sideways step and length 5 goes from (10, 20) to (11, 20), then to
// (11, 15).
struct Direction {
  int32_t dx, dy, px, py;
};
constexpr Direction kDirections[16] = {
    {1, 0, 0, -1},  {1, -1, 0, 1},  {1, -1, -1, 0}, {0, -1, 1, 0}, {0, -1, -1, 0}, {-1, -1, 1, 0},
    {-1, -1, 0, 1}, {-1, 0, 0, -1}, {-1, 0, 0, 1},  {-1, 1, 0, -1}, {-1, 1, 1, 0}, {0, 1, -1, 0},
    {0, 1, 1, 0},   {1, 1, -1, 0},  {1, 1, 0, -1},  {1, 0, 0, 1},
};

}  // namespace

int32_t Tw2CmdDrawPath(TwChannelState* tw) {
  TwSurface* s = TwCurrentSurface(tw);
  if (!s) return 2;
  TwCommandReader* r = &tw->s.reader;
  TwSkip(r, 1);
  uint8_t control = TwReadByte(r);
  if (control & 0x10) Tw2ReceiveColor(r, tw, &s->penColour);
  TwG().setFgColor(s->gdc, s->penColour);
  // Colour and mix stay with the surface, so a path without these flags reuses the last ones.
  if (control & 0x08) s->pathRop2 = kMixToRop2[TwReadByte(r) & 15];
  TwG().setROP2(s->gdc, s->pathRop2);
  int32_t sx = 0, sy = 0;
  TwReadRelativePoint(r, &sx, &sy);
  TwObjectReader object;
  TwCommandReader* body = r;
  if (!(control & 0x80)) {
    if (!Tw2ReceiveCacheContext(tw, r, &object, 0)) return 2;
    body = &object.r;
    TwSkip(body, 1);
    // The object's relative points must count from the path's start, so its reader is seeded with
    // it.
    body->lastX = sx;
    body->lastY = sy;
  }
  if (r->overrun) return 2;
  Tw2ApplyClipRegion(s);
  switch (control & 7) {
    case 1: {
      TwG().moveTo(s->gdc, sx, sy);
      uint32_t n = TwReadU16(body);
      // The count is sent less one; an overrun ends the loop when the count promises more than the
      // body holds.
      for (uint32_t i = 0; i <= n && !body->overrun; ++i) {
        int32_t fx = 0, fy = 0, tx = 0, ty = 0;
        TwReadRelativePoint(body, &fx, &fy);
        TwReadRelativePoint(body, &tx, &ty);
        if (body->overrun) break;
        TwG().moveTo(s->gdc, fx, fy);
        TwG().lineTo(s->gdc, tx, ty);
      }
      TwG().flush(s->gdc);
      break;
    }
    case 0: {
      int64_t cx = sx, cy = sy;
      uint32_t angle = 0;
      uint32_t segments = uint32_t(TwReadByte(body)) + 1;
      for (uint32_t seg = 0; seg < segments && !body->overrun; ++seg) {
        // Each segment sends a turn, not a direction: 14 followed by a turn of 5 gives 3.
        angle = (angle + TwReadByte(body)) % 16;
        uint32_t strips = uint32_t(TwReadByte(body)) + 1;
        const Direction& d = kDirections[angle];
        TwG().moveTo(s->gdc, int32_t(cx), int32_t(cy));
        for (uint32_t i = 0; i < strips && !body->overrun; ++i) {
          uint8_t b = TwReadByte(body);
          if (b & 0x40) {
            cx += d.px;
            cy += d.py;
            TwG().moveTo(s->gdc, int32_t(cx), int32_t(cy));
          }
          uint32_t length = b & 0x3F;
          // Lengths 1 to 63 fit in the low six bits; zero there means that a varint follows.
          if (length == 0) length = TwReadVarint(body);
          cx += int64_t(length) * d.dx;
          cy += int64_t(length) * d.dy;
          // Far-off points are cut to what the layer's coordinates hold.
          cx = std::clamp<int64_t>(cx, INT32_MIN / 2, INT32_MAX / 2);
          cy = std::clamp<int64_t>(cy, INT32_MIN / 2, INT32_MAX / 2);
          // Bit 0x80 draws the run; without it the run only moves the position, leaving a gap.
          if (b & 0x80) TwG().lineTo(s->gdc, int32_t(cx), int32_t(cy));
          else TwG().moveTo(s->gdc, int32_t(cx), int32_t(cy));
        }
      }
      TwG().flush(s->gdc);
      break;
    }
    default:
      break;
  }
  return 0;
}
