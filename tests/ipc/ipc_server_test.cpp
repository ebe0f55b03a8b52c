// The loopback server against python3-thrift clients (handshake, contexts,
// the requests, a client of another user) and against our own client
// (serve, suspend, serve; a wait that holds no lock); the product serves on
// the port set, and a managed app it lists gets its store's key, the
// documents token and the store's pasteboard from it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <set>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/base64.h"
#include "base/percent.h"
#include "documents/docs_manager.h"
#include "documents/model/docs_store.h"
#include "documents/model/stowbox_model.h"
#include "documents/qz/qz_connection.h"
#include "ipc/ipc_server.h"
#include "ipc/orv_encoder.h"
#include "ipc_test_peer.h"
#include "platform/host_paths.h"
#include "platform/host_prefs.h"
#include "platform/main_loop.h"
#include "store/mobile_app_resource.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "support/file_share.h"
#include "support/peer.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace {

using namespace ipc;
using nlohmann::json;
namespace fs = std::filesystem;

// Store A lists the mail app and store B the notes app. The mail app has two keys, and the
// handshake passes with either one.
constexpr const char* kStoreA = "11111111-2222-3333-4444-555555555555";
constexpr const char* kStoreB = "66666666-7777-8888-9999-000000000000";
constexpr const char* kMail = "com.example.mail";
constexpr const char* kNotes = "com.example.notes";
constexpr const char* kMailKey = "MAIL-PUBLIC-KEY";
constexpr const char* kMailInstalledKey = "MAIL-INSTALLED-KEY";

// A store whose network location is known without a probe.
struct LocalStore : Store {
  using Store::Store;
  bool isPortivoInternal(std::optional<base::Error>*) override { return false; }
};

// Our own client: the handshake and sealed calls.
struct OurClient {
  // Members are built in the order they are declared: the protocol needs the socket and the client
  // needs the protocol, so this order must stay.
  TSocketClient socket;
  BinaryProtocol proto{socket};
  MAMIPCServiceClient client{proto};
  // Empty until authenticate succeeds. sealed and opened both use it, so they make sense only
  // after that.
  std::string sessionKey;
  explicit OurClient(uint16_t port) : socket("127.0.0.1", port) {}

  // Asks for a nonce first, because the server checks it against the one it gave this connection.
  // The request is sealed under a key made up here, which travels beside it in the outer request;
  // the answer comes back under that same key and holds the session key for the calls that follow.
  bool authenticate(const std::string& appID, const std::string& secret) {
    auto n = client.Nonce(NonceRequest());
    std::string key = "auth-" + MAMServiceImpl::GenerateUUID();
    auto inner = makeAuthenticateAppRequest(allFields, n->nonce(), secret, std::string(), appID);
    auto r = client.AuthenticateApp(makeEncryptedBinaryRequest(allFields, key, SetEncrptedObjectToArchive(inner, key)));
    // A refused nonce (105) has no payload and ends here. A refused public key (101) does have
    // one, but the record inside has no session key, so it ends at the check below.
    if (!r->binary_Response()) return false;
    auto opened = GetEncrptedObjectFromArchive<AuthenticateAppResponse>(*r->binary_Response(), key);
    if (!opened || !opened->sessionKey()) return false;
    sessionKey = *opened->sessionKey();
    return true;
  }
  // The session key is used twice, as a field of the outer request and as the key that seals the
  // inner record.
  EncryptedBinaryRequest sealed(const IpcStruct& inner) {
    return makeEncryptedBinaryRequest(allFields, sessionKey, SetEncrptedObjectToArchive(inner, sessionKey));
  }
  // Gives no value in three cases: no answer came, the answer has no payload, or the payload does
  // not open as T under the session key. Callers must check before they read it.
  template <class T>
  std::optional<T> opened(const std::optional<EncryptedBinaryResponse>& r) {
    if (!r || !r->binary_Response()) return std::nullopt;
    return GetEncrptedObjectFromArchive<T>(*r->binary_Response(), sessionKey);
  }
};

class IpcServerTest : public testsupport::TempDirTest {
 protected:
  // The order counts: the archive classes are registered before the stores are read, and the
  // stores and apps are listed before the server starts, so the first client already finds them.
  void SetUp() override {
    TempDirTest::SetUp();
    PORTIVO_REQUIRE_PROGRAM("thrift");
    PORTIVO_REQUIRE_PROGRAM("openssl");
    platform::MainLoop::main();  // this thread is the main thread
    // An empty string means success here; otherwise the text is the error and shows in the
    // failure.
    ASSERT_EQ(peer.generate(tmp.path()), "");
    Store::registerArchiveClasses();
    MobileAppResource::registerArchiveClass();
    auto& m = StoreManager::sharedStoreManager();
    m.readStores();
    storeA = listStore("Work", kStoreA);
    // The key exchange hands this value to the store's apps as secretKey.
    storeA->pasteboardKey = "pasteboard-key-A";
    storeB = listStore("Lab", kStoreB);
    storeB->pasteboardKey = "pasteboard-key-B";
    addApp(kMail, kStoreA, kMailKey, kMailInstalledKey);
    addApp(kNotes, kStoreB, "NOTES-KEY", "");
    port = testsupport::reservedLoopbackPort();
    lib = std::make_unique<IPCServerLib>(port);
    lib->Serve();
    ASSERT_TRUE(lib->mamServiceImpl().isServing());
  }
  // Serving stops before the open connections are closed, so no new one can slip in between. The
  // server may be missing when SetUp ended early. The account hook is shared by the whole process,
  // so one set by a test must not reach the next.
  void TearDown() override {
    if (lib) lib->SuspendServe();
    TSocketServer::closeAllConnections();
    lib.reset();
    MAMServiceImpl::currentDocsAccount() = nullptr;
    TempDirTest::TearDown();
  }
  // Adds the store, then updates the listed entry from the full object, and returns what the
  // manager finds under the name. Tests later set fields such as token on that result and expect
  // the server to see them.
  std::shared_ptr<Store> listStore(const std::string& name, const std::string& uuid) {
    auto& m = StoreManager::sharedStoreManager();
    auto s = std::make_shared<LocalStore>(uuid);
    s->name = name;
    // A store-services store: its certificate service is one of those.
    s->useDSService = true;
    s->address = "https://" + name + ".example/x";
    EXPECT_TRUE(m.addStore(*s));
    auto listed = m.storeForName(name);
    EXPECT_TRUE(m.updateStore(s, *listed));
    return m.storeForName(name);
  }
  // Without an installed key the resource's field is left as it was made, which is the notes app's
  // case. The product tests pass true to addMobileAppResource instead and then find the apps file
  // on disk.
  void addApp(const std::string& id, const std::string& store, const std::string& key, const std::string& installed) {
    auto r = std::make_shared<MobileAppResource>();
    r->appID = id;
    r->appName = id;
    r->storeID = store;
    r->publicKey = key;
    if (!installed.empty()) r->installedPublicKey = installed;
    StoreManager::sharedStoreManager().addMobileAppResource(r, false);
  }
  // The peer's steps, while this thread serves the main loop.
  std::vector<json> steps(const json& s, const std::string& prefix = "") {
    // The peer blocks until its script ends, so it runs on a thread of its own. Its result is
    // written before done is set and read only after the join, so the vector needs no lock.
    std::vector<json> out;
    std::atomic<bool> done{false};
    std::thread t([&] {
      out = peer.client(port, s, prefix);
      done = true;
      // The wake comes after done is set; the other way round, the loop could look at the flag too
      // early and go back to sleep.
      platform::MainLoop::main().wake();
    });
    // The limit ends the loop, not the peer: the join below still waits for the script to finish.
    platform::MainLoop::main().runUntil([&] { return done.load(); }, 300000);
    t.join();
    return out;
  }
  // These two steps fill results 0 and 1, so the first call a test adds after them is answered in
  // r[2].
  static json authSteps() {
    return json::array({{{"op", "nonce"}}, {{"op", "auth"}, {"appID", kMail}, {"secret", kMailKey}}});
  }
  // The method name and the record class are separate, so a test can send a call a record that
  // belongs to another one.
  static json sealedCall(const std::string& name, const std::string& cls, const json& fields) {
    return {{"op", "call"}, {"name", name}, {"class", cls}, {"fields", fields}};
  }

