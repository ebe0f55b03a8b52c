// The drive language's enabled step: it goes on once a control a person
// could see by its label takes touches, and not before: not while it is
// disabled, nor for a hidden one, nor for a label on something that is no
// control.
#include <gtest/gtest.h>

#include "app/drive_script.h"
#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "support/temp_dir.h"

namespace {

namespace ui = platform::ui;

TEST(DriveScriptEnabled, TheStepTakesALabelAndItsSeconds) {
  std::string why;
  auto steps = parseDriveScript("enabled Done\nenabled \"Sign In\" 30\n", &why);
  ASSERT_TRUE(steps) << why;
  ASSERT_EQ(steps->size(), 2u);
  EXPECT_EQ((*steps)[0].kind, DriveStep::Kind::Enabled);
  EXPECT_EQ((*steps)[0].args, std::vector<std::string>{"Done"});
  EXPECT_DOUBLE_EQ((*steps)[0].seconds, 10);
  EXPECT_EQ((*steps)[1].args, std::vector<std::string>{"Sign In"});
  EXPECT_DOUBLE_EQ((*steps)[1].seconds, 30);
  for (const char* bad : {"enabled", "enabled Done 0", "enabled Done soon", "enabled Done 3 4"})
    EXPECT_FALSE(parseDriveScript(bad, &why)) << bad;
}

struct EnabledCase {
  const char* name;
  bool hidden;     // the button's container hidden
  bool enable;     // the button is enabled once the drive waits
  bool label;      // the label names a plain view, not the button
  bool passes;
};

TEST(DriveScriptEnabled, ItGoesOnOnlyOnceTheShownControlIsEnabled) {
  const EnabledCase cases[] = {
      {"a shown button enabled while the drive waits", false, true, false, true},
      {"a shown button left disabled", false, false, false, false},
      {"a hidden button enabled", true, true, false, false},
      {"a view of that label that is no control", false, true, true, false},
  };
  for (const EnabledCase& c : cases) {
    SCOPED_TRACE(c.name);
    ui::Window window{{1024, 768}};
    auto root = std::make_shared<ui::ViewController>();
    window.setRootViewController(root);
    window.makeKeyAndVisible();
    auto container = std::make_shared<ui::View>(ui::Rect{20, 100, 300, 100});
    container->setHidden(c.hidden);
    auto button = std::make_shared<ui::Button>();
    button->setFrame({10, 10, 120, 40});
    button->setTitle(c.label ? "Other" : "Done");
    button->setEnabled(false);
    container->addSubview(button);
    if (c.label) {
      auto plain = std::make_shared<ui::View>(ui::Rect{150, 10, 120, 40});
      plain->setAccessibilityLabel("Done");
      container->addSubview(plain);
    }
    root->view().addSubview(container);
    // Enabled by what the screen waited for, once the drive is waiting.
    if (c.enable) platform::MainLoop::main().post([&] { button->setEnabled(true); });
    auto steps = parseDriveScript(c.passes ? "enabled Done 60\n" : "enabled Done 0.3\n");
    ASSERT_TRUE(steps);
    testsupport::TempDir dir;
    DriveResult r = runDriveScript(*steps, window, dir.path(), nullptr);
    if (c.passes) {
      EXPECT_EQ(r.exitCode, 0) << r.message;
    } else {
      EXPECT_EQ(r.exitCode, 7) << r.message;
      EXPECT_NE(r.message.find("no shown control \"Done\" was enabled"), std::string::npos) << r.message;
    }
  }
}

}  // namespace
