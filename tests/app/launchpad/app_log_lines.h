#pragma once
// The application's log as the launch-pad tests read it: every line level
// on, and how often a text occurs in the log files written so far.

#include <filesystem>
#include <string>

#include "app/app_log.h"
#include "engine/log/orv_log.h"
#include "platform/host_paths.h"
#include "support/temp_dir.h"

namespace launchpadtest {

inline void logEverything() {
  gAppLogLevel = 15;
  OrvLogSetLogLevel(15);
}

inline int logCount(const std::string& text) {
  OrvLogFlush();
  int n = 0;
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(platform::HostPaths::documents(), ec)) {
    if (!e.is_regular_file()) continue;
    std::string all = testsupport::TempDir::read(e.path());
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  }
  return n;
}

}  // namespace launchpadtest
