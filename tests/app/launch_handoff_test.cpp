// The launcher's hand-off: the session-reliability amendment (read back the
// way an INI reader sees it), the properties it builds, the widget's data
// and the suite the app and the widget share.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "app/application_delegate.h"
#include "app/launch/app_launcher.h"
#include "base/base64.h"
#include "platform/application.h"
#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/image.h"
#include "platform/main_loop.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

// These tests drive the launcher inside the test process and check what it hands on: the amended
// launch text, the built properties, the widget's stored data and a preferences suite written from
// two processes. A replaced session launch records its arguments, so no session is started.
// Independent readers judge the results where they can: python3 parses the amended file and
// pngcheck the icon. The launcher, the preferences and the main loop are shared by the whole
// process, so the fixture resets the launcher before and after each test.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out;
}

// Each section holding a CGPAddress, as python3's configparser reads the file.
std::string iniSectionsWithCgp(const std::filesystem::path& file) {
  // With optionxform set to str, keys keep their case, so a lower-case cgpaddress is not listed.
  // The other options let the parser accept repeated keys, percent signs and a bare line such as
  // X. A Python error lands in the returned text and fails the comparison.
  return run("python3 -c \"import configparser,sys\n"
             "c=configparser.ConfigParser(strict=False, interpolation=None, allow_no_value=True)\n"
             "c.optionxform=str\n"
             "c.read(sys.argv[1])\n"
             "print(' '.join(s+'='+c[s]['CGPAddress'] for s in c.sections() if 'CGPAddress' in c[s]))\" " +
             file.string() + " 2>&1");
}

class LaunchHandoff : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    platform::HostPrefs::resetDomainsForTesting();
    JXAppLauncher::sharedJXAppLauncher().resetForTesting();
    // The buffer is global, and text left by an earlier test would turn up in the built
    // properties.
    std::memset(gLongCommandLine, 0, kLongCommandLineSize);
  }
  void TearDown() override {
    // The empty block returns once the work queued before it is done, so no widget write is still
    // pending when the launcher is reset and the temporary directory is torn down.
    JXAppLauncher::sharedJXAppLauncher().widgetQueue().sync([] {});
    JXAppLauncher::sharedJXAppLauncher().resetForTesting();
    platform::MainLoop::main().runPending();
    TempDirTest::TearDown();
  }
  static platform::HostPrefs& widgetSuite() {
    return platform::HostPrefs::suite("group." + platform::DeviceEnvironment::current().bundleIdentifier());
  }
};

TEST_F(LaunchHandoff, TheAmendmentAddsOneReliabilityLineAfterTheFirstAddress) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;        // empty: unchanged
    const char* sections;   // what configparser then finds
  } cases[] = {
      {"LF", "[ApplicationServers]\nDesktop=\n\n[Desktop]\nAddress=10.0.0.1:1494\nTransportDriver=TCP/IP\n",
       "[ApplicationServers]\nDesktop=\n\n[Desktop]\nAddress=10.0.0.1:1494\nCGPAddress=*:0\nTransportDriver=TCP/IP\n",
       "Desktop=*:0"},
      {"CRLF keeps its line ends", "[Desktop]\r\nAddress=10.0.0.1\r\nTWIMode=On\r\n",
       "[Desktop]\r\nAddress=10.0.0.1\r\nCGPAddress=*:0\nTWIMode=On\r\n", "Desktop=*:0"},
      {"a reliability address in lower case", "[Desktop]\ncgpaddress=*:2598\nAddress=10.0.0.1\nX=1\n", "", ""},
      {"a UDP line anywhere", "[Desktop]\nAddress=10.0.0.1\nX=1\n[Other]\nGallwind=On\n", "", ""},
      {"a longer key first", "[WFClient]\nBrowserAddress=http://b\nY=2\n[Desktop]\nAddress=10.0.0.1\nX=1\n",
       "[WFClient]\nBrowserAddress=http://b\nCGPAddress=*:0\nY=2\n[Desktop]\nAddress=10.0.0.1\nX=1\n",
       "WFClient=*:0"},
      {"the address as the last line", "[Desktop]\nAddress=10.0.0.1", "", ""},
      {"the address followed by a line feed only", "[Desktop]\nAddress=10.0.0.1\n", "", ""},
      {"the address followed by one character", "[Desktop]\nAddress=10.0.0.1\nX", "", ""},
      {"the address followed by two characters", "[Desktop]\nAddress=10.0.0.1\nX=",
       "[Desktop]\nAddress=10.0.0.1\nCGPAddress=*:0\nX=", "Desktop=*:0"},
      {"no address", "[Desktop]\nTransportDriver=TCP/IP\nX=1\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The result already holds a CGPAddress line, and that line is what keeps a second pass from
    // adding another.
    std::optional<std::string> amended = JXAppLauncher_amendLaunchFile(c.in);
    ASSERT_TRUE(amended);
    EXPECT_EQ(*amended, c.out.empty() ? c.in : c.out);
    // Amending twice changes nothing.
    EXPECT_EQ(JXAppLauncher_amendLaunchFile(amended), amended);
    auto file = tmp.write("amended.rxp", *amended);
    // Python's print ends its output with a line feed even when no section is found, hence the one
    // added here.
    EXPECT_EQ(iniSectionsWithCgp(file), std::string(c.sections) + "\n");
  }
  // No text stays no text and does not turn into an empty file.
  EXPECT_FALSE(JXAppLauncher_amendLaunchFile(std::nullopt));
}

