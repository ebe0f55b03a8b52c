// Single sign-on between the application and its managed apps: the request
// and answer URLs byte for byte, escaping as Python's urllib escapes, the
// nonce check, answers only to the app's own scheme; each store's shared
// pasteboard written through the store manager and read with its key; the
// group keys; the offline challenge answered through the credentials
// dialog as a person types it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "auth/dialogs/request_view_controller.h"
#include "base/base64.h"
#include "ipc/mam_links.h"
#include "ipc/offline_challenge.h"
#include "ipc/orv_encoder.h"
#include "ipc/orv_general_pasteboard.h"
#include "ipc/orv_single_sign_on.h"
#include "ipc/pasteboard_key_store.h"
#include "ipc/wrap_lib_log.h"
#include "ipc_test_peer.h"
#include "platform/clock.h"
#include "platform/host_paths.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/pasteboard.h"
#include "platform/secret_store.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "platform/url_opener.h"
#include "store/mobile_app_resource.h"
#include "store/store.h"
#include "store/store_links.h"
#include "store/store_manager.h"
#include "support/temp_dir.h"

namespace {

using namespace ipc;

// The store identifiers also name the shared pasteboards, so the pasteboard tests look boards up
// by these same strings.
constexpr const char* kStoreA = "11111111-2222-3333-4444-555555555555";
constexpr const char* kStoreB = "66666666-7777-8888-9999-000000000000";
// The last part must equal the app ID written by writeIdentity: the wrapped side builds its scheme
// from that ID, and the first test compares the result with this constant.
constexpr const char* kAppScheme = "com.orvane.sso.app1";

// Gives a fixed no to this one question and leaves the error pointer untouched; the rest of the
// behaviour is the ordinary store's.
struct LocalStore : Store {
  using Store::Store;
  bool isPortivoInternal(std::optional<base::Error>*) override { return false; }
};

// Most of what these tests touch is shared by the process: the store manager, the URL opener, the
// localized strings and the console hook. SetUp lists two stores and TearDown undoes the hooks, so
// a new global used in a test needs its reset here.
class SsoTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    platform::MainLoop::main();
    auto resources = tmp.path() / "bundle";
    std::filesystem::create_directories(resources);
    platform::LocalizedStrings::main().setResourceDirectoryForTesting(resources);
    // The archive classes are registered ahead of readStores, so that they are known when kept
    // stores are read back.
    Store::registerArchiveClasses();
    MobileAppResource::registerArchiveClass();
    auto& m = StoreManager::sharedStoreManager();
    m.readStores();
    // The two keys differ so that a board written with the wrong store's key would not open for
    // its reader.
    storeA = listStore("Work", kStoreA, "pasteboard-key-A");
    storeB = listStore("Lab", kStoreB, "pasteboard-key-B");
    wrapLibConsole() = [this](const std::string& line) { console.push_back(line); };
  }
  void TearDown() override {
    auto& opener = platform::UrlOpener::shared();
    // Handlers made by capture refer to vectors local to a test. One left registered would write
    // into a vector that no longer exists.
    for (auto& s : opener.registeredSchemes()) opener.unregisterScheme(s);
    wrapLibConsole() = nullptr;
    platform::LocalizedStrings::main().setResourceDirectoryForTesting({});
    TempDirTest::TearDown();
  }
  // Puts a store into the shared manager and returns the object the manager lists, not the one
  // built here. Tests rely on that: they change the returned store and later read back what the
  // code under test wrote to it.
  std::shared_ptr<Store> listStore(const std::string& name, const std::string& uuid, const std::string& key) {
    auto& m = StoreManager::sharedStoreManager();
    auto s = std::make_shared<LocalStore>(uuid);
    s->name = name;
    s->user = name + "-user";
    s->useDSService = true;
    s->address = "https://" + name + ".example/x";
    EXPECT_TRUE(m.addStore(*s));
    auto listed = m.storeForName(name);
    EXPECT_TRUE(m.updateStore(s, *listed));
    // Looked up again because updateStore comes in between; the key must land on the object that
    // is listed now.
    auto kept = m.storeForName(name);
    kept->pasteboardKey = key;
    return kept;
  }
  // Lists an app under a store, which is what the scheme checks consult before an answer is sent.
  // Policies are given as plain XML and encoded here; with nullopt the field keeps its initial
  // value.
  void addApp(const std::string& id, const std::string& name, const std::string& store, const std::string& scheme,
              const std::optional<std::string>& policies = std::nullopt) {
    auto r = std::make_shared<MobileAppResource>();
    r->appID = id;
    r->appName = name;
    r->storeID = store;
    r->urlScheme = scheme;
    r->resourceID = id + "-resource";
    if (policies) r->policies = base::base64Encode(std::vector<uint8_t>(policies->begin(), policies->end()));
    StoreManager::sharedStoreManager().addMobileAppResource(r, false);
  }
  // The identity resource of the bundle.
  void writeIdentity(const std::string& appId) {
    // Goes into the directory SetUp names as the resource directory. It must exist before the
    // shared single sign-on object is made, so tests write it first and then call resetForTesting.
    tmp.write("bundle/Orvane.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>AppID</key><string>" +
                  appId + "</string></dict></plist>\n");
  }
  // Records what reaches a scheme.
  void capture(const std::string& scheme, std::vector<std::string>& into) {
    // The vector is held by reference and must live as long as URLs may arrive. Returning true
    // reports the URL as handled.
    platform::UrlOpener::shared().registerScheme(scheme, [&into](const std::string& url) {
      into.push_back(url);
      return true;
    });
  }
  bool consoleHas(const std::string& text) const {
    for (auto& l : console)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  std::shared_ptr<Store> storeA, storeB;
  std::vector<std::string> console;
};

