// Off-screen surfaces, the screen surface of a session, and the table of
// drawing handlers the command stream asks for.

#include <cstdio>
#include <cstdlib>
#include <new>

#include "channels/tenvex/tw_draw.h"
#include "engine/core/engine_object.h"
#include "graphics/screen.h"
#include "runtime/log/trace.h"

namespace {

// Keeps a session's drawing surfaces and routes drawing commands to them. TwDrawStart builds the
// drawing state with the screen in slot 0, the create, delete and change commands then fill, empty
// and select slots, and TwDrawStop frees everything. TwDrawingHandler gives out one shared entry
// function, which finds the real handler from the current command code and settles a pending
// palette change before calling it. The command reader's last point belongs to the current
// surface, so a switch goes through TwMakeSurfaceCurrent, which stores and reloads it.
TwDrawServices gDrawServices{};
TwSessionScreen gSessionScreen{};

// In a run that asks for a session screen: a screen context from the
// supplied window when the engine gave none, and a back buffer of the
// session's size when the screen context has none yet.
void makeSessionScreen(TwChannelState* tw) {
  if (!gSessionScreen.window) return;
  if (!tw->screen) {
    EngineWindow* window = gSessionScreen.window(tw->s.width, tw->s.height);
    if (!window || TWInitWindow(tw, window) != 0 || !tw->screen) return;
  }
  // A back buffer that is already there is kept, whatever its size.
  if (tw->screen->bitmap) return;
  uint32_t f = tw->s.pixelFormat;
  // Formats 7 and up get 32 bits a pixel, 5 and 6 get 16, and lower ones 8.
  int32_t depth = f >= 7 ? 32 : f >= 5 ? 16 : 8;
  int32_t rc = -1;
  auto create = [&] { rc = GA_MacAPI_CreateBackBuffer(tw->screen, depth, int32_t(tw->s.width), int32_t(tw->s.height)); };
  platform::SerialQueue& queue = GA_GetScreenGCD_dispatch_queue();
  // Already on the screen queue, the call is made directly: waiting synchronously for the queue
  // one is running on would never end.
  if (queue.isCurrent()) create();
  else queue.sync(create);
  if (rc != 0)
    RXP_TRACE(kTraceTw, kTraceError, "Tenvex: no back buffer for the %ux%u session screen", unsigned(tw->s.width),
              unsigned(tw->s.height));
}

// The render hooks take the region when they redraw it.
void defaultRedraw(TwChannelState* tw, GraphRegion* region) {
  if (!tw->engine) return;
  RXPEngSetInformation(static_cast<RXPEngSession*>(tw->engine), 7, region, sizeof *region);
}

TwDrawState* drawOf(TwChannelState* tw) { return tw->draw; }

// Every drawing command realises a pending palette change first; a run of
// palette changes is realised once, before the next other command.
int32_t drawingEntry(TwChannelState* tw);

// A null result marks a code that is not a drawing command; TwDrawingHandler relies on that to
// refuse it.
TwHandler realHandler(uint8_t code) {
  switch (code) {
    case 0x91: return Tw2CmdSetMousePointer;
    case 0x92: return Tw2CmdHideMousePointer;
    case 0x93:
    case 0x94:
    case 0x95: return Tw2CmdChangeClipRegion;
    case 0x96: return Tw2CmdNewSolidBrush;
    case 0x97: return Tw2CmdNewPatternBrush;
    case 0x98: return Tw2CmdChangeTextMode;
    case 0x99: return Tw2CmdChangeTextColor;
    case 0x9A: return Tw2CmdChangeTextBackgroundColor;
    case 0x9B: return Tw2CmdChangePalette;
    case 0x9C: return Tw2CmdSolidFill;
    case 0x9D: return Tw2CmdSolidFillWithNewColor;
    case 0x9E: return Tw2CmdSolidFillWithOutClipping;
    case 0x9F: return Tw2CmdSolidFillNewColorWithOutClipping;
    case 0xA0: return Tw2CmdPartialBitbltTrick;
    case 0xA1: return Tw2CmdBitbltTrick;
    case 0xA2: return Tw2CmdSrcToSrcBlt;
    case 0xA3: return Tw2CmdBitBlt;
    case 0xA4: return Tw2CmdTextOut;
    case 0xA5: return Tw2CmdDrawPath;
    case 0xB1: return Tw2CmdSaveSsb;
    case 0xB2: return Tw2CmdRestoreAndFreeSsb;
    case 0xB3: return Tw2CmdFreeSsb;
    case 0xB4: return Tw2CmdCreateSurface;
    case 0xB5: return Tw2CmdDeleteSurface;
    case 0xB6: return Tw2CmdChangeSurface;
    case 0xBC: return Tw2CmdRestoreMousePointer;
    case 0xC2: return Tw2CmdH264Start;
    case 0xC3: return Tw2CmdH264Continue;
    case 0xC4: return Tw2CmdGradientFill;
    default: return nullptr;
  }
}

// The check for tw->draw here matters to the surface commands below, which use the drawing state
// without testing it.
int32_t drawingEntry(TwChannelState* tw) {
  uint8_t code = tw->s.currentCode;
  TwHandler h = realHandler(code);
  if (!h || !tw->draw) return 2;  // no session surfaces: nothing to draw on
  if (code != 0x9B) {
    // The flag is kept per surface and tested before the handler runs, so a 0xB6 surface change
    // settles the palette of the surface being left, not of the one it selects.
    TwSurface* s = tw->draw->current;
    if (s && s->paletteDirty) {
      RXP_TRACE(kTraceTw, 1, "pSurf->PaletteDirty is TRUE, realize it before using it\n");
      Tw2RealizePalette(tw);
      s->paletteDirty = 0;
    }
  }
  return h(tw);
}

void destroyRegion(GraphRegion* r) {
  if (*r) Region_destroy(r);
  *r = nullptr;
}

}  // namespace

