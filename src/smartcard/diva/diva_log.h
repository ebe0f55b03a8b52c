#pragma once
// The one log entry of the smart-card SDK. The application installs its
// logger through DivaApi::setLogger; until then (and after it removes it)
// lines go to the system log.

#include <cstdarg>
#include <string>
#include <string_view>

// Prefix, level, type (always 1), source file, function, line, format and its
// arguments. The logger formats; DivaLog does not.
using DivaLoggerFunction = void (*)(const std::string& prefix, int level, int type, const char* file,
                                    const char* function, int line, const std::string& format, va_list args);

enum : int { kDivaLogError = 2, kDivaLogWarning = 3, kDivaLogInfo = 4, kDivaLogDetail = 5 };

inline constexpr const char* kDivaLogPrefix = "<SmartCard> : ";

void divaSetLogger(DivaLoggerFunction logger);
DivaLoggerFunction divaLogger();

void DivaLog(const std::string& prefix, int level, const char* file, const char* function, int line,
             const char* format, ...) __attribute__((format(printf, 6, 7)));

// Where lines go without a logger: "prefix: message" on standard error.
void divaSystemLog(const std::string& prefix, const std::string& message);

#if defined(__FILE_NAME__)
#define DIVA_SOURCE_FILE __FILE_NAME__
#else
#define DIVA_SOURCE_FILE "smartcard"
#endif

// METHOD is the logging method's name, e.g. "-[DivaApi init]".
#define DIVA_LOG(LEVEL, METHOD, ...) \
  DivaLog(divaLogPrefix(METHOD), (LEVEL), DIVA_SOURCE_FILE, (METHOD), __LINE__, __VA_ARGS__)
// kDivaLogPrefix and the method's name, made out of line: gcc 12 took the
// concatenation inlined at every log line for an overflow of the string (a
// false positive of its -Warray-bounds).
std::string divaLogPrefix(std::string_view method);
