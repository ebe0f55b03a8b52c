#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "platform/atomic_file.h"
#include "store/store.h"
#include "store_fixture.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/source_dir.h"

namespace {

using namespace storetest;
using platform::ArchiveDate;
using platform::ArchiveDictionary;

// Stands in for the catalogue tree and the device record until their classes exist.
struct ProbeNode : platform::Archivable {
  std::string label;
  std::string archiveClassName() const override { return "ProbeNode"; }
  void encode(platform::KeyedArchiver& a) const override { a.encode("label", label); }
};

void registerProbe() {
  platform::KeyedUnarchiver::registerClass("ProbeNode", [](platform::KeyedUnarchiver& u) {
    auto n = std::make_shared<ProbeNode>();
    n->label = u.decodeString("label");
    return n;
  });
}

std::string show(const Store::Text& t) { return t ? "'" + *t + "'" : "none"; }
std::string show(const Store::Bytes& b) {
  if (!b) return "none";
  std::string s;
  for (uint8_t x : *b) s += std::to_string(x) + ",";
  return s;
}
std::string show(const Store::Date& d) { return d ? std::to_string(d->secondsSinceReference) : "none"; }
std::string show(const Store::Dictionary& d) {
  if (!d) return "none";
  std::string s;
  for (auto& [k, v] : *d) s += k + "=" + (v.get<std::string>() ? *v.get<std::string>() : "?") + ";";
  return s;
}
std::string show(const std::shared_ptr<platform::Archivable>& o) {
  auto p = std::dynamic_pointer_cast<ProbeNode>(o);
  return p ? "probe " + p->label : "none";
}

class StoreRecord : public StoreTest {
 protected:
  std::shared_ptr<Store> roundTrip(const std::shared_ptr<Store>& s) {
    base::Error err;
    auto back = unarchiveStoreList(archiveStoreList({s}), &err);
    EXPECT_TRUE(back) << err.description();
    if (!back || back->size() != 1) return nullptr;
    return back->front();
  }

  // Writes the JSON description as a keyed archive through Python's plistlib.
  std::vector<uint8_t> pythonArchive(const std::string& json) { return storetest::pythonArchive(tmp, json); }

