#include "support/file_share.h"

#include <fstream>
#include <regex>

#include "support/pki.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"

namespace testsupport {

std::string FileShareService::start(const FileShareOptions& options, const std::filesystem::path& workDir) {
  std::filesystem::create_directories(workDir / "pki");
  PkiBuilder pki(workDir / "pki");
  CertSpec ca;
  ca.name = "fileshare-ca";
  ca.subject = "/CN=File share test CA";
  ca.extensions = "basicConstraints=critical,CA:true\nkeyUsage=keyCertSign,cRLSign\n";
  if (auto err = pki.issue(ca); !err.empty()) return err;
  CertSpec server;
  server.name = "fileshare-server";
  server.subject = "/CN=localhost";
  server.issuer = "fileshare-ca";
  server.key = "ec-p256";
  server.extensions =
      "basicConstraints=CA:false\nextendedKeyUsage=serverAuth\n"
      "subjectAltName=DNS:localhost,DNS:g.localhost,DNS:acme.localhost,DNS:beta.localhost,DNS:idp.localhost\n";
  if (auto err = pki.issue(server); !err.empty()) return err;
  ca_ = pki.cert("fileshare-ca");
  log_ = workDir / "fileshare.log";
  PeerOptions p;
  p.argv = {"python3", sourcePath("tools/fileshare/fileshare.py").string(), "--log", log_.string(), "--https", "0",
            "--cert", pki.cert("fileshare-server").string(), "--key", pki.key("fileshare-server").string()};
  if (options.http) p.argv.insert(p.argv.end(), {"--http", "0"});
  for (const auto& s : options.settings) p.argv.insert(p.argv.end(), {"--set", s});
  p.readyText = "fileshare listening on https://";
  if (auto err = peer_.start(p); !err.empty()) return err;
  std::string out = peer_.output();
  std::smatch m;
  static const std::regex https(R"(listening on https://127\.0\.0\.1:(\d+))");
  static const std::regex http(R"(listening on http://127\.0\.0\.1:(\d+))");
  if (!std::regex_search(out, m, https)) return "no listening line: " + out;
  httpsPort_ = uint16_t(std::stoi(m[1]));
  if (options.http && std::regex_search(out, m, http)) httpPort_ = uint16_t(std::stoi(m[1]));
  return {};
}

std::vector<nlohmann::json> FileShareService::requestLog() const {
  std::vector<nlohmann::json> out;
  for (const std::string& line : TempDir::readCompleteLines(log_)) out.push_back(nlohmann::json::parse(line, nullptr, false));
  return out;
}

}  // namespace testsupport
