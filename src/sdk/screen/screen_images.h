#pragma once
// The session screen's small images ("ZoxSdk_spinner.png",
// "ZoxSdk_maximize.png", "ZoxSdk_cursor.png", "ZoxSdk_always_black_@2X.png"),
// drawn once in code; null for any other name.

#include <memory>
#include <string>

#include "platform/image.h"

std::shared_ptr<const platform::Image> ZoxSdkScreenImageNamed(const std::string& name);
