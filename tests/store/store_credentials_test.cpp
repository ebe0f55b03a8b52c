#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/host_paths.h"
#include "platform/notification_center.h"
#include "runtime/log/orv_log.h"
#include "store/orv1.h"
#include "store/store.h"
#include "store_fixture.h"
#include "support/peer.h"
#include "support/pki.h"

namespace {

using namespace storetest;
using base::SecretString;

class StoreCredentials : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    token_ = platform::NotificationCenter::defaultCenter().addObserver(
        "LogoutIsComplete", [this](const platform::Notification& n) {
          EXPECT_EQ(n.sender, nullptr);
          ++logoutsComplete;
        });
  }
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(token_);
    StoreTest::TearDown();
  }

  // Python's encoding of the UTF-16LE bytes that iconv makes of the text
  // (or of raw bytes given in hex).
  std::string pythonOrv1(const std::string& text, bool rawHex = false) {
    auto script = tmp.write("orv1.py",
                            "import subprocess, sys\n"
                            "mask, mode, arg = int(sys.argv[1]), sys.argv[2], bytes.fromhex(sys.argv[3])\n"
                            "data = arg if mode == 'raw' else subprocess.run(\n"
                            "    ['iconv', '-f', 'UTF-8', '-t', 'UTF-16LE'], input=arg, capture_output=True,\n"
                            "    check=True).stdout\n"
                            "prev, out = 0, ''\n"
                            "for b in data:\n"
                            "    c = b ^ prev ^ mask\n"
                            "    out += chr(65 + (c >> 4)) + chr(65 + (c & 15))\n"
                            "    prev = c\n"
                            "print(out, end='')\n");
    std::string hex;
    for (unsigned char c : text) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", c);
      hex += b;
    }
    std::string out;
    int rc = testsupport::runCommand("python3 '" + script.string() + "' " + std::to_string(kOrv1Mask) + " " +
                                         (rawHex ? "raw" : "text") + " '" + hex + "'",
                                     &out);
    EXPECT_EQ(rc, 0) << out;
    return out;
  }

  static std::filesystem::path keychainFile() {
    return platform::HostPaths::library() / "Keychain" / "items.keychain";
  }
  // Changes whenever the keychain file is written (atomic rewrites make a new file).
  static std::string keychainStamp() {
    struct stat st {};
    if (::stat(keychainFile().c_str(), &st) != 0) return "none";
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_nsec);
  }

  // Everything the application logger wrote for this test.
  static std::string logText() {
    std::string all;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(platform::HostPaths::privateFiles(), ec))
      if (e.is_regular_file()) all += testsupport::TempDir::read(e.path());
    return all;
  }

  int logoutsComplete = 0;
  platform::NotificationCenter::Token token_ = 0;
};

TEST_F(StoreCredentials, KeepingRuleDecidesWhereThePasswordLives) {
  struct {
    bool server, user, fingerprint;
    bool inKeychain;
  } cases[] = {
      {false, false, false, false}, {true, false, false, false}, {false, true, false, false},
      {true, true, false, true},    {false, false, true, false}, {true, false, true, false},
      {false, true, true, false},   {true, true, true, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "server " << c.server << " user " << c.user << " fingerprint " << c.fingerprint);
    Store s;
    s.allowSavePassword = c.server;
    s.allowSavePasswordUser = c.user;
    s.useTouchIDAuth = c.fingerprint;
    EXPECT_EQ(s.mayKeepPassword(), c.fingerprint || (c.server && c.user));
    s.setPassword(SecretString("pa55 w\xc3\xb6rd"));
    EXPECT_EQ(calls.passwordKeys.back(), s.storeUUID);
    EXPECT_EQ(keychainPassword(s.storeUUID).has_value(), c.inKeychain);
    // The fingerprint family cannot hold it here: never a plain item instead.
    EXPECT_FALSE(JXKeychainInterface::keychainInterface()->passwordForAccount(s.storeUUID, true));
    // Usable for this run whatever the rule says...
    EXPECT_EQ(reveal(s.password()), "pa55 w\xc3\xb6rd");
    EXPECT_EQ(s.upgradePassword().has_value(), !c.inKeychain);
    // ...and after the logoff only where the keychain holds it.
    s.completeLogout();
    EXPECT_FALSE(s.upgradePassword());
    EXPECT_EQ(reveal(s.password()), c.inKeychain ? std::optional<std::string>("pa55 w\xc3\xb6rd") : std::nullopt);
    // Setting none removes the stored password.
    s.setPassword(std::nullopt);
    EXPECT_FALSE(keychainPassword(s.storeUUID));
    EXPECT_FALSE(s.password());
  }
}

