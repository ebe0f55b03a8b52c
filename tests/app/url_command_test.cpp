// The launcher's URL commands on the started application: "launchapp"
// failures and the confirmations it asks, the two gateway readings, the new
// account from a URL, settings from a URL, the single-sign-on requests, the
// long command line, and a URL reaching the launcher after activation.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/app_logs.h"
#include "app/application_delegate.h"
#include "app/launch/app_launcher.h"
#include "app/launch/custom_url.h"
#include "app/launch/modal_app_launch_view_controller.h"
#include "app/store_editor/edit_store_controller.h"
#include "ipc/orv_single_sign_on.h"
#include "platform/application.h"
#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/host_paths.h"
#include "platform/host_prefs.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/ui/test_driver.h"
#include "platform/url_opener.h"
#include "runtime/log/orv_log.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_session.h"
#include "sdk/zox_sdk_settings.h"
#include "store/apps/morvath_app_resource.h"
#include "store/mobile_app_resource.h"
#include "store/store.h"
#include "store/store_links.h"
#include "store/store_manager.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"

using namespace platform::ui;
using VC = JXModalAppLaunchViewController;

namespace {

// Runs URL commands through the application's launcher with a manual clock, and checks the alerts,
// the log text, the stored settings and the URLs sent back to the caller. The fixture puts stubs
// in place of the session launch, the launch file fetch and the store logon, so a command runs up
// to those points and the stubs for the fetch and the logon record what reached them. A test first
// queues the buttons to press, then runs a URL, then moves the clock where a step is delayed. The
// launcher, the settings, the notification center and the URL opener are shared objects, so hooks
// and observers set in one test must be taken out before the next.
constexpr const char* kFile = "[WFClient]\nVersion=2\n[Desktop]\nAddress=127.0.0.1:1494\n";

// Fixture that starts the application anew for each test and holds the records its stubs and
// observers write. The lists grow through a test unless the test clears them, so a check of a
// whole list covers what has been recorded since the last clear.
class UrlCommand : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The manual clock goes in before the application is built, so that the delays tested below
    // pass when advance() moves it and not with real time.
    platform::setClock(&clock);
    platform::HostPrefs::standard().setInteger(ApplicationDelegate::kLogLevelKey, 6);
    ZoxSdkManager::sharedInstance();
    app = std::make_unique<ApplicationDelegate>();
    ASSERT_TRUE(platform::Application::shared().finishLaunching());
    platform::MainLoop::main().runPending();
    app->initializeOrvLogger();
    driver = std::make_unique<TestDriver>(*app->window(), &clock);
    launcher().resetForTesting();
    // The empty optional carries no error: the launcher goes on as if the session had been
    // launched, though none is.
    launcher().setSessionLaunchForTesting([](ZoxSdkSession&, const std::optional<std::string>&, bool,
                                             const std::optional<ZoxSdkAppProperties>&, ZoxSdkSessionStatusBlock) {
      return std::optional<base::Error>();
    });
    VC::setLaunchFileFetch([this](Store& s, const std::shared_ptr<MorvathAppResource>& r) {
      fetched.push_back(s.address.value_or("") + " " + (r && r->inName ? *r->inName : ""));
      return std::optional<std::string>(kFile);
    });
    // Records "user/password/domain" and adds " under overlay" when the overlay is up at the
    // moment of the logon; a check after the command could no longer see that. The result is the
    // test's logonAnswer, so a test can make the logon fail.
    storeLinks().storeLogin = [this](Store& s) {
      auto pw = s.upgradePassword();
      logons.push_back(s.user.value_or("") + "/" + (pw ? pw->reveal() : "") + "/" + s.domain.value_or("") +
                       (app->overlayDepth() ? " under overlay" : ""));
      return logonAnswer;
    };
    platform::UrlOpener::shared().clearRefusedURLs();
  }
  // Takes things down in the order of their dependence. The observers, scheme handlers and hooks
  // go first, as they refer to the fixture or to locals of a test body that has already ended. The
  // driver was given the application's window and so goes before the application, and the clock is
  // unset last, before the fixture that owns it is destroyed.
  void TearDown() override {
    for (auto t : observers) platform::NotificationCenter::defaultCenter().removeObserver(t);
    for (auto& s : schemes) platform::UrlOpener::shared().unregisterScheme(s);
    VC::setLaunchFileFetch(nullptr);
    storeLinks().storeLogin = nullptr;
    // An empty block run synchronously: the launcher is reset after the widget queue has got to
    // it, not while blocks queued earlier are still waiting.
    launcher().widgetQueue().sync([] {});
    launcher().resetForTesting();
    platform::MainLoop::main().runPending();
    driver.reset();
    app.reset();
    platform::setClock(nullptr);
    TempDirTest::TearDown();
  }
  static JXAppLauncher& launcher() { return JXAppLauncher::sharedJXAppLauncher(); }
  // Returns the entry the store manager finds under the name, so a test can change the listed
  // store through the result. The lookup is by name: two stores in one test need different names.
  static StoreManager::StorePtr addStore(const std::string& name, const std::string& address) {
    Store s(Store::newUUID());
    s.name = name;
    s.address = address;
    StoreManager::sharedStoreManager().addStore(s);
    return StoreManager::sharedStoreManager().storeForName(name);
  }
  // Presses the button titled so on each alert that comes up next (its
  // title is recorded), for as many alerts as given.
  void answerAlerts(std::vector<std::string> buttons) {
    // Replaces buttons left over from an earlier call. It must be called before the URL runs, as
    // run() already works through the main loop in which the alerts are answered. An empty list
    // sets no timer.
    answers = std::move(buttons);
    poll(0);
  }
  // Looks for an alert once per timer and sets the next timer itself, so one call serves a chain
  // of alerts. The count starts again at 0 after an answered alert; without one it gives up after
  // 201 looks (tries 0 to 200), which keeps a missing alert from looping forever. Buttons not used
  // then stay in the list, and the test notices by its own checks of the alerts.
  void poll(int tries) {
    if (answers.empty() || tries > 200) return;
    // A timer, not a task: posted tasks run before due timers, and the
    // alert may come from a timer.
    platform::MainLoop::main().addTimer(0, [this, tries] {
      if (AlertView* a = driver->visibleAlert()) {
        // The tag is added only when it is not zero, as in "Add Account #1820", so a test can tell
        // which alert came up and not just its title.
        alerts.push_back(a->title() + (a->tag() ? " #" + std::to_string(a->tag()) : ""));
        messages.push_back(a->message());
        std::string b = answers.front();
        // The button leaves the list before it is pressed, as the press may run the alert's
        // handler at once and the list must already stand at the next answer.
        answers.erase(answers.begin());
        EXPECT_TRUE(driver->chooseAlertButton(b)) << b;
        poll(0);
      } else {
        poll(tries + 1);
      }
    });
  }
  // Runs what is due now without moving the clock. A command that waits before its next step needs
  // an advance() after this.
  void run(const std::string& url) {
    launcher().launchFromUrl(url);
    advance(0);
  }
  void advance(uint64_t ms) {
    clock.advanceMs(ms);
    platform::MainLoop::main().runPending();
  }
  // Registers a handler that accepts the URLs of the scheme, so they are collected here and not
  // listed as refused. The list is held by reference and must live until the end of the test body;
  // TearDown() then unregisters the scheme.
  void capture(const std::string& scheme, std::vector<std::string>& into) {
    schemes.push_back(scheme);
    platform::UrlOpener::shared().registerScheme(scheme, [&into](const std::string& url) {
      into.push_back(url);
      return true;
    });
  }
  // The scheme given here is the one the single-sign-on requests are checked against: an answer
  // for this app may go to no other.
  static void addApp(const std::string& id, const std::string& store, const std::string& scheme) {
    auto r = std::make_shared<MobileAppResource>();
    r->appID = id;
    r->appName = id;
    r->storeID = store;
    r->urlScheme = scheme;
    r->resourceID = id + "-resource";
    StoreManager::sharedStoreManager().addMobileAppResource(r, false);
  }
  void observe(const char* name) {
    observers.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        name, [this](const platform::Notification& n) { posted.push_back(n.name); }));
  }

  // Declared before the application and the driver, so it is destroyed after them.
  platform::ManualClock clock;
  std::unique_ptr<ApplicationDelegate> app;
  std::unique_ptr<TestDriver> driver;
  // An answered alert adds one entry to both alerts (title and tag) and messages (its text). The
  // entries of posted are notification names in the order they came.
  std::vector<std::string> fetched, logons, alerts, answers, posted, schemes, messages;
  std::vector<platform::NotificationCenter::Token> observers;
  bool logonAnswer = true;
};

