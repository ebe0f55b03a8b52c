#pragma once
// What the reliable-UDP socket tests share: the library started for one
// test, sockets on 127.0.0.1, a clock that runs faster than real time so
// that the library's own time-outs pass quickly, and a raw UDP peer that
// speaks the handshake by hand.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "udp/api.h"
#include "udp/clock.h"

namespace udptest {

inline sockaddr_in loopbackAddr(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The library for one test.
struct Library {
  Library() {
    UdtRegisterApi();
    udtc::startup();
  }
  ~Library() { udtc::cleanup(); }
};

// A listener on 127.0.0.1 (port out).
inline int listener(uint16_t* port, int backlog = 8) {
  int s = udtc::socket(AF_INET, 1);
  sockaddr_in a = loopbackAddr(0);
  if (udtc::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  if (udtc::listen(s, backlog) != 0) return -1;
  int l = sizeof a;
  udtc::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  *port = ntohs(a.sin_port);
  return s;
}

// A connected client, or -1 with the library's code in *code.
inline int connectTo(uint16_t port, int* code = nullptr) {
  int s = udtc::socket(AF_INET, 1);
  sockaddr_in a = loopbackAddr(port);
  if (udtc::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (code) *code = udtc::getlasterror_code();
    udtc::close(s);
    return -1;
  }
  return s;
}

// Real time times a factor: the library's waits read this clock.
class ScaledTicks final : public UdtTickSource {
 public:
  explicit ScaledTicks(uint64_t factor) : factor_(factor), start_(realNs()) { CClock::setTickSource(this); }
  ~ScaledTicks() override { CClock::setTickSource(nullptr); }
  uint64_t ticks() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return ticksLocked();
  }
  // Goes on from the present tick at another speed: a test connects at the
  // real speed, where a loaded machine cannot miss the connect's deadline,
  // and only then lets the library's clock race.
  void setFactor(uint64_t factor) {
    std::lock_guard<std::mutex> lock(mu_);
    base_ = ticksLocked() - 1'000'000'000ull;
    start_ = realNs();
    factor_ = factor;
  }
  void timebase(uint32_t* n, uint32_t* d) const override {
    *n = 1;
    *d = 1;
  }
  uint64_t wallMicroseconds() const override { return ticks() / 1000 + 1'700'000'000'000'000ull; }

 private:
  static uint64_t realNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1'000'000'000ull + uint64_t(t.tv_nsec);
  }
  uint64_t ticksLocked() const { return base_ + (realNs() - start_) * factor_ + 1'000'000'000ull; }
  mutable std::mutex mu_;
  uint64_t factor_, start_, base_ = 0;
};

// The 48-byte handshake block as host-order words.
struct Handshake {
  int32_t version = 4, type = 1, isn = 0, mss = 1500, flight = 8192, reqType = 1, id = 0, cookie = 0;
  uint32_t peerIp[4] = {htonl(INADDR_LOOPBACK), 0, 0, 0};
};

// A datagram of big-endian header words (destination in word 3) and
// payload words, then bytes.
inline std::vector<uint8_t> wirePacket(uint32_t w0, uint32_t w1, int32_t dest, const std::vector<uint32_t>& body,
                                       const std::string& bytes = {}) {
  std::vector<uint8_t> b;
  auto put = [&](uint32_t w) {
    uint32_t n = htonl(w);
    b.insert(b.end(), reinterpret_cast<uint8_t*>(&n), reinterpret_cast<uint8_t*>(&n) + 4);
  };
  put(w0);
  put(w1);
  put(0);
  put(uint32_t(dest));
  for (uint32_t w : body) put(w);
  b.insert(b.end(), bytes.begin(), bytes.end());
  return b;
}

// A plain UDP socket on 127.0.0.1 that speaks the handshake by hand.
struct RawPeer {
  int fd = -1;
  sockaddr_in addr{};
  RawPeer() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    addr = loopbackAddr(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t l = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &l);
  }
  ~RawPeer() { ::close(fd); }
  void sendRaw(uint16_t port, const std::vector<uint8_t>& bytes) {
    sockaddr_in to = loopbackAddr(port);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  void sendHandshake(uint16_t port, const Handshake& h, uint32_t dst = 0) {
    uint32_t words[16] = {0x80000000u, 0, 0, dst};
    const int32_t f[8] = {h.version, h.type, h.isn, h.mss, h.flight, h.reqType, h.id, h.cookie};
    for (int i = 0; i < 8; ++i) words[4 + i] = uint32_t(f[i]);
    for (int i = 0; i < 4; ++i) words[12 + i] = h.peerIp[i];
    std::vector<uint8_t> b(64);
    for (int i = 0; i < 16; ++i) {
      uint32_t w = htonl(words[i]);
      std::memcpy(b.data() + 4 * i, &w, 4);
    }
    sendRaw(port, b);
  }
  // One datagram within waitMs of real time (empty when none).
  std::vector<uint8_t> receive(int waitMs = 5000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return {};
    std::vector<uint8_t> b(65536);
    ssize_t n = ::recv(fd, b.data(), b.size(), 0);
    b.resize(n > 0 ? size_t(n) : 0);
    return b;
  }
  // The next handshake answer, skipping anything else.
  bool receiveHandshake(Handshake* h, uint32_t* dst = nullptr) {
    for (int i = 0; i < 50; ++i) {
      std::vector<uint8_t> b = receive();
      if (b.empty()) return false;
      if (b.size() < 64 || b[0] != 0x80 || b[1] != 0) continue;
      uint32_t w[16];
      for (int k = 0; k < 16; ++k) {
        std::memcpy(&w[k], b.data() + 4 * k, 4);
        w[k] = ntohl(w[k]);
      }
      if (dst) *dst = w[3];
      h->version = int32_t(w[4]);
      h->type = int32_t(w[5]);
      h->isn = int32_t(w[6]);
      h->mss = int32_t(w[7]);
      h->flight = int32_t(w[8]);
      h->reqType = int32_t(w[9]);
      h->id = int32_t(w[10]);
      h->cookie = int32_t(w[11]);
      for (int k = 0; k < 4; ++k) h->peerIp[k] = w[12 + k];
      return true;
    }
    return false;
  }
};

inline std::string sha256(const std::string& s) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), d, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(d), n);
}

inline std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

// Sends everything with blocking sends.
inline void sendAll(int s, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    int n = udtc::send(s, data.data() + off, int(std::min<size_t>(data.size() - off, 1 << 20)));
    if (n < 0) return;
    off += size_t(n);
  }
}

inline std::string receiveAll(int s, size_t want) {
  std::string got;
  std::vector<char> buf(1 << 16);
  while (got.size() < want) {
    int n = udtc::recv(s, buf.data(), int(buf.size()));
    if (n < 0) break;
    got.append(buf.data(), size_t(n));
  }
  return got;
}

}  // namespace udptest