// The same function comes back for each known code, so s.currentCode must be set before the
// handler is called.
TwHandler TwDrawingHandler(uint8_t code) { return realHandler(code) ? drawingEntry : nullptr; }

void Tw_setSessionScreen(const TwSessionScreen* screen) { gSessionScreen = screen ? *screen : TwSessionScreen{}; }

void Tw_setDrawServices(const TwDrawServices* services) { gDrawServices = services ? *services : TwDrawServices{}; }
const TwDrawServices& Tw_draw() {
  static bool defaulted = false;
  // Filling the default in here, not in the setter, also covers a run in which Tw_setDrawServices
  // was never called.
  if (!defaulted) {
    defaulted = true;
    if (!gDrawServices.redrawRegion) gDrawServices.redrawRegion = defaultRedraw;
  }
  return gDrawServices;
}

// On success the caller owns the record; on failure *out is null and the result is 2.
int32_t Tw2AllocSurface(TwChannelState* tw, TwSurface** out) {
  *out = new (std::nothrow) TwSurface();
  if (*out) return 0;
  RXP_TRACE(kTraceTw, kTraceError, "Failed to allocate memory for a new surface structure");
  Tw_panic("Tw2AllocSurface", __LINE__);
  (void)tw;
  return 2;
}

int32_t Tw2InitSurface(TwChannelState* tw, TwSurface** out) {
  // The record's initial values are the drawing defaults.
  return Tw2AllocSurface(tw, out);
}

void Tw2FreeSurface(TwSurface* s) {
  if (!s) return;
  // The clip region, the brush and the bitmap are each taken out of the context before they are
  // destroyed, so that the context never refers to a freed object.
  if (s->gdc && s->selectedClip) TwG().selectClipRegion(s->gdc, nullptr);
  // Both fields can hold the same region; forgetting one of them keeps it from being destroyed
  // twice.
  if (s->selectedClip == s->pendingClip) s->selectedClip = nullptr;
  destroyRegion(&s->pendingClip);
  destroyRegion(&s->selectedClip);
  if (s->gdc && s->selectedBrush) TwG().selectBrush(s->gdc, nullptr);
  for (GBrush** b : {&s->textSlot.brush, &s->fillSlot.brush, &s->commandSlot.brush, &s->pattern})
    if (*b) Brush_destroy(b);
  if (s->bitmap) {
    if (s->gdc) TwG().selectBitmap(s->gdc, nullptr);
    Bitmap_destroy(&s->bitmap);
  }
  // Surface 0 borrows tw->screen as its context, so only the contexts of the other surfaces are
  // destroyed here.
  if (s->id != 0 && s->gdc) TwG().destroy(&s->gdc);
  delete s;
}

