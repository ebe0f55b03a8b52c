#pragma once
// Codes the transport raises that the engine's status list does not carry.

#include <cstdint>

#include "runtime/driver/status.h"

enum : int32_t {
  // Activity reports of a poll; the engine takes no action on them.
  CLIENT_STATUS_WRITE_ATTEMPTED = 26,
  CLIENT_STATUS_BUFFER_RELEASED = 27,
  CLIENT_STATUS_INPUT_STARTED = 28,
  CLIENT_STATUS_INPUT_STOPPED = 29,
  CLIENT_ERROR_DRIVER_IN_USE = 1029,
  CLIENT_ERROR_GATEWAY_NO_COMMON_NAME = 1034,
  CLIENT_ERROR_TLS_BASE = 1200,
  CLIENT_ERROR_TLS_NO_STRENGTH = 1304,
  E_PROXYCONNERR_AUTH_FAILED = 1409,
};

// 1030: what every device error other than the kept notices becomes.
constexpr int32_t kTdConnectionError = CLIENT_ERROR_SCRIPT;
// 1110: a default socket option could not be set.
constexpr int32_t kTdSocketOptionError = CLIENT_ERROR_CONNECTION_FAILED;
// Passed through unchanged like the session-reliability notices.
constexpr int32_t kTdKeptStatus213 = 213;
