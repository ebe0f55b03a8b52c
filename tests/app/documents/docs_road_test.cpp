// The program itself, with samples/docs-blade.drive: the side panel's
// documents tab shows the blade.

#include <gtest/gtest.h>

#include "../app_run.h"
#include "documents/docs_manager.h"
#include "platform/image.h"
#include "platform/host_paths.h"
#include "platform/host_prefs.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

TEST(DocsRoad, TheSidePanelsDocumentsTabShowsTheBlade) {
  testsupport::TempDir dir;
  testsupport::TestStore store;
  testsupport::TestStoreOptions so;
  so.scenario = "demo";
  so.settings = {"host=127.0.0.1:9"};
  ASSERT_EQ(store.start(so, dir.path()), "");
  platform::HostPaths::setRootForTesting(dir / "home");
  platform::HostPrefs::resetDomainsForTesting();
  platform::HostPrefs::standard().setBool(docs::kDocsFeatureEnabledKey, true);
  platform::HostPaths::setRootForTesting(dir.path());
  platform::HostPrefs::resetDomainsForTesting();
  std::string script = testsupport::TempDir::read(testsupport::sourcePath("samples/docs-blade.drive"));
  const std::string url = "\"STORE_URL\"";
  auto at = script.find(url);
  ASSERT_NE(at, std::string::npos);
  script.replace(at, url.size(), "\"" + store.httpBase() + "\"");
  dir.write("docs.drive", script);
  auto r = apptest::runAppIn(dir, "--drive docs.drive --screens . --timeout 120", true);
  EXPECT_EQ(r.status, 0) << r.all;
  // The open panel shows the blade's white table on its left, where the
  // launch pad is dark.
  std::string why;
  auto shot = platform::Image::load(dir / "docs-blade.png", &why);
  ASSERT_TRUE(shot) << why << r.all;
  for (auto [x, y] : {std::pair{100, 300}, std::pair{300, 600}}) {
    const uint8_t* px = shot->pixel(x, y);
    EXPECT_GT(px[0] + px[1] + px[2], 3 * 240) << x << "," << y;
  }
}
