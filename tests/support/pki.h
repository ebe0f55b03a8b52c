#pragma once
// A small test PKI made with the openssl command-line tool: a CA, a server
// certificate it issued, a self-signed server certificate and an expired one.

#include <filesystem>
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

// Runs a shell command; returns its exit status and puts stdout+stderr in output.
int runCommand(const std::string& command, std::string* output = nullptr);

}  // namespace testsupport
