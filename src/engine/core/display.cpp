#include "engine/core/display.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/core/engine_object.h"
#include "engine/core/ncs.h"
#include "engine/core/request_layer.h"
#include "engine/core/status.h"
#include "platform/device_environment.h"
#include "runtime/log/trace.h"
#include "runtime/time.h"

namespace {

constexpr int kTraceDisplay = 0x2000000;

std::atomic<EngineWindow*> gCurrent{nullptr};
std::atomic<const DisplayGraphicsHooks*> gHooks{nullptr};
std::atomic<bool> gUpdateBusy{false};
std::atomic<bool> gEndOfFrameMode{false};

int16_t clamp16(double v) { return int16_t(std::clamp(v, -32768.0, 32767.0)); }

// The screen glue asks for the current window and the displays' size here;
// installed when the program starts, before any window is made.
const ScreenWindowHooks kScreenWindowHooks{
    [] { return static_cast<ScreenWindow*>(Wnd_getCurrent()); },
    [](int32_t* width, int32_t* height) {
      PalRect r{};
      Display_getDesktopRect(&r, 2);
      *width = r.right - r.left;
      *height = r.bottom - r.top;
    },
    // Only engine windows are ever current.
    [](ScreenWindow* w) { return Wnd_invalidateAll(static_cast<EngineWindow*>(w)); },
};
[[maybe_unused]] const bool kScreenWindowHooksInstalled = (GA_setScreenWindowHooks(&kScreenWindowHooks), true);

}  // namespace

void Rect_union(const PalRect* a, const PalRect* b, PalRect* out) {
  if (!out) return;
  if (!a || Rect_isEmpty(*a)) {
    *out = b ? *b : PalRect{};
    return;
  }
  if (!b || Rect_isEmpty(*b)) {
    *out = *a;
    return;
  }
  *out = {std::min(a->top, b->top), std::min(a->left, b->left), std::max(a->bottom, b->bottom),
          std::max(a->right, b->right)};
}

void Display_setGraphicsHooks(const DisplayGraphicsHooks* hooks) { gHooks = hooks; }
void Display_setEndOfFrameMode(bool on) { gEndOfFrameMode = on; }
bool Display_endOfFrameMode() { return gEndOfFrameMode.load(); }

void Display_sessionWindowRect(EngineWindow* w, PalRect* out) {
  *out = PalRect{};
  const DisplayGraphicsHooks* h = gHooks.load();
  if (h && h->sessionWindowRect) h->sessionWindowRect(w, out);
}

void Display_cursorMoveIn() {
  const DisplayGraphicsHooks* h = gHooks.load();
  if (h && h->cursorMoveIn) h->cursorMoveIn();
}

void Wnd_setCurrent(EngineWindow* w) { gCurrent = w; }

int Wnd_clearCurrent(EngineWindow* w) {
  EngineWindow* expected = w;
  return w && gCurrent.compare_exchange_strong(expected, nullptr) ? 1 : 0;
}

EngineWindow* Wnd_getCurrent() { return Eng_hasFlag(ENG_FLAG_CONNECTED) ? gCurrent.load() : nullptr; }

void Wnd_free(EngineWindow* w) {
  if (!w) return;
  const DisplayGraphicsHooks* h = gHooks.load();
  if (w->primary && h && h->releaseBackBuffer) h->releaseBackBuffer(w);
  Wnd_clearCurrent(w);
  delete w;
}

int32_t Wnd_scrollBy(EngineWindow* w, int32_t dx, int32_t dy) {
  if (!w) return 0;
  if (w->extendedMode) return w->scrollX;
  auto move = [](int32_t v, int32_t d, int32_t desktop, int32_t view) {
    int32_t limit = std::max(0, desktop - view);
    return std::clamp(v + d, 0, limit);
  };
  w->scrollX = move(w->scrollX, dx, w->desktopWidth, w->viewWidth);
  w->scrollY = move(w->scrollY, dy, w->desktopHeight, w->viewHeight);
  return w->scrollX;
}

int Display_enumStart(int* cursor) {
  if (cursor) *cursor = 0;
  return 1;
}