  std::shared_ptr<Store> readOld(const std::string& storeFields) {
    base::Error err;
    auto stores = unarchiveStoreList(pythonArchive("[{\"$class\": \"Store\"" + storeFields + "}]"), &err);
    EXPECT_TRUE(stores) << err.description();
    if (!stores || stores->size() != 1) return nullptr;
    return stores->front();
  }
};

TEST_F(StoreRecord, EveryArchivedKeyRoundTrips) {
  registerProbe();
  struct Row {
    const char* key;
    std::function<void(Store&)> set;
    std::function<std::string(const Store&)> get;
  };
  auto flag = [](const char* key, bool Store::*m, bool value) {
    return Row{key, [=](Store& s) { s.*m = value; }, [=](const Store& s) { return std::to_string(s.*m); }};
  };
  auto text = [](const char* key, Store::Text Store::*m, const char* value) {
    return Row{key, [=](Store& s) { s.*m = value; }, [=](const Store& s) { return show(s.*m); }};
  };
  auto int32 = [](const char* key, int32_t Store::*m, int32_t value) {
    return Row{key, [=](Store& s) { s.*m = value; }, [=](const Store& s) { return std::to_string(s.*m); }};
  };
  auto date = [](const char* key, Store::Date Store::*m, double value) {
    return Row{key, [=](Store& s) { s.*m = ArchiveDate{value}; }, [=](const Store& s) { return show(s.*m); }};
  };
  auto dict = [](const char* key, Store::Dictionary Store::*m) {
    return Row{key, [=](Store& s) { *(s.*m) = ArchiveDictionary{{"doc", std::string(key)}}; },
               [=](const Store& s) { return show(s.*m); }};
  };
  auto object = [](const char* key, std::shared_ptr<platform::Archivable> Store::*m) {
    return Row{key,
               [=](Store& s) {
                 auto n = std::make_shared<ProbeNode>();
                 n->label = key;
                 s.*m = n;
               },
               [=](const Store& s) { return show(s.*m); }};
  };
  std::vector<Row> rows = {
      {"storeUUID", [](Store& s) { s.storeUUID = "0123456789abcdef0123456789abcdef"; },
       [](const Store& s) { return s.storeUUID; }},
      text("name", &Store::name, "Work"),
      text("address", &Store::address, "store.example.test"),
      text("origAddress", &Store::origAddress, "me@example.test"),
      text("user", &Store::user, "jo"),
      text("domain", &Store::domain, "CORP"),
      {"configURL", [](Store& s) { s.setConfigURL("https://store.example.test/discovery"); },
       [](const Store& s) { return show(const_cast<Store&>(s).getConfigURL()); }},
      {"certId", [](Store& s) { s.certId = std::vector<uint8_t>{0, 7, 255}; },
       [](const Store& s) { return show(s.certId); }},
      text("certName", &Store::certName, "my cert \xc3\xa9"),
      flag("useQRF", &Store::useQuorAppFundamentals, true),
      flag("useWebInterface", &Store::useWebInterface, true),
      flag("useDSService", &Store::useDSService, true),
      flag("useDSServiceViaLegacyKQEE", &Store::useDSServiceViaLegacyKQEE, true),
      flag("useGateway", &Store::useGateway, true),
      flag("useQuorDesktop", &Store::useQuorDesktop, true),
      flag("useGatewayWithKmv", &Store::useGatewayWithKmv, true),
      flag("useAutoConfigure", &Store::useAutoConfigure, true),
      int32("kqType", &Store::kqType, 3),
      int32("kqeeRewriteMode", &Store::kqeeRewriteMode, -7),
      int32("gatewayAuth", &Store::gatewayAuth, 4),
      flag("allowSavePassword", &Store::allowSavePassword, true),
      flag("allowSavePasswordUser", &Store::allowSavePasswordUser, true),
      flag("allowChangePassword", &Store::allowChangePassword, false),
      flag("addressNotValidated", &Store::addressNotValidated, true),
      flag("appHasBeenPopulated", &Store::appHasBeenPopulated, true),
      flag("rsaSoftTokenEnabled", &Store::rsaSoftTokenEnabled, false),
      flag("webAppsAllowed", &Store::webAppsAllowed, true),
      flag("ignoreCertErrors", &Store::ignoreCertErrors, true),
      flag("requiresClientCert", &Store::requiresClientCert, true),
      flag("isDomainFromClientCert", &Store::isDomainFromClientCert, true),
      object("appTree", &Store::appTree),
      {"recents", [](Store& s) { *s.recents = {"Word", "Excel"}; },
       [](const Store& s) { return s.recents->size() == 2 ? (*s.recents)[0] + "," + (*s.recents)[1] : "?"; }},
      flag("hadTrustedCert", &Store::hadTrustedCert, true),
      {"gateways",
       [](Store& s) {
         for (const char* n : {"gw1", "gw2"}) {
           auto g = std::make_shared<StoreGateway>();
           g->name = n;
           s.gateways->push_back(g);
         }
       },
       [](const Store& s) {
         std::string out;
         for (auto& g : *s.gateways) out += show(g->name);
         return out;
       }},
      {"internalBeacons",
       [](Store& s) {
         auto b = std::make_shared<StoreBeacon>();
         b->location = "http://inside.test";
         s.internalBeacons->push_back(b);
       },
       [](const Store& s) { return s.internalBeacons->size() == 1 ? show(s.internalBeacons->at(0)->location) : "?"; }},
      {"externalBeacons",
       [](Store& s) {
         auto b = std::make_shared<StoreBeacon>();
         b->location = "http://outside.test";
         b->dsConfirmed = true;
         s.externalBeacons->push_back(b);
       },
       [](const Store& s) {
         return s.externalBeacons->size() == 1
                    ? show(s.externalBeacons->at(0)->location) + std::to_string(s.externalBeacons->at(0)->dsConfirmed)
                    : "?";
       }},
      text("defaultGateway", &Store::defaultGateway, "https://gw.example.test"),
      text("resourcesURL", &Store::resourcesURL, "https://r.test"),
      text("sessionsURL", &Store::sessionsURL, "https://s.test"),
      text("stowboxURL", &Store::stowboxURL, "https://files.test"),
      dict("fileTypeAssociation", &Store::fileTypeAssociation),
      {"pasteboardKey", [](Store& s) { s.pasteboardKey = "fedcba9876543210fedcba9876543210"; },
       [](const Store& s) { return s.pasteboardKey; }},
      date("lastHvcRefresh", &Store::lastHvcRefresh, 7.5e8),
      date("lastOfflineChallengeTimestamp", &Store::lastOfflineChallengeTimestamp, -12.25),
      object("registeredDevice", &Store::registeredDevice),
      text("deviceId", &Store::deviceId, "dev-1"),
      text("deviceState", &Store::deviceState, "Lock"),
      text("deviceRegistrationURL", &Store::deviceRegistrationURL, "https://reg.test"),
      text("mamLocateVaultsUrl", &Store::mamLocateVaultsUrl, "https://vaults.test"),
      text("policyServiceURL", &Store::policyServiceURL, "https://policy.test"),
      text("staTicketServiceURL", &Store::staTicketServiceURL, "https://sta.test"),
      flag("supportsPolicyService", &Store::supportsPolicyService, true),
      dict("registrationKeys", &Store::registrationKeys),
      text("certificateAuthServiceURL", &Store::certificateAuthServiceURL, "https://ca.test"),
      flag("useSmartcardAuth", &Store::useSmartcardAuth, true),
      flag("useTouchIDAuth", &Store::useTouchIDAuth, true),
      {"loginFormDetectedState", [](Store& s) { s.setLoginFormDetectedState(3); },
       [](const Store& s) { return std::to_string(s.loginFormDetectedState()); }},
      flag("isMandatory", &Store::isMandatory, true),
  };

  auto fresh = std::make_shared<Store>();
  auto s = std::make_shared<Store>();
  for (auto& r : rows) {
    r.set(*s);
    EXPECT_NE(r.get(*s), r.get(*fresh)) << r.key << ": the table must set a value a new store lacks";
  }
  auto bytes = archiveStoreList({s});
  std::string plain(bytes.begin(), bytes.end());
  auto back = roundTrip(s);
  ASSERT_TRUE(back);
  for (auto& r : rows) {
    EXPECT_EQ(r.get(*back), r.get(*s)) << r.key;
    EXPECT_NE(plain.find(r.key), std::string::npos) << r.key << " is not in the archive";
  }
  // Derived, and never archived.
  EXPECT_NE(plain.find("tokenRequired"), std::string::npos);
  EXPECT_TRUE(back->tokenRequired());
  EXPECT_EQ(plain.find("password"), std::string::npos);
}

TEST_F(StoreRecord, DecodingDropsTheRunsStateAndRefillsWhatIsDerived) {
  auto s = std::make_shared<Store>();
  s->address = "a.test";
  s->setConfigURL("http://a.test/config.xml");
  s->setLoggedIn(true);
  s->kqTunnelOpen = true;
  s->token = base::SecretString("123456");
  s->pin = base::SecretString("0000");
  s->authToken = base::SecretString("tok");
  (*s->storeCookies)["http://a.test"] = "c=1";
  s->smartcardCertificateInfo = std::make_shared<ArchiveDictionary>(ArchiveDictionary{{"cn", "card"}});
  s->setLoginFormDetectedState(2);
  ASSERT_TRUE(s->isOriginallyConnectingViaQn);
  s->gatewayAuth = 5;
  auto back = roundTrip(s);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->isLoggedIn());
  EXPECT_FALSE(back->kqTunnelOpen);
  EXPECT_FALSE(back->token);
  EXPECT_FALSE(back->pin);
  EXPECT_FALSE(back->authToken);
  ASSERT_TRUE(back->storeCookies);
  EXPECT_TRUE(back->storeCookies->empty());
  ASSERT_TRUE(back->smartcardCertificateInfo);
  EXPECT_TRUE(back->smartcardCertificateInfo->empty());
  EXPECT_EQ(back->loginFormDetectedState(), 2);
  EXPECT_FALSE(back->isOriginallyConnectingViaQn);
  EXPECT_TRUE(back->tokenRequired());
  EXPECT_FALSE(back->imageCache);
  // A new catalogue, built from the decoded tree.
  ASSERT_EQ(calls.catalogues.size(), 2u);  // the new store's and the decoded one's
  EXPECT_EQ(back->applicationServices, calls.catalogues.back());
  EXPECT_EQ(calls.catalogues.back()->store, back.get());
  EXPECT_EQ(calls.catalogues.back()->parsed, 1);
}

