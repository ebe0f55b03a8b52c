#pragma once
// Traces of the reliable-UDP library. Every trace goes through UdtTraceV
// (runtime/memory.h), which passes it to the one hook the engine
// installs and drops it while there is none. Levels: 1 errors, 2 start,
// stop and clock information, 4 detail.

#include <cstdarg>

#include "runtime/memory.h"

using UdtLogHook = void (*)(int level, const char* file, int line, const char* function, const char* format,
                            va_list args);

// Installs the hook (nullptr: traces are dropped); returns the one given.
UdtLogHook UdtSetLogFunction(UdtLogHook hook);

void UdtTrace(int level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

constexpr int kUdtTraceError = 1;
constexpr int kUdtTraceInfo = 2;
constexpr int kUdtTraceDetail = 4;

// Each source file defines kUdtTraceSource, the name its traces carry.
#define UDT_TRACE(level, function, ...) UdtTrace(level, kUdtTraceSource, __LINE__, function, __VA_ARGS__)