  ipctest::PythonPeer peer;
  std::shared_ptr<Store> storeA, storeB;
  uint16_t port = 0;
  std::unique_ptr<IPCServerLib> lib;
};

using IpcServer = IpcServerTest;
using IpcRequests = IpcServerTest;

// Method names are case-sensitive: "ping" gets a Thrift exception with its sequence id echoed, and
// the connection goes on to answer the third call. A sequence id of 0 is as good as another.
TEST_F(IpcServer, PingIsEchoedWithItsSequenceIdAndOtherNamesAreNotServed) {
  auto r = steps(json::array({{{"op", "ping"}, {"seq", 7}},
                              {{"op", "ping"}, {"seq", 3}, {"name", "ping"}},
                              {{"op", "ping"}, {"seq", 0}}}));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0]["name"], "Ping");
  // In Thrift's message types 2 is a reply and 3, below, an exception.
  EXPECT_EQ(r[0]["type"], 2);
  EXPECT_EQ(r[0]["seq"], 7);
  EXPECT_EQ(r[0]["success"]["result"]["errorCode"], 0);
  // The text belongs to code 0 and not to the method: the key exchange's own success reads the
  // same.
  EXPECT_EQ(r[0]["success"]["result"]["message"], "GetInitialKeyExchange - SUCCESS");
  EXPECT_EQ(r[1]["type"], 3);
  EXPECT_EQ(r[1]["seq"], 3);
  // Type 1 is Thrift's code for an unknown method.
  EXPECT_EQ(r[1]["exception"]["type"], 1);
  EXPECT_EQ(r[1]["exception"]["message"], "Invalid method name: 'ping'");
  EXPECT_EQ(r[2]["success"]["result"]["errorCode"], 0);
}

// The code tells which check failed: 105 the nonce, 101 the app or its key, 104 a call before any
// pass. One nonce serves the whole script, since the auth steps after it get 101 or 0 and not 105.
TEST_F(IpcServer, HandshakeAnswersNonceThenPublicKeyMismatchThenSuccess) {
  auto r = steps(json::array({
      {{"op", "auth"}, {"appID", kMail}, {"secret", kMailKey}, {"nonce", "none yet"}},
      {{"op", "nonce"}},
      {{"op", "auth"}, {"appID", kMail}, {"secret", kMailKey}, {"nonce", "not the nonce"}},
      {{"op", "auth"}, {"appID", kMail}, {"secret", "mail-public-key"}},
      {{"op", "auth"}, {"appID", "com.example.unknown"}, {"secret", kMailKey}},
      {{"op", "policies"}},
      {{"op", "auth"}, {"appID", kMail}, {"secret", kMailInstalledKey}},
      {{"op", "auth"}, {"appID", kMail}, {"secret", "wrong"}},
      {{"op", "policies"}},
  }));
  ASSERT_EQ(r.size(), 9u);
  // One row for each step. Steps 5 and 8 are the same policies call, before and after the pass in
  // step 6, so they go from 104 to 0.
  struct Want {
    int code;
    bool payload;
  } want[] = {{105, false}, {0, false}, {105, false}, {101, true}, {101, true}, {104, false},
              {0, true},    {101, true}, {0, false}};
  for (size_t i = 0; i < r.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r[i]["code"], want[i].code) << r[i];
    // Only some replies report a payload, so the column is compared just for those that do.
    if (r[i].contains("payload")) {
      EXPECT_EQ(r[i]["payload"], want[i].payload) << r[i];
    }
  }
  // A refusal seals an empty response; a pass only the session key.
  EXPECT_EQ(r[3]["inner"], json({{"$class", "AuthenticateAppResponse"}}));
  // The pass is step 6, made with the installed key. Its record has no result of its own; the code
  // stands in the outer answer.
  EXPECT_EQ(r[6]["inner"]["$class"], "AuthenticateAppResponse");
  EXPECT_TRUE(r[6]["inner"]["sessionKey"].is_string());
  EXPECT_FALSE(r[6]["inner"].contains("result"));
  // Step 3 differs from the app's key only in letter case, so keys are compared exactly.
  EXPECT_EQ(r[3]["message"], "IPC_ERROR_PUBLICKEY_MISSMATCH");
  // A later refusal leaves the connection authenticated.
  EXPECT_EQ(r[8]["policies"], json({{"Network", "Policy One"}, {"Wipe", "Policy Two"}}));
}

// Connection a authenticates first, then b is opened. Connecting and switching fill a result each,
// so b's policies call is r[3], its try with a's nonce r[5], and a's own call r[7].
TEST_F(IpcServer, TwoClientsHaveTheirOwnContexts) {
  auto r = steps(json::array({
      {{"op", "nonce"}},
      {{"op", "auth"}, {"appID", kMail}, {"secret", kMailKey}},
      {{"op", "connect"}, {"id", "b"}},
      {{"op", "policies"}},
      {{"op", "steal-nonce"}, {"from", "a"}},
      {{"op", "auth"}, {"appID", kMail}, {"secret", kMailKey}},
      {{"op", "use"}, {"id", "a"}},
      {{"op", "policies"}},
  }));
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[1]["code"], 0);
  EXPECT_EQ(r[3]["code"], 104);
  EXPECT_EQ(r[3]["policies"], json::object());
  EXPECT_EQ(r[5]["code"], 105);  // a's nonce on b
  EXPECT_EQ(r[7]["code"], 0);
}

// Each of the six methods is called twice, once with an envelope and once without. The missing
// envelope answers 106 even though the client is not authenticated, so that check comes before the
// one for the session.
TEST_F(IpcServer, EncryptedCallsBeforeAuthenticationAnswer104AndWithoutEnvelope106) {
  json s = json::array({{{"op", "nonce"}}});
  const char* names[] = {"GetInitialKeyExchange", "RefreshPolicies", "GetStowboxAuthToken", "KQSessionDetails",
                         "GetClientCertificate", "GetRXPFile"};
  for (auto* n : names) {
    // All six carry the same record class, which fits only KQSessionDetails. They answer 104
    // alike, so the session is checked before the record matters.
    s.push_back(sealedCall(n, "KQSessionDetailRequest", {{"appID", kMail}}));
    s.push_back({{"op", "call"}, {"name", n}, {"noEnvelope", true}});
  }
  // Keys are the session's: before authentication, any text.
  for (auto& step : s)
    if (step["op"] == "call") step["key"] = "some key";
  auto r = steps(s);
  ASSERT_EQ(r.size(), s.size());
  // Result 0 is the nonce. From there the pairs run 1 and 2, 3 and 4, up to 11 and 12: the odd one
  // has the envelope, the next one does not.
  for (size_t i = 1; i < r.size(); i += 2) {
    SCOPED_TRACE(s[i]["name"].get<std::string>());
    EXPECT_EQ(r[i]["code"], 104);
    EXPECT_EQ(r[i]["message"], "IPC_ERROR_SESSIONCONTEXT_MISSMATCH");
    EXPECT_FALSE(r[i]["payload"]);
    EXPECT_EQ(r[i + 1]["code"], 106);
    EXPECT_FALSE(r[i + 1]["payload"]);
  }
}

