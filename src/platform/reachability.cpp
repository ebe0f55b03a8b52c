#include "platform/reachability.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <thread>
#include <vector>

#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "platform/thread.h"

namespace platform {

namespace {

// TEST-NET-1: never routed specially, so only a default route covers it.
constexpr const char* kInternetProbe = "192.0.2.1";

std::mutex gFakeMu;
std::optional<uint32_t> gFake;

std::optional<uint32_t> fakeFlags() {
  std::lock_guard lock(gFakeMu);
  return gFake;
}

bool isLoopback(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (a.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

bool isUnspecified(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr == htonl(INADDR_ANY);
  if (a.ss_family == AF_INET6) return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr);
  return false;
}

bool sameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(&b)->sin_addr.s_addr;
  if (a.ss_family == AF_INET6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&b)->sin6_addr, sizeof(in6_addr)) == 0;
  return false;
}

std::optional<sockaddr_storage> probeAddress() {
  sockaddr_storage ss{};
  auto* in = reinterpret_cast<sockaddr_in*>(&ss);
  in->sin_family = AF_INET;
  inet_pton(AF_INET, kInternetProbe, &in->sin_addr);
  return ss;
}

// The route lookup itself; localSeen receives the source address chosen.
std::optional<uint32_t> routeLookup(sockaddr_storage target, socklen_t len, sockaddr_storage* localSeen = nullptr) {
  if (target.ss_family != AF_INET && target.ss_family != AF_INET6) return std::nullopt;
  // The all-zero address stands for "any network": the default route.
  if (isUnspecified(target)) {
    target = *probeAddress();
    len = sizeof(sockaddr_in);
  }
  uint16_t* port = target.ss_family == AF_INET ? &reinterpret_cast<sockaddr_in*>(&target)->sin_port
                                               : &reinterpret_cast<sockaddr_in6*>(&target)->sin6_port;
  if (*port == 0) *port = htons(9);
  int fd = ::socket(target.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno == EAFNOSUPPORT ? std::optional<uint32_t>(0) : std::nullopt;
  uint32_t flags = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), len) == 0) {
    flags = reach::kReachable;
    sockaddr_storage local{};
    socklen_t localLen = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) == 0) {
      if (localSeen) *localSeen = local;
      if (isLoopback(target) || sameHost(local, target)) flags |= reach::kIsLocalAddress | reach::kIsDirect;
    }
  }
  ::close(fd);
  return flags;
}

// The first address host resolves to in family.
std::optional<std::pair<sockaddr_storage, socklen_t>> resolveFirst(const std::string& host, int family) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  sockaddr_storage ss{};
  std::memcpy(&ss, res->ai_addr, std::min<size_t>(res->ai_addrlen, sizeof(ss)));
  socklen_t len = socklen_t(res->ai_addrlen);
  ::freeaddrinfo(res);
  return std::make_pair(ss, len);
}

}  // namespace

std::optional<std::string> ipv4SourceAddressForHost(const std::string& host) {
  auto target = resolveFirst(host, AF_INET);
  if (!target) return std::nullopt;
  sockaddr_storage local{};
  auto flags = routeLookup(target->first, target->second, &local);
  if (!flags || !(*flags & reach::kReachable) || local.ss_family != AF_INET) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&local)->sin_addr, text, sizeof text))
    return std::nullopt;
  return std::string(text);
}

struct Reachability::Target {
  enum Kind { Host, Address, LocalWiFi } kind = Address;
  std::string host;
  sockaddr_storage address{};
  socklen_t length = 0;

  std::optional<uint32_t> lookup() const {
    if (auto fake = fakeFlags()) return fake;
    switch (kind) {
      case Address:
        return routeLookup(address, length);
      case LocalWiFi: {
        sockaddr_storage local{};
        auto f = routeLookup(*probeAddress(), sizeof(sockaddr_in), &local);
        if (!f || !(*f & reach::kReachable) || isLoopback(local)) return f ? std::optional<uint32_t>(0) : f;
        return reach::kReachable | reach::kIsDirect;
      }
      case Host: {
        if (host.empty()) return std::nullopt;
        auto target = resolveFirst(host, AF_UNSPEC);
        if (!target) return 0u;
        return routeLookup(target->first, target->second);
      }
    }
    return std::nullopt;
  }
};

struct Reachability::Watch {
  std::shared_ptr<Target> target;
  std::function<void(uint32_t)> deliver;
  std::optional<uint32_t> last;
  std::atomic<bool> alive{true};
};

