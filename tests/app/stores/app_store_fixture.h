#pragma once
// The store's application list on the started application (tablet unless a
// test says otherwise): a store-services store whose catalogue comes from
// the test store's "app-list" scenario, the list pushed as the blade will
// push it, a person's hands on it (rows, buttons, search text, pulls), and
// what reached the test store.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/application_delegate.h"
#include "app/stores/jx_app_store_view_controller.h"
#include "platform/clock.h"
#include "platform/notification_center.h"
#include "platform/ui/test_driver.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

class AppListTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The test store with these settings ("K=V"), the application started,
  // the store listed, logged on and active with its catalogue fetched from
  // resourcesPath (icons in), unless fetch is false.
  void start(std::vector<std::string> settings = {}, const std::string& resourcesPath = "/applist/resources",
             bool fetch = true);
  // Fetches the catalogue as a logon does and waits for its icons.
  void fetchCatalogue();
  // The list pushed onto the application's navigation controller, at rest.
  JXAppStoreViewController& openList();
  JXAppStoreViewController& top();

  void settle(uint64_t ms = 600);
  // Serves the loop (moving the clock in small steps) until cond holds;
  // false when it did not within the given number of steps.
  bool waitFor(const std::function<bool()>& cond, int steps = 6000);

  // The rows' texts of a table, in order.
  static std::vector<std::string> rows(platform::ui::TableView& table);
  static int rowOf(platform::ui::TableView& table, const std::string& text);
  // The row's favourite button's image name; "" for none.
  static std::string favouriteImage(platform::ui::TableView& table, const std::string& text);
  platform::ui::Button* favouriteButton(platform::ui::TableView& table, const std::string& text);
  bool tapRow(const std::string& text);
  // Answers every alert that comes up with its first button (recording its
  // title) until cond holds.
  bool answerAlertsUntil(const std::function<bool()>& cond);

  // The test store's requests, as "METHOD PATH".
  std::vector<std::string> requests() const;
  size_t countRequests(const std::string& methodAndPath) const;
  // Notifications posted since the test began, by name.
  size_t notes(const std::string& name) const;

  platform::ManualClock clock;
  testsupport::TestStore server;
  std::unique_ptr<ApplicationDelegate> delegate;
  std::unique_ptr<platform::ui::TestDriver> driver;
  std::shared_ptr<Store> store;
  std::shared_ptr<JXAppStoreViewController> list;
  std::vector<std::string> alertsSeen;
  std::vector<std::pair<std::string, const void*>> posted;

 private:
  std::vector<platform::NotificationCenter::Token> tokens_;
};