TEST_F(IpcServer, AClientOfAnotherUserIsRefusedBeforeAByteIsRead) {
  PORTIVO_REQUIRE_PROGRAM("setpriv");
  // The other user must reach the peer's module: a folder of its own, open
  // to all, outside this test's private one.
  std::string pattern = "/tmp/ipc-other-user-XXXXXX";
  // mkdtemp writes the real name into the pattern and makes the folder open to its owner alone, so
  // it has to be opened up below.
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  std::filesystem::path shared = pattern;
  peer.useCopyIn(shared / "gen");
  // Folders need the execute bit to be entered, files only reading. The iterator does not visit
  // the top folder itself, which is why it gets its own line after the loop.
  for (auto& e : std::filesystem::recursive_directory_iterator(shared))
    std::filesystem::permissions(e.path(), std::filesystem::perms(e.is_directory() ? 0755 : 0644));
  std::filesystem::permissions(shared, std::filesystem::perms(0755));
  // Deletes the folder on every way out from here on, an ASSERT that returns early included.
  struct Remove {
    std::filesystem::path p;
    ~Remove() { std::filesystem::remove_all(p); }
  } removeShared{shared};
  // The prefix runs the peer under user and group 65534 with no extra groups, so nothing of this
  // user's rights goes along.
  auto r = steps(json::array({{{"op", "ping"}, {"seq", 1}}}), "setpriv --reuid=65534 --regid=65534 --clear-groups ");
  ASSERT_EQ(r.size(), 1u);
  // The refusal still fills one result, holding an error in place of an answer.
  EXPECT_TRUE(r[0].contains("error")) << r[0];
  // The same steps as this user are served.
  r = steps(json::array({{{"op", "ping"}, {"seq", 1}}}));
  // This second run is the control. It uses the same copied module, so the failure above came from
  // the user and not from files the peer could not read.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["success"]["result"]["errorCode"], 0);
  // Nor did the refused connection leave a context.
  TSocketServer::closeAllConnections();
  // Closing the connections removes the context of the ping just served; a count above zero would
  // be one left by the refused client.
  EXPECT_EQ(MAMServiceImpl::contextCount(), 0u);
}

TEST_F(IpcServer, ServeSuspendServeKeepsOpenConnectionsAndReusesThePort) {
  // The processor's address stands for the running server: a second Serve that built a new one
  // would change it.
  const MAMIPCServiceProcessor* first = lib->mamServiceImpl().processor();
  lib->Serve();  // running: unchanged
  EXPECT_EQ(lib->mamServiceImpl().processor(), first);
  // Connected before the suspension, and used again while the server takes no new clients.
  OurClient early(port);
  ASSERT_TRUE(early.socket.isOpen());
  ASSERT_TRUE(early.authenticate(kMail, kMailKey));

  lib->SuspendServe();
  EXPECT_FALSE(lib->mamServiceImpl().isServing());
  // With the listener gone the connection fails at once, so this client never gets a context.
  OurClient refused(port);
  EXPECT_FALSE(refused.socket.isOpen());
  // The open connection is still served, and still authenticated.
  auto p = early.client.GetPolicies(PoliciesRequest());
  ASSERT_TRUE(p && p->result());
  EXPECT_EQ(p->result()->errorCode(), 0);
  EXPECT_EQ(p->policies()->size(), 2u);

  lib->Serve();
  ASSERT_TRUE(lib->mamServiceImpl().isServing());
  // Serving again must take the same port, which the apps already know.
  EXPECT_EQ(lib->mamServiceImpl().servingPort(), port);
  // A new connection starts with a context of its own, so it gets 104 although the earlier client
  // is still authenticated.
  OurClient later(port);
  ASSERT_TRUE(later.socket.isOpen());
  auto q = later.client.GetPolicies(PoliciesRequest());
  EXPECT_EQ(q->result()->errorCode(), IPC_ERROR_SESSIONCONTEXT_MISSMATCH);
  // One context for the early client and one for the later one. The refused client has none.
  EXPECT_EQ(MAMServiceImpl::contextCount(), 2u);
  early.socket.Close();
  later.socket.Close();
  TSocketServer::closeAllConnections();
  EXPECT_EQ(MAMServiceImpl::contextCount(), 0u);
}

// Four calls after the handshake: r[2] a listed app, r[3] an app no store lists, r[4] a record
// without an app id, r[5] a record of another class. The last two get 106 and no payload.
TEST_F(IpcRequests, KeyExchangeFromTheFixtureStores) {
  json s = authSteps();
  s.push_back(sealedCall("GetInitialKeyExchange", "InitialKeyExchangeRequest",
                         {{"appID", kMail}, {"subscribe", true}, {"embeddedSecret", "x"}}));
  s.push_back(sealedCall("GetInitialKeyExchange", "InitialKeyExchangeRequest", {{"appID", "com.example.none"}}));
  s.push_back(sealedCall("GetInitialKeyExchange", "InitialKeyExchangeRequest", {{"subscribe", false}}));
  s.push_back(sealedCall("GetInitialKeyExchange", "NonceRequest", {{"appID", kMail}}));
  auto r = steps(s);
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[1]["code"], 0);
  EXPECT_EQ(r[2]["code"], 0);
  // The whole record is compared. secretKey is store A's pasteboard key, found through the app's
  // store id. urlScheme and nonce are set but have no value, so they show as null and are not left
  // out.
  EXPECT_EQ(r[2]["inner"], json::parse(std::string(R"({"$class":"InitialKeyExchangeResponse","secretKey":"pasteboard-key-A",
      "store":")") + kStoreA + R"(","urlScheme":null,"nonce":null,"requestResult":0,
      "result":{"$class":"IPCException","errorCode":0,"message":"GetInitialKeyExchange - SUCCESS"}})"));
  // No store offers it: the two outputs stay present without a value.
  EXPECT_EQ(r[3]["inner"]["requestResult"], 6);
  // Asking for the key first matters: on a plain lookup a missing field would read as null too.
  EXPECT_TRUE(r[3]["inner"].contains("store") && r[3]["inner"]["store"].is_null());
  EXPECT_TRUE(r[3]["inner"].contains("secretKey") && r[3]["inner"]["secretKey"].is_null());
  EXPECT_EQ(r[4]["code"], 106);
  EXPECT_FALSE(r[4]["payload"]);
  EXPECT_EQ(r[5]["code"], 106);  // another record than the call's
  // The server marks the exchange as done on the app's entry. The manager hands out a copy, so it
  // is fetched after the calls.
  EXPECT_TRUE(StoreManager::sharedStoreManager().mobileAppCopyForAppID(std::string(kMail))->initialKeyExCompleted);
}

