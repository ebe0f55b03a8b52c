#pragma once
// Log and trace statements of the session SDK: application-log lines under
// the module tag "PORTIVO" (method traces at level 6 and deeper are category
// 2), engine trace records under the component "RXP_ENG".

#include "runtime/log/orv_log.h"
#include "runtime/log/trace.h"

#define SDK_LOG(level, format, ...)                                                                \
  do {                                                                                             \
    if (OrvLogGetLogLevel() >= (level))                                                            \
      OrvLog("PORTIVO", (level), (level) >= 6 ? 2 : 1, __FILE__, __func__, __LINE__, format __VA_OPT__(, ) \
                 __VA_ARGS__);                                                                     \
  } while (0)

#define SDK_TRACE(format, ...) AE_TRACE("RXP_ENG", format __VA_OPT__(, ) __VA_ARGS__)
