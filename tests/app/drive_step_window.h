#pragma once
// A shown window with a root screen to put views on, for the tests of one
// drive step: the step either goes on or fails with its reason.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/drive_script.h"
#include "platform/ui/controllers.h"
#include "support/temp_dir.h"

namespace apptest {

struct DriveStepWindow {
  platform::ui::Window window{{1024, 768}};
  std::shared_ptr<platform::ui::ViewController> root = std::make_shared<platform::ui::ViewController>();

  DriveStepWindow() {
    window.setRootViewController(root);
    window.makeKeyAndVisible();
  }
  // Runs one step: one that passes is given a minute, one that must not
  // pass 0.3 s, and it has to fail saying why.
  void expectStep(const std::string& step, bool passes, const std::string& why) {
    auto steps = parseDriveScript(step + (passes ? " 60\n" : " 0.3\n"));
    ASSERT_TRUE(steps) << step;
    testsupport::TempDir dir;
    DriveResult r = runDriveScript(*steps, window, dir.path(), nullptr);
    if (passes) {
      EXPECT_EQ(r.exitCode, 0) << r.message;
    } else {
      EXPECT_EQ(r.exitCode, 7) << r.message;
      EXPECT_NE(r.message.find(why), std::string::npos) << r.message;
    }
  }
};

}  // namespace apptest
