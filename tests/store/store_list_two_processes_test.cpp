// Two runs on one home at once: both read the list before either writes,
// then each saves its change. Every account either added stays, a deleted
// one stays deleted, and a fresh home's first key is the one both seal with.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_paths.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "store_manager_fixture.h"
#include "support/pki.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace {

using namespace storetest;
namespace fs = std::filesystem;

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The shared manager is one run; `other` another, with a state of its own.
class StoreListTwoProcesses : public ManagerTest {
 protected:
  std::shared_ptr<Store> store(const std::string& name) { return makeStore(name, "https://" + name + ".example/x"); }
  void seed() {
    for (const char* n : {"A", "B", "C"}) add(n);
    ASSERT_TRUE(manager().flushPendingWrite());
  }
};

TEST_F(StoreListTwoProcesses, BothReadThenEachSavesItsChange) {
  struct Case {
    const char* name;
    std::function<void(StoreManager&)> first, second;
    std::vector<std::string> listed;
  } cases[] = {
      {"each adds one", [&](StoreManager& m) { m.addStore(*store("X")); },
       [&](StoreManager& m) { m.addStore(*store("Y")); }, {"A", "B", "C", "X", "Y"}},
      {"an add beside a delete", [&](StoreManager& m) { m.removeStore(*m.storeForName("B")); },
       [&](StoreManager& m) { m.addStore(*store("Y")); }, {"A", "C", "Y"}},
      {"a delete, then a save that still holds it", [&](StoreManager& m) { m.removeStore(*m.storeForName("B")); },
       [&](StoreManager& m) { m.saveStore(m.storeForName("A").get()); }, {"A", "C"}},
      {"two deletes", [&](StoreManager& m) { m.removeStore(*m.storeForName("A")); },
       [&](StoreManager& m) { m.removeStore(*m.storeForName("C")); }, {"B"}},
      {"an add, then a delete of another", [&](StoreManager& m) { m.addStore(*store("X")); },
       [&](StoreManager& m) { m.removeStore(*m.storeForName("A")); }, {"B", "C", "X"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager().resetStores();
    manager().readStores();
    seed();
    StoreManager other;
    other.readStores();
    manager().readStores();
    c.first(manager());
    ASSERT_TRUE(manager().flushPendingWrite());
    c.second(other);
    ASSERT_TRUE(other.flushPendingWrite());
    // The second run's list took the first's change in as it saved.
    EXPECT_EQ(sorted(other.storeNameList()), c.listed);
    StoreManager third;
    third.readStores();
    EXPECT_EQ(sorted(third.storeNameList()), c.listed);
    // The first run's next save keeps the second's change too.
    manager().saveStore(nullptr);
    ASSERT_TRUE(manager().flushPendingWrite());
    third.readStores();
    EXPECT_EQ(sorted(third.storeNameList()), c.listed);
    EXPECT_EQ(sorted(manager().storeNameList()), c.listed);
  }
}

#ifdef PORTIVO_APP_BINARY
// PortivoiPad twice at once on one home, each adding an account; then
// --stores lists both. Unreachable stores (exit 8) and demo stores (exit 0),
// each pair on a fresh home, where both runs make the keychain's key.
class StoreListTwoProcessesApp : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    refuser = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(refuser, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    ::getsockname(refuser, reinterpret_cast<sockaddr*>(&a), &n);
    unreachable = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
  }
  void TearDown() override {
    ::close(refuser);
    TempDirTest::TearDown();
  }
  int run(const fs::path& home, const std::string& args, std::string* out) {
    return testsupport::runCommand("env -u DBUS_SESSION_BUS_ADDRESS PORTIVO_HOME='" + home.string() + "' " +
                                       PORTIVO_APP_BINARY " " + args + " 2>&1",
                                   out);
  }
  int refuser = -1;
  std::string unreachable;
};

TEST_F(StoreListTwoProcessesApp, SixPairsAtOnceLoseNoAccount) {
  testsupport::TestStore demo[2];
  std::string demoBase[2];
  for (int i = 0; i < 2; ++i) {
    testsupport::TestStoreOptions o;
    o.scenario = "demo";
    fs::create_directories(tmp.path() / ("store" + std::to_string(i)));
    ASSERT_EQ(demo[i].start(o, tmp.path() / ("store" + std::to_string(i))), "");
    demoBase[i] = demo[i].httpBase() + "/";
  }
  // Two runs that do not merge lose an account in most pairs (17 of 20 when
  // the merge was taken out): six pairs, three of each kind, miss that about
  // once in a hundred thousand runs. More only repeat them.
  for (int pair = 0; pair < 6; ++pair) {
    const bool isDemo = pair % 2 == 1;
    SCOPED_TRACE(std::string(isDemo ? "demo" : "unreachable") + " pair " + std::to_string(pair));
    const fs::path home = tmp.path() / ("home" + std::to_string(pair));
    const std::string account[2] = {isDemo ? demoBase[0] + "Orvane/Store" : unreachable + "First/Store",
                                    isDemo ? demoBase[1] + "Orvane/Store" : unreachable + "Second/Store"};
    const std::string answers =
        isDemo ? " --answers " + testsupport::sourcePath("samples/demo.answers").string() : std::string();
    std::string out[2];
    int status[2] = {-1, -1};
    std::thread second([&] { status[1] = run(home, "--store " + account[1] + answers, &out[1]); });
    status[0] = run(home, "--store " + account[0] + answers, &out[0]);
    second.join();
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(status[i], isDemo ? 0 : 8) << out[i];
      EXPECT_EQ(out[i].find("Not Saved"), std::string::npos) << out[i];
      EXPECT_EQ(out[i].find("does not hold"), std::string::npos) << out[i];
    }
    std::string listed;
    ASSERT_EQ(run(home, "--stores", &listed), 0) << listed;
    for (auto& a : account) EXPECT_NE(listed.find(a + "\n"), std::string::npos) << a << "\n" << listed;
    EXPECT_EQ(listed.find("alert"), std::string::npos) << listed;
  }
}
#endif

}  // namespace
