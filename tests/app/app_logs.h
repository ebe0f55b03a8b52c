#pragma once
// What the application's log files hold, for tests that check a line was
// (or was not) logged.

#include <filesystem>
#include <string>

#include "platform/host_paths.h"
#include "runtime/log/orv_log.h"
#include "support/temp_dir.h"

namespace apptest {

// Everything the files under a folder (and its folders) hold.
inline std::string logFilesText(const std::filesystem::path& folder) {
  std::string all;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) all += testsupport::TempDir::read(it->path());
  return all;
}

// Everything the log files under Library/Private/OrvaneLogs hold.
inline std::string allLogText() {
  OrvLogFlush();
  return logFilesText(platform::HostPaths::privateFiles() / "OrvaneLogs");
}

}  // namespace apptest
