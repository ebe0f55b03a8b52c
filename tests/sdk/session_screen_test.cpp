// The session screen without a host: the start's refusals, the show timers,
// the window report, the disconnect, the exit sheet, the data-save question
// and the scale and resolution rules, on a manual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/pasteboard.h"
#include "platform/ui/controllers.h"
#include "sdk/app_delegate.h"
#include "sdk/engine_bridge.h"
#include "sdk/feature_flags.h"
#include "sdk/input/session_keyboard_manager.h"
#include "sdk/screen/session_view_controller.h"
#include "engine/core/host_glue.h"
#include "sdk/state_callouts.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_session.h"
#include "sdk/zox_sdk_settings.h"
#include "host_window.h"
#include "support/temp_dir.h"

namespace {

namespace ui = platform::ui;

// The text ends inside the [RIVorovu] section with a closed line, so a test can append a key line
// and have it count as part of that section.
// ARefusedDeviceIsReportedEvenAfterACancelAndAGoodFileNot depends on this; a section added after
// it, or a missing final line break, would change what that test checks.
constexpr const char* kLaunchFile =
    "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:1\r\nTransportDriver=TCP/IP\r\n"
    "WinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\nDesiredHRES=800\r\nDesiredVRES=600\r\n";

// Installed as the manager's delegate by raw pointer from a local variable, so the test that uses
// it has to clear the delegate again before the object goes out of scope.
class Jailbroken : public ZoxSdkManagerProtocol {
 public:
  std::optional<bool> isJailbroken() override { return true; }
};

// One call of the launch callback. The callback's error argument is not kept, so tests can check
// only the code and the message.
struct Status {
  int code;
  std::optional<std::string> message;
};

// Tests get a screen in one of two ways. launch() goes through manager and session and records
// each status in statuses_; the screen is then found through the app delegate. quietScreen()
// builds a screen directly, registers it and keeps it in screen_. In both cases nothing timed
// happens until advance() moves the manual clock.
class SessionScreenTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The manual clock goes in before the host window is built, so whatever the host sets up
    // already reads test time.
    platform::setClock(&clock_);
    hostWindow_ = std::make_unique<HostWindow>();
    manager_ = hostWindow_->manager;
    app_ = hostWindow_->app;
    root_ = hostWindow_->root;
    // The prefix check in the lambda decides what is recorded. posted_ keeps the names in posting
    // order with repeats, which is what lets count() prove that a notification came exactly once.
    token_ = platform::NotificationCenter::defaultCenter().addObserver("", [this](const platform::Notification& n) {
      if (n.name.rfind("ZOXNot_", 0) == 0) posted_.push_back(n.name);
    });
  }
  // The order matters. The observer goes first because its lambda captures this fixture; then the
  // objects are released from the screen outwards to the host window; then the main loop runs what
  // that release queued, still on the manual clock. Only after that is the clock uninstalled,
  // before clock_ itself is destroyed.
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(token_);
    screen_.reset();
    session_.reset();
    root_.reset();
    hostWindow_.reset();
    platform::MainLoop::main().runPending();
    platform::setClock(nullptr);
    TempDirTest::TearDown();
  }
  // Moves time in 10 ms steps and runs the main loop after each, so a timer armed by another
  // timer's work still falls due at its own time instead of being jumped over. The amount is
  // rounded up to the next 10 ms: advance(25) moves 30 ms, advance(0) does nothing and does not
  // even run the loop.
  void advance(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 10) {
      clock_.advanceMs(10);
      platform::MainLoop::main().runPending();
    }
  }
  // A launch through the session; its statuses are recorded.
  void launch(const std::string& text) {
    // The assertions in this helper are fatal only to the helper: on failure launch() returns and
    // the calling test carries on. The callback writes into statuses_, both during the launch call
    // and later from the main loop.
    session_ = manager_->newSessionWithParentViewController(root_.get());
    ASSERT_TRUE(session_);
    ZoxSdkAppProperties p;
    p.uniqueAppName = p.friendlyAppName = p.appUUID = "Desktop";
    p.longCommandLine = "";
    ASSERT_FALSE(session_->launchSessionWithRxpFile(
        text, true, p,
        [this](int code, const std::optional<std::string>& m, const std::optional<base::Error>&) {
          statuses_.push_back({code, m});
        }));
  }
  // A screen of its own whose engine start finds the launch cancelled.
  SessionViewController& quietScreen() {
    // Clearing the flag is what makes the start look cancelled, so it has to happen before
    // advance() lets the queued start run. Each call replaces screen_, so a reference from an
    // earlier call must not be used after the next one; the tests that loop take a new reference
    // each time round.
    app_->setLaunchInProgress(false);
    screen_ = SessionViewController::initWithRXPFile(kLaunchFile);
    app_->setSessionViewController(screen_.get());
    advance(100);
    return *screen_;
  }
  std::vector<int> codes() const {
    std::vector<int> out;
    for (const auto& s : statuses_) out.push_back(s.code);
    return out;
  }
  // Counts since posted_ was last cleared. Tests that care only about a later step clear the list
  // first.
  int count(const std::string& name) const { return int(std::count(posted_.begin(), posted_.end(), name)); }

  // Declared before the other members and therefore destroyed after them.
  platform::ManualClock clock_;
  // This pointer and app_ are copied from hostWindow_ in SetUp and are not deleted here.
  ZoxSdkManager* manager_ = nullptr;
  ZoxSdkAppDelegate* app_ = nullptr;
  std::unique_ptr<HostWindow> hostWindow_;
  std::shared_ptr<ui::ViewController> root_;
  std::shared_ptr<ZoxSdkSession> session_;
  std::shared_ptr<SessionViewController> screen_;
  std::vector<Status> statuses_;
  std::vector<std::string> posted_;
  platform::NotificationCenter::Token token_ = 0;
};

