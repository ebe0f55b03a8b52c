/*
 * Gives the engine a start-up flag, a parameter check that prints on failure, and fixed or
 * pass-through answers for its remaining hooks.
 */
#include "runtime/hooks.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
volatile int gEngineStarted = 0;
std::atomic<bool> gOsVersionInit{false};
}  // namespace

int CheckParameters(int cond, const char* format, ...) {
  if (!cond) {
    // The variable arguments are read only on failure, so a check that holds costs one test.
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
  }
  return cond;
}

volatile int* NCS_markStarted() {
  gEngineStarted = 1;
  return &gEngineStarted;
}

int NCS_notifyStarted(int flag) { return flag; }
const char* Eng_reportCallResult(const char* callName, int) { return callName; }
int PlatformUnloadHook(int value) { return value; }

uint32_t Host_getOSVersionBCD() {
  gOsVersionInit.store(true);
  return 0x1050;
}

int Host_yieldPacingMode() { return 1; }