using UrlSso = SsoTest;
using SsoPasteboard = SsoTest;

// The managed app's XOR scramble, written out here.
std::string scramble(const std::string& value, const std::string& key) {
  std::string out = value;
  // The key repeats over the value, so it must not be empty: the remainder would divide by zero.
  // XOR undoes itself, so the same call also unscrambles, and a value byte equal to its key byte
  // becomes NUL.
  for (size_t i = 0; i < out.size(); ++i) out[i] = char(out[i] ^ key[i % key.size()]);
  return out;
}

TEST_F(UrlSso, RequestsAndAnswersAreByteExactAndTravelBothWays) {
  writeIdentity("app1");
  std::vector<std::string> requests, answers;
  capture(kRequestScheme, requests);
  capture(kAppScheme, answers);
  // Drops any object an earlier test left, so that the next access builds one from the identity
  // file and captured schemes set up above.
  OrvSingleSignOn::resetForTesting();
  auto& wrapped = OrvSingleSignOn::sharedOrvSingleSignOn();
  EXPECT_EQ(wrapped.appId(), "app1");
  EXPECT_EQ(wrapped.urlScheme(), kAppScheme);
  EXPECT_TRUE(wrapped.isFirstTimeLaunch());

  ASSERT_TRUE(wrapped.doInitialKeyExchange());
  ASSERT_EQ(requests.size(), 1u);
  // Anchored at both ends, so an extra parameter or another order fails. The one group captures
  // the nonce, 27 characters that need no escaping in a URL.
  static const std::regex keyRequest(
      R"(^ridavozizurov://keyrequest\?urlscheme=com\.orvane\.sso\.app1&appid=app1&nonce=([A-Za-z0-9_-]{27})$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(requests[0], m, keyRequest)) << requests[0];
  // Copied out at once: the match only points into requests[0], and that vector is cleared further
  // down.
  std::string nonce = m[1];
  EXPECT_EQ(wrapped.nonce(), nonce);

  // This application answers the key request of app1.
  addApp("app1", "App One", kStoreA, kAppScheme);
  // A key whose scramble holds NUL bytes and "%24" must arrive as it left.
  const std::string key = nonce.substr(0, 3) + "%24/k:ey";
  // The slash and colon force %2F and %3A in the URL. The name is not the store app1 is listed
  // under, and the answer is still sent: here the app ID and scheme decide.
  const std::string store = "store/with:marks";
  // A second object plays the answering side. It shares no state with the wrapped one, so whatever
  // that one learns must have come through the URL.
  OrvSingleSignOn answering;
  ASSERT_TRUE(answering.sendKeyExchangeResponse(kAppScheme, store, key, nonce, 0, "app1"));
  ASSERT_EQ(answers.size(), 1u);
  // The key is scrambled first and escaped second; the other way round, the scramble could put raw
  // NUL or "&" bytes into the URL.
  EXPECT_EQ(answers[0], std::string(kAppScheme) + "://keyresponse?store=store%2Fwith%3Amarks&key=" +
                            OrvSingleSignOn::escapedString(scramble(key, nonce)) + "&nonce=" + nonce + "&result=0");
  // The key starts with the nonce's own first three characters, and each XORed with itself gives
  // zero.
  EXPECT_NE(answers[0].find("key=%00%00%00"), std::string::npos);

  // A stale nonce is refused and changes nothing.
  std::string stale = answers[0];
  // Changes just the first nonce character, choosing B when it is already A so that the result
  // really differs. The search cannot stop inside the key, because an "=" there would be escaped
  // as %3D.
  stale.replace(stale.find("nonce=") + 6, 1, nonce[0] == 'A' ? "B" : "A");
  // True means the URL was recognised, not that it was accepted. The refusal shows in logonResult,
  // and the store ID stays unset.
  EXPECT_TRUE(wrapped.handleUrlInWrappedApp(stale));
  EXPECT_EQ(wrapped.logonResult(), kNonceMismatch);
  EXPECT_EQ(wrapped.storeId(), std::nullopt);
  EXPECT_TRUE(consoleHas("invalid nonce in response URL"));

  // The refused answer did not use up the nonce: the genuine answer still works after it and turns
  // off the first-launch state.
  EXPECT_TRUE(wrapped.handleUrlInWrappedApp(answers[0]));
  EXPECT_EQ(wrapped.logonResult(), 0);
  EXPECT_EQ(wrapped.storeId(), store);
  EXPECT_EQ(wrapped.encryptionKey(), key);
  EXPECT_FALSE(wrapped.isFirstTimeLaunch());
  // And it is kept: a restart reads it back.
  OrvSingleSignOn::resetForTesting();
  EXPECT_EQ(OrvSingleSignOn::sharedOrvSingleSignOn().encryptionKey(), key);
  auto& again = OrvSingleSignOn::sharedOrvSingleSignOn();

  // The other requests, in their parameter order.
  requests.clear();
  // The two flags appear in argument order, true as reauth=1 and false as enum=0.
  ASSERT_TRUE(again.requestLogonWithReauth(true, false));
  ASSERT_TRUE(again.requestOfflineChallenge());
  ASSERT_TRUE(again.requestUpgrade());
  ASSERT_EQ(requests.size(), 3u);
  std::string n = "[A-Za-z0-9_-]{27}";
  EXPECT_TRUE(std::regex_match(requests[0], std::regex(R"(^ridavozizurov://logonrequest\?store=store%2Fwith%3Amarks&urlscheme=com\.orvane\.sso\.app1&reauth=1&enum=0&nonce=)" + n + "$")))
      << requests[0];
  EXPECT_TRUE(std::regex_match(requests[1], std::regex(R"(^ridavozizurov://offlinechallengerequest\?store=store%2Fwith%3Amarks&appid=app1&urlscheme=com\.orvane\.sso\.app1&nonce=)" + n + "$")))
      << requests[1];
  EXPECT_TRUE(std::regex_match(requests[2], std::regex(R"(^ridavozizurov://upgraderequest\?store=store%2Fwith%3Amarks&appid=app1&urlscheme=com\.orvane\.sso\.app1&nonce=)" + n + "$")))
      << requests[2];

  // The other answers and the launches.
  answers.clear();
  // Read after the three requests have gone out, since answers are checked against the nonce the
  // wrapped side holds now.
  std::string last = again.nonce();
  ASSERT_TRUE(answering.sendOfflineChallengeResponse(kAppScheme, 1, last, std::string(kStoreA), "app1"));
  ASSERT_TRUE(answering.sendLogonResponse(kAppScheme, 0, last, std::string(kStoreA)));
  ASSERT_TRUE(answering.sendInitialAppLaunch(kAppScheme, std::string(kStoreA), std::string("k y")));
  // Without a store or key the launch URL ends after its command, with no question mark.
  ASSERT_TRUE(answering.sendAppLaunch(kAppScheme));
  ASSERT_TRUE(answering.sendUpgradeResponse(kAppScheme, "done & dusted", last));
  std::vector<std::string> want = {
      std::string(kAppScheme) + "://offlinechallengeresponse?result=1&store=" + kStoreA + "&nonce=" + last,
      std::string(kAppScheme) + "://logonresponse?result=0&store=" + kStoreA + "&nonce=" + last,
      std::string(kAppScheme) + "://launchrequest?store=" + kStoreA + "&key=k%20y",
      std::string(kAppScheme) + "://launchrequest",
      std::string(kAppScheme) + "://upgraderesponse?result=done%20%26%20dusted&nonce=" + last,
  };
  // Compares the whole list, so the order of sending, the parameter order and the escaping are all
  // fixed at once; a blank becomes %20 and never "+".
  EXPECT_EQ(answers, want);
  EXPECT_TRUE(again.handleUrlInWrappedApp(answers[0]));
  EXPECT_EQ(again.logonResult(), 1);
  EXPECT_FALSE(again.handleUrlInWrappedApp(answers[4])) << "the upgrade answer is not the wrapped app's";
  // A launch with a store and no key keeps the key.
  EXPECT_TRUE(again.handleUrlInWrappedApp(std::string(kAppScheme) + "://launchrequest?store=S2"));
  EXPECT_EQ(again.storeId(), "S2");
  EXPECT_EQ(again.encryptionKey(), key);
}

TEST_F(UrlSso, AForeignSchemeGetsNothing) {
  addApp("app1", "App One", kStoreA, kAppScheme);
  addApp("app2", "App Two", kStoreB, "com.orvane.sso.app2");
  std::vector<std::string> foreign, own;
  // Both other schemes have handlers, so a misdirected answer would really arrive and be recorded.
  // Otherwise the empty vector would prove nothing.
  capture("com.evil.listener", foreign);
  capture("com.orvane.sso.app2", foreign);
  capture(kAppScheme, own);
  OrvSingleSignOn sso;
  // The request named app1 but asked for the answer elsewhere.
  EXPECT_FALSE(sso.sendKeyExchangeResponse("com.evil.listener", std::string(kStoreA), std::string("KEY"), "N", 0, "app1"));
  // The scheme belongs to a listed app, but not to the one the request named, so being known is
  // not enough.
  EXPECT_FALSE(sso.sendKeyExchangeResponse("com.orvane.sso.app2", std::string(kStoreA), std::string("KEY"), "N", 0, "app1"));
  EXPECT_FALSE(sso.sendKeyExchangeResponse(kAppScheme, std::string(kStoreA), std::string("KEY"), "N", 0, "unknown"));
  EXPECT_FALSE(sso.sendOfflineChallengeResponse("com.evil.listener", 0, "N", std::string(kStoreA), "app1"));
  // A logon answer names no app. It is checked against the schemes of the apps listed for its
  // store instead, which is why the next line fails for app2.
  EXPECT_FALSE(sso.sendLogonResponse("com.evil.listener", 0, "N", std::string(kStoreA)));
  EXPECT_FALSE(sso.sendLogonResponse("com.orvane.sso.app2", 0, "N", std::string(kStoreA))) << "app2 is of another store";
  EXPECT_TRUE(foreign.empty());
  // Scheme names compare without regard to case.
  EXPECT_TRUE(sso.sendKeyExchangeResponse("COM.orvane.sso.APP1", std::string(kStoreA), std::string("KEY"), "N", 0, "app1"));
  // Delivery is checked too: the handler was registered in lower case and still receives the
  // answer sent with mixed case.
  EXPECT_EQ(own.size(), 1u);
}

TEST_F(UrlSso, EscapingEqualsPythonsAndUnescapingDecodesOnce) {
  PORTIVO_REQUIRE_PROGRAM("python3");
  std::string all;
  // Covers each byte value once, NUL and invalid UTF-8 included, since escaping works on bytes and
  // not on characters.
  for (int c = 0; c < 256; ++c) all += char(c);
  std::vector<std::string> texts = {all, "%24", "a b&c=d", "Grüße/ключ", "~*'()!._-", std::string("nul\0in", 6), ""};
  for (auto& t : texts) {
    std::string hex;
    // Sent to Python as hexadecimal because a command-line argument cannot hold NUL. The bytes are
    // unsigned, so the shift gives an index from 0 to 15; a negative char would index before the
    // table.
    for (unsigned char c : t) {
      static const char* h = "0123456789abcdef";
      hex += h[c >> 4];
      hex += h[c & 15];
    }
    std::string python;
    // The safe list names the marks left unescaped besides letters and digits. sys.stdout.write
    // adds no line feed, so the output compares directly.
    ASSERT_EQ(testsupport::runCommand("python3 -c " +
                                          ipctest::shellQuote("import sys, urllib.parse; sys.stdout.write(urllib.parse.quote(bytes.fromhex(sys.argv[1]), safe=\"-_.!~*'()\"))") +
                                          " " + ipctest::shellQuote(hex),
                                      &python),
              0);
    EXPECT_EQ(OrvSingleSignOn::escapedString(t), python) << hex;
    EXPECT_EQ(OrvSingleSignOn::unescapedString(OrvSingleSignOn::escapedString(t)), t) << hex;
  }
  EXPECT_EQ(OrvSingleSignOn::escapedString(std::nullopt), "");
  struct Case {
    const char* in;
    // A std::string rather than a C string, because one expected value begins with NUL and would
    // otherwise look empty.
    std::string out;
  } cases[] = {{"%2524", "%24"}, {"%zz%2", "%zz%2"}, {"%", "%"}, {"%41%62", "Ab"}, {"%00x", std::string("\0x", 2)}, {"+", "+"}};
  for (auto& c : cases) EXPECT_EQ(OrvSingleSignOn::unescapedString(c.in), c.out) << c.in;
  // The last "a" wins, a name without "=" gets an empty value, and "=v" is kept under the empty
  // name. Only the first "=" splits, so c is "x=y", and the fragment is cut off.
  auto p = OrvSingleSignOn::parseUrl("s://c?a=1&b=%2F&a=2&flag&=v&c=x=y#frag");
  EXPECT_EQ(p, (std::map<std::string, std::string>{{"a", "2"}, {"b", "/"}, {"flag", ""}, {"", "v"}, {"c", "x=y"}}));
  EXPECT_TRUE(OrvSingleSignOn::parseUrl("s://c").empty());
}

// --- the shared pasteboard ---------------------------------------------------------------------

TEST_F(SsoPasteboard, AStoresDataOpensWithItsKeyAndFailsWithAnother) {
  // The store code reaches the managed-app code through links, so they are installed before the
  // first update.
  installManagedAppLinks();
  addApp("app1", "App One", kStoreA, kAppScheme,
         std::string("<MobileAppPolicies><AppGroupId>grp</AppGroupId></MobileAppPolicies>"));
  addApp("app2", "App Two", kStoreB, "com.orvane.sso.app2");
  auto& m = StoreManager::sharedStoreManager();
  // Two stores updated at once from two threads: each lands on its own board.
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) m.updateSSOsharedData(*storeB, false);
  });
  // The repeats let the two threads overlap. Store A is updated as logged on and store B as logged
  // off, which also shows later whether values crossed over.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(m.updateSSOsharedData(*storeA, true));
  // Joined before the boards are read; until then store B's board may still be changing.
  other.join();

  // With false, a missing board is not created. The check after the wipe depends on this, since it
  // would otherwise find a new empty board.
  auto board = platform::Pasteboard::withName(kStoreA, false);
  ASSERT_TRUE(board);
  // Twenty updates leave one item: each replaces the previous content instead of adding to it.
  EXPECT_EQ(board->items().size(), 1u);
  EXPECT_TRUE(board->persistent());
  EXPECT_EQ(board->types(), std::vector<std::string>{kSSOPasteboardType});

  // Fetched straight from the key store, to compare with the key that the app's entry on the board
  // carries.
  auto groupKey = PasteboardKeyStore::getKeyForSecurityGroup(std::string("grp"));
  ASSERT_TRUE(groupKey);
  for (auto [store, key, name] : {std::tuple{kStoreA, "pasteboard-key-A", "App One"},
                                  std::tuple{kStoreB, "pasteboard-key-B", "App Two"}}) {
    SCOPED_TRACE(store);
    // The reader gets only a store ID and a key, as a managed app would, so whatever it finds must
    // come from the board.
    OrvSingleSignOn reader;
    reader.setStoreId(store);
    reader.setEncryptionKey(key);
    auto d = reader.getDictionaryFromPasteboard();
    ASSERT_TRUE(d);
    EXPECT_EQ(*d->at("StoreID").get<std::string>(), store);
    EXPECT_EQ(*d->at("DataVersion").get<std::string>(), "1");
    auto entry = reader.getAppSettingsByName(name);
    ASSERT_TRUE(entry);
    // These checks hold for store A alone: it was updated with true, and its app is the one that
    // has policies and a group.
    if (std::string(store) == kStoreA) {
      EXPECT_EQ(*d->at("LogonFlag").get<std::string>(), "1");
      EXPECT_EQ(*entry->at("AppGroupEncryptionKey").get<std::string>(), *groupKey);
      auto policies = reader.getAppPolicies(*entry);
      ASSERT_TRUE(policies);
      EXPECT_EQ(policies->at("AppGroupId"), "grp");
      EXPECT_TRUE(reader.getAppSettingsById("app1"));
    }
    // Another key opens nothing.
    reader.setEncryptionKey(std::string(key) + "x");
    // A wrong key shows as nullopt, not as an exception or a garbled dictionary, and the lookup by
    // name passes that on.
    EXPECT_EQ(reader.getDictionaryFromPasteboard(), std::nullopt);
    EXPECT_EQ(reader.getAppSettingsByName(name), std::nullopt);
  }
  // The store's removal wipes its board; a name never used wipes too.
  OrvSingleSignOn sso;
  EXPECT_TRUE(sso.wipePasteboard(std::string(kStoreA)));
  EXPECT_FALSE(platform::Pasteboard::withName(kStoreA, false));
  EXPECT_TRUE(sso.wipePasteboard(std::string("never-used")));
  EXPECT_FALSE(sso.wipePasteboard(std::nullopt));
  // Even the right ID and key find nothing after the wipe, and the log names the store that had no
  // board.
  sso.setStoreId(kStoreA);
  sso.setEncryptionKey("pasteboard-key-A");
  EXPECT_EQ(sso.getDataFromPasteboard(), std::nullopt);
  EXPECT_TRUE(consoleHas("getDataFromPasteboard: ERROR!! Fail to get UIPasteboard for store: " + std::string(kStoreA)));
  // The older general board shares nothing.
  int32_t code = 0;
  EXPECT_FALSE(OrvGeneralPasteBoard::GetDictionaryFromGeneralPasteBoard(nullptr, &code));
  // The code starts at 0, so the 4 must have been set by the call, which accepts a null first
  // argument.
  EXPECT_EQ(code, 4);
  EXPECT_EQ(OrvGeneralPasteBoard::PvSharedPB_GetInfoOfApp("app1"), std::nullopt);
}

