// The reader service communicator over a fake service, and the service over
// pcscd: its start needs pcscd, its watch reports readers that come and go
// (pcscd reads its reader configuration again on --hotplug).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

#include "channels/smartcard/orv_bai_communicator.h"
#include "platform/main_loop.h"
#include "platform/pcsc_reader_watch.h"
#include "support/pcsc_peers.h"
#include "support/temp_dir.h"

namespace {

// Stands in for the service: remembers its delegate and the stop requests;
// the test plays its reports.
class FakeService : public ::ReaderService {
 public:
  struct Log {
    int made = 0;
    std::vector<ReaderServiceDelegate*> stops;
    ReaderServiceDelegate* delegate = nullptr;
  };
  FakeService(Log* log, ReaderServiceDelegate* d) : log_(log) {
    ++log_->made;
    log_->delegate = d;
  }
  void stopWithDelegate(ReaderServiceDelegate* d) override { log_->stops.push_back(d); }

 private:
  Log* log_;
};

class ReaderServiceTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    OrvBaiCommunicator::sharedInstance().setReaderServiceFactory(
        [this](ReaderServiceDelegate* d) { return std::make_unique<FakeService>(&log_, d); });
  }
  void TearDown() override {
    OrvBaiCommunicator::sharedInstance().setReaderServiceFactory(nullptr);
    platform::MainLoop::main().runPending();
    TempDirTest::TearDown();
  }
  FakeService::Log log_;
};

TEST_F(ReaderServiceTest, StartTwiceGivesYesThenNoAndStopWaitsForPcscDidStop) {
  OrvBaiCommunicator& c = OrvBaiCommunicator::sharedInstance();
  EXPECT_TRUE(c.startPcscService());
  EXPECT_FALSE(c.startPcscService());
  EXPECT_EQ(log_.made, 1);

  // A stop asks the service, which confirms later: until then a start is NO.
  c.stopPcscService();
  ASSERT_EQ(log_.stops, std::vector<ReaderServiceDelegate*>{&c});
  EXPECT_FALSE(c.startPcscService());
  EXPECT_EQ(log_.made, 1);
  c.pcscDidStop();
  EXPECT_FALSE(c.hasService());
  EXPECT_TRUE(c.startPcscService());
  EXPECT_EQ(log_.made, 2);

  // A service that cannot run: NO, and nothing kept.
  c.stopPcscService();
  c.pcscDidStop();
  c.setReaderServiceFactory([](ReaderServiceDelegate*) { return nullptr; });
  EXPECT_FALSE(c.startPcscService());
  EXPECT_FALSE(c.hasService());
  // A stop without a service is quiet.
  c.stopPcscService();
}

TEST_F(ReaderServiceTest, TheFakesAttachAndDetachFollowTheAttachedInterface) {
  OrvBaiCommunicator& c = OrvBaiCommunicator::sharedInstance();
  ASSERT_TRUE(c.startPcscService());
  ReaderServiceDelegate* d = log_.delegate;
  ASSERT_EQ(d, &c);
  struct Step {
    const char* name;
    bool attached;
    bool connected;
    std::optional<std::string> reader;
  } steps[] = {
      {"A", true, true, "A"},    {"B", false, true, "A"},  // another reader's detach changes nothing
      {"A", false, false, {}},   {"B", false, false, {}},
      {"B", true, true, "B"},    {"C", true, true, "C"},   // the last attached one is followed
  };
  for (const auto& s : steps) {
    d->readerInterfaceDidChange(s.name, s.attached);
    EXPECT_EQ(c.connectState(), s.connected) << s.name << s.attached;
    EXPECT_EQ(c.connectedReaderName(), s.reader) << s.name << s.attached;
  }
  // A stop clears the attached state at once.
  c.stopPcscService();
  EXPECT_FALSE(c.connectState());
  c.pcscDidStop();
}

