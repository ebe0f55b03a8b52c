#pragma once
// The display side of the platform layer: the current engine window and its
// geometry, the displays and the desktop rectangle, the session resolution,
// the display-change handler that renegotiates the Tenvex display
// capabilities, and the pacing of screen flushes.

#include <cstdint>

#include "engine/core/host_glue.h"

// Top, left, bottom, right; empty unless top < bottom and left < right.
struct PalRect {
  int16_t top, left, bottom, right;
  bool operator==(const PalRect&) const = default;
};
inline bool Rect_isEmpty(const PalRect& r) { return !(r.top < r.bottom && r.left < r.right); }
void Rect_union(const PalRect* first, const PalRect* second, PalRect* out);

// What the graphics layer lends the display code; installed by the graphics
// area. Missing hooks do nothing (a session rectangle of all zeros).
struct DisplayGraphicsHooks {
  void (*releaseBackBuffer)(EngineWindow* window);
  void (*sessionWindowRect)(EngineWindow* window, PalRect* out);
  void (*cursorMoveIn)();  // the cursor hooks after an outside phase
};
void Display_setGraphicsHooks(const DisplayGraphicsHooks* hooks);
void Display_sessionWindowRect(EngineWindow* window, PalRect* out);
void Display_cursorMoveIn();

// The current engine window. Its surface, session size, colour depth and
// the flush of its dirty rectangles are the screen glue's
// (graphics/screen.h).
void Wnd_setCurrent(EngineWindow* window);
int Wnd_clearCurrent(EngineWindow* window);
// Handed out only while the engine's window flag is set.
EngineWindow* Wnd_getCurrent();
void Wnd_free(EngineWindow* window);
// While the host ends its frames itself (the Tenvex end-of-frame capability)
// the display timer leaves the flush to the end of each frame.
void Display_setEndOfFrameMode(bool on);
bool Display_endOfFrameMode();
int32_t Wnd_scrollBy(EngineWindow* window, int32_t dx, int32_t dy);

int Display_enumStart(int* cursor);
// The display's rectangle and work area, or false after the last display.
bool Display_enumNext(int* cursor, PalRect* rect, PalRect* workArea);
int Display_count();
void Display_getDesktopRect(PalRect* out, int mode);
int Display_getSessionResolution(uint16_t* heightAndWidth);

// The Tenvex channel's display-capabilities record, laid out as the channel
// reads and writes it (information class 31): depth word, width, height.
struct DisplayCapsRecord {
  uint32_t flags;
  uint16_t depth;
  uint16_t width;
  uint16_t height;
  uint16_t colour;
  uint8_t rest[44];
};
static_assert(sizeof(DisplayCapsRecord) == 56);

int32_t UpdateTWMonitorCaps();
int32_t MyDisplayReconfigurationHandler();
// Marks an update as running (tests of the busy answer).
void Display_setUpdateBusy(bool busy);
