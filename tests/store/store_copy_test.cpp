// Copies, duplicates and recents of a store; which store an address means.
#include <gtest/gtest.h>

#include "platform/localized_strings.h"
#include "platform/notification_center.h"
#include "store/store_manager.h"
#include "store_manager_fixture.h"

namespace {

using namespace storetest;

std::shared_ptr<StoreGateway> gateway(const std::string& location) {
  auto g = std::make_shared<StoreGateway>();
  g->location = location;
  return g;
}

class StoreCopy : public ManagerTest {
 protected:
  std::shared_ptr<Store> filled() {
    auto s = makeStore("Work", "https://work.example/store");
    s->user = "alice";
    s->origAddress = "https://orig.example";
    s->allowSavePassword = true;
    s->ignoreCertErrors = true;
    s->webAppsAllowed = true;
    s->setLoggedIn(true);
    s->kqTunnelOpen = true;
    s->appHasBeenPopulated = true;
    s->useDSServiceViaLegacyKQEE = true;
    s->gatewayAuth = 4;
    s->kqType = 3;
    s->kqeeRewriteMode = 2;
    s->resourcesURL = "https://work.example/resources";
    s->certificateAuthServiceURL = "https://work.example/cert";
    s->clientCertificate = std::vector<uint8_t>{1, 2, 3};
    s->clientCertificateKey = base::SecretString("key");
    s->recents->push_back("one");
    (*s->fileTypeAssociation)["pdf"] = "Reader";
    s->gateways->push_back(gateway("https://gw1.example"));
    s->setLoginFormDetectedState(2);
    s->isOriginallyConnectingViaQn = false;  // after the setter, as a copy must keep it
    s->useSmartcardAuth = true;
    s->isMandatory = true;
    return s;
  }
};

TEST_F(StoreCopy, CopySharesWhatIsSharedAndCopiesValues) {
  auto src = filled();
  auto c = src->copy();
  EXPECT_EQ(c->storeUUID, src->storeUUID);
  EXPECT_EQ(c->pasteboardKey, src->pasteboardKey);
  EXPECT_EQ(c->applicationServices, src->applicationServices);
  EXPECT_EQ(c->recents, src->recents);
  EXPECT_EQ(c->fileTypeAssociation, src->fileTypeAssociation);
  EXPECT_TRUE(c->isLoggedIn());
  EXPECT_EQ(c->loginFormDetectedState(), 2);
  EXPECT_FALSE(c->isOriginallyConnectingViaQn);
  // Configuration URL made from the address on the way.
  EXPECT_EQ(c->getConfigURL(), src->getConfigURL());
  ASSERT_TRUE(c->getConfigURL());

  c->name = "Changed";
  EXPECT_EQ(src->name, "Work");
  c->recents->push_back("two");
  EXPECT_EQ(src->recents->size(), 2u);

  // The destination's own gateways stay in front; the records are shared.
  auto d = makeStore("Dest");
  auto own = gateway("https://own.example");
  d->gateways->push_back(own);
  src->shallowCopyToStore(*d);
  ASSERT_EQ(d->gateways->size(), 2u);
  EXPECT_EQ((*d->gateways)[0], own);
  EXPECT_EQ((*d->gateways)[1], (*src->gateways)[0]);
  EXPECT_NE(d->gateways, src->gateways);
}

TEST_F(StoreCopy, CopyingNeverDeletesTheSourcesPassword) {
  auto src = makeStore("Work");
  putKeychainPassword(src->storeUUID, "in-keychain");
  src->setUpgradePassword(base::SecretString("run-only"));  // deletes the keychain item itself
  putKeychainPassword(src->storeUUID, "in-keychain");
  auto c = src->copy();
  EXPECT_EQ(reveal(c->upgradePassword()), "run-only");
  EXPECT_EQ(keychainPassword(src->storeUUID), "in-keychain");
}

TEST_F(StoreCopy, CloneHasItsOwnIdentityAndNoLogonState) {
  auto src = filled();
  auto d = src->clonedStore();
  EXPECT_NE(d->storeUUID, src->storeUUID);
  EXPECT_EQ(d->storeUUID.size(), 32u);
  EXPECT_NE(d->pasteboardKey, src->pasteboardKey);
  EXPECT_NE(d->applicationServices, src->applicationServices);
  EXPECT_TRUE(d->applicationServices);
  EXPECT_EQ(d->name, "Work Copy");
  EXPECT_EQ(d->user, "");
  EXPECT_FALSE(d->isLoggedIn());
  EXPECT_FALSE(d->kqTunnelOpen);
  EXPECT_FALSE(d->appHasBeenPopulated);
  EXPECT_FALSE(d->appTree);
  EXPECT_TRUE(d->recents && d->recents->empty());
  EXPECT_NE(d->recents, src->recents);
  EXPECT_TRUE(d->fileTypeAssociation->empty());
  EXPECT_FALSE(d->clientCertificate);
  EXPECT_FALSE(d->clientCertificateKey);
  // Kept: server settings, gateways (shared records), service addresses.
  EXPECT_EQ(d->origAddress, src->origAddress);
  EXPECT_TRUE(d->allowSavePassword && d->ignoreCertErrors && d->webAppsAllowed);
  EXPECT_EQ(d->gatewayAuth, 4);
  EXPECT_EQ(d->kqType, 3);
  EXPECT_EQ(d->kqeeRewriteMode, 2);
  EXPECT_EQ(d->resourcesURL, src->resourcesURL);
  EXPECT_EQ(d->certificateAuthServiceURL, src->certificateAuthServiceURL);
  ASSERT_EQ(d->gateways->size(), 1u);
  EXPECT_EQ((*d->gateways)[0], (*src->gateways)[0]);
  EXPECT_EQ(d->loginFormDetectedState(), 2);
  EXPECT_FALSE(d->isOriginallyConnectingViaQn);
  EXPECT_TRUE(d->useSmartcardAuth && d->isMandatory);
  // Nothing of the source's changed.
  EXPECT_EQ(src->user, "alice");
  EXPECT_TRUE(src->isLoggedIn());
  EXPECT_EQ(src->recents->size(), 1u);

  // Without a translation of the suffix the name stays as it was.
  platform::LocalizedStrings::main().setResourceDirectoryForTesting(tmp.path());
  EXPECT_EQ(src->clonedStore()->name, "Work");
  platform::LocalizedStrings::main().setResourceDirectoryForTesting({});
}

TEST_F(StoreCopy, Recents) {
  auto s = add("Work");
  ScriptedApp app;
  app.name = "Calc";
  std::vector<std::string> posted;
  auto& center = platform::NotificationCenter::defaultCenter();
  auto token = center.addObserver("", [&](const platform::Notification& n) {
    if (n.name.rfind("StoreDid", 0) == 0 && n.sender == s.get()) posted.push_back(n.name);
  });
  platform::MainLoop::main().runPending();
  advance(200);
  s->addRecent(app, false);
  s->addRecent(app, true);
  EXPECT_EQ(*s->recents, std::vector<std::string>{"Calc"});
  EXPECT_TRUE(app.recent);
  EXPECT_EQ(posted, std::vector<std::string>{"StoreDidAddRecentApplication"});
  EXPECT_TRUE(manager().isWritePending());
  advance(200);

  ScriptedApp other;
  other.name = "Other";
  other.recent = true;
  s->removeRecent(other);  // not listed: the mark still goes, and the list is written
  EXPECT_FALSE(other.recent);
  EXPECT_TRUE(manager().isWritePending());
  s->removeRecent(app);
  EXPECT_TRUE(s->recents->empty());
  EXPECT_FALSE(app.recent);
  EXPECT_EQ(posted.size(), 3u);
  center.removeObserver(token);
}

class StoreAddress : public ManagerTest {
 protected:
  // A store whose configuration URL is given (no client makes one).
  std::shared_ptr<Store> listed(const std::string& name, const std::string& address, const std::string& config = "") {
    auto s = add(name, address);
    s->setConfigURL(config.empty() ? address : config);
    return s;
  }
  std::string found(const std::optional<std::string>& address) {
    auto s = manager().storeForAddress(address);
    return s ? s->name.value_or("?") : "(none)";
  }
};

TEST_F(StoreAddress, SixStages) {
  listed("Case", "https://Case.Example/Store/Path", "https://case.example/store/path");
  auto gw = listed("ViaGateway", "https://inside.example/x");
  gw->gateways->push_back(gateway("https://gateway.example/logon"));
  listed("Port", "https://port.example:8443/some/path", "https://port.example:8443/cfg");
  listed("Bare", "bare.example", "https://other.example/config.xml");
  listed("Twin1", "https://twin.example/one");
  listed("Twin2", "https://twin.example/two");

  struct Case {
    std::optional<std::string> address;
    const char* want;
  } cases[] = {
      // Stage 1: no scheme means https; host and path compared lower-cased.
      {"CASE.example/STORE/path/", "Case"},
      {"https://case.example/store/path", "Case"},
      // The scheme as written takes part in the first stages
      // (found by the host alone in the last stage).
      {"HTTPS://case.example/store/path/other", "Case"},
      // A gateway's location in K1 form.
      {"gateway.example/logon", "ViaGateway"},
      // Stage 2: scheme, host, port and path of the configuration URL.
      {"https://port.example:8443/cfg", "Port"},
      // Stage 3: the one store on that host and port.
      {"port.example:8443", "Port"},
      {"port.example:8443/elsewhere", "Port"},
      // Stage 4 cannot see a store address without a scheme; stage 6 can.
      {"bare.example", "Bare"},
      {"https://bare.example/any", "Bare"},
      // Two stores on one host, a third path: nothing.
      {"https://twin.example/three", "(none)"},
      {"twin.example", "(none)"},
      {"https://twin.example/one", "Twin1"},
      // Unparsable or empty input.
      {"", "(none)"},
      {std::nullopt, "(none)"},
      {"https://exa mple.com/", "(none)"},
      {"http://[::1", "(none)"},
      {"::::", "(none)"},
  };
  for (auto& c : cases) EXPECT_EQ(found(c.address), c.want) << c.address.value_or("(none)");
}

TEST_F(StoreAddress, LooseKeysNeedOneMatch) {
  // Stage 5: host and port alone, one store only.
  listed("Http", "http://h5.example:8080/a", "http://h5.example:8080/cfg");
  EXPECT_EQ(found("ftp://h5.example:8080/b"), "Http");
  listed("Http2", "http://h5.example:8080/b2", "http://h5.example:8080/cfg2");
  EXPECT_EQ(found("ftp://h5.example:8080/b"), "(none)");
  // Addresses that do not parse on the store side never match each other.
  listed("Broken", "not a url", "also not");
  EXPECT_EQ(found("not a url"), "(none)");
}

TEST_F(StoreAddress, EmptyListFindsNothing) { EXPECT_EQ(found("https://any.example"), "(none)"); }

}  // namespace
