#pragma once
// The application's directories. Everything lives under one data root:
// PORTIVO_HOME if set, else $XDG_DATA_HOME/portivo, else
// ~/.local/share/portivo. Directories are created (0700) on first use, and
// existing ones narrowed to 0700. With no home and no passwd entry there is
// no root: the program refuses to start (rootKnown) rather than use a shared
// folder, and root() throws NoDataRoot.

#include <filesystem>
#include <functional>
#include <string>
#include <stdexcept>

namespace platform {

struct NoDataRoot : std::runtime_error {
  NoDataRoot() : std::runtime_error("no home folder and no passwd entry: nowhere to keep the data root") {}
};

class HostPaths {
 public:
  static bool rootKnown();
  static std::filesystem::path root();
  static std::filesystem::path documents();  // <root>/Documents
  static std::filesystem::path library();    // <root>/Library
  static std::filesystem::path caches();     // <root>/Library/Caches
  // <root>/Library/Private: the application's own files (logs, trace
  // settings), never under Documents, which a session's host may reach as
  // a client drive.
  static std::filesystem::path privateFiles();
  static std::filesystem::path temporary();  // <root>/tmp
  // Points every directory at another root; an empty path restores the default.
  static void setRootForTesting(const std::filesystem::path& root);
  // Stands in for the passwd entry's home folder; an empty function restores it.
  static void setAccountHomeForTesting(std::function<std::string()> lookup);
};

}  // namespace platform
