// The session screen's connection status: session-reliability events in the
// pop-up alert, reachability changes, the ends the alert's buttons choose,
// and the network listener's label without session reliability.
#include <gtest/gtest.h>

#include "platform/localized_strings.h"
#include "platform/notification_center.h"
#include "sdk/engine_bridge.h"
#include "shown_screen.h"
#include "support/golden.h"
#include "transport/cgp/cgp_socket.h"

namespace {

namespace ui = platform::ui;
using platform::UserInterfaceIdiom;

class SessionStatusTest : public shown_screen::ShownScreenTest {
 protected:
  void TearDown() override {
    gSessionReliabilityActive = false;
    gCgpStopReconnecting = false;
    ShownScreenTest::TearDown();
  }
  void event(const std::string& etype) {
    platform::NotificationCenter::defaultCenter().post(ZOXNot_RXPEngineBridgeCGPNotification, nullptr,
                                                       {{"etype", etype}});
    platform::MainLoop::main().runPending();
  }
  bool shown(SessionViewController& s) { return s.popupAlert()->inParentView(); }
  // Lets a notice slide away.
  void untilHidden(SessionViewController& s) {
    for (int i = 0; i < 400 && shown(s); ++i) advance(25);
  }
  // Runs the listener's polls that fall due by now, then what they queued
  // for the main thread.
  void poll(SessionViewController& s) {
    for (int i = 0; i < 2; ++i) s.networkQueue()->sync([] {});
    platform::MainLoop::main().runPending();
  }
  void second(SessionViewController& s) {
    clock_.advanceMs(1000);
    poll(s);
  }
  bool labelShown(SessionViewController& s) {
    return s.networkStatusLabel() && s.networkStatusLabel()->superview() == &s.view();
  }
};

TEST_F(SessionStatusTest, ReliabilityEventsBecomeStatusesAndNotices) {
  gSessionReliabilityActive = true;
  struct Case {
    const char* etype;
    int status;
    const char* longText;  // the prefix of what the alert says, null: nothing new
  } cases[] = {
      {"CLIENT_STATUS_CGP_DISCONNECT", 1, "Connection Interrupted\nOrvane Portivo will try to reconnect for 2:59"},
      {"CLIENT_STATUS_CGP_RECONNECT", 2, "Reconnected to server"},
      {"CLIENT_STATUS_CGP_WARNING", 3, "Poor Connection"},
      {"client_status_cgp_warning", 3, nullptr},
      {"CLIENT_STATUS_CGP_UNWARN", 4, "Reconnected to server"},
      {"CLIENT_STATUS_CGP_BOGUS", 4, nullptr},
      {"CLIENT_STATUS_CGP_DISCONNECT_WARN", 5, "Poor Connection"},
  };
  SessionViewController& s = screen(UserInterfaceIdiom::Pad, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.etype);
    untilHidden(s);
    s.popupAlertDisappeared();
    event(c.etype);
    EXPECT_EQ(s.cgpStatus(), c.status);
    EXPECT_EQ(shown(s), c.longText != nullptr);
    EXPECT_EQ(s.showingCGPNotification(), c.longText != nullptr);
    if (c.longText) { EXPECT_EQ(s.popupAlert()->longMessage().rfind(c.longText, 0), 0u) << s.popupAlert()->longMessage(); }
  }
  // No etype at all keeps the status too.
  platform::NotificationCenter::defaultCenter().post(ZOXNot_RXPEngineBridgeCGPNotification);
  platform::MainLoop::main().runPending();
  EXPECT_EQ(s.cgpStatus(), 5);
}

TEST_F(SessionStatusTest, AWarningTwiceIsShownOnce) {
  gSessionReliabilityActive = true;
  SessionViewController& s = screen(UserInterfaceIdiom::Pad, 1);
  event("CLIENT_STATUS_CGP_WARNING");
  ASSERT_TRUE(shown(s));
  untilHidden(s);
  EXPECT_FALSE(s.showingCGPNotification());  // the alert told the screen it went
  event("CLIENT_STATUS_CGP_WARNING");
  EXPECT_FALSE(shown(s));
}

TEST_F(SessionStatusTest, WithoutSessionReliabilityNoticesShowNothingAndTheListenerRuns) {
  SessionViewController& s = screen(UserInterfaceIdiom::Pad, 1);
  event("CLIENT_STATUS_CGP_DISCONNECT");
  EXPECT_EQ(s.cgpStatus(), 1);
  EXPECT_FALSE(shown(s));
  platform::Reachability::setFakeFlagsForTesting(0);
  platform::MainLoop::main().runPending();
  s.handleReachabilityNotification({platform::kZoxSdkNetworkReachabilityChangedNotification, s.reachability(), {}});
  EXPECT_FALSE(shown(s));
  host_->app->setSessionVisible(true);
  s.viewDidAppear(false);
  EXPECT_TRUE(s.networkListenerRunning());
  // The first pass schedules the next one on the clock as it reads it: let
  // it run before the clock moves, or the next pass falls a second later.
  poll(s);
  host_->app->setSessionVisible(false);
  second(s);
  EXPECT_FALSE(s.networkListenerRunning());

  // With it, the did-appear starts no listener.
  gSessionReliabilityActive = true;
  host_->app->setSessionVisible(true);
  s.viewDidAppear(false);
  EXPECT_FALSE(s.networkListenerRunning());
  host_->app->setSessionVisible(false);
}

