// Device details and the system-log capture.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/device_environment.h"
#include "sdk/device_details.h"
#include "sdk/log_capture.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

// Checks device names, version limits, memory figures, the fingerprint answer and the copying of
// system-log messages. The naming and version tests feed values in through setters, while the
// memory test compares with what the free program prints at that moment. The capture tests point
// the capture at a journal file through a test hook, start it, wait for its background work and
// then count the lines that came out.
class SdkDevice : public testsupport::TempDirTest {};

TEST_F(SdkDevice, ModelNames) {
  struct Case {
    const char* code;
    const char* platform;
    // The shorter name groups some variants, as in "iPad Mini" for iPad2,5, but falls back to the
    // raw code for iPad6,8. A code that is not in the tables comes back unchanged from both calls.
    const char* coarse;
  } cases[] = {
      {"iPad6,8", "iPad Pro 12.9-inch Cellular", "iPad6,8"},
      {"iPad2,5", "iPad Mini WiFi", "iPad Mini"},
      {"iPhone3,3", "iPhone 4 CDMA", "iPhone4"},
      {"iPod4,1", "iPod 4G", "iPod 4G"},
      {"x86_64", "Simulator x86_64", "Simulator"},
      {"iPad13,1", "iPad13,1", "iPad13,1"},  // newer than the tables
  };
  for (const auto& c : cases) {
    ZoxSdkDevice::setMachineCode(c.code);
    EXPECT_EQ(ZoxSdkDevice::platform(), c.platform) << c.code;
    EXPECT_EQ(ZoxSdkDevice::hardwareModel(), c.coarse) << c.code;
  }
}

TEST_F(SdkDevice, LargeTabletAndSystemVersions) {
  ZoxSdkDevice::setMachineCode("iPad6,8");
  EXPECT_TRUE(ZoxSdkDevice::isDeviceiPadPro());
  ZoxSdkDevice::setMachineCode("iPad6,3");
  EXPECT_FALSE(ZoxSdkDevice::isDeviceiPadPro());

  struct Case {
    // The major number has to be compared as a number: as text, "10.0" would sort before "7". "8"
    // shows that a version without a minor part is accepted.
    const char* version;
    bool six, seven, eight, nine, ten;
  } cases[] = {{"9.3", false, true, true, true, false},
               {"6.1.3", true, false, false, false, false},
               {"10.0", false, true, true, true, true},
               {"8", false, true, true, false, false}};
  auto& env = platform::DeviceEnvironment::current();
  for (const auto& c : cases) {
    env.setSystemVersion(c.version);
    EXPECT_EQ(ZoxSdkDevice::isIos6OrEarlier(), c.six) << c.version;
    EXPECT_EQ(ZoxSdkDevice::isIos7OrLater(), c.seven) << c.version;
    EXPECT_EQ(ZoxSdkDevice::isIos8OrLater(), c.eight) << c.version;
    EXPECT_EQ(ZoxSdkDevice::isIos9OrLater(), c.nine) << c.version;
    EXPECT_EQ(ZoxSdkDevice::isIos10OrLater(), c.ten) << c.version;
  }
}

TEST_F(SdkDevice, MemoryFiguresMatchFree) {
  PORTIVO_REQUIRE_PROGRAM("free");
  // Asks for bytes, so the shift by 20 below gives whole mebibytes without a second rounding by
  // the program; 8589934592 bytes become 8192.
  FILE* p = ::popen("free -b", "r");
  ASSERT_NE(p, nullptr);
  char line[512];
  uint64_t total = 0, used = 0, free = 0, shared = 0, cache = 0, available = 0;
  // The heading line does not match the pattern and is passed over; the loop stops at the first
  // line that yields all six numbers.
  while (std::fgets(line, sizeof line, p))
    if (std::sscanf(line, "Mem: %lu %lu %lu %lu %lu %lu", &total, &used, &free, &shared, &cache, &available) == 6)
      break;
  ::pclose(p);
  ASSERT_GT(total, 0u);
  // Compared exactly, because the total does not move between the two readings as the other
  // figures do.
  EXPECT_EQ(ZoxSdkDevice::totalMemory(), uint32_t(total >> 20));
  // Free and available move while the machine works; a few hundred MB of slack.
  EXPECT_NEAR(double(ZoxSdkDevice::freeMemory()), double(free >> 20), 256.0);
  EXPECT_NEAR(double(ZoxSdkDevice::userMemory()), double(available >> 20), 256.0);
  uint32_t mine = ZoxSdkDevice::applicationMemory();
  EXPECT_NE(mine, 0xFFFFFFFFu);
  EXPECT_GT(mine, 0u);
  EXPECT_LT(mine, uint32_t(total >> 20));
}

TEST_F(SdkDevice, NoFingerprintClassAnswersTheClassAbsentError) {
  base::Error e;
  EXPECT_FALSE(ZoxSdkDevice::isTouchIDCapable(&e));
  EXPECT_EQ(e.domain, "com.orvane.LocalAuthentication");
  EXPECT_EQ(e.code, -1000);
  EXPECT_EQ(e.description(), "Fingerprint unlock could not be detected on this device.");
}