TEST_F(SsoPasteboard, GroupKeysAreStableAcrossRestartsAndAFailedReadMakesNoNewKey) {
  auto a = PasteboardKeyStore::getKeyForSecurityGroup(std::string("sales"));
  ASSERT_TRUE(a);
  // A generated key is 32 lower-case hexadecimal digits, that is 16 bytes.
  EXPECT_TRUE(std::regex_match(*a, std::regex("^[0-9a-f]{32}$")));
  // No group, an empty group name and the name "default" share one key, while another name gets
  // its own.
  EXPECT_EQ(PasteboardKeyStore::getKeyForSecurityGroup(std::nullopt), PasteboardKeyStore::getKeyForSecurityGroup(std::string("")));
  EXPECT_EQ(PasteboardKeyStore::getKeyForSecurityGroup(std::string("default")),
            PasteboardKeyStore::getKeyForSecurityGroup(std::nullopt));
  EXPECT_NE(PasteboardKeyStore::getKeyForSecurityGroup(std::string("other")), a);
  // Another process (a restart) reads the same key.
  int pipeFd[2];
  ASSERT_EQ(::pipe(pipeFd), 0);
  pid_t child = ::fork();
  // The child leaves through _exit, so it neither runs the remaining tests nor the parent's exit
  // handlers.
  if (child == 0) {
    // "none" cannot equal a 32-digit key, so a failed lookup in the child shows up as a mismatch
    // in the parent.
    auto k = PasteboardKeyStore::getKeyForSecurityGroup(std::string("sales")).value_or("none");
    ssize_t n = ::write(pipeFd[1], k.data(), k.size());
    ::_exit(n == ssize_t(k.size()) ? 0 : 1);
  }
  ::close(pipeFd[1]);
  char buf[64] = {};
  // The parent has already closed its own writing end. If the child ends without writing, read
  // returns 0 instead of waiting; a count of 0 or below then becomes an empty string.
  ssize_t n = ::read(pipeFd[0], buf, sizeof buf);
  ::close(pipeFd[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), *a);
  // A stored key is answered as it is.
  ASSERT_TRUE(PasteboardKeyStore::saveKey("not-hex", std::string("odd")));
  EXPECT_EQ(PasteboardKeyStore::getKeyForSecurityGroup(std::string("odd")), "not-hex");

  // The keychain cannot be read: an error, and the old key survives.
  auto keyFile = platform::HostPaths::library() / "Keychain" / "items.key";
  ASSERT_TRUE(std::filesystem::exists(keyFile));
  // The original bytes are kept so that the file can be restored and the old items read again.
  std::string kept = testsupport::TempDir::read(keyFile);
  // tmp.write takes a path below the temporary directory, so the absolute path is made relative
  // first.
  tmp.write(std::filesystem::relative(keyFile, tmp.path()).string(), "bad");
  EXPECT_EQ(PasteboardKeyStore::getKeyForSecurityGroup(std::string("sales")), std::nullopt);
  // A group never used before gets no key either: while the keychain is unreadable, "no key yet"
  // cannot be told from "key not readable".
  EXPECT_EQ(PasteboardKeyStore::getKeyForSecurityGroup(std::string("fresh")), std::nullopt);
  tmp.write(std::filesystem::relative(keyFile, tmp.path()).string(), kept);
  // With the file restored the first key returns, so the failed reads neither replaced nor deleted
  // the stored item.
  EXPECT_EQ(PasteboardKeyStore::getKeyForSecurityGroup(std::string("sales")), a);
}

