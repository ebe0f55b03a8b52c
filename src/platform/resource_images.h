#pragma once
// Pictures of the application's resources: resources/images/<name>, found in
// the folder the string tables come from.

#include <memory>
#include <string>

#include "platform/image.h"

namespace platform {

// The picture, or none when it is missing or does not decode.
std::shared_ptr<const Image> resourceImage(const std::string& name);

// The icon an application shows when its own cannot be had.
inline constexpr const char* kDefaultAppIconImage = "DefaultAppIcon.png";

}  // namespace platform
