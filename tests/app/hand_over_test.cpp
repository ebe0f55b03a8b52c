// What other applications, pages, files and the widget hand to the started
// application: which rule takes each URL, what is parked and what runs on
// the next activation, that the texts handed over reach no log, the
// widget's relaunch, and the companion's launch file over a python3-thrift
// peer that fails its first answer.
#include <gtest/gtest.h>

#include <fstream>

#include "app/app_logs.h"
#include "app/application_delegate.h"
#include "app/launch/app_launcher.h"
#include "app/launch/modal_app_launch_view_controller.h"
#include "auth/softtoken/rsa_import_token_service.h"
#include "ipc/ipc_client_lib.h"
#include "ipc/ipc_server.h"
#include "ipc/ipc_test_peer.h"
#include "platform/application.h"
#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/ui/alert.h"
#include "platform/ui/test_driver.h"
#include "platform/url_opener.h"
#include "sdk/zox_sdk_manager.h"
#include "store/store_manager.h"
#include "support/peer.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"

namespace {

// The password is a marker: a test searches the logs for it to prove that the file's text was not
// written there. The seed in the token text below serves the same purpose.
constexpr const char* kLaunchText =
    "[WFClient]\nVersion=2\n[ApplicationServers]\nNotepad=\n[Notepad]\nAddress=127.0.0.1:1494\n"
    "InitialProgram=#Notepad\nPassword=launch-secret-77\n";
constexpr const char* kTokenText = "<?xml version=\"1.0\"?><TKNBatch><TKN><Seed>token-secret-55</Seed></TKN></TKNBatch>";

// Takes the place of the delegate that launches an application by name, so a widget request shows
// up as a recorded name and can be counted.
struct Recorder : AppLaunchDelegate {
  std::vector<std::string> names;
  void lauchAppWithAppName(const std::string& n) override { names.push_back(n); }
};

// Runs a real ApplicationDelegate on a manual clock, with recorders where it would reach outside.
// Tests hand over a URL, move the clock with advance and then look at what is parked, launched or
// posted.
class HandOverTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    platform::HostPrefs::resetDomainsForTesting();
    // The clock is replaced before the delegate is built, so whatever it schedules is measured on
    // the time the tests control.
    platform::setClock(&clock);
    // Written after the domains are reset, which would otherwise wipe it, and before the logger is
    // initialised further down.
    platform::HostPrefs::standard().setInteger(ApplicationDelegate::kLogLevelKey, 6);
    ZoxSdkManager::sharedInstance();
    launcher().resetForTesting();
    app = std::make_unique<ApplicationDelegate>();
    ASSERT_TRUE(platform::Application::shared().finishLaunching());
    platform::MainLoop::main().runPending();
    app->initializeOrvLogger();
    app->setappLaunchDelegate(&recorder);
    launcher().onUrlCommand = [this](const std::string& what) { commands.push_back(what); };
    launcher().setSessionLaunchForTesting([this](ZoxSdkSession&, const std::optional<std::string>& file, bool,
                                                 const std::optional<ZoxSdkAppProperties>&, ZoxSdkSessionStatusBlock) {
      // No error is returned and the status block is not called, so the launcher sees a launch
      // that was accepted and then reports nothing more. No session is opened.
      launched.push_back(file.value_or(""));
      return std::optional<base::Error>();
    });
    observe(RSAImportTokenService::kWillBeDeletedNotification);
  }
  // The order matters: alerts go while their window exists, observers go before the fixture they
  // capture, and the launcher is reset before the delegate is destroyed. The loop runs again after
  // that, so that jobs left behind are finished here and not in the next test.
  void TearDown() override {
    // The import dialogue's alerts go before the window they are shown in.
    for (int i = 0; i < 5 && app && app->window(); ++i) {
      platform::ui::AlertView* a = platform::ui::TestDriver(*app->window()).visibleAlert();
      if (!a) break;
      // An alert without a cancel button gives a negative index, and then the first button is
      // used. The loop is run after each dismissal because closing one alert may bring up another,
      // and five rounds bound the search.
      a->dismissWithClickedButtonIndex(a->cancelButtonIndex() >= 0 ? a->cancelButtonIndex() : 0, false);
      platform::MainLoop::main().runPending();
    }
    for (auto t : observers) platform::NotificationCenter::defaultCenter().removeObserver(t);
    launcher().widgetQueue().sync([] {});
    launcher().resetForTesting();
    platform::MainLoop::main().runPending();
    app.reset();
    platform::MainLoop::main().runPending();
    ipc::IPCClientLib::resetForTesting();
    // The clock is a member of this fixture, so the platform must let go of it before the fixture
    // is destroyed.
    platform::setClock(nullptr);
    TempDirTest::TearDown();
  }
  static JXAppLauncher& launcher() { return JXAppLauncher::sharedJXAppLauncher(); }
  // The callback captures this, so the token is kept for TearDown to remove the observer while the
  // fixture is still alive.
  void observe(const char* name) {
    observers.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        name, [this](const platform::Notification& n) { posted.push_back(n.name); }));
  }
  std::string fileUrl(const std::string& name, const std::string& text) {
    return "file://" + tmp.write(name, text).string();
  }
  // The clock moves first and the loop runs after it, so a timer falling due within the step has
  // fired on return. With 0 it just runs what is already due.
  void advance(uint64_t ms) {
    clock.advanceMs(ms);
    platform::MainLoop::main().runPending();
  }
  // Resigning first makes the next call a new activation even when the application is already
  // active.
  void activate() {
    platform::Application::shared().resignActive();
    platform::Application::shared().becomeActive();
    platform::MainLoop::main().runPending();
  }
  // The preferences shared with the widget: the tests write a request here as the widget would,
  // and read back whether it was used up.
  static platform::HostPrefs& widgetSuite() {
    return platform::HostPrefs::suite("group." + platform::DeviceEnvironment::current().bundleIdentifier());
  }
  // Read from the manual clock, so the age of a widget request is exact and does not depend on how
  // long the test takes.
  double nowSeconds() const {
    return std::chrono::duration<double>(clock.wallTime().time_since_epoch()).count();
  }

  // Declared before the delegate, so it outlives it. The recorder comes after the delegate and
  // would be destroyed first, which is one more reason why TearDown resets the delegate itself.
  platform::ManualClock clock{5'000'000'000'000};
  std::unique_ptr<ApplicationDelegate> app;
  Recorder recorder;
  std::vector<std::string> commands, launched, posted;
  std::vector<platform::NotificationCenter::Token> observers;
};