TEST_F(StoreCredentials, SamePasswordTwiceWritesTheKeychainOnce) {
  Store s;
  s.allowSavePassword = s.allowSavePasswordUser = true;
  s.setPassword(SecretString("first"));
  std::string stamp = keychainStamp();
  ASSERT_NE(stamp, "none");
  s.setPassword(SecretString("first"));
  EXPECT_EQ(s.password()->reveal(), "first");
  EXPECT_EQ(keychainStamp(), stamp);
  s.setPassword(SecretString("second"));
  EXPECT_NE(keychainStamp(), stamp);
  EXPECT_EQ(keychainPassword(s.storeUUID), "second");
  // A store read at the next start has no encoded copy: its first read goes
  // to the keychain, the later ones not.
  auto copy = std::make_shared<Store>(s.storeUUID);
  copy->allowSavePassword = copy->allowSavePasswordUser = true;
  auto back = unarchiveStoreList(archiveStoreList({copy}));
  ASSERT_TRUE(back);
  auto& restored = *back->front();
  EXPECT_EQ(reveal(restored.password()), "second");
  std::filesystem::remove(keychainFile());
  EXPECT_EQ(reveal(restored.password()), "second");
  EXPECT_EQ(restored.encryptedPassword().reveal(), Store::encryptPassword(SecretString("second")).reveal());
}

TEST_F(StoreCredentials, ApplyAllowSavePassword) {
  // NO removes the keychain item.
  Store kept;
  kept.allowSavePassword = kept.allowSavePasswordUser = true;
  kept.setPassword(SecretString("pw"));
  ASSERT_TRUE(keychainPassword(kept.storeUUID));
  kept.applyAllowSavePassword(false);
  EXPECT_FALSE(kept.allowSavePassword);
  EXPECT_FALSE(keychainPassword(kept.storeUUID));
  EXPECT_FALSE(kept.password());

  // Already NO: the item that an earlier run left goes too.
  Store left;
  putKeychainPassword(left.storeUUID, "stale");
  left.applyAllowSavePassword(false);
  EXPECT_FALSE(keychainPassword(left.storeUUID));

  // YES moves a run-only password into the keychain.
  Store later;
  later.allowSavePasswordUser = true;
  later.setPassword(SecretString("pending"));
  ASSERT_FALSE(keychainPassword(later.storeUUID));
  later.applyAllowSavePassword(true);
  EXPECT_EQ(keychainPassword(later.storeUUID), "pending");
}

TEST_F(StoreCredentials, UpgradePasswordReplacesTheKeychainCopy) {
  Store s;
  s.allowSavePassword = s.allowSavePasswordUser = true;
  s.setPassword(SecretString("stored"));
  s.setUpgradePassword(SecretString("for this run"));
  EXPECT_FALSE(keychainPassword(s.storeUUID));
  EXPECT_EQ(reveal(s.password()), "for this run");
  s.setUpgradePassword(std::nullopt);
  EXPECT_FALSE(s.password());
}

TEST_F(StoreCredentials, Orv1EqualsThePythonReference) {
  PORTIVO_REQUIRE_PROGRAM("iconv");
  const char* texts[] = {"",
                         "a",
                         "Pa55 word!",
                         "p\xc3\xa4sswort \xc3\xb6",               // Latin-1 range
                         "\xe5\xaf\x86\xe7\xa0\x81",               // CJK
                         "x\xf0\x9f\x98\x80y\xf0\x90\x80\x80",     // outside the BMP: surrogate pairs
                         "0123456789012345678901234567890123456789012345678901234567890123456789"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    std::string expected = pythonOrv1(t);
    auto mine = Store::encryptPassword(SecretString(t));
    EXPECT_EQ(mine.reveal(), expected);
    EXPECT_EQ(mine.reveal().find_first_not_of("ABCDEFGHIJKLMNOP"), std::string::npos);
    EXPECT_EQ(reveal(Store::decryptPassword(mine)), t);
  }
  EXPECT_EQ(Store::encryptPassword(SecretString("a")).size(), 4u);
  EXPECT_EQ(Store::encryptPassword(std::nullopt).reveal(), "");
}

