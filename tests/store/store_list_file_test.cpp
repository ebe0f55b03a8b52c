// The store list file: what openssl and plistutil make of it, the coalesced
// write (read out on the main loop, archived and written on the write queue,
// in order, byte for byte the live stores' archive), damaged and old files, the sealed format (a fresh
// vector per write, damage told apart and never decoded), the reset and the
// flush at teardown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <thread>

#include <functional>
#include <map>

#include "platform/atomic_file.h"
#include "platform/localized_strings.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "platform/secret_store.h"
#include "store/crypto.h"
#include "store/list_file.h"
#include "store/mobile_app_resource.h"
#include "store/store_manager.h"
#include "sealed_file_oracle.h"
#include "store_manager_fixture.h"
#include "support/peer.h"
#include "support/secret_service_peer.h"
#include "support/pki.h"
#include "support/source_dir.h"

namespace {

using namespace storetest;
namespace fs = std::filesystem;

std::string hex(const std::vector<uint8_t>& b) {
  static const char* k = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) out += k[c >> 4], out += k[c & 15];
  return out;
}

class StoreListFile : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    // Writes of the list itself; its last good copy is written after each.
    platform::setBeforeRenameHookForTesting([this](const fs::path& temp) {
      if (temp.parent_path().filename() == "Stores" && temp.filename().string().rfind("List.tmp-", 0) == 0) ++writes;
    });
  }
  void TearDown() override {
    platform::setBeforeRenameHookForTesting(nullptr);
    ManagerTest::TearDown();
  }
  // The key this installation keeps in the keychain.
  static std::vector<uint8_t> installKey() {
    platform::SecretStore store;
    platform::SecQuery q;
    q.match[platform::secattr::kAccount] = platform::secBytes("StoreListKey");
    std::vector<platform::SecItem> found;
    if (store.copyMatching(q, found) != platform::SecStatus::Success || found.empty()) return {};
    return found[0].value;
  }
  void opensslDecrypt(const std::vector<uint8_t>& key, const fs::path& out) {
    EXPECT_TRUE(opensslOpenSealed(key, StoreManager::storesFilePath(), out));
  }

  std::atomic<int> writes{0};
};

TEST_F(StoreListFile, OpensslAndPlistutilReadTheFile) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  PORTIVO_REQUIRE_PROGRAM("plistutil");
  auto a = add("First Store", "https://first.example/Store");
  a->allowSavePassword = a->allowSavePasswordUser = true;
  a->setPassword(base::SecretString("secret-pw"));
  add("Second", "https://second.example");
  ASSERT_TRUE(manager().flushPendingWrite());
  fs::path file = StoreManager::storesFilePath();
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);

  auto key = installKey();
  ASSERT_EQ(key.size(), 16u);
  EXPECT_NE(hex(key), StoreManager::kBuiltInStoreKeyHex);
  EXPECT_EQ(manager().storeKeyForRead(), key);
  opensslDecrypt(key, tmp / "plain.archive");
  std::string xml;
  ASSERT_EQ(testsupport::runCommand("plistutil -i '" + (tmp / "plain.archive").string() + "'", &xml), 0) << xml;
  for (auto text : {"First Store", "Second", "https://first.example/Store", "Store", "$top", a->storeUUID.c_str()})
    EXPECT_NE(xml.find(text), std::string::npos) << text;
  EXPECT_EQ(xml.find("secret-pw"), std::string::npos);

  // The keychain list follows the write; a read brings the stores back.
  EXPECT_EQ(manager().storeUUIDsInKeyChain()->size(), 2u);
  manager().readStores();
  ASSERT_EQ(manager().storeCount(), 2u);
  EXPECT_EQ(manager().storeAtIndex(0)->storeUUID, a->storeUUID);
  EXPECT_NE(manager().storeAtIndex(0), a);
  EXPECT_EQ(reveal(manager().storeAtIndex(0)->password()), "secret-pw");
}

TEST_F(StoreListFile, RequestsCoalesceIntoOneWriteAfterTheLast) {
  auto& m = manager();
  add("A");
  auto& loop = platform::MainLoop::main();
  loop.runPending();
  advance(50);
  // From another thread too: the request hops to the main loop.
  std::thread([&] { m.writeStores(); }).join();
  loop.runPending();
  advance(50);
  EXPECT_TRUE(m.saveStore(nullptr));
  loop.runPending();
  advance(99);
  EXPECT_EQ(writes, 0);
  EXPECT_FALSE(fs::exists(StoreManager::storesFilePath()));
  advance(1);
  EXPECT_EQ(writes, 1);
  EXPECT_TRUE(fs::exists(StoreManager::storesFilePath()));
  EXPECT_FALSE(m.isWritePending());
  advance(500);
  EXPECT_EQ(writes, 1);
}

// Damage to the list: the user is told, the damaged file goes aside at once
// and is never replaced, and the last good copy comes back.
class DamagedStoreList : public StoreListFile {
 protected:
  void SetUp() override {
    StoreListFile::SetUp();
    file = StoreManager::storesFilePath();
    add("A");
    add("B");
    ASSERT_TRUE(manager().flushPendingWrite());
    whole = testsupport::TempDir::read(file);
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(testsupport::TempDir::read(StoreManager::storesLastGoodFilePath()), whole);
    EXPECT_EQ(modeOf(StoreManager::storesLastGoodFilePath()), 0600u);
  }
  fs::path aside(int n = 1) const {
    fs::path p = file;
    p += n == 1 ? std::string(".damaged") : ".damaged-" + std::to_string(n);
    return p;
  }
  fs::path file;
  std::string whole;
};

