/*
 * Turns pointer events of the view into single-point mouse events for the current engine window.
 * The posting functions filter by view bounds and button state, then hop to the engine queue,
 * where button codes are chosen, repeated moves dropped and the point clamped before the window's
 * callback gets it. Presses, releases and moves wait for the queue, while wheel steps are handed
 * over without waiting. Button, swallow and last-position state is shared by these paths until the
 * reset.
 */
#include "engine/core/mouse.h"

#include <algorithm>
#include <cstdlib>

#include "engine/core/keyboard.h"
#include "engine/core/message_loop.h"
#include "engine/core/status.h"
#include "platform/serial_queue.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceMouse = 0x2000000;

// The position and deadline belong to the last release; the next press is compared with them to
// detect a double click. The deadline is in seconds.
struct ButtonState {
  bool down = false;
  bool releasePending = false;
  int32_t x = 0, y = 0;
  double deadline = 0;
};

struct MouseState {
  ButtonState buttons[5];
  bool swallowRelease = false;
  bool haveLast = false;
  int32_t lastX = 0, lastY = 0;
  bool wasOutside = false;
};
MouseState g;

bool anyButtonDown() {
  return std::any_of(std::begin(g.buttons), std::end(g.buttons), [](const ButtonState& b) { return b.down; });
}

// Runs on the engine queue, waiting for it (counted from the main thread);
// inline when already there.
void onEngineQueue(const platform::SerialQueue::Task& task, bool wait) {
  // Without wait the task may run after the caller has returned, so it must capture by value. The
  // modifier step of a button press captures a local by reference and therefore has to wait.
  platform::SerialQueue& q = GetEngineMessage_dispatch_queue();
  if (wait) DispatchSyncOnEngineQueue(task);
  else if (q.isCurrent()) task();
  else q.async(task);
}

}  // namespace

MouseButtonCodes Mouse_buttonCodes(int index) {
  // Indices 3 and 4 reuse the left and right codes and differ by the flag of 1. An index out of
  // range gives all zeros.
  static const MouseButtonCodes kCodes[] = {
      {0x02, 0x04, 0}, {0x08, 0x10, 0}, {0x20, 0x40, 0}, {0x02, 0x04, 1}, {0x08, 0x10, 1}};
  return index >= 0 && index < 5 ? kCodes[index] : MouseButtonCodes{0, 0, 0};
}

int32_t PAL_SendMouseInput(EngineWindow* window, int32_t x, int32_t y, uint8_t code, uint8_t flags, int16_t value) {
  EngineWindow* current = Wnd_getCurrent();
  if (!current) return -50;
  if (window) {
    PalRect session{};
    // The graphics layer knows where the session sits in the view.
    Display_sessionWindowRect(window, &session);
    // From view to session coordinates: with a window origin of 100 and a session left edge of 20,
    // x = 30 becomes 110.
    x += window->originX - session.left;
    y += window->originY - session.top;
  }
  // The inner maximum keeps the clamp range valid for a desktop of size 0, and clamping comes
  // before the narrowing to 16 bits.
  x = std::clamp(x, 0, std::max(0, current->desktopWidth - 1));
  y = std::clamp(y, 0, std::max(0, current->desktopHeight - 1));
  const MousePointRecord point{uint16_t(x), uint16_t(y), code, flags, value};
  const WindowEvent event = WindowEvent_mouse(&point, 1);
  if (current->callback) current->callback(current->callerData, &event);
  return 0;
}

void PALMouseButton(EngineWindow* window, uint32_t point, int pressed, double t, int button) {
  if (button < 0 || button >= 5) return;
  // The signed casts bring back coordinates below zero, which a release outside the view can have.
  int32_t x = int16_t(point >> 16), y = int16_t(point & 0xFFFF);
  MouseButtonCodes codes = Mouse_buttonCodes(button);
  ButtonState& b = g.buttons[button];
  uint8_t code;
  if (pressed) {
    code = codes.press;
    // After a release at 10.0 s and (100,100), a press at 10.4 s and (103,98) is a double click,
    // while one at 10.6 s is not.
    if (b.releasePending && t <= b.deadline && std::abs(x - b.x) <= 3 && std::abs(y - b.y) <= 3)
      code |= kMouseDoubleClick;
    b.releasePending = false;
  } else {
    code = codes.release;
    b.x = x;
    b.y = y;
    b.deadline = t + 0.5;
    b.releasePending = true;
  }
  RXP_TRACE(kTraceMouse, 4, "%s Mouse Button:%hd @ (%hd,%hd)",
            button == 0 ? "Left" : button == 1 ? "Right" : "Middle", int16_t(code), int16_t(x), int16_t(y));
  PAL_SendMouseInput(window, x, y, code, codes.flags, 0);
  b.down = pressed != 0;
}

