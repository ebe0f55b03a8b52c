#include "support/gpsd_replay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "support/temp_dir.h"

namespace testsupport {

std::string GpsdReplay::start(uint16_t port, const std::filesystem::path& log) {
  stop();
  const std::string sentences = TempDir::read(log);
  if (sentences.empty()) return "the NMEA log " + log.string() + " is empty or unreadable";
  const uint16_t feedPort = reservedLoopbackPort();
  if (feedPort == 0) return "no loopback port is left to reserve";
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return "no socket for the NMEA feeder";
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(feedPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 4) != 0) {
    stop();
    return "the NMEA feeder cannot listen on port " + std::to_string(feedPort);
  }
  feeding_ = true;
  feeder_ = std::thread(&GpsdReplay::feed, this, sentences);
  PeerOptions o;
  // -n: the device is read from the start, not only while a client
  // watches; -b: nothing is written to it.
  o.argv = {"gpsd", "-N", "-n", "-b", "-S", std::to_string(port), "tcp://127.0.0.1:" + std::to_string(feedPort)};
  o.readyTcpPort = port;
  std::string why = gpsd_.start(o);
  if (!why.empty()) stop();
  return why;
}

void GpsdReplay::feed(std::string sentences) {
  while (feeding_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Until gpsd goes away or the replay ends.
    for (bool open = true; open && feeding_;) {
      for (size_t done = 0; open && done < sentences.size();) {
        ssize_t n = ::send(client, sentences.data() + done, sentences.size() - done, MSG_NOSIGNAL);
        if (n <= 0) open = false;
        else done += size_t(n);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(client);
  }
}

void GpsdReplay::stop() {
  gpsd_.stop();
  feeding_ = false;
  if (feeder_.joinable()) feeder_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

}  // namespace testsupport
