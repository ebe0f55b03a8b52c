#pragma once
// Small hooks and stubs through which the engine reports start-up and call
// results, and the parameter check of the platform layer.

#include <cstdint>

// When cond is 0, prints format with its arguments to stderr. Returns cond.
int CheckParameters(int cond, const char* format, ...);
// Sets the process-wide engine-started flag and returns its address.
volatile int* NCS_markStarted();
int NCS_notifyStarted(int flag);
// Told each engine call's name and result by the driver-stack assembly; does nothing.
const char* Eng_reportCallResult(const char* callName, int result);
int PlatformUnloadHook(int value);
uint32_t Host_getOSVersionBCD();
int Host_yieldPacingMode();