TEST_F(SessionScreenTest, ANonLaunchFileGivesStatus8AndStartsNoEngine) {
  launch("[Desktop]\r\nAddress=127.0.0.1:1\r\n");
  // These three codes arrive before the main loop has run. The refusal, 8 followed by 5, comes
  // only once advance() lets the queued work proceed, so statuses_[3] is the entry for 8.
  EXPECT_EQ(codes(), (std::vector<int>{0, 9, 1}));
  advance(100);
  EXPECT_EQ(codes(), (std::vector<int>{0, 9, 1, 8, 5}));
  EXPECT_EQ(statuses_[3].message, "The launch file is not valid or has expired; .");
  auto* s = dynamic_cast<SessionViewController*>(app_->sessionViewController());
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->engineStartCalled());
}

// The return value tells how the answer was found: 0 when the key has a value, 2 when there is
// text but no [RIVorovu] section, 1 when there is no text, no key or an empty value. Launching is
// allowed in each case except an explicit Off. Section, key and value match in any letter case,
// and the last line needs no line break.
TEST_F(SessionScreenTest, TheDevicePolicyReadsTheKeyOnlyAtALineStart) {
  struct Case {
    std::optional<std::string> text;
    int result;
    bool allow;
  } cases[] = {
      {std::nullopt, 1, true},
      {"[Desktop]\r\nAllowJailBrokenDevices=Off\r\n", 2, true},
      {"[RIVorovu]\r\n", 1, true},
      {"[RIVorovu]\r\nAllowJailBrokenDevices=On\r\n", 0, true},
      {"[rivorovu]\r\nallowjailbrokendevices=oN", 0, true},
      {"[RIVorovu]\r\nAllowJailBrokenDevices=Off\r\n", 0, false},
      {"[RIVorovu]\r\nAllowJailBrokenDevices=\r\n", 1, true},
      // Inside another value the words are that value's text, not the key.
      {"[RIVorovu]\r\nInitialProgram=#App AllowJailBrokenDevices=Off\r\n", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)"));
    // Starts as false so that the cases expecting true show that the function wrote the result,
    // including those where the key was not found.
    bool allow = false;
    EXPECT_EQ(SessionViewController::getallowJailBrokenLaunch(c.text, &allow), c.result);
    EXPECT_EQ(allow, c.allow);
  }
}

