#pragma once
// The store model's log lines (levels: 2 error, 4 info, 6 debug).

#include "engine/log/orv_log.h"

#define STORE_LOG(level, ...) OrvLog("Store", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)
