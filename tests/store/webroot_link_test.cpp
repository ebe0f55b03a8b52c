// The store's webroot link, as the product installs it: the multimedia
// server's "webroot" in the temporary directory, made and listed on first
// use.

#include <gtest/gtest.h>

#include <algorithm>

#include "channels/multimedia/http/http_quava_server.h"
#include "platform/host_paths.h"
#include "store/store_links.h"
#include "support/temp_dir.h"

namespace {

class WebrootLink : public testsupport::TempDirTest {};

TEST_F(WebrootLink, TheStoreLinkIsTheServersListedWebroot) {
  auto& link = storeLinks().HttpServer_webrootPath;
  ASSERT_TRUE(link);
  auto webroot = platform::HostPaths::temporary() / "webroot";
  EXPECT_EQ(link(std::nullopt), webroot);
  EXPECT_TRUE(std::filesystem::is_directory(webroot));
  EXPECT_EQ(link(std::string("app")), webroot / "app");
  auto listed = HTTPQuavaServer::sharedHTTPQuavaServer()->whiteList();
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "webroot"), 1);
}

}  // namespace
