#pragma once
// An in-process TCP peer on loopback for socket tests: it listens on a
// reserved port (reservedLoopbackPort) of 127.0.0.1 or ::1, accepts
// connections one after another and runs a script on each on its own
// thread. Stopped (and joined) by its destructor.

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class ScriptedPeer {
 public:
  using Script = std::function<void(int fd)>;

  // family: AF_INET (127.0.0.1) or AF_INET6 (::1); port 0 takes a reserved one.
  // The script runs on each accepted connection; the descriptor is closed
  // after it returns.
  explicit ScriptedPeer(Script script, int family = AF_INET, uint16_t port = 0);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  uint16_t port() const { return port_; }
  // "127.0.0.1:port" or "[::1]:port".
  std::string address() const;
  int accepted() const { return accepted_.load(); }
  // True once the peer is stopping; long scripts should check it.
  bool stopping() const { return stop_.load(); }

  // Script helpers.
  static bool readExactly(int fd, void* buffer, size_t length);
  static bool writeAll(int fd, const void* data, size_t length);
  // Echoes everything until the client closes.
  static void echo(int fd);
  // Closes with a reset instead of an orderly shutdown.
  static void resetOnClose(int fd);

 private:
  void run();

  Script script_;
  int family_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::mutex clientLock_;
  int clientFd_ = -1;  // under clientLock_
  std::thread thread_;
};

}  // namespace testsupport
