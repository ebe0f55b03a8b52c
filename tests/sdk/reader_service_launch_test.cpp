// The session screen starts the reader service for in-session smart cards
// and stops it for a store that logs on with the card; the session stops it
// before the application's own card log-on.
#include <gtest/gtest.h>

#include "channels/smartcard/orv_bai_communicator.h"
#include "platform/clock.h"
#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "sdk/app_delegate.h"
#include "sdk/screen/session_view_controller.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_session.h"
#include "sdk/zox_sdk_settings.h"
#include "host_window.h"
#include "support/temp_dir.h"

namespace {

// The address is port 1 of the loopback host, so the launch file names no machine outside the one
// running the test.
constexpr const char* kLaunchFile =
    "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:1\r\nTransportDriver=TCP/IP\r\n"
    "WinStationDriver=RXP 3.0\r\n";

struct Counts {
  int started = 0;
  int stopped = 0;
};

// Being constructed counts as a start and being told to stop counts as a stop. The delegate is
// never called back, so the tests have to report the end of a stop themselves with pcscDidStop.
class CountingService : public ReaderService {
 public:
  explicit CountingService(Counts* c) : counts_(c) { ++counts_->started; }
  void stopWithDelegate(ReaderServiceDelegate*) override { ++counts_->stopped; }

 private:
  // Not owned: it points into the fixture, which must outlive every service its factory makes.
  Counts* counts_;
};

class CardStore : public ZoxSdkSessionCallbackProtocol {
 public:
  std::optional<bool> isCurrentStoreUsingSmartCard() override { return card; }
  bool card = false;
};

class ReaderServiceLaunch : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    platform::setClock(&clock_);
    host_ = std::make_unique<HostWindow>();
    // The lambda captures the fixture, while the communicator is shared by the whole process.
    // TearDown therefore has to take the factory out again.
    OrvBaiCommunicator::sharedInstance().setReaderServiceFactory(
        [this](ReaderServiceDelegate*) { return std::make_unique<CountingService>(&counts_); });
  }
  void TearDown() override {
    OrvBaiCommunicator& c = OrvBaiCommunicator::sharedInstance();
    // Stop and confirmation go together. Without pcscDidStop the shared communicator would still
    // be waiting, and it would refuse the next test's start.
    c.stopPcscService();
    c.pcscDidStop();
    c.setReaderServiceFactory(nullptr);
    // A failed ASSERT leaves the table test before its own reset, when its local store is already
    // gone, so the delegate is cleared here too.
    if (session_) session_->setDelegate(nullptr);
    screen_.reset();
    session_.reset();
    host_.reset();
    // Work still queued on the main loop runs while the manual clock is installed.
    platform::MainLoop::main().runPending();
    platform::setClock(nullptr);
    TempDirTest::TearDown();
  }
  void openScreen() {
    host_->app->setLaunchInProgress(false);
    screen_ = SessionViewController::initWithRXPFile(kLaunchFile);
  }

  platform::ManualClock clock_;
  std::unique_ptr<HostWindow> host_;
  std::shared_ptr<ZoxSdkSession> session_;
  std::shared_ptr<SessionViewController> screen_;
  Counts counts_;
};

TEST_F(ReaderServiceLaunch, TheScreenStartsOrStopsTheServiceAsTheStoreAndSettingSay) {
  // The counts include the start made by the test itself for runningBefore. So 1, 0 for cards
  // already running means the screen added no second start, and 1, 1 for a card store means it
  // only stopped.
  struct Case {
    const char* what;
    bool cardStore;
    bool inSession;
    bool runningBefore;
    int started, stopped;
  } cases[] = {
      {"neither", false, false, false, 0, 0},
      {"in-session cards", false, true, false, 1, 0},
      {"in-session cards, already running", false, true, true, 1, 0},
      {"card store", true, false, true, 1, 1},
      {"card store wins over the setting", true, true, true, 1, 1},
      {"card store, nothing running", true, true, false, 0, 0},
  };
  // One session per process: its delegate tells the store's kind.
  session_ = ZoxSdkManager::sharedInstance().newSessionWithParentViewController(host_->root.get());
  ASSERT_TRUE(session_);
  CardStore store;
  session_->setDelegate(&store);
  for (const auto& c : cases) {
    OrvBaiCommunicator& bai = OrvBaiCommunicator::sharedInstance();
    bai.stopPcscService();
    bai.pcscDidStop();
    // Cleared after the stop above; otherwise a service left running by the previous case would
    // add 1 to this case's stops.
    counts_ = {};
    if (c.runningBefore) { ASSERT_TRUE(bai.startPcscService()); }
    // Both inputs are set before the screen is made, because the counts are read as soon as it
    // exists.
    store.card = c.cardStore;
    ZoxSdkSettings::sharedInstance().setUseSmartCardInsideSession(c.inSession);
    openScreen();
    EXPECT_EQ(counts_.started, c.started) << c.what;
    EXPECT_EQ(counts_.stopped, c.stopped) << c.what;
    screen_.reset();
  }
  session_->setDelegate(nullptr);
  ZoxSdkSettings::sharedInstance().setUseSmartCardInsideSession(false);
}

TEST_F(ReaderServiceLaunch, TheApplicationsCardLogOnStopsTheService) {
  OrvBaiCommunicator& bai = OrvBaiCommunicator::sharedInstance();
  ASSERT_TRUE(bai.startPcscService());
  session_ = ZoxSdkManager::sharedInstance().newSessionWithParentViewController(host_->root.get());
  ASSERT_TRUE(session_);
  session_->startingSmartCardAuthentication();
  EXPECT_EQ(counts_.stopped, 1);
  // Until the service confirms, a start is refused.
  EXPECT_FALSE(bai.startPcscService());
}

}  // namespace