namespace {

// Frees the surface of a slot and empties it; a current surface that goes
// with it is forgotten.
void freeSlot(TwDrawState* d, uint32_t id) {
  if (TwSurface* s = d->slots[id]) {
    if (d->current == s) d->current = nullptr;
    Tw2FreeSurface(s);
  }
  d->slots[id] = nullptr;
}

}  // namespace

// Code 22 for surface 3 at 800 by 600 goes out as 16 03 82 58 03 20 in hex: code, id, then the
// pair with the height first.
int32_t Tw2ReportSurface(TwChannelState* tw, uint32_t id, uint32_t width, uint32_t height, uint8_t code) {
  TwPacket p;
  p.byte(code).varint(id).pair(width, height);
  return SendToServer(tw, p);
}

TwSurface* TwCurrentSurface(TwChannelState* tw) { return tw->draw ? tw->draw->current : nullptr; }

// Relative coordinates thus go on from where each surface left off. The drawing state and the
// surface must both exist; selecting the surface that is already current changes nothing.
void TwMakeSurfaceCurrent(TwChannelState* tw, TwSurface* surface) {
  TwDrawState* d = drawOf(tw);
  TwCommandReader& r = tw->s.reader;
  if (d->current) {
    d->current->savedX = r.lastX;
    d->current->savedY = r.lastY;
  }
  r.lastX = surface->savedX;
  r.lastY = surface->savedY;
  d->current = surface;
}

int32_t TwDrawStart(TwChannelState* tw) {
  TwDrawStop(tw);
  // This may set tw->screen, so it has to come before the screen surface takes its context from
  // there.
  makeSessionScreen(tw);
  auto* d = new (std::nothrow) TwDrawState();
  if (!d) return 2;
  // Stored before the next allocation so that TwDrawStop can free it if that one fails.
  tw->draw = d;
  TwSurface* screen = nullptr;
  if (Tw2InitSurface(tw, &screen) != 0) {
    TwDrawStop(tw);
    return 2;
  }
  screen->gdc = tw->screen;
  screen->width = tw->s.width;
  screen->height = tw->s.height;
  d->slots[0] = screen;
  d->current = screen;
  tw->s.reader.lastX = screen->savedX;
  tw->s.reader.lastY = screen->savedY;
  if (tw->screen) TwG().createCompatible(tw->screen, &d->work);
  // The saved-screen-bits table of the host's capability 1.
  if (const TwCapRecord* caps = tw->s.hostCaps) {
    const TwCapRecord& c = caps[1];
    // The count is a single byte, so there are at most 255 slots, and a count of zero leaves the
    // table out.
    if (c.id == 1 && c.length >= 1 && c.body && c.body[0]) {
      d->ssb = new (std::nothrow) TwSsbSlot[c.body[0]]();
      // Without the table there are no slots: a count is never kept without it.
      d->ssbCount = d->ssb ? c.body[0] : 0;
      if (!d->ssb)
        RXP_TRACE(kTraceTw, kTraceError, "EnableSsb: no memory for %u slots, none kept", unsigned(c.body[0]));
    }
  }
  return 0;
}

void TwDrawStop(TwChannelState* tw) {
  TwDrawState* d = tw->draw;
  if (!d) return;
  if (tw->screen && gSessionScreen.ending) gSessionScreen.ending(tw->screen);
  // The slots' contents go first, while the array that holds them still exists.
  for (uint8_t i = 0; i < d->ssbCount; ++i) FreeSsbSlot(d, i);
  delete[] d->ssb;
  for (TwSurface*& s : d->slots) {
    Tw2FreeSurface(s);
    s = nullptr;
  }
  if (d->work) {
    // Code that holds the frame lock can't be running while the work context is destroyed.
    std::lock_guard<std::mutex> lock(Tw_frame().frameLock);
    TwG().destroy(&d->work);
  }
  delete d;
  tw->draw = nullptr;
}

