// The engine bridge's answers and events: error dialogs, network bars, the
// sharing handler, the session-ended poll and the certificate store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/session_sharing.h"
#include "engine/core/status.h"
#include "platform/host_paths.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "recording_screen.h"
#include "runtime/log/orv_log.h"
#include "sdk/app_delegate.h"
#include "sdk/engine_bridge.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_session.h"
#include "support/temp_dir.h"

namespace {

// Calls the bridge the way the engine would and checks what it answers and what it sets off:
// posted notifications, calls on the session screen, deleted trace files or log lines. A typical
// test installs a RecordingScreen with setSessionController, makes the call, then reads what the
// screen or a NotificationLog recorded. Work that the bridge queues for the main thread shows up
// only after the test turns the main loop itself. The manager, its app delegate and the table of
// sharing calls are shared by the whole process, so a value set in one test is not undone by the
// fixture, which releases only the screen.
struct Posted {
  std::string name;
  std::optional<std::string> object;
  std::string etype;
};

// Records the bridge's notifications while it lives.
class NotificationLog {
 public:
  NotificationLog() {
    // The empty name subscribes without choosing a notification, so the prefix check in the lambda
    // does the choosing and drops what other parts of the program post.
    token_ = platform::NotificationCenter::defaultCenter().addObserver("", [this](const platform::Notification& n) {
      if (n.name.rfind("ZOXNot_", 0) != 0) return;
      Posted p{n.name, ZoxNot_objectText(n), {}};
      // The any_cast needs the exact stored type: an etype posted as a const char* instead of a
      // std::string would throw std::bad_any_cast from inside the observer.
      if (auto it = n.userInfo.find("etype"); it != n.userInfo.end())
        p.etype = std::any_cast<std::string>(it->second);
      std::lock_guard<std::mutex> lk(mu_);
      posted_.push_back(p);
    });
  }
  // The observer captured this, so it has to be removed before the mutex and the vector are
  // destroyed.
  ~NotificationLog() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }
  // Hands out a copy made under the lock, so a caller can index or iterate it while further
  // notifications arrive. Two calls may therefore see different lengths.
  std::vector<Posted> posted() {
    std::lock_guard<std::mutex> lk(mu_);
    return posted_;
  }

 private:
  platform::NotificationCenter::Token token_;
  std::mutex mu_;
  std::vector<Posted> posted_;
};

class SdkBridge : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ZoxSdkManager::sharedInstance();
  }
  // The screens are locals of the test bodies and are already destroyed here. Releasing the
  // controller keeps the next test from starting with a pointer to one of them.
  void TearDown() override {
    RXPEngineBridge::releaseSessionController();
    TempDirTest::TearDown();
  }
};

