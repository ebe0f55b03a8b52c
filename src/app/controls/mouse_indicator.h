#pragma once
// The Bluetooth-mouse indicator that the launch pad and the welcome screen
// show: the screen listens to the session for the mouse coming and going,
// and the indicator shows only while the mouse is allowed and connected.

#include "platform/ui/controls.h"
#include "sdk/zox_sdk_session.h"

// Makes the screen the session's listener and shows the indicator when the
// settings allow the mouse and the session has it connected.
void setupMouseIndicator(ZoxSdkSession* session, ZoxSdkSessionQ9MouseIndicatorProtocol* screen,
                         platform::ui::Button* indicator);
// The session's news: shown at full opacity, or hidden at a quarter.
void enableMouseIndicator(platform::ui::Button* indicator, bool enable);
