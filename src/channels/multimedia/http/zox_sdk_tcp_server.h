#pragma once
// A TCP listener on 127.0.0.1 only, run by the loop of the thread that
// starts it. A port of 0 lets the system choose one at the first start; the
// chosen port is kept, so later starts bind it again.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/main_loop.h"

inline constexpr const char* kZOXTCPServerErrorDomain = "ZOXTCPServerErrorDomain";
inline constexpr long kZOXTCPServerCouldNotBindToIPv4Address = 1;
inline constexpr long kZOXTCPServerNoSocketsAvailable = 3;

class ZoxSdkTcpServer;

class ZoxSdkTcpServerDelegate {
 public:
  virtual ~ZoxSdkTcpServerDelegate() = default;
  // The delegate owns fd (a connected, non-blocking socket) from here on.
  virtual void TCPServerDidReceiveConnectionFromAddress(ZoxSdkTcpServer& server, const std::vector<uint8_t>& address,
                                                        int fd) = 0;
};

class ZoxSdkTcpServer {
 public:
  ZoxSdkTcpServer();
  virtual ~ZoxSdkTcpServer();
  ZoxSdkTcpServer(const ZoxSdkTcpServer&) = delete;
  ZoxSdkTcpServer& operator=(const ZoxSdkTcpServer&) = delete;

  // Binds and listens; on failure error (when given) gets code 1 (cannot
  // bind) or 3 (no socket) of "ZOXTCPServerErrorDomain".
  bool start(std::optional<base::Error>* error);
  // Closes the listener; safe when not started, and from any thread.
  virtual bool stop();
  bool isListening() const;

  // Called on the listener's thread for each accepted connection; the base
  // hands fd to the delegate, or closes it when there is none.
  virtual void handleNewConnectionFromAddress(const std::vector<uint8_t>& address, int fd);

  ZoxSdkTcpServerDelegate* delegate() const { return delegate_; }
  void setDelegate(ZoxSdkTcpServerDelegate* d) { delegate_ = d; }
  const std::string& domain() const { return domain_; }
  void setDomain(std::string v) { domain_ = std::move(v); }
  const std::string& name() const { return name_; }
  void setName(std::string v) { name_ = std::move(v); }
  const std::string& type() const { return type_; }
  void setType(std::string v) { type_ = std::move(v); }
  uint16_t port() const { return port_; }
  void setPort(uint16_t p) { port_ = p; }

 protected:
  // The loop the listener was started on (that of the starting thread).
  std::weak_ptr<platform::MainLoop> listenerLoop() const;

 private:
  void acceptReady();

  ZoxSdkTcpServerDelegate* delegate_ = nullptr;
  std::string domain_, name_, type_;
  std::atomic<uint16_t> port_{0};
  // Guards the listening socket: stop may come from another thread while
  // the loop accepts.
  mutable std::mutex mu_;
  int listenFd_ = -1;
  platform::MainLoop* loop_ = nullptr;
  std::weak_ptr<platform::MainLoop> loopHandle_;
  platform::MainLoop::WatchId watch_ = 0;
};