// No handler is registered for "partner", so a disconnect URL that is opened ends up in
// refusedURLs(), which is how the test sees it. The rows stop at successive points: no address, an
// address with user and password but no domain, an address alone that is not listed, a refused
// question, and a failed logon to a listed store.
TEST_F(UrlCommand, LaunchAppFailuresOpenTheCallersDisconnectUrlWithTheirTexts) {
  addStore("Acme", "https://acme.example.test/");
  struct Row {
    std::string query;
    std::vector<std::string> answer;  // buttons pressed on the alerts that come
    const char* logged;
    bool logsOn;
  };
  const std::vector<Row> rows = {
      {"appname=Desktop", {}, "ERROR: No server address provided.", false},
      {"s=https://farm.example/&u=bob&p=x", {}, "ERROR: Missing information from custom URL to launch a single app with a temporary profile", false},
      {"s=https://farm.example/", {}, "ERROR: Missing information from custom URL to launch a single app from internal profile", false},
      {"s=https://farm.example/&u=bob&d=corp", {"Cancel"}, "ERROR: The user refused the logon to an address of no listed store.", false},
      {"s=https://acme.example.test/", {}, "ERROR: Cannot login into the store.", true},
  };
  // Makes the last row fail at the logon itself; the rows before it must not get that far, which
  // the count of logons shows.
  logonAnswer = false;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.query);
    platform::UrlOpener::shared().clearRefusedURLs();
    logons.clear();
    answerAlerts(r.answer);
    run("ridavozizurov://launchapp?" + r.query + "&durl=partner%3A%2F%2Fback");
    EXPECT_EQ(platform::UrlOpener::shared().refusedURLs(), std::vector<std::string>{"partner://back"});
    // The log text is not cleared between rows. The rows' texts differ, so one row cannot pass on
    // the message of another.
    EXPECT_NE(apptest::allLogText().find(r.logged), std::string::npos);
    EXPECT_EQ(logons.size(), r.logsOn ? 1u : 0u);
    EXPECT_TRUE(fetched.empty());
    EXPECT_FALSE(launcher().modalLaunchView());
  }
  // A disconnect URL of our own scheme would be a command of the caller's
  // choosing: it is not opened.
  platform::UrlOpener::shared().clearRefusedURLs();
  run("ridavozizurov://launchapp?durl=ridavozizurov%3A%2F%2Flogoff");
  EXPECT_TRUE(platform::UrlOpener::shared().refusedURLs().empty());
  EXPECT_NE(apptest::allLogText().find("a disconnect URL of our own scheme is not opened"), std::string::npos);
  // Unknown and missing commands open it too.
  app->setDisconnectUrl("partner://unknown");
  run("ridavozizurov://nosuchcommand");
  app->setDisconnectUrl("partner://none");
  run("ridavozizurov:");
  EXPECT_EQ(platform::UrlOpener::shared().refusedURLs(),
            (std::vector<std::string>{"partner://unknown", "partner://none"}));
}

