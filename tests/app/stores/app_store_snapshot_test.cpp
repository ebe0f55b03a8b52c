// What a person sees of the store's application list: the root with its
// folders and favourite buttons, a folder, search results and a refresh
// under way, each checked against its golden picture.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "app_store_fixture.h"
#include "support/golden.h"

namespace {

class StoreAppListScreens : public AppListTest {};

TEST_F(StoreAppListScreens, RootFolderSearchAndRefresh) {
  // The header's date is the test clock's, shown as local time.
  setenv("TZ", "UTC", 1);
  tzset();
  clock.setWallTime(std::chrono::system_clock::from_time_t(1'700'000'000 - 1'700'000'000 % 3600));
  std::string gate = (tmp.path() / "icons-may-come").string();
  start({"gate=" + gate});
  auto& root = openList();
  // As the store's navigation will show it: with its bar.
  delegate->nav()->setNavigationBarHidden(false);
  settle(100);
  auto& window = *delegate->window();
  testsupport::expectSnapshotMatchesGolden(window, "tests/app/golden/store_app_list_root.png");

  ASSERT_TRUE(tapRow("Office"));
  settle(800);
  testsupport::expectSnapshotMatchesGolden(window, "tests/app/golden/store_app_list_folder.png");
  delegate->nav()->popViewController(false);
  settle(400);

  root.toggleSearchBar();
  settle(600);
  ASSERT_TRUE(driver->type(&root.searchController->searchBar().textField(), "de"));
  settle(600);
  testsupport::expectSnapshotMatchesGolden(window, "tests/app/golden/store_app_list_search.png");
  ASSERT_TRUE(driver->tap(&root.searchController->searchBar().cancelButton()));
  settle(600);

  // Behind the legacy gateway the refresh waits for icons held back: the
  // header stays loading while the picture is taken.
  store->useDSServiceViaLegacyKQEE = true;
  store->resourcesURL = server.httpBase() + "/applist/resources?icons=gated";
  root.storeTableView->userDrag(0, 120 + root.storeTableView->contentOffset().y, 6);
  ASSERT_TRUE(waitFor([&] { return !root.isUpdatingAppList() && countRequests("GET /applist/resources?icons=gated"); }));
  root.storeTableView->setContentOffset({0, -100});
  settle(100);
  testsupport::expectSnapshotMatchesGolden(window, "tests/app/golden/store_app_list_refresh.png");
  std::ofstream(gate) << "go";
  ASSERT_TRUE(waitFor([&] { return !root.reloading; }));
}

}  // namespace
