#include "platform/reachability.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"

namespace platform {
namespace {

constexpr uint32_t kLocal = reach::kReachable | reach::kIsLocalAddress | reach::kIsDirect;

sockaddr_in v4(const char* text, uint16_t port = 0) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, text, &a.sin_addr);
  return a;
}

// Flags seen by a callback, waited for from the test thread.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<uint32_t> flags;
  void add(uint32_t f) {
    std::lock_guard l(mu);
    flags.push_back(f);
    cv.notify_all();
  }
  bool waitFor(uint32_t f) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return !flags.empty() && flags.back() == f; });
  }
};

TEST(Reachability, StatusFromFlags) {
  struct Case {
    uint32_t flags;
    NetworkStatus status;
  };
  const Case cases[] = {
      {0, NetworkStatus::NotReachable},
      {reach::kIsDirect, NetworkStatus::NotReachable},
      {reach::kReachable, NetworkStatus::ReachableViaWiFi},
      {kLocal, NetworkStatus::ReachableViaWiFi},
      {reach::kReachable | reach::kConnectionRequired, NetworkStatus::NotReachable},
      {reach::kReachable | reach::kIsWWAN, NetworkStatus::ReachableViaWWAN},
      {reach::kReachable | reach::kIsWWAN | reach::kConnectionRequired | reach::kTransientConnection,
       NetworkStatus::ReachableViaWWAN},
  };
  for (const auto& c : cases) EXPECT_EQ(networkStatusFromFlags(c.flags), c.status) << c.flags;
}

TEST(Reachability, LoopbackTargetsAreLocalAndBadTargetsHaveNoFlags) {
  EXPECT_EQ(Reachability::forHostName("127.0.0.1")->flags(), kLocal);
  EXPECT_EQ(Reachability::forHostName("localhost")->flags().value_or(0) & reach::kReachable, reach::kReachable);
  auto a = v4("127.0.0.5", 443);
  auto r = Reachability::forAddress(reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->flags(), kLocal);
  EXPECT_EQ(r->currentReachabilityStatus(), NetworkStatus::ReachableViaWiFi);
  EXPECT_FALSE(r->connectionRequired());
  AddressReachability ar = addressReachability(reinterpret_cast<sockaddr*>(&a), sizeof(a));
  EXPECT_TRUE(ar.reachable);
  EXPECT_FALSE(ar.monitored);

  EXPECT_FALSE(Reachability::forHostName("")->flags());
  sockaddr unix{};
  unix.sa_family = AF_UNIX;
  auto u = Reachability::forAddress(&unix, sizeof(unix));
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->flags());
  EXPECT_FALSE(addressReachability(&unix, sizeof(unix)).reachable);
  EXPECT_FALSE(Reachability::forAddress(reinterpret_cast<sockaddr*>(&a), 4)) << "short IPv4 address";
  EXPECT_FALSE(Reachability::forAddress(nullptr, 0));
}

