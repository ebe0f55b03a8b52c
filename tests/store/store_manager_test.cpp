// The store manager: list changes, look-ups and their name rules, the last
// used and active stores, the keychain UUID list and the editing hand-off.
#include <gtest/gtest.h>

#include "platform/host_prefs.h"
#include "platform/notification_center.h"
#include "platform/secret_store.h"
#include "store/store_manager.h"
#include "store_manager_fixture.h"

namespace {

using namespace storetest;

class StoreManagerTest : public ManagerTest {};

TEST_F(StoreManagerTest, LookupsAndNameRules) {
  auto a = add("Alpha", "https://a.example/x");
  auto b = add("Beta", "http://b.example");
  auto c = add("gamma", "c.example");
  a->certId = std::vector<uint8_t>{1, 2};
  c->certId = std::vector<uint8_t>{1, 2};
  auto& m = manager();
  ASSERT_EQ(m.storeCount(), 3u);
  EXPECT_EQ(m.storeNameList(), (std::vector<std::string>{"Alpha", "Beta", "gamma"}));

  struct Case {
    const char* what;
    std::shared_ptr<Store> got, want;
  } cases[] = {
      {"name ignoring case", m.storeForName("ALPHA"), a},
      {"name missing", m.storeForName("Delta"), nullptr},
      {"uuid", m.storeForUUID(b->storeUUID), b},
      {"uuid in other case", m.storeForUUID(std::string(b->storeUUID.size(), 'A')), nullptr},
      {"index 1", m.storeAtIndex(1), b},
      {"index past end", m.storeAtIndex(3), nullptr},
      {"reverse 0 is the last", m.storeAtReverseIndex(0), c},
      {"reverse 2", m.storeAtReverseIndex(2), a},
      {"reverse count", m.storeAtReverseIndex(3), nullptr},
  };
  for (auto& k : cases) EXPECT_EQ(k.got, k.want) << k.what;

  struct Index {
    const char* what;
    int64_t got, want;
  } indexes[] = {
      {"exact name", m.storeIndexForName("Beta"), 1},
      {"name in other case", m.storeIndexForName("beta"), StoreManager::kNotFound},
      {"indexOfStore exact", m.indexOfStore(c.get()), 2},
      {"indexOfStore other case", m.indexOfStore(makeStore("GAMMA").get()), -1},
      {"uuid", m.storeIndexForUUID(c->storeUUID), 2},
      {"uuid missing", m.storeIndexForUUID("nope"), -1},
      {"no last used", m.indexOfLastUsedStore(), -1},
  };
  for (auto& k : indexes) EXPECT_EQ(k.got, k.want) << k.what;
  EXPECT_EQ(m.storeNameAtIndex(2), "gamma");
  EXPECT_EQ(m.storeNameAtIndex(3), std::nullopt);
  EXPECT_EQ(m.storesForCertId({1, 2}), (std::vector<std::shared_ptr<Store>>{a, c}));
  EXPECT_TRUE(m.storesForCertId({9}).empty());
}

TEST_F(StoreManagerTest, AddKeepsACopyAndRefusesANameInOtherCase) {
  int counted = 0;
  auto& center = platform::NotificationCenter::defaultCenter();
  auto token = center.addObserver("StoreCountChanged", [&](const platform::Notification&) { ++counted; });
  auto mine = makeStore("Work");
  ASSERT_TRUE(manager().addStore(*mine));
  auto listed = manager().storeForName("Work");
  ASSERT_TRUE(listed);
  EXPECT_NE(listed, mine);
  EXPECT_EQ(listed->storeUUID, mine->storeUUID);
  EXPECT_FALSE(manager().addStore(*makeStore("WORK")));
  EXPECT_EQ(manager().storeCount(), 1u);
  EXPECT_EQ(counted, 1);
  EXPECT_TRUE(manager().isWritePending());

  // Removing deletes the password and the single-sign-on data of the store.
  putKeychainPassword(listed->storeUUID, "pw");
  EXPECT_FALSE(manager().removeStore(*makeStore("Other")));
  wipeAnswer = false;  // a refusal is only logged
  EXPECT_TRUE(manager().removeStore(*mine));
  EXPECT_EQ(manager().storeCount(), 0u);
  EXPECT_EQ(keychainPassword(mine->storeUUID), std::nullopt);
  EXPECT_EQ(wiped, std::vector<std::string>{mine->storeUUID});
  EXPECT_EQ(counted, 2);
  center.removeObserver(token);
}

TEST_F(StoreManagerTest, UpdateReplacesByExactName) {
  auto listed = add("Work");
  add("Home");
  // The edited copy goes in itself.
  auto edited = listed->copy();
  edited->address = "https://new.example";
  EXPECT_TRUE(manager().updateStore(edited, *listed));
  EXPECT_EQ(manager().storeAtIndex(0), edited);
  EXPECT_EQ(manager().storeCount(), 2u);

  // An old name in other letter case is no match: the new store is added,
  // and refused when its name is already listed ignoring case.
  auto other = makeStore("Third");
  EXPECT_TRUE(manager().updateStore(other, *makeStore("WORK")));
  EXPECT_EQ(manager().storeCount(), 3u);
  EXPECT_NE(manager().storeAtIndex(2), other);  // added as a copy
  EXPECT_FALSE(manager().updateStore(makeStore("home"), *makeStore("HOME")));
  EXPECT_EQ(manager().storeCount(), 3u);
}

// The edited copy shares the old record's UUID: its keychain password must
// survive, and the server's permission is not replaced by the user's choice.
TEST_F(StoreManagerTest, UpdateKeepsThePasswordAndTheServersPermission) {
  struct Case {
    bool server, user;
    bool kept;
  } cases[] = {
      {true, true, true},
      {true, false, false},
      {false, true, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.server) + std::to_string(c.user));
    auto listed = add("Work");
    listed->allowSavePassword = c.server;
    listed->allowSavePasswordUser = c.user;
    putKeychainPassword(listed->storeUUID, "pw");
    auto edited = listed->copy();
    ASSERT_TRUE(manager().updateStore(edited, *listed));
    EXPECT_EQ(edited->allowSavePassword, c.server);
    EXPECT_EQ(keychainPassword(edited->storeUUID).has_value(), c.kept);
    if (c.kept) { EXPECT_EQ(reveal(edited->password()), "pw"); }
    ASSERT_TRUE(manager().removeStore(*edited));
  }
}

