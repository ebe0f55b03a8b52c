/*
 * Runs the openssl tool to write short-lived keys and certificates into the caller's folder and
 * returns their paths. makeSelfSigned and makeCa take one step; makeSignedClient first writes a
 * request and then has the given CA sign it, so the CA's files must exist by then.
 */
#include "test_pki.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace platformtest {

namespace {

// The tool's output is thrown away, so a failure shows only as the exception naming the command.
void run(const std::string& cmd) {
  std::string full = cmd + " >/dev/null 2>&1";
  if (std::system(full.c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
}

}  // namespace

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

CertFiles makeSelfSigned(const std::filesystem::path& dir, const std::string& name) {
  CertFiles f{dir / (name + ".crt"), dir / (name + ".key")};
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " + f.key.string() + " -out " + f.cert.string());
  return f;
}

CertFiles makeCa(const std::filesystem::path& dir, const std::string& name) {
  CertFiles f{dir / (name + ".crt"), dir / (name + ".key")};
  // CA:TRUE marks the certificate as one that may sign others.
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=" + name +
      " -addext basicConstraints=critical,CA:TRUE -keyout " + f.key.string() + " -out " + f.cert.string());
  return f;
}

CertFiles makeSignedClient(const std::filesystem::path& dir, const std::string& name, const CertFiles& ca,
                           const std::string& commonName) {
  CertFiles f{dir / (name + ".crt"), dir / (name + ".key")};
  auto csr = dir / (name + ".csr");
  run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=" + commonName + " -keyout " +
      f.key.string() + " -out " + csr.string());
  // -CAcreateserial makes the serial number file that signing needs when the CA has none yet.
  run("openssl x509 -req -days 2 -in " + csr.string() + " -CA " + ca.cert.string() + " -CAkey " + ca.key.string() +
      " -CAcreateserial -out " + f.cert.string());
  return f;
}

}  // namespace platformtest
