#pragma once
// The scripted store server (tools/teststore/teststore.py) as a test peer:
// started on 127.0.0.1 with system-chosen ports, its listening lines read,
// stopped with the test.

#include <filesystem>
#include <string>
#include <vector>

#include "support/peer.h"

namespace testsupport {

struct TestStoreOptions {
  std::string scenario = "http-basics";
  bool http = true;
  bool https = false;
  std::filesystem::path cert, key;  // for https
  std::vector<std::string> settings;  // "K=V"
  bool secondHttps = false;  // another https listener on the same scenario (a second host)
  std::string bindAddress = "127.0.0.1";  // another loopback address, for fixed ports
  uint16_t httpPort = 0, httpsPort = 0;   // 0: a reserved port on 127.0.0.1, else chosen by the system
};

class TestStore {
 public:
  // Empty string, or why it did not start.
  std::string start(const TestStoreOptions& options, const std::filesystem::path& workDir);
  void stop() { peer_.stop(); }
  // "http://ADDRESS:PORT" and "https://127.0.0.1:PORT" (empty when not served).
  const std::string& httpBase() const { return http_; }
  const std::string& httpsBase() const { return https_; }
  const std::string& secondHttpsBase() const { return https2_; }
  // The JSON lines the server logged so far, one per request.
  std::vector<std::string> requestLog() const;

 private:
  PeerProcess peer_;
  std::filesystem::path log_;
  std::string http_, https_, https2_;
};

}  // namespace testsupport