// --- the offline challenge ---------------------------------------------------------------------

class OfflineChallengeTest : public SsoTest {
 protected:
  void SetUp() override {
    SsoTest::SetUp();
    // The manual clock is set before the window and its controllers start, so that they run on the
    // time the driver advances.
    platform::setClock(&clock);
    auto home = std::make_shared<platform::ui::ViewController>();
    root = std::make_shared<platform::ui::NavigationController>(home);
    window.setRootViewController(root);
    window.makeKeyAndVisible();
    driver.runPending();
    addApp("app1", "App One", kStoreA, kAppScheme);
    // Records the refresh requests. The test uses the list to show that a refresh follows a match
    // only, and with which logged-on flag.
    storeLinks().updateSSOsharedData = [this](Store& s, bool loggedOn) { refreshed.push_back({s.storeUUID, loggedOn}); };
  }
  void TearDown() override {
    // The order matters: the link that refers to this fixture goes first, then pending interface
    // work runs out while the manual clock still exists, and only then is the clock removed.
    storeLinks().updateSSOsharedData = nullptr;
    driver.advance(1000);
    platform::setClock(nullptr);
    SsoTest::TearDown();
  }
  // Returns the credentials dialog only while it is on screen and undecided, else null. A dialog
  // that is closing after OK or Cancel no longer counts, so it is not answered a second time.
  RequestViewController* shown() {
    auto* nav = dynamic_cast<platform::ui::NavigationController*>(window.topViewController());
    auto* d = nav ? dynamic_cast<RequestViewController*>(nav->topViewController()) : nullptr;
    return d && d->isAppeared() && d->completion() == RequestViewController::kOpen ? d : nullptr;
  }
  // The challenge on a worker, the person typing the password (none: cancel).
  int32_t challenge(const std::string& store, const std::optional<std::string>& typed, std::string* title = nullptr) {
    // Starts at a value that is none of the expected answers, so a worker that never stored its
    // result would be noticed.
    int32_t result = -1;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      // This call waits for the person's answer, and the dialog runs on the main loop driven
      // below. Made on the test's own thread, it would wait for a loop nobody runs.
      result = OfflineChallenge::sharedInstance().doOfflineChallengeForStoreId(store, "app1");
      // Set after result, so a finished flag means the answer is there; the wake then lets the
      // main loop notice.
      done = true;
      platform::MainLoop::main().wake();
    });
    bool answered = false;
    // Each round moves the manual clock by 20 ms and really sleeps 1 ms, which gives the worker
    // time to run. The round limit ends the loop when no dialog appears.
    for (int i = 0; i < 2000 && !done; ++i) {
      driver.advance(20);
      if (auto* d = shown()) {
        // Lets the opening of the dialog finish before anything is typed or tapped.
        driver.advance(1000);
        if (answered) {
          // Asked again (the dialog refused the answer): give up.
          ADD_FAILURE() << "the dialog asked twice";
          driver.tapItem(*d->cancelBarButton());
          continue;
        }
        // Despite its name, title receives the text of the dialog's user field, read before the
        // dialog is closed.
        if (title) *title = d->fieldValueForName("User");
        if (typed) {
          auto* f = driver.findByTagAs<platform::ui::TextField>(d->fieldTagForName("Pass"));
          EXPECT_TRUE(f);
          if (f) driver.type(f, *typed);
          driver.tapItem(*d->okButton());
        } else {
          driver.tapItem(*d->cancelBarButton());
        }
        answered = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // result is a plain integer, so it is read only after the join.
    worker.join();
    driver.advance(1000);
    // A dialog must have appeared in each case, even for a store that has no verifier: the person
    // is asked first and refused afterwards.
    EXPECT_TRUE(answered);
    return result;
  }

  platform::ManualClock clock;
  platform::ui::Window window{{1024, 768}};
  std::shared_ptr<platform::ui::NavigationController> root;
  // Declared after window and clock because it is built from both, and members are initialised in
  // the order of their declaration.
  platform::ui::TestDriver driver{window, &clock};
  std::vector<std::pair<std::string, bool>> refreshed;
};

