#pragma once
// A data root of the run's own ($TMPDIR/NAME-XXXXXX), made once and removed
// at exit, so that what a target writes never lands in a real home.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/host_paths.h"

namespace fuzzsupport {

// "$TMPDIR/<name>XXXXXX" (under /tmp without TMPDIR), for mkdtemp: a test
// run's own temporary folder takes what a replay leaves there.
inline std::string scratchPattern(const char* name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base && *base ? base : "/tmp") + "/" + name + "XXXXXX";
}

inline bool makeScratchRoot(const char* name) {
  static std::string root;
  root = scratchPattern((std::string(name) + "-").c_str());
  if (!mkdtemp(root.data())) return false;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
  platform::HostPaths::setRootForTesting(root);
  return true;
}

}  // namespace fuzzsupport
