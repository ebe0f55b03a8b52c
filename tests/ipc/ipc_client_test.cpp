// The client library against the service's own server and against a
// python3-thrift server scripted per case: the handshake's codes, the
// calls and the cache, the application's one retry after ReleaseMe, and a
// server of another user that is never spoken to.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "ipc/ipc_client_lib.h"
#include "ipc/ipc_server.h"
#include "ipc_test_peer.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "store/mobile_app_resource.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "support/temp_dir.h"

namespace {

using namespace ipc;
using nlohmann::json;

constexpr const char* kIdentity = "0123456789abcdef0123456789abcdef";

struct LocalStore : Store {
  using Store::Store;
  bool isPortivoInternal(std::optional<base::Error>*) override { return false; }
};

class IpcClient : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    PORTIVO_REQUIRE_PROGRAM("thrift");
    PORTIVO_REQUIRE_PROGRAM("openssl");
    platform::MainLoop::main();
    ASSERT_EQ(peer.generate(tmp.path()), "");
    std::filesystem::create_directories(tmp.path() / "bundle");
    platform::LocalizedStrings::main().setResourceDirectoryForTesting(tmp.path() / "bundle");
    platform::HostPrefs::standard().setString(kClientIdentitySetting, kIdentity);
    IPCClientLib::resetForTesting();
  }
  void TearDown() override {
    IPCClientLib::resetForTesting();
    server.stop();
    if (lib) lib->SuspendServe();
    TSocketServer::closeAllConnections();
    lib.reset();
    platform::LocalizedStrings::main().setResourceDirectoryForTesting({});
    TempDirTest::TearDown();
  }
  void identity(const std::string& uniqueId) {
    std::string dict = "<key>AppID</key><string>com.example.wrapped</string>";
    if (!uniqueId.empty()) dict += "<key>AppUniqueID</key><string>" + uniqueId + "</string>";
    tmp.write("bundle/Orvane.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + dict + "</dict></plist>");
  }
  void usePort(uint16_t port) {
    platform::HostPrefs::standard().setInteger(kClientPortSetting, port);
    IPCClientLib::resetForTesting();
  }
  // The scripted server on a free port; prefix runs it as another user.
  void startPython(const json& script, const std::vector<std::string>& prefix = {},
                   const std::filesystem::path& logDir = {}) {
    server.stop();
    uint16_t port = testsupport::reservedLoopbackPort();
    log = (logDir.empty() ? tmp.path() : logDir) / ("calls-" + std::to_string(port) + ".log");
    testsupport::PeerOptions o;
    o.argv = prefix;
    for (std::string a : {std::string("/usr/bin/python3"), testsupport::sourcePath("tests/ipc/mam_peer.py").string(),
                          peer.dir().string(), std::string("server"), std::to_string(port), log.string(), script.dump()})
      o.argv.push_back(a);
    o.readyText = "serving";
    ASSERT_EQ(server.start(o), "");
    usePort(port);
  }
  std::vector<json> calls() {
    std::vector<json> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  std::vector<std::string> callNames() {
    std::vector<std::string> names;
    for (auto& c : calls()) names.push_back(c["call"]);
    return names;
  }
  // Runs fn on a worker while this thread serves the main loop (the
  // service's handlers may ask it).
  template <typename Fn>
  void onWorker(Fn fn) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      fn();
      done = true;
      platform::MainLoop::main().wake();
    });
    platform::MainLoop::main().runUntil([&] { return done.load(); }, 300000);
    t.join();
  }

  ipctest::PythonPeer peer;
  testsupport::PeerProcess server;
  std::filesystem::path log;
  std::unique_ptr<IPCServerLib> lib;
};

