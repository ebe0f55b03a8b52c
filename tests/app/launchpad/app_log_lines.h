#pragma once
// The application's log as the launch-pad tests read it: every line level
// on, and how often a text occurs in the log files written so far.

#include <cstdlib>
#include <sstream>
#include <string>

#include "../app_logs.h"
#include "app/app_log.h"
#include "runtime/log/orv_log.h"

namespace launchpadtest {

inline void logEverything() {
  gAppLogLevel = 15;
  OrvLogSetLogLevel(15);
}

// The log writes a run of identical lines once, then "The previous line was
// repeated N more times": such a run counts N + 1.
inline int logCount(const std::string& text) {
  static const std::string kRepeated = "The previous line was repeated ";
  std::istringstream lines(apptest::allLogText());
  int n = 0;
  bool lastMatched = false;
  for (std::string line; std::getline(lines, line);) {
    int here = 0;
    for (size_t at = line.find(text); at != std::string::npos; at = line.find(text, at + 1)) ++here;
    size_t rep = line.find(kRepeated);
    if (!here && rep != std::string::npos && lastMatched) {
      n += std::atoi(line.c_str() + rep + kRepeated.size());
      continue;
    }
    n += here;
    lastMatched = here > 0;
  }
  return n;
}

}  // namespace launchpadtest
