#pragma once
// Pointer input from the session view to the engine: button codes and
// double clicks, moves with edge scrolling, and the wheel. The posting
// functions run on the main thread and hop to the engine queue.

#include <cstdint>

#include "engine/core/display.h"
#include "engine/core/window_event.h"

enum : uint8_t { kMouseDoubleClick = 0x80 };
constexpr uint8_t kWheelButtonCode = 0x20;
// The extended record's horizontal wheel (right positive).
constexpr uint8_t kHorizontalWheelButtonCode = 0x40;
constexpr int16_t kWheelNotch = 120;

// Press and release codes and the button flags of a button index (0 left,
// 1 right, 2 middle, 3 and 4 the further left and right buttons).
struct MouseButtonCodes {
  uint8_t press, release, flags;
};
MouseButtonCodes Mouse_buttonCodes(int index);

// x and y are view coordinates when a window is given; the point is clamped
// to the current window's desktop and handed to its input callback as a
// mouse event of one point record.
int32_t PAL_SendMouseInput(EngineWindow* window, int32_t x, int32_t y, uint8_t buttonCode, uint8_t buttonFlags,
                           int16_t value);
// point: x in the high and y in the low 16 bits.
void PALMouseButton(EngineWindow* window, uint32_t point, int pressed, double timeSeconds, int button);
int PAL_PostMouseButtonDown(EngineWindow* view, int32_t x, int32_t y, double timeSeconds, uint16_t modifiers,
                            int button);
int PAL_PostMouseButtonUp(EngineWindow* view, int32_t x, int32_t y, double timeSeconds, int button);
void PAL_PostMouseWheel(EngineWindow* view, int32_t x, int32_t y, int32_t notches);
void PAL_PostMouseHorizontalWheel(EngineWindow* view, int32_t x, int32_t y, int32_t notches);
void PAL_PostMouseMove(EngineWindow* view, int32_t x, int32_t y);
void PAL_ReportMouseMovement(EngineWindow* window, int32_t x, int32_t y);
// Forgets button and move state (tests, engine end).
void Mouse_resetState();