TEST_F(SdkBridge, ErrorDialogPaths) {
  const std::string proxyText = platform::localizedString("ProxyAuthenticationFailedKey", "ZoxSdk_Localizable");
  // A lookup that hands back its own key would let the proxy rows compare against the key instead
  // of the sentence the user reads, so the test stops here.
  ASSERT_NE(proxyText, "ProxyAuthenticationFailedKey");
  // One row is one call of host_error_dialog with the state before it and the results after it.
  // For example, error 1030 with "Script failed" and the quit bit posts the network error, and
  // both its object and the global string read "Script failed\nError Number: 1030". With a null
  // text the part before the line break is empty, as in the row for error 9.
  struct Case {
    const char* name;
    bool screen, engineLoaded;
    int error;
    // Bit 0 asks to quit. Error 12 without it posts nothing but still leaves its text in the
    // global error string, while error 51 with it leaves neither.
    unsigned options;
    const char* status;
    const char* text;
    // The names expected in posting order; an empty list means that the call must stay silent.
    std::vector<std::string> notifications;
    std::string object, etype, globalError;
  } cases[] = {
      {"no screen yet, quit", false, false, 7, 1, nullptr, "lost", {ZOXNot_RXPEngineBridgeEngineNotLoadedErrorNotification},
       "The session engine could not be loaded; .", "", ""},
      {"no screen yet, no quit", false, true, 7, 0, nullptr, nullptr, {}, "", "", ""},
      {"reliability status", true, true, 0, 1, "CLIENT_STATUS_CGP_WARNING", "warn",
       {ZOXNot_RXPEngineBridgeCGPNotification}, "", "CLIENT_STATUS_CGP_WARNING", ""},
      {"error 51 never quits", true, true, 51, 1, nullptr, "closed", {}, "", "", ""},
      {"quit with the engine loaded", true, true, 1030, 1, nullptr, "Script failed",
       {ZOXNot_RXPEngineBridgeNetworkErrorNotification}, "Script failed\nError Number: 1030", "",
       "Script failed\nError Number: 1030"},
      {"quit before the engine loaded", true, false, 9, 1, nullptr, nullptr,
       {ZOXNot_RXPEngineBridgeEngineNotLoadedErrorNotification},
       "The session engine could not be loaded; \nError Number: 9.", "", "\nError Number: 9"},
      {"no quit bit", true, true, 12, 0, "OTHER_STATUS", "x", {}, "", "", "x\nError Number: 12"},
      {"a proxy wanting credentials, before the engine loaded", true, false, 166, 1, nullptr, nullptr,
       {ZOXNot_RXPEngineBridgeEngineNotLoadedErrorNotification}, proxyText, "", "\nError Number: 166"},
      {"a proxy's refusal as the TLS dialog, engine loaded", true, true, 183, 1, "4",
       "Proxy connection failed: Authentication failure", {ZOXNot_RXPEngineBridgeNetworkErrorNotification}, proxyText,
       "", "Proxy connection failed: Authentication failure\nError Number: 183"},
      {"another TLS dialog keeps its text", true, true, 183, 1, "5", "Proxy connection failed: Out of memory",
       {ZOXNot_RXPEngineBridgeNetworkErrorNotification}, "Proxy connection failed: Out of memory\nError Number: 183",
       "", "Proxy connection failed: Out of memory\nError Number: 183"},
  };
  ZoxSdkAppDelegate& app = *ZoxSdkManager::sharedInstance().zoxSdkAppDelegate();
  RecordingScreen screen;
  for (const auto& c : cases) {
    // The session-screen flag is never cleared: the rows without a screen come first.
    if (c.screen) RXPEngineBridge::setSessionController(&screen);
    // Set for every row because the flag lives in the shared delegate and decides which of the two
    // error notifications a quit posts.
    app.setEngineLoaded(c.engineLoaded);
    // Without this the string of the row before would still be there, and the rows that expect an
    // empty one would fail.
    RXPEngineBridge::clearGlobalErrorString();
    // A new log for each row, so that index 0 below is this row's own first notification.
    NotificationLog log;
    EXPECT_EQ(host_error_dialog(c.error, c.options, c.status, c.text), 0) << c.name;
    std::vector<std::string> names;
    for (const auto& p : log.posted()) names.push_back(p.name);
    EXPECT_EQ(names, c.notifications) << c.name;
    // A silent row has no first entry to look at.
    if (!c.notifications.empty()) {
      // A missing object and an empty one count as the same here, so the reliability row passes
      // with either.
      EXPECT_EQ(log.posted()[0].object.value_or(""), c.object) << c.name;
      EXPECT_EQ(log.posted()[0].etype, c.etype) << c.name;
    }
    EXPECT_EQ(RXPEngineBridge::global_error_string(), c.globalError) << c.name;
  }
}

TEST_F(SdkBridge, TheEnginesErrorDialogReachesTheBridgeAndQuits) {
  RecordingScreen screen;
  RXPEngineBridge::setSessionController(&screen);
  ZoxSdkManager::sharedInstance().zoxSdkAppDelegate()->setEngineLoaded(true);
  NotificationLog log;
  // 0x8001 has bit 0 set, so this takes the quit path just as options 1 does in the table above,
  // but starting from the engine's own entry point.
  ErrorDialog(1110, 0x8001, nullptr, "Connection refused");
  // An assertion, since the next two lines index the first entry.
  ASSERT_EQ(log.posted().size(), 1u);
  EXPECT_EQ(log.posted()[0].name, ZOXNot_RXPEngineBridgeNetworkErrorNotification);
  EXPECT_EQ(log.posted()[0].object, "Connection refused\nError Number: 1110");
}

TEST_F(SdkBridge, NetworkBars) {
  struct Case {
    // One figure is enough to give bars: a round trip of 0 with speed 5 gives 4, and a round trip
    // of 5 with speed 0 gives 1. Both at zero give 0, which is still reported to the screen.
    uint32_t rtt, speed;
    int bars;
  } cases[] = {{0, 0, 0}, {50, 1000000, 2}, {10, 10000000, 3}, {200, 100000, 1}, {1, 1, 4}, {0, 5, 4}, {5, 0, 1}};
  RecordingScreen screen;
  RXPEngineBridge::setSessionController(&screen);
  for (const auto& c : cases) UpdateNetworkBars(c.rtt, c.speed);
  std::vector<int> want;
  for (const auto& c : cases) want.push_back(c.bars);
  // The screen appends one value per update, so comparing whole vectors checks the number and the
  // order of the updates as well as the bars.
  EXPECT_EQ(screen.bars, want);
  // The screen stays registered but has no menu to draw bars in, so the update must not reach its
  // list.
  screen.withMenu = false;
  UpdateNetworkBars(50, 1000000);
  EXPECT_EQ(screen.bars.size(), want.size());
  RXPEngineBridge::releaseSessionController();
  UpdateNetworkBars(50, 1000000);  // no screen: nothing happens
}

