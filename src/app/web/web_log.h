#pragma once
// The levels and categories the web views' log lines use (OrvLog: levels 1
// critical .. 15, category 1 messages, 2 method traces).

#include "runtime/log/orv_log.h"

namespace weblog {
inline constexpr int kError = 2, kWarning = 3, kDebug1 = 6;
inline constexpr int kMessage = 1, kTrace = 2;
}  // namespace weblog
