// The Today widget: what it shows of the shared suite the application
// writes (from another process, also while it is on screen), the suite its
// bundle identifier picks, and what a tap writes and starts, through the
// built PortivoWidget with a recording program in the application's place.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/host_paths.h"
#include "platform/host_prefs.h"
#include "platform/image.h"
#include "platform/main_loop.h"
#include "platform/resource_images.h"
#include "platform/ui/test_driver.h"
#include "platform/url_opener.h"
#include "support/peer.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "widget/today_view_controller.h"
#include "desktop_host.h"
#include "testhost_lib.h"

namespace {

using widget::TodayViewController;

// The application's suite: "group." + its bundle identifier.
const std::string kAppSuite = std::string("group.") + platform::DeviceEnvironment::kDefaultBundleIdentifier;

struct ProgramRun {
  int status = -1;
  std::string out;
};

ProgramRun runCommand(const std::string& cmd) {
  ProgramRun r;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[1024];
  while (p && fgets(buf, sizeof buf, p)) r.out += buf;
  int rc = p ? pclose(p) : -1;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

double nowSeconds() {
  return std::chrono::duration<double>(platform::clock().wallTime().time_since_epoch()).count();
}

// A picture that is not one colour, so a mix-up shows.
platform::Image testIcon(int w, int h) {
  platform::Image image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = image.pixel(x, y);
      p[0] = uint8_t(x * 5);
      p[1] = uint8_t(y * 7);
      p[2] = uint8_t((x + y) * 3);
      p[3] = 255;
    }
  return image;
}

class TodayWidget : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    platform::DeviceEnvironment::current().setBundleIdentifier(widget::kBundleIdentifier);
  }

  // Another process writes the keys, as the application does.
  void writeFromAnotherProcess(const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string cmd = std::string(TODAY_SUITE_WRITER) + " " + tmp.path().string() + " " + kAppSuite;
    for (const auto& [k, v] : keys) cmd += " '" + k + "' '" + v + "'";
    ASSERT_EQ(runCommand(cmd).status, 0) << cmd;
  }

  // The widget on screen as the notification centre shows it.
  void showWidget() {
    window = std::make_unique<platform::ui::Window>(platform::ui::Size{320, 110});
    controller = std::make_shared<TodayViewController>();
    controller->onRefresh = [this] { ++refreshes; };
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
  }

  std::unique_ptr<platform::ui::Window> window;
  std::shared_ptr<TodayViewController> controller;
  int refreshes = 0;
};

TEST_F(TodayWidget, WithNothingStoredItShowsItsDefaultsAndATapWritesAndOpensNothing) {
  int opened = 0;
  platform::UrlOpener::shared().registerScheme(widget::kRelaunchScheme, [&](const std::string&) {
    ++opened;
    return true;
  });
  showWidget();
  EXPECT_EQ(controller->AppName()->text(), widget::kDefaultName);
  auto shown = controller->AppIcon()->image();
  auto defaultIcon = platform::resourceImage(platform::kDefaultAppIconImage);
  ASSERT_TRUE(shown && defaultIcon);
  EXPECT_EQ(shown->rgba, defaultIcon->rgba);

  ASSERT_TRUE(platform::ui::TestDriver(*window).tap(controller->launchButton()));
  EXPECT_EQ(controller->lastTap(), TodayViewController::Tap::NothingStored);
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(platform::HostPrefs::suite(kAppSuite).keys().empty());
  EXPECT_FALSE(std::filesystem::exists(platform::HostPrefs::suite(kAppSuite).file()));
  EXPECT_EQ(controller->AppName()->text(), widget::kDefaultName);
}