// There are two levels of result. The outer code tells whether the call was understood;
// requestResult inside tells how the refresh went. A store that is not logged on gives 0 outside
// and 1 inside.
TEST_F(IpcRequests, RefreshCodes) {
  json s = authSteps();
  s.push_back(sealedCall("RefreshPolicies", "RefreshPoliciesRequest", {{"appID", nullptr}, {"store", "no-such-store"}}));
  s.push_back(sealedCall("RefreshPolicies", "RefreshPoliciesRequest", {{"appID", nullptr}, {"store", kStoreA}}));
  s.push_back({{"op", "call"}, {"name", "RefreshPolicies"}});  // junk that opens to nothing
  auto r = steps(s);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[2]["inner"]["requestResult"], 5);
  EXPECT_EQ(r[3]["inner"]["requestResult"], 1);  // not logged on; an IPC call never logs on
  EXPECT_EQ(r[3]["code"], 0);
  EXPECT_EQ(r[4]["code"], 106);
  // Logged on, with the policy service, for an app that speaks IPC.
  storeA->setLoggedIn(true);
  // The fields are changed between two scripts on the same store object. The unchanged server then
  // answers 0 where it answered 1.
  storeA->supportsPolicyService = true;
  json t = authSteps();
  t.push_back(sealedCall("RefreshPolicies", "RefreshPoliciesRequest", {{"appID", kMail}, {"store", kStoreA}}));
  // Each script runs a new client, so it authenticates again before its call.
  r = steps(t);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[2]["inner"]["requestResult"], 0);
}

// Three apps, three outcomes: the mail app's store has a running certificate service, the lab
// app's store points to a port where nothing listens, and the third app is in no store.
TEST_F(IpcRequests, ClientCertificateFromTheTestStoresCertificateService) {
  testsupport::TestStore server;
  testsupport::TestStoreOptions o;
  o.scenario = "ds-logon";
  std::filesystem::create_directories(tmp.path() / "certs");
  o.settings = {"cert_dir=" + (tmp.path() / "certs").string(), std::string("srid=") + kStoreA};
  std::filesystem::create_directories(tmp.path() / "server");
  // start gives back an empty string on success, so the error text shows when the server does not
  // come up.
  ASSERT_EQ(server.start(o, tmp.path() / "server"), "");
  storeA->certificateAuthServiceURL = server.httpBase() + "/ds/cert";
  storeA->authToken = base::SecretString("OrvaneAuth good-token");
  // Store B's service is not listening.
  storeB->certificateAuthServiceURL = "http://127.0.0.1:" + std::to_string(testsupport::reservedLoopbackPort()) + "/ds/cert";
  addApp("com.example.lab", kStoreB, "LAB-KEY", "");

  json s = authSteps();
  s.push_back(sealedCall("GetClientCertificate", "GetClientCertificateRequest", {{"appID", kMail}, {"label", "mail"}}));
  s.push_back(sealedCall("GetClientCertificate", "GetClientCertificateRequest", {{"appID", "com.example.lab"}}));
  s.push_back(sealedCall("GetClientCertificate", "GetClientCertificateRequest", {{"appID", "com.example.none"}}));
  auto r = steps(s);
  ASSERT_EQ(r.size(), 5u);
  auto& got = r[2]["inner"];
  EXPECT_EQ(got["errorCode"], 0);
  // The peer reports binary fields as an object with a "hex" text, while a missing certificate is
  // plain null.
  ASSERT_TRUE(got["certData"].contains("hex")) << got;
  ASSERT_TRUE(got["certKey"].is_string());
  std::string hex = got["certData"]["hex"];
  std::string der;
  // Two hex digits make one byte, so "30" becomes 0x30. The bound i + 1 keeps a lone last digit
  // from being read as a pair.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) der += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  auto p12 = tmp.write("got.p12", der);
  ::setenv("P12PASS", got["certKey"].get<std::string>().c_str(), 1);
  std::string out;
  // The password goes through the environment and not the command line. The pipeline's exit status
  // is grep's, which is 0 only when a line matched, so this checks at once that the password opens
  // the file and that the client certificate has the expected name.
  EXPECT_EQ(testsupport::runCommand("openssl pkcs12 -in '" + p12.string() +
                                        "' -passin env:P12PASS -nokeys -clcerts 2>&1 | grep -c 'CN *= *managed-app'",
                                    &out),
            0)
      << out;
  ::unsetenv("P12PASS");
  // The server's request log shows that the label from the app's record reached the certificate
  // service.
  bool labelSent = false;
  for (auto& line : server.requestLog())
    if (line.find("label=mail") != std::string::npos) labelSent = true;
  EXPECT_TRUE(labelSent);
  // A failed fetch is no certificate, the call itself succeeding; its
  // errorCode is the store's error's (this refusal reports none).
  EXPECT_EQ(r[3]["code"], 0);
  EXPECT_EQ(r[3]["inner"]["errorCode"], 0);
  EXPECT_TRUE(r[3]["inner"]["certData"].is_null());
  EXPECT_TRUE(r[3]["inner"]["certKey"].is_null());
  // An app that no store lists gets the same empty answer as a failed fetch.
  EXPECT_EQ(r[4]["inner"]["errorCode"], 0);
  EXPECT_TRUE(r[4]["inner"]["certKey"].is_null());
}

// The app id in the record picks the store: the mail app's answers store A's token, the notes
// app's store B's. Store B has no cookies set, so that field is null.
TEST_F(IpcRequests, GatewayDetailsGoOnlyToTheirStoresApps) {
  storeA->token = base::SecretString("token-A");
  storeA->cookiesForKQEEURL = "NSC=a";
  storeA->baseURLKQEE = "https://gw-a.example";
  storeB->token = base::SecretString("token-B");
  storeB->baseURLKQEE = "https://gw-b.example";
  json s = authSteps();
  s.push_back(sealedCall("KQSessionDetails", "KQSessionDetailRequest", {{"appID", kMail}}));
  s.push_back(sealedCall("KQSessionDetails", "KQSessionDetailRequest", {{"appID", kNotes}}));
  s.push_back(sealedCall("KQSessionDetails", "KQSessionDetailRequest", {{"appID", "com.example.none"}}));
  s.push_back(sealedCall("KQSessionDetails", "KQSessionDetailRequest", json::object()));
  auto r = steps(s);
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[2]["inner"]["token"], "token-A");
  EXPECT_EQ(r[2]["inner"]["cookiesForKQEEURL"], "NSC=a");
  EXPECT_EQ(r[2]["inner"]["baseURLKQEE"], "https://gw-a.example");
  // Store A was given no such data, yet the field is there without a value.
  EXPECT_TRUE(r[2]["inner"].contains("configDataFromKQEE") && r[2]["inner"]["configDataFromKQEE"].is_null());
  EXPECT_EQ(r[3]["inner"]["token"], "token-B");
  EXPECT_TRUE(r[3]["inner"]["cookiesForKQEEURL"].is_null());
  // An unknown app gets null, while a record with no app id gets an empty text in r[5].
  EXPECT_TRUE(r[4]["inner"]["token"].is_null());
  EXPECT_EQ(r[5]["inner"]["token"], "");  // no app id: the starting values

  // Cached per store: a changed token is not read again.
  storeA->token = base::SecretString("token-A2");
  // A new client gets the old token, so the cached details belong to the store and not to the
  // connection.
  r = steps([&] {
    json t = authSteps();
    t.push_back(sealedCall("KQSessionDetails", "KQSessionDetailRequest", {{"appID", kMail}}));
    return t;
  }());
  EXPECT_EQ(r[2]["inner"]["token"], "token-A");
}

