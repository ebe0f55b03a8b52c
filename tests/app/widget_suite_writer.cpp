// The widget's side of the shared-suite test: its own store of the shared
// suite file, written in a process of its own (a fork of the threaded test
// could hang on a lock another thread held at the fork).
//   widget_suite_writer ROOT SUITE GO_FD
// Waits for one byte on GO_FD, then writes "launchCommand"; exits 0 when the
// store reported no error.
#include <unistd.h>

#include <cstdlib>

#include "platform/host_paths.h"
#include "platform/host_prefs.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  platform::HostPaths::setRootForTesting(argv[1]);
  char c;
  if (read(std::atoi(argv[3]), &c, 1) != 1) return 2;
  platform::HostPrefs& s = platform::HostPrefs::suite(argv[2]);
  for (int i = 0; i < 100; ++i) s.setInteger("launchCommand", i % 2);
  s.setInteger("launchCommand", 1);
  return s.lastError().empty() ? 0 : 3;
}
