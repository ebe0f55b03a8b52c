/*
 * Sends each log line either to the installed logger, with its format and arguments untouched, or,
 * while none is installed, as formatted text to standard error.
 */
#include "smartcard/diva/diva_log.h"

#include <atomic>
#include <cstdio>


namespace {
// Any thread may log while the logger changes: a line goes to the old or the new one.
std::atomic<DivaLoggerFunction> g_logger{nullptr};
}  // namespace

void divaSetLogger(DivaLoggerFunction logger) { g_logger.store(logger); }
DivaLoggerFunction divaLogger() { return g_logger.load(); }

std::string divaLogPrefix(std::string_view method) {
  std::string prefix = kDivaLogPrefix;
  prefix.append(method);
  return prefix;
}

void divaSystemLog(const std::string& prefix, const std::string& message) {
  std::string line = prefix + ": " + message + "\n";
  fputs(line.c_str(), stderr);
}

void DivaLog(const std::string& prefix, int level, const char* file, const char* function, int line,
             const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Loaded once, so a logger removed meanwhile cannot turn null between the test and the call.
  if (DivaLoggerFunction logger = g_logger.load()) {
    logger(prefix, level, 1, file, function, line, format, args);
  } else {
    va_list copy;
    // Measuring uses up a va_list, so it works on a copy: "ab%d" with 7 gives n = 3, and the
    // second pass writes those 3 characters plus the terminator.
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) vsnprintf(message.data(), message.size() + 1, format, args);
    divaSystemLog(prefix, message);
  }
  va_end(args);
}