// No account hook is set in this test, which is what makes the token call answer 107. Results 2 to
// 8 follow the order of the steps added below.
TEST_F(IpcRequests, TokenCallFailsWithoutADocumentsAccountAndLaunchFilesAreNotServed) {
  json s = authSteps();
  s.push_back(sealedCall("GetStowboxAuthToken", "StowboxSSORequest", {{"stowboxUrl", ""}, {"timeout", 3600}}));
  s.push_back({{"op", "call"}, {"name", "GetStowboxAuthToken"}});
  s.push_back(sealedCall("GetRXPFile", "GetRXPFileRequest", {{"appID", kMail}, {"type", ""}}));
  s.push_back(sealedCall("GetRXPFile", "GetRXPFileRequest", {{"type", ""}}));
  s.push_back({{"op", "policies"}, {"request", false}});
  s.push_back({{"op", "enumerate"}});
  s.push_back({{"op", "logon"}});
  auto r = steps(s);
  ASSERT_EQ(r.size(), 9u);
  EXPECT_EQ(r[2]["code"], 107);
  EXPECT_EQ(r[2]["message"], "GetStowboxAuthToken - IPC_ERROR_SAML_NOTSETUP");
  // The failed call still has a payload: a record with empty texts, and the error code once more
  // in its result.
  EXPECT_EQ(r[2]["inner"]["authToken"], "");
  EXPECT_EQ(r[2]["inner"]["usremailID"], "");
  EXPECT_EQ(r[2]["inner"]["result"]["errorCode"], 107);
  // A call that opens to nothing answers 999 here, where the refresh answers 106 to the same junk.
  EXPECT_EQ(r[3]["code"], 999);
  EXPECT_FALSE(r[3]["payload"]);
  for (int i : {4, 5}) {
    EXPECT_EQ(r[i]["code"], 106);
    EXPECT_FALSE(r[i]["payload"]);
  }
  EXPECT_EQ(r[6]["policies"], json::object());
  // The generated Python client raises this by itself when a reply has neither a result nor a
  // declared exception, so the server did answer.
  EXPECT_EQ(r[7]["raised"], true);
  EXPECT_EQ(r[7]["message"], "EnumerateApps failed: unknown result");
  // The connection stays open after the refusal.
  EXPECT_EQ(r[8]["ended"], false);
  EXPECT_EQ(r[8]["code"], 106);
}

// One client's token call is held inside the account hook while a second client makes a key
// exchange. Were a lock held around the hook, that exchange would hang until the release, which
// comes only after it.
TEST_F(IpcRequests, ATokenWaitHoldsNoLockAndAnswersWhatTheAccountGave) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  // Runs inside the server's token call. It reports that it was entered, then waits for the
  // release; the wait gives up mu, so the test can take it meanwhile.
  MAMServiceImpl::currentDocsAccount() = [&]() -> std::optional<StowboxSSOAccount> {
    std::unique_lock lk(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
    StowboxSSOAccount a;
    a.usingSSO = true;
    a.qzSubDomain = "acme";
    a.qzUsername = "ann";
    // The token is asked for through a function, apart from the account's plain fields. All three
    // texts come back in the answer.
    a.getSAMLToken = [] { return std::string("saml-token"); };
    return a;
  };
  OurClient waiting(port), other(port);
  ASSERT_TRUE(waiting.authenticate(kMail, kMailKey));
  ASSERT_TRUE(other.authenticate(kMail, kMailKey));
  std::optional<EncryptedBinaryResponse> tokenAnswer;
  // The call blocks, so it has a thread of its own. Its answer is read only after the join.
  std::thread t([&] {
    tokenAnswer = waiting.client.GetStowboxAuthToken(
        waiting.sealed(makeStowboxSSORequest(allFields, std::string(), std::string(kMail), 300)));
  });
  {
    std::unique_lock lk(mu);
    // Without this wait the key exchange could run before the token call reached the hook, and the
    // test would prove nothing.
    cv.wait(lk, [&] { return entered; });
  }
  // Served while the other call waits for its account.
  InitialKeyExchangeRequest ike;
  ike.setAppID(std::string(kMail));
  // Made straight from the test's thread with no main loop running, so this call must be answered
  // without one.
  auto answer = other.opened<InitialKeyExchangeResponse>(other.client.GetInitialKeyExchange(other.sealed(ike)));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->requestResult(), 0);
  {
    std::lock_guard lk(mu);
    // Set under the mutex, so the waiting hook cannot check the flag and miss the notice in
    // between.
    release = true;
    cv.notify_all();
  }
  t.join();
  auto token = waiting.opened<StowboxSSOResponse>(tokenAnswer);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->authToken(), "saml-token");
  EXPECT_EQ(token->subDomain(), "acme");
  EXPECT_EQ(token->userName(), "ann");
  EXPECT_EQ(token->result()->errorCode(), 0);
}

// --- the product -------------------------------------------------------------------------------

#ifdef PORTIVO_APP_BINARY
TEST_F(IpcServer, PortivoiPadStartUpServesOnThePortSet) {
  // The product gets a home of its own, with a preferences file written before the start, so the
  // port is known in advance.
  testsupport::TempDir dir;
  uint16_t appPort = testsupport::reservedLoopbackPort();
  dir.write("home/Library/Preferences/com.orvane.portivo.json",
            "{\"" + std::string(kServerPortSetting) + "\": " + std::to_string(appPort) + "}");
  // Kept running by a wait for a text that never shows.
  auto script = dir.write("hold.drive", "foreground\nwait \"never shown\" 600\n");
  testsupport::PeerProcess app;
  testsupport::PeerOptions o;
  o.argv = {PORTIVO_APP_BINARY, "--drive", script.string(), "--timeout", "600"};
  o.extraEnv = {"PORTIVO_HOME=" + (dir.path() / "home").string()};
  // start waits for this port, so the client below does not come too early.
  o.readyTcpPort = appPort;
  ASSERT_EQ(app.start(o), "");
  // The server asked here is in another process, so the client is called directly and no main loop
  // has to run beside it.
  auto r = peer.client(appPort, json::array({{{"op", "ping"}, {"seq", 9}}, {{"op", "nonce"}}}));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["seq"], 9);
  EXPECT_EQ(r[0]["success"]["result"]["errorCode"], 0);
  EXPECT_EQ(r[1]["nonceSet"], true);
  app.stop();
}

