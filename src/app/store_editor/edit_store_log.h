#pragma once

#include "runtime/log/orv_log.h"

#define EDITOR_LOG(level, ...) OrvLog("EditStoreController", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)