bool Display_enumNext(int* cursor, PalRect* rect, PalRect* workArea) {
  if (!cursor || *cursor != 0) return false;
  const platform::DeviceEnvironment& env = platform::DeviceEnvironment::current();
  platform::ui::Rect screen = env.screenBounds();
  if (screen.size.height <= 0) return false;
  PalRect r{0, 0, clamp16(screen.size.height), clamp16(screen.size.width)};
  platform::ui::Rect bar = env.statusBarFrame();
  double barSide = std::min(bar.size.width, bar.size.height);
  if (rect) *rect = r;
  if (workArea) {
    *workArea = r;
    workArea->top = clamp16(barSide);
  }
  *cursor = 1;
  return true;
}

int Display_count() {
  int c = 0, n = 0;
  Display_enumStart(&c);
  while (Display_enumNext(&c, nullptr, nullptr)) ++n;
  return n;
}

void Display_getDesktopRect(PalRect* out, int mode) {
  if (!out) return;
  *out = PalRect{};
  int c = 0;
  Display_enumStart(&c);
  PalRect r{}, work{};
  bool first = true;
  while (Display_enumNext(&c, &r, &work)) {
    if (mode == 0 || mode == 3) {
      *out = r;
      return;
    }
    if (first) *out = r;
    else Rect_union(out, &r, out);
    first = false;
  }
}

int Display_getSessionResolution(uint16_t* hw) {
  platform::ui::Rect screen = platform::DeviceEnvironment::current().screenBounds();
  if (screen.size.height <= 0) return 0;
  if (hw) {
    hw[0] = uint16_t(screen.size.height);
    hw[1] = uint16_t(screen.size.width);
  }
  return 1;
}

void Display_setUpdateBusy(bool busy) { gUpdateBusy = busy; }

int32_t UpdateTWMonitorCaps() {
  bool expected = false;
  if (!gUpdateBusy.compare_exchange_strong(expected, true)) {
    RXP_TRACE(kTraceDisplay, 1, "mac_pal:MyDisplayReconfigurationHandler: Return. Busy.");
    return 0;
  }
  RXP_TRACE(kTraceDisplay, 1, "mac_pal:UpdateTWMonitorCaps: Entry.");
  DisplayCapsRecord caps{};
  int32_t rc;
  if (vdGetDisplayCaps(&caps) != 0) {
    RXP_TRACE(kTraceDisplay, kTraceError, "mainExtWndProc: WM_DISPLAYCHANGE: vdGetDisplayCaps() failed");
    rc = -1;
  } else {
    RXP_TRACE(kTraceDisplay, 1, "mac_pal:UpdateTWMonitorCaps: Got display caps.");
    caps.colour = 15;
    caps.flags = 2;
    uint8_t seamless[16] = {};
    bool twi = false;
    if (wdGetSeamlessInfo(seamless, sizeof seamless) == 0) {
      uint32_t a, b;
      std::memcpy(&a, seamless + 8, 4);
      std::memcpy(&b, seamless + 12, 4);
      twi = a == 1 || b == 1;
      if (twi) RXP_TRACE(kTraceDisplay, 1, "mac_pal:UpdateTWMonitorCaps: bSeamless true.");
    }
    PalRect size{};
    if (twi || NCS_config().fullScreen) {
      RXP_TRACE(kTraceDisplay, 1, "mac_pal:UpdateTWMonitorCaps: bSeamless || fullScreen.");
      Display_getDesktopRect(&size, 2);
    }
    // The first display's size is what goes to the host.
    Display_getDesktopRect(&size, 0);
    caps.height = uint16_t(size.bottom - size.top);
    caps.width = uint16_t(size.right - size.left);
    caps.flags |= 1;
    RXP_TRACE(kTraceDisplay, 1, "mac_pal:UpdateTWMonitorCaps: hRes: %u. vRes: %u. Flags: %u.", unsigned(caps.width),
              unsigned(caps.height), unsigned(caps.flags));
    RXP_TRACE(kTraceDisplay, 1, "mac_pal:UpdateTWMonitorCaps: Call vdSetDisplayCaps.");
    rc = vdSetDisplayCaps(&caps);
  }
  RXP_TRACE(kTraceDisplay, 1, "mac_pal:UpdateTWMonitorCaps: Return success: %d.", int(rc));
  gUpdateBusy = false;
  return rc;
}

int32_t MyDisplayReconfigurationHandler() {
  RXP_TRACE(kTraceDisplay, 1, "mac_pal:MyDisplayReconfigurationHandler: Entry.");
  int32_t rc = UpdateTWMonitorCaps();
  RXP_TRACE(kTraceDisplay, 1, "mac_pal:MyDisplayReconfigurationHandler: Return. success: %d.", int(rc));
  return rc;
}
