#include "platform/install_layout.h"

#include <system_error>

// bin/ to the resource folder, as the install rules lay them out.
#ifndef PORTIVO_RESOURCES_FROM_BIN
#define PORTIVO_RESOURCES_FROM_BIN "../share/portivo"
#endif

namespace platform {

std::filesystem::path executableDirectory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

std::filesystem::path installedResources() {
  auto dir = executableDirectory();
  if (dir.empty()) return {};
  std::error_code ec;
  auto resources = (dir / PORTIVO_RESOURCES_FROM_BIN).lexically_normal();
  // The string tables mark a resource folder; a share/portivo that holds
  // only a user's files would not do.
  if (!std::filesystem::is_directory(resources / "strings", ec)) return {};
  return resources;
}

}  // namespace platform
