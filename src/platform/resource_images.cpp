#include "platform/resource_images.h"

#include <filesystem>

#include "platform/localized_strings.h"

namespace platform {

std::shared_ptr<const Image> resourceImage(const std::string& name) {
  // Only a plain file name: the name never climbs out of the folder.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return nullptr;
  auto path = LocalizedStrings::main().resourceDirectory() / "images" / name;
  std::error_code ec;
  // A name without an extension is the PNG of that name, as the platform's
  // named images are.
  if (!path.has_extension() && !std::filesystem::is_regular_file(path, ec)) path += ".png";
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  auto img = Image::load(path);
  return img ? std::make_shared<const Image>(std::move(*img)) : nullptr;
}

}  // namespace platform
