#include "sdk/screen/session_desktop_input.h"

#include "platform/ui/controllers.h"
#include "sdk/engine_queues.h"
#include "sdk/input/session_input_view.h"
#include "sdk/screen/session_view_controller.h"

namespace ui = platform::ui;

SessionDesktopInput::~SessionDesktopInput() { shown(false); }

void SessionDesktopInput::shown(bool on) {
  if (on) ui::DesktopWindow::setInputTarget(this);
  else if (ui::DesktopWindow::inputTarget() == this) ui::DesktopWindow::setInputTarget(nullptr);
}

ui::View* SessionDesktopInput::mouseArea() { return screen_.sessionInputView(); }

bool SessionDesktopInput::takesKeys() {
  if (screen_.presentedViewController()) return false;
  ui::Window* w = screen_.view().window();
  return w && w->alerts().empty() && w->actionSheets().empty();
}

void SessionDesktopInput::key(int usbUsage, bool release) { DispatchDesktopKeyToHost(usbUsage, release); }

void SessionDesktopInput::keyWithCharacter(int usbUsage, bool release, char32_t character, char32_t base) {
  DispatchDesktopKeyToHost(usbUsage, release, character, base);
}

void SessionDesktopInput::mouse(Mouse kind, ui::Point at, int button, int delta) {
  RXPSessionInputView* input = screen_.sessionInputView();
  if (!input) return;
  // A session zoomed to fit the window: the point in the session's pixels.
  const ui::Size shown = input->bounds().size;
  const double cw = screen_.containerViewWidth(), ch = screen_.containerViewHeight();
  if (shown.width > 0 && shown.height > 0 && cw > 0 && ch > 0) at = {at.x * cw / shown.width, at.y * ch / shown.height};
  uint32_t point = uint32_t(uint16_t(int16_t(at.x))) << 16 | uint16_t(int16_t(at.y));
  switch (kind) {
    case Mouse::Move: input->sendMouseEvent(kMouseActionMove, 0, point, 0); break;
    case Mouse::Down: input->sendMouseEvent(kMouseActionDown, uint32_t(button), point, 0); break;
    case Mouse::Up: input->sendMouseEvent(kMouseActionUp, uint32_t(button), point, 0); break;
    case Mouse::Wheel: input->sendMouseEvent(kMouseActionWheel, 2, point, delta); break;
    case Mouse::HorizontalWheel: input->sendMouseEvent(kMouseActionHorizontalWheel, 2, point, delta); break;
  }
}