TEST_F(TodayWidget, ANameAndAPngFromAnotherProcessShowAndAnIconThatIsNoImageKeepsTheOldOne) {
  PORTIVO_REQUIRE_PROGRAM("pngcheck");
  platform::Image icon = testIcon(48, 40);
  const auto png = icon.encodePng();
  const auto pngFile = tmp.path() / "icon.png";
  ASSERT_EQ(icon.savePng(pngFile), "");
  ASSERT_EQ(runCommand("pngcheck -q " + pngFile.string()).status, 0);

  showWidget();
  writeFromAnotherProcess({{"appName", "Desktop"}, {"appIcon", base::base64Encode(png)}});
  controller->updateAppInfo();
  EXPECT_EQ(controller->AppName()->text(), "Desktop");
  auto shown = controller->AppIcon()->image();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width, 48);
  EXPECT_EQ(shown->height, 40);
  EXPECT_EQ(shown->rgba, icon.rgba);

  const std::string truncatedPng = base::base64Encode(std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2));
  struct Case {
    const char* what;
    std::string appIcon;
  } cases[] = {
      {"not Base64", "iVBOR*w0KGgo"},
      {"bad padding", "iVBORw0KGgo="},
      {"Base64 of no image", base::base64Encode(std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'})},
      {"a truncated PNG", truncatedPng},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    writeFromAnotherProcess({{"appName", c.what}, {"appIcon", c.appIcon}});
    controller->updateAppInfo();
    EXPECT_EQ(controller->AppName()->text(), c.what);
    EXPECT_EQ(controller->AppIcon()->image(), shown) << c.what;
  }
}

TEST_F(TodayWidget, AnotherProcessesWriteRefreshesTheWidgetOnScreen) {
  showWidget();
  const int before = refreshes;
  writeFromAnotherProcess({{"appName", "Notepad"}, {"appIcon", base::base64Encode(testIcon(16, 16).encodePng())}});
  // Nothing here asks for a refresh: only the suite's notification can.
  ASSERT_TRUE(platform::MainLoop::main().runUntil(
      [&] { return controller->AppName()->text() == "Notepad" && controller->AppIcon()->image()->width == 16; },
      30000));
  EXPECT_GT(refreshes, before);

  // And again with the widget still up: each rewrite is told.
  writeFromAnotherProcess({{"appName", "Calculator"}});
  ASSERT_TRUE(
      platform::MainLoop::main().runUntil([&] { return controller->AppName()->text() == "Calculator"; }, 30000));
}

TEST_F(TodayWidget, TheBundleIdentifierPicksTheSuite) {
  const std::string development = widget::kDevelopmentGroup;
  struct Case {
    std::string bundle, suite;
  } cases[] = {
      {"com.orvane.EnterprisePortivo.PortivoWidget", "group.com.orvane.EnterprisePortivo"},
      {"com.orvane.PortivoiPad.PortivoWidget", "group.com.orvane.PortivoiPad"},
      // This build's widget reads what this build's application writes.
      {widget::kBundleIdentifier, kAppSuite},
      {"com.orvane.portivo", development},
      {"", development},
      {".PortivoWidget", development},
      {"com.orvane.portivo.PortivoWidgetX", development},
      {"com.orvane.portivo.portivowidget", development},
  };
  for (const auto& c : cases) {
    platform::DeviceEnvironment::current().setBundleIdentifier(c.bundle);
    EXPECT_EQ(TodayViewController::getGroupId(), c.suite) << c.bundle;
  }
}

// The built widget taps its button with the recorder, or a missing
// program, as the application.
TEST_F(TodayWidget, ATapWithANameStartsTheApplicationOnceWithTheUrlAndItsNonce) {
  struct Case {
    const char* what;
    bool named;
    std::string app;
    int status;
    int started;
    std::optional<int64_t> flag;
  } cases[] = {
      {"recorder", true, TODAY_LAUNCH_RECORDER, 0, 1, 1},
      {"nothing stored", false, TODAY_LAUNCH_RECORDER, 0, 0, std::nullopt},
      // Nothing opened: the flag must not stay up for a later open.
      {"missing program", true, (tmp.path() / "no-such-program").string(), 1, 0, 0},
      // Started, but what it runs is not there: the shell's 127.
      {"missing behind a launcher", true, tmp.write("launcher.sh", "#!/bin/sh\nexec \"$0.missing\" \"$@\"\n").string(), 1, 0, 0},
  };
  std::filesystem::permissions(tmp.path() / "launcher.sh", std::filesystem::perms::owner_all);
  std::set<std::string> nonces;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::HostPrefs& suite = platform::HostPrefs::suite(kAppSuite);
    suite.clear();
    if (c.named) suite.setString("appName", "Desktop");
    const auto record = tmp.path() / "record.txt";
    std::filesystem::remove(record);
    const double before = nowSeconds();
    ProgramRun r = runCommand("PORTIVO_HOME=" + tmp.path().string() + " TODAY_RECORD=" + record.string() + " " +
                       PORTIVO_WIDGET_BINARY + " --tap --app " + c.app + " 2>&1");
    const double after = nowSeconds();
    EXPECT_EQ(r.status, c.status) << r.out;
    std::string lines = std::filesystem::exists(record) ? testsupport::TempDir::read(record) : "";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), c.started) << lines;
    auto flag = suite.value("launchCommand");
    EXPECT_EQ(flag ? std::optional<int64_t>(flag->get<int64_t>()) : std::nullopt, c.flag) << r.out;
    if (!c.named) {
      EXPECT_TRUE(suite.keys().empty()) << r.out;
      continue;
    }
    const std::string nonce = suite.string("launchNonce");
    EXPECT_TRUE(std::regex_match(nonce, std::regex("[0-9a-f]{32}"))) << nonce;
    EXPECT_TRUE(nonces.insert(nonce).second) << "a nonce came twice";
    const double at = suite.real("launchTime", 0);
    EXPECT_GE(at, before - 1);
    EXPECT_LE(at, after + 1);
    if (c.started == 1) {
      EXPECT_EQ(lines, "1 " + std::string(widget::kRelaunchUrl) + "?nonce=" + nonce + "\n");
    }
  }
}

