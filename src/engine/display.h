#pragma once
// The display side of the platform layer: the current engine window and its
// geometry, the displays and the desktop rectangle, the session resolution,
// the display-change handler that renegotiates the Tenvex display
// capabilities, and the pacing of screen flushes.

#include <cstdint>

#include "engine/host_glue.h"

// Top, left, bottom, right; empty unless top < bottom and left < right.
struct PalRect {
  int16_t top, left, bottom, right;
  bool operator==(const PalRect&) const = default;
};
inline bool Rect_isEmpty(const PalRect& r) { return !(r.top < r.bottom && r.left < r.right); }
void Rect_union(const PalRect* first, const PalRect* second, PalRect* out);

// The engine window as the pointer and display code sees it.
struct PalWindow {
  void* nativeWindow = nullptr;
  void* userData = nullptr;  // the engine handle
  WndDeliverProc callback = nullptr;
  void* callbackData = nullptr;
  void* surface = nullptr;
  bool surfaceReady = false;
  uint32_t colourDepth = 0;
  int32_t surfaceWidth = 0, surfaceHeight = 0;
  int32_t desktopWidth = 0, desktopHeight = 0;
  int32_t viewWidth = 0, viewHeight = 0;
  int32_t originX = 0, originY = 0;
  int32_t scrollX = 0, scrollY = 0;
  int32_t extendedMode = 0;
  int32_t secure = 0;
};

// What the graphics layer lends the display code; installed by the graphics
// area. Missing hooks do nothing (a session rectangle of all zeros).
struct DisplayGraphicsHooks {
  void (*releaseBackBuffer)(PalWindow* window);
  void (*flushDirtyRects)(void* surface);
  void (*sessionWindowRect)(PalWindow* window, PalRect* out);
  void (*cursorMoveIn)();  // the cursor hooks after an outside phase
};
void Display_setGraphicsHooks(const DisplayGraphicsHooks* hooks);
void Display_sessionWindowRect(PalWindow* window, PalRect* out);
void Display_cursorMoveIn();

void Wnd_setCurrent(PalWindow* window);
int Wnd_clearCurrent(PalWindow* window);
// Handed out only while the engine's window flag is set.
PalWindow* Wnd_getCurrent();
void* Wnd_getCurrentSurface();
uint32_t Wnd_getColorDepth();
int32_t Wnd_getSessionSize(int32_t* width, int32_t* height);
void Wnd_free(PalWindow* window);
int32_t Wnd_scrollBy(PalWindow* window, int32_t dx, int32_t dy);
void Wnd_flushIfDue(uint32_t intervalMs, void* argument);

int Display_enumStart(int* cursor);
// The display's rectangle and work area, or false after the last display.
bool Display_enumNext(int* cursor, PalRect* rect, PalRect* workArea);
int Display_count();
void Display_getDesktopRect(PalRect* out, int mode);
int Display_getSessionResolution(uint16_t* heightAndWidth);

// The Tenvex channel's display-capabilities record.
struct DisplayCapsRecord {
  uint32_t flags;
  uint16_t height;
  uint16_t width;
  uint16_t colour;
  uint8_t rest[46];
};
static_assert(sizeof(DisplayCapsRecord) == 56);

int32_t UpdateTWMonitorCaps();
int32_t MyDisplayReconfigurationHandler();
// Marks an update as running (tests of the busy answer).
void Display_setUpdateBusy(bool busy);