// Follows a launch from start to end. Two questions come in order: the address is in no listed
// store, and "cdm=1" would change a setting. The escaped values arrive decoded: "Pa55-w0rd%21"
// reaches the logon as "Pa55-w0rd!".
TEST_F(UrlCommand, LaunchAppAsksForAnUnlistedAddressThenLogsOnAndShowsTheLaunchView) {
  answerAlerts({"Log On", "Change"});
  run("ridavozizurov://launchapp?s=https%3A%2F%2Ffarm.example%2F&u=alice&p=Pa55-w0rd%21&d=corp&appname=Word"
      "&cdm=1&durl=partner%3A%2F%2Fdone");
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0], "Unknown Server #1823");
  EXPECT_EQ(alerts[1], "Change Settings? #1822");
  EXPECT_EQ(logons, std::vector<std::string>{"alice/Pa55-w0rd!/corp under overlay"});
  EXPECT_EQ(app->overlayDepth(), 0u);
  EXPECT_EQ(fetched, std::vector<std::string>{"https://farm.example/ Word"});
  ASSERT_TRUE(launcher().modalLaunchView());
  EXPECT_EQ(launcher().appName(), "Word");
  EXPECT_TRUE(app->customLaunch());
  EXPECT_EQ(app->disconnectUrl(), "partner://done");
  EXPECT_TRUE(ZoxSdkSettings::sharedInstance().clientDrive());
  auto store = launcher().urlLaunchStore();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->name, "Account");
  // The temporary store is not listed.
  EXPECT_FALSE(StoreManager::sharedStoreManager().storeForAddress(std::string("https://farm.example/")));
  // The password reaches no log.
  std::string logs = apptest::allLogText();
  // Shows that the command was logged at all; without this the checks for the missing password
  // would also pass on an empty log.
  EXPECT_NE(logs.find("launchapp"), std::string::npos);
  EXPECT_EQ(logs.find("Pa55-w0rd"), std::string::npos);
  EXPECT_EQ(logs.find("Pa55-w0rd%21"), std::string::npos);
}