// The road as a user takes it: the desktop run from the launch pad of an
// agent-service account (tools/teststore) on the test host, then two quick
// taps of the built widget, each starting the real PortivoiPad with its
// URL. Only the request of the second tap carries the nonce the suite
// holds: the desktop is relaunched once.
TEST(TodayWidgetRoad, ATapRelaunchesTheLastDesktopInTheApplicationAndTwoQuickTapsRelaunchOnce) {
  testsupport::TempDir dir;
  testhost::TestHost host;
  ASSERT_TRUE(host.listen()) << host.error();
  testsupport::TestStore store;
  testsupport::TestStoreOptions o;
  o.scenario = "markers+agent";
  o.settings = {"root=morvath", "host=127.0.0.1:" + std::to_string(host.port())};
  ASSERT_EQ(store.start(o, dir.path()), "");
  std::string script = testsupport::TempDir::read(testsupport::sourcePath("samples/add-account.drive"));
  const auto at = script.find("\"STORE_URL\"");
  ASSERT_NE(at, std::string::npos);
  script.replace(at, 11, "\"" + store.httpBase() + "\"");
  dir.write("add.drive", script);
  const std::string env = "cd " + dir.path().string() + " && PORTIVO_HOME=" + (dir / "home").string() + " ";

  // One desktop per run; a run that never connects frees the host's wait.
  auto withHost = [&](const std::string& cmd) {
    bool played = false;
    std::thread peer([&] {
      testhost::HostOptions h;
      h.timeoutMs = 60000;
      played = host.accept(h) && testhost::tenvex::PlayDesktopShown(host, h);
    });
    ProgramRun r = runCommand(cmd);
    if (!played) {
      int fd = testsupport::connectToLoopback(host.port());
      if (fd >= 0) ::close(fd);
    }
    peer.join();
    return std::make_pair(r, played);
  };
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  auto launches = [&] {
    size_t n = 0;
    for (const auto& line : store.requestLog())
      if (nlohmann::json::parse(line)["path"].get<std::string>().find("/launch") != std::string::npos) ++n;
    return n;
  };

  auto [drive, drivePlayed] = withHost(env + PORTIVO_APP_BINARY +
                                       " --add-account --drive add.drive --screens . --timeout 120 2>&1");
  ASSERT_EQ(drive.status, 0) << drive.out;
  ASSERT_TRUE(drivePlayed) << drive.out;
  ProgramRun shown = runCommand(env + PORTIVO_WIDGET_BINARY + " 2>&1");
  EXPECT_EQ(shown.out, "stored: Desktop, icon 32x32\n");
  const size_t before = launches();

  auto [taps, played] = withHost(env + PORTIVO_WIDGET_BINARY + " --tap --tap --app " + PORTIVO_APP_BINARY + " 2>&1");
  EXPECT_EQ(taps.status, 0) << taps.out;
  EXPECT_TRUE(played) << host.error() << "\n" << taps.out;
  EXPECT_EQ(count(taps.out, "tap: relaunch requested"), 2u) << taps.out;
  EXPECT_EQ(count(taps.out, "\nsession: 2 "), 1u) << taps.out;
  EXPECT_EQ(count(taps.out, "\nsession: 7 "), 1u) << taps.out;
  EXPECT_LT(taps.out.find("\nsession: 2 "), taps.out.find("\nsession: 7 ")) << taps.out;
  // The first request's nonce was replaced by the second tap: it started nothing.
  EXPECT_EQ(count(taps.out, "application exited with status 5"), 1u) << taps.out;
  EXPECT_EQ(count(taps.out, "application exited with status 0"), 1u) << taps.out;
  EXPECT_EQ(launches(), before + 1);
}

}  // namespace
