#pragma once
// The session's screen device context: its surface (the back buffer), the
// five-slot dirty list, the flush to the session view, the bitmap-data record
// for the renderer, session images and the serial screen queue.

#include <cstdint>
#include <memory>
#include <optional>

#include "graphics/graph.h"
#include "graphics/screen_window.h"
#include "platform/image.h"
#include "platform/serial_queue.h"

// The current window's surface, session size and colour depth (the window
// is the engine's, through the screen-window hooks).
HGDC Wnd_getCurrentSurface();
int32_t Wnd_getSessionSize(int32_t* width, int32_t* height);
int32_t Wnd_getColorDepth();
// Flushes the current window's dirty list when at least `minIntervalMs` of
// the platform clock passed since the last flush.
void Wnd_flushIfDue(uint32_t minIntervalMs, int losslessText);
// A rectangle of the session to show again at the next flush even when
// nothing was drawn into it (top, left, bottom, right); after four pending
// ones the whole view is shown.
void Wnd_queueRefresh(GShortRect rect);
// Whether a flush would draw anything (dirty rectangles or queued refreshes),
// and a nudge called (on any thread) whenever some is added, so that the
// display timer can stop while there is none.
bool Wnd_hasFlushWork();
void Wnd_setFlushNudge(void (*nudge)());
// A host's ping was taken, after everything the host sent before it: counted
// and the display timer woken, so that the rest it comes to next is reported
// with the count (the host's drawing before the ping is on screen by then).
void Wnd_noteHostPing();
uint32_t Wnd_hostPingsTaken();

// The session view's side of a flush. The session SDK's renderer implements
// it; `rects` are the flushed rectangles cut to the visible area, in view
// coordinates (none when only a lossless-text redraw was asked for).
class SessionScreenRenderer {
 public:
  virtual ~SessionScreenRenderer() = default;
  virtual void redrawSessionScreen(void* nativeView, const GShortRect* rects, int count, int losslessText) = 0;
};
// Non-owning; null detaches.
void GA_setSessionScreenRenderer(SessionScreenRenderer* renderer);

// The renderer's record of the surface. `pixels` points into the surface
// itself: take and use it on the screen queue.
struct SessionBitmapData {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t reserved1[2] = {};
  uint32_t format = 0;        // 2 for 8-bit surfaces, 5 for 16-bit, 8 otherwise
  uint32_t bitsPerPixel = 0;  // 8, 16 or 32
  uint32_t stride = 0;
  uint8_t* pixels = nullptr;
  uint32_t reserved2[2] = {};
  // What changed since the last upload (top, left, bottom, right); all zero,
  // as made here, means the whole bitmap.
  GShortRect dirty{};
  uint8_t colourOrder = 0;
  uint8_t losslessText = 0;
};

// Installs the screen glue as the layer's host services.
void GA_MacAPI_InstallHostServices();

platform::SerialQueue& GA_GetScreenGCD_dispatch_queue();

int32_t GA_MacAPI_InitialiseGDC(ScreenWindow* window, int32_t depth);
int32_t GA_MacAPI_CreateBackBuffer(HGDC gdc, int32_t depth, int32_t width, int32_t height);
int32_t GA_MacAPI_ReleaseBackBuffer(ScreenWindow* window);
void GA_MacAPI_AddDirtyRect(HGDC gdc, GShortRect rect);
void GA_MacAPI_FlushDirtyRects(HGDC gdc, int losslessText);
// `context`: an image to draw the session into (the view's drawing context),
// or null.
void GA_MacAPI_RefreshRects(ScreenWindow* window, platform::Image* context, const GShortRect* rects, int count,
                            int losslessText);
void GA_MacAPI_DrawSessionImage(ScreenWindow* window, platform::Image* context, HGDC gdc, const GShortRect* rects,
                                int count, int losslessText);
// The surface (its 32-bit companion when it has one) as an RGBA image.
std::optional<platform::Image> GA_MacAPI_CreateImageFromBitmap(const GBitmap* surface);
std::optional<platform::Image> GA_MacAPI_CreateSessionImage();
std::unique_ptr<SessionBitmapData> GA_MacAPI_CreateBitMapDataFromSessionBackBuffer();
uint8_t* GA_ConvertIndexedToRGBA(uint8_t* destination, const uint8_t* indices, size_t count);
// The rectangle (y from the top) of what the session view shows. Without a
// GPU view the view shows the surface, so the surface is read.
std::optional<platform::Image> GA_MacAPI_CreateImageFromGLRect(int32_t x, int32_t y, int32_t width, int32_t height);
// The colour space session images are in: one shared object, a reference
// for each caller.
struct DeviceColourSpace {
  const char* name;  // "DeviceRGB"
};
std::shared_ptr<const DeviceColourSpace> GA_MacAPI_GetDeviceRGB();
// Asks the host to repaint the whole current window.
int32_t GA_MacAPI_RefreshSessionWindowFromServer();
int GA_MacAPI_GetSessionSize(int32_t* width, int32_t* height);
int32_t GA_MacAPI_GetSessionColorDepth();
void GA_MacAPI_GetSessionWindowRect(GShortRect* out, const ScreenWindow* window);
void* GA_MacAPI_PassHandle(void* handle);
ScreenWindow* GA_MacAPI_GetCurrentSessionWindow(void** nativeView);

// Process-wide flags set when a surface is made.
bool GA_is32BitScreen();
bool GA_colourOrderFlag();
