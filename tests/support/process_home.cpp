// Linked into every test program: each test process (CTest runs every case in
// its own) gets a data root of its own, so parallel tests never share the key
// database, preferences or logs, nor one run the next's; nor do they reach
// the user's own Secret Service (the tests that want one start their own bus).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/clock.h"
#include "platform/host_paths.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"

namespace testsupport {

namespace {

void logCpuTime();

// Set up from main, after every static object exists.
class ProcessHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    platform::HostPaths::setRootForTesting(processHome());
    // And every program the test starts (the application, the widget, a
    // host) has it too, unless the test gives one its own: nothing a test
    // runs writes into the user's data folder or another test's. Set before
    // any test starts a thread that could read the environment.
    setenv("PORTIVO_HOME", processHome().c_str(), 1);
    // The user's runtime folder too (the generic channels' sockets go there).
    std::error_code ec;
    const std::filesystem::path run = processHome() / "run";
    std::filesystem::create_directories(run, ec);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all, ec);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The package lists' fonts only: what else the machine has installed
    // never changes how a page is drawn (tests/support/fonts.conf).
    setenv("FONTCONFIG_FILE", sourcePath("tests/support/fonts.conf").c_str(), 1);
    // The programs tests start stay headless on a developer's desktop; a
    // test of the window starts a display of its own.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  // Whatever still writes after this (late destructors) finds no folder and
  // fails quietly: the data root moves where no folder can be made, since a
  // write under the old one would make it again and leave it behind.
  void TearDown() override {
    logCpuTime();
    platform::HostPaths::setRootForTesting("/proc/portivo-data-root-removed");
    std::error_code ec;
    std::filesystem::remove_all(processHome(), ec);
  }
};

// PORTIVO_TEST_CPU_LOG=FILE: each test process adds a line "NAME SECONDS"
// with the CPU time it and the peers it waited for used, so that the tests
// that keep processors busy (not those that wait) can be told apart.
void logCpuTime() {
  const char* file = std::getenv("PORTIVO_TEST_CPU_LOG");
  if (!file || !*file) return;
  const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
  std::string names;
  for (int i = 0; i < all.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& suite = *all.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j)
      if (suite.GetTestInfo(j)->should_run())
        names += (names.empty() ? "" : ",") + std::string(suite.name()) + "." + suite.GetTestInfo(j)->name();
  }
  auto seconds = [](const rusage& u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  char line[64];
  std::snprintf(line, sizeof line, " %.2f\n", seconds(self) + seconds(children));
  const std::string text = names + line;
  // One write of a short line: whole, beside the lines of parallel tests.
  int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

const auto* kProcessHome = ::testing::AddGlobalTestEnvironment(new ProcessHomeEnvironment);

std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) vars.emplace(std::string(*e, size_t(eq - *e)), std::string(eq + 1));
  }
  return vars;
}

// What a case sets for the whole process and leaves set reaches the next
// case of the same process (one suite run together, --gtest_repeat): after
// each case the environment, the process clock and the data root are as
// they were before it. Runs once the case's fixture is gone.
class ProcessStateRestorer : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { before_ = environment(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    platform::setClock(nullptr);
    platform::HostPaths::setRootForTesting(processHome());
    const auto now = environment();
    for (const auto& [name, value] : now)
      if (!before_.count(name)) unsetenv(name.c_str());
    for (const auto& [name, value] : before_) {
      auto it = now.find(name);
      if (it == now.end() || it->second != value) setenv(name.c_str(), value.c_str(), 1);
    }
  }

 private:
  std::map<std::string, std::string> before_;
};

const bool kRestorer = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateRestorer);
  return true;
}();

}  // namespace
}  // namespace testsupport

// The D-Bus library keeps what the desktop window's SDL asked of it until
// the process ends; the web engine's font and script libraries keep caches
// for the process; GLib (under GStreamer) what its constructor made (its
// frames unwind no further than its allocator, so all of GLib is named), and
// the SRT library (which the movie decoders' libavformat loads) an object its
// initialiser keeps in the loading thread's own data, lost once a streaming
// thread that loaded it has ended.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libxcb.so\nleak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n"
         "leak:libglib-2.0.so\nleak:libsrt-gnutls.so\n";
}

// The sanitizer runtime's __tls_get_addr hook takes a dynamic TLS block that
// happens to start 16 bytes into a page for one with an old C library's
// header and reads a bogus range from before it; the leak check at exit then
// dies ("Tracer caught signal 11"). Weak: a program with options of its own
// (store/bounded) names this one too. ASAN_OPTIONS still sets every flag.
extern "C" __attribute__((weak)) const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
