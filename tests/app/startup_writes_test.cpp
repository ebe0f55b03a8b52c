// What a first start of the built program writes: every file it replaces
// whole (a temporary file renamed onto it) is replaced at most once. The
// preferences file was rewritten for every default the launch set, and two
// keychain keys were made by two threads at once.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "app_run.h"
#include "support/temp_dir.h"

namespace {

TEST(StartupWrites, AFirstStartReplacesEachFileAtMostOnce) {
  testsupport::TempDir dir;
  // Watched from the start: the folders must be there before the program is.
  std::map<int, std::string> watched;
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const char* sub : {"Library", "Library/Preferences", "Library/Keychain", "Library/RSA", "Library/Stores"}) {
    std::filesystem::path p = dir / "home" / sub;
    std::filesystem::create_directories(p);
    int wd = inotify_add_watch(fd, p.c_str(), IN_MOVED_TO);
    ASSERT_GE(wd, 0) << sub;
    watched[wd] = sub;
  }
  dir.write("start.drive", "settle 1\n");
  apptest::AppRun run = apptest::runAppIn(dir, "--drive start.drive", true);
  ASSERT_EQ(run.status, 0) << run.all;

  std::map<std::string, int> replaced;
  alignas(inotify_event) char buf[64 * 1024];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
    for (char* at = buf; at < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(at);
      if (e->len) ++replaced[watched[e->wd] + "/" + e->name];
      at += sizeof(inotify_event) + e->len;
    }
  }
  close(fd);
  EXPECT_EQ(replaced["Library/Preferences/com.orvane.portivo.json"], 1);
  for (const auto& [file, times] : replaced) EXPECT_LE(times, 1) << file;
}

}  // namespace
