#pragma once
// The managed-app library's own log (the IPC client, the single sign-on,
// the shared pasteboard and the policies): one line per entry to the
// console, and to the trace file "OrvaneMAM.traceLog" in the temporary
// folder only when somebody placed that file there. Keys, secrets and
// tokens are never passed in.

#include <cstdarg>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ipc {

enum WrapLibLogKind : int {
  kWrapLibSilent = 0,
  kWrapLibTrace = 1,
  kWrapLibError = 2,
  kWrapLibException = 3,
  kWrapLibWarning = 4,
};

// The error or failure an entry carries.
struct WrapLibLogObject {
  std::optional<std::string> description, reason;
};

inline constexpr const char* kTraceLogFileName = "OrvaneMAM.traceLog";

// Writes one entry: kinds 2-4 to the console and the file; trace entries to
// the console below level 3 and to the file below level 6; kind 0 nowhere.
void WrapLibLogWrite(int level, int kind, const WrapLibLogObject* object, const std::string& message);
// A trace entry at a level.
void WrapLibLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// An entry of a kind at level 1.
void WrapLibLogWithError(int kind, const WrapLibLogObject* object, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Where the console lines go (stderr by default); tests read them here.
std::function<void(const std::string& line)>& wrapLibConsole();

class LogHelper {
 public:
  // The temporary folder, and the trace file in it (computed once).
  static std::filesystem::path getLogDirectoryURL();
  static const std::filesystem::path& getLogFileURL();
};

}  // namespace ipc
