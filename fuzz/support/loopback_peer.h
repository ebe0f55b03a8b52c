#pragma once
// Scripted peers on 127.0.0.1 for fuzz targets that drive a client's own
// connect and read loops: each connection (TCP) or each request datagram
// (UDP) is answered with the next segment of the current script. A TCP
// connection plays its segment as a server of a client-speaks-first
// protocol would: it waits for the client's bytes (at most the turn wait,
// 200 ms unless given, none at 0), then sends its turn, and so on; the segment is one
// turn, or (turns of u8 length, bytes) for a protocol of several. Then the
// peer ends its side and reads what the client sends until the client
// closes. An empty segment is silence: a TCP peer closes at once, a UDP
// peer does not answer. Past the script's end a TCP connection is closed at
// once and a datagram unanswered.
// Scripts come from the fuzz input: setScript() before each run, settle()
// after it where the client closes every connection it opened.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace fuzzsupport {

using Segments = std::vector<std::vector<uint8_t>>;

// Splits bytes into segments of {u16 little-endian length, bytes}; the last
// may be cut short. At most `most` segments.
inline Segments splitSegments(const uint8_t* data, size_t size, size_t most) {
  Segments out;
  size_t at = 0;
  while (at + 2 <= size && out.size() < most) {
    size_t n = size_t(data[at] | data[at + 1] << 8);
    at += 2;
    if (n > size - at) n = size - at;
    out.emplace_back(data + at, data + at + n);
    at += n;
  }
  return out;
}

class LoopbackPeer {
 public:
  enum class Turns { One, U8Lengths };
  explicit LoopbackPeer(int type, Turns turns = Turns::One, int turnWaitMs = 200)
      : type_(type), turns_(turns), turnWaitMs_(turnWaitMs) {
    fd_ = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (type == SOCK_STREAM && ::listen(fd_, 16) != 0) ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { type_ == SOCK_STREAM ? runStream() : runDatagram(); });
    thread_.detach();  // lives as long as the process
  }

  uint16_t port() const { return port_; }

  void setScript(Segments s) {
    std::lock_guard<std::mutex> g(m_);
    script_ = std::move(s);
    next_ = 0;
  }
  // Returns once every connection the client made so far has been served
  // and closed (TCP), so that nothing of the peer's runs on after the input:
  // libFuzzer takes an input whose allocations and frees do not match for
  // a leak, runs it again and scans the whole heap.
  void settle() {
    if (type_ != SOCK_STREAM) return;
    std::unique_lock<std::mutex> g(pool_->m);
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      bool backlog = ::poll(&p, 1, 0) > 0;
      if (!backlog && pool_->unserved == 0) return;
      pool_->done.wait_for(g, std::chrono::milliseconds(backlog ? 1 : 100));
    }
  }
  // Connections or requests served under the current script.
  size_t served() {
    std::lock_guard<std::mutex> g(m_);
    return next_;
  }

 private:
  bool take(std::vector<uint8_t>* out) {
    std::lock_guard<std::mutex> g(m_);
    if (next_ >= script_.size()) {
      ++next_;
      return false;
    }
    *out = script_[next_++];
    return true;
  }

  void runStream() {
    for (;;) {
      // Counted open before it is taken from the backlog: settle() sees
      // either the waiting connection or the count.
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, -1) <= 0) continue;
      {
        std::lock_guard<std::mutex> g(pool_->m);
        ++pool_->unserved;
      }
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) {
        pool_->finished();
        continue;
      }
      std::vector<uint8_t> reply;
      take(&reply);
      std::vector<std::vector<uint8_t>> turns;
      if (turns_ == Turns::One) {
        turns.push_back(std::move(reply));
      } else {
        for (size_t at = 0; at < reply.size();) {
          size_t n = reply[at];
          n = std::min(n, reply.size() - ++at);
          turns.emplace_back(reply.begin() + long(at), reply.begin() + long(at + n));
          at += n;
        }
      }
      dispatch(Connection{c, std::move(turns)});
    }
  }

  // Each connection is served on a thread of its own, since a client may
  // open the next one before it lets go of the last; the threads are kept
  // and reused, as starting one (under the sanitizers) costs more than a
  // whole exchange. The pool is never freed: its threads wait on it until
  // the process ends.
  struct Connection {
    int fd;
    std::vector<std::vector<uint8_t>> turns;
  };
  struct Pool {
    int turnWaitMs;
    std::mutex m;
    std::condition_variable ready, done;
    std::deque<Connection> waiting;
    size_t idle = 0;
    size_t unserved = 0;  // accepted or about to be, not yet served and closed

    void finished() {
      std::lock_guard<std::mutex> g(m);
      --unserved;
      done.notify_all();
    }

    void dispatch(Connection c) {
      std::lock_guard<std::mutex> g(m);
      waiting.push_back(std::move(c));
      if (idle >= waiting.size()) {
        ready.notify_one();
        return;
      }
      std::thread([this] { work(); }).detach();
    }
    void work() {
      std::unique_lock<std::mutex> g(m);
      for (;;) {
        ++idle;
        ready.wait(g, [this] { return !waiting.empty(); });
        --idle;
        {
          Connection c = std::move(waiting.front());
          waiting.pop_front();
          g.unlock();
          serve(c.fd, c.turns, turnWaitMs);
        }
        g.lock();
        --unserved;
        done.notify_all();
      }
    }
  };
  void dispatch(Connection c) { pool_->dispatch(std::move(c)); }

  static void serve(int c, const std::vector<std::vector<uint8_t>>& turns, int turnWaitMs) {
    char sink[4096];
    for (const auto& turn : turns) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, turnWaitMs) > 0 && ::recv(c, sink, sizeof sink, MSG_DONTWAIT) == 0) break;
      size_t at = 0;
      while (at < turn.size()) {
        ssize_t n = ::send(c, turn.data() + at, turn.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += size_t(n);
      }
    }
    ::shutdown(c, SHUT_WR);
    // Read until the client closes, so that its unread bytes never turn
    // the close into a reset that would hide the reply.
    for (;;) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      if (::recv(c, sink, sizeof sink, 0) <= 0) break;
    }
    ::close(c);
  }

  void runDatagram() {
    for (;;) {
      uint8_t in[4096];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      std::vector<uint8_t> reply;
      if (take(&reply) && !reply.empty())
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  int type_;
  Turns turns_;
  int turnWaitMs_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::mutex m_;
  Segments script_;
  size_t next_ = 0;
  std::thread thread_;
  Pool* pool_ = new Pool{turnWaitMs_};
};

}  // namespace fuzzsupport
