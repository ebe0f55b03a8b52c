#pragma once
// Launch-pad tests: the application started as the product starts it (the
// launch pad the root of its navigation controller) on a manual clock, with
// scripted tiles, stores whose catalogues are built from app trees, and a
// driver for the window.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/application_delegate.h"
#include "app/launchpad/jx_launch_pad_view_controller.h"
#include "app/welcome/first_time_use_view_controller.h"
#include "platform/clock.h"
#include "platform/main_loop.h"
#include "platform/ui/test_driver.h"
#include "sdk/zox_sdk_manager.h"
#include "store/apps/morvath_app_tree_node.h"
#include "store/catalogue/jx_application_services.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "support/temp_dir.h"

// A tile as the launch pad sees it: records what it was told, shows its
// application's name, and sends its events when the test says.
class ScriptedTile : public LaunchPadTile {
 public:
  std::string layout;
  bool wiggling = false, spinning = false;
  int runningStateUpdates = 0, launches = 0;
  void startWiggleAnimation() override { wiggling = true; }
  void stopWiggleAnimation() override { wiggling = false; }
  bool isWiggling() const override { return wiggling; }
  void updateAppRunningState() override { ++runningStateUpdates; }
  void launchSessionFromAppView() override {
    ++launches;
    if (delegate) delegate->appClicked(*this);
  }
  void startActivityIndicator() override { spinning = true; }
  void stopActivityIndicator() override { spinning = false; }
  void loadView() override;
};

class LaunchPadTest : public testsupport::TempDirTest {
 protected:
  using Node = MorvathAppTreeNode::Node;
  void SetUp() override;
  void TearDown() override;

  // Start-up to the first screen, its transitions run.
  void start();
  // Moves the clock in small steps, serving the loop.
  void settle(uint64_t ms = 1000);
  JXLaunchPadViewController& pad() { return *delegate->launchPad(); }
  platform::ui::NavigationController& nav() { return *delegate->nav(); }
  bool welcomeOnTop() { return dynamic_cast<FirstTimeUseViewController*>(nav().topViewController()) != nullptr; }

  // A resource leaf: name, and the description whose keyword line the
  // catalogue reads.
  static Node leaf(const std::string& name, const std::string& keyword = "");
  static Node root(std::vector<Node> children);
  // A listed store with a catalogue of the tree, made active and last used
  // and announced as the active store.
  std::shared_ptr<Store> addStore(const std::string& name, const Node& tree, bool desktop = false);
  static JXApplicationServices& catalogue(Store& s) {
    return dynamic_cast<JXApplicationServices&>(*s.applicationServices);
  }
  // Names of the grid's tiles, in grid order.
  std::vector<std::string> tileNames();
  // Answers the next alert from inside its nested loop.
  void answerNextAlert(const std::string& button);

  platform::ManualClock clock;
  std::unique_ptr<ApplicationDelegate> delegate;
  std::unique_ptr<platform::ui::TestDriver> driver;
  std::vector<std::shared_ptr<ScriptedTile>> made;
  std::vector<std::string> alertsSeen;
};
