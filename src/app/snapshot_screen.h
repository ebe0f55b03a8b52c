#pragma once
// --snapshot: the session screen of a run without a session view. Through the
// graphics channel's session-screen hook it gives the channel a window of the
// session's size and writes the screen's surface as a PNG when the session
// ends.

#include <cstdio>
#include <string>

// Installs the hook for a run that writes to path.
void SnapshotScreen_install(const std::string& path);
// Removes the hook, prints what became of the PNG on out (when given) and
// answers the file written, empty when none was.
std::string SnapshotScreen_finish(FILE* out);