TEST_F(DamagedStoreList, EachDamageIsKeptAsideAndTheLastGoodListComesBack) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> damage;  // the damaged bytes; none: a folder
  } cases[] = {
      // In the block before the last: the padding's length byte reads 17 to
      // 31 or 0, never a valid one.
      {"a flipped bit", [](std::string b) { b[b.size() - 17] ^= 0x10; return b; }},
      {"a truncated file", [](const std::string& b) { return b.substr(0, b.size() / 2); }},
      {"a zero-length file", [](const std::string&) { return std::string(); }},
      {"a folder in its place", nullptr},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    std::string damaged;
    fs::remove(file);
    if (c.damage) {
      damaged = c.damage(whole);
      tmp.write("Library/Stores/List", damaged);
    } else {
      fs::create_directory(file);
      tmp.write("Library/Stores/List/inside", "x");
    }
    manager().readStores();
    EXPECT_EQ(manager().storeNameList(), (std::vector<std::string>{"A", "B"}));
    ASSERT_TRUE(manager().listDamage());
    EXPECT_TRUE(manager().listDamage()->restored);
    EXPECT_EQ(manager().listDamage()->title, platform::localizedString("StoreListDamagedTitle"));
    EXPECT_EQ(manager().listDamage()->message, platform::localizedString("StoreListRestoredText"));
    // Kept at once, each under a name of its own; the list is whole again.
    if (c.damage)
      EXPECT_EQ(testsupport::TempDir::read(aside(n)), damaged);
    else
      EXPECT_EQ(testsupport::TempDir::read(aside(n) / "inside"), "x");
    for (int earlier = 1; earlier < n; ++earlier) EXPECT_TRUE(fs::exists(aside(earlier)));
    EXPECT_EQ(testsupport::TempDir::read(file), whole);
    manager().readStores();
    EXPECT_FALSE(manager().listDamage());
  }
}

TEST_F(DamagedStoreList, TheAlertShowsOnceTheLoopTurns) {
  platform::ui::Window window({1024, 768});
  window.setRootViewController(std::make_shared<platform::ui::ViewController>());
  window.makeKeyAndVisible();
  platform::ui::TestDriver driver(window);
  tmp.write("Library/Stores/List", whole.substr(0, 7));
  manager().readStores();
  driver.runPending();
  auto* alert = driver.visibleAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), platform::localizedString("StoreListDamagedTitle"));
  EXPECT_EQ(alert->message(), platform::localizedString("StoreListRestoredText"));
  driver.chooseAlertButton(0);
}

TEST_F(DamagedStoreList, WithoutAGoodCopyTheUserIsToldAndNothingIsOverwritten) {
  // The last good copy damaged too: both are kept, and the next write
  // (of the empty list the user starts again with) replaces neither.
  std::string damagedCopy = whole.substr(0, whole.size() - 3);
  tmp.write("Library/Stores/List.last-good", damagedCopy);
  tmp.write("Library/Stores/List", "");
  manager().readStores();
  EXPECT_EQ(manager().storeCount(), 0u);
  ASSERT_TRUE(manager().listDamage());
  EXPECT_FALSE(manager().listDamage()->restored);
  EXPECT_EQ(manager().listDamage()->message, platform::localizedString("StoreListLostText"));
  EXPECT_TRUE(fs::exists(aside()));
  fs::path lastGoodAside = StoreManager::storesLastGoodFilePath();
  lastGoodAside += ".damaged";
  EXPECT_EQ(testsupport::TempDir::read(lastGoodAside), damagedCopy);
  add("C");
  ASSERT_TRUE(manager().flushPendingWrite());
  EXPECT_EQ(testsupport::TempDir::read(lastGoodAside), damagedCopy);
  EXPECT_EQ(fs::file_size(aside()), 0u);
  manager().readStores();
  EXPECT_EQ(manager().storeNameList(), std::vector<std::string>{"C"});

  // Text that is no archive at all, encrypted properly, is damage too.
  auto junk = Crypto::aesCipher(std::vector<uint8_t>(40, 'x'), manager().storeKeyForRead(), Crypto::kEncrypt);
  ASSERT_TRUE(platform::writeFileAtomically(file, junk).empty());
  manager().readStores();
  EXPECT_EQ(manager().storeNameList(), std::vector<std::string>{"C"});
  EXPECT_TRUE(manager().listDamage() && manager().listDamage()->restored);
}

