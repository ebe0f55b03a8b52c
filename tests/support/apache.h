#pragma once
// apache2 as the test user on a free port, its configuration generated in
// a folder of the test: an open area ("/open/page.html"), a Basic area
// ("/basic/", realm "Basic Area": alice/s3cret, bob/hunter2), a Digest area
// ("/digest/", realm "Digest Area": carol/d1gest-pw) and "/moved" (302 to
// "/basic/index.html"). It names no content types: a page is taken for
// HTML by its name. Requests go to the forensic log as they are read: the
// access log is written after the reply has gone, so two requests on
// different connections could land there in either order.
#include <filesystem>
#include <string>

#include "support/peer.h"

namespace testsupport {

class Apache {
 public:
  // "" once it listens; else why not (with its error log).
  std::string start(const std::filesystem::path& dir);
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::filesystem::path log() const { return dir_ / "forensic.log"; }
  int port() const { return port_; }

 private:
  PeerProcess peer_;
  std::filesystem::path dir_;
  int port_ = 0;
};

}  // namespace testsupport
