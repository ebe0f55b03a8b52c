#include "lgp_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include "base/gcc_false_positive.h"

namespace testhost::lgp {

Bytes HostBlock(uint16_t width, uint16_t height, uint8_t power, uint16_t port, uint8_t flags, uint8_t phase) {
  Bytes b(128, 0);
  b[3] = phase;
  b[12] = flags;
  b[32] = uint8_t(width >> 8);
  b[33] = uint8_t(width);
  b[34] = uint8_t(height >> 8);
  b[35] = uint8_t(height);
  b[36] = power;
  b[37] = uint8_t(port >> 8);
  b[38] = uint8_t(port);
  return b;
}

Bytes StartRequest() { return Bytes{0, 0, 0, 0}; }

PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
Bytes Record(const Bytes& body) {
  Bytes r;
  uint16_t n = uint16_t(body.size() + 2);
  r.push_back(uint8_t(n >> 8));
  r.push_back(uint8_t(n));
  r.insert(r.end(), body.begin(), body.end());
  return r;
}
PORTIVO_GCC_STRING_FALSE_POSITIVE_END

Bytes Datagram(uint16_t sequence, const Bytes& payload, uint16_t continuation) {
  Bytes d = payload;
  d.push_back(uint8_t(sequence >> 8));
  d.push_back(uint8_t(sequence));
  d.push_back(uint8_t(continuation));
  d.push_back(uint8_t(0x60 | ((continuation >> 8) & 7)));
  return d;
}

DisplayHost::~DisplayHost() {
  stop_ = true;
  if (udpThread_.joinable()) udpThread_.join();
  if (metaThread_.joinable()) metaThread_.join();
  if (udp_ >= 0) close(udp_);
  if (meta_ >= 0) close(meta_);
}

bool DisplayHost::start(std::string* why, const Bytes& metaAnswer) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  udp_ = socket(AF_INET, SOCK_DGRAM, 0);
  socklen_t l = sizeof a;
  if (udp_ < 0 || bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(udp_, reinterpret_cast<sockaddr*>(&a), &l) != 0) {
    if (why) *why = "udp bind failed";
    return false;
  }
  port_ = ntohs(a.sin_port);
  udpThread_ = std::thread([this] { udpLoop(); });
  if (!metaAnswer.empty()) {
    a.sin_port = 0;
    meta_ = socket(AF_INET, SOCK_STREAM, 0);
    l = sizeof a;
    if (meta_ < 0 || bind(meta_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(meta_, 4) != 0 ||
        getsockname(meta_, reinterpret_cast<sockaddr*>(&a), &l) != 0) {
      if (why) *why = "meta listen failed";
      return false;
    }
    metaPort_ = ntohs(a.sin_port);
    metaThread_ = std::thread([this, metaAnswer] { metaLoop(metaAnswer); });
  }
  return true;
}

void DisplayHost::udpLoop() {
  uint8_t buf[65536];
  while (!stop_) {
    pollfd p{udp_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    sockaddr_storage from{};
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 0) continue;
    std::lock_guard<std::mutex> g(lock_);
    std::memcpy(client_, &from, fl);
    clientLength_ = fl;
    haveClient_ = true;
    received_.emplace_back(buf, buf + n);
    cv_.notify_all();
  }
}

void DisplayHost::metaLoop(Bytes answer) {
  while (!stop_) {
    pollfd p{meta_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    int c = accept(meta_, reinterpret_cast<sockaddr*>(&from), &fl);
    if (c < 0) continue;
    Bytes block(128);
    size_t got = 0;
    while (got < block.size()) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 5000) <= 0) break;
      ssize_t n = recv(c, block.data() + got, block.size() - got, 0);
      if (n <= 0) break;
      got += size_t(n);
    }
    if (got == block.size()) {
      {
        std::lock_guard<std::mutex> g(lock_);
        metaBlocks_.emplace_back(block, ntohs(from.sin_port));
        cv_.notify_all();
      }
      Bytes reply = answer;
      reply[3] = block[3];  // the phase the client is in
      for (size_t off = 0; off < reply.size();) {
        ssize_t n = ::send(c, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += size_t(n);
      }
    }
    close(c);
  }
}

bool DisplayHost::send(const Bytes& datagram) {
  std::lock_guard<std::mutex> g(lock_);
  if (!haveClient_) return false;
  return sendto(udp_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(client_), clientLength_) ==
         ssize_t(datagram.size());
}

std::optional<Bytes> DisplayHost::waitFor(const std::function<bool(const Bytes&)>& match, size_t from,
                                          std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> g(lock_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (size_t i = from; i < received_.size(); ++i)
      if (match(received_[i])) return received_[i];
    if (cv_.wait_until(g, deadline) == std::cv_status::timeout) return std::nullopt;
  }
}

std::vector<Bytes> DisplayHost::received() {
  std::lock_guard<std::mutex> g(lock_);
  return received_;
}

std::vector<std::pair<Bytes, uint16_t>> DisplayHost::metaBlocks() {
  std::lock_guard<std::mutex> g(lock_);
  return metaBlocks_;
}

}  // namespace testhost::lgp
