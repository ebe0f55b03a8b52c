#pragma once
// The part of a session window the screen glue reads and writes: the view,
// its screen device context and the sizes. The engine's window record is
// one of these; which window is current, and the displays' size while none
// has a surface, are the engine's to say, through the hooks it installs.

#include <cstdint>

struct GdcRecord;

struct ScreenWindow {
  void* nativeView = nullptr;  // the session view, null when there is none
  int32_t visible = 0;
  GdcRecord* primary = nullptr;  // the screen device context
  int32_t displayState = 0;
  int32_t sessionWidth = 0, sessionHeight = 0;
  int32_t visibleWidth = 0, visibleHeight = 0;
  int32_t drawingWidth = 0, drawingHeight = 0;
  int32_t viewX = 0, viewY = 0;  // view origin in the session (panning)
};

struct ScreenWindowHooks {
  ScreenWindow* (*current)();  // null while no session window is current
  void (*desktopSize)(int32_t* width, int32_t* height);  // all displays together
  // Asks the host to paint the whole window again: 0, or the engine's error.
  int32_t (*invalidateAll)(ScreenWindow* window);
};
// Non-owning; null detaches (no window, a desktop of no size).
void GA_setScreenWindowHooks(const ScreenWindowHooks* hooks);