TEST_F(SessionScreenTest, ARefusedDeviceIsReportedEvenAfterACancelAndAGoodFileNot) {
  Jailbroken jailbroken;
  manager_->setManagerDelegate(&jailbroken);
  launch(std::string(kLaunchFile) + "AllowJailBrokenDevices=Off\r\n");
  // Cancelled before the main loop has run the start. The refusal is still expected, so the device
  // check has to come ahead of the check for a cancelled launch; swapping them would lose statuses
  // 8 and 5.
  session_->cancelLaunch();
  advance(100);
  ASSERT_EQ(codes(), (std::vector<int>{0, 9, 1, 8, 5}));
  EXPECT_EQ(statuses_[3].message, "This launch is not allowed on a modified device; .");
  // Must be cleared here: the delegate is a local object, and the second half needs a device that
  // is not refused.
  manager_->setManagerDelegate(nullptr);

  // A good file whose launch was cancelled: nothing started, nothing told.
  SessionViewController& s = quietScreen();
  EXPECT_FALSE(s.engineStartCalled());
  // The five are those of the refused launch above; the cancelled good file added none.
  EXPECT_EQ(codes().size(), 5u);
}

// The first text arms two timers, 40 s and 14 s. An empty text then shortens the second to 7 s and
// leaves the first alone.
TEST_F(SessionScreenTest, TheShowTimersFollowTheProgressTexts) {
  SessionViewController& s = quietScreen();
  s.updateLaunchProgressWithTUIStatusMessage("Connecting");
  EXPECT_EQ(s.showSessionTimerSeconds(), 40.0);
  EXPECT_EQ(s.hideTUITimerSeconds(), 14.0);
  s.updateLaunchProgressWithTUIStatusMessage("");
  EXPECT_EQ(s.showSessionTimerSeconds(), 40.0);  // armed once, by the first text
  EXPECT_EQ(s.hideTUITimerSeconds(), 7.0);
  // The 7 s timer shows the session of a loaded engine.
  app_->setEngineLoaded(true);
  // The two steps bracket the 7 s limit: nothing at 6.99 s, exactly one notification by 7.01 s.
  advance(6990);
  EXPECT_EQ(count(ZOXNot_ShowSessionView), 0);
  advance(20);
  EXPECT_EQ(count(ZOXNot_ShowSessionView), 1);
  EXPECT_EQ(s.sessionState(), 1);
  // Showing the session also disarms the 40 s timer, which would otherwise fire on a session
  // already shown.
  EXPECT_EQ(s.showSessionTimerSeconds(), 0.0);
  EXPECT_EQ(s.autoSwitchState(), kStateAutoSwitchToSessionViewAtLaunch_SessionShown);
}

TEST_F(SessionScreenTest, AfterABindCommitAnEmptyTextLeavesOnlyTheFortySecondTimer) {
  SessionViewController& s = quietScreen();
  s.updateLaunchProgressWithTUIStatusMessage("Starting");
  // The commit alone does not move the switch on while a text is displayed. The empty text does,
  // and because the commit is already in, the switch waits for frames instead of arming the 7 s
  // timer.
  s.receivedCtlBindCommit();
  EXPECT_EQ(s.autoSwitchState(), kStateAutoSwitchToSessionViewAtLaunch_Idle);  // the text came first
  s.updateLaunchProgressWithTUIStatusMessage("");
  EXPECT_EQ(s.hideTUITimerSeconds(), 0.0);
  EXPECT_EQ(s.autoSwitchState(), kStateAutoSwitchToSessionViewAtLaunch_WaitingForTenvexFrames);
  // Frames: armed by a drawing command, signalled once at the frame's end.
  s.armAutoSwitchToSessionViewAtLaunch();
  // Signalling uses up the arming, so the second call returns false. Without this each later frame
  // would ask for the session to be shown again.
  EXPECT_TRUE(s.signalAutoSwitchToSessionViewAtLaunch());
  EXPECT_FALSE(s.signalAutoSwitchToSessionViewAtLaunch());
  // Without a loaded engine the 40 s fallback reports the failure.
  advance(40010);
  EXPECT_EQ(count(ZOXNot_JXAppLauncherConnectionDidFailNotification), 1);
  EXPECT_EQ(s.sessionState(), 3);
}

