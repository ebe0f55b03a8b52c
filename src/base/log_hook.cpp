/*
 * Keeps one process-wide hook in an atomic, so it can be set while other threads log, without a
 * lock.
 */
#include "base/log_hook.h"

#include <atomic>

namespace base {

namespace {
std::atomic<LogHook> g_hook{nullptr};
}

void setLogHook(LogHook hook) { g_hook.store(hook); }

void logMessage(const char* tag, int level, int category, const char* function, const char* message) {
  if (LogHook hook = g_hook.load()) hook(tag, level, category, function, message);
}

}  // namespace base
