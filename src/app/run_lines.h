#pragma once
// The executable's roads report line by line: each line is flushed at once,
// so whoever reads the pipe sees it as it happens. No stream: nothing.

#include <cstdio>
#include <string>

// Seconds as a run's line names them ("60", "0.5").
inline std::string formatRunSeconds(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", s);
  return b;
}

inline void printRunLine(FILE* out, const std::string& line) {
  if (!out) return;
  std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
}
