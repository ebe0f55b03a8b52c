#pragma once
// A data root of the run's own (/tmp/NAME-XXXXXX), made once and removed
// at exit, so that what a target writes never lands in a real home.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/host_paths.h"

namespace fuzzsupport {

inline bool makeScratchRoot(const char* name) {
  static std::string root;
  root = std::string("/tmp/") + name + "-XXXXXX";
  if (!mkdtemp(root.data())) return false;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
  platform::HostPaths::setRootForTesting(root);
  return true;
}

}  // namespace fuzzsupport