TEST_F(IpcClient, AgainstTheServicesOwnServer) {
  Store::registerArchiveClasses();
  MobileAppResource::registerArchiveClass();
  auto& m = StoreManager::sharedStoreManager();
  m.readStores();
  auto s = std::make_shared<LocalStore>("11111111-2222-3333-4444-555555555555");
  s->name = "Work";
  s->address = "https://work.example/x";
  ASSERT_TRUE(m.addStore(*s));
  ASSERT_TRUE(m.updateStore(s, *m.storeForName("Work")));
  m.storeForName("Work")->pasteboardKey = "pasteboard-key";
  for (auto [id, key] : {std::pair{kDefaultClientAppId, kIdentity}, std::pair{"com.example.mail", "MAIL-KEY"}}) {
    auto r = std::make_shared<MobileAppResource>();
    r->appID = id;
    r->appName = id;
    r->storeID = s->storeUUID;
    r->publicKey = key;
    m.addMobileAppResource(r, false);
  }
  uint16_t port = testsupport::reservedLoopbackPort();
  lib = std::make_unique<IPCServerLib>(port);
  lib->Serve();
  usePort(port);

  onWorker([&] {
    auto* client = IPCClientLib::sharedIPCClientLib();
    std::optional<std::string> key, store;
    int32_t requestResult = -1;
    EXPECT_EQ(client->GetKey(key, store, requestResult, "com.example.mail", false), 0);
    EXPECT_TRUE(IPCClientLib::isAuthenticated());
    EXPECT_EQ(key, "pasteboard-key");
    EXPECT_EQ(store, s->storeUUID);
    EXPECT_EQ(requestResult, 0);
    // The server's own failure codes come through.
    std::optional<std::string> file;
    EXPECT_EQ(client->GetRXPFile(file, "com.example.mail"), IPC_ERROR_REQUEST_INVALID);
    EXPECT_EQ(file, std::nullopt);
    int32_t refreshed = -1;
    EXPECT_EQ(client->RefreshAppsInfoAndPoliciesForStore("no-such-store", refreshed), 0);
    EXPECT_EQ(refreshed, 5);
    // This server answers no enumeration: a failure, not 0.
    int32_t enumerated = -1;
    EXPECT_EQ(client->EnumrateAppsForStore(s->storeUUID, enumerated), IPC_ERROR_TRANSPORT);
    EXPECT_EQ(enumerated, -1);
  });
  // A wrong identity is refused: 202 without an AppUniqueID to retry with.
  platform::HostPrefs::standard().setString(kClientIdentitySetting, "ffffffffffffffffffffffffffffffff");
  IPCClientLib::resetForTesting();
  onWorker([&] {
    std::optional<std::string> file;
    EXPECT_EQ(IPCClientLib::sharedIPCClientLib()->GetRXPFile(file, "x"), kIpcClientAuthenticationRefused);
  });
}

