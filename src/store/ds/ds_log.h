#pragma once
// The store-services client's log lines (levels: 2 error, 3 warning, 4 info,
// 6 debug), under the one source name every part of the client logs as.

#include "runtime/log/orv_log.h"

#define DS_LOG(level, ...) OrvLog("DSManager.m", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)
