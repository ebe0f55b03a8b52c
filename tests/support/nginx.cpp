#include "support/nginx.h"

#include <fstream>

#include "support/temp_dir.h"

namespace testsupport {

std::string Nginx::start(const std::filesystem::path& dir, uint16_t port, const std::string& httpBlock) {
  std::filesystem::create_directories(dir);
  std::string program = findProgram("nginx").string();
  if (program.empty() && std::filesystem::exists("/usr/sbin/nginx")) program = "/usr/sbin/nginx";
  if (program.empty()) return "nginx is not installed (scripts/install-deps)";
  const std::string d = dir.string();
  {
    std::ofstream conf(dir / "nginx.conf");
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/error.log warn;\nevents { worker_connections 256; }\n"
         << "http {\n  access_log off;\n  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d
         << "/proxy;\n  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d
         << "/uwsgi;\n  scgi_temp_path " << d << "/scgi;\n"
         << httpBlock << "\n}\n";
  }
  PeerOptions o;
  o.argv = {program, "-p", d, "-c", d + "/nginx.conf"};
  o.readyTcpPort = port;
  std::string err = peer_.start(o);
  if (!err.empty()) err += "\n" + TempDir::read(dir / "error.log");
  return err;
}

}  // namespace testsupport