// Stands in for the engine's side of session sharing with static functions and static state, so
// that the call table can point at them without an object. Call reset before each use, as the
// counters and the answers carry over.
struct SharingScript {
  static inline std::vector<int32_t> answers;
  static inline int asked = 0, waited = 0, requests = 0;
  static inline std::string program;
  static int32_t consider() {
    // Once the script runs out, the last answer repeats, so a single "not ready" stands for an
    // engine that never becomes ready. The list must hold at least one answer, because back() on
    // an empty vector is undefined.
    int32_t a = asked < int(answers.size()) ? answers[size_t(asked)] : answers.back();
    ++asked;
    return a;
  }
  static int16_t request(const char* p, const char* cmd) {
    ++requests;
    program = p;
    // Answers 0 only for an empty command line, so a handler that passed anything else along with
    // the program would get 4 and miss the expected result.
    return std::string(cmd).empty() ? 0 : 4;
  }
  static int waitForLaunch() { return 1; }
  static void wait() { ++waited; }
  static void reset(std::vector<int32_t> a) {
    answers = std::move(a);
    asked = waited = requests = 0;
    program.clear();
  }
};

TEST_F(SdkBridge, SharingHandlerAsksAtMostElevenTimes) {
  Sdk_sharingCalls() = {SharingScript::consider, SharingScript::request, SharingScript::waitForLaunch,
                        SharingScript::wait};
  const char* text = "[RIVorovu]\nInitialProgram=#Notes\n";
  struct Case {
    const char* name;
    std::vector<int32_t> answers;
    const char* text;
    // The three numbers together show where the handler stopped. Ten answers of 2 and then 0 give
    // result 1 after 11 questions, while 2 for ever gives 0 after the same 11 and no request. "Not
    // capable" ends it at the first question, and a ready engine without a program to start gets
    // no request either.
    int result, asked, requests;
    std::string program;
  } cases[] = {
      {"never ready", {kSessionShareNotReady}, text, 0, 11, 0, ""},
      {"ready at the third question", {2, 2, 0}, text, 1, 3, 1, "#Notes"},
      {"ready at the eleventh", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0}, text, 1, 11, 1, "#Notes"},
      {"cannot share", {kSessionShareNotCapable}, text, 0, 1, 0, ""},
      {"ready without a program", {0}, "[RIVorovu]\n", 0, 1, 0, ""},
      {"ready without a text", {0}, nullptr, 0, 1, 0, ""},
  };
  for (const auto& c : cases) {
    SharingScript::reset(c.answers);
    EXPECT_EQ(sessionSharingHandler(c.text), c.result) << c.name;
    EXPECT_EQ(SharingScript::asked, c.asked) << c.name;
    EXPECT_EQ(SharingScript::requests, c.requests) << c.name;
    EXPECT_EQ(SharingScript::program, c.program) << c.name;
  }
}

TEST_F(SdkBridge, SharingHandlerWaitsInANestedMainLoopRun) {
  Sdk_sharingCalls().consider = SharingScript::consider;
  // The 2 sends the handler round once more before the 0 lets it go on, so there is exactly one
  // wait in between.
  SharingScript::reset({2, 0});
  Sdk_sharingCalls().request = SharingScript::request;
  Sdk_sharingCalls().waitForLaunch = SharingScript::waitForLaunch;
  platform::MainLoop& main = platform::MainLoop::main();
  bool served = false;
  // post only queues the task; it runs when something turns the main loop, and nothing in this
  // test body does so itself.
  main.post([&] { served = true; });
  EXPECT_EQ(sessionSharingHandler("[RIVorovu]\nInitialProgram=#A\n"), 1);
  EXPECT_TRUE(served);  // the main loop kept running during the one-second wait
}