// A host that never opened the control channel commits no bind: once the
// engine shows its window, the first graphics frame shows the session, with
// no fallback timer run.
TEST_F(SessionScreenTest, WithoutAControlChannelTheFirstFrameShowsTheSession) {
  SessionViewController& s = quietScreen();
  Engine_setSessionController(static_cast<SessionScreen*>(&s));
  app_->setEngineLoaded(true);
  // The window report takes the place of the missing bind commit, which takes the switch straight
  // to waiting for frames.
  Mac_SetWindowVisible(static_cast<SessionScreen*>(&s), 1024, 768);
  EXPECT_TRUE(s.ctlBindCommitStoodIn());
  EXPECT_EQ(s.autoSwitchState(), kStateAutoSwitchToSessionViewAtLaunch_WaitingForTenvexFrames);
  // The graphics channel: a drawing command, then the end of its frame.
  Mac_armUiForAutoSwitchToSessionView();
  EXPECT_EQ(s.autoSwitchState(), kStateAutoSwitchToSessionViewAtLaunch_Armed);
  // The end of the frame only queues the show; the notification is posted when the main loop runs.
  Mac_signalUiFlushedToScreen();
  platform::MainLoop::main().runPending();
  EXPECT_EQ(count(ZOXNot_ShowSessionView), 1);
  EXPECT_EQ(s.autoSwitchState(), kStateAutoSwitchToSessionViewAtLaunch_SessionShown);
  // The engine glue is given a plain pointer, so it is cleared before TearDown releases the
  // screen.
  Engine_setSessionController(nullptr);
}

// A loaded machine: the engine hands over a text, the bind commit and the
// empty text, and parses the first frame before the main loop has run any of
// them. The switch took each as it came, so the frame arms it and the show
// follows on the main loop, after the texts, by the frames (no 7 s timer);
// later frames leave nothing on the main loop.
TEST_F(SessionScreenTest, FramesBeforeTheMainLoopSawTheEmptyStatusStillShowTheSession) {
  SessionViewController& s = quietScreen();
  RXPEngineBridge::setSessionController(&s);
  app_->setEngineLoaded(true);
  // The main loop is deliberately not run between these five calls. If the switch moved only when
  // the queued texts were handled, the frame would find it not yet waiting and its signal would be
  // lost.
  UpdateLaunchProgressWithTUIStatus("Starting");
  Mac_ctlBindCommit();
  UpdateLaunchProgressWithTUIStatus("");
  Mac_armUiForAutoSwitchToSessionView();
  Mac_signalUiFlushedToScreen();
  EXPECT_EQ(s.autoSwitchState(), kStateAutoSwitchToSessionViewAtLaunch_ShowSessionHasBeenScheduled);
  platform::MainLoop::main().runPending();
  EXPECT_EQ(count(ZOXNot_ShowSessionView), 1);
  EXPECT_EQ(s.autoSwitchState(), kStateAutoSwitchToSessionViewAtLaunch_SessionShown);
  // Zero here proves that the show came from the frame and that handling the empty text late did
  // not arm the 7 s timer.
  EXPECT_EQ(s.hideTUITimerSeconds(), 0.0);
  Mac_armUiForAutoSwitchToSessionView();
  Mac_signalUiFlushedToScreen();
  // Frames keep coming for the whole session, so once it is shown they must not queue anything.
  EXPECT_EQ(platform::MainLoop::main().pendingTasks(), 0u);
  // A late text changes nothing once shown.
  UpdateLaunchProgressWithTUIStatus("Reconnecting");
  platform::MainLoop::main().runPending();
  EXPECT_EQ(s.autoSwitchState(), kStateAutoSwitchToSessionViewAtLaunch_SessionShown);
  RXPEngineBridge::releaseSessionController();
}