// Each rule and what it parks; the rest reach the launcher a second later.
TEST_F(HandOverTest, TheRulesTakeEachKindOfUrl) {
  // The answer is what handleOpenURL returns, true just for the two commands below. The parked
  // check runs straight after the call, before the clock moves, so it sees what was stored and not
  // what was done with it later.
  struct Case {
    std::string what, url;
    bool answer;
    std::function<bool(ApplicationDelegate&)> parked;
  };
  std::string rxp = fileUrl("app.rxp", kLaunchText), rxpUpper = fileUrl("APP2.RXP", kLaunchText);
  std::string sdtid = fileUrl("t.sdtid", kTokenText), xml = fileUrl("t.xml", kTokenText);
  std::string jx = fileUrl("corp.jx", "<Services/>");
  auto rxpParked = [](ApplicationDelegate& a) { return a.gRxpFile() == std::optional<std::string>(kLaunchText); };
  auto tokenParked = [](ApplicationDelegate& a) { return a.gSdtIdFile() == std::optional<std::string>(kTokenText); };
  std::vector<Case> cases = {
      {"launch file", rxp, false, rxpParked},
      {"launch file in capitals", rxpUpper, false, rxpParked},
      {"token file", sdtid, false, tokenParked},
      {"token file as xml", xml, false, tokenParked},
      {"token link", "com.orvane.securid.iphone://ctf?ctfData=123", false,
       [](ApplicationDelegate& a) { return a.gCTFData() == std::optional<std::string>("com.orvane.securid.iphone://ctf?ctfData=123"); }},
      {"service record", jx, false,
       [](ApplicationDelegate& a) { return a.gcrFile() == std::optional<std::string>("<Services/>") && a.jxFileName() == "corp.jx"; }},
      {"widget without a request", "ridavozizurov://widgetAppLaunchRequest", false,
       [](ApplicationDelegate& a) { return !a.gRxpFile() && a.commandUrlsWaiting() == 0; }},
      {"companion host in any case", "x://OrvWorkloftRxpLaunch?appid=a", false,
       [](ApplicationDelegate& a) { return !a.gWorkloftRXPFile() && a.commandUrlsWaiting() == 0; }},
      {"command", "ridavozizurov://frobnicate?p=secret-pass-99", true,
       [](ApplicationDelegate& a) { return a.commandUrlsWaiting() == 1; }},
      {"command in capitals", "RIDAVOZIZUROV://Frobnicate", true,
       [](ApplicationDelegate& a) { return a.commandUrlsWaiting() == 1; }},
      {"a scheme not ours", "partner://frobnicate", false,
       [](ApplicationDelegate& a) { return a.commandUrlsWaiting() == 0; }},
  };
  // Activation is done and its jobs are run before the first case, so none of them can take a
  // parked item while a case is being checked.
  platform::Application::shared().becomeActive();
  advance(0);
  // No companion listens: the two attempts fail at once.
  platform::HostPrefs::standard().setInteger(ipc::kClientPortSetting, testsupport::reservedLoopbackPort());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    commands.clear();
    EXPECT_EQ(app->handleOpenURL(c.url), c.answer);
    EXPECT_TRUE(c.parked(*app));
    if (c.answer) {
      // Pins the delay to the millisecond: at 999 ms nothing has reached the launcher, and one
      // more makes 1000 and runs the command. Both spellings are reported in lower case.
      advance(999);
      EXPECT_TRUE(commands.empty());
      advance(1);
      EXPECT_EQ(commands, std::vector<std::string>{"unknown command frobnicate"});
    }
    // Every kind of slot has to be emptied, because the cases share one delegate and several of
    // them check that nothing is waiting. The launch file and the record are cleared directly,
    // while the token is passed to its import action.
    app->disposeRXPFile();
    app->applicationDidEnterBackground();  // nothing parked survives into the next case
    app->setGCRFile(std::nullopt);
    app->handleRSAImportTokenAction();
  }
  // A missing URL and an empty one are both refused without being parked as a command.
  EXPECT_FALSE(app->handleOpenURL(std::nullopt));
  EXPECT_FALSE(app->handleOpenURL(std::string()));
  // Neither the launch file's nor the token's text, nor a command's password, is logged.
  std::string logs = apptest::allLogText();
  // This line must be present first: with an empty log the searches for secrets below would pass
  // without proving anything.
  EXPECT_NE(logs.find("a launch file arrived"), std::string::npos);
  EXPECT_EQ(logs.find("launch-secret-77"), std::string::npos);
  EXPECT_EQ(logs.find("token-secret-55"), std::string::npos);
  EXPECT_EQ(logs.find("secret-pass-99"), std::string::npos);
  // The parameter's value is masked and not dropped, so the log still shows which command came and
  // that it had a parameter.
  EXPECT_NE(logs.find("ridavozizurov://frobnicate?p=***"), std::string::npos);
}

