// The session screen's keyboard side: hardware key commands, the keyboard
// raised by a touch on the host's edit field, and the scroll point for it.

#include <algorithm>
#include <mutex>

#include "channels/tenvex/tw_state.h"
#include "platform/device_environment.h"
#include "sdk/input/session_keyboard_manager.h"
#include "sdk/render/gl_imaging.h"
#include "sdk/render/h264_glue.h"
#include "sdk/screen/extended_keys_view.h"
#include "sdk/screen/keyboard_settings.h"
#include "sdk/screen/session_menu_controller.h"
#include "sdk/screen/session_menu_manager.h"
#include "sdk/screen/session_view_controller.h"

namespace ui = platform::ui;

std::vector<ui::KeyCommand>& SessionViewController::keyCommands() { return hardwareKeyboard_.keyCommands(); }

bool SessionViewController::isIMECandidateVisible() const {
  return keyboardManager_ && keyboardManager_->virtualTextView().hasMarkedText();
}

void SessionViewController::cleanKeyboardCache() {
  lastEditFieldRect_ = {};
  lastTouchPoint_ = {};
}

void SessionViewController::touchToShowKeyboard(ui::Point p) {
  if (!keyboardManager_) return;
  const bool idle = !keyboardManager_->isKeyboardVisible() && !keyboardManager_->bluetoothKeyboardPresent();
  const ui::Rect field = lastEditFieldRect_;
  const bool noField = field.origin.x == 0 && field.origin.y == 0 && field.size.width == 0 && field.size.height == 0;
  if (idle && noField) return;
  lastTouchPoint_ = p;
  if (idle && !field.contains(p)) return;
  keyboardManager_->showKeyboard();
  keyboardManager_->resetText();
  const ui::Point s = getScrollPointForRect(field);
  if (s.x == 0 && s.y == 0) keyboardManager_->setScrollRect({0, 0});
  else keyboardManager_->setScrollRect(s.y < p.y ? s : p);
}

ui::Point SessionViewController::getScrollPointForRect(ui::Rect r) {
  const double height = platform::DeviceEnvironment::current().screenBounds().size.height;
  // The renderer writes the list under these two locks.
  std::scoped_lock lock(Tw_frame().frameLock, ScreenH264_frameLock());
  return SessionHardwareKeyboard::scrollPointForRect(r, height, sdk::render::Render_drawnRects(),
                                                     std::min(sdk::render::Render_drawnCount(), sdk::render::kLosslessRectMax));
}

std::shared_ptr<ExtendedKeysPanel> SessionViewController::makeExtendedKeysView(const std::string& title,
                                                                               float keyboardHeight,
                                                                               ZoxSdkExtendedKeysViewDelegate* delegate) {
  auto panel = ZoxSdkExtendedKeysView::initWithTitle(title, keyboardHeight, view());
  panel->setUpdateDelegate(delegate);
  return panel;
}

RXPSessionInputViewDelegate::ArrowPad SessionViewController::makeArrowKeys() {
  auto pad = std::make_shared<ArrowKeys>();
  return {pad, pad->upButton.get(), pad->leftButton.get(), pad->downButton.get(), pad->rightButton.get()};
}

void SessionViewController::setMenuKeyboardButtonSelected(bool selected) {
  RXPSessionMenuController* menu = menuManager_ ? menuManager_->sessionMenu() : nullptr;
  if (menu && menu->keyboardButton) menu->keyboardButton->setSelected(selected);
}

void SessionViewController::closeSessionFromMenu() {
  if (RXPSessionMenuController* menu = menuManager_ ? menuManager_->sessionMenu() : nullptr) menu->closeSession(nullptr);
}

void SessionViewController::setMenuModalVisible(bool visible) {
  if (RXPSessionMenuController* menu = menuManager_ ? menuManager_->sessionMenu() : nullptr)
    menu->setModalVisible(visible);
}

std::shared_ptr<ui::ViewController> SessionViewController::makePhoneKeyboardSettings() {
  return std::make_shared<ZoxSdkSettingsKeyboardViewController_iPhone>();
}

void SessionViewController::presentModalViewController(std::shared_ptr<ui::ViewController> vc) {
  presentViewController(std::move(vc), true);
}

void SessionViewController::dismissModalViewController() {
  if (presentedViewController()) dismissViewController(true);
}

void SessionViewController::handleBluetoothKeyboardPresent() {
  if (keyboardManager_) keyboardManager_->handleBluetoothKeyboardPresent();
}
