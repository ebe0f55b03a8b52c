#include "support/nginx.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.h"

namespace testsupport {

std::string Nginx::start(const std::filesystem::path& dir, uint16_t port, const std::string& httpBlock) {
  std::filesystem::create_directories(dir);
  std::string program = findProgram("nginx").string();
  if (program.empty() && std::filesystem::exists("/usr/sbin/nginx")) program = "/usr/sbin/nginx";
  if (program.empty()) return "nginx is not installed (scripts/install-deps)";
  const std::string d = dir.string();
  settlePort_ = reservedLoopbackPort();
  if (settlePort_ == 0) return "no loopback port is left to reserve";
  {
    std::ofstream conf(dir / "nginx.conf");
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/error.log warn;\nevents { worker_connections 256; }\n"
         << "http {\n  access_log off;\n  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d
         << "/proxy;\n  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d
         << "/uwsgi;\n  scgi_temp_path " << d << "/scgi;\n"
         << httpBlock << "\n"
         << "  server {\n    listen 127.0.0.1:" << settlePort_ << ";\n    access_log off;\n"
         << "    location / { return 204; }\n  }\n}\n";
  }
  PeerOptions o;
  o.argv = {program, "-p", d, "-c", d + "/nginx.conf"};
  o.readyTcpPort = port;
  std::string err = peer_.start(o);
  if (!err.empty()) err += "\n" + TempDir::read(dir / "error.log");
  return err;
}

void Nginx::settle() const {
  if (settlePort_ == 0) return;
  int fd = connectToLoopback(settlePort_);
  if (fd < 0) return;
  timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  const char request[] = "GET / HTTP/1.0\r\n\r\n";
  if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == ssize_t(sizeof request - 1)) {
    char buffer[512];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  }
  ::close(fd);
}

}  // namespace testsupport