// A token and a launch file both pending: the token goes first, the file
// waits for the next activation, and the background drops it.
TEST_F(HandOverTest, TokensGoFirstAndTheBackgroundDropsAWaitingLaunchFile) {
  // The application has not been activated yet, so both files stay parked side by side until
  // becomeActive below.
  EXPECT_FALSE(platform::Application::shared().deliverOpenURL(fileUrl("t.sdtid", kTokenText)));
  EXPECT_FALSE(platform::Application::shared().deliverOpenURL(fileUrl("a.rxp", kLaunchText)));
  platform::Application::shared().becomeActive();
  advance(200);
  // The whole list is compared, so the token must be taken exactly once. The launch file is still
  // in its slot and no launch view is shown: one activation handles one of the two.
  EXPECT_EQ(posted, std::vector<std::string>{RSAImportTokenService::kWillBeDeletedNotification});
  EXPECT_FALSE(app->gSdtIdFile());
  EXPECT_EQ(app->gRxpFile(), std::optional<std::string>(kLaunchText));
  EXPECT_FALSE(app->modalAppLaunchView());

  // The next activation launches it: the launch view, then the launcher.
  activate();
  advance(100);
  ASSERT_TRUE(app->modalAppLaunchView());
  EXPECT_EQ(app->modalAppLaunchView()->rxpFile, std::optional<std::string>(kLaunchText));
  // Once the launch view holds the text the slot is empty, so a further activation cannot launch
  // the same file again.
  EXPECT_FALSE(app->gRxpFile());

  // Handed over but not launched: the background drops it.
  app->appLaunchControllerViewDidRemoveView();
  EXPECT_FALSE(platform::Application::shared().deliverOpenURL(fileUrl("b.rxp", kLaunchText)));
  platform::Application::shared().resignActive();
  platform::Application::shared().enterBackground();
  EXPECT_FALSE(app->gRxpFile());
  platform::Application::shared().enterForeground();
  platform::Application::shared().becomeActive();
  // As long as the wait that was enough for the token above, so a launch that was merely delayed
  // would show up here.
  advance(200);
  EXPECT_FALSE(app->modalAppLaunchView());
}