TEST_F(SessionScreenTest, ALateTimerOnAVisibleScreenReportsNoFailure) {
  SessionViewController& s = quietScreen();
  // The engine is not loaded, so the 14 s timer would report a failure if the screen were not
  // already visible. Here it fires and does nothing.
  app_->setSessionVisible(true);
  s.updateLaunchProgressWithTUIStatusMessage("Starting");
  advance(14010);
  EXPECT_EQ(count(ZOXNot_JXAppLauncherConnectionDidFailNotification), 0);
  EXPECT_EQ(count(ZOXNot_ShowSessionView), 0);
  EXPECT_EQ(s.sessionState(), 0);
  app_->setSessionVisible(false);
}

TEST_F(SessionScreenTest, ASecondWindowReportChangesNothing) {
  ZoxSdkSettings::sharedInstance().setResolution(3);  // a fixed size: the numbers count
  SessionViewController& s = quietScreen();
  s.showSessionWithOptionsWithWidth(800, 600);
  ASSERT_NE(s.sessionScrollView(), nullptr);
  EXPECT_TRUE(app_->engineLoaded());
  EXPECT_EQ(s.containerViewWidth(), 800);
  // The window report arms the show timer with 7 s, not the 40 s that the first progress text
  // uses.
  EXPECT_EQ(s.showSessionTimerSeconds(), 7.0);
  ui::ScrollView* scroll = s.sessionScrollView();
  s.showSessionWithOptionsWithWidth(640, 480);
  // The same scroll view pointer shows that the second report did not rebuild the views, and the
  // size stays at 800 by 600.
  EXPECT_EQ(s.sessionScrollView(), scroll);
  EXPECT_EQ(s.containerViewWidth(), 800);
  EXPECT_EQ(s.containerViewHeight(), 600);
  EXPECT_EQ(s.sessionInputView()->contentScaleFactor(), 1.0);
  // The controls come 0.1 s later.
  EXPECT_EQ(s.keyboardManager(), nullptr);
  advance(100);
  EXPECT_NE(s.keyboardManager(), nullptr);
  app_->setEngineLoaded(false);
}

TEST_F(SessionScreenTest, TwoDisconnectsEndOnceAndANeverShownSessionReportsTheServersDisconnect) {
  launch(kLaunchFile);
  session_->cancelLaunch();
  advance(100);
  // Drops what the launch itself reported, so the codes and counts below come from the disconnects
  // alone.
  statuses_.clear();
  posted_.clear();
  auto* s = dynamic_cast<SessionViewController*>(app_->sessionViewController());
  ASSERT_NE(s, nullptr);
  s->disconnectSession();
  // The screen is still alive for this call because its release is left to the main loop. After
  // the loop has run below, s must not be used.
  s->disconnectSession();
  EXPECT_EQ(count(ZOXNot_SessionViewControllerDidFinishDisconnectNotification), 1);
  EXPECT_EQ(count(ZOXNot_SessionViewControllerLaunchError), 1);
  // As the session was never shown, the error pair 8 and 5 comes first, then 12 and 7 for the end.
  // A second disconnect that was not ignored would repeat codes here.
  ASSERT_EQ(codes(), (std::vector<int>{8, 5, 12, 7}));
  EXPECT_EQ(statuses_[0].message, "Server error; the server disconnected the session.");
  EXPECT_EQ(app_->sessionViewController(), nullptr);
  platform::MainLoop::main().runPending();  // the screen goes once its disconnect has returned
}

// A tablet's sheet has one button and no cancel button, hence index -1. A phone's has two, and the
// second, index 1, is the cancel button.
TEST_F(SessionScreenTest, TheExitSheetPerDeviceKind) {
  struct Case {
    platform::UserInterfaceIdiom idiom;
    int buttons;
    const char* message;
  } cases[] = {
      {platform::UserInterfaceIdiom::Pad, 1, "SessionExitAlertMessageKeyIpad"},
      {platform::UserInterfaceIdiom::Phone, 2, "SessionExitAlertMessageKeyIphone"},
  };
  for (const auto& c : cases) {
    // The device kind is set before the screen is built, and put back after the loop because the
    // device environment is shared with other tests.
    platform::DeviceEnvironment::current().setIdiom(c.idiom);
    SessionViewController& s = quietScreen();
    root_->view().addSubview(s.viewPtr());
    s.showExitSessionAlertController();
    ui::ActionSheet* sheet = s.exitSessionAlertController();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->numberOfButtons(), c.buttons);
    EXPECT_EQ(sheet->cancelButtonIndex(), c.buttons == 2 ? 1 : -1);
    EXPECT_EQ(s.exitSessionAlertMessage(), platform::localizedString(c.message, "ZoxSdk_Localizable"));
    s.dismissExitSessionAlertController();
    EXPECT_FALSE(sheet->isVisible());
  }
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad);
}

