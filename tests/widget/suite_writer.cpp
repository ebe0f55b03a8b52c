// The application's side of the widget tests: another process that writes
// keys into the shared suite, as the launcher does.
//   today_suite_writer ROOT SUITE KEY VALUE [KEY VALUE ...]
// Exits 0 when the suite reported no error.
#include <cstdlib>

#include "platform/host_paths.h"
#include "platform/host_prefs.h"

int main(int argc, char** argv) {
  if (argc < 5 || argc % 2 != 1) return 2;
  platform::HostPaths::setRootForTesting(argv[1]);
  platform::HostPrefs& suite = platform::HostPrefs::suite(argv[2]);
  {
    platform::HostPrefs::Batch batch(suite);
    for (int i = 3; i + 1 < argc; i += 2) suite.setString(argv[i], argv[i + 1]);
  }
  return suite.lastError().empty() ? 0 : 3;
}
