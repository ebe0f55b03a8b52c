// The drive language's wiped step: it takes its seconds only, and does not
// go on while no documents wipe has been ordered and run (the road with a
// wipe the service orders is DocsLoopbackRoad's).
#include <gtest/gtest.h>

#include "app/drive_script.h"
#include "platform/ui/controllers.h"
#include "support/temp_dir.h"

namespace {

TEST(DriveScriptWiped, TheStepTakesItsSecondsAndNothingElse) {
  std::string why;
  auto steps = parseDriveScript("wiped\nwiped 30\n", &why);
  ASSERT_TRUE(steps) << why;
  ASSERT_EQ(steps->size(), 2u);
  EXPECT_EQ((*steps)[0].kind, DriveStep::Kind::Wiped);
  EXPECT_DOUBLE_EQ((*steps)[0].seconds, 10);
  EXPECT_DOUBLE_EQ((*steps)[1].seconds, 30);
  for (const char* bad : {"wiped 0", "wiped all", "wiped 3 4"}) EXPECT_FALSE(parseDriveScript(bad, &why)) << bad;
}

TEST(DriveScriptWiped, WithNoWipeOrderedItDoesNotGoOn) {
  platform::ui::Window window{{1024, 768}};
  window.setRootViewController(std::make_shared<platform::ui::ViewController>());
  window.makeKeyAndVisible();
  auto steps = parseDriveScript("wiped 0.3\n");
  ASSERT_TRUE(steps);
  testsupport::TempDir dir;
  DriveResult r = runDriveScript(*steps, window, dir.path(), nullptr);
  EXPECT_EQ(r.exitCode, 7) << r.message;
  EXPECT_NE(r.message.find("no ordered wipe ran to its end"), std::string::npos) << r.message;
}

}  // namespace