// A service record is imported on activation; an unreadable file parks
// nothing that could be imported.
TEST_F(HandOverTest, AServiceRecordIsImportedOnActivation) {
  std::string record =
      "<?xml version=\"1.0\"?><Services xmlns=\"http://schemas.orvane.example/ServiceRecord\"><Service>"
      "<SRID>sr-1</SRID><Name>Corp</Name><Address>http://corp.example.test/Orvane/Store/discovery</Address>"
      "</Service></Services>";
  EXPECT_FALSE(app->handleOpenURL(fileUrl("corp.jx", record)));
  // The record parked by the line before is gone after this call: an unreadable file leaves the
  // slot empty instead of keeping the older content. That is why the good record is handed over
  // once more below.
  EXPECT_FALSE(app->handleOpenURL("file://" + (tmp.path() / "missing.jx").string()));
  EXPECT_FALSE(app->gcrFile());
  EXPECT_FALSE(app->handleOpenURL(fileUrl("corp.jx", record)));
  platform::Application::shared().becomeActive();
  advance(0);
  EXPECT_FALSE(app->gcrFile());
  // The store is found by the Name element of the record, not by the file's name.
  EXPECT_TRUE(StoreManager::sharedStoreManager().storeForName("Corp"));
}

// Runs the hand-over twice against a peer with a scripted behaviour. When the first answer fails,
// the second request brings the file; when every answer fails, the delegate gives up after the
// same two requests and parks nothing.
TEST_F(HandOverTest, TheCompanionsLaunchFileComesOnTheSecondAttempt) {
  PORTIVO_REQUIRE_PROGRAM("thrift");
  PORTIVO_REQUIRE_PROGRAM("openssl");
  ipctest::PythonPeer peer;
  ASSERT_EQ(peer.generate(tmp.path()), "");
  std::filesystem::create_directories(tmp.path() / "bundle");
  tmp.write("bundle/Orvane.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>AppID</key><string>com.example.wrapped</string>"
            "</dict></plist>");
  // This setting is shared by the whole process and TearDown does not touch it, so the test puts
  // it back at its end.
  platform::LocalizedStrings::main().setResourceDirectoryForTesting(tmp.path() / "bundle");
  platform::HostPrefs::standard().setString(ipc::kClientIdentitySetting, "0123456789abcdef0123456789abcdef");
  struct Run {
    std::string what;
    nlohmann::json script;
    bool launches;
  };
  for (const Run& run : {Run{"first answer fails", {{"failFirstRxp", true}, {"rxp", kLaunchText}}, true},
                         Run{"every answer fails", {{"rxpCode", 105}}, false}}) {
    SCOPED_TRACE(run.what);
    ipc::IPCClientLib::resetForTesting();
    uint16_t port = testsupport::reservedLoopbackPort();
    // The port is part of the name, so each run counts the requests of its own peer and not those
    // of the run before.
    auto log = tmp.path() / ("calls-" + std::to_string(port) + ".log");
    testsupport::PeerProcess server;
    testsupport::PeerOptions o;
    o.argv = {"/usr/bin/python3", testsupport::sourcePath("tests/ipc/mam_peer.py").string(), peer.dir().string(),
              "server", std::to_string(port), log.string(), run.script.dump()};
    o.readyText = "serving";
    ASSERT_EQ(server.start(o), "");
    platform::HostPrefs::standard().setInteger(ipc::kClientPortSetting, port);
    // Reset again now that the port is stored, so that the client starts from the new setting and
    // keeps nothing from an earlier connection.
    ipc::IPCClientLib::resetForTesting();

    // The clock is not moved afterwards, yet the results are checked at once: both attempts happen
    // inside this call.
    EXPECT_FALSE(app->handleOpenURL("orvane://orvworkloftrxplaunch?appID=com.example%2Eapp&x=1"));
    int requests = 0;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
      if (line.find("\"GetRXPFile\"") != std::string::npos) ++requests;
    // Exactly two in both runs, so the test catches a missing retry as well as an endless one.
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(app->launchedFromWorkloft, run.launches);
    EXPECT_EQ(app->gWorkloftRXPFile().has_value(), run.launches);
    if (run.launches) { EXPECT_EQ(*app->gWorkloftRXPFile(), kLaunchText); }
    // Clears the file so that the second run, which expects none, does not find the one from the
    // first.
    app->disposeRXPFile();
    server.stop();
    ipc::TSocketServer::closeAllConnections();
  }
  platform::LocalizedStrings::main().setResourceDirectoryForTesting({});
}

