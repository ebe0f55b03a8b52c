#pragma once
// The session screen's small images ("ZoxSdk_spinner.png",
// "ZoxSdk_maximize.png", "ZoxSdk_cursor.png", "ZoxSdk_always_black_@2X.png";
// the menu's "ZoxSdk_NetworkBars0.png" to "...4.png", the tab's
// "ZoxSdk_session_toolbar_tab_up.png" and "..._down.png", the phone's
// "ZoxSdk_Menu.png", the scroll toggle's "ZoxSdk_051_Scrolling_104x50" and
// "ZoxSdk_051_Panning_104x50", the arrow pad's "ZoxSdk_arrow_*.png",
// "ZoxSdk_menu_grip.png" and "ZoxSdk_menu_close.png", which the extended keys
// panel shows as "ZoxSdk_session_toolbar_stop.png"), drawn once in code;
// null for any other name.

#include <memory>
#include <string>

#include "platform/image.h"

std::shared_ptr<const platform::Image> ZoxSdkScreenImageNamed(const std::string& name);
