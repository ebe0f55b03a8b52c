#pragma once
// The gateway logon's log lines (2 failures, 4 information, 5 the request
// log, 6 trace). Passwords, passcodes and PINs never reach them.

#include "runtime/log/orv_log.h"

#define KQ_LOG(level, ...) OrvLog("Keystal.m", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define KQ_NWLOG(level, ...) OrvLog("Keystal.m,NWREQUEST", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)