// The widget's request counts once, with its nonce, within a minute.
TEST_F(HandOverTest, WidgetRelaunch) {
  // Writes a request as the widget leaves it, dated back by the given age. An age of 60 stores a
  // launch time exactly 60 seconds before the manual clock's present.
  auto arm = [&](double ageSeconds) {
    platform::HostPrefs::Batch batch(widgetSuite());
    widgetSuite().setInteger("launchCommand", 1);
    widgetSuite().setString("launchNonce", "n-4711");
    widgetSuite().setReal("launchTime", nowSeconds() - ageSeconds);
    widgetSuite().setString("appName", "Notepad");
  };
  struct Case {
    std::string what, url;
    double age;
    size_t launches;
    bool flagLeft;
  };
  // The limit includes the full minute: 60 seconds launches and 61 does not. An expired request is
  // still used up, but a wrong or absent nonce leaves the flag set, so a URL that does not match
  // cannot spend the request the widget really made.
  const std::vector<Case> cases = {
      {"valid", "ridavozizurov://widgetAppLaunchRequest?nonce=n-4711", 0, 1, false},
      {"a minute old", "ridavozizurov://widgetAppLaunchRequest?nonce=n-4711", 60, 1, false},
      {"wrong nonce", "ridavozizurov://widgetAppLaunchRequest?nonce=n-4712", 0, 0, true},
      {"no nonce", "ridavozizurov://widgetAppLaunchRequest", 0, 0, true},
      {"61 s old", "ridavozizurov://widgetAppLaunchRequest?nonce=n-4711", 61, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    recorder.names.clear();
    arm(c.age);
    EXPECT_FALSE(app->handleOpenURL(c.url));
    advance(0);
    EXPECT_EQ(recorder.names.size(), c.launches);
    if (c.launches) { EXPECT_EQ(recorder.names[0], "Notepad"); }
    EXPECT_EQ(widgetSuite().integer("launchCommand", 0) != 0, c.flagLeft);
    // The same URL again does nothing: a request counts once.
    if (c.launches) {
      // The request is not armed again here, so the count stays at 1 although the nonce in the URL
      // is still the right one.
      EXPECT_FALSE(app->handleOpenURL(c.url));
      advance(0);
      EXPECT_EQ(recorder.names.size(), c.launches);
    }
    // Refused or accepted, a widget URL must not fall through to the commands that reach the
    // launcher later.
    EXPECT_EQ(app->commandUrlsWaiting(), 0u);
  }
}

}  // namespace