// The product over a data root an earlier install left: the test store's
// demo account logged on, a managed app in the list with its key, and a
// documents account. The app's handshake, its store's key, the account's
// token and the store's shared pasteboard, as the app reads them.
class IpcManagedAppRoad : public testsupport::TempDirTest {
 protected:
  // No server is started in this process: the one under test is the product's, which the tests
  // start themselves.
  void SetUp() override {
    TempDirTest::SetUp();
    PORTIVO_REQUIRE_PROGRAM("thrift");
    PORTIVO_REQUIRE_PROGRAM("openssl");
    ASSERT_EQ(peer.generate(tmp.path()), "");
  }
  void TearDown() override {
    // A test may stop while the data root is still the product's home, so it is put back here
    // before the folder goes. The preferences are reset together with the root, as everywhere
    // below, so that no domain of the old root stays in use.
    platform::HostPaths::setRootForTesting(tmp.path());
    platform::HostPrefs::resetDomainsForTesting();
    TempDirTest::TearDown();
  }
  // The product's home made the data root, with the server's port, the
  // documents switch and the service's address; answers the port.
  uint16_t prepareHome(const fs::path& home, const testsupport::FileShareService& share) {
    // The root stays on the product's home after this returns. The caller writes what it needs
    // there and must then move the root back.
    platform::HostPaths::setRootForTesting(home);
    platform::HostPrefs::resetDomainsForTesting();
    const uint16_t port = testsupport::reservedLoopbackPort();
    auto& prefs = platform::HostPrefs::standard();
    // Saved through the product's own preferences, which the product's process reads from the same
    // home later.
    prefs.setInteger(kServerPortSetting, port);
    prefs.setBool(docs::kDocsFeatureEnabledKey, true);
    prefs.setString(qz::QZAPIConnection::kControlPlaneSetting, share.controlPlane());
    return port;
  }
  ipctest::PythonPeer peer;
};

// Goes in three stages: the product logs on once and saves the store, this process adds an app and
// a documents account to that home, and the product starts again to serve them to the client.
TEST_F(IpcManagedAppRoad, AnInstalledAppGetsItsStoresKeyTheAccountsTokenAndThePasteboard) {
  testsupport::TestStore store;
  testsupport::TestStoreOptions so;
  so.scenario = "demo";
  ASSERT_EQ(store.start(so, tmp.path()), "");
  const std::string address = store.httpBase() + "/Orvane/Store";
  testsupport::FileShareService share;
  ASSERT_EQ(share.start({}, tmp / "share"), "");
  const fs::path home = tmp / "home";
  const std::string app = PORTIVO_APP_BINARY;
  // The first logon saves the store.
  std::string out;
  // This run ends by itself. Its error output is joined in so that a failure shows all of it.
  int rc = testsupport::runCommand("PORTIVO_HOME=" + ipctest::shellQuote(home.string()) + " " + app + " --store " +
                                       address + " --answers " +
                                       testsupport::sourcePath("samples/demo.answers").string() + " 2>&1",
                                   &out);
  ASSERT_EQ(rc, 0) << out;

  // What the install left beside it, written by the product's own writers.
  const uint16_t appPort = prepareHome(home, share);
  std::string storeUUID, pasteboardKey;
  {
    Store::registerArchiveClasses();
    MobileAppResource::registerArchiveClass();
    // A manager of its own and not the shared one, so it reads just what the first run saved in
    // that home.
    StoreManager saved;
    saved.readStores();
    auto s = saved.storeForWholeAddress(address);
    ASSERT_TRUE(s);
    storeUUID = s->storeUUID;
    pasteboardKey = s->pasteboardKey;
    // The key was made by the first run. If it were empty, comparing it with the exchange's answer
    // would say little.
    ASSERT_FALSE(pasteboardKey.empty());
    auto r = std::make_shared<MobileAppResource>();
    r->appID = kNotes;
    r->appName = "Notes";
    r->storeID = storeUUID;
    r->publicKey = "NOTES-PUBLIC-KEY";
    r->mobileAppState = MOBILE_APP_STATE_INSTALLED;
    saved.addMobileAppResource(r, true);
    // Checks that the app's entry really reached the disk, since the second run can learn of it in
    // no other way.
    ASSERT_TRUE(fs::exists(StoreManager::mobileAppsPath()));
  }
  {
    // The token, subdomain and user name set here are the very values the token call must answer.
    auto account = std::make_shared<DocsStore>();
    account->userID = "ann";
    account->usingSSO = true;
    account->stowboxModel = std::make_shared<StowboxModel>();
    auto& user = account->stowboxModel->userModel();
    user.qzUserID = "ann";
    user.qzDeviceID = "DEV-ANN";
    user.qzToken = "ROAD-TOKEN";
    user.qzSubDomain = "acme";
    user.qzUsername = "ann@acme.example";
    // Writes under the current root, so it has to come before the root is moved back.
    ASSERT_TRUE(DocsManager::sharedDocsManager().writeDocsStore(account));
  }
  platform::HostPaths::setRootForTesting(tmp.path());
  platform::HostPrefs::resetDomainsForTesting();

  // The second start logs the saved store on from the account list, then
  // stays up while the app talks to it.
  auto drive = tmp.write("road.drive", "wait \"Accounts\" 10\ntap \"Accounts\"\nwait \"" + address + "\" 10\ntap \"" +
                                           address + "\"\nwait \"User name\" 30\ntype \"User name\" \"user\"\n"
                                           "type \"Password\" \"secret\"\ntap \"Log On\"\nwait \"Desktop\" 30\n"
                                           "wait \"never shown\" 600\n");
  testsupport::PeerProcess pad;
  testsupport::PeerOptions o;
  o.argv = {app, "--drive", drive.string(), "--timeout", "600"};
  // SSL_CERT_FILE makes OpenSSL trust the file service's own certificate authority.
  o.extraEnv = {"PORTIVO_HOME=" + home.string(), "SSL_CERT_FILE=" + share.caFile().string()};
  // The script prints this on reaching its last step, after "Desktop" has shown, so the logon is
  // done before the client starts.
  o.readyText = "drive: wait \"never shown\"";
  ASSERT_EQ(pad.start(o), "");
  auto r = peer.client(
      appPort, json::array({{{"op", "nonce"}},
                            {{"op", "auth"}, {"appID", kNotes}, {"secret", "NOTES-PUBLIC-KEY"}},
                            {{"op", "call"},
                             {"name", "GetInitialKeyExchange"},
                             {"class", "InitialKeyExchangeRequest"},
                             {"fields", {{"appID", kNotes}}}},
                            {{"op", "call"},
                             {"name", "GetStowboxAuthToken"},
                             {"class", "StowboxSSORequest"},
                             {"fields", {{"appID", kNotes}, {"timeout", 20}}}},
                            {{"op", "call"},
                             {"name", "RefreshPolicies"},
                             {"class", "RefreshPoliciesRequest"},
                             {"fields", {{"appID", kNotes}, {"store", storeUUID}}}},
                            {{"op", "store-pasteboard"}, {"dir", (home / "Library/Pasteboards").string()}}}));
  // Results 0 to 5 are the nonce, the handshake, the key exchange, the token, the refresh and the
  // pasteboard. On a wrong count the product's output is shown.
  ASSERT_EQ(r.size(), 6u) << pad.output();
  EXPECT_EQ(r[0]["code"], 0) << r[0];
  EXPECT_EQ(r[1]["code"], 0) << r[1];
  EXPECT_EQ(r[2]["code"], 0) << r[2];
  // Both values are compared with what the first run saved, so the key has lasted from one run to
  // the next.
  EXPECT_EQ(r[2]["inner"]["store"], storeUUID) << r[2];
  EXPECT_EQ(r[2]["inner"]["secretKey"], pasteboardKey) << r[2];
  EXPECT_EQ(r[2]["inner"]["requestResult"], 0) << r[2];
  EXPECT_EQ(r[3]["code"], 0) << r[3];
  EXPECT_EQ(r[3]["inner"]["authToken"], "ROAD-TOKEN") << r[3];
  EXPECT_EQ(r[3]["inner"]["subDomain"], "acme") << r[3];
  EXPECT_EQ(r[3]["inner"]["userName"], "ann@acme.example") << r[3];
  // The refresh writes the store's shared pasteboard before it answers; the
  // app opens it with the key the exchange gave.
  EXPECT_EQ(r[4]["code"], 0) << r[4];
  EXPECT_EQ(r[4]["inner"]["requestResult"], 0) << r[4];
  const auto& data = r[5]["data"];
  ASSERT_TRUE(data.is_object()) << r[5];
  EXPECT_EQ(data["StoreID"], storeUUID) << data;
  EXPECT_EQ(data["LogonFlag"], "1") << data;
  // The entry goes by the app's name and not by its id.
  EXPECT_TRUE(data["Applications"].contains("Notes")) << data;
  ::kill(pad.pid(), SIGTERM);
  // SIGTERM is signal 15. Waiting for this line shows that the product ended in its own way before
  // stop is called.
  EXPECT_TRUE(pad.waitForOutput("PortivoiPad: ending on signal 15", std::chrono::seconds(20))) << pad.output();
  pad.stop();
  share.stop();
  store.stop();
}