TEST_F(StoreManagerTest, MoveReordersInMemory) {
  for (auto n : {"a", "b", "c", "d"}) add(n);
  platform::MainLoop::main().runPending();
  advance(200);  // the adds are written
  auto& m = manager();
  m.moveStoreFromIndex(0, 2);
  EXPECT_EQ(m.storeNameList(), (std::vector<std::string>{"b", "c", "a", "d"}));
  m.moveStoreFromIndex(1, 9);  // past the end: appended
  EXPECT_EQ(m.storeNameList(), (std::vector<std::string>{"b", "a", "d", "c"}));
  m.moveStoreFromIndex(4, 0);
  m.moveStoreFromIndex(2, 2);
  EXPECT_EQ(m.storeNameList(), (std::vector<std::string>{"b", "a", "d", "c"}));
  EXPECT_FALSE(m.isWritePending());
}

TEST_F(StoreManagerTest, ResetLastUsedStore) {
  auto& m = manager();
  // [web W, native A without apps, native B with apps]: B, and it is active.
  auto w = add("W");
  w->useWebInterface = true;
  add("A");
  auto b = add("B");
  populate(*b);
  m.resetLastUsedStore();
  EXPECT_EQ(m.lastUsedStoreName(), "B");
  EXPECT_EQ(m.activeStore(), b);
  EXPECT_EQ(m.indexOfLastUsedStore(), 2);
  EXPECT_EQ(flagHosts.back(), "h.example");
  EXPECT_EQ(contexts.back(), "B");

  // [W] alone: W is the last used; the active store stays.
  ASSERT_TRUE(m.removeStore(*makeStore("A")));
  ASSERT_TRUE(m.removeStore(*makeStore("B")));
  platform::HostPrefs::standard().setString(StoreManager::kLastUsedStoreKey, "");
  m.resetLastUsedStore();
  EXPECT_EQ(m.lastUsedStoreName(), "W");
  EXPECT_EQ(m.activeStore(), b);

  // No stores: the empty name, no active store.
  ASSERT_TRUE(m.removeStore(*makeStore("W")));
  m.resetLastUsedStore();
  EXPECT_EQ(m.lastUsedStoreName(), "");
  EXPECT_EQ(m.lastUsedStore(), nullptr);
  EXPECT_EQ(m.activeStore(), nullptr);
  EXPECT_EQ(contexts.back(), "(none)");
}

