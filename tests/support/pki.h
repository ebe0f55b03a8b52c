#pragma once
// A small test PKI made with the openssl command-line tool: a CA, a server
// certificate it issued, a self-signed server certificate and an expired one.

#include <filesystem>
#include <map>
#include <string>

namespace testsupport {

struct TestPki {
  std::filesystem::path dir;
  std::filesystem::path caCert, caKey;
  std::filesystem::path serverCert, serverKey;          // issued by the CA for the host name
  std::filesystem::path selfSignedCert, selfSignedKey;  // not issued by the CA
  std::filesystem::path expiredCert, expiredKey;        // issued by the CA, validity over
  std::string hostName;
};

// Makes the PKI under dir. Returns an empty string, or what failed.
std::string makeTestPki(const std::filesystem::path& dir, const std::string& hostName, TestPki& out);

// One certificate issued with `openssl ca` (so that it lands in the issuer's
// database, which `openssl ocsp` serves and `openssl ca -gencrl` lists).
struct CertSpec {
  std::string name;        // file stem: <dir>/<name>.pem
  std::string subject;     // "/CN=..."
  std::string issuer;      // name of an earlier certificate; empty: self-signed
  std::string key = "rsa-a";  // key pool name: rsa-a..rsa-d (2048), rsa-1024, rsa-4096, ec-p256, ec-p521
  std::string extensions;  // lines of an openssl extension section
  std::string startDate;   // YYYYMMDDHHMMSSZ; empty: a day ago
  std::string endDate;     // empty: 30 days on
  std::string digest = "sha256";
  std::string database;    // the issuer's database to record it in; empty: the issuer's own
};

class PkiBuilder {
 public:
  explicit PkiBuilder(std::filesystem::path dir);
  // Empty string, or what failed.
  std::string issue(const CertSpec& spec);
  std::string revoke(const std::string& name, const std::string& reason);  // reason: keyCompromise, ...
  // CRL of the issuer's database in PEM at out.
  std::string makeCrl(const std::string& issuer, const std::filesystem::path& out, int days = 7);
  // Signed OCSP response for one certificate from the issuer's database (DER).
  std::string makeOcspResponse(const std::string& name, const std::string& issuer, const std::filesystem::path& out);
  std::filesystem::path cert(const std::string& name) const { return dir_ / (name + ".pem"); }
  std::filesystem::path key(const std::string& name) const;
  std::filesystem::path keyFile(const std::string& pool) const { return dir_ / ("key-" + pool + ".pem"); }
  std::filesystem::path indexOf(const std::string& issuer) const { return dir_ / (issuer + ".db") / "index.txt"; }
  const std::filesystem::path& dir() const { return dir_; }
  // UTC time text for openssl ca, offset seconds from now.
  static std::string timeText(long offsetSeconds);

 private:
  std::string ensureKey(const std::string& pool);
  std::string ensureDatabase(const std::string& name);
  std::string caConfig(const std::string& database);
  std::filesystem::path dir_;
  std::map<std::string, std::string> keyOf_, issuerOf_, dbOf_;
};

// Quick single certificates (EC P-256, two days) for tests that need no PKI.
struct CertFiles {
  std::filesystem::path cert;  // PEM
  std::filesystem::path key;   // PEM, unencrypted
};
// A self-signed server certificate for 127.0.0.1 / localhost.
CertFiles makeSelfSigned(const std::filesystem::path& dir, const std::string& name);
// A CA, and a client certificate it signed. They throw when openssl fails.
CertFiles makeCa(const std::filesystem::path& dir, const std::string& name);
CertFiles makeSignedClient(const std::filesystem::path& dir, const std::string& name, const CertFiles& ca,
                           const std::string& commonName);

// Runs a shell command; returns its exit status and puts stdout+stderr in output.
int runCommand(const std::string& command, std::string* output = nullptr);

}  // namespace testsupport