TEST_F(StoreRecord, NewStoreDefaultsAndIdentifiers) {
  Store s;
  EXPECT_EQ(s.storeUUID.size(), 32u);
  EXPECT_EQ(s.pasteboardKey.size(), 32u);
  EXPECT_NE(s.storeUUID, s.pasteboardKey);
  EXPECT_EQ(s.name, "");
  EXPECT_EQ(s.getConfigURL(), "http:///morvath/config.xml");  // made by the agent-service client
  EXPECT_TRUE(s.allowChangePassword);
  EXPECT_TRUE(s.rsaSoftTokenEnabled);
  EXPECT_FALSE(s.allowSavePassword);
  EXPECT_EQ(s.loginFormDetectedState(), 1);
  EXPECT_FALSE(s.defaultGateway);
  EXPECT_FALSE(s.certificateAuthServiceURL);
  EXPECT_TRUE(s.recents && s.gateways && s.internalBeacons && s.externalBeacons && s.fileTypeAssociation &&
              s.registrationKeys && s.storeCookies && s.imageCache);
  EXPECT_EQ(s.applicationServices, calls.catalogues.at(0));
  EXPECT_EQ(calls.catalogues.at(0)->store, &s);

  Store named("given-id");
  EXPECT_EQ(named.storeUUID, "given-id");
  EXPECT_EQ(named.pasteboardKey.size(), 32u);

  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto id = Store::newUUID();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
}