TEST_F(SessionScreenTest, DataSaveIsAskedFromTwoCharacters) {
  for (const std::string text : {"a", "ab"}) {
    SCOPED_TRACE(text);
    SessionViewController& s = quietScreen();
    // Creates the keyboard manager at once. Otherwise it would still be null on the next line.
    s.setupSessionControlsAndElements();
    s.keyboardManager()->setCachedVirtualText(text);
    // Cleared in each round, so the count of one below belongs to this close.
    posted_.clear();
    s.closeSession();
    if (text.size() >= 2) {
      ASSERT_NE(s.dataSaveAlert(), nullptr);
      EXPECT_TRUE(s.dataSaveAlert()->isVisible());
      EXPECT_EQ(s.dataSaveAlert()->buttonTitleAtIndex(0), "Copy");
      // Pressing Copy puts the typed text on the pasteboard and lets the close go on. With a
      // single character there is no question and closeSession() goes on by itself.
      s.dataSaveAlert()->pressButton(0);
    } else {
      EXPECT_EQ(s.dataSaveAlert(), nullptr);
    }
    // Both paths close after the same delay of about 300 ms: not yet at 290 ms, once by 310 ms.
    advance(290);
    EXPECT_EQ(count(ZOXNot_SessionViewControllerSessionViewDidClose), 0);
    advance(20);
    EXPECT_EQ(count(ZOXNot_SessionViewControllerSessionViewDidClose), 1);
    if (text.size() >= 2) { EXPECT_EQ(platform::Pasteboard::general()->string(), text); }
  }
}

// Without the flag a tablet gets 1.0 and a phone its screen scale. With the flag, index 6 gives
// the value halfway between 1 and the screen scale: (3 + 1) / 2 = 2.0 and (2 + 1) / 2 = 1.5.
TEST_F(SessionScreenTest, TheScaleByFlagIndexAndScreen) {
  platform::DeviceEnvironment& d = platform::DeviceEnvironment::current();
  ZoxSdkSettings& settings = ZoxSdkSettings::sharedInstance();
  ZoxSdkFeatureFlags& flags = ZoxSdkFeatureFlags::sharedInstance();
  struct Case {
    platform::UserInterfaceIdiom idiom;
    double scale;
    bool flag;
    uint32_t index;
    double expected;
  } cases[] = {
      {platform::UserInterfaceIdiom::Pad, 2, false, 1, 1.0},
      {platform::UserInterfaceIdiom::Phone, 2, false, 1, 2.0},
      {platform::UserInterfaceIdiom::Pad, 3, true, 6, 2.0},
      {platform::UserInterfaceIdiom::Pad, 2, true, 6, 1.5},
      {platform::UserInterfaceIdiom::Pad, 1, true, 7, 1.0},
      {platform::UserInterfaceIdiom::Pad, 2, true, 3, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " flag " << c.flag << " index " << c.index);
    d.setIdiom(c.idiom);
    d.setScreen({768, 1024}, c.scale);
    flags.setZoxSdkFeatureFlag_iPadCustomResolution(c.flag);
    settings.setResolution(c.index);
    EXPECT_DOUBLE_EQ(SessionViewController::getScale(), c.expected);
  }
  // Index 1 on a tablet: the custom size over the screen's longer side.
  d.setIdiom(platform::UserInterfaceIdiom::Pad);
  d.setScreen({1024, 1366}, 2);
  flags.setZoxSdkFeatureFlag_iPadCustomResolution(true);
  settings.setResolution(1);
  settings.setResolution_width(2048);
  settings.setResolution_height(1536);
  // The longer sides are compared, 2048 over 1366, about 1.5. The screen's own scale of 2 plays no
  // part.
  EXPECT_DOUBLE_EQ(SessionViewController::getScale(), 2048.0 / 1366.0);
  // A screen without a native scale falls back to its scale.
  d.setNativeScale(std::nullopt);
  flags.setZoxSdkFeatureFlag_iPadCustomResolution(false);
  d.setIdiom(platform::UserInterfaceIdiom::Phone);
  d.setScreen({375, 667}, 3);
  d.setNativeScale(std::nullopt);
  EXPECT_DOUBLE_EQ(SessionViewController::getScale(), 3.0);
  d.setIdiom(platform::UserInterfaceIdiom::Pad);
}

