/*
 * Turns printf-style calls into single log lines and sends each to a console sink, a trace file,
 * both or neither. WrapLibLog and WrapLibLogWithError format their arguments and hand the text to
 * WrapLibLogWrite, which picks the destinations from kind and level and builds the line. A trace
 * file that cannot be opened or written loses the entry without the caller being told.
 */
#include "ipc/wrap_lib_log.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/host_paths.h"

namespace ipc {

namespace {

// Formats in two passes. The first only measures, on a copy, because vsnprintf uses up the list it
// is given. "%d" with 42 measures 2, takes 3 bytes with the terminator and returns 2 characters;
// empty output or a format error returns an empty string.
std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::vector<char> buf(size_t(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), format, args);
  return std::string(buf.data(), size_t(n));
}

// A stable number per thread, the main thread's being the first asked.
int threadNumber() {
  static std::atomic<int> next{1};
  thread_local int number = next++;
  return number;
}

std::string stamp() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  char buf[40];
  // tm_mon counts from 0 and tm_year from 1900, hence the additions: 5 March 2024, 12 ms after
  // 07:08:09, gives "05-03-2024 07:08:09:012".
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d %02d:%02d:%02d:%03d", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, int(tv.tv_usec / 1000));
  return buf;
}

// Appends one whole line; O_APPEND keeps concurrent writers from
// overwriting each other. The file is never created here.
void appendToTraceFile(const std::string& line) {
  const auto& path = LogHelper::getLogFileURL();
  if (path.empty()) return;
  // Without O_CREAT a missing file fails the open, and so does a symbolic link under O_NOFOLLOW;
  // the line is then dropped.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  std::string text = stamp() + ": " + line + "\r\n";
  ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;
  ::close(fd);
}

}  // namespace

std::function<void(const std::string& line)>& wrapLibConsole() {
  static std::function<void(const std::string&)> console = [](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
  };
  return console;
}

std::filesystem::path LogHelper::getLogDirectoryURL() {
  try {
    return platform::HostPaths::temporary();
  } catch (const std::exception&) {
    return {};
  }
}

const std::filesystem::path& LogHelper::getLogFileURL() {
  // The whole folder path: the device's form dropped its first eight
  // characters, which put the file outside the folder.
  static const std::filesystem::path file = [] {
    // An empty folder gives an empty path, kept for the whole run, so appendToTraceFile then
    // returns early every time.
    auto dir = getLogDirectoryURL();
    return dir.empty() ? dir : dir / kTraceLogFileName;
  }();
  return file;
}

void WrapLibLogWrite(int level, int kind, const WrapLibLogObject* object, const std::string& message) {
  bool console = false, file = false;
  switch (kind) {
    case kWrapLibSilent:
      return;
    case kWrapLibError:
    case kWrapLibException:
    case kWrapLibWarning:
      console = file = true;
      break;
    default:
      // Level 2 goes to both, level 4 to the file only, level 6 nowhere; unknown kinds are also
      // routed this way.
      console = level < 3;
      file = level < 6;
  }
  if (!console && !file) return;

  std::string prefix;
  if (kind == kWrapLibError || kind == kWrapLibWarning || kind == kWrapLibException) {
    prefix = kind == kWrapLibError ? "**ERROR** " : kind == kWrapLibWarning ? "WARNING: " : "**EXCEPTION** ";
    if (object) {
      if (object->description) prefix += *object->description;
      if (object->reason) prefix += *object->reason;
    }
  }
  char head[64];
  std::snprintf(head, sizeof head, "[T%d][%d,%d]: ", threadNumber(), kind, level);
  std::string line = head + prefix + message;
  if (file) appendToTraceFile(line);
  if (console) {
    auto& sink = wrapLibConsole();
    // Assigning an empty function through wrapLibConsole turns console output off.
    if (sink) sink("ORV-WL" + line);
  }
}

void WrapLibLog(int level, const char* format, ...) {
  // Entries nobody reads cost only their formatting, and not even that here.
  if (level >= 6) return;
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  va_end(args);
  WrapLibLogWrite(level, kWrapLibTrace, nullptr, message);
}

void WrapLibLogWithError(int kind, const WrapLibLogObject* object, const char* format, ...) {
  if (kind == kWrapLibSilent) return;
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  va_end(args);
  WrapLibLogWrite(1, kind, object, message);
}

}  // namespace ipc