// The same parameters read in two ways. For a launch, any "gw" but 0 in these rows turns the
// gateway on, even "no"; type and logon kind are taken as numbers, 1 and 2 when absent and 0 for
// "x". For a new account the numbers are mapped: "gwt" 1 gives 2 and 2 gives 3, while 5 leaves the
// default; "gwa" 1, 2 and 3 give 2, 3 and 5. There a missing or unreadable "gwa" leaves the
// gateway off although "gw" is 1.
TEST_F(UrlCommand, TheTwoGatewayReadings) {
  Store fresh(Store::newUUID());
  const int defaultKqType = fresh.kqType;
  struct Row {
    const char* query;
    bool launchGw;
    int launchType, launchAuth;
    bool createGw;
    int createType, createAuth;
  };
  const std::vector<Row> rows = {
      {"gw=1", true, 1, 2, false, 1, 1},
      {"gw=1&gwa=3", true, 1, 3, true, 1, 5},
      {"gw=1&gwt=5&gwa=2", true, 5, 2, true, defaultKqType, 3},
      {"gw=1&gwt=2&gwa=1", true, 2, 1, true, 3, 2},
      {"gw=1&gwt=x&gwa=x", true, 0, 0, false, 1, 1},
      {"gw=no&gwt=1&gwa=9", true, 1, 9, true, 2, 2},
      {"gw=0&gwt=2&gwa=3", false, 2, 3, false, defaultKqType, fresh.gatewayAuth},
      {"s=x", false, fresh.kqType, fresh.gatewayAuth, false, defaultKqType, fresh.gatewayAuth},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.query);
    CustomUrl url(std::string("ridavozizurov://c?") + r.query);
    Store s(Store::newUUID());
    EXPECT_TRUE(launcher().extractInfoFromUrl(url, s, true));
    EXPECT_EQ(s.useGateway, r.launchGw);
    EXPECT_EQ(s.kqType, r.launchType);
    EXPECT_EQ(s.gatewayAuth, r.launchAuth);
    auto c = JXAppLauncher::storeFromCreateProfileUrl(url);
    EXPECT_EQ(c->useGateway, r.createGw);
    EXPECT_EQ(c->kqType, r.createType);
    EXPECT_EQ(c->gatewayAuth, r.createAuth);
  }
}

