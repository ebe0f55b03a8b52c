#pragma once
// What the application's log files hold, for tests that check a line was
// (or was not) logged.

#include <filesystem>
#include <string>

#include "engine/log/orv_log.h"
#include "platform/host_paths.h"
#include "support/temp_dir.h"

namespace apptest {

// Everything the log files under Library/Private/OrvaneLogs hold.
inline std::string allLogText() {
  OrvLogFlush();
  std::string all;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(platform::HostPaths::privateFiles() / "OrvaneLogs", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) all += testsupport::TempDir::read(it->path());
  return all;
}

}  // namespace apptest
