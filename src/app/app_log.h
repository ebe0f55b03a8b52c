#pragma once
// The application's log lines under the module tag "PORTIVO", skipped
// unformatted above the process-wide cached level (set by the application
// delegate from the logger once the log settings are applied). Method
// traces at level 6 and deeper are category 2.

#include <atomic>

#include "runtime/log/orv_log.h"

inline std::atomic<int> gAppLogLevel{OrvLogManager::defaultLogLevel()};

#define APP_LOG(level, format, ...)                                                                \
  do {                                                                                             \
    if (gAppLogLevel.load(std::memory_order_relaxed) >= (level))                                   \
      OrvLog("PORTIVO", (level), (level) >= 6 ? 2 : 1, __FILE__, __func__, __LINE__, format __VA_OPT__(, ) \
                 __VA_ARGS__);                                                                     \
  } while (0)
