#include "support/apache.h"

#include <cstdio>
#include <fstream>
#include <vector>

#include "support/temp_dir.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Runs a shell-free command, feeding it input; its exit status.
int runProgram(const std::vector<std::string>& argv, const std::string& input = {}) {
  std::string cmd;
  for (auto& a : argv) {
    cmd += "'";
    for (char c : a) cmd += c == '\'' ? std::string("'\\''") : std::string(1, c);
    cmd += "' ";
  }
  FILE* p = ::popen((cmd + ">/dev/null 2>&1").c_str(), "w");
  if (!p) return -1;
  if (!input.empty()) ::fwrite(input.data(), 1, input.size(), p);
  return ::pclose(p);
}

}  // namespace

std::string Apache::start(const fs::path& dir) {
  dir_ = dir;
  port_ = testsupport::reservedLoopbackPort();
  fs::create_directories(dir / "htdocs" / "open");
  fs::create_directories(dir / "htdocs" / "basic");
  fs::create_directories(dir / "htdocs" / "digest");
  std::ofstream(dir / "htdocs" / "open" / "page.html") << "open page";
  std::ofstream(dir / "htdocs" / "basic" / "index.html") << "basic page";
  std::ofstream(dir / "htdocs" / "digest" / "index.html") << "digest page";
  const std::string basicUsers = (dir / "users.basic").string(), digestUsers = (dir / "users.digest").string();
  if (runProgram({"htpasswd", "-cb", basicUsers, "alice", "s3cret"}) != 0 ||
      runProgram({"htpasswd", "-b", basicUsers, "bob", "hunter2"}) != 0)
    return "htpasswd failed";
  if (runProgram({"htdigest", "-c", digestUsers, "Digest Area", "carol"}, "d1gest-pw\nd1gest-pw\n") != 0)
    return "htdigest failed";
  const std::string m = "/usr/lib/apache2/modules/";
  std::ofstream conf(dir / "httpd.conf");
  conf << "ServerRoot \"" << dir.string() << "\"\n"
       << "Listen 127.0.0.1:" << port_ << "\nServerName 127.0.0.1:" << port_ << "\n"
       << "PidFile \"" << (dir / "httpd.pid").string() << "\"\n"
       << "DefaultRuntimeDir \"" << dir.string() << "\"\nMutex file:" << dir.string() << " default\n"
       << "ErrorLog \"" << (dir / "error.log").string() << "\"\n";
  for (const char* mod : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic",
                          "auth_digest", "alias", "dir", "log_forensic"})
    conf << "LoadModule " << mod << "_module " << m << "mod_" << mod << ".so\n";
  conf << "StartServers 1\nServerLimit 1\nThreadsPerChild 16\nMaxRequestWorkers 16\n"
       << "MinSpareThreads 1\nMaxSpareThreads 16\nKeepAlive On\n"
       << "ForensicLog \"" << log().string() << "\"\n"
       << "DocumentRoot \"" << (dir / "htdocs").string() << "\"\nDirectoryIndex index.html\n"
       << "<Directory \"" << (dir / "htdocs").string() << "\">\n  Require all granted\n</Directory>\n"
       << "<Location /basic>\n  AuthType Basic\n  AuthName \"Basic Area\"\n  AuthBasicProvider file\n"
       << "  AuthUserFile \"" << basicUsers << "\"\n  Require valid-user\n</Location>\n"
       << "<Location /digest>\n  AuthType Digest\n  AuthName \"Digest Area\"\n  AuthDigestDomain /digest/\n"
       << "  AuthDigestProvider file\n  AuthUserFile \"" << digestUsers << "\"\n  Require valid-user\n</Location>\n"
       << "Redirect 302 /moved /basic/index.html\n";
  conf.close();
  testsupport::PeerOptions o;
  o.argv = {"apache2", "-f", (dir / "httpd.conf").string(), "-DFOREGROUND"};
  o.readyTcpPort = port_;
  std::string err = peer_.start(o);
  if (!err.empty()) err += "\n" + testsupport::TempDir::read(dir / "error.log");
  return err;
}

}  // namespace testsupport