namespace {

// One netlink listener for every started monitor of the process.
class Watcher {
 public:
  static Watcher& shared() {
    static Watcher w;
    return w;
  }

  bool add(const std::shared_ptr<Reachability::Watch>& w) {
    std::lock_guard lock(deliverMu_);
    {
      std::lock_guard l(mu_);
      watches_.push_back(w);
    }
    return netlinkFd_ >= 0;
  }

  void removeAndWait(const std::shared_ptr<Reachability::Watch>& w) {
    w->alive = false;
    // Waits out a delivery in progress (re-entrant for a callback that stops itself).
    std::lock_guard lock(deliverMu_);
    std::lock_guard l(mu_);
    std::erase(watches_, w);
  }

  void poke() {
    uint64_t one = 1;
    if (eventFd_ >= 0) (void)!::write(eventFd_, &one, sizeof(one));
  }

 private:
  Watcher() {
    eventFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    netlinkFd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (netlinkFd_ >= 0) {
      sockaddr_nl sa{};
      sa.nl_family = AF_NETLINK;
      sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
      if (::bind(netlinkFd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        ::close(netlinkFd_);
        netlinkFd_ = -1;
      }
    }
    thread_ = std::thread([this] { run(); });
  }

  ~Watcher() {
    stop_ = true;
    poke();
    if (thread_.joinable()) thread_.join();
    if (netlinkFd_ >= 0) ::close(netlinkFd_);
    if (eventFd_ >= 0) ::close(eventFd_);
  }

  void run() {
    setCurrentThreadName("reach-netlink");
    std::vector<uint8_t> buf(16384);
    // The kernel tells of an address that went before it has taken away the
    // routes that went with it, and says nothing when it has: after change
    // messages the monitors look once more when things have settled.
    constexpr int kSettleMs = 200;
    int timeoutMs = -1;
    while (!stop_) {
      pollfd fds[2] = {{eventFd_, POLLIN, 0}, {netlinkFd_, POLLIN, 0}};
      int n = ::poll(fds, netlinkFd_ >= 0 ? 2 : 1, timeoutMs);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      timeoutMs = -1;
      if (fds[0].revents & POLLIN) {
        uint64_t v;
        (void)!::read(eventFd_, &v, sizeof(v));
      }
      // The messages only say that something changed; each monitor looks again.
      if (netlinkFd_ >= 0 && (fds[1].revents & POLLIN)) {
        while (::recv(netlinkFd_, buf.data(), buf.size(), MSG_DONTWAIT) > 0) {
        }
        timeoutMs = kSettleMs;
      }
      if (stop_) break;
      recheck();
    }
  }

  void recheck() {
    std::lock_guard lock(deliverMu_);
    std::vector<std::shared_ptr<Reachability::Watch>> copy;
    {
      std::lock_guard l(mu_);
      copy = watches_;
    }
    for (auto& w : copy) {
      if (!w->alive) continue;
      uint32_t f = w->target->lookup().value_or(0);
      if (w->last == f) continue;
      w->last = f;
      w->deliver(f);
    }
  }

  int eventFd_ = -1;
  int netlinkFd_ = -1;
  std::atomic<bool> stop_{false};
  std::recursive_mutex deliverMu_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Reachability::Watch>> watches_;
  std::thread thread_;
};

}  // namespace

NetworkStatus networkStatusFromFlags(uint32_t flags) {
  if (!(flags & reach::kReachable)) return NetworkStatus::NotReachable;
  if (flags & reach::kIsWWAN) return NetworkStatus::ReachableViaWWAN;
  // A link that must be brought up first is no use yet.
  if (flags & reach::kConnectionRequired) return NetworkStatus::NotReachable;
  return NetworkStatus::ReachableViaWiFi;
}

std::optional<uint32_t> reachabilityFlagsForAddress(const sockaddr* address, socklen_t length) {
  auto r = Reachability::forAddress(address, length);
  return r ? r->flags() : std::nullopt;
}

AddressReachability addressReachability(const sockaddr* address, socklen_t length) {
  auto f = reachabilityFlagsForAddress(address, length);
  AddressReachability a;
  a.reachable = f && (*f & reach::kReachable) && !(*f & reach::kConnectionRequired);
  return a;
}

namespace {
std::mutex gMonitorsMu;
std::unordered_set<const void*>& monitors() {
  static auto* set = new std::unordered_set<const void*>;
  return *set;
}
}  // namespace

Reachability::Reachability(std::shared_ptr<Target> target) : target_(std::move(target)) {
  std::lock_guard lk(gMonitorsMu);
  monitors().insert(this);
}

Reachability::~Reachability() {
  stopNotifier();
  std::lock_guard lk(gMonitorsMu);
  monitors().erase(this);
}

bool Reachability::isMonitor(const void* object) {
  if (!object) return false;
  std::lock_guard lk(gMonitorsMu);
  return monitors().count(object) != 0;
}

std::unique_ptr<Reachability> Reachability::forHostName(const std::string& host) {
  auto t = std::make_shared<Target>();
  t->kind = Target::Host;
  t->host = host;
  return std::unique_ptr<Reachability>(new Reachability(t));
}

std::unique_ptr<Reachability> Reachability::forAddress(const sockaddr* address, socklen_t length) {
  if (!address || length < sizeof(sa_family_t) || length > sizeof(sockaddr_storage)) return nullptr;
  if (address->sa_family == AF_INET && length < sizeof(sockaddr_in)) return nullptr;
  if (address->sa_family == AF_INET6 && length < sizeof(sockaddr_in6)) return nullptr;
  auto t = std::make_shared<Target>();
  std::memcpy(&t->address, address, length);
  t->length = length;
  return std::unique_ptr<Reachability>(new Reachability(t));
}

std::unique_ptr<Reachability> Reachability::forInternetConnection() {
  sockaddr_in any{};
  any.sin_family = AF_INET;
  return forAddress(reinterpret_cast<const sockaddr*>(&any), sizeof(any));
}

std::unique_ptr<Reachability> Reachability::forLocalWiFi() {
  auto t = std::make_shared<Target>();
  t->kind = Target::LocalWiFi;
  return std::unique_ptr<Reachability>(new Reachability(t));
}

std::optional<uint32_t> Reachability::flags() const { return target_->lookup(); }

NetworkStatus Reachability::currentReachabilityStatus() const { return networkStatusFromFlags(flags().value_or(0)); }

bool Reachability::connectionRequired() const { return (flags().value_or(0) & reach::kConnectionRequired) != 0; }

bool Reachability::start(std::function<void(uint32_t)> deliver, const std::shared_ptr<std::weak_ptr<Watch>>& holder) {
  stopNotifier();
  auto w = std::make_shared<Watch>();
  w->target = target_;
  w->deliver = std::move(deliver);
  w->last = target_->lookup().value_or(0);
  watch_ = w;
  *holder = w;
  return Watcher::shared().add(w);
}

bool Reachability::startNotifier(NotificationCenter* center, MainLoop* loop) {
  if (!center) center = &NotificationCenter::defaultCenter();
  const void* sender = this;
  // Deliveries hold the watch weakly, so that none arrives after a stop.
  auto holder = std::make_shared<std::weak_ptr<Watch>>();
  bool ok = start([center, loop, sender, holder](uint32_t) {
    auto post = [center, sender, holder] {
      auto w = holder->lock();
      if (w && w->alive) center->post(kZoxSdkNetworkReachabilityChangedNotification, sender);
    };
    if (loop) loop->post(post); else post();
  }, holder);
  return ok;
}

bool Reachability::startCallback(Callback callback, std::function<void(std::function<void()>)> run) {
  auto holder = std::make_shared<std::weak_ptr<Watch>>();
  return start([this, callback = std::move(callback), run = std::move(run), holder](uint32_t f) {
    auto call = [this, callback, holder, f] {
      auto w = holder->lock();
      if (w && w->alive) callback(*this, f);
    };
    if (run) run(call); else call();
  }, holder);
}

bool Reachability::startNotifier(Callback callback, MainLoop* loop) {
  if (!loop) return startCallback(std::move(callback), nullptr);
  return startCallback(std::move(callback), [loop](std::function<void()> task) { loop->post(std::move(task)); });
}

bool Reachability::startNotifier(Callback callback, SerialQueue* queue) {
  if (!queue) return startCallback(std::move(callback), nullptr);
  return startCallback(std::move(callback), [queue](std::function<void()> task) { queue->async(std::move(task)); });
}

void Reachability::stopNotifier() {
  if (!watch_) return;
  Watcher::shared().removeAndWait(watch_);
  watch_.reset();
}

void Reachability::setFakeFlagsForTesting(std::optional<uint32_t> flags) {
  {
    std::lock_guard lock(gFakeMu);
    gFake = flags;
  }
  Watcher::shared().poke();
}

}  // namespace platform