TEST_F(ReaderServiceTest, OverPcscdItNeedsTheServiceAndWatchesItsReaders) {
  OrvBaiCommunicator& c = OrvBaiCommunicator::sharedInstance();
  c.setReaderServiceFactory(nullptr);
  // No pcscd: the service cannot start.
  EXPECT_FALSE(c.startPcscService());
  EXPECT_FALSE(c.hasService());

  testsupport::PcscDaemon pcscd;
  ASSERT_EQ(pcscd.start(), "");
  ASSERT_TRUE(c.startPcscService());
  // The readers present are reported attached, on the main loop.
  platform::MainLoop& main = platform::MainLoop::main();
  ASSERT_TRUE(main.runUntil([&] { return c.connectedReaderName() == "Virtual PCD 00 01"; }, 30000));
  EXPECT_TRUE(c.connectState());

  // Stop: the watch ends, then pcscDidStop, then a start is YES again.
  c.stopPcscService();
  EXPECT_TRUE(c.hasService());
  EXPECT_FALSE(c.startPcscService());
  ASSERT_TRUE(main.runUntil([&] { return !c.hasService(); }, 30000));
  EXPECT_TRUE(c.startPcscService());
  c.stopPcscService();
  ASSERT_TRUE(main.runUntil([&] { return !c.hasService(); }, 30000));
}

// pcscd's serial readers are fixed while it runs: the readers come with the
// watch's start and go with the service.
TEST_F(ReaderServiceTest, TheWatchReportsReadersPresentAtItsStartAndTheirEndWithTheService) {
  testsupport::PcscDaemon pcscd;
  ASSERT_EQ(pcscd.start(), "");
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, bool>> reports;
  platform::PcscReaderWatch watch;
  ASSERT_TRUE(watch.start([&](const std::string& name, bool attached) {
    std::lock_guard lock(m);
    reports.emplace_back(name, attached);
    cv.notify_all();
  })) << watch.whyNotStarted();
  auto waitFor = [&](size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return reports.size() >= n; });
  };
  ASSERT_TRUE(waitFor(2));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(reports, (std::vector<std::pair<std::string, bool>>{{"Virtual PCD 00 00", true},
                                                                   {"Virtual PCD 00 01", true}}));
  }
  EXPECT_EQ(watch.readers(), (std::set<std::string>{"Virtual PCD 00 00", "Virtual PCD 00 01"}));
  pcscd.stop();
  ASSERT_TRUE(waitFor(4));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(std::set(reports.begin() + 2, reports.end()),
              (std::set<std::pair<std::string, bool>>{{"Virtual PCD 00 00", false}, {"Virtual PCD 00 01", false}}));
  }
  watch.stop();
  EXPECT_FALSE(watch.running());
  EXPECT_TRUE(watch.readers().empty());
}

// pcscd says it is ready before it binds its socket: the peer's start ends
// only once the socket takes a client, so a context is had at once even
// where pcscd binds late (each bind held 300 ms under strace).
TEST_F(ReaderServiceTest, APcscdThatBindsLateIsReadyOnlyOnceItsSocketTakesAClient) {
  PORTIVO_REQUIRE_PROGRAM("strace");
  const std::string pcscdProgram = testsupport::findProgram("pcscd").string();
  ASSERT_FALSE(pcscdProgram.empty());
  const auto slow = tmp.write("bin/pcscd", "#!/bin/sh\nexec strace -f -qq -o /dev/null -e trace=bind "
                                           "-e inject=bind:delay_enter=300000 " +
                                               pcscdProgram + " \"$@\"\n");
  std::filesystem::permissions(slow, std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  ASSERT_EQ(::setenv("PATH", ((tmp.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1), 0);
  testsupport::PcscDaemon pcscd;
  ASSERT_EQ(pcscd.start(false), "");
  platform::PcscReaderWatch watch;
  EXPECT_TRUE(watch.start([](const std::string&, bool) {})) << watch.whyNotStarted();
  watch.stop();
}

TEST_F(ReaderServiceTest, AWatchStoppedAtOnceEndsQuietly) {
  {
    platform::PcscReaderWatch early;
    EXPECT_FALSE(early.start([](const std::string&, bool) {}));
    EXPECT_NE(early.whyNotStarted().find("SCardEstablishContext: "), std::string::npos) << early.whyNotStarted();
  }
  testsupport::PcscDaemon pcscd;
  ASSERT_EQ(pcscd.start(false), "");
  int reports = 0;
  platform::PcscReaderWatch watch;
  ASSERT_TRUE(watch.start([&](const std::string&, bool) { ++reports; })) << watch.whyNotStarted();
  EXPECT_FALSE(watch.start([](const std::string&, bool) {}));
  watch.stop();
  watch.stop();
  EXPECT_EQ(reports, 0);
}

}  // namespace
