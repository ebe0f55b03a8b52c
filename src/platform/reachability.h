#pragma once
// Network reachability of a host or an address, from a route lookup: a UDP
// socket is connected to the target (nothing is sent) and the kernel's answer
// decides. Started monitors re-check on every rtnetlink link, address or
// route change (one shared "reach-netlink" thread) and report when their
// flags change: as kZoxSdkNetworkReachabilityChangedNotification with the
// monitor as sender, or through a callback, on a MainLoop or SerialQueue.
// Linux has no cellular marking, so a reachable target counts as Wi-Fi.

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class MainLoop;
class NotificationCenter;
class SerialQueue;

inline constexpr const char* kZoxSdkNetworkReachabilityChangedNotification =
    "kZoxSdkNetworkReachabilityChangedNotification";

// Reachability flag bits.
namespace reach {
inline constexpr uint32_t kTransientConnection = 1u << 0;
inline constexpr uint32_t kReachable = 1u << 1;
inline constexpr uint32_t kConnectionRequired = 1u << 2;
inline constexpr uint32_t kIsLocalAddress = 1u << 16;
inline constexpr uint32_t kIsDirect = 1u << 17;
inline constexpr uint32_t kIsWWAN = 1u << 18;
}  // namespace reach

enum class NetworkStatus { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

NetworkStatus networkStatusFromFlags(uint32_t flags);

// The route lookup for one address. nullopt when it cannot be made at all
// (no socket); a target without a route gives 0.
std::optional<uint32_t> reachabilityFlagsForAddress(const sockaddr* address, socklen_t length);

// The local IPv4 address the route toward host starts from (a UDP socket
// connected to the host's first IPv4 address; nothing is sent). nullopt when
// the host does not resolve or has no route.
std::optional<std::string> ipv4SourceAddressForHost(const std::string& host);

// What the engine's socket layer asks before a connect: whether the address
// is reachable without first bringing up a connection. Monitoring of single
// connections is not offered here.
struct AddressReachability {
  bool reachable = false;
  bool monitored = false;
};
AddressReachability addressReachability(const sockaddr* address, socklen_t length);

class Reachability {
 public:
  using Callback = std::function<void(Reachability& monitor, uint32_t flags)>;

  // A host name (resolved at each look-up) or a numeric address text.
  static std::unique_ptr<Reachability> forHostName(const std::string& host);
  static std::unique_ptr<Reachability> forAddress(const sockaddr* address, socklen_t length);
  // The route the internet would take (a look-up of a documentation-range
  // address, which only the default route covers).
  static std::unique_ptr<Reachability> forInternetConnection();
  // The local network link: reachable only over a non-loopback interface.
  static std::unique_ptr<Reachability> forLocalWiFi();

  ~Reachability();
  Reachability(const Reachability&) = delete;
  Reachability& operator=(const Reachability&) = delete;

  std::optional<uint32_t> flags() const;
  NetworkStatus currentReachabilityStatus() const;
  bool connectionRequired() const;

  // Posts the change notification on center (default: the default center);
  // from loop when given, else from the netlink thread.
  bool startNotifier(NotificationCenter* center = nullptr, MainLoop* loop = nullptr);
  bool startNotifier(Callback callback, MainLoop* loop);
  bool startNotifier(Callback callback, SerialQueue* queue);
  void stopNotifier();

  // Makes every look-up answer these flags (nullopt: real look-ups again)
  // and has started monitors re-check as after a route change.
  static void setFakeFlagsForTesting(std::optional<uint32_t> flags);
  // Whether object is a monitor that still exists: a change notification's
  // sender is only read as one after this check.
  static bool isMonitor(const void* object);

  struct Target;
  struct Watch;

 private:
  explicit Reachability(std::shared_ptr<Target> target);
  bool startCallback(Callback callback, std::function<void(std::function<void()>)> run);
  bool start(std::function<void(uint32_t)> deliver, const std::shared_ptr<std::weak_ptr<Watch>>& holder);

  std::shared_ptr<Target> target_;
  std::shared_ptr<Watch> watch_;
};

}  // namespace platform
