#pragma once
// nginx as a test peer: one worker in the foreground, its pid, error log and
// temporary folders under a folder of the caller, around the content of the
// "http" block the caller writes.

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/peer.h"

namespace testsupport {

class Nginx {
 public:
  // httpBlock is what goes inside "http { }"; nginx is ready once port
  // accepts. Empty string, or why it did not start (with its error log).
  std::string start(const std::filesystem::path& dir, uint16_t port, const std::string& httpBlock);
  void stop() { peer_.stop(); }

 private:
  PeerProcess peer_;
};

}  // namespace testsupport
