#pragma once
// The application's directories. Everything lives under one data root:
// PORTIVO_HOME if set, else $XDG_DATA_HOME/portivo, else
// ~/.local/share/portivo. Directories are created (0700) on first use.

#include <filesystem>

namespace platform {

class HostPaths {
 public:
  static std::filesystem::path root();
  static std::filesystem::path documents();  // <root>/Documents
  static std::filesystem::path library();    // <root>/Library
  static std::filesystem::path caches();     // <root>/Library/Caches
  // Points every directory at another root; an empty path restores the default.
  static void setRootForTesting(const std::filesystem::path& root);
};

}  // namespace platform
