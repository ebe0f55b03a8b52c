#include "support/gpsd_replay.h"

#include <chrono>
#include <thread>

#include "support/temp_dir.h"

namespace testsupport {

std::string GpsdReplay::start(uint16_t port, const std::filesystem::path& log) {
  stop();
  const std::string sentences = TempDir::read(log);
  if (sentences.empty()) return "the NMEA log " + log.string() + " is empty or unreadable";
  // Until gpsd goes away or the replay ends: the peer's end shuts the
  // connection, and the next write fails.
  feeder_ = std::make_unique<ScriptedPeer>([sentences](int fd) {
    while (ScriptedPeer::writeAll(fd, sentences.data(), sentences.size()))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  PeerOptions o;
  // -n: the device is read from the start, not only while a client
  // watches; -b: nothing is written to it.
  o.argv = {"gpsd", "-N", "-n", "-b", "-S", std::to_string(port), "tcp://127.0.0.1:" + std::to_string(feeder_->port())};
  o.readyTcpPort = port;
  std::string why = gpsd_.start(o);
  if (!why.empty()) stop();
  return why;
}

void GpsdReplay::stop() {
  gpsd_.stop();
  feeder_.reset();
}

}  // namespace testsupport
