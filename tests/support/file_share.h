#pragma once
// The scripted file-sharing service (tools/fileshare/fileshare.py) as a test
// peer on 127.0.0.1, over https with a test CA whose certificate names
// localhost and the subdomains the tests use ("g", "acme", "beta", "idp").

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/peer.h"

namespace testsupport {

struct FileShareOptions {
  std::vector<std::string> settings;  // "K=V"
  bool http = false;
};

class FileShareService {
 public:
  // Empty string, or why it did not start.
  std::string start(const FileShareOptions& options, const std::filesystem::path& workDir);
  void stop() { peer_.stop(); }
  uint16_t httpsPort() const { return httpsPort_; }
  uint16_t httpPort() const { return httpPort_; }
  // "localhost:PORT": the control-plane domain of the service.
  std::string controlPlane() const { return "localhost:" + std::to_string(httpsPort_); }
  const std::filesystem::path& caFile() const { return ca_; }
  // The requests served so far, one JSON object each.
  std::vector<nlohmann::json> requestLog() const;

 private:
  PeerProcess peer_;
  std::filesystem::path log_, ca_;
  uint16_t httpsPort_ = 0, httpPort_ = 0;
};

}  // namespace testsupport