TEST_F(UrlCommand, CreateProfileTakesCredentialsOnlyForTheDemoHostAndAsksFirst) {
  const std::string query = "ridavozizurov://createprofile?pname=Partner&s=demo.example&u=guest&p=guestpw&d=corp";
  // No demo host is set: nothing is the demo, not even an empty address.
  EXPECT_FALSE(JXAppLauncher::isOrvanePublicDemoUrl(std::string()));
  // The same URL is read twice, before and after its host is made the demo host. The first reading
  // keeps the name and domain but drops user and password without an error.
  auto plain = JXAppLauncher::storeFromCreateProfileUrl(CustomUrl(query));
  EXPECT_EQ(plain->name, "Partner");
  EXPECT_EQ(plain->domain, "corp");
  EXPECT_EQ(plain->user.value_or(""), "");
  EXPECT_FALSE(plain->password());
  platform::HostPrefs::standard().setString(JXAppLauncher::kPublicDemoHostKey, "demo.example");
  auto demo = JXAppLauncher::storeFromCreateProfileUrl(CustomUrl(query));
  EXPECT_EQ(demo->user, "guest");
  ASSERT_TRUE(demo->password());
  EXPECT_EQ(demo->password()->reveal(), "guestpw");

  observe("JXCreateStoreFromURL");
  const void* posted_editor = nullptr;
  // A second observer of the same name, as observe() keeps names only. The sender comes as an
  // untyped pointer, so the cast below holds only while the notification is sent with the editor
  // itself as its sender.
  observers.push_back(platform::NotificationCenter::defaultCenter().addObserver(
      "JXCreateStoreFromURL", [&](const platform::Notification& n) { posted_editor = n.sender; }));
  // Cancel: nothing more.
  answerAlerts({"Cancel"});
  run(query);
  // The question comes 0.1 s after the command, so run() alone would not bring it up.
  advance(100);
  EXPECT_EQ(alerts, std::vector<std::string>{"Add Account #1820"});
  EXPECT_TRUE(posted.empty());
  EXPECT_FALSE(app->nav()->presentedViewController());
  // OK without a store: the first-use screens are handed the editor.
  answerAlerts({"Add Account"});
  run(query);
  advance(100);
  ASSERT_EQ(posted.size(), 1u);
  auto* editor = static_cast<const EditStoreController*>(posted_editor);
  ASSERT_TRUE(editor);
  EXPECT_TRUE(editor->addFromUrlMode);
  EXPECT_TRUE(editor->manualSetup);
  EXPECT_EQ(editor->store->name, "Partner");
  EXPECT_TRUE(editor->store->allowSavePassword);
  // OK with a store listed: the editor is presented as a form sheet.
  addStore("Acme", "https://acme.example.test/");
  answerAlerts({"Add Account"});
  run(query);
  advance(100);
  // Still the one notification from before: with a store listed the editor is presented directly
  // and the first-use screens are not told.
  EXPECT_EQ(posted.size(), 1u);
  auto* sheet = dynamic_cast<NavigationController*>(app->nav()->presentedViewController());
  ASSERT_TRUE(sheet);
  auto* shown = dynamic_cast<EditStoreController*>(sheet->topViewController());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->store->address, "demo.example");
}

// The keys a URL may set, as python's json reads the defaults file: name
// (less "settings_"), type and value; absent keys are left out.
const char* const kUrlKeys[] = {"resolution",      "external_display", "presentation_mode", "hide_status_bar",
                                "multitouch_on",   "session_sharing",  "confirm_exit",      "audio_stream",
                                "stay_awake",      "keyboard_options", "client_drive"};
// Returns one line of "key=type:value" items in the order of kUrlKeys. With none of the keys in
// the file, print still ends its line, so the result is "\n" and not an empty string. Reading the
// file with another program shows the types as written, which the getters would hide.
std::string pythonTypes() {
  std::string keys, out;
  for (const char* k : kUrlKeys) keys += std::string(" ") + k;
  auto file = platform::HostPaths::library() / "Preferences" / (std::string(platform::HostPrefs::kStandardDomain) + ".json");
  testsupport::runCommand(
      "python3 -c 'import json, sys\n"
      "d = json.load(open(sys.argv[1]))\n"
      "print(\" \".join(k + \"=\" + type(d[\"settings_\" + k]).__name__ + \":\" + str(d[\"settings_\" + k]) "
      "for k in sys.argv[2:] if \"settings_\" + k in d))' " +
          file.string() + keys,
      &out);
  return out;
}