TEST_F(StoreRecord, StoreTypeFromItsFlags) {
  struct {
    bool web, desktop, gateway, ds, dsLegacy;
    uint32_t type;
    const char* text;
  } cases[] = {
      {false, false, false, false, false, 2, "morvath_type"},
      {true, false, false, false, false, 1, "webinterface_type"},
      {true, true, false, false, false, 4, "quordesktop_type"},
      {false, true, false, false, false, 4, "quordesktop_type"},
      {true, true, true, false, false, 3, "keystal_type"},
      {true, true, true, true, false, 5, "delivery_services"},
      {false, false, false, false, true, 6, "bazarra_via_LegacyKQEE"},
      {true, true, true, true, true, 6, "bazarra_via_LegacyKQEE"},
  };
  for (auto& c : cases) {
    Store s;
    s.useWebInterface = c.web;
    s.useQuorDesktop = c.desktop;
    s.useGateway = c.gateway;
    s.useDSService = c.ds;
    s.useDSServiceViaLegacyKQEE = c.dsLegacy;
    EXPECT_EQ(s.storeType(), c.type) << c.text;
    EXPECT_EQ(s.storeTypeDescription(), c.text);
  }
}

TEST_F(StoreRecord, CodeTextsAndTokenRequired) {
  const char* editions[] = {"Unknown", "standard_type", "advanced_type", "enterprise_type", "Unknown"};
  const char* auths[] = {"Unknown",          "GatewayAuthNone",      "GatewayAuthDomain",     "GatewayAuthRSA",
                         "GatewayAuthSMS",   "GatewayAuthDomainRSA", "GatewayAuthCert",       "GatewayAuthCertDomain",
                         "GatewayAuthCertRSA", "GatewayKnows",       "GatewayAuthSmartCard", "Unknown"};
  Store s;
  for (int code = -1; code <= 11; ++code) {
    s.kqType = s.gatewayAuth = code;
    std::string edition = code >= 0 && code <= 4 ? editions[code] : "Unknown";
    std::string auth = code >= 0 ? auths[code] : "Unknown";
    EXPECT_EQ(s.kqTypeDescription(), edition) << code;
    EXPECT_EQ(s.gatewayAuthDescription(), auth) << code;
    EXPECT_EQ(s.tokenRequired(), code == 3 || code == 4 || code == 5) << code;
  }
}

TEST_F(StoreRecord, SoftTokenNeedsTokenKitAndPermission) {
  struct {
    int32_t auth;
    bool installed, enabled, expected;
  } cases[] = {{3, true, true, true}, {5, true, true, true}, {2, true, true, false},
               {3, false, true, false}, {3, true, false, false}};
  for (auto& c : cases) {
    Store s;
    s.gatewayAuth = c.auth;
    softTokenInstalled = c.installed;
    s.rsaSoftTokenEnabled = c.enabled;
    EXPECT_EQ(s.useSoftToken(), c.expected) << c.auth << c.installed << c.enabled;
  }
}

