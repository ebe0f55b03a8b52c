// Linked into every test program: each test process (CTest runs every case in
// its own) gets a data root of its own, so parallel tests never share the key
// database, preferences or logs; nor do they reach the user's own Secret
// Service (the tests that want one start their own bus).

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/host_paths.h"
#include "support/temp_dir.h"

namespace testsupport {

namespace {

// Set up from main, after every static object exists.
class ProcessHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    platform::HostPaths::setRootForTesting(processHome());
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The programs tests start stay headless on a developer's desktop; a
    // test of the window starts a display of its own.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  // Whatever still writes after this (late destructors) finds no folder and fails quietly.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(processHome(), ec);
  }
};

const auto* kProcessHome = ::testing::AddGlobalTestEnvironment(new ProcessHomeEnvironment);

}  // namespace
}  // namespace testsupport

// The D-Bus library keeps what the desktop window's SDL asked of it until
// the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libxcb.so\n"; }
