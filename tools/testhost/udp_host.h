#pragma once
// The test host over reliable UDP: a listener of the reliable-UDP library
// on 127.0.0.1 whose accepted connection is bridged to a local stream, so
// that every scenario runs over it unchanged. With a certificate and key
// (PEM) the listener runs the datagram-TLS server handshake first and every
// packet is one record.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "testhost_lib.h"

namespace testhost {

class UdpHost {
 public:
  UdpHost() = default;
  ~UdpHost();
  UdpHost(const UdpHost&) = delete;
  UdpHost& operator=(const UdpHost&) = delete;

  // Listens on 127.0.0.1:port (0: any free port) and makes host accept
  // from here. False with why set.
  bool listen(TestHost& host, uint16_t port, std::string* why, const std::string& certFile = {},
              const std::string& keyFile = {});
  uint16_t port() const { return port_; }
  // Connections accepted over reliable UDP.
  int accepted() const { return accepted_.load(); }

 private:
  int accept(int timeoutMs, std::string* why);
  void pump();

  bool startTls(const std::string& certFile, const std::string& keyFile, std::string* why);

  int listener_ = -1;
  void* tlsTable_ = nullptr;   // the TLS library's table, when encrypting
  void* tlsPolicy_ = nullptr;
  int conn_ = -1;
  int local_ = -1;   // our end of the bridge
  int remote_ = -1;  // the host's end
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread toHost_, toClient_;
};

}  // namespace testhost
