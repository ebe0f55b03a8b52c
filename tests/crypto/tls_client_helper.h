#pragma once
// Drives the TLS library's function table over a real loopback socket: the
// test moves bytes between the socket and the library's memory buffers.

#include <string>

#include "crypto/tls/brenloc.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace tlstest {

// Fixture: a temporary data root, a test PKI trusted through the host trust
// store, and the library initialised in open mode through a filled table.
class TlsLibraryTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  BrenlocFunctionTable t{};
  testsupport::TestPki pki;
};

class Client {
 public:
  explicit Client(const BrenlocFunctionTable& table) : t(table) {}
  ~Client();
  // Makes a context from a policy with the given mask and expected name.
  SSL_STATUS prepare(int protocolMask, const std::string& commonName, uint16_t port, const char* suite = "ALL");
  bool connectTcp(uint16_t port);
  SSL_STATUS handshake();
  SSL_STATUS send(const std::string& text);
  // Reads until want appears (or the status is not success/incomplete);
  // feeds the library chunk bytes at a time.
  SSL_STATUS receiveUntil(const std::string& want, std::string& got, size_t chunk = 65536, int timeoutMs = 5000);
  SSL_STATUS sendClose();
  const char* errorText() { return t.getErrorString_api(ctx); }

  const BrenlocFunctionTable& t;
  // Set before prepare(): the policy's revocation policy (-1 keeps the
  // default) and its client-certificate selector.
  int revocationPolicy = -1;
  ClientCertificateSelector selector = nullptr;
  SslContext* ctx = nullptr;
  SslPolicy* policy = nullptr;
  int fd = -1;
  std::string pendingPlain;

 private:
  int readSocket(unsigned char* buf, size_t cap, int timeoutMs);
};

}  // namespace tlstest