TEST_F(LaunchHandoff, TheLauncherBuildsPropertiesAndHandsTheAmendedFileOn) {
  JXAppLauncher& launcher = JXAppLauncher::sharedJXAppLauncher();
  ZoxSdkAppProperties p = launcher.launcherBuiltProperties();
  EXPECT_EQ(p.uniqueAppName, "NoUniqueAppName");
  EXPECT_EQ(p.friendlyAppName, "NoFriendlyAppName");
  EXPECT_EQ(p.appUUID, "NoAppUuid");
  // A cleared buffer gives an empty command line, which differs from the missing one that invalid
  // text gives below.
  EXPECT_EQ(p.longCommandLine, "");
  EXPECT_TRUE(p.appIcon.empty());
  EXPECT_FALSE(p.keyword_mobile);
  EXPECT_EQ(p.previousSettingsResolution, 0);
  // A long command line that is not UTF-8 is left out.
  std::strcpy(gLongCommandLine, "\xff\xfe");
  EXPECT_FALSE(launcher.launcherBuiltProperties().longCommandLine);
  std::strcpy(gLongCommandLine, "/param x");
  // The one name fills both the unique and the friendly name.
  launcher.setAppName("Notepad");
  launcher.setAppUUID("uuid-1");
  p = launcher.launcherBuiltProperties();
  EXPECT_EQ(p.uniqueAppName, "Notepad");
  EXPECT_EQ(p.friendlyAppName, "Notepad");
  EXPECT_EQ(p.appUUID, "uuid-1");
  EXPECT_EQ(p.longCommandLine, "/param x");
  // Clearing both brings the placeholder names back, and the hand-off below relies on that to
  // leave the widget's data alone.
  launcher.setAppName(std::nullopt);
  launcher.setAppUUID(std::nullopt);

  // The hand-off on the started application: the amended text, sharing
  // on, the built properties and the active store as the user context.
  ZoxSdkManager::sharedInstance();
  ApplicationDelegate app;
  ASSERT_TRUE(platform::Application::shared().finishLaunching());
  // The test keeps its own reference, so the raw pointer compared with the user context stays
  // valid throughout.
  auto store = std::make_shared<Store>(Store::newUUID());
  StoreManager::sharedStoreManager().setActiveStore(store);
  std::optional<std::string> seen;
  bool sharing = false;
  std::optional<ZoxSdkAppProperties> props;
  void* context = nullptr;
  // The replacement returns no error, which the launcher takes as an accepted launch. It writes to
  // locals of this test, so it must not be called once they are gone; the second replacement below
  // takes its place before that.
  launcher.setSessionLaunchForTesting([&](ZoxSdkSession& s, const std::optional<std::string>& text, bool share,
                                          const std::optional<ZoxSdkAppProperties>& pr, ZoxSdkSessionStatusBlock) {
    seen = text;
    sharing = share;
    props = pr;
    context = s.userContext;
    return std::optional<base::Error>();
  });
  launcher.launchRXPSessionWithRXPFile("[Desktop]\nAddress=10.0.0.1\nX=1\n");
  EXPECT_EQ(seen, "[Desktop]\nAddress=10.0.0.1\nCGPAddress=*:0\nX=1\n");
  EXPECT_TRUE(sharing);
  ASSERT_TRUE(props);
  EXPECT_EQ(props->friendlyAppName, "NoFriendlyAppName");
  EXPECT_EQ(context, store.get());
  EXPECT_FALSE(launcher.lastImmediateError());
  // Without a name the widget's data stays untouched.
  launcher.widgetQueue().sync([] {});
  // This check means something only after the queue was drained, since a write still waiting there
  // would go unseen.
  EXPECT_FALSE(widgetSuite().contains("appName"));

  // An immediate refusal clears the user context.
  launcher.setSessionLaunchForTesting([](ZoxSdkSession&, const std::optional<std::string>&, bool,
                                         const std::optional<ZoxSdkAppProperties>&, ZoxSdkSessionStatusBlock) {
    return std::optional<base::Error>(base::Error("ZoxSdkSession", 1));
  });
  launcher.launchRXPSessionWithRXPFile(std::nullopt);
  ASSERT_TRUE(launcher.lastImmediateError());
  // The accepted launch before had set the context to the store, so null here shows that it was
  // cleared and not merely never set.
  EXPECT_EQ(app.session()->userContext, nullptr);
  // The manager outlives the test and would otherwise carry this store into the next one.
  StoreManager::sharedStoreManager().setActiveStore(nullptr);
}

