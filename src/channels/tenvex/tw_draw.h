#pragma once
// The Tenvex drawing commands: surfaces and their drawing state, block
// transfers, fills, clipping and palette, text and paths, the pointer, saved
// screen bits and the H.264 commands. The command table asks
// TwDrawingHandler for the handler of each code.

#include <climits>
#include <cstdint>

#include "channels/tenvex/tenvex.h"

// Handler of a drawing code; null for codes this part does not handle.
TwHandler TwDrawingHandler(uint8_t code);

// One solid brush and the colour it was made with.
struct TwSolidSlot {
  GBrush* brush = nullptr;
  uint32_t colour = 0;
};

// A surface: the screen (identifier 0) or an off-screen bitmap.
struct TwSurface {
  uint32_t id = 0;
  uint32_t dirty = 0;
  uint32_t width = 0, height = 0;
  GBitmap* bitmap = nullptr;
  HGDC gdc = nullptr;
  int32_t savedX = 0, savedY = 0;
  uint32_t paletteDirty = 0;
  // Drawing state.
  GraphRegion selectedClip = nullptr;
  GraphRegion pendingClip = nullptr;
  uint8_t textMode = 0;  // 0 transparent, 1 opaque
  uint32_t textColour = 0, textBkColour = 0;
  TwSolidSlot textSlot, fillSlot, commandSlot;
  GBrush* pattern = nullptr;
  uint8_t brushKind = 0;  // 1 solid (command slot), 0 pattern
  bool brushNeedsRestore = false;
  bool selectedSolid = false;
  uint32_t selectedColour = 0;
  GBrush* selectedBrush = nullptr;
  uint32_t penColour = 0;
  int32_t pathRop2 = 0;
  int32_t originX = -1, originY = -1;
};

struct TwSsbSlot {
  uint32_t inUse = 0;
  GraphRect rect{};
  GBitmap* bitmap = nullptr;
};

constexpr uint32_t kTwMaxSurfaces = 512;

struct TwDrawState {
  TwSurface* slots[kTwMaxSurfaces] = {};
  TwSurface* current = nullptr;
  HGDC work = nullptr;  // for saved screen bits and palettes
  uint8_t ssbCount = 0;
  TwSsbSlot* ssb = nullptr;
};

// Session start and stop of the drawing part (called by Tw2Start / Tw2Stop):
// the screen surface in slot 0, the work GDC and the saved-screen-bits table
// of the host's capability 1. Start returns 0 or 2 (out of memory).
int32_t TwDrawStart(TwChannelState* tw);
void TwDrawStop(TwChannelState* tw);

// Surfaces.
int32_t Tw2AllocSurface(TwChannelState* tw, TwSurface** out);
int32_t Tw2InitSurface(TwChannelState* tw, TwSurface** out);
void Tw2FreeSurface(TwSurface* surface);
int32_t Tw2ReportSurface(TwChannelState* tw, uint32_t id, uint32_t width, uint32_t height, uint8_t code);
void TwMakeSurfaceCurrent(TwChannelState* tw, TwSurface* surface);
TwSurface* TwCurrentSurface(TwChannelState* tw);
int32_t Tw2CmdCreateSurface(TwChannelState* tw);
int32_t Tw2CmdDeleteSurface(TwChannelState* tw);
int32_t Tw2CmdChangeSurface(TwChannelState* tw);

// Host coordinates cut to a range the graphics layer computes with safely
// (far beyond any surface, so nothing visible changes).
constexpr int32_t kTwCoordLimit = 1 << 24;
inline int32_t TwCoord(int32_t v) { return v < -kTwCoordLimit ? -kTwCoordLimit : v > kTwCoordLimit ? kTwCoordLimit : v; }
inline GraphRect TwSaneRect(const GraphRect& r) {
  return GraphRect{TwCoord(r.left), TwCoord(r.top), TwCoord(r.right), TwCoord(r.bottom)};
}

// Drawing state.
bool Tw2ColorsEqual(uint32_t a, uint32_t b);
bool TwRopUsesSource(uint8_t rop);
bool TwRopUsesPattern(uint8_t rop);
void Tw2ApplyClipRegion(TwSurface* s);
void Tw2RemoveClipRegion(TwSurface* s);
void Tw2SelectSolidBrush(TwSurface* s, uint32_t colour, TwSolidSlot* slot);
void Tw2RestoreBrush(TwSurface* s);
void Tw2RealizePalette(TwChannelState* tw);
// Appends to the frame dirty-rectangle list in dirty-rectangle mode; when the
// list is full the last entry grows to cover the rectangle as well.
void TwAddFrameDirty(TwChannelState* tw, int32_t x, int32_t y, int32_t width, int32_t height);

