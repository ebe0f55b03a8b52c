#pragma once
// Runs one launch file down the engine's main road (bootstrap, driver-stack
// assembly, connect, polling, shutdown) without the session screen, and
// reports each step on a stream. The PortivoiPad executable and the tests
// use it.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct LaunchRunOptions {
  // How long a connected session may run before the runner ends it; 0: no limit.
  uint64_t sessionTimeoutMs = 0;
  // When set: the session screen (the Tenvex screen context's surface) is
  // written to this PNG file when the session ends.
  std::string snapshotPath;
  // The application may share its session: seamless mode.
  bool seamless = false;
};

struct LaunchRunResult {
  int exitCode = 0;        // 0 session ran and ended; 1 bad file; 3 assembly failed; 4 connect failed
  int32_t loadStatus = 0;  // what the connection load answered
  std::string message;     // the closing line, also printed
  std::vector<std::string> steps;
  std::vector<int> errorDialogs;  // error numbers the engine raised
  std::string snapshot;           // the PNG written, empty when none was
};

LaunchRunResult RunLaunchFile(const std::string& path, FILE* out, const LaunchRunOptions& options = {});
LaunchRunResult RunLaunchText(const std::string& text, FILE* out, const LaunchRunOptions& options = {});