TEST_F(StoreCredentials, Orv1BadInputDecodesToNone) {
  std::string a = Store::encryptPassword(SecretString("a")).reveal();
  struct {
    const char* name;
    std::optional<std::string> encoded;
    std::optional<std::string> expected;
  } cases[] = {
      {"none", std::nullopt, ""},
      {"empty", "", ""},
      {"single letter", "A", ""},
      {"trailing letter ignored", a + "C", "a"},
      {"odd byte count", a.substr(0, 2), std::nullopt},
      {"lone high surrogate", pythonOrv1(std::string("\x00\xd8", 2), true), std::nullopt},
      {"lone low surrogate", pythonOrv1(std::string("a\x00\x00\xdc", 4), true), std::nullopt},
      {"swapped surrogate pair", pythonOrv1(std::string("\x00\xdc\x00\xd8", 4), true), std::nullopt},
      {"a NUL character", pythonOrv1(std::string("\x00\x00", 2), true), std::string(1, '\0')},
  };
  for (auto& c : cases) {
    Store::Secret in;
    if (c.encoded) in = SecretString(*c.encoded);
    EXPECT_EQ(reveal(Store::decryptPassword(in)), c.expected) << c.name;
  }
  // Letters outside "A".."P" are taken by their low four bits.
  EXPECT_EQ(reveal(Store::decryptPassword(SecretString("qrst"))),
            reveal(Store::decryptPassword(SecretString("ABCD"))));
  // Text that is not UTF-8 has no UTF-16 form.
  EXPECT_EQ(Store::encryptPassword(SecretString("\xff\xfe")).reveal(), "");
}