// No key, or another one, is not damage: both files stay where they are,
// the user is told of the keyring, nothing is written over the list, and
// the key back opens it again. Only a tag failing under the right key is
// damage.
TEST_F(DamagedStoreList, AMissingOrOtherKeyMovesNothingAndWritesNothing) {
  const std::string lastGood = testsupport::TempDir::read(StoreManager::storesLastGoodFilePath());
  platform::SecretStore keychain;
  platform::SecQuery q;
  q.match[platform::secattr::kAccount] = platform::secBytes("StoreListKey");
  std::vector<platform::SecItem> found;
  ASSERT_EQ(keychain.copyMatching(q, found), platform::SecStatus::Success);
  const std::vector<uint8_t> key = found.at(0).value;
  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> keyInKeychain;  // none: the item is gone
    const char* text;
  } cases[] = {
      {"the key is gone", std::nullopt, "StoreListKeyringUnavailableText"},
      {"another key", std::vector<uint8_t>(16, 0x5a), "StoreListOtherKeyText"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.keyInKeychain)
      ASSERT_EQ(keychain.update(q, *c.keyInKeychain), platform::SecStatus::Success);
    else
      ASSERT_EQ(keychain.remove(q), platform::SecStatus::Success);
    manager().readStores();
    EXPECT_EQ(manager().storeCount(), 0u);
    ASSERT_TRUE(manager().listDamage());
    EXPECT_TRUE(manager().listDamage()->keyring);
    EXPECT_EQ(manager().listDamage()->title, platform::localizedString("StoreListKeyringTitle"));
    EXPECT_EQ(manager().listDamage()->message, platform::localizedString(c.text));
    add("C");
    manager().flushPendingWrite();
    EXPECT_EQ(testsupport::TempDir::read(file), whole);
    EXPECT_EQ(testsupport::TempDir::read(StoreManager::storesLastGoodFilePath()), lastGood);
    EXPECT_FALSE(fs::exists(aside()));
    fs::path lastGoodAside = StoreManager::storesLastGoodFilePath();
    lastGoodAside += ".damaged";
    EXPECT_FALSE(fs::exists(lastGoodAside));

    // The key back: every account is there.
    keychain.remove(q);
    platform::SecItem item;
    item.attributes = found.at(0).attributes;
    item.value = key;
    ASSERT_EQ(keychain.add(item), platform::SecStatus::Success);
    manager().readStores();
    EXPECT_EQ(manager().storeNameList(), (std::vector<std::string>{"A", "B"}));
    EXPECT_FALSE(manager().listDamage());
  }
}

#ifdef PORTIVO_APP_BINARY
TEST_F(DamagedStoreList, PortivoiPadSaysSoAndFailsWhenNothingCameBack) {
  struct Case {
    bool lastGood;
    int exit;
    const char* text;
  } cases[] = {{true, 0, "StoreListRestoredText"}, {false, 1, "StoreListLostText"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    tmp.write("Library/Stores/List", whole.substr(1));
    if (!c.lastGood) fs::remove(StoreManager::storesLastGoodFilePath());
    std::string out;
    EXPECT_EQ(testsupport::runCommand("PORTIVO_HOME='" + tmp.path().string() + "' " PORTIVO_APP_BINARY " --stores", &out),
              c.exit)
        << out;
    EXPECT_NE(out.find("alert: " + platform::localizedString("StoreListDamagedTitle") + ": " +
                       platform::localizedString(c.text)),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("storeList:\nA\nB\n") != std::string::npos, c.lastGood) << out;
  }
}
#endif

TEST_F(StoreListFile, AFileWrittenWithTheBuiltInKeyIsReadAndReplaced) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  std::vector<uint8_t> builtIn;
  std::string hexKey = StoreManager::kBuiltInStoreKeyHex;
  for (size_t i = 0; i < 32; i += 2) builtIn.push_back(uint8_t(std::stoi(hexKey.substr(i, 2), nullptr, 16)));
  auto old = makeStore("Old", "https://old.example");
  auto archive = archiveStoreList({old});
  fs::create_directories(StoreManager::storesDirectoryPath());
  ASSERT_TRUE(platform::writeFileAtomically(StoreManager::storesFilePath(),
                                            Crypto::aesCipher(archive, builtIn, Crypto::kEncrypt))
                  .empty());
  manager().readStores();
  ASSERT_EQ(manager().storeNameList(), std::vector<std::string>{"Old"});
  EXPECT_TRUE(installKey().empty());  // reading makes no key

  ASSERT_TRUE(manager().writeStores());
  ASSERT_TRUE(manager().flushPendingWrite());
  auto key = installKey();
  ASSERT_EQ(key.size(), 16u);
  opensslDecrypt(key, tmp / "plain.archive");
  EXPECT_FALSE(fs::exists(fs::path(StoreManager::storesFilePath()).concat(".damaged")));
}

TEST_F(StoreListFile, AFailedWriteStaysDirtyForTheNextRequest) {
  add("A");
  // A plain file where the folder should be.
  tmp.write("Library/Stores", "in the way");
  EXPECT_FALSE(manager().flushPendingWrite());
  EXPECT_TRUE(manager().isWritePending());
  fs::remove(tmp / "Library/Stores");
  EXPECT_TRUE(manager().flushPendingWrite());
  EXPECT_FALSE(manager().isWritePending());
  manager().readStores();
  EXPECT_EQ(manager().storeCount(), 1u);
}

// Holds the list writes on the write queue until the test lets them go.
class WriteGate {
 public:
  explicit WriteGate(StoreManager& m) : m_(m) {
    m_.setListWriteHookForTesting([this] {
      std::unique_lock lk(mu_);
      writers_.push_back(std::this_thread::get_id());
      cv_.notify_all();
      // On the main thread the wait could never end: the test fails instead.
      if (writers_.back() == main_) return;
      cv_.wait(lk, [this] { return released_; });
    });
  }
  ~WriteGate() {
    release();
    m_.waitForQueuedWrites();
    m_.setListWriteHookForTesting(nullptr);
  }
  void waitForWriter() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return !writers_.empty(); });
  }
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<std::thread::id> writers() {
    std::lock_guard lk(mu_);
    return writers_;
  }
  const std::thread::id main_ = std::this_thread::get_id();

 private:
  StoreManager& m_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::thread::id> writers_;
  bool released_ = false;
};

