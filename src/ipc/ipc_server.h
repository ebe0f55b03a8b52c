#pragma once
// The loopback IPC server: the listening socket on 127.0.0.1 with a thread
// per connection (named by a number 0 to 199 that keys its session
// context), the service handler MAMServiceImpl (handshake and requests),
// the owner IPCServerLib that the application delegate drives, and the
// client transport TSocketClient.
//
// Every local user reaches 127.0.0.1, so a connection whose peer socket is
// owned by another user (asked of the kernel through sock_diag) is closed
// before a byte is read.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "ipc/mamipc_service.h"
#include "platform/notification_center.h"

namespace ipc {

inline constexpr const char* kAddThreadNameNotification = "TADDTHREADNAME";
inline constexpr const char* kRemoveThreadNameNotification = "TREMOVETHREADNAME";
inline constexpr const char* kThreadNameKey = "THREADNAME";
inline constexpr const char* kConnectionFinishedNotification =
    "TSocketServer_ClientConnectionFinishedForProcessorNotification";
// The settings of the ports, with their defaults.
inline constexpr const char* kServerPortSetting = "settings_ipc_server_port";
inline constexpr uint16_t kDefaultServerPort = 9090;
// Seconds a connection may take to send its next whole call (idle time
// included) before it is closed; and the live connections one peer process
// may hold (one over that is closed at once).
inline constexpr const char* kReadTimeoutSetting = "settings_ipc_read_timeout";
inline constexpr int kDefaultReadTimeoutSeconds = 30;
inline constexpr const char* kConnectionsPerPeerSetting = "settings_ipc_connections_per_peer";
inline constexpr int kDefaultConnectionsPerPeer = 16;

struct SessionContext {
  std::string contextID;
  bool authenticated = false;
  std::optional<std::string> currentTime, secretKey, nonce;
};

// The name of the calling connection thread; empty on other threads.
const std::string& currentConnectionName();

// The uid owning the other end of a TCP connection on this host, or none.
std::optional<uint32_t> loopbackPeerUid(int fd);
// The uid and socket inode of the other end, or none.
struct LoopbackPeer {
  uint32_t uid = 0;
  uint64_t inode = 0;
};
std::optional<LoopbackPeer> loopbackPeer(int fd);
// The process holding the socket of that inode (among those /proc lets us
// see), or none.
std::optional<int> processOfSocket(uint64_t inode);

class TSocketServer {
 public:
  // Listening starts here; none when the socket cannot be made or bound.
  // The processor (and whatever keepAlive holds) outlives every connection.
  static std::unique_ptr<TSocketServer> initWithPort(uint16_t port, std::shared_ptr<MAMIPCServiceProcessor> processor,
                                                     std::shared_ptr<void> keepAlive);
  ~TSocketServer() { Close(); }
  TSocketServer(const TSocketServer&) = delete;
  TSocketServer& operator=(const TSocketServer&) = delete;
  // Stops accepting; accepted connections are served until their peers close.
  void Close();
  uint16_t port() const { return port_; }

  // Live connections of every server of the process.
  static size_t liveConnections();
  // Ends every live connection and waits for their threads (process exit).
  static void closeAllConnections();
  // The limits of new connections (the settings' at each service start).
  static void setLimits(int readTimeoutSeconds, int connectionsPerPeer);

 private:
  TSocketServer() = default;
  void acceptLoop();
  static void handleClientConnection(int fd, std::shared_ptr<MAMIPCServiceProcessor> processor,
                                     std::shared_ptr<void> keepAlive, const void* server);

  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptThread_;
  std::shared_ptr<MAMIPCServiceProcessor> processor_;
  std::shared_ptr<void> keepAlive_;
};

// The file-sharing account the token call reads (documents area).
struct StowboxSSOAccount {
  bool usingSSO = false;
  std::string qzToken, qzSubDomain, qzUsername;
  std::function<std::string()> getSAMLToken;  // may take long
};

class MAMServiceImpl : public MAMIPCService, public std::enable_shared_from_this<MAMServiceImpl> {
 public:
  // The longest a peer's `timeout` is waited for.
  static constexpr int32_t kMaxTokenWaitSeconds = 30;

  MAMServiceImpl();
  ~MAMServiceImpl() override;

  void StartService(uint16_t port);
  void StopService();
  bool isServing() const { return socketServer_ != nullptr; }
  uint16_t servingPort() const { return socketServer_ ? socketServer_->port() : 0; }
  const MAMIPCServiceProcessor* processor() const { return mamIPCProcessor_.get(); }

  // --- session contexts
  static void initMAMService();
  void AddContext(const platform::Notification& n);
  void RemoveContext(const platform::Notification& n);
  std::optional<SessionContext> GetCurrentContext();
  bool CheckContext();
  void UpdateSessionContext(bool authenticated, const std::optional<std::string>& timeStamp,
                            const std::optional<std::string>& secretKey, const std::optional<std::string>& nonce);
  static std::optional<SessionContext> contextNamed(const std::string& name);
  static size_t contextCount();

  static IPCException BuildIPCException() { return ipcResult(kIpcSuccess); }
  static std::string GenerateUUID();

  // The current documents account, none until the documents area has one.
  static std::function<std::optional<StowboxSSOAccount>()>& currentDocsAccount();

  // The gateway details of the store that offers the app, cached per store.
  void GetKQDetails(std::optional<std::string>& token, std::optional<std::string>& cookies,
                    std::optional<std::string>& baseURL, const std::optional<std::string>& appID);

  // --- MAMIPCService
#define MAMIPC_IMPL(name, Req, Resp) std::optional<Resp> name(const std::optional<Req>& request) override;
  MAMIPC_METHODS(MAMIPC_IMPL)
#undef MAMIPC_IMPL

 private:
  template <class InnerRequest, class InnerResponse, class Body>
  EncryptedBinaryResponse encryptedCall(const char* name, const std::optional<EncryptedBinaryRequest>& request,
                                        InnerResponse inner, int32_t notOpened, Body body);

  std::shared_ptr<MAMIPCServiceProcessor> mamIPCProcessor_;
  std::unique_ptr<TSocketServer> socketServer_;
  bool observingNotifications_ = false;
  std::vector<platform::NotificationCenter::Token> observers_;
};

// The application's owner of the service.
class IPCServerLib {
 public:
  // The port is the setting's (kServerPortSetting), 9090 by default.
  IPCServerLib();
  explicit IPCServerLib(uint16_t port);
  // Ends its connections too: they must not outlive the application.
  ~IPCServerLib();
  IPCServerLib(const IPCServerLib&) = delete;
  IPCServerLib& operator=(const IPCServerLib&) = delete;
  void Serve();
  void SuspendServe();
  MAMServiceImpl& mamServiceImpl() { return *mamServiceImpl_; }
  uint16_t port() const { return port_; }

 private:
  uint16_t port_;
  std::shared_ptr<MAMServiceImpl> mamServiceImpl_;
};

// A TCP connection as a transport; one with no socket fails every read and
// write.
class TSocketClient : public Transport {
 public:
  TSocketClient(const std::string& hostname, uint16_t port);
  ~TSocketClient() override;
  TSocketClient(const TSocketClient&) = delete;
  TSocketClient& operator=(const TSocketClient&) = delete;
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void Close();
  size_t read(uint8_t* buf, size_t max) override;
  void write(const uint8_t* data, size_t size) override;

 private:
  int fd_ = -1;
};

}  // namespace ipc