namespace {

// The built program opened with a file, as another application would open it.
struct ProgramRun {
  int status = -1;
  std::string output;
};

// The home folder is passed through the environment, so two runs with the same home share what the
// first one saved. The arguments are pasted into a shell command as they are, so callers quote
// paths themselves; an empty string starts the program without a file.
ProgramRun runProgram(const std::filesystem::path& home, const std::string& args) {
  ProgramRun r;
  r.status = testsupport::runCommand("PORTIVO_HOME=" + ipctest::shellQuote(home.string()) + " " +
                                         std::string(PORTIVO_APP_BINARY) + " --headless --timeout 60 " + args +
                                         " 2>&1",
                                     &r.output);
  return r;
}

TEST(HandOverProgram, ATokenFileIsImportedAndCountedAtTheNextStart) {
  PORTIVO_REQUIRE_PROGRAM("stoken");
  testsupport::TempDir dir;
  std::string token;
  // HOME points into the temporary folder, so stoken does not read or change the settings of the
  // user running the tests.
  ASSERT_EQ(testsupport::runCommand("HOME=" + ipctest::shellQuote(dir.path().string()) + " stoken issue", &token), 0);
  auto file = dir.write("token.sdtid", token);
  ProgramRun opened = runProgram(dir / "home", ipctest::shellQuote(file.string()));
  EXPECT_EQ(opened.status, 0) << opened.output;
  // The counter is printed at startup, before the file is imported, so this run still shows 0. The
  // next start on the same home shows 1, which proves that the token was saved and not just held
  // in memory.
  EXPECT_NE(opened.output.find("startup: 16 soft-token counter: 0"), std::string::npos) << opened.output;
  EXPECT_NE(opened.output.find("alert: "), std::string::npos) << opened.output;
  ProgramRun next = runProgram(dir / "home", "");
  EXPECT_EQ(next.status, 0) << next.output;
  EXPECT_NE(next.output.find("startup: 16 soft-token counter: 1"), std::string::npos) << next.output;
  // The token's secret reaches neither the output nor the log.
  std::string secret = token.substr(token.find("<Secret>") + 8, 24);
  EXPECT_EQ(opened.output.find(secret), std::string::npos);
  std::string logs;
  std::error_code ec;
  // The error code forms are used for both the start and each step, so a folder that cannot be
  // read ends the loop instead of throwing.
  for (auto it = std::filesystem::recursive_directory_iterator(dir / "home", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && it->path().string().find("OrvaneLogs") != std::string::npos)
      logs += testsupport::TempDir::read(it->path());
  EXPECT_EQ(logs.find(secret), std::string::npos);
}

TEST(HandOverProgram, AServiceRecordFileAddsItsStore) {
  testsupport::TempDir dir;
  auto file = dir.write("service.jx", testsupport::TempDir::read(testsupport::sourcePath("samples/service.jx")));
  // Shows that the fresh home does not list the service yet, so its appearance in the last run can
  // come only from the file opened in between. All three runs share one home.
  ProgramRun before = runProgram(dir / "home", "--stores");
  EXPECT_EQ(before.output.find("Sample Service"), std::string::npos);
  ProgramRun opened = runProgram(dir / "home", ipctest::shellQuote(file.string()));
  EXPECT_EQ(opened.status, 0) << opened.output;
  ProgramRun after = runProgram(dir / "home", "--stores");
  EXPECT_NE(after.output.find("Sample Service"), std::string::npos) << opened.output << after.output;
}

}  // namespace