// The write falls due on the main loop, which only reads the stores out: the
// archive, the sealing and the file are the write queue's, and the loop
// serves meanwhile.
TEST_F(StoreListFile, AWriteLeavesTheMainThreadFree) {
  for (int i = 0; i < 300; ++i) add("Store " + std::to_string(i));
  auto& loop = platform::MainLoop::main();
  {
    WriteGate gate(manager());
    loop.runPending();
    clock.advanceMs(StoreManager::kWriteDelayMs);
    loop.runPending();  // the timer
    gate.waitForWriter();
    int writtenWhenServed = -1;
    loop.post([&] {
      writtenWhenServed = writes;
      gate.release();
    });
    loop.runPending();
    EXPECT_EQ(writtenWhenServed, 0);  // the save was under way, held by the gate
    EXPECT_TRUE(manager().waitForQueuedWrites());
    ASSERT_EQ(gate.writers().size(), 1u);
    EXPECT_NE(gate.writers()[0], gate.main_);
  }
  EXPECT_EQ(writes, 1);
  EXPECT_FALSE(manager().isWritePending());
  manager().readStores();
  EXPECT_EQ(manager().storeCount(), 300u);
}

// Saves that fall due while one is being written land in order; one that a
// later save supersedes before its turn is not written at all.
TEST_F(StoreListFile, QuickSavesLandInOrderAndTheLastWins) {
  std::mutex mu;
  std::vector<std::vector<std::string>> landed;  // the names each written file held
  platform::setBeforeRenameHookForTesting([&](const fs::path& temp) {
    if (temp.filename().string().rfind("List.tmp-", 0) != 0) return;
    std::vector<std::string> names;
    std::vector<uint8_t> plain;
    auto bytes = platform::readFile(temp);
    if (bytes && storefile::openBytes(*bytes, installKey(), plain) == storefile::OpenOutcome::Opened)
      if (auto list = unarchiveStoreList(plain, nullptr))
        for (auto& s : *list) names.push_back(s->name.value_or("") + " " + s->address.value_or(""));
    std::lock_guard lk(mu);
    landed.push_back(names);
  });
  auto& loop = platform::MainLoop::main();
  auto due = [&] {
    loop.runPending();
    clock.advanceMs(StoreManager::kWriteDelayMs);
    loop.runPending();
  };
  {
    WriteGate gate(manager());
    auto a = add("A", "https://a.example/1");
    due();
    gate.waitForWriter();  // the first save is held on the queue
    add("B", "https://b.example/1");
    due();
    a->address = "https://a.example/2";
    manager().saveStore(a.get());
    due();
    add("C", "https://c.example/1");
    due();
    EXPECT_FALSE(manager().isWritePending());  // all handed to the queue
    gate.release();
    EXPECT_TRUE(manager().waitForQueuedWrites());
  }
  std::vector<std::vector<std::string>> expected{
      {"A https://a.example/1"},
      {"A https://a.example/2", "B https://b.example/1", "C https://c.example/1"},
  };
  EXPECT_EQ(landed, expected);
  manager().readStores();
  EXPECT_EQ(manager().storeAtIndex(0)->address, "https://a.example/2");
  EXPECT_EQ(manager().storeCount(), 3u);
}

// Stands in for a catalogue tree that two stores share: archived once, the
// second store refers to it.
struct SharedNode : platform::Archivable {
  std::string label;
  std::vector<std::shared_ptr<platform::Archivable>> children;
  std::string archiveClassName() const override { return "SharedNode"; }
  void encode(platform::KeyedArchiver& a) const override {
    a.encode("label", label);
    platform::ArchiveArray kids(children.begin(), children.end());
    a.encode("children", kids);
    a.encode("$ignored", label);  // layout keys are refused alike
    a.encode("label", label + "!");  // a key set twice keeps the last value
  }
};

// A store with every kind of value its archive holds.
std::shared_ptr<Store> fullStore(const std::string& name, const std::shared_ptr<platform::Archivable>& tree) {
  auto s = std::make_shared<Store>();
  s->name = name;
  s->address = "https://" + name + ".example/Store";
  s->user = "";
  s->certId = std::vector<uint8_t>{0, 1, 0xff, 0};
  s->kqeeRewriteMode = -7;
  s->lastHvcRefresh = platform::ArchiveDate{7.5e8};
  s->lastOfflineChallengeTimestamp = platform::ArchiveDate{-0.5};
  *s->recents = {"Word", "", "Word"};
  *s->fileTypeAssociation = platform::ArchiveDictionary{
      {"doc", std::string("Word")}, {"pdf", int64_t(3)}, {"tree", tree}, {"none", platform::ArchiveValue()}};
  for (const char* g : {"gw1", "gw2"}) {
    auto gw = std::make_shared<StoreGateway>();
    gw->name = g;
    s->gateways->push_back(gw);
  }
  s->gateways->push_back(s->gateways->front());  // the same gateway twice
  auto beacon = std::make_shared<StoreBeacon>();
  beacon->location = "http://inside.test";
  s->internalBeacons->push_back(beacon);
  s->appTree = tree;
  return s;
}