TEST_F(SessionScreenTest, TheBoundsFollowTheOrientation) {
  platform::DeviceEnvironment& d = platform::DeviceEnvironment::current();
  ZoxSdkFeatureFlags::sharedInstance().setZoxSdkFeatureFlag_iPadCustomResolution(false);
  struct Case {
    platform::UserInterfaceIdiom idiom;
    ui::Size screen, keyWindow;
    int lastOrientation;
    platform::InterfaceOrientation bar;
    platform::DeviceOrientation device;
    ui::Size expected;
  } cases[] = {
      // Landscape, a key window reporting portrait: turned.
      {platform::UserInterfaceIdiom::Pad, {768, 1024}, {768, 1024}, 3, platform::InterfaceOrientation::LandscapeRight,
       platform::DeviceOrientation::LandscapeLeft, {1024, 768}},
      // Split view: the window matches neither orientation of the screen.
      {platform::UserInterfaceIdiom::Pad, {768, 1024}, {500, 768}, 3, platform::InterfaceOrientation::LandscapeRight,
       platform::DeviceOrientation::LandscapeLeft, {500, 768}},
      // A phone held landscape with the status bar kept portrait.
      {platform::UserInterfaceIdiom::Phone, {375, 667}, {375, 667}, 1, platform::InterfaceOrientation::Portrait,
       platform::DeviceOrientation::LandscapeLeft, {667, 375}},
      {platform::UserInterfaceIdiom::Phone, {375, 667}, {375, 667}, 1, platform::InterfaceOrientation::Portrait,
       platform::DeviceOrientation::Portrait, {375, 667}},
  };
  for (const auto& c : cases) {
    d.setIdiom(c.idiom);
    d.setScreen(c.screen, 2);
    d.setStatusBarOrientation(c.bar);
    d.setDeviceOrientation(c.device);
    d.setKeyWindowBounds(ui::Rect{0, 0, c.keyWindow.width, c.keyWindow.height});
    // A global that the bounds are worked out from, so each case sets it instead of inheriting the
    // value of the one before.
    gLastInterfaceOrientation = c.lastOrientation;
    ui::Rect r = SessionViewController::getScreenBoundsBasedOnOrientation();
    EXPECT_EQ(r.size.width, c.expected.width);
    EXPECT_EQ(r.size.height, c.expected.height);
    ui::Rect px = SessionViewController::getScreenResolutionBasedOnOrientation();
    double scale = SessionViewController::getScale();
    // The pixel size is the bounds times getScale(), so at a scale of 2 a turned phone of 667 by
    // 375 points must give 1334 by 750. Using getScale() here keeps the check valid for whichever
    // resolution index is set.
    EXPECT_EQ(px.size.width, c.expected.width * scale);
    EXPECT_EQ(px.size.height, c.expected.height * scale);
  }
  d.setKeyWindowBounds(std::nullopt);
  // Without a key window the width is 0; it does not fall back to the screen's size.
  EXPECT_EQ(SessionViewController::getScreenBoundsBasedOnOrientation().size.width, 0);
  d.setIdiom(platform::UserInterfaceIdiom::Pad);
  SessionViewController s;
  EXPECT_EQ(s.getPixelsPerInch(), 132);
}

}  // namespace
