#pragma once
// The logger entry for code below the logger: the application logger installs
// itself here when it starts; until then messages go nowhere.

namespace base {

using LogHook = void (*)(const char* tag, int level, int category, const char* function, const char* message);

void setLogHook(LogHook hook);
// Passes one message to the installed logger, if any.
void logMessage(const char* tag, int level, int category, const char* function, const char* message);

}  // namespace base