TEST_F(UrlCommand, ModifySettingsAsksAndWritesEachKeyWithItsType) {
  PORTIVO_REQUIRE_PROGRAM("python3");
  auto& settings = ZoxSdkSettings::sharedInstance();
  for (const char* k : kUrlKeys) platform::HostPrefs::standard().remove(std::string("settings_") + k);
  ASSERT_EQ(pythonTypes(), "\n");
  const uint64_t ko = settings.keyboardOptions();
  const bool cdm = settings.clientDrive();
  answerAlerts({"Cancel"});
  // "cdm" is sent as the opposite of the present value, so a change made in spite of Cancel would
  // show. The mask is 2^32 + 1: cut to 32 bits it would read 1.
  run("ridavozizurov://modifysettings?ko=4294967297&cdm=" + std::string(cdm ? "0" : "1"));
  EXPECT_EQ(alerts, std::vector<std::string>{"Change Settings? #1822"});
  EXPECT_EQ(settings.keyboardOptions(), ko);
  EXPECT_EQ(settings.clientDrive(), cdm);
  EXPECT_EQ(pythonTypes(), "\n");

  // Only "ko": every key but the two display keys of a tablet is written.
  answerAlerts({"Change"});
  // The parameter's name is in capitals here, and is taken all the same.
  run("ridavozizurov://modifysettings?KO=4294967297");
  EXPECT_EQ(settings.keyboardOptions(), 4294967297u);
  auto b = [](bool v) { return std::string(v ? "bool:True" : "bool:False"); };
  // The items follow kUrlKeys without "external_display" and "presentation_mode". The mask is
  // expected as a float, since that is how python reads the number in the file.
  const std::string tabletKeys =
      "resolution=int:" + std::to_string(settings.resolution()) + " hide_status_bar=" + b(settings.hideStatusBar()) +
      " multitouch_on=" + b(settings.multitouchOn()) + " session_sharing=" + b(settings.sessionSharing()) +
      " confirm_exit=" + b(settings.confirmExit()) + " audio_stream=" + b(settings.audioStream()) +
      " stay_awake=" + b(settings.stayAwake()) + " keyboard_options=float:4294967297.0 client_drive=" +
      b(settings.clientDrive());
  ASSERT_TRUE(ApplicationDelegate::isDeviceiPad());
  EXPECT_EQ(pythonTypes(), tabletKeys + "\n");
  // On a tablet the display values change in memory only.
  answerAlerts({"Change"});
  run("ridavozizurov://modifysettings?externaldisplay=yes&presentationmode=1");
  EXPECT_TRUE(settings.extDisplay());
  EXPECT_EQ(pythonTypes(), tabletKeys + "\n");

  // A phone writes them.
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Phone);
  answerAlerts({"Change"});
  // This URL does not name the presentation mode. The True expected for it below is the value the
  // tablet's command left in memory, written now with the rest.
  run("ridavozizurov://modifysettings?externaldisplay=yes&sesres=3");
  // The device environment is shared, so the tablet is put back before the checks.
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad);
  std::string phone = pythonTypes();
  EXPECT_NE(phone.find("resolution=int:3 external_display=bool:True presentation_mode=bool:True"), std::string::npos)
      << phone;
}

// A mask that is no whole number ("1e400" reads 1 by its leading digits)
// is neither shown nor taken; the other settings of the URL are.
TEST_F(UrlCommand, AKeyboardMaskThatIsNoWholeNumberIsRefused) {
  auto& settings = ZoxSdkSettings::sharedInstance();
  // The bad masks are an exponent, a fraction, a sign, a hexadecimal form and a number of 20
  // digits above 18446744073709551615, the largest 64-bit value.
  for (const char* bad : {"1e400", "1.5", "-1", "0x10", "99999999999999999999"}) {
    SCOPED_TRACE(bad);
    settings.setKeyboardOptions(7);
    const bool cdm = settings.clientDrive();
    messages.clear();
    answerAlerts({"Change"});
    // "cdm" is flipped so that the URL still has one valid change: the question comes up, and the
    // rest of the command is seen to work while the mask stays 7.
    run("ridavozizurov://modifysettings?ko=" + std::string(bad) + "&cdm=" + (cdm ? "0" : "1"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].find("Keyboard options"), std::string::npos) << messages[0];
    EXPECT_EQ(settings.keyboardOptions(), 7u);
    EXPECT_NE(settings.clientDrive(), cdm);
  }
}

