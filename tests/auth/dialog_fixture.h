#pragma once
// A key window with a root navigation screen to present dialogs from, a
// manual clock, and the person's driver.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Lets what is pending run and every transition and keyboard animation end.
  void settle();

  platform::ManualClock clock;
  platform::ui::Window window{{1024, 768}};
  std::shared_ptr<platform::ui::NavigationController> root;
  platform::ui::TestDriver driver{window, &clock};
};