// The snapshot the write queue archives gives the very bytes the archive of
// the live stores does, whatever the list holds; and it keeps what the
// stores were when it was taken.
TEST_F(StoreListFile, TheQueuesArchiveIsByteForByteTheLiveStoresArchive) {
  auto leaf = std::make_shared<SharedNode>();
  leaf->label = "leaf";
  auto tree = std::make_shared<SharedNode>();
  tree->label = "root";
  tree->children = {leaf, leaf, nullptr};
  auto cycle = std::make_shared<SharedNode>();
  cycle->label = "cycle";
  cycle->children = {cycle};  // refers to itself: one object, as in the live archive
  struct Case {
    std::string name;
    std::vector<std::shared_ptr<Store>> stores;
  };
  auto named = [](std::vector<std::string> names) {
    std::vector<std::shared_ptr<Store>> out;
    for (auto& n : names) {
      auto s = std::make_shared<Store>();
      s->name = n;
      s->address = n;
      out.push_back(s);
    }
    return out;
  };
  // 3,000 stores are past what the format and the queue change at: more than
  // 65,535 objects (four-byte references) and a snapshot past the 1 MiB a
  // recycled buffer must hold to be kept. More find nothing more.
  std::vector<std::shared_ptr<Store>> many;
  for (int i = 0; i < 3000; ++i) {
    auto s = std::make_shared<Store>();
    s->name = "Store " + std::to_string(i);
    s->address = "https://store" + std::to_string(i % 97) + ".example/Store";
    *s->recents = {"App " + std::to_string(i % 13)};
    many.push_back(s);
  }
  many[1500] = fullStore("middle", tree);
  std::vector<Case> cases = {
      {"empty", {}},
      {"one", named({"Only"})},
      {"every kind of value", {fullStore("full", tree)}},
      {"a tree shared by two stores", {fullStore("a", tree), fullStore("b", tree)}},
      {"a cycle", {fullStore("c", cycle)}},
      {"odd characters",
       named({"", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "not utf-8 \xff\xfe\xc3",
              std::string("nul\0inside", 10), "$null", "\\Folder\\App \"quoted\" <&>", std::string(70000, 'x'),
              std::string(200, '\xe2')})},
      {"3,000 stores", many},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto live = archiveStoreList(c.stores);
    auto snapshot = snapshotStoreList(c.stores);
    // Changes after the snapshot are not in it.
    for (auto& s : c.stores) s->name = "changed";
    auto queued = platform::KeyedArchiver::archive(snapshot);
    EXPECT_EQ(queued.size(), live.size());
    EXPECT_TRUE(queued == live);
    if (!c.stores.empty()) { EXPECT_FALSE(queued == archiveStoreList(c.stores)); }
    // A buffer taken again after its recycling holds only the new list.
    platform::ArchiveSnapshot::recycle(std::move(snapshot));
    EXPECT_TRUE(platform::KeyedArchiver::archive(snapshotStoreList(c.stores)) == archiveStoreList(c.stores));
  }
  cycle->children.clear();
}

// What the manager writes is that archive, sealed.
TEST_F(StoreListFile, TheFileHoldsTheArchiveOfTheListAsItWasSaved) {
  for (auto n : {"One", "caf\xc3\xa9", "not utf-8 \xff"}) add(n);
  manager().storeAtIndex(0)->recents->push_back("App");
  auto expected = archiveStoreList(manager().storeList());
  ASSERT_TRUE(manager().flushPendingWrite());
  auto bytes = platform::readFile(StoreManager::storesFilePath());
  ASSERT_TRUE(bytes);
  std::vector<uint8_t> plain;
  ASSERT_EQ(storefile::openBytes(*bytes, installKey(), plain), storefile::OpenOutcome::Opened);
  EXPECT_TRUE(plain == expected);
}

// A burst of saves, each falling due while earlier ones are still being
// written (from the main loop and from other threads): every file that lands
// is newer than the one before, and the last is the last save.
TEST_F(StoreListFile, ABurstOfSavesLandsInOrder) {
  std::mutex mu;
  std::vector<int> landed;  // the version each written file held
  auto versionOf = [](const std::vector<std::shared_ptr<Store>>& list) {
    return list.empty() ? -1 : std::stoi(list.front()->address.value_or("-1"));
  };
  platform::setBeforeRenameHookForTesting([&](const fs::path& temp) {
    if (temp.filename().string().rfind("List.tmp-", 0) != 0) return;
    std::vector<uint8_t> plain;
    auto bytes = platform::readFile(temp);
    int version = -2;
    if (bytes && storefile::openBytes(*bytes, installKey(), plain) == storefile::OpenOutcome::Opened)
      if (auto list = unarchiveStoreList(plain, nullptr)) version = versionOf(*list);
    std::lock_guard lk(mu);
    landed.push_back(version);
  });
  // Slow writes, so that later saves queue up behind them.
  std::atomic<int> turn{0};
  manager().setListWriteHookForTesting([&] { std::this_thread::sleep_for(std::chrono::milliseconds(++turn % 3)); });
  auto a = add("A", "0");
  auto& loop = platform::MainLoop::main();
  constexpr int kSaves = 60;
  for (int v = 1; v <= kSaves; ++v) {
    a->address = std::to_string(v);
    for (int i = 0; i < 30; ++i) a->recents->push_back("filler " + std::to_string(v));  // a larger list each time
    if (v % 3 == 0)
      std::thread([&] { manager().writeStores(); }).join();
    else
      manager().saveStore(a.get());
    loop.runPending();
    clock.advanceMs(StoreManager::kWriteDelayMs);
    loop.runPending();  // falls due: snapshot taken, queued
  }
  EXPECT_TRUE(manager().waitForQueuedWrites());
  manager().setListWriteHookForTesting(nullptr);
  platform::setBeforeRenameHookForTesting(nullptr);
  ASSERT_FALSE(landed.empty());
  for (size_t i = 1; i < landed.size(); ++i) EXPECT_LT(landed[i - 1], landed[i]) << "file " << i;
  EXPECT_EQ(landed.back(), kSaves);
  EXPECT_GT(landed.front(), 0);
  manager().readStores();
  ASSERT_EQ(manager().storeCount(), 1u);
  EXPECT_EQ(versionOf(manager().storeList()), kSaves);
  EXPECT_EQ(manager().storeAtIndex(0)->recents->size(), size_t(30 * kSaves));
}

