#pragma once
// What a user does on the card screens, for tests whose log-on meets them
// (header only: included by programs that link the smart-card area).

#include "platform/ui/test_driver.h"
#include "smartcard/ui/overlay_pin_view.h"
#include "smartcard/ui/smart_card_ui.h"

namespace testsupport {

// Taps Cancel on the card screen now shown (connect a reader, insert the
// card, PIN entry) while a log-on waits on it; false while none offers it.
// A screen still fading out after a Cancel is not tapped again.
inline bool tapCardScreenCancel(platform::ui::TestDriver& driver) {
  SmartCardUI& ui = SmartCardUI::sharedUI();
  OrvOverlayPinView* v = ui.pinView();
  return ui.hasLogonRequests() && v && v->isShown() && v->cancelButton() && driver.tap(v->cancelButton());
}

}  // namespace testsupport