TEST_F(StoreRecord, ConfigUrlIsMadeOnceByTheStoresKindOfClient) {
  Store s;
  s.address = "store.test";
  s.setConfigURL(std::nullopt);
  EXPECT_EQ(s.getConfigURL(), "http://store.test/morvath/config.xml");
  EXPECT_EQ(s.getConfigURL(), "http://store.test/morvath/config.xml");
  ASSERT_EQ(calls.clients.size(), 1u);
  EXPECT_EQ(calls.clients[0]->configCalls, 1);
  EXPECT_EQ(calls.clients[0]->store(), &s);
  // The client is kept when the flags change, until someone drops it.
  s.useDSService = true;
  EXPECT_EQ(s.storeService(), calls.clients[0]);
  s.setStoreService(nullptr);
  s.setConfigURL("");
  EXPECT_EQ(s.getConfigURL(), "http://store.test/ds/config.xml");
  EXPECT_EQ(calls.clients.size(), 2u);
  // Without a scripted one a store-services store makes its DSManager.
  storeLinks().makeDSManager = nullptr;
  Store t;
  t.useDSService = true;
  t.address = "store.test";
  ASSERT_TRUE(t.storeService());
  EXPECT_EQ(t.storeService()->store(), &t);
  EXPECT_EQ(t.getConfigURL(), "http://store.test/discovery");
  // Without a factory the agent-service manager cannot be made.
  storeLinks().makeMorvathManager = nullptr;
  Store u;
  EXPECT_FALSE(u.storeService());
  EXPECT_EQ(u.getConfigURL(), "");
}

TEST_F(StoreRecord, PlistutilShowsTheClassAndKeys) {
  PORTIVO_REQUIRE_PROGRAM("plistutil");
  auto s = std::make_shared<Store>();
  s->name = "Work";
  auto g = std::make_shared<StoreGateway>();
  g->location = "https://gw.test";
  s->gateways->push_back(g);
  auto b = std::make_shared<StoreBeacon>();
  s->internalBeacons->push_back(b);
  ASSERT_EQ(platform::writeFileAtomically(tmp / "list.archive", archiveStoreList({s})), "");
  std::string out;
  ASSERT_EQ(testsupport::runCommand("plistutil -i '" + (tmp / "list.archive").string() + "'", &out), 0) << out;
  for (const char* want : {"<string>Store</string>", "<string>StoreGateway</string>", "<string>StoreBeacon</string>",
                           "<key>storeUUID</key>", "<key>pasteboardKey</key>", "<key>fileVersion</key>",
                           "<key>useQRF</key>", "<key>rewriteMode</key>", "<key>dsConfirmed</key>",
                           "<string>Work</string>", "<string>https://gw.test</string>"})
    EXPECT_NE(out.find(want), std::string::npos) << want;
}

TEST_F(StoreRecord, OldArchivesAreBroughtUpToDate) {
  // Python's plistlib writes them, in the archiver's layout.
  auto noId = readOld(R"j(, "name": "old", "pasteboardKey": "(null)", "loginFormDetectedState": 2,
                         "allowSavePassword": true)j");
  ASSERT_TRUE(noId);
  EXPECT_EQ(noId->name, "old");
  EXPECT_EQ(noId->storeUUID.size(), 32u);
  EXPECT_EQ(noId->pasteboardKey.size(), 32u);
  EXPECT_NE(noId->pasteboardKey, "(null)");
  EXPECT_EQ(noId->loginFormDetectedState(), 2);
  EXPECT_FALSE(noId->isOriginallyConnectingViaQn);
  // Unlike a new store: absent means NO.
  EXPECT_FALSE(noId->allowChangePassword);
  EXPECT_FALSE(noId->rsaSoftTokenEnabled);
  EXPECT_TRUE(noId->recents && noId->recents->empty());
  EXPECT_TRUE(noId->gateways && noId->gateways->empty());
  EXPECT_TRUE(noId->registrationKeys && noId->registrationKeys->empty());
  EXPECT_FALSE(noId->address);
  // A store written before file version 2 carried its password: it becomes
  // the run's password and the keychain copy goes.
  for (const char* version : {"", R"(, "fileVersion": 1)", R"(, "fileVersion": 0)"}) {
    SCOPED_TRACE(version);
    putKeychainPassword("0123456789abcdef0123456789abcdef", "keychain-pw");
    auto v1 = readOld(R"(, "storeUUID": "0123456789abcdef0123456789abcdef", "password": "s3cr\u00e9t",
                         "allowSavePassword": true, "allowSavePasswordUser": true)" + std::string(version));
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->storeUUID, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(reveal(v1->upgradePassword()), "s3cr\xc3\xa9t");
    EXPECT_FALSE(keychainPassword(v1->storeUUID));
    EXPECT_EQ(reveal(v1->password()), "s3cr\xc3\xa9t");
  }

  putKeychainPassword("fedcba9876543210fedcba9876543210", "kept");
  auto v2 = readOld(R"(, "storeUUID": "fedcba9876543210fedcba9876543210", "password": "ignored",
                       "allowSavePassword": true, "allowSavePasswordUser": true, "fileVersion": 2)");
  ASSERT_TRUE(v2);
  EXPECT_FALSE(v2->upgradePassword());
  EXPECT_EQ(keychainPassword(v2->storeUUID), "kept");
  EXPECT_EQ(reveal(v2->password()), "kept");

  // A store that may not keep its password loses the keychain copy on reading.
  putKeychainPassword("00000000000000000000000000000001", "leftover");
  auto notAllowed = readOld(R"(, "storeUUID": "00000000000000000000000000000001", "fileVersion": 2)");
  ASSERT_TRUE(notAllowed);
  EXPECT_FALSE(keychainPassword(notAllowed->storeUUID));
}

