#include "app/controls/mouse_indicator.h"

#include "sdk/zox_sdk_settings.h"

void setupMouseIndicator(ZoxSdkSession* session, ZoxSdkSessionQ9MouseIndicatorProtocol* screen,
                         platform::ui::Button* indicator) {
  if (!session) return;
  session->setQ9MouseIndicatorDelegate(screen);
  if (indicator && ZoxSdkSettings::sharedInstance().allowQ9Mouse() && session->isQ9MouseConnected())
    indicator->setHidden(false);
}

void enableMouseIndicator(platform::ui::Button* indicator, bool enable) {
  if (!indicator) return;
  indicator->setHidden(!enable);
  indicator->setAlpha(enable ? 1.0 : 0.25);
}
