#pragma once
// Certificates for TLS tests, made with the openssl command-line tool.

#include <filesystem>
#include <string>

namespace platformtest {

struct CertFiles {
  std::filesystem::path cert;  // PEM
  std::filesystem::path key;   // PEM, unencrypted
};

// A self-signed server certificate for 127.0.0.1 / localhost.
CertFiles makeSelfSigned(const std::filesystem::path& dir, const std::string& name);
// A CA and a client certificate it signed.
CertFiles makeCa(const std::filesystem::path& dir, const std::string& name);
CertFiles makeSignedClient(const std::filesystem::path& dir, const std::string& name, const CertFiles& ca,
                           const std::string& commonName);
std::string readText(const std::filesystem::path& file);

}  // namespace platformtest