// GDC_setBits cut to the surface's bitmap and to the source bitmap first:
// the layer clips only to a selected clip region, and the host's rectangles
// may reach past either edge.
uint32_t TwSetBits(TwSurface* s, int32_t x, int32_t y, int32_t width, int32_t height, int32_t sx, int32_t sy,
                   const void* bits, const GBitmapInfo* info, uint32_t rop);

// Block transfers.
int32_t Tw2CmdPartialBitbltTrick(TwChannelState* tw);
int32_t Tw2CmdBitbltTrick(TwChannelState* tw);
int32_t Tw2CmdSrcToSrcBlt(TwChannelState* tw);
int32_t Tw2CmdBitBlt(TwChannelState* tw);

// Brushes, fills, clipping, palette.
int32_t Tw2CmdChangeClipRegion(TwChannelState* tw);
int32_t Tw2CmdNewSolidBrush(TwChannelState* tw);
int32_t Tw2CmdNewPatternBrush(TwChannelState* tw);
int32_t Tw2CmdChangePalette(TwChannelState* tw);
int32_t Tw2CmdSolidFill(TwChannelState* tw);
int32_t Tw2CmdSolidFillWithNewColor(TwChannelState* tw);
int32_t Tw2CmdSolidFillWithOutClipping(TwChannelState* tw);
int32_t Tw2CmdSolidFillNewColorWithOutClipping(TwChannelState* tw);
int32_t Tw2CmdGradientFill(TwChannelState* tw);
// A 1-bit pattern widened to 4 bits per pixel: source rows of `srcStride`
// bytes, destination rows of `dstStride` bytes; false when it does not fit.
bool TwWidenPattern(const uint8_t* src, uint32_t width, uint32_t height, uint32_t srcStride, uint8_t* dst,
                    uint32_t dstStride);

// Text and paths.
int32_t Tw2CmdChangeTextMode(TwChannelState* tw);
int32_t Tw2CmdChangeTextColor(TwChannelState* tw);
int32_t Tw2CmdChangeTextBackgroundColor(TwChannelState* tw);
int32_t Tw2CmdTextOut(TwChannelState* tw);
int32_t Tw2CmdDrawPath(TwChannelState* tw);

// Pointer.
int32_t Tw2CmdSetMousePointer(TwChannelState* tw);
int32_t Tw2CmdHideMousePointer(TwChannelState* tw);
int32_t Tw2CmdRestoreMousePointer(TwChannelState* tw);

// Saved screen bits.
int32_t Tw2CmdSaveSsb(TwChannelState* tw);
int32_t Tw2CmdRestoreAndFreeSsb(TwChannelState* tw);
int32_t Tw2CmdFreeSsb(TwChannelState* tw);
void FreeSsbSlot(TwDrawState* d, uint8_t slot);

// H.264 (tw_h264.h has the bitmap path).
int32_t Tw2CmdH264Start(TwChannelState* tw);
int32_t Tw2CmdH264Continue(TwChannelState* tw);

// What the drawing commands need of the session view and the engine; null
// members do nothing.
struct TwDrawServices {
  void (*adjustViewportForCaret)(float x, float y, float width, float height);
  // Set-information class 7: redraw this region from the local video buffer.
  // The region may be taken (the handle is then null).
  void (*redrawRegion)(TwChannelState* tw, GraphRegion* region);
};
void Tw_setDrawServices(const TwDrawServices* services);
const TwDrawServices& Tw_draw();

// The session screen of a run without a session view (the launch runner):
// when the engine gave the channel no window, `window` supplies one for a
// session of width x height, and the channel makes its screen context and
// back buffer; `ending` sees the screen context just before a session
// stops. Null members: none.
struct EngineWindow;
struct TwSessionScreen {
  EngineWindow* (*window)(uint32_t width, uint32_t height);
  void (*ending)(HGDC screen);
};
void Tw_setSessionScreen(const TwSessionScreen* screen);