// A read right after a save sees the saved list, though the write queue has
// not written it yet; a change after the save falls due is not in that file.
TEST_F(StoreListFile, AReadAfterASaveSeesTheSavedList) {
  auto a = add("A", "https://a.example/old");
  ASSERT_TRUE(manager().flushPendingWrite());
  auto& loop = platform::MainLoop::main();
  {
    WriteGate gate(manager());
    a->address = "https://a.example/saved";
    add("B");
    loop.runPending();
    clock.advanceMs(StoreManager::kWriteDelayMs);
    loop.runPending();  // falls due: held on the queue
    gate.waitForWriter();
    a->address = "https://a.example/after";  // not saved
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      gate.release();
    });
    manager().readStores();  // waits for the queued write
    releaser.join();
  }
  ASSERT_EQ(manager().storeCount(), 2u);
  EXPECT_EQ(manager().storeAtIndex(0)->address, "https://a.example/saved");
  EXPECT_EQ(manager().storeAtIndex(1)->name, "B");
}

// A write that fails on the queue leaves the change pending: the wait and the
// flush report it, and the flush after the cause is gone writes the list.
TEST_F(StoreListFile, AFailedQueuedWriteIsReportedByTheFlush) {
  std::atomic<int> tries{0};
  manager().setListWriteHookForTesting([&] { ++tries; });
  add("A");
  tmp.write("Library/Stores", "in the way");
  advance(2 * StoreManager::kWriteDelayMs);
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(tries, 1);  // the timer's write ran, and failed
  EXPECT_TRUE(manager().isWritePending());
  EXPECT_FALSE(manager().waitForQueuedWrites());
  EXPECT_FALSE(manager().flushPendingWrite());
  fs::remove(tmp / "Library/Stores");
  add("B");  // a later save that succeeds clears the failure
  advance(2 * StoreManager::kWriteDelayMs);
  EXPECT_EQ(writes, 1);
  EXPECT_FALSE(manager().isWritePending());
  EXPECT_TRUE(manager().flushPendingWrite());
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(tries, 3);
  manager().setListWriteHookForTesting(nullptr);
  manager().readStores();
  EXPECT_EQ(manager().storeCount(), 2u);
}

TEST_F(StoreListFile, APendingWriteIsFlushedAtTeardown) {
  {
    StoreManager own;
    auto s = makeStore("Own");
    ASSERT_TRUE(own.addStore(*s));
    EXPECT_TRUE(own.isWritePending());
  }
  platform::MainLoop::main().runPending();
  advance(200);  // its queued timer finds it gone
  EXPECT_EQ(writes, 1);
  manager().readStores();
  EXPECT_EQ(manager().storeNameList(), std::vector<std::string>{"Own"});
}

TEST_F(StoreListFile, ResetRemovesTheFolderAndKeepsTheList) {
  add("A");
  ASSERT_TRUE(manager().flushPendingWrite());
  tmp.write("Library/Stores/extra", "x");
  ASSERT_EQ(manager().storeUUIDsInKeyChain()->size(), 1u);
  EXPECT_EQ(manager().resetStores(), 0);
  EXPECT_FALSE(fs::exists(StoreManager::storesDirectoryPath()));
  EXPECT_EQ(manager().storeUUIDsInKeyChain(), std::vector<std::string>{});
  EXPECT_EQ(manager().storeCount(), 1u);
  manager().readStores();
  EXPECT_EQ(manager().storeCount(), 0u);
  EXPECT_EQ(manager().resetStores(), 0);  // nothing there: nothing done
}

#ifdef PORTIVO_APP_BINARY
TEST_F(StoreListFile, PortivoiPadPrintsTheStores) {
  auto a = add("First", "https://first.example");
  add("Second", "http://second.example");
  manager().setLastUsedStore(a);
  ASSERT_TRUE(manager().flushPendingWrite());
  std::string out;
  ASSERT_EQ(testsupport::runCommand("PORTIVO_HOME='" + tmp.path().string() + "' " PORTIVO_APP_BINARY " --stores", &out),
            0)
      << out;
  EXPECT_NE(out.find("storeList:\nFirst\nSecond\n"), std::string::npos) << out;
  EXPECT_NE(out.find("lastUsedStore:    First\n"), std::string::npos) << out;
  EXPECT_NE(out.find("name:    First"), std::string::npos) << out;
  EXPECT_NE(out.find("address: http://second.example"), std::string::npos) << out;
  EXPECT_NE(out.find("UUID:    " + a->storeUUID), std::string::npos) << out;
}
#endif

