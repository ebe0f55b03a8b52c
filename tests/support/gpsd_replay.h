#pragma once
// gpsd on 127.0.0.1:port, reading the NMEA sentences of a log from a feeder
// of ours that sends them again and again, a pass each 100 ms. gpsd is given
// the feeder as its device when it starts (tcp://), so the device is its own
// from the first. (gpsfake adds its device once gpsd's control socket file
// exists; a gpsd that has bound the socket but not yet listened refuses the
// add, gpsfake takes no answer, and no fix ever comes.)

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "support/peer.h"
#include "support/scripted_peer.h"

namespace testsupport {

class GpsdReplay {
 public:
  GpsdReplay() = default;
  ~GpsdReplay() { stop(); }
  GpsdReplay(const GpsdReplay&) = delete;
  GpsdReplay& operator=(const GpsdReplay&) = delete;

  // "" once gpsd listens on port, else why not (with its output).
  std::string start(uint16_t port, const std::filesystem::path& log);
  void stop();
  std::string output() { return gpsd_.output(); }

 private:
  PeerProcess gpsd_;
  std::unique_ptr<ScriptedPeer> feeder_;
};

}  // namespace testsupport