// One journal entry in the export format that systemd-journal-remote reads.
std::string exportEntry(uint64_t usec, int pid, const std::string& message) {
  // Grows with each entry, so the entries keep a rising monotonic time whatever wall-clock time
  // the test gives them.
  static uint64_t mono = 1000;
  std::ostringstream o;
  o << "__REALTIME_TIMESTAMP=" << usec << "\n__MONOTONIC_TIMESTAMP=" << mono++
    << "\n_BOOT_ID=0123456789abcdef0123456789abcdef\n";
  // An empty message leaves the whole field out, which is a different case from a field with an
  // empty value.
  if (!message.empty()) o << "MESSAGE=" << message << "\n";
  // The blank line ends the entry in this format; without it the next entry's fields would run
  // into this one.
  o << "_PID=" << pid << "\n\n";
  return o.str();
}

TEST_F(SdkDevice, LogCaptureCopiesOnlyThisProcesssMessagesSinceItsStart) {
  const char* remote = "/lib/systemd/systemd-journal-remote";
  ASSERT_EQ(access(remote, X_OK), 0) << "systemd-journal-remote is not installed (scripts/install-deps)";
  // In microseconds, the unit of the journal's timestamps, so 5'000'000 below is five seconds.
  uint64_t now = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
  int me = getpid();
  // Ours are stamped a minute ahead: the capture starts only after the
  // journal is written, which can take seconds on a loaded machine.
  std::string entries = exportEntry(now - 5'000'000, me, "before the start") +
                        exportEntry(now + 60'000'000, me, "first of ours") +
                        exportEntry(now + 60'000'100, me + 1, "someone else's") +
                        exportEntry(now + 60'000'200, me, "") +  // no text: skipped
                        exportEntry(now + 60'000'300, me, "second of ours");
  std::filesystem::path in = tmp.path() / "in.export", journal = tmp.path() / "capture.journal";
  std::ofstream(in) << entries;
  std::string cmd = std::string(remote) + " --output=" + journal.string() + " " + in.string() + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  std::mutex mu;
  std::vector<std::string> lines;
  ZoxSdkAslLogCapture::setJournalFilesForTesting(journal);
  // The observer locks because lines arrive while the test thread is still working. It refers to
  // two locals, so it is taken off again before the test returns.
  ZoxSdkAslLogCapture::setLineObserverForTesting([&](const std::string& l) {
    std::lock_guard<std::mutex> lk(mu);
    lines.push_back(l);
  });
  ZoxSdkAslLogCapture::start();
  ZoxSdkAslLogCapture::start();  // a second start registers nothing more
  // Waits for the two expected lines for at most 5 seconds, 100 steps of 50 ms.
  for (int i = 0; i < 100 && ZoxSdkAslLogCapture::copiedCount() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Extra time after the second line, so that a line copied by mistake would also turn up before
  // the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ZoxSdkAslLogCapture::stop();
  EXPECT_FALSE(ZoxSdkAslLogCapture::isCapturing());
  std::lock_guard<std::mutex> lk(mu);
  // Five entries go in. The first is older than the start, the third has another process id and
  // the fourth has no text, which leaves two.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("NSLog: first of ours. Time: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("NSLog: second of ours. Time: ", 0), 0u) << lines[1];
  // Only the length is compared: the time has a fixed width, so any sample of the same shape will
  // do.
  EXPECT_EQ(lines[0].size(), std::string("NSLog: first of ours. Time: 12/17/2026 08:08:10.000.").size());
  ZoxSdkAslLogCapture::setLineObserverForTesting(nullptr);
}

TEST_F(SdkDevice, LogCaptureWithoutAJournalCopiesNothing) {
  ZoxSdkAslLogCapture::setJournalFilesForTesting(tmp.path() / "missing.journal");
  ZoxSdkAslLogCapture::start();
  // Leaves the capture time to try the missing file, so the zero below is not just the result of
  // stopping early.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ZoxSdkAslLogCapture::stop();
  EXPECT_EQ(ZoxSdkAslLogCapture::copiedCount(), 0u);
}

TEST(SdkDeviceTime, CaptureTimeFormat) {
  // The time is formatted in the local zone, so the zone is fixed first; tzset makes the C library
  // read the changed variable.
  setenv("TZ", "UTC", 1);
  tzset();
  // The clock has twelve hours and no morning or evening mark: 22:13:20 is written 10:13:20, and
  // the quarter second becomes .250. The next case shows that noon stays 12 and does not become
  // 00.
  EXPECT_EQ(ZoxSdkAslLogCapture::formatTime(1700000000.25), "11/14/2023 10:13:20.250");
  EXPECT_EQ(ZoxSdkAslLogCapture::formatTime(1700050000.0), "11/15/2023 12:06:40.000");
}

}  // namespace
