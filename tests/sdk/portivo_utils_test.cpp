#include "sdk/portivo_utils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "sdk/device_details.h"
#include "sdk/feature_flags.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

TEST(PortivoUtilsTest, StripKeepsHostAndPort) {
  struct {
    std::optional<std::string> in, out;
  } cases[] = {
      {"https://store.example.com:8443/Portivo/Store/discovery", "store.example.com:8443"},
      {"http://10.0.0.5/path", "10.0.0.5"},
      {"store.example.com", "store.example.com"},
      {"HTTPS://store.example.com/x", "HTTPS:"},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PortivoUtils::stripUrlInfoFromAddress(c.in), c.out) << c.in.value_or("nil");
}

TEST(PortivoUtilsTest, Sha256MatchesOpenssl) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  for (std::string text : {"store.example.com:8443", "", "caf\xc3\xa9"}) {
    testsupport::TempDir tmp;
    auto in = tmp.write("t", text);
    FILE* p = popen(("openssl dgst -sha256 -binary '" + in.string() + "' | base64 -w0").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    EXPECT_EQ(PortivoUtils::generateSha256(text), std::string(buf, n)) << text;
  }
  // The text ends at its first NUL, as a C string does.
  EXPECT_EQ(PortivoUtils::generateSha256(std::string("ab\0cd", 5)), PortivoUtils::generateSha256("ab"));
}

class Recorder : public FeatureFlagService {
 public:
  bool start(const std::string&, const std::string&, bool, FeatureFlagServiceDelegate*) override { return true; }
  bool boolVariation(const std::string&, bool fallback) override { return fallback; }
  void updateUser(const nlohmann::json& a) override {
    std::lock_guard<std::mutex> lk(mu);
    attributes = a;
  }
  void flush() override {}
  std::mutex mu;
  nlohmann::json attributes;
};

class PortivoUtilsFlags : public testsupport::TempDirTest {
 protected:
  void TearDown() override {
    FeatureFlags_setService(nullptr);
    TempDirTest::TearDown();
  }
};

TEST_F(PortivoUtilsFlags, PortivoUtilsSendsHashedStoreAndDevice) {
  auto attrs = PortivoUtils::featureFlagAttributes(std::nullopt);
  EXPECT_EQ(attrs["StoreName"], "");
  EXPECT_EQ(attrs["Device"], ZoxSdkDevice::platform());
  EXPECT_FALSE(attrs["SystemVersion"].get<std::string>().empty());

  Recorder service;
  FeatureFlags_setService(&service);
  ZoxSdkFeatureFlags flags(tmp.path() / "keychain");
  flags.initializeFeatureFlagsWithServerKey("mobile-key");
  PortivoUtils::updateFeatureFlagsClient(std::string("store.example.com"), flags);
  std::string sent;
  for (int i = 0; i < 500 && sent.empty(); ++i) {
    {
      std::lock_guard<std::mutex> lk(service.mu);
      if (service.attributes.contains("StoreName")) sent = service.attributes["StoreName"].get<std::string>();
    }
    if (sent.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(sent, PortivoUtils::generateSha256("store.example.com"));
}

}  // namespace
