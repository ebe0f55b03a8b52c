#pragma once
// The executable's roads report line by line: each line is flushed at once,
// so whoever reads the pipe sees it as it happens. No stream: nothing.

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/clock.h"

// Seconds as a run's line names them ("60", "0.5").
inline std::string formatRunSeconds(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", s);
  return b;
}

// What is left now of a bound of `seconds` that counts from `startedMs` on
// the monotonic clock (0: the whole bound, counted from now).
inline uint64_t runBoundLeftMs(double seconds, uint64_t startedMs) {
  const uint64_t whole = uint64_t(seconds * 1000), now = platform::clock().monotonicMs();
  const uint64_t spent = startedMs && now > startedMs ? now - startedMs : 0;
  return whole > spent ? whole - spent : 0;
}

inline void printRunLine(FILE* out, const std::string& line) {
  if (!out) return;
  std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
}