int PAL_PostMouseButtonDown(EngineWindow* view, int32_t x, int32_t y, double t, uint16_t modifiers, int button) {
  if (!view || x < 0 || y < 0 || x >= view->viewWidth || y >= view->viewHeight) return 0;
  bool swallow = false;
  onEngineQueue([&] {
    // Modifiers are synchronised in an earlier queue task than the press itself, and the Alt-Tab
    // state is read on the queue right after.
    PAL_syncModifierKeys(nullptr, modifiers);
    swallow = Kbd_altTabActive();
  }, true);
  if (swallow) {
    // The click that follows an Alt-Tab hot key belongs to the switch.
    g.swallowRelease = true;
    return 0;
  }
  uint32_t point = (uint32_t(uint16_t(x)) << 16) | uint16_t(y);
  onEngineQueue([=] { PALMouseButton(view, point, 1, t, button); }, true);
  return 1;
}

int PAL_PostMouseButtonUp(EngineWindow* view, int32_t x, int32_t y, double t, int button) {
  // There is no bounds test here: a button pressed inside the view may be released outside it. A
  // swallowed press takes exactly one release with it.
  if (!anyButtonDown() && !g.swallowRelease) return 0;
  if (g.swallowRelease) {
    g.swallowRelease = false;
    return 0;
  }
  uint32_t point = (uint32_t(uint16_t(x)) << 16) | uint16_t(y);
  onEngineQueue([=] { PALMouseButton(view, point, 0, t, button); }, true);
  return 1;
}

void PAL_PostMouseWheel(EngineWindow* view, int32_t x, int32_t y, int32_t notches) {
  // 3 notches give 360; 300 would give 36000 and are held at 32767 to fit the 16-bit field.
  int16_t value = int16_t(std::clamp(notches * int32_t(kWheelNotch), -32768, 32767));
  onEngineQueue([=] { PAL_SendMouseInput(view, x, y, kWheelButtonCode, 1, value); }, false);
}

void PAL_PostMouseHorizontalWheel(EngineWindow* view, int32_t x, int32_t y, int32_t notches) {
  int16_t value = int16_t(std::clamp(notches * int32_t(kWheelNotch), -32768, 32767));
  onEngineQueue([=] { PAL_SendMouseInput(view, x, y, kHorizontalWheelButtonCode, 1, value); }, false);
}

void PAL_PostMouseMove(EngineWindow* view, int32_t x, int32_t y) {
  if (!view) return;
  int32_t dx = 0, dy = 0;
  if (view->extendedMode <= 1) {
    // The distance past the edge counts from the last pixel inside: in a view 800 wide, x = 805
    // gives 6 and x = -5 gives -5.
    if (x < 0) dx = x;
    else if (x >= view->viewWidth) dx = x - view->viewWidth + 1;
    if (y < 0) dy = y;
    else if (y >= view->viewHeight) dy = y - view->viewHeight + 1;
  }
  bool outside = dx != 0 || dy != 0;
  // Outside the view a move matters only during a drag, where it also scrolls, by at most 20 in
  // each direction per event.
  if (outside && !anyButtonDown()) return;
  onEngineQueue([=] { PAL_ReportMouseMovement(view, x, y); }, true);
  if (outside) {
    Wnd_scrollBy(view, std::clamp(dx, -20, 20), std::clamp(dy, -20, 20));
  } else if (g.wasOutside) {
    Display_cursorMoveIn();
  }
  g.wasOutside = outside;
}

void PAL_ReportMouseMovement(EngineWindow* window, int32_t x, int32_t y) {
  RXP_TRACE(kTraceMouse, 8, "Mouse move entry");
  if (g.haveLast && g.lastX == x && g.lastY == y) return;
  g.haveLast = true;
  g.lastX = x;
  g.lastY = y;
  RXP_TRACE(kTraceMouse, 8, "Mouse move to : x %hd : y %hd", int16_t(x), int16_t(y));
  PAL_SendMouseInput(window, x, y, kMouseMove, 0, 0);
}

void Mouse_resetState() { g = MouseState{}; }
