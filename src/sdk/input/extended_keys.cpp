// The keyboard manager's side of the extended keys panel: the session
// screen makes the panel, the manager keeps it while it shows and refreshes
// the toolbar when a switch changed the keys it offers.

#include "platform/localized_strings.h"
#include "sdk/input/keyboard_toolbar.h"
#include "sdk/input/session_input_view.h"
#include "sdk/input/session_keyboard_manager.h"
#include "sdk/sdk_log.h"

void SessionKeyboardManager::showExtendedKeysPopover() {
  if (!session_) return;
  // One panel at a time: a second open replaces the first.
  if (extendedKeysView_) hideExtendedKeysPopover();
  const std::string title = platform::localizedString("SettingsCustomKeysLabelKey", "ZoxSdk_Localizable", "");
  // Above the keyboard and its toolbar, whose button closes it again.
  extendedKeysView_ = session_->makeExtendedKeysView(title, float(getKeyboardHeight()), this);
  SDK_LOG(6, "showExtendedKeysPopover: %s", extendedKeysView_ ? "shown" : "no panel");
}

void SessionKeyboardManager::resizeExtendedKeysPopover() {
  if (extendedKeysView_) extendedKeysView_->resizeViewWithKeyboardHeight(float(getKeyboardHeight()));
}

void SessionKeyboardManager::hideExtendedKeysPopover() {
  // The panel tells extendedKeysViewWasDismissed, which drops it.
  if (auto panel = extendedKeysView_) panel->dismissExtendedKeysView();
}

void SessionKeyboardManager::extendedKeysChanged() {
  if (toolbar_) toolbar_->refresh();
}

void SessionKeyboardManager::extendedKeysViewWasDismissed() {
  extendedKeysView_.reset();
  if (toolbar_) toolbar_->setExtendedKeysButtonSelected(false);
}