int32_t Tw2CmdCreateSurface(TwChannelState* tw) {
  TwCommandReader* r = &tw->s.reader;
  TwDrawState* d = drawOf(tw);
  TwSkip(r, 1);
  uint32_t id = TwReadVarint(r);
  // The first limit is the session's and starts at 1, which lets only id 0 through until it is
  // raised; the second keeps the index inside the slot array.
  if (id >= tw->s.surfaceCount || id >= kTwMaxSurfaces) return 4;
  RXP_TRACE(kTraceTw, 1, "SurfaceId = %d", int(id));
  uint32_t w = 0, h = 0;
  TwReadUnsignedPair(r, &w, &h);
  RXP_TRACE(kTraceTw, 1, "Width = %d Height = %d", int(w), int(h));
  // Slot 0 is the screen, which stays as it is.
  if (id == 0) {
    RXP_TRACE(kTraceTw, kTraceError, "Tw2CmdCreateSurface: surface 0 is the screen; command ignored");
    return 4;
  }
  // Operands past the end read as zeros, so a command cut short stops here, before anything has
  // changed.
  if (r->overrun) return 2;
  TwSurface* s = nullptr;
  if (Tw2InitSurface(tw, &s) != 0) return 2;
  s->width = w;
  s->height = h;
  s->id = id;
  if (!tw->screen || TwG().createCompatible(tw->screen, &s->gdc) != kGraphOk) {
    delete s;
    return 2;
  }
  GBitmapInfo info{int32_t(w), int32_t(h), tw->s.pixelFormat, nullptr};
  // Empty or oversized surfaces are turned down before Bitmap_create is called. Either failure is
  // reported to the host with code 22, but the surface still goes into its slot without a bitmap,
  // so later commands can select it.
  if (w == 0 || h == 0 || w > kTwMaxSurfaceDimension || h > kTwMaxSurfaceDimension ||
      Bitmap_create(tw->screen, &info, nullptr, &s->bitmap) != kGraphOk) {
    RXP_TRACE(kTraceTw, kTraceError, "Tw2CmdCreateSurface: Bitmap_create failed");
    s->bitmap = nullptr;
    Tw2ReportSurface(tw, id, w, h, 22);
    s->dirty = 1;
  }
  TwG().selectBitmap(s->gdc, s->bitmap);
  // A surface already in the slot is replaced and freed.
  freeSlot(d, id);
  d->slots[id] = s;
  if (!d->current) d->current = d->slots[0] ? d->slots[0] : s;
  TwMakeSurfaceCurrent(tw, s);
  return 0;
}

int32_t Tw2CmdDeleteSurface(TwChannelState* tw) {
  TwCommandReader* r = &tw->s.reader;
  TwDrawState* d = drawOf(tw);
  TwSkip(r, 1);
  uint32_t id = TwReadVarint(r);
  if (id >= tw->s.surfaceCount || id >= kTwMaxSurfaces) return 4;
  if (id == 0) {
    RXP_TRACE(kTraceTw, kTraceError, "Tw2CmdDeleteSurface: surface 0 is the screen; command ignored");
    return 4;
  }
  if (d->current && d->current->id == id) {
    RXP_TRACE(kTraceTw, 1, "Delete current surface \n");
    // The switch comes before the free, because freeSlot would otherwise leave no current surface
    // and later drawing commands would have no target.
    if (d->slots[0]) TwMakeSurfaceCurrent(tw, d->slots[0]);
  }
  freeSlot(d, id);
  return 0;
}

int32_t Tw2CmdChangeSurface(TwChannelState* tw) {
  TwCommandReader* r = &tw->s.reader;
  TwDrawState* d = drawOf(tw);
  TwSkip(r, 1);
  uint32_t id = TwReadVarint(r);
  if (id >= tw->s.surfaceCount || id >= kTwMaxSurfaces) return 4;
  // An empty slot is not an error: the current surface stays selected and the result is still 0.
  if (TwSurface* s = d->slots[id]) TwMakeSurfaceCurrent(tw, s);
  return 0;
}
