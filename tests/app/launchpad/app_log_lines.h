#pragma once
// The application's log as the launch-pad tests read it: every line level
// on, and how often a text occurs in the log files written so far.

#include <string>

#include "../app_logs.h"
#include "app/app_log.h"
#include "engine/log/orv_log.h"

namespace launchpadtest {

inline void logEverything() {
  gAppLogLevel = 15;
  OrvLogSetLogLevel(15);
}

inline int logCount(const std::string& text) {
  std::string all = apptest::allLogText();
  int n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

}  // namespace launchpadtest
