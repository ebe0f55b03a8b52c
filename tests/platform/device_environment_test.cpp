/*
 * Drives DeviceEnvironment through its setters and reads the derived values back. Orientation,
 * idiom, screen size and status bar visibility feed one another, so the first test runs as a
 * single sequence in which later expectations depend on earlier calls. The remaining tests cover
 * version parsing, names compared with what the running system reports, and bundle facts set by
 * the build.
 */
#include "platform/device_environment.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace platform {
namespace {

TEST(DeviceEnvironment, TabletByDefaultAndPhoneOnRequest) {
  DeviceEnvironment env;
  EXPECT_EQ(env.idiom(), UserInterfaceIdiom::Pad);
  EXPECT_EQ(env.model(), "Tablet");
  EXPECT_EQ(env.statusBarOrientation(), InterfaceOrientation::LandscapeRight);
  // Bounds follow the orientation: landscape gives 1024 by 768, and the switch to Portrait below
  // swaps the sides to 768 by 1024.
  EXPECT_EQ(env.screenBounds(), ui::Rect(0, 0, 1024, 768));
  EXPECT_EQ(env.screenScale(), 2.0);
  EXPECT_EQ(env.statusBarFrame(), ui::Rect(0, 0, 1024, 20));

  env.setStatusBarOrientation(InterfaceOrientation::Portrait);
  EXPECT_EQ(env.screenBounds(), ui::Rect(0, 0, 768, 1024));
  env.setStatusBarHidden(true);
  EXPECT_TRUE(env.statusBarFrame().empty());

  // Changing the idiom also resets state: the status bar hidden just above is visible again
  // afterwards, and the screen takes the phone's own size.
  env.setIdiom(UserInterfaceIdiom::Phone);
  EXPECT_EQ(env.model(), "Phone");
  EXPECT_FALSE(env.isPad());
  EXPECT_EQ(env.statusBarOrientation(), InterfaceOrientation::Portrait);
  EXPECT_EQ(env.screenBounds(), ui::Rect(0, 0, 375, 667));
  EXPECT_FALSE(env.statusBarHidden());
  // The size is passed in portrait terms, width 414 and height 896, so LandscapeLeft reports 896
  // by 414.
  env.setScreen({414, 896}, 3.0);
  env.setStatusBarOrientation(InterfaceOrientation::LandscapeLeft);
  EXPECT_EQ(env.screenBounds(), ui::Rect(0, 0, 896, 414));
  EXPECT_EQ(env.screenScale(), 3.0);
}

TEST(DeviceEnvironment, SystemVersionComponents) {
  DeviceEnvironment env;
  EXPECT_GE(env.systemVersionComponent(0), 8) << "current code paths, not the legacy ones";
  struct Case {
    const char* version;
    int major, minor, patch;
  };
  // Components that are absent or not numeric count as 0 without disturbing the others: "9" gives
  // 9, 0, 0 and "x.2" gives 0, 2, 0.
  const Case cases[] = {{"12.4", 12, 4, 0}, {"8.1.3", 8, 1, 3}, {"9", 9, 0, 0}, {"", 0, 0, 0}, {"x.2", 0, 2, 0}};
  for (const auto& c : cases) {
    env.setSystemVersion(c.version);
    EXPECT_EQ(env.systemVersion(), c.version);
    EXPECT_EQ(env.systemVersionComponent(0), c.major) << c.version;
    EXPECT_EQ(env.systemVersionComponent(1), c.minor) << c.version;
    EXPECT_EQ(env.systemVersionComponent(2), c.patch) << c.version;
  }
}

TEST(DeviceEnvironment, NamesComeFromTheRunningSystem) {
  DeviceEnvironment env;
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  char host[256] = {};
  // Passing one byte less than the zeroed buffer keeps a terminator in place even for a name that
  // fills it.
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  EXPECT_EQ(env.systemName(), u.sysname);
  EXPECT_EQ(env.hardwareMachine(), u.machine);
  EXPECT_EQ(env.name(), host);
  EXPECT_FALSE(env.userName().empty());
}

TEST(DeviceEnvironment, BundleFactsFromTheBuild) {
  DeviceEnvironment env;
  const auto info = env.infoDictionary();
  EXPECT_EQ(info.at("CFBundleIdentifier"), "com.orvane.portivo");
  EXPECT_EQ(info.at("CFBundleShortVersionString"), PORTIVO_TEST_PROJECT_VERSION);
  EXPECT_FALSE(info.at("CFBundleVersion").empty());
  EXPECT_EQ(info.at("CFBundleName"), "Portivo");
  EXPECT_EQ(env.infoValue("CFBundleDisplayName"), "Portivo");
  EXPECT_EQ(env.infoValue("NoSuchKey"), "");
  env.setBundleIdentifier("com.example.other");
  EXPECT_EQ(env.infoValue(bundle_key::kIdentifier), "com.example.other");
  // The override above belongs to that one instance; the shared one still reports the identifier
  // from the build.
  EXPECT_EQ(DeviceEnvironment::current().bundleIdentifier(), "com.orvane.portivo");
}

}  // namespace
}  // namespace platform