TEST_F(IpcClient, HandshakeCodesAgainstAScriptedServer) {
  struct Case {
    const char* what;
    json script;
    std::string uniqueId;
    int32_t want;
    std::vector<std::string> secrets;  // what each AuthenticateApp carried
  } cases[] = {
      {"accepted", json::object(), "", 0, {kIdentity}},
      {"no nonce", {{"noNonce", true}}, "", IPC_ERROR_NONCE_MISSMATCH, {}},
      {"nonce refused", {{"nonceCode", 104}}, "", 104, {}},
      {"refused, nothing to retry with", {{"authCodes", {101}}}, "", kIpcClientAuthenticationRefused, {kIdentity}},
      {"refused, then the unique id", {{"authCodes", {101, 0}}}, "UNIQUE-1", 0, {kIdentity, "UNIQUE-1"}},
      {"refused twice", {{"authCodes", {101, 101}}}, "UNIQUE-1", kIpcClientAuthenticationRefused, {kIdentity, "UNIQUE-1"}},
      {"final 110", {{"authCodes", {110}}}, "UNIQUE-1", 110, {kIdentity}},
      {"final 108", {{"authCodes", {108}}}, "UNIQUE-1", 108, {kIdentity}},
      {"no session key after the retry", {{"authCodes", {101, 0}}, {"noSessionKey", true}}, "UNIQUE-1",
       kIpcClientNoSessionKey, {kIdentity, "UNIQUE-1"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    identity(c.uniqueId);
    startPython(c.script);
    std::optional<std::string> file;
    int32_t rc = IPCClientLib::sharedIPCClientLib()->GetRXPFile(file, "com.example.app");
    EXPECT_EQ(rc, c.want);
    std::vector<std::string> secrets;
    for (auto& call : calls())
      if (call["call"] == "AuthenticateApp") {
        secrets.push_back(call["secret"]);
        EXPECT_EQ(call["appID"], kDefaultClientAppId);
        EXPECT_EQ(call["nonce"], "N-1");
      }
    EXPECT_EQ(secrets, c.secrets);
    EXPECT_EQ(file.has_value(), c.want == 0);
  }
  // Nothing listening: 201 and nothing sent.
  server.stop();
  usePort(testsupport::reservedLoopbackPort());
  std::optional<std::string> file;
  EXPECT_EQ(IPCClientLib::sharedIPCClientLib()->GetRXPFile(file, "a"), IPCClientResult_IPC_SERVER_NOT_AVAILABLE);
  EXPECT_EQ(IPCClientLib::sharedIPCClientLib()->KQToken(false), nullptr);
}

TEST_F(IpcClient, CallsTheirFailuresAndTheCache) {
  identity("");
  startPython({{"refreshEmpty", true}, {"kq", {{"code", 0}}}});
  auto* client = IPCClientLib::sharedIPCClientLib();
  std::optional<std::string> file;
  ASSERT_EQ(client->GetRXPFile(file, "com.example.app"), 0);
  EXPECT_EQ(file, "[Application]\r\nAddress=h\r\n");
  // Authenticated: the next call goes straight to the server, sealed under the session key.
  ASSERT_EQ(client->GetRXPFile(file, "com.example.app"), 0);
  EXPECT_EQ(callNames(), (std::vector<std::string>{"Ping", "Nonce", "AuthenticateApp", "GetRXPFile", "GetRXPFile"}));
  EXPECT_EQ(calls().back()["key"], "SK-1");
  EXPECT_EQ(calls().back()["appID"], "com.example.app");

  std::optional<std::string> key, store;
  int32_t requestResult = -1;
  ASSERT_EQ(client->GetKey(key, store, requestResult, "com.example.app", true), 0);
  EXPECT_EQ(key, "store-key");
  EXPECT_EQ(calls().back()["embeddedSecret"], kDefaultClientEmbeddedSecret);
  // An empty refresh answer is a failure, its output untouched.
  int32_t refreshed = -1;
  EXPECT_EQ(client->RefreshAppsInfoAndPoliciesForStore("store-1", refreshed), kIpcClientEmptyAnswer);
  EXPECT_EQ(refreshed, -1);
  int32_t enumerated = -1;
  EXPECT_EQ(client->EnumrateAppsForStore("store-1", enumerated), 0);
  EXPECT_EQ(enumerated, 2);

  std::optional<std::string> token, sub, user, mail;
  ASSERT_EQ(client->GetSamlToken(token, sub, user, mail, false, 5), 0);
  EXPECT_EQ(token, "T");
  auto kq = client->KQToken(false);
  ASSERT_TRUE(kq);
  EXPECT_EQ(kq->result, 0);
  EXPECT_EQ(kq->cookiesForKQEEURL, "c=1");
  EXPECT_EQ(kq->configDataFromKQEE, Bytes({'c', 'f', 'g'}));

  // From the cache, with the server gone.
  server.stop();
  size_t before = calls().size();
  std::optional<std::string> cachedToken, cachedSub, keptUser = "kept";
  EXPECT_EQ(client->GetSamlToken(cachedToken, cachedSub, keptUser, mail, true, 5), 0);
  EXPECT_EQ(cachedToken, "T");
  EXPECT_EQ(cachedSub, "sub");
  EXPECT_EQ(keptUser, "kept");
  auto cachedKq = client->KQToken(true);
  ASSERT_TRUE(cachedKq);
  EXPECT_EQ(cachedKq->baseURLKQEE, "https://gw");
  EXPECT_EQ(calls().size(), before);
  // Not from the cache: the server is gone.
  EXPECT_EQ(client->GetRXPFile(file, "com.example.app"), IPC_ERROR_TRANSPORT);
  EXPECT_EQ(client->GetVaultKeyMaterialV2(), kIpcClientUnsupported);
}

TEST_F(IpcClient, EmptyAndFailedAnswersAreFailures) {
  identity("");
  struct Case {
    const char* what;
    json script;
    std::function<int32_t(IPCClientLib&)> call;
    int32_t want;
  } cases[] = {
      {"token error", {{"saml", {{"code", 999}}}},
       [](IPCClientLib& c) {
         std::optional<std::string> a, b, d, e;
         return c.GetSamlToken(a, b, d, e, false, 1);
       },
       999},
      {"token empty", {{"saml", {{"empty", true}}}},
       [](IPCClientLib& c) {
         std::optional<std::string> a, b, d, e;
         return c.GetSamlToken(a, b, d, e, false, 1);
       },
       kIpcClientEmptyAnswer},
      {"gateway empty", {{"kq", {{"empty", true}}}}, [](IPCClientLib& c) { return c.KQToken(false)->result; },
       kIpcClientEmptyAnswer},
      {"gateway error", {{"kq", {{"code", 103}}}}, [](IPCClientLib& c) { return c.KQToken(false)->result; }, 103},
      {"enumeration error", {{"enumerateCode", 106}},
       [](IPCClientLib& c) {
         int32_t r = -1;
         return c.EnumrateAppsForStore("s", r);
       },
       106},
      {"enumeration fails", {{"enumerateFails", true}},
       [](IPCClientLib& c) {
         int32_t r = -1;
         return c.EnumrateAppsForStore("s", r);
       },
       IPC_ERROR_TRANSPORT},
      {"launch file at the cap", {{"rxpSize", 8 << 20}},
       [](IPCClientLib& c) {
         std::optional<std::string> f;
         int32_t rc = c.GetRXPFile(f, "a");
         return rc == 0 && f && f->size() == size_t(8 << 20) ? 0 : -1;
       },
       0},
      {"launch file above the cap", {{"rxpSize", (8 << 20) + 1}},
       [](IPCClientLib& c) {
         std::optional<std::string> f;
         int32_t rc = c.GetRXPFile(f, "a");
         return f ? -1 : rc;
       },
       kIpcClientEmptyAnswer},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    startPython(c.script);
    EXPECT_EQ(c.call(*IPCClientLib::sharedIPCClientLib()), c.want);
  }
}

TEST_F(IpcClient, OneRetryAfterReleaseMeFetchesTheLaunchFile) {
  identity("");
  startPython({{"failFirstRxp", true}});
  // The application's hand-over: on a failure, ReleaseMe and once more on
  // a fresh shared instance.
  std::optional<std::string> file;
  int32_t rc = IPCClientLib::sharedIPCClientLib()->GetRXPFile(file, "com.example.app");
  EXPECT_EQ(rc, IPC_ERROR_TRANSPORT);
  IPCClientLib::ReleaseMe();
  EXPECT_FALSE(IPCClientLib::isAuthenticated());
  rc = IPCClientLib::sharedIPCClientLib()->GetRXPFile(file, "com.example.app");
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(file);
  EXPECT_EQ(callNames(), (std::vector<std::string>{"Ping", "Nonce", "AuthenticateApp", "GetRXPFile", "Ping", "Nonce",
                                                    "AuthenticateApp", "GetRXPFile"}));
}

TEST_F(IpcClient, AServerOfAnotherUserIsRefused) {
  PORTIVO_REQUIRE_PROGRAM("setpriv");
  identity("");
  std::string pattern = "/tmp/ipc-other-server-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  std::filesystem::path shared = pattern;
  struct Remove {
    std::filesystem::path p;
    ~Remove() { std::filesystem::remove_all(p); }
  } removeShared{shared};
  peer.useCopyIn(shared / "gen");
  for (auto& e : std::filesystem::recursive_directory_iterator(shared))
    std::filesystem::permissions(e.path(), std::filesystem::perms(e.is_directory() ? 0755 : 0644));
  std::filesystem::permissions(shared, std::filesystem::perms(0777));
  startPython(json::object(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, shared);
  std::optional<std::string> file;
  EXPECT_EQ(IPCClientLib::sharedIPCClientLib()->GetRXPFile(file, "com.example.app"),
            IPCClientResult_IPC_SERVER_NOT_AVAILABLE);
  EXPECT_EQ(file, std::nullopt);
  EXPECT_TRUE(calls().empty()) << "the other user's server was spoken to";
}

}  // namespace