TEST_F(StoreRecord, WrongValueKindsReadAsDefaults) {
  auto s = readOld(R"(, "storeUUID": 12, "name": true, "kqType": "three", "useGateway": "yes",
                      "recents": ["a", 3, "b"], "gateways": [{"$class": "StoreBeacon", "location": "x"}],
                      "fileTypeAssociation": "none", "lastHvcRefresh": "today", "certId": "text",
                      "fileVersion": "2", "password": 99)");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->storeUUID.size(), 32u);
  EXPECT_FALSE(s->name);
  EXPECT_EQ(s->kqType, 0);
  EXPECT_FALSE(s->useGateway);
  EXPECT_EQ(*s->recents, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(s->gateways->empty());
  EXPECT_TRUE(s->fileTypeAssociation->empty());
  EXPECT_FALSE(s->lastHvcRefresh);
  EXPECT_FALSE(s->certId);
  EXPECT_FALSE(s->upgradePassword());
}

TEST_F(StoreRecord, UndecodableListsAreErrors) {
  auto good = archiveStoreList({std::make_shared<Store>()});
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"no bytes", {}},
      {"cut in half", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
      {"root not a list", platform::KeyedArchiver::archive(ArchiveDictionary{{"a", 1}})},
      {"entry not a store", platform::KeyedArchiver::archive(platform::ArchiveArray{"text"})},
      {"gateway as an entry",
       platform::KeyedArchiver::archive(platform::ArchiveArray{std::shared_ptr<platform::Archivable>(
           std::make_shared<StoreGateway>())})},
      {"unknown class", pythonArchive(R"([{"$class": "Elsewhere"}])")},
  };
  for (auto& [name, bytes] : cases) {
    base::Error err;
    EXPECT_FALSE(unarchiveStoreList(bytes, &err)) << name;
    EXPECT_EQ(err.domain, platform::kArchiveErrorDomain) << name;
  }
  for (size_t i = 8; i < good.size(); i += 5) {  // flipped bytes: never a crash
    auto b = good;
    b[i] ^= 0x5a;
    (void)unarchiveStoreList(b);
  }
  auto empty = unarchiveStoreList(archiveStoreList({}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(StoreRecord, DescriptionListsTheStoreButNoSecret) {
  Store s;
  s.name = "Work";
  s.gatewayAuth = 3;
  s.kqType = 3;
  s.token = base::SecretString("TOKEN-778899");
  s.pin = base::SecretString("PIN-4321");
  s.authToken = base::SecretString("AUTH-TOKEN-1");
  s.saaSToken = base::SecretString("SAAS-TOKEN-2");
  s.allowSavePassword = s.allowSavePasswordUser = true;
  s.setPassword(base::SecretString("Pa55-word"));
  auto g = std::make_shared<StoreGateway>();
  g->name = "gw";
  s.gateways->push_back(g);
  auto b = std::make_shared<StoreBeacon>();
  b->location = "http://in.test";
  s.internalBeacons->push_back(b);
  auto app = std::make_shared<ScriptedApp>();
  app->name = "Word";
  calls.catalogues.at(0)->apps.push_back(app);
  std::string d = s.description();
  for (const char* want : {"UUID:    ", "name:    Work\n", "store type:           morvath_type\n",
                           "KQ Type:              enterprise_type\n", "token Required:       1\n",
                           "KQ Auth Type:         GatewayAuthRSA\n", "Callenge:         (null)\n", "app Word\n",
                           "Gateways - \nName:    gw\n", "Internal beacons - \nLocation:    http://in.test\n",
                           "External beacons - \n\n"})
    EXPECT_NE(d.find(want), std::string::npos) << want << "\n" << d;
  for (const std::string& secret : {std::string("TOKEN-778899"), std::string("PIN-4321"), std::string("AUTH-TOKEN"),
                                    std::string("SAAS-TOKEN"), std::string("Pa55-word"),
                                    Store::encryptPassword(base::SecretString("Pa55-word")).reveal()})
    EXPECT_EQ(d.find(secret), std::string::npos) << secret;
}

TEST_F(StoreRecord, IconsRefreshedTellsItsObservers) {
  Store s;
  int told = 0;
  auto token = s.addIconsRefreshedObserver([&](Store& who) {
    EXPECT_EQ(&who, &s);
    ++told;
  });
  s.setIconsRefreshed(true);
  s.setIconsRefreshed(true);
  s.setIconsRefreshed(false);
  EXPECT_EQ(told, 3);
  EXPECT_FALSE(s.iconsRefreshed());
  s.removeIconsRefreshedObserver(token);
  s.setIconsRefreshed(true);
  EXPECT_EQ(told, 3);
}

// --- gateways and beacons -------------------------------------------------------------

class StoreBeaconGateway : public StoreRecord {};

TEST_F(StoreBeaconGateway, AllValuesRoundTrip) {
  auto s = std::make_shared<Store>();
  auto g = std::make_shared<StoreGateway>();
  g->name = "Main";
  g->location = "https://gw.test";
  g->gatewayType = 3;
  g->gatewayAuthType = 10;
  g->defaultGateway = true;
  g->rewriteMode = "Direct";
  g->userTrusted = true;
  g->serverTrusted = true;
  s->gateways->push_back(g);
  auto b = std::make_shared<StoreBeacon>();
  b->location = "http://beacon.test";
  b->setDsConfirmed(true);
  s->externalBeacons->push_back(b);
  auto back = roundTrip(s);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->gateways->size(), 1u);
  EXPECT_EQ(back->gateways->at(0)->description(), g->description());
  EXPECT_EQ(g->description(),
            "Name:    Main\nLocation:    https://gw.test\nGateway type:    3\nGateway auth type:    10\n"
            "Default gateway:    1\nRewrite mode:    Direct\nUser trusted:    1\nServer trusted:    1\n");
  ASSERT_EQ(back->externalBeacons->size(), 1u);
  EXPECT_TRUE(back->externalBeacons->at(0)->isDSConfirmed());
  EXPECT_EQ(back->externalBeacons->at(0)->description(), "Location:    http://beacon.test\nDSConfirmed:    1\n");
}

TEST_F(StoreBeaconGateway, MissingKeysReadAsZero) {
  auto s = readOld(R"(, "gateways": [{"$class": "StoreGateway", "name": "g", "location": "https://g.test",
                                      "gatewayType": 2, "userTrusted": true}],
                      "internalBeacons": [{"$class": "StoreBeacon", "location": "http://b.test"}])");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->gateways->size(), 1u);
  auto& g = *s->gateways->at(0);
  EXPECT_EQ(g.name, "g");
  EXPECT_EQ(g.gatewayType, 2);
  EXPECT_FALSE(g.rewriteMode);
  EXPECT_EQ(g.gatewayAuthType, 0);
  EXPECT_FALSE(g.isDefaultGateway());
  EXPECT_TRUE(g.isUserTrusted());
  EXPECT_FALSE(g.isServerTrusted());
  EXPECT_NE(g.description().find("Rewrite mode:    (null)\n"), std::string::npos);
  ASSERT_EQ(s->internalBeacons->size(), 1u);
  EXPECT_FALSE(s->internalBeacons->at(0)->isDSConfirmed());
  StoreGateway fresh;
  EXPECT_FALSE(fresh.name || fresh.location || fresh.rewriteMode || fresh.defaultGateway);
  EXPECT_EQ(fresh.gatewayType + fresh.gatewayAuthType, 0);
}

}  // namespace
