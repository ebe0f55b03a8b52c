#include "relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <queue>
#include <random>
#include <vector>

#include "platform/thread.h"

namespace udprelay {

namespace {
using Clock = std::chrono::steady_clock;

struct Pending {
  Clock::time_point due;
  uint64_t order;
  bool toTarget;
  std::vector<char> bytes;
  bool operator>(const Pending& o) const { return due != o.due ? due > o.due : order > o.order; }
};

int boundSocket(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t l = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  if (port) *port = ntohs(a.sin_port);
  int big = 8 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  return fd;
}
}  // namespace

Relay::Relay(uint16_t targetPort, Schedule* schedule) : schedule_(schedule) {
  front_ = boundSocket(&port_);
  back_ = boundSocket(nullptr);
  target_.sin_family = AF_INET;
  target_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target_.sin_port = htons(targetPort);
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
  char c = 0;
  if (wake_[1] >= 0) (void)!::write(wake_[1], &c, 1);
  thread_.join();
  ::close(front_);
  ::close(back_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void Relay::inject(bool toTarget, const void* bytes, size_t n) {
  if (toTarget)
    ::sendto(back_, bytes, n, 0, reinterpret_cast<const sockaddr*>(&target_), sizeof target_);
  else if (haveClient_.load())
    ::sendto(front_, bytes, n, 0, reinterpret_cast<const sockaddr*>(&client_), sizeof client_);
}

void Relay::run() {
  platform::setCurrentThreadName("udprelay");
  // The relay stands for the network, which a busy machine does not hold
  // up: left among the busy threads it pauses for tens of milliseconds, and
  // its held datagrams then come as a loss would. Where the process may not
  // raise its threads, it runs as before.
  sched_param rt{};
  rt.sched_priority = 1;
  (void)::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &rt);
  std::mt19937 rng(schedule_->seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> queue;
  sockaddr_in client{};
  bool haveClient = false;
  uint64_t order = 0;
  std::vector<char> buf(65536);
  for (;;) {
    int timeout = -1;
    if (!queue.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(queue.top().due - Clock::now()).count();
      timeout = left < 0 ? 0 : int(left) + 1;
    }
    pollfd p[3] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(p, 3, timeout);
    if (r < 0 && errno != EINTR) return;
    if (p[2].revents) return;
    for (int side = 0; side < 2; ++side) {
      if (!(p[side].revents & POLLIN)) continue;
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = ::recvfrom(p[side].fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n < 0) continue;
      if (side == 0) {
        if (!haveClient) {
          client = from;
          haveClient = true;
          client_ = from;
          haveClient_ = true;
        } else if (from.sin_port != client.sin_port) {
          continue;
        }
      }
      const uint64_t index = seen_++;
      if (int64_t(index) == schedule_->dropOne) {
        ++dropped_;
        continue;
      }
      if (side == 0 && n >= 100 && schedule_->dropLongToTarget.load() > 0) {
        --schedule_->dropLongToTarget;
        ++dropped_;
        continue;
      }
      if (index < uint64_t(schedule_->spareFirst) && !schedule_->blackhole.load()) {
        queue.push(Pending{Clock::now() + std::chrono::milliseconds(schedule_->delayMs), order++, side == 0,
                           std::vector<char>(buf.begin(), buf.begin() + n)});
        continue;
      }
      if (schedule_->blackhole.load() || unit(rng) < schedule_->dropRate) {
        ++dropped_;
        continue;
      }
      int copies = unit(rng) < schedule_->duplicateRate ? 2 : 1;
      for (int c = 0; c < copies; ++c) {
        int extra = unit(rng) < schedule_->reorderRate && schedule_->reorderMs > 0
                        ? int(unit(rng) * schedule_->reorderMs) + 1
                        : 0;
        if (side == 1) extra += schedule_->extraDelayToPeerMs.load();
        queue.push(Pending{Clock::now() + std::chrono::milliseconds(schedule_->delayMs + extra), order++, side == 0,
                           std::vector<char>(buf.begin(), buf.begin() + n)});
      }
    }
    auto now = Clock::now();
    while (!queue.empty() && queue.top().due <= now) {
      const Pending& d = queue.top();
      if (d.toTarget)
        ::sendto(back_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target_), sizeof target_);
      else if (haveClient)
        ::sendto(front_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client), sizeof client);
      ++forwarded_;
      queue.pop();
    }
  }
}

}  // namespace udprelay