TEST_F(StoreListFile, ReadMovesACarriedPasswordIntoTheKeychain) {
  // A list written before file version 2 carried each password; the read
  // files it in the keychain when both the server and the user allow it.
  struct Case {
    const char* server;
    const char* user;
    bool kept;
  } cases[] = {{"true", "true", true}, {"true", "false", false}, {"false", "true", false}};
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.server) + c.user);
    std::string uuid = std::string(31, 'a') + char('0' + n++);
    auto archived = pythonArchive(tmp, std::string("[{\"$class\": \"Store\", \"name\": \"Old\", \"storeUUID\": \"") +
                                           uuid + "\", \"password\": \"carried\", \"allowSavePassword\": " +
                                           c.server + ", \"allowSavePasswordUser\": " + c.user + "}]");
    std::string bytes(archived.begin(), archived.end());
    std::vector<uint8_t> key(16, 7);
    manager().setStoreListKey(key);
    fs::create_directories(StoreManager::storesDirectoryPath());
    ASSERT_TRUE(platform::writeFileAtomically(
                    StoreManager::storesFilePath(),
                    Crypto::aesCipher(std::vector<uint8_t>(bytes.begin(), bytes.end()), key, Crypto::kEncrypt))
                    .empty());
    manager().readStores();
    manager().setStoreListKey(std::nullopt);
    ASSERT_EQ(manager().storeCount(), 1u);
    EXPECT_EQ(keychainPassword(uuid), c.kept ? std::optional<std::string>("carried") : std::nullopt);
  }
}

using StoreListSealed = StoreListFile;

TEST_F(StoreListSealed, OldFilesAreReadAndTheNextWriteSealsThem) {
  // The format of before: AES-128-CBC under the fixed vector, no tag.
  auto old = makeStore("Old", "https://old.example");
  fs::create_directories(StoreManager::storesDirectoryPath());
  auto key = manager().storeKeyForWrite();
  ASSERT_EQ(key.size(), 16u);
  ASSERT_TRUE(platform::writeFileAtomically(StoreManager::storesFilePath(),
                                            Crypto::aesCipher(archiveStoreList({old}), key, Crypto::kEncrypt))
                  .empty());
  manager().readStores();
  ASSERT_EQ(manager().storeNameList(), std::vector<std::string>{"Old"});
  ASSERT_TRUE(manager().writeStores());
  ASSERT_TRUE(manager().flushPendingWrite());
  EXPECT_EQ(testsupport::TempDir::read(StoreManager::storesFilePath()).substr(0, 4), "PVSL");
  manager().readStores();
  EXPECT_EQ(manager().storeNameList(), std::vector<std::string>{"Old"});
  EXPECT_FALSE(fs::exists(fs::path(StoreManager::storesFilePath()).concat(".damaged")));
}

TEST_F(StoreListSealed, EveryWriteHasAFreshVector) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  add("A");
  std::vector<std::string> vectors;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(manager().writeStores());
    ASSERT_TRUE(manager().flushPendingWrite());
    std::string bytes = testsupport::TempDir::read(StoreManager::storesFilePath());
    ASSERT_GT(bytes.size(), 29u);
    vectors.push_back(bytes.substr(13, 16));
    // Each one opens in openssl's hands, as itself.
    opensslDecrypt(installKey(), tmp / ("plain" + std::to_string(i)));
  }
  EXPECT_NE(vectors[0], vectors[1]);
  EXPECT_NE(vectors[1], vectors[2]);
  EXPECT_NE(vectors[0], vectors[2]);
  EXPECT_EQ(testsupport::TempDir::read(tmp / "plain0"), testsupport::TempDir::read(tmp / "plain2"));

  // The managed-app list is sealed the same way, under the same key.
  std::vector<std::string> appVectors;
  for (int i = 0; i < 2; ++i) {
    // A list that changed: one that did not is not written again.
    auto app = std::make_shared<MobileAppResource>();
    app->appID = "app" + std::to_string(i);
    manager().addMobileAppResource(app, false);
    ASSERT_TRUE(manager().writeMobileApps(true));
    std::string bytes = testsupport::TempDir::read(StoreManager::mobileAppsPath());
    ASSERT_GT(bytes.size(), 29u);
    EXPECT_EQ(bytes.substr(0, 4), "PVSL");
    appVectors.push_back(bytes.substr(13, 16));
  }
  EXPECT_NE(appVectors[0], appVectors[1]);
  EXPECT_TRUE(opensslOpenSealed(installKey(), StoreManager::mobileAppsPath(), tmp / "apps.plain"));
}

TEST_F(StoreListSealed, AFlippedBitIsDamageAndNeverDecoded) {
  add("A");
  add("B");
  ASSERT_TRUE(manager().flushPendingWrite());
  fs::path file = StoreManager::storesFilePath();
  std::string whole = testsupport::TempDir::read(file);
  auto key = installKey();
  std::vector<uint8_t> sealed(whole.begin(), whole.end()), plain;
  ASSERT_EQ(storefile::openBytes(sealed, key, plain), storefile::OpenOutcome::Opened);
  const auto archive = plain;
  // Every bit of the file, the header too.
  for (size_t bit = 0; bit < sealed.size() * 8; ++bit) {
    auto flipped = sealed;
    flipped[bit / 8] ^= uint8_t(1u << (bit % 8));
    ASSERT_EQ(storefile::openBytes(flipped, key, plain), storefile::OpenOutcome::Damaged) << "bit " << bit;
    ASSERT_TRUE(plain.empty());
  }
  // Another key's file is told apart from damage; an old file is not sealed.
  std::vector<uint8_t> other(16, 9);
  EXPECT_EQ(storefile::openBytes(sealed, other, plain), storefile::OpenOutcome::OtherKey);
  EXPECT_EQ(storefile::openBytes(Crypto::aesCipher(archive, key, Crypto::kEncrypt), key, plain),
            storefile::OpenOutcome::NotSealed);

  // Through the read, with no last good copy to fall back on: no store,
  // reported as damage, kept aside at once and not replaced by the next write.
  fs::remove(storefile::lastGoodPath(file));
  std::string damaged = whole;
  damaged[damaged.size() / 2] ^= 0x10;
  tmp.write("Library/Stores/List", damaged);
  auto opened = storefile::openSealed<std::vector<std::shared_ptr<Store>>>(
      file, key, [](const std::vector<uint8_t>& p, base::Error* e) { return unarchiveStoreList(p, e); });
  EXPECT_FALSE(opened.value);
  EXPECT_TRUE(opened.damaged);
  EXPECT_NE(opened.why.find("damaged"), std::string::npos) << opened.why;
  manager().readStores();
  EXPECT_EQ(manager().storeCount(), 0u);
  EXPECT_EQ(testsupport::TempDir::read(fs::path(file).concat(".damaged")), damaged);
  add("C");
  ASSERT_TRUE(manager().flushPendingWrite());
  EXPECT_EQ(testsupport::TempDir::read(fs::path(file).concat(".damaged")), damaged);
}