// No account written beforehand: a first run adds the store and logs the
// documents account on by single sign-on (the store's documents token,
// then the service); the next run restores that account, and a managed
// app's token call answers the assertion the logon gave the service.
using IpcDocsTokenRoad = IpcManagedAppRoad;

// The account is made by the product's own logon here, so the test cannot know the token
// beforehand. It compares the id inside the assertion posted to the service with the id inside the
// token handed to the app.
TEST_F(IpcDocsTokenRoad, TheTokenIsTheOneTheDocumentsAccountLoggedOnWith) {
  testsupport::TestStore store;
  testsupport::TestStoreOptions so;
  so.scenario = "demo+docs-token";
  so.settings = {"docs=1"};
  ASSERT_EQ(store.start(so, tmp.path()), "");
  const std::string address = store.httpBase() + "/Orvane/Store";
  testsupport::FileShareService share;
  testsupport::FileShareOptions fo;
  // The restored account's wipe check, a second after start-up, finds no
  // order for the device the logon registered.
  fo.settings = {"samlany=1", "nowipe=1", "items=" + testsupport::sourcePath("tools/fileshare/account").string()};
  ASSERT_EQ(share.start(fo, tmp / "share"), "");
  const fs::path home = tmp / "home";
  const std::string app = PORTIVO_APP_BINARY;
  // The port, the switch and the address must be in the home before the first run; the root goes
  // back to the test's folder right after.
  const uint16_t appPort = prepareHome(home, share);
  platform::HostPaths::setRootForTesting(tmp.path());
  platform::HostPrefs::resetDomainsForTesting();

  // The first run: the store added from the welcome (the discovery's logon,
  // then the store's), its documents tab with the account's favourites.
  auto first = tmp.write("first.drive", "wait \"Add Account\" 10\ntap \"Add Account\"\nwait \"Address\" 10\n"
                                        "type \"Address\" \"" + store.httpBase() + "\"\ntap \"Next\"\n"
                                        "wait \"User name\" 30\ntype \"User name\" \"user\"\n"
                                        "type \"Password\" \"secret\"\ntap \"Log On\"\nwait \"Accounts\" 30\nsettle\n"
                                        "wait \"User name\" 30\ntype \"User name\" \"user\"\n"
                                        "type \"Password\" \"secret\"\ntap \"Log On\"\nwait \"Desktop\" 30\n"
                                        "wait \"Documents\" 30\ntapat 556 22\nwait \"Alpha\" 30\nquit\n");
  std::string out;
  int rc = testsupport::runCommand("PORTIVO_HOME=" + ipctest::shellQuote(home.string()) + " SSL_CERT_FILE=" +
                                       ipctest::shellQuote(share.caFile().string()) + " " + app + " --drive " +
                                       ipctest::shellQuote(first.string()) + " --timeout 120 2>&1",
                                   &out);
  ASSERT_EQ(rc, 0) << out;
  std::string posted;
  // The loop keeps the last matching body. Entries without a path count as an empty one and are
  // passed over.
  for (const auto& e : share.requestLog())
    if (e.value("path", "") == "/saml-acs.aspx") posted = e.value("body", "");
  ASSERT_FALSE(posted.empty()) << out;

  platform::HostPaths::setRootForTesting(home);
  platform::HostPrefs::resetDomainsForTesting();
  {
    Store::registerArchiveClasses();
    MobileAppResource::registerArchiveClass();
    StoreManager saved;
    saved.readStores();
    // The first run added a single store, so index 0 can only be that one.
    ASSERT_EQ(saved.storeCount(), 1u);
    auto s = saved.storeAtIndex(0);
    ASSERT_TRUE(s);
    auto r = std::make_shared<MobileAppResource>();
    r->appID = kNotes;
    r->appName = "Notes";
    r->storeID = s->storeUUID;
    r->publicKey = "NOTES-PUBLIC-KEY";
    r->mobileAppState = MOBILE_APP_STATE_INSTALLED;
    saved.addMobileAppResource(r, true);
  }
  // The list comes from the first run, as the test writes no account itself. Without it there
  // would be nothing to restore.
  ASSERT_TRUE(fs::exists(home / "Library/DocsStore/List"));
  platform::HostPaths::setRootForTesting(tmp.path());
  platform::HostPrefs::resetDomainsForTesting();

  // The next run restores the account at start-up and stays up.
  auto drive = tmp.write("road.drive", "wait \"Accounts\" 10\nwait \"never shown\" 600\n");
  testsupport::PeerProcess pad;
  testsupport::PeerOptions o;
  o.argv = {app, "--drive", drive.string(), "--timeout", "600"};
  o.extraEnv = {"PORTIVO_HOME=" + home.string(), "SSL_CERT_FILE=" + share.caFile().string()};
  o.readyText = "drive: wait \"never shown\"";
  ASSERT_EQ(pad.start(o), "") << pad.output();
  // The call comes after the start-up's wipe check, which the account passes.
  auto checked = [&] {
    // A request without headers or without an "op" falls back to an empty value, so it does not
    // match and does not throw.
    for (const auto& e : share.requestLog())
      if (e.value("headers", json::object()).value("op", "") == "wipecheck") return true;
    return false;
  };
  // At most 300 rounds of 100 ms, about 30 seconds; the assertion after it reports a check that
  // never came.
  for (int i = 0; i < 300 && !checked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(checked()) << pad.output();
  auto r = peer.client(appPort, json::array({{{"op", "nonce"}},
                                             {{"op", "auth"}, {"appID", kNotes}, {"secret", "NOTES-PUBLIC-KEY"}},
                                             {{"op", "call"},
                                              {"name", "GetStowboxAuthToken"},
                                              {"class", "StowboxSSORequest"},
                                              {"fields", {{"appID", kNotes}, {"timeout", 20}}}}}));
  ASSERT_EQ(r.size(), 3u) << pad.output();
  EXPECT_EQ(r[1]["code"], 0) << r[1];
  EXPECT_EQ(r[2]["code"], 0) << r[2];
  const std::string token = r[2]["inner"].value("authToken", "");
  EXPECT_EQ(r[2]["inner"]["subDomain"], "acme") << r[2];
  ASSERT_FALSE(token.empty()) << r[2];
  // The logon gave the service the store's first assertion; the account then
  // took the long-term one (asked with its device id), which it keeps and
  // hands on. The store writes its "+" as "-".
  auto assertionId = [](std::string b64) {
    // Finds the assertion's id in four moves: put back the "+", decode, look for the attribute,
    // cut up to the closing quote. The leading space keeps a longer name that ends in ID from
    // matching, and 5 is the length of what was searched for. So <Assertion ID="docs-long"> gives
    // docs-long. Text that cannot be decoded gives an empty id, which matches neither expected
    // value.
    for (auto& c : b64)
      if (c == '-') c = '+';
    auto xml = base::base64Decode(b64);
    std::string text = xml ? std::string(xml->begin(), xml->end()) : std::string();
    auto at = text.find(" ID=\"");
    return at == std::string::npos ? std::string() : text.substr(at + 5, text.find('"', at + 5) - at - 5);
  };
  // The posted body is a percent-encoded form, so it is decoded before the field is looked for.
  const std::string unescaped = base::percentDecodeUtf8(posted).value_or("");
  const auto field = unescaped.find("SAMLResponse=");
  ASSERT_NE(field, std::string::npos) << unescaped;
  // 13 is the length of "SAMLResponse=". The value runs to the next "&", or to the end of the body
  // when there is none, because substr stops at the end anyway.
  const std::string logon = unescaped.substr(field + 13, unescaped.find('&', field) - field - 13);
  EXPECT_EQ(assertionId(logon), "docs-short") << logon;
  EXPECT_EQ(assertionId(token), "docs-long") << token;
  ::kill(pad.pid(), SIGTERM);
  EXPECT_TRUE(pad.waitForOutput("PortivoiPad: ending on signal 15", std::chrono::seconds(20))) << pad.output();
  pad.stop();
  share.stop();
  store.stop();
}
#endif

// --- idle and slow peers, and the calls not served ---------------------------------------------

// Whether the server closed fd within ms (end of stream or reset).
bool closedWithin(int fd, int ms) {
  // poll also reports a socket as readable when the other end has closed it. recv then gives 0 for
  // an orderly end and -1 for a reset, while a byte of data means it is still open. That byte is
  // used up by the check. A poll that times out or fails counts as not closed.
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

using IpcIdlePeers = IpcServerTest;

// The cap counts connections per process, so 201 from this one leave exactly the cap's number
// alive.
TEST_F(IpcIdlePeers, OneProcessCannotHoldEveryNameAndANewPeerIsAnswered) {
  // 201 idle connections of this process: those over the cap close at once.
  std::vector<int> idle;
  for (int i = 0; i < 201; ++i) {
    int fd = testsupport::connectToLoopback(port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // Remembers which sockets were seen closed, so each counts once and is not polled again.
  std::set<int> closed;
  const int refused = 201 - kDefaultConnectionsPerPeer;
  // The server closes the extra connections in its own time, so they are polled for up to 1000
  // rounds with 10 ms between them.
  for (int round = 0; round < 1000 && int(closed.size()) < refused; ++round) {
    for (int fd : idle)
      if (!closed.count(fd) && closedWithin(fd, 0)) closed.insert(fd);
    if (int(closed.size()) < refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(int(closed.size()), refused);
  EXPECT_EQ(TSocketServer::liveConnections(), size_t(kDefaultConnectionsPerPeer));
  // Another process's Ping is answered beside them.
  auto r = steps(json::array({{{"op", "ping"}, {"seq", 5}}}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["success"]["result"]["errorCode"], 0) << r[0];
  // The refused sockets are closed too: the server's close does not free this side's descriptor.
  for (int fd : idle) ::close(fd);
}

TEST_F(IpcIdlePeers, AnIdleOrSlowPeerIsCutAfterTheReadTimeOut) {
  // The limit is set while the server is stopped, so the listener and the connections after it
  // start out with it.
  lib->SuspendServe();
  platform::HostPrefs::standard().setInteger(kReadTimeoutSetting, 1);
  lib->Serve();
  ASSERT_TRUE(lib->mamServiceImpl().isServing());
  int idle = testsupport::connectToLoopback(port);
  int slow = testsupport::connectToLoopback(port);
  ASSERT_GE(idle, 0);
  ASSERT_GE(slow, 0);
  // The slow one sends the start of a call, a byte at a time, and never its end.
  const uint8_t start[] = {0x80, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 'P', 'i', 'n', 'g'};
  bool cut = false;
  for (uint8_t b : start) {
    // Twelve bytes with up to 300 ms after each take about 3.6 seconds in all. MSG_NOSIGNAL turns
    // a write to a closed connection into an error, where SIGPIPE would end the test process.
    if (::send(slow, &b, 1, MSG_NOSIGNAL) != 1 || closedWithin(slow, 300)) {
      cut = true;
      break;
    }
  }
  // If the cut came during the loop, the socket is not asked again; otherwise it has 10 seconds
  // more.
  EXPECT_TRUE(cut || closedWithin(slow, 10000));
  EXPECT_TRUE(closedWithin(idle, 10000));
  // A peer that calls in time is served as ever.
  auto r = steps(json::array({{{"op", "ping"}, {"seq", 1}}, {{"op", "ping"}, {"seq", 2}}}));
  // Two calls on one connection both succeed, so the limit does not end a client that keeps
  // calling.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1]["success"]["result"]["errorCode"], 0);
  ::close(idle);
  ::close(slow);
  // Removed so that the short limit does not carry over to later tests in this process.
  platform::HostPrefs::standard().remove(kReadTimeoutSetting);
}

using IpcUnservedCalls = IpcServerTest;

TEST_F(IpcUnservedCalls, GetLogonAndPasteboardAreAnsweredAndTheConnectionGoesOn) {
  // Connection a asks a nonce; b authenticates and makes the unserved calls.
  json s = json::array({{{"op", "nonce"}}, {{"op", "connect"}, {"id", "b"}}});
  // The steps are added one at a time, because pushing the array whole would nest it as a single
  // step.
  for (auto& step : authSteps()) s.push_back(step);
  s.push_back({{"op", "logon"}});
  s.push_back({{"op", "pasteboard"}});
  s.push_back({{"op", "ping"}, {"seq", 9}});
  s.push_back({{"op", "use"}, {"id", "a"}});
  s.push_back({{"op", "ping"}, {"seq", 4}});
  auto r = steps(s);
  // Connecting and switching take a result each: b's handshake is r[2] and r[3], its unserved
  // calls r[4] and r[5], its ping r[6], and a's ping r[8].
  ASSERT_EQ(r.size(), 9u);
  EXPECT_EQ(r[3]["code"], 0) << r[3];
  EXPECT_EQ(r[4]["ended"], false);
  EXPECT_EQ(r[4]["code"], 106);
  EXPECT_EQ(r[4]["message"], ipcResultMessage(106));
  EXPECT_EQ(r[5]["ended"], false);
  EXPECT_EQ(r[5]["code"], 106);
  // The refused pasteboard call brings no data along.
  EXPECT_FALSE(r[5]["data"]);
  EXPECT_EQ(r[6]["seq"], 9);
  EXPECT_EQ(r[6]["success"]["result"]["errorCode"], 0);
  // Connection a, idle while b made its calls, is still served.
  EXPECT_EQ(r[8]["success"]["result"]["errorCode"], 0);
}

}  // namespace
