// Datagrams from a peer into a listener and into the connection it has
// just accepted. Each input is a series of {u8 target, u16 length, bytes}:
// target bit 0 set sends to the connection (header word 3 is set to its
// socket ID, so that the packet reaches the core: ACK lengths, loss-report
// ranges, drop requests, handshakes, data offsets), clear to the listener
// (destination 0). The peer is the address the connection was made from.
// Afterwards the connection is read out and everything closed. Nothing
// leaves loopback: the library answers only the addresses datagrams came
// from, and every sender here is on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "udp/api.h"

namespace {

constexpr int32_t kIsn = 0x7FFFFFF0;  // sequence numbers cross the wrap

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void put(std::vector<uint8_t>& b, uint32_t w) {
  uint32_t n = htonl(w);
  const auto* p = reinterpret_cast<const uint8_t*>(&n);
  b.insert(b.end(), p, p + 4);
}

std::vector<uint8_t> handshake(int32_t reqType, int32_t cookie) {
  std::vector<uint8_t> b;
  for (uint32_t w : {0x80000000u, 0u, 0u, 0u}) put(b, w);
  const int32_t f[8] = {4, 1, kIsn, 1500, 64, reqType, 99, cookie};
  for (int32_t v : f) put(b, uint32_t(v));
  for (uint32_t w : {htonl(INADDR_LOOPBACK), 0u, 0u, 0u}) put(b, w);
  return b;
}

// A read of one datagram of the peer. The listener answers every
// handshake, so this waits as long as it takes (a listener that never
// answers is a hang libFuzzer reports with its input). libFuzzer's
// time-out alarm interrupts the wait every second: that is no answer.
std::vector<uint8_t> receive(int fd) {
  pollfd p{fd, POLLIN, 0};
  int ready;
  do ready = ::poll(&p, 1, -1);
  while (ready < 0 && errno == EINTR);
  if (ready <= 0) return {};
  std::vector<uint8_t> b(2048);
  ssize_t n;
  do n = ::recv(fd, b.data(), b.size(), 0);
  while (n < 0 && errno == EINTR);
  b.resize(n > 0 ? size_t(n) : 0);
  return b;
}

int32_t word(const std::vector<uint8_t>& b, int i) {
  uint32_t w;
  std::memcpy(&w, b.data() + 4 * i, 4);
  return int32_t(ntohl(w));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UdtRegisterApi();
  udtc::startup();
  int l = udtc::socket(AF_INET, 1);
  sockaddr_in a = loopback(0);
  if (udtc::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || udtc::listen(l, 4) != 0) std::abort();
  int al = sizeof a;
  udtc::getsockname(l, reinterpret_cast<sockaddr*>(&a), &al);
  int peer = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in self = loopback(0);
  ::bind(peer, reinterpret_cast<sockaddr*>(&self), sizeof self);
  auto sendTo = [&](const std::vector<uint8_t>& b) {
    ::sendto(peer, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  };
  // The handshake by hand: the cookie offer, then the connection.
  int32_t accepted = 0;
  sendTo(handshake(1, 0));
  std::vector<uint8_t> offer = receive(peer);
  if (offer.size() >= 64) {
    sendTo(handshake(-1, word(offer, 11)));
    std::vector<uint8_t> answer = receive(peer);
    if (answer.size() >= 64) accepted = word(answer, 10);
  }
  // The answer leaves before the listener has queued the connection: a
  // blocking accept waits for it.
  int s = accepted > 0 ? udtc::accept(l, nullptr, nullptr) : -1;
  // The harness's own handshake: without a connection nothing is tested.
  if (s <= 0 || s != accepted) {
    std::fprintf(stderr, "harness: offer of %zu bytes, answer's socket %d, accepted %d (error %d)\n", offer.size(),
                 accepted, s, udtc::getlasterror_code());
    std::abort();
  }
  bool off = false;
  udtc::setsockopt(s, 0, UDT_RCVSYN, &off, 1);

  size_t i = 0;
  while (i + 3 <= size) {
    uint8_t target = data[i];
    size_t n = size_t(data[i + 1]) << 8 | data[i + 2];
    i += 3;
    n = std::min(n, size - i);
    std::vector<uint8_t> d(data + i, data + i + n);
    i += n;
    if ((target & 1) && d.size() >= 16) {
      uint32_t id = htonl(uint32_t(accepted));
      std::memcpy(d.data() + 12, &id, 4);
    }
    sendTo(d);
  }
  // Until the receive worker has taken every datagram.
  int udp = udtc::getudpsocket(l);
  for (int k = 0; k < 200 && udp >= 0; ++k) {
    int queued = 0;
    if (ioctl(udp, FIONREAD, &queued) != 0 || queued == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  char buf[4096];
  while (udtc::recv(s, buf, sizeof buf) > 0) {
  }
  udtc::close(s);
  udtc::close(l);
  ::close(peer);
  udtc::cleanup();
  return 0;
}
