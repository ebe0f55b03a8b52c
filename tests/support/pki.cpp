#include "support/pki.h"

#include <cstdio>
#include <fstream>
#include <sys/wait.h>

namespace testsupport {

int runCommand(const std::string& command, std::string* output) {
  std::string full = command + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

std::string step(const std::string& cmd) {
  std::string out;
  if (runCommand(cmd, &out) != 0) return cmd + ": " + out;
  return "";
}

}  // namespace

std::string makeTestPki(const std::filesystem::path& dir, const std::string& hostName, TestPki& pki) {
  std::filesystem::create_directories(dir);
  pki.dir = dir;
  pki.hostName = hostName;
  pki.caCert = dir / "ca.pem";
  pki.caKey = dir / "ca.key";
  pki.serverCert = dir / "server.pem";
  pki.serverKey = dir / "server.key";
  pki.selfSignedCert = dir / "self.pem";
  pki.selfSignedKey = dir / "self.key";
  pki.expiredCert = dir / "expired.pem";
  pki.expiredKey = dir / "expired.key";
  const auto ext = dir / "server.ext";
  std::ofstream(ext) << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                        "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:" << hostName << "\n";
  const auto reqConf = dir / "req.cnf";
  std::ofstream(reqConf) << "[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=unused\n"
                            "[v3_ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                            "subjectKeyIdentifier=hash\n[v3_srv]\nbasicConstraints=CA:FALSE\n"
                            "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:"
                         << hostName << "\n";
  // openssl ca back-dates the expired certificate.
  const auto caConf = dir / "ca.cnf";
  std::ofstream(caConf) << "[ca]\ndefault_ca=test\n[test]\ndir=" << dir.string()
                        << "\ndatabase=$dir/index.txt\nnew_certs_dir=$dir\nserial=$dir/serial\n"
                           "default_md=sha256\npolicy=any\nunique_subject=no\ncopy_extensions=none\n"
                           "x509_extensions=srv\n[any]\ncommonName=supplied\n[srv]\nbasicConstraints=CA:FALSE\n"
                           "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:"
                        << hostName << "\n";
  std::ofstream(dir / "index.txt");
  std::ofstream(dir / "serial") << "1000\n";
  const std::string subj = "/CN=" + hostName;
  for (const std::string& cmd : {
           "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj '/CN=Portivo Test CA' -keyout " +
               q(pki.caKey) + " -out " + q(pki.caCert) + " -config " + q(reqConf) + " -extensions v3_ca",
           "openssl req -config " + q(reqConf) + " -newkey rsa:2048 -nodes -sha256 -subj '" + subj + "' -keyout " + q(pki.serverKey) + " -out " +
               q(dir / "server.csr"),
           "openssl x509 -req -sha256 -days 30 -in " + q(dir / "server.csr") + " -CA " + q(pki.caCert) + " -CAkey " +
               q(pki.caKey) + " -set_serial 2 -extfile " + q(ext) + " -out " + q(pki.serverCert),
           "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj '" + subj + "' -keyout " +
               q(pki.selfSignedKey) + " -out " + q(pki.selfSignedCert) + " -config " + q(reqConf) + " -extensions v3_srv",
           "openssl req -config " + q(reqConf) + " -newkey rsa:2048 -nodes -sha256 -subj '" + subj + "' -keyout " + q(pki.expiredKey) + " -out " +
               q(dir / "expired.csr"),
           "openssl ca -batch -notext -config " + q(caConf) + " -cert " + q(pki.caCert) + " -keyfile " + q(pki.caKey) +
               " -startdate 20200101000000Z -enddate 20200201000000Z -in " + q(dir / "expired.csr") + " -out " +
               q(pki.expiredCert),
       }) {
    std::string err = step(cmd);
    if (!err.empty()) return err;
  }
  return "";
}

}  // namespace testsupport
