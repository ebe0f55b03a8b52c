#pragma once
// Phone-shell tests: the application started as a phone (the root tab bar
// the window's root) on a manual clock, with the launch pad's scripted
// tiles and stores whose catalogues are built from app trees.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../launchpad/launch_pad_fixture.h"
#include "app/phone/root_tab_bar_controller.h"
#include "app/phone/root_view_controller_iphone.h"
#include "store/store_links.h"

class PhoneTest : public LaunchPadTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Start-up as a phone, its transitions run.
  void startPhone();
  RootTabBarController& tabs() { return *delegate->tabBarController(); }
  RootViewController_iPhone& list() { return *tabs().favoritesViewController; }
  // The favourites table's row texts, in order.
  std::vector<std::string> rowNames();
  // Closes the phone welcome presented while no store was listed.
  void dismissWelcome();
  // Answers the first alert that comes up, from inside its nested loop,
  // however much later it comes.
  void answerAlertWhenShown(const std::string& button);
  // Serves the loop (the clock moved in small steps) until cond holds:
  // the card's log-off at the end of a log-out runs on a thread of its own.
  // False when it did not within the given number of steps.
  bool waitFor(const std::function<bool()>& cond, int steps = 4000);
  // The store links a logon uses, scripted: every logon succeeds unless
  // refuseLogons.
  void scriptLogons();

  bool refuseLogons = false;
  StoreLinks savedLinks_;
};