TEST_F(StoreCredentials, LogonStateSetters) {
  Store s;
  for (int32_t type : {-3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) {
    bool viaGateway = type == 3 || type == 4 || type == 5 || type == 6 || type == 11 || type == 14;
    s.isOriginallyConnectingViaQn = !viaGateway;
    s.setIsOriginallyConnectingViaQnFromServerType(type);
    EXPECT_EQ(s.isOriginallyConnectingViaQn, viaGateway) << type;
  }
  struct {
    int32_t state;
    bool before, after;
  } forms[] = {{2, false, true}, {3, true, false}, {1, true, true}, {1, false, false}, {7, true, true}};
  for (auto& f : forms) {
    s.isOriginallyConnectingViaQn = f.before;
    s.setLoginFormDetectedState(f.state);
    EXPECT_EQ(s.loginFormDetectedState(), f.state);
    EXPECT_EQ(s.isOriginallyConnectingViaQn, f.after) << f.state;
  }
  s.setLoggedIn(true);
  EXPECT_TRUE(s.isOriginallyConnectingViaQn);
  s.setLoggedIn(false);
  EXPECT_FALSE(s.isOriginallyConnectingViaQn);
}

TEST_F(StoreCredentials, CheckStoreAddress) {
  struct {
    const char* name;
    bool loggedIn = false;
    std::optional<std::string> gateway;
    std::optional<long> error;
    int32_t type = 7;
    bool noVerifier = false;
    bool result;
    const char* verified;  // nullptr: the verifier is not asked
    bool qn;               // isOriginallyConnectingViaQn afterwards (starts YES; the location test clears it)
  } cases[] = {
      {"logged on", true, {}, {}, 9, false, true, nullptr, true},
      {"user cancelled", false, {}, -1012L, 5, false, false, "store.test", false},
      {"other creation error", false, {}, -1001L, 5, false, true, "store.test", true},
      {"failed check", false, {}, {}, 9, false, false, "store.test", false},
      {"gateway appliance", false, "https://gw.test", {}, 14, false, true, "https://gw.test", true},
      {"agent service", false, "", {}, 7, false, true, "store.test", false},
      {"no verifier", false, {}, {}, 7, true, false, nullptr, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store s;
    s.address = "store.test";
    s.defaultGateway = c.gateway;
    s.setLoggedIn(c.loggedIn);
    s.isOriginallyConnectingViaQn = true;
    verifierError = c.error;
    serverType = c.type;
    if (c.noVerifier) storeLinks().storeVerifierWithUrlString = nullptr;
    calls.verified.clear();
    calls.overlaysShown = calls.overlaysEnded = 0;
    EXPECT_EQ(s.checkStoreAddress(), c.result);
    EXPECT_EQ(calls.verified, c.verified ? std::vector<std::string>{c.verified} : std::vector<std::string>{});
    EXPECT_EQ(s.isOriginallyConnectingViaQn, c.qn);
    EXPECT_EQ(calls.overlaysShown, c.loggedIn ? 0 : 1);
    EXPECT_EQ(calls.overlaysEnded, calls.overlaysShown);
    EXPECT_EQ(s.isLoggedIn(), c.loggedIn);
  }
}

TEST_F(StoreCredentials, LogoutOfAnAgentServiceStore) {
  Store s;
  s.allowSavePassword = s.allowSavePasswordUser = true;
  s.setPassword(SecretString("kept"));
  s.setLoggedIn(true);
  s.kqTunnelOpen = true;
  (*s.storeCookies)["https://store.test"] = "c";
  s.logout();
  EXPECT_EQ(logoutsComplete, 1);
  EXPECT_TRUE(calls.keystalLogouts.empty());
  EXPECT_EQ(calls.logoffs, 0);
  EXPECT_EQ(calls.passcodeResets, 1);
  EXPECT_FALSE(s.isLoggedIn());
  EXPECT_FALSE(s.kqTunnelOpen);
  EXPECT_TRUE(s.storeCookies->empty());
  EXPECT_EQ(keychainPassword(s.storeUUID), "kept");
}

TEST_F(StoreCredentials, LogoutOfStoreServicesCallsTheGatewayAndTokens) {
  struct {
    bool legacy;
    std::optional<std::string> gateway;
    const char* logoffAddress;
  } cases[] = {{false, std::nullopt, "store.test"}, {false, "https://gw.test", "https://gw.test"},
               {true, "", "store.test"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.logoffAddress);
    calls = {};
    logoutsComplete = 0;
    Store s;
    s.address = "store.test";
    (c.legacy ? s.useDSServiceViaLegacyKQEE : s.useDSService) = true;
    s.defaultGateway = c.gateway;
    s.authToken = SecretString("auth");
    s.saaSToken = SecretString("saas");
    s.setLoggedIn(true);
    s.logout();
    EXPECT_EQ(calls.keystalLogouts, std::vector<std::string>{c.logoffAddress});
    EXPECT_EQ(calls.logoffs, 1);
    EXPECT_EQ(calls.passcodeResets, 1);
    EXPECT_EQ(reveal(s.authToken), "");
    EXPECT_EQ(reveal(s.saaSToken), "");
    EXPECT_EQ(logoutsComplete, 1);
    EXPECT_FALSE(s.isLoggedIn());
  }
}

TEST_F(StoreCredentials, RunningAppsStopTheLogout) {
  Store s;
  s.useDSService = true;
  s.setLoggedIn(true);
  s.setUpgradePassword(SecretString("run"));
  auto app = std::make_shared<ScriptedApp>();
  app->running = true;
  calls.catalogues.at(0)->apps.push_back(app);
  s.logout();
  EXPECT_EQ(logoutsComplete, 0);
  EXPECT_TRUE(s.isLoggedIn());
  EXPECT_EQ(calls.logoffs, 0);
  EXPECT_EQ(reveal(s.password()), "run");
  EXPECT_EQ(calls.passcodeResets, 1);
  app->running = false;
  s.logout();
  EXPECT_EQ(logoutsComplete, 1);
  EXPECT_FALSE(s.isLoggedIn());
  EXPECT_EQ(calls.logoffs, 1);
  EXPECT_FALSE(s.password());
}

TEST_F(StoreCredentials, MissingHooksFailTheirCalls) {
  storeLinks() = StoreLinks{};
  Store s;  // no catalogue, no client
  EXPECT_FALSE(s.applicationServices);
  s.address = "a.test";
  EXPECT_FALSE(s.checkStoreAddress());
  EXPECT_FALSE(s.checkStoreAddress());
  s.useDSService = true;
  s.setLoggedIn(true);
  s.logout();  // no gateway, token or soft-token hook: still completes
  EXPECT_FALSE(s.isLoggedIn());
  EXPECT_EQ(logoutsComplete, 1);
  s.gatewayAuth = 3;
  EXPECT_FALSE(s.useSoftToken());
  s.allowSavePassword = s.allowSavePasswordUser = true;
  s.setPassword(SecretString("pw"));
  EXPECT_EQ(keychainPassword(s.storeUUID), "pw");
  OrvLogFlush();
  std::string log = logText();
  size_t first = log.find("StoreVerifier is not available");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("StoreVerifier is not available", first + 1), std::string::npos) << "logged once";
}

TEST_F(StoreCredentials, NoFormOfThePasswordReachesTheLog) {
  OrvLog("Store", 4, 1, __FILE__, __func__, __LINE__, "start");
  OrvLogSetLogLevel(15);
  const std::string pw = "Zq8-secret-PW";
  const std::string encoded = Store::encryptPassword(SecretString(pw)).reveal();
  {
    Store s;
    s.allowSavePassword = s.allowSavePasswordUser = true;
    s.setPassword(SecretString(pw));
    s.setPassword(SecretString(pw));
    (void)s.password();
    (void)s.encryptedPassword();
    s.setUpgradePassword(SecretString(pw));
    s.useTouchIDAuth = true;  // a keychain family that refuses the write
    s.setPassword(SecretString(pw));
    s.applyAllowSavePassword(false);
    (void)Store::encryptPassword(SecretString(""));
    s.setLoggedIn(true);
    s.logout();
    serverType = 9;
    (void)s.checkStoreAddress();
  }
  OrvLogFlush();
  std::string all = logText();
  EXPECT_NE(all.find("Store UUID is"), std::string::npos) << "the log was not written";
  EXPECT_NE(all.find("ERROR: Server validation failed."), std::string::npos);
  EXPECT_EQ(all.find(pw), std::string::npos);
  EXPECT_EQ(all.find(encoded), std::string::npos);
}

}  // namespace