TEST_F(StoreManagerTest, InitStoreFlags) {
  auto& m = manager();
  auto web = add("Web");
  web->useWebInterface = true;
  auto empty = add("Empty");
  auto full = add("Full", "https://origin.example:8443/store/path");
  full->origAddress = "http://orig.example/p";
  populate(*full);
  EXPECT_FALSE(m.initStoreFlags(nullptr));
  EXPECT_TRUE(m.initStoreFlags(web));
  EXPECT_EQ(m.lastUsedStore(), web);
  EXPECT_EQ(m.activeStore(), nullptr);
  EXPECT_FALSE(m.initStoreFlags(empty));
  EXPECT_EQ(m.lastUsedStore(), web);
  EXPECT_TRUE(m.initStoreFlags(full));
  EXPECT_EQ(m.lastUsedStore(), full);
  EXPECT_EQ(m.activeStore(), full);
  // The flag client gets the original address's host.
  EXPECT_EQ(flagHosts.back(), "orig.example");
}

TEST_F(StoreManagerTest, StripUrlInfo) {
  struct Case {
    std::optional<std::string> in, out;
  } cases[] = {
      {"https://host.example:8443/a/b", "host.example:8443"},
      {"host.example", "host.example"},
      {"HTTPS://host/x", "HTTPS:"},
      {"http://h", "h"},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(stripUrlInfoFromAddress(c.in), c.out) << c.in.value_or("(none)");
}

TEST_F(StoreManagerTest, KeychainUuidListAndTheCleanUpAfterReinstalling) {
  auto& m = manager();
  EXPECT_EQ(m.storeUUIDsInKeyChain(), std::nullopt);  // nothing stored yet
  auto a = add("A");
  auto b = add("B");
  ASSERT_TRUE(m.setStoreUUIDsInKeyChain(m.storeList()));
  EXPECT_EQ(m.storeUUIDsInKeyChain(), (std::vector<std::string>{a->storeUUID, b->storeUUID}));
  // The item as the keychain holds it.
  platform::SecretStore store;
  platform::SecQuery q;
  q.match[platform::secattr::kAccount] = platform::secBytes("StoreList");
  std::vector<platform::SecItem> found;
  ASSERT_EQ(store.copyMatching(q, found), platform::SecStatus::Success);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(std::string(found[0].value.begin(), found[0].value.end()), a->storeUUID + ";" + b->storeUUID);

  // A reinstall starts with an empty list: every UUID left gets wiped, a
  // refusal does not stop the scan.
  ASSERT_TRUE(m.removeStore(*a));
  ASSERT_TRUE(m.removeStore(*b));
  wiped.clear();
  auto kept = add("Kept");
  ASSERT_TRUE(m.setStoreUUIDsInKeyChain({kept}));
  std::vector<std::shared_ptr<Store>> old = {a, kept, b};
  ASSERT_TRUE(m.setStoreUUIDsInKeyChain(old));
  wipeAnswer = false;
  m.removePasteboardStoresDataFromPreviousPortivo();
  EXPECT_EQ(wiped, (std::vector<std::string>{a->storeUUID, b->storeUUID}));
  ASSERT_TRUE(m.setStoreUUIDsInKeyChain({}));
  EXPECT_EQ(m.storeUUIDsInKeyChain(), std::vector<std::string>{});
}

TEST_F(StoreManagerTest, EditingHandOff) {
  auto& m = manager();
  auto s = add("Work");
  int opened = 0;
  auto& center = platform::NotificationCenter::defaultCenter();
  auto token = center.addObserver("StoreManagerOpenStoreNotification", [&](const platform::Notification&) { ++opened; });
  center.post("EditStoreControllerOpenStoreNotification");
  EXPECT_EQ(opened, 0);  // nothing was edited
  center.post("EditCurrentStore", s.get());
  ASSERT_EQ(editors.size(), 1u);
  EXPECT_EQ(editors[0].store, s);
  EXPECT_EQ(editors[0].title, "Work");
  EXPECT_TRUE(editors[0].editMode);
  EXPECT_EQ(editors[0].presentationStyle, 0);
  ASSERT_EQ(editors[0].delegate, &m);
  editors[0].delegate->EditStoreControllerStoreSaved(nullptr, s);
  EXPECT_EQ(m.lastUsedStoreName(), "Work");
  EXPECT_EQ(dismissed, 1);
  center.post("EditStoreControllerOpenStoreNotification");
  center.post("EditStoreControllerOpenStoreNotification");
  EXPECT_EQ(opened, 1);
  editors[0].delegate->EditStoreControllerEditStoreCancelled(nullptr, s);
  EXPECT_EQ(dismissed, 2);
  center.removeObserver(token);
}

TEST_F(StoreManagerTest, Description) {
  auto& m = manager();
  auto a = add("A");
  add("B");
  m.setActiveStore(a);
  m.setLastUsedStore(a);
  EXPECT_EQ(m.description(),
            "storeList:\nA\nB\nactiveStore:      A\nactiveStore type: morvath_type\nlastUsedStore:    A\n");
}

}  // namespace