TEST_F(LaunchHandoff, WidgetDataHoldsTheNameAndAPngIconOrNone) {
  PORTIVO_REQUIRE_PROGRAM("pngcheck");
  JXAppLauncher& launcher = JXAppLauncher::sharedJXAppLauncher();
  platform::Image icon(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      uint8_t* px = icon.pixel(x, y);
      // The largest value is 7 * 30 = 210, so nothing wraps in a byte, and an alpha of 255 makes
      // each pixel opaque.
      px[0] = uint8_t(x * 30), px[1] = uint8_t(y * 30), px[2] = 200, px[3] = 255;
    }
  // The icon arrives in either format; the widget gets PNG.
  launcher.storeAppInfoForTodayWidget("Calculator", icon.encodeJpeg());
  EXPECT_EQ(widgetSuite().string("appName"), "Calculator");
  std::string b64 = widgetSuite().string("appIcon");
  // The text must be one unbroken line of base64, without the line breaks some encoders insert.
  EXPECT_EQ(b64.find('\n'), std::string::npos);
  auto png = base::base64Decode(b64);
  ASSERT_TRUE(png);
  auto file = tmp.write("icon.png", std::string(png->begin(), png->end()));
  // The helper returns only output, so the exit status of pngcheck is turned into the word ok.
  EXPECT_EQ(run("pngcheck -q " + file.string() + " >/dev/null 2>&1 && echo ok"), "ok\n");

  // No icon, or one that is no image: the key goes.
  launcher.storeAppInfoForTodayWidget("Notepad", {});
  EXPECT_EQ(widgetSuite().string("appName"), "Notepad");
  // The icon stored for Calculator must not stay behind under the name Notepad.
  EXPECT_FALSE(widgetSuite().contains("appIcon"));
  launcher.storeAppInfoForTodayWidget("Paint", {1, 2, 3});
  EXPECT_FALSE(widgetSuite().contains("appIcon"));
  // The stand-in name writes nothing.
  launcher.storeAppInfoForTodayWidget("NoFriendlyAppName", icon.encodePng());
  EXPECT_EQ(widgetSuite().string("appName"), "Paint");
  // The icon passed with the placeholder name was a good PNG, so its absence shows that the name
  // alone stopped the write.
  EXPECT_FALSE(widgetSuite().contains("appIcon"));
  // The file is what the widget reads.
  auto read = platform::HostPrefs::openFile(widgetSuite().file());
  EXPECT_EQ(read->string("appName"), "Paint");
}

constexpr const char* kSharedSuite = "group.shared.test";

TEST_F(LaunchHandoff, SharedSuiteKeepsTheKeysOfBothProcesses) {
  std::filesystem::path file = platform::HostPrefs::suite(kSharedSuite).file();
  int go[2];
  // The spawned process inherits the read end under the same number, which it gets as text in its
  // last argument.
  ASSERT_EQ(pipe(go), 0);
  // The widget's side runs in a process of its own.
  std::string writer = PORTIVO_WIDGET_SUITE_WRITER, root = tmp.path().string(), fd = std::to_string(go[0]);
  // The argument list points into the strings above, so they must live until the spawn has
  // returned.
  char* argv[] = {writer.data(), root.data(), const_cast<char*>(kSharedSuite), fd.data(), nullptr};
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, writer.c_str(), nullptr, nullptr, argv, environ), 0);
  platform::HostPrefs& app = platform::HostPrefs::suite(kSharedSuite);
  // The byte stays in the pipe until it is read, so a child that is slow to start does not miss
  // it.
  ASSERT_EQ(write(go[1], "g", 1), 1);
  // The writes run from App0 to App99 while the child may be writing too. A store that saved its
  // own copy of the file without merging could drop the other side's key.
  for (int i = 0; i < 100; ++i) app.setString("appName", "App" + std::to_string(i));
  int status = 0;
  // Both sides have finished writing once this returns, so the checks below see the final state.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(go[0]);
  close(go[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The app's store sees the widget's key, and the file holds both.
  EXPECT_EQ(app.integer("launchCommand", -1), 1);
  auto onDisk = platform::HostPrefs::openFile(file);
  EXPECT_EQ(onDisk->string("appName"), "App99");
  // The default of -1 tells a lost key from a stored 1.
  EXPECT_EQ(onDisk->integer("launchCommand", -1), 1);
}

}  // namespace