// An answer to a scheme of the caller's choosing would hand sign-on data to another app, so the
// scheme in the request must be the registered one. Both schemes have handlers here, which makes
// an answer sent to the wrong one visible.
TEST_F(UrlCommand, SingleSignOnAnswersGoOnlyToTheRequestingAppsScheme) {
  auto acme = addStore("Acme", "https://acme.example.test/");
  addApp("app1", acme->storeUUID, "com.partner.app1");
  std::vector<std::string> own, foreign;
  capture("com.partner.app1", own);
  capture("com.evil.listener", foreign);
  observe("SRStartOverlay");
  observe("SREndOverlay");

  // Another app's scheme for app1's key, and offline check: no answer.
  run("ridavozizurov://keyrequest?urlscheme=com.evil.listener&nonce=N1&appid=app1");
  run("ridavozizurov://offlinechallengerequest?store=" + acme->storeUUID + "&urlscheme=com.evil.listener&nonce=N2&appid=app1");
  // This request names no app, so the refusal cannot hang on "appid": a scheme registered for no
  // app gets no answer either.
  run("ridavozizurov://logonrequest?store=" + acme->storeUUID + "&urlscheme=com.evil.listener&nonce=N3");
  EXPECT_TRUE(foreign.empty());
  EXPECT_TRUE(own.empty());
  EXPECT_NE(apptest::allLogText().find("is not the one registered for app app1; no answer"), std::string::npos);

  // A logon for a store no one has: 5, without a store id.
  posted.clear();
  run("ridavozizurov://logonrequest?store=no-such-uuid&urlscheme=com.partner.app1&nonce=N4");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0], "com.partner.app1://logonresponse?result=5&store=&nonce=N4");
  EXPECT_EQ(posted, (std::vector<std::string>{"SRStartOverlay", "SREndOverlay"}));

  // A locked store: the overlay ends, no answer (its device check reaches
  // no one, and a locked store stays locked).
  acme->deviceId = "device-1";
  acme->useDSServiceViaLegacyKQEE = true;
  acme->deviceState = "Lock";
  // A loopback port reserved by the test support stands in for the gateway, so the device check
  // fails without leaving the machine.
  acme->defaultGateway = "http://127.0.0.1:" + std::to_string(testsupport::reservedLoopbackPort()) + "/";
  posted.clear();
  run("ridavozizurov://logonrequest?store=" + acme->storeUUID + "&urlscheme=com.partner.app1&nonce=N5");
  EXPECT_EQ(own.size(), 1u);
  EXPECT_EQ(posted, (std::vector<std::string>{"SRStartOverlay", "SREndOverlay"}));
}

// The buffer keeps at most 16999 bytes and never part of a UTF-8 character. For two-byte
// characters that is 8499 * 2 = 16998, for three bytes 5666 * 3 = 16998, for four bytes 4249 * 4 =
// 16996. The URLs name no server, yet the command line is taken from them.
TEST_F(UrlCommand, LongCommandLineIsCutOnACharacterBoundary) {
  auto escaped = [](const std::string& bytes) {
    std::string out;
    static const char* hex = "0123456789ABCDEF";
    // Escapes every byte, high half first, so 0xC3 becomes "%C3" and the URL stays plain ASCII
    // whatever the text.
    for (unsigned char c : bytes) out += std::string("%") + hex[c >> 4] + hex[c & 15];
    return out;
  };
  struct Row {
    std::string unit;
    size_t count, kept;
  };
  const std::vector<Row> rows = {
      {"a", 20000, 16999},
      {"a", 16999, 16999},
      {"\xC3\xA9", 10000, 16998},           // two bytes: 16999 falls inside one
      {"\xE2\x82\xAC", 7000, 16998},        // three bytes: 16998 is a boundary
      {"\xF0\x9F\x98\x80", 5000, 16996},    // four bytes
  };
  for (const auto& r : rows) {
    std::string text;
    for (size_t i = 0; i < r.count; ++i) text += r.unit;
    run("ridavozizurov://launchapp?lcmdline=" + escaped(text));
    SCOPED_TRACE(r.unit + " x " + std::to_string(r.count));
    EXPECT_EQ(std::strlen(gLongCommandLine), r.kept);
    EXPECT_EQ(std::string(gLongCommandLine), text.substr(0, r.kept));
  }
  // A URL without it leaves the buffer as it was.
  run("ridavozizurov://launchapp?appname=x");
  // 16996 is the length left by the last row above; reordering the rows changes it.
  EXPECT_EQ(std::strlen(gLongCommandLine), 16996u);
}

