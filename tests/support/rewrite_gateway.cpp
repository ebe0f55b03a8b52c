/*
 * Writes an nginx configuration for a TLS gateway that forwards rewritten paths to one store,
 * starts it, and turns its access log back into records. start has to come first, because it sets
 * the directory and port the other methods use. The mode answer is a file on disk, so a test can
 * change it while nginx runs. log reads the fields by position, so its order must match the
 * log_format in start.
 */
#include "support/rewrite_gateway.h"

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace testsupport {

std::string RewriteGateway::start(const std::filesystem::path& dir, const RewriteGatewayOptions& o) {
  dir_ = dir;
  port_ = reservedLoopbackPort();
  std::filesystem::create_directories(dir);
  std::string store = o.storeBase;
  if (auto p = store.find("://"); p != std::string::npos) store = store.substr(p + 3);
  const std::string gateway = "https://localhost:" + std::to_string(port_);
  std::ostringstream http;
  http << "  log_format rewrite escape=none '$request_uri\\t$http_host\\t$http_x_orvane_gateway\\t"
       << "$http_orvanesecurebrowserios\\t$http_cookie\\t$ssl_client_s_dn';\n"
       << "  server {\n    listen 127.0.0.1:" << port_ << " ssl;\n"
       << "    ssl_certificate " << o.cert.string() << ";\n    ssl_certificate_key " << o.key.string()
       << ";\n";
  if (!o.clientCa.empty())
    http << "    ssl_verify_client optional;\n    ssl_client_certificate " << o.clientCa.string() << ";\n";
  http << "    access_log " << (dir / "gateway.log").string() << " rewrite;\n"
       << "    location = /KQServices/rewriteMode {\n      default_type text/plain;\n      alias "
       << (dir / "rewriteMode").string() << ";\n    }\n"
       << "    location ~ ^/" << o.rewritePath << "/(?<sbscheme>https?)/(?<sbsite>[^/]+)/(?<sbrest>.*)$ {\n"
       << "      proxy_pass http://" << store << "/$sbrest$is_args$args;\n"
       << "      proxy_set_header Host $sbsite;\n"
       << "      proxy_redirect ~^([A-Za-z][A-Za-z0-9+.-]*)://([^/]+)(.*)$ " << gateway << "/"
       << o.rewritePath << "/$1/$2$3;\n    }\n  }\n";
  setRewriteModeAnswer("SB:" + o.rewritePath + "\n");
  return nginx_.start(dir / "nginx", port_, http.str());
}

void RewriteGateway::setRewriteModeAnswer(const std::optional<std::string>& body) {
  std::error_code ec;
  std::filesystem::remove(dir_ / "rewriteMode", ec);
  if (body) std::ofstream(dir_ / "rewriteMode", std::ios::binary) << *body;
}

std::vector<RewriteGateway::LogLine> RewriteGateway::log() const {
  nginx_.settle();
  std::vector<LogLine> out;
  for (const std::string& line : TempDir::readCompleteLines(dir_ / "gateway.log")) {
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string field; std::getline(s, field, '\t');) f.push_back(field == "-" ? std::string() : field);
    // getline yields no field after a final tab, so a line with an empty last value gives five.
    // Padding to six keeps the indexing below in range.
    f.resize(6);
    out.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
  }
  return out;
}

}  // namespace testsupport