TEST_F(SdkBridge, SessionEndedPollAndEngineEvents) {
  RecordingScreen screen;
  RXPEngineBridge::setSessionController(&screen);
  EXPECT_FALSE(HasSessionEnded());
  TellUISessionCouldNotConnect();
  // Read straight after the call, without turning the main loop: on the main thread the screen is
  // told directly.
  EXPECT_TRUE(screen.couldNotConnect);

  TAbstractTimer* timer = Mac_createTimer(0.0, 1.0, sessionEndedTimerCallback, &screen);
  screen.setSessionEndedTimer(timer);
  platform::MainLoop& main = platform::MainLoop::main();
  // A condition that is never true keeps the loop running for the full time, here longer than the
  // timer's one-second interval.
  main.runUntil([] { return false; }, 1500);
  EXPECT_EQ(screen.detectedEnd, 0);
  EXPECT_EQ(timer->theCocoaTimer, 0u);  // nothing to look for: the poll rests
  TellUISessionHasEnded();
  EXPECT_TRUE(HasSessionEnded());
  // Announcing the end has to wake the resting poll. Three seconds leave room for more than one
  // interval on a slow machine.
  EXPECT_TRUE(main.runUntil([&] { return screen.detectedEnd.load() == 1; }, 3000));
  EXPECT_TRUE(screen.timerDeleted);
  // Longer than one interval again, so a timer that had survived would count a second detection.
  main.runUntil([] { return false; }, 1200);
  EXPECT_EQ(screen.detectedEnd, 1);  // the timer is gone

  sessionEndedTimerCallback(nullptr, nullptr);  // null user data does nothing
  RXPEngineBridge::releaseSessionController();
  EXPECT_TRUE(HasSessionEnded());  // nothing waits without a screen
}

TEST_F(SdkBridge, LaunchProgressHopsToTheMainThread) {
  RecordingScreen screen;
  RXPEngineBridge::setSessionController(&screen);
  // The thread is joined before the main loop turns. If the call waited for the main thread, the
  // join would never return, so this also shows that the update is only queued.
  std::thread([] { UpdateLaunchProgressWithTUIStatus("Starting Notes"); }).join();
  EXPECT_TRUE(screen.progress.empty());
  platform::MainLoop::main().runPending();
  ASSERT_EQ(screen.progress.size(), 1u);
  EXPECT_EQ(screen.progress[0], "Starting Notes");
}

// Answers two of the certificate questions and leaves the rest to the protocol's defaults, which
// the last question in the test below relies on.
class CertDelegate : public ZoxSdkSessionCallbackProtocol {
 public:
  std::optional<bool> isCurrentStoreUsingSmartCard() override { return true; }
  std::optional<std::string> ZOXGetCurrentCertId() override { return "0A1B"; }
};

TEST_F(SdkBridge, CertificateQuestionsGoToTheSessionDelegate) {
  // Asked before a session exists: the bridge answers false and an empty id instead of failing.
  EXPECT_FALSE(IsCurrentStoreUsingSmartCard());
  EXPECT_EQ(GetCurrentCertId(), "");
  auto session = ZoxSdkManager::sharedInstance().newSessionWithParentViewController(nullptr);
  ASSERT_TRUE(session);
  CertDelegate d;
  session->setDelegate(&d);
  EXPECT_TRUE(IsCurrentStoreUsingSmartCard());
  EXPECT_EQ(GetCurrentCertId(), "0A1B");
  EXPECT_FALSE(StoreHasClientCertSelected());  // not answered
  // d is declared after session and so is destroyed first; the session must not keep a pointer to
  // it.
  session->setDelegate(nullptr);
}

}  // namespace

namespace {

TEST_F(SdkBridge, TraceFolderIsDeletedOnlyAtLowLogLevels) {
  std::filesystem::path dir = platform::HostPaths::privateFiles() / "OrvaneLogs" / "VaRodiv";
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the delete is tried.
  std::ofstream(dir / "a.trc") << "x";
  // Levels 6 and 5 are the two sides of the limit: at 6 the traces stay, at 5 the whole folder
  // goes and not just the files in it.
  OrvLogSetLogLevel(6);
  VaRodivDeleteFile();
  EXPECT_TRUE(std::filesystem::exists(dir / "a.trc"));
  OrvLogSetLogLevel(5);
  VaRodivDeleteFile();
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(SdkBridge, EngineLogLinesGoToTheApplicationLog) {
  OrvLogSetLoggingMode(1);
  OrvLogSetLogLevel(6);
  LogFromC("VDTW", "tw_draw.c", "TW", "TwDraw", 42, "drew %d rects", 3);
  // Flushed first, because the test reads the log back from disk.
  OrvLogFlush();
  std::string logs;
  // Reads every file in the folder, so the test does not depend on how the log names its files.
  for (const auto& e :
       std::filesystem::directory_iterator(platform::HostPaths::privateFiles() / "OrvaneLogs" / "Diagnostics"))
    logs += testsupport::TempDir::read(e.path());
  // The first four arguments and the line number are joined by colons; the formatted message
  // follows after ". " and gets a closing full stop.
  EXPECT_NE(logs.find("VDTW:tw_draw.c:TW:TwDraw:42. drew 3 rects."), std::string::npos) << logs;
}

}  // namespace