// The wait counts from activation for a URL that came earlier, and from arrival for one that comes
// while active. Five seconds before activation therefore count for nothing, and 999 ms after it is
// still too early.
TEST_F(UrlCommand, AUrlGivenToTheApplicationRunsOneSecondAfterActivation) {
  int disconnects = 0;
  // The hook refers to a local of this test, so it is taken out again at the end of the body.
  storeLinks().sessionDisconnect = [&] { ++disconnects; };
  EXPECT_TRUE(platform::Application::shared().deliverOpenURL("ridavozizurov://disconnect"));
  advance(5000);
  EXPECT_EQ(disconnects, 0);
  platform::Application::shared().becomeActive();
  advance(999);
  EXPECT_EQ(disconnects, 0);
  advance(1);
  EXPECT_EQ(disconnects, 1);
  // Once active, 1.0 s after it arrives.
  EXPECT_TRUE(platform::Application::shared().deliverOpenURL("ridavozizurov://DISCONNECT?x=1"));
  advance(999);
  EXPECT_EQ(disconnects, 1);
  advance(1);
  EXPECT_EQ(disconnects, 2);
  storeLinks().sessionDisconnect = nullptr;
}

// A command a web page sent says whose it is: its questions name the page's
// host, where those of an app's command say "Another app".
TEST_F(UrlCommand, APagesCommandsQuestionsNameThePagesHost) {
  // Without activation the commands would be held back and no question would come.
  platform::Application::shared().becomeActive();
  // Port, path and query are there to show that the question names the bare host, "pages.example".
  const std::string page = "https://pages.example:8443/mail/inbox.html?x=1";
  struct Case {
    const char* url;
    const char* fromApp;   // the question's message from an app
    const char* fromPage;  // and from the page
  } cases[] = {
      {"ridavozizurov://modifysettings?cdm=1", "Another app asks to change these settings:\n",
       "The page at pages.example asks to change these settings:\n"},
      {"ridavozizurov://createprofile?s=https%3A%2F%2Ffarm.example%2F", "Another app offers a new account. Add it?",
       "The page at pages.example offers a new account. Add it?"},
      {"ridavozizurov://launchapp?s=https%3A%2F%2Ffarm.example%2F&u=alice&d=corp&appname=Word",
       "Another app asks to log on to https://farm.example/, which none",
       "The page at pages.example asks to log on to https://farm.example/, which none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    for (bool fromPage : {false, true}) {
      messages.clear();
      answerAlerts({"Cancel"});
      // Goes through the URL opener, not run(), because the page's address is handed over there.
      // An empty one stands for a command from an app.
      ASSERT_TRUE(platform::UrlOpener::shared().openURL(c.url, fromPage ? page : std::string()));
      advance(ApplicationDelegate::kUrlCommandDelayMs);
      advance(100);  // an account's question comes 0.1 s later
      ASSERT_EQ(messages.size(), 1u);
      // rfind() from position 0 matches at the start only, so the message must begin with the
      // expected text and may go on after it.
      EXPECT_EQ(messages[0].rfind(fromPage ? c.fromPage : c.fromApp, 0), 0u) << messages[0];
    }
  }
}

}  // namespace
