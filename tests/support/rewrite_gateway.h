#pragma once
// The legacy gateway's rewrite mode played by nginx: TLS on 127.0.0.1 (the
// caller's certificate, for "localhost"), "/KQServices/rewriteMode" answering
// what the test sets, and "/<rewrite path>/<scheme>/<site>/<rest>" proxied to
// one test store with the site as "Host", absolute redirects turned back
// into that form. Each request is logged with the headers the rewrite sends.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/nginx.h"

namespace testsupport {

struct RewriteGatewayOptions {
  std::filesystem::path cert, key;
  std::filesystem::path clientCa;  // set: client certificates are asked for (optional) and checked
  std::string storeBase;           // "http://127.0.0.1:PORT", where every site is served
  std::string rewritePath = "cvpnx";
};

class RewriteGateway {
 public:
  struct LogLine {
    std::string uri, host, gateway, marker, cookie, clientDn;  // "" for a header not sent
  };

  std::string start(const std::filesystem::path& dir, const RewriteGatewayOptions& options);
  void stop() { nginx_.stop(); }
  // "https://localhost:PORT"
  std::string url() const { return "https://localhost:" + std::to_string(port_); }
  uint16_t port() const { return port_; }
  // The body "/KQServices/rewriteMode" answers with 200; none: 404.
  void setRewriteModeAnswer(const std::optional<std::string>& body);
  std::vector<LogLine> log() const;

 private:
  Nginx nginx_;
  std::filesystem::path dir_;
  uint16_t port_ = 0;
};

}  // namespace testsupport