#ifdef PORTIVO_APP_BINARY
// PortivoiPad with the list key in a Secret Service, or in the keychain's
// key file: a start that cannot open the list with it moves and writes
// nothing and says why; the start with the key lists every account.
class KeyringUnavailable : public testsupport::TempDirTest {
 protected:
  // PortivoiPad on the test's data root, on the given session bus or none.
  int run(const std::string& args, const std::string& bus, std::string* out) {
    std::string env = "env -u DBUS_SESSION_BUS_ADDRESS PORTIVO_HOME='" + home().string() + "' ";
    if (!bus.empty()) env += "DBUS_SESSION_BUS_ADDRESS='" + bus + "' ";
    return testsupport::runCommand(env + PORTIVO_APP_BINARY " " + args + " 2>&1", out);
  }
  fs::path home() const { return tmp.path() / "home"; }
  // Every file under the data root's Library with its bytes.
  // Every file under Library but the program's own logs, which each run
  // writes to.
  std::map<std::string, std::string> library() const {
    std::map<std::string, std::string> files;
    const fs::path logs = home() / "Library" / "Private" / "OrvaneLogs";
    for (auto& e : fs::recursive_directory_iterator(home() / "Library")) {
      if (!e.is_regular_file() || e.path().string().rfind(logs.string() + "/", 0) == 0) continue;
      files[fs::relative(e.path(), home()).string()] = testsupport::TempDir::read(e.path());
    }
    return files;
  }
  // Two stores saved; the addresses they were saved under.
  std::vector<std::string> saveAccounts(const std::string& bus) {
    std::vector<std::string> addresses;
    for (int i = 0; i < 2; ++i) {
      std::string address =
          "http://127.0.0.1:" + std::to_string(testsupport::reservedLoopbackPort()) + "/Orvane/Store";
      std::string out;
      run("--store " + address, bus, &out);  // nothing answers: the store is kept all the same
      addresses.push_back(address);
    }
    expectListed(addresses, bus);
    return addresses;
  }
  void expectListed(const std::vector<std::string>& addresses, const std::string& bus) {
    std::string out;
    EXPECT_EQ(run("--stores", bus, &out), 0) << out;
    for (auto& a : addresses) EXPECT_NE(out.find("address: " + a + "\n"), std::string::npos) << a << "\n" << out;
  }
  // The start that cannot open the list: the keyring's text, and not a file
  // of the data root changed.
  void expectKeptUnread(const std::string& bus) {
    auto before = library();
    ASSERT_TRUE(before.count("Library/Stores/List") && before.count("Library/Stores/List.last-good"));
    std::string out;
    EXPECT_EQ(run("--stores", bus, &out), 1) << out;
    EXPECT_NE(out.find("alert: " + platform::localizedString("StoreListKeyringTitle") + ": " +
                       platform::localizedString("StoreListKeyringUnavailableText")),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find(platform::localizedString("StoreListDamagedTitle")), std::string::npos) << out;
    auto after = library();
    EXPECT_EQ(after.size(), before.size());
    for (auto& [name, bytes] : before) EXPECT_TRUE(after.count(name) && after[name] == bytes) << name;
    for (auto& [name, bytes] : after) EXPECT_TRUE(before.count(name)) << name << " is new";
  }
};

TEST_F(KeyringUnavailable, AStartWithoutTheSecretServiceKeepsEveryAccount) {
  PORTIVO_REQUIRE_PROGRAM("dbus-daemon");
  PORTIVO_REQUIRE_PROGRAM("gnome-keyring-daemon");
  testsupport::SecretServicePeer service;
  ASSERT_EQ(service.start(tmp.path() / "session"), "");
  auto addresses = saveAccounts(service.address());
  ASSERT_TRUE(fs::exists(home() / "Library/Keychain/items.key-location")) << "the key is in the service";
  service.stop();
  expectKeptUnread("");
  ASSERT_EQ(service.start(tmp.path() / "session"), "");
  expectListed(addresses, service.address());
}

TEST_F(KeyringUnavailable, AReplacedKeyFileRenamesNothing) {
  auto addresses = saveAccounts("");
  const fs::path keyFile = home() / "Library/Keychain/items.key";
  const std::string key = testsupport::TempDir::read(keyFile);
  ASSERT_EQ(key.size(), 32u);
  ASSERT_TRUE(platform::writeFileAtomically(keyFile, std::vector<uint8_t>(32, 0x33), 0600).empty());
  expectKeptUnread("");
  ASSERT_TRUE(platform::writeFileAtomically(keyFile, std::vector<uint8_t>(key.begin(), key.end()), 0600).empty());
  expectListed(addresses, "");
}
#endif

}  // namespace
