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
  // Returns once every request nginx has answered so far is in its access
  // logs. nginx writes a request's line after its reply has gone, so a
  // client that has the whole reply can read the log before the line is
  // there; its one worker answers this question of ours only after that.
  void settle() const;

 private:
  PeerProcess peer_;
  uint16_t settlePort_ = 0;
};

}  // namespace testsupport
