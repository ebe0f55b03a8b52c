#pragma once
// The access layer's trace points: class 0x40000 (0x1000 for load and
// unload), level 4 for information, -1 for errors, 8 for the connection list.

#include "runtime/log/trace.h"

constexpr int kTraceSca = 0x40000;
constexpr int kTraceScaLoad = 0x1000;
constexpr int kScaInfo = 4;
constexpr int kScaError = -1;
constexpr int kScaConnections = 8;

#define SCA_TRACE(level, format, ...) RXP_TRACE(kTraceSca, level, "SCA: " format __VA_OPT__(, ) __VA_ARGS__)
#define SCA_INFO(format, ...) SCA_TRACE(kScaInfo, format __VA_OPT__(, ) __VA_ARGS__)
#define SCA_ERROR(format, ...) SCA_TRACE(kScaError, format __VA_OPT__(, ) __VA_ARGS__)

// Trace arguments printed with %lx.
inline unsigned long scaHex(uint32_t v) { return v; }
inline unsigned long scaPtr(const void* p) { return reinterpret_cast<unsigned long>(p); }