TEST_F(OfflineChallengeTest, AnswersZeroOneAndFour) {
  installManagedAppLinks();
  auto& oc = OfflineChallenge::sharedInstance();
  // No verifier kept: 1.
  EXPECT_EQ(challenge(kStoreB, std::string("anything")), OfflineChallenge::kNotMatched);
  // A password set on the store (its setPassword: calls the verifier's link).
  storeA->setPassword(base::SecretString("Secret-1"));
  auto verifier = oc.getPasswordKeyForStoreId(kStoreA);
  ASSERT_TRUE(verifier);
  EXPECT_EQ(verifier->size(), OfflineChallenge::kVerifierLength);
  // Two stores with one password keep different verifiers.
  oc.generateAndStorePasswordKey(base::SecretString("Secret-1"), kStoreB);
  EXPECT_NE(oc.getPasswordKeyForStoreId(kStoreB), verifier);
  // An empty password changes nothing.
  oc.generateAndStorePasswordKey(base::SecretString(""), kStoreA);
  // The empty password neither replaces nor removes the kept verifier, so the real password can
  // still be checked offline.
  EXPECT_EQ(oc.getPasswordKeyForStoreId(kStoreA), verifier);

  std::string user;
  EXPECT_EQ(challenge(kStoreA, std::nullopt), OfflineChallenge::kCancelled);
  EXPECT_FALSE(storeA->lastOfflineChallengeTimestamp);
  // Differs from the password only in the case of its first letter, so the comparison must be
  // exact.
  EXPECT_EQ(challenge(kStoreA, std::string("secret-1")), OfflineChallenge::kNotMatched);
  EXPECT_FALSE(storeA->lastOfflineChallengeTimestamp);
  // Neither the cancelled nor the failed attempts so far caused a refresh or set a timestamp.
  EXPECT_TRUE(refreshed.empty());
  EXPECT_EQ(challenge(kStoreA, std::string("Secret-1"), &user), OfflineChallenge::kMatched);
  EXPECT_EQ(user, "Work-user");
  EXPECT_TRUE(storeA->lastOfflineChallengeTimestamp);
  // Exactly one refresh, for the matched store, with the logged-on flag false: an offline match
  // does not count as a logon.
  EXPECT_EQ(refreshed, (std::vector<std::pair<std::string, bool>>{{kStoreA, false}}));
  // A second password replaces the first.
  oc.generateAndStorePasswordKey(base::SecretString("Second"), kStoreA);
  EXPECT_EQ(challenge(kStoreA, std::string("Secret-1")), OfflineChallenge::kNotMatched);
  EXPECT_EQ(challenge(kStoreA, std::string("Second")), OfflineChallenge::kMatched);
}