TEST(Reachability, FakeFlagsReachMonitorsThroughCenterAndCallback) {
  // The monitors start from known flags: a machine without a route out
  // would already read 0, and 0 would then be no change.
  Reachability::setFakeFlagsForTesting(reach::kReachable);
  MainLoop loop;
  NotificationCenter center;
  auto internet = Reachability::forInternetConnection();
  auto other = Reachability::forHostName("127.0.0.1");
  std::vector<NetworkStatus> posted;
  center.addObserver(kZoxSdkNetworkReachabilityChangedNotification, [&](const Notification& n) {
    EXPECT_TRUE(loop.isLoopThread());
    if (n.sender == internet.get()) posted.push_back(internet->currentReachabilityStatus());
  });
  ASSERT_TRUE(internet->startNotifier(&center, &loop));
  SerialQueue queue("reach-test");
  Seen seen;
  ASSERT_TRUE(other->startNotifier([&](Reachability& m, uint32_t f) {
    EXPECT_EQ(&m, other.get());
    EXPECT_TRUE(queue.isCurrent());
    seen.add(f);
  }, &queue));

  Reachability::setFakeFlagsForTesting(0);
  EXPECT_TRUE(loop.runUntil([&] { return posted.size() == 1; }, 10000));
  EXPECT_EQ(posted.back(), NetworkStatus::NotReachable);
  EXPECT_TRUE(seen.waitFor(0));

  Reachability::setFakeFlagsForTesting(reach::kReachable | reach::kIsWWAN);
  EXPECT_TRUE(loop.runUntil([&] { return posted.size() == 2; }, 10000));
  EXPECT_EQ(posted.back(), NetworkStatus::ReachableViaWWAN);
  EXPECT_TRUE(seen.waitFor(reach::kReachable | reach::kIsWWAN));

  // Same flags again: no report. A stopped monitor reports nothing.
  Reachability::setFakeFlagsForTesting(reach::kReachable | reach::kIsWWAN);
  internet->stopNotifier();
  Reachability::setFakeFlagsForTesting(0);
  EXPECT_TRUE(seen.waitFor(0));
  loop.runUntil([] { return false; }, 200);
  EXPECT_EQ(posted.size(), 2u);
  {
    std::lock_guard l(seen.mu);
    EXPECT_EQ(seen.flags.size(), 3u);
  }
  other.reset();  // destroying a started monitor stops it
  Reachability::setFakeFlagsForTesting(std::nullopt);
}

bool setLoopbackUp(bool up) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  if (ok) {
    if (up) ifr.ifr_flags |= IFF_UP; else ifr.ifr_flags &= ~IFF_UP;
    ok = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  ::close(fd);
  return ok;
}

// Setting 0.0.0.0 drops the link's IPv4 address and the local routes with it.
bool dropLoopbackAddress() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  auto any = v4("0.0.0.0");
  std::memcpy(&ifr.ifr_addr, &any, sizeof(any));
  bool ok = ::ioctl(fd, SIOCSIFADDR, &ifr) == 0;
  ::close(fd);
  return ok;
}

// A network namespace of our own starts with the loopback link down, so the
// kernel's real route and link messages can be driven without touching the
// host's network.
TEST(Reachability, RouteAndLinkChangesOfAPrivateNetworkReachTheMonitor) {
  int rc = ::unshare(CLONE_NEWNET);
  if (rc != 0) rc = ::unshare(CLONE_NEWUSER | CLONE_NEWNET);
  ASSERT_EQ(rc, 0) << "cannot make a network namespace: " << std::strerror(errno);

  auto lo = v4("127.0.0.1", 80);
  auto monitor = Reachability::forAddress(reinterpret_cast<sockaddr*>(&lo), sizeof(lo));
  EXPECT_EQ(monitor->flags(), 0u) << "loopback is down in a new namespace";
  EXPECT_FALSE(addressReachability(reinterpret_cast<sockaddr*>(&lo), sizeof(lo)).reachable);
  EXPECT_EQ(Reachability::forInternetConnection()->currentReachabilityStatus(), NetworkStatus::NotReachable);

  SerialQueue queue("reach-netns");
  Seen seen;
  ASSERT_TRUE(monitor->startNotifier([&](Reachability&, uint32_t f) { seen.add(f); }, &queue));

  ASSERT_TRUE(setLoopbackUp(true));
  EXPECT_TRUE(seen.waitFor(kLocal));
  EXPECT_TRUE(addressReachability(reinterpret_cast<sockaddr*>(&lo), sizeof(lo)).reachable);
  // Only loopback is up: still no way to the internet or a local network.
  EXPECT_EQ(Reachability::forInternetConnection()->flags(), 0u);
  EXPECT_EQ(Reachability::forLocalWiFi()->currentReachabilityStatus(), NetworkStatus::NotReachable);

  // A link going down keeps its local routes; losing the address does not.
  ASSERT_TRUE(dropLoopbackAddress());
  EXPECT_TRUE(seen.waitFor(0));
  EXPECT_EQ(monitor->currentReachabilityStatus(), NetworkStatus::NotReachable);
}

}  // namespace
}  // namespace platform
