#pragma once
// The IPC service's log lines (levels: 2 error, 3 warning, 6 debug). They
// never carry a key, nonce, secret, token or certificate.

#include "runtime/log/orv_log.h"

#define IPC_LOG(level, ...) OrvLog("MAMIPC", level, (level) >= 6 ? 2 : 1, __FILE__, __func__, __LINE__, __VA_ARGS__)
