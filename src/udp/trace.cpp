/*
 * Keeps one hook in an atomic pointer and forwards traces to it, dropping them while it is null.
 */
#include "udp/trace.h"

#include <atomic>

namespace {
std::atomic<UdtLogHook> gHook{nullptr};
}

UdtLogHook UdtSetLogFunction(UdtLogHook hook) {
  gHook.store(hook);
  return hook;
}

// Overrides the engine's weak stand-in once this library is linked.
void UdtTraceV(int level, const char* file, int line, const char* function, const char* format, va_list args) {
  // Loaded once, so the pointer tested is the one called even if the hook is replaced meanwhile.
  UdtLogHook hook = gHook.load();
  if (hook) hook(level, file, line, function, format, args);
}

void UdtTrace(int level, const char* file, int line, const char* function, const char* format, ...) {
  if (!gHook.load()) return;
  va_list ap;
  va_start(ap, format);
  UdtTraceV(level, file, line, function, format, ap);
  va_end(ap);
}
