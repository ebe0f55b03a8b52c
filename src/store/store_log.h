#pragma once
// The store model's log lines (levels: 2 error, 4 info, 6 debug).

#include <string>

#include "runtime/log/orv_log.h"

#define STORE_LOG(level, ...) OrvLog("Store", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

// The logon event (no analytics service here: the application log). It
// never carries a credential.
inline void logonEvent(const char* method, bool success, const std::string& reason = {}) {
  if (success)
    STORE_LOG(6, "Logon event %s: success YES", method);
  else
    STORE_LOG(6, "Logon event %s: success NO, Reason \"%s\"", method, reason.c_str());
}