// Uses no fixture, so it points the host paths at its own directory and puts them back at the end,
// before that directory is removed.
TEST(OfflineChallengeVerifier, IsSaltedPbkdf2OfThePassword) {
  PORTIVO_REQUIRE_PROGRAM("python3");
  testsupport::TempDir dir;
  platform::HostPaths::setRootForTesting(dir.path());
  auto& oc = OfflineChallenge::sharedInstance();
  // The umlaut takes two bytes in UTF-8. Python encodes the same text explicitly, so the results
  // agree only if the password's UTF-8 bytes are used unchanged.
  oc.generateAndStorePasswordKey(base::SecretString("pässword"), "S");
  auto verifier = oc.getPasswordKeyForStoreId("S");
  ASSERT_TRUE(verifier);
  // The salt is the store's random value item.
  platform::SecretStore keychain;
  platform::SecQuery q;
  // The item is found by the store ID as account together with a fixed service name; exactly one
  // may match.
  q.match[platform::secattr::kAccount] = platform::secBytes("S");
  q.match[platform::secattr::kService] = platform::secBytes("RandomValue");
  std::vector<platform::SecItem> found;
  ASSERT_EQ(keychain.copyMatching(q, found), platform::SecStatus::Success);
  ASSERT_EQ(found.size(), 1u);
  // The stored value is Base64 text, not raw bytes. It is passed to Python in that form and
  // decoded there before use.
  std::string salt(found[0].value.begin(), found[0].value.end());
  std::string python;
  // The iteration count comes from the class constant, so the test follows a change to it. With no
  // length given, Python returns the 32 bytes of a SHA-256 digest, so the verifier must be that
  // long too.
  ASSERT_EQ(testsupport::runCommand(
                "python3 -c " +
                    ipctest::shellQuote("import sys, hashlib, base64; sys.stdout.write(hashlib.pbkdf2_hmac('sha256', 'pässword'.encode(), base64.b64decode(sys.argv[1]), " +
                                        std::to_string(OfflineChallenge::kIterations) + ").hex())") +
                    " " + ipctest::shellQuote(salt),
                &python),
            0);
  std::string hex;
  for (uint8_t b : *verifier) {
    static const char* h = "0123456789abcdef";
    hex += h[b >> 4];
    hex += h[b & 15];
  }
  EXPECT_EQ(hex, python);
  // The length rule applies to the decoded salt; the Base64 text in the keychain is longer.
  EXPECT_EQ(base::base64Decode(salt)->size(), OfflineChallenge::kRandomValueLength);
  platform::HostPaths::setRootForTesting({});
}

}  // namespace
