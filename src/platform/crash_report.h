#pragma once
// Crash reports: a handler of the fatal signals (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) that writes what it knows (the signal, its code and
// address, the thread, a backtrace) into one file with async-signal-safe
// calls only, then lets the signal end the process as it would have; and the
// reading of that file at the next start. Termination signals are not
// handled here.

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

class CrashReporter {
 public:
  // Called in the crashing process after the report is written (under a
  // 2 s alarm, since it may need what the crashed thread held); may be null.
  using Callback = void (*)();

  // Installs the handler for the whole process, writing to reportPath (its
  // folder is made owner-only here, not at the crash). Again: replaces the
  // path and callback. False when the handler could not be installed.
  static bool install(const std::filesystem::path& reportPath, Callback callback);
  static bool installed();
  static std::filesystem::path reportPath();

  // The report a crash left, when there is one.
  static bool hasPendingReport();
  // Its bytes; none with why when it cannot be read.
  static std::optional<std::string> loadPendingReport(std::string* why);
  // The report rendered as text; none with why when the bytes are not a
  // whole report (a crash inside the writer leaves it cut).
  static std::optional<std::string> parseReport(const std::string& bytes, std::string* why);
  static void purgePendingReport();

  // Test builds' planted crash: raises SIGSEGV on the calling thread.
  [[noreturn]] static void crashForTest();

  static constexpr const char* kFirstLine = "Portivo crash report 1";
  static constexpr const char* kLastLine = "end of report";
};

}  // namespace platform
