#pragma once
// The audio channel's trace points: class 0x400000, the function's name
// after the common prefix.

#include "runtime/log/trace.h"

constexpr int kTraceCam = 0x400000;
constexpr int kCamTraceError = -1;
constexpr int kCamTraceInfo = 1;
constexpr int kCamTraceFlow = 4;
constexpr int kCamTracePool = 0x8000;

#define CAM_TRACE(level, format, ...) \
  RXP_TRACE(kTraceCam, level, "%s: " format, __func__ __VA_OPT__(, ) __VA_ARGS__)