TEST_F(SessionStatusTest, ALostNetworkOffersMinimizeAndDisconnectAndAFoundOneReconnects) {
  gSessionReliabilityActive = true;
  SessionViewController& s = screen(UserInterfaceIdiom::Pad, 1);
  platform::Reachability::setFakeFlagsForTesting(0);
  platform::MainLoop::main().runPending();
  s.handleReachabilityNotification({platform::kZoxSdkNetworkReachabilityChangedNotification, s.reachability(), {}});
  ASSERT_TRUE(shown(s));
  PopupAlert& a = *s.popupAlert();
  EXPECT_EQ(a.longMessage(), "Your device has lost its\nnetwork connection.");
  EXPECT_EQ(a.shortMessage(), "Reconnecting");
  EXPECT_EQ(a.buttonNameDictionary(), (PopupAlert::ButtonDictionary{{"Minimize", 1}, {"Disconnect", 4}}));
  EXPECT_TRUE(a.spinnerIsAnimating());
  // Another monitor's notice is not this screen's.
  int other = 0;
  s.handleReachabilityNotification({platform::kZoxSdkNetworkReachabilityChangedNotification, &other, {}});
  EXPECT_EQ(a.longMessage(), "Your device has lost its\nnetwork connection.");
  platform::Reachability::setFakeFlagsForTesting(platform::reach::kReachable);
  platform::MainLoop::main().runPending();
  s.handleReachabilityNotification({platform::kZoxSdkNetworkReachabilityChangedNotification, s.reachability(), {}});
  EXPECT_EQ(a.longMessage(), "Reconnected to server");
  EXPECT_TRUE(a.buttonNameDictionary().empty());
}

TEST_F(SessionStatusTest, TheCountdownRunningOutEndsTheSessionToTheLauncher) {
  gSessionReliabilityActive = true;
  SessionViewController& s = screen(UserInterfaceIdiom::Pad, 1);
  std::vector<std::string> posted;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      ZOXNot_SessionViewControllerSessionViewDidClose, [&](const platform::Notification& n) { posted.push_back(n.name); });
  PopupAlert& a = *s.popupAlert();
  a.showReconnectingWithTimeLeft(180);
  EXPECT_EQ(a.shortMessage(), "2:59");
  testsupport::expectSnapshotMatchesGolden(s.view(), "tests/sdk/golden/reconnect_countdown.png");
  advance(990);
  EXPECT_EQ(a.shortMessage(), "2:58");
  // Tags other than 4 and 5 end nothing.
  s.userClickedPopupButtonWithTag(6);
  EXPECT_FALSE(s.sessionEnded());
  a.showReconnectingWithTimeLeft(0);
  EXPECT_EQ(a.longMessage(), "Could not Reconnect.");
  EXPECT_EQ(a.buttonNameDictionary(), (PopupAlert::ButtonDictionary{{"Close", 0}}));
  EXPECT_TRUE(s.sessionEnded());
  EXPECT_TRUE(gCgpStopReconnecting.load());
  EXPECT_EQ(posted.size(), 1u);
  EXPECT_EQ(s.sessionState(), 3);
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(SessionStatusTest, TheNetworkLabelBlinksFiveOnThreeOffAndReportsTheReturn) {
  SessionViewController& s = screen(UserInterfaceIdiom::Pad, 1);
  platform::Reachability::setFakeFlagsForTesting(0);
  host_->app->setSessionVisible(true);
  s.viewDidAppear(false);
  poll(s);
  // Down: shown at the first poll for 5 s, hidden 3 s, shown again.
  std::string seen;
  for (int t = 0; t < 10; ++t) {
    seen += labelShown(s) ? '#' : '.';
    second(s);
  }
  EXPECT_EQ(seen, "#####...##");
  ASSERT_TRUE(labelShown(s));
  EXPECT_EQ(s.networkStatusLabel()->text(), "Restoring data connection…");
  testsupport::expectSnapshotMatchesGolden(s.view(), "tests/sdk/golden/network_label.png");
  ui::Size downSize = s.networkStatusLabel()->frame().size;
  // A did-appear meanwhile starts no second listener (it would show the
  // label in the hidden phase).
  second(s), second(s), second(s), second(s);
  ASSERT_FALSE(labelShown(s));
  s.viewDidAppear(false);
  poll(s);
  EXPECT_FALSE(labelShown(s));
  // Up again: the next poll says so for a second, then polls every 5 s.
  platform::Reachability::setFakeFlagsForTesting(platform::reach::kReachable);
  second(s);
  ASSERT_TRUE(labelShown(s));
  EXPECT_EQ(s.networkStatusLabel()->text(), "Data connection restored");
  EXPECT_EQ(s.networkStatusLabel()->frame().size, downSize);  // one size for both texts
  second(s);
  EXPECT_FALSE(labelShown(s));
  // Down again: the next poll comes 5 s after the last, and the blink goes
  // on from where its count was (one more hidden poll).
  platform::Reachability::setFakeFlagsForTesting(0);
  for (int i = 0; i < 5; ++i) second(s);
  EXPECT_FALSE(labelShown(s));
  second(s);
  EXPECT_TRUE(labelShown(s));
  host_->app->setSessionVisible(false);
}

}  // namespace
