#include "tls_client_helper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tlstest {

void TlsLibraryTest::SetUp() {
  TempDirTest::SetUp();
  std::string err = testsupport::makeTestPki(tmp / "pki", "tls.test", pki);
  ASSERT_EQ(err, "");
  // The CA is the host trust store's only anchor for this process.
  setenv("SSL_CERT_FILE", pki.caCert.c_str(), 1);
  setenv("SSL_CERT_DIR", (tmp / "no-cert-dir").c_str(), 1);
  ASSERT_EQ(initialiseBufferedBrenlocFunctionTable(&t, sizeof t), 0);
  ASSERT_EQ(t.initialiseBrenloc_api(0), 0);
}

void TlsLibraryTest::TearDown() {
  if (t.terminateBrenloc_api) t.terminateBrenloc_api();
  TempDirTest::TearDown();
}

Client::~Client() {
  if (ctx) t.destroyContext_api(&ctx);
  if (policy) t.SSLPDestroy_api(policy);
  if (fd >= 0) close(fd);
}

SSL_STATUS Client::prepare(int mask, const std::string& cn, uint16_t port, const char* suite) {
  policy = t.SSLPCreate_api();
  if (!policy) return SSL_STATUS_OUT_OF_MEMORY;
  if (SSL_STATUS rc = t.SSLPSetSslProtocolVersion_api(policy, mask)) return rc;
  if (SSL_STATUS rc = t.SSLPSetCipherSuites_api(policy, suite)) return rc;
  t.SSLPSetCommonName_api(policy, cn.c_str());
  if (revocationPolicy >= 0)
    if (SSL_STATUS rc = t.SSLPSetRevocationPolicy_api(policy, revocationPolicy)) return rc;
  if (selector) t.SSLPSetClientCertificateSelector_api(policy, selector, nullptr);
  if (SSL_STATUS rc = t.initialiseContext_api(&ctx)) return rc;
  if (SSL_STATUS rc = t.setSslPolicyForContext_api(ctx, policy)) return rc;
  return t.setRemotePeerForContext_api(ctx, 0x7F000001, port);
}

bool Client::connectTcp(uint16_t port) {
  fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

int Client::readSocket(unsigned char* buf, size_t cap, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return -2;
  return static_cast<int>(recv(fd, buf, cap, 0));
}

static bool sendAll(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= w;
  }
  return true;
}

SSL_STATUS Client::handshake() {
  std::vector<unsigned char> in(kSslBufferSize), out(kSslBufferSize);
  size_t inLen = 0;
  for (int round = 0; round < 50; ++round) {
    size_t outLen = out.size();
    SSL_STATUS rc = t.doClientHandshake_api(ctx, in.data(), inLen, out.data(), &outLen);
    if (outLen && !sendAll(fd, out.data(), outLen)) return SSL_STATUS_NETWORK_ERROR;
    if (rc != 0) return rc;
    if (outLen) {
      inLen = 0;
      continue;  // drain any further output before reading
    }
    int n = readSocket(in.data(), in.size(), 5000);
    if (n == 0) return SSL_STATUS_CONNECTION_CLOSED;
    if (n < 0) return SSL_STATUS_TIMEOUT;
    inLen = n;
  }
  return SSL_STATUS_TIMEOUT;
}

SSL_STATUS Client::send(const std::string& text) {
  std::vector<unsigned char> out(kSslBufferSize * 2);
  size_t offset = 0;
  while (offset < text.size()) {
    size_t used = 0, outLen = out.size();
    SSL_STATUS rc = t.doEncryptData_api(ctx, reinterpret_cast<const unsigned char*>(text.data()) + offset,
                                        text.size() - offset, &used, out.data(), &outLen);
    if (rc) return rc;
    if (!sendAll(fd, out.data(), outLen)) return SSL_STATUS_NETWORK_ERROR;
    offset += used;
  }
  return 0;
}

SSL_STATUS Client::receiveUntil(const std::string& want, std::string& got, size_t chunk, int timeoutMs) {
  std::vector<unsigned char> in(kSslBufferSize), out(kSslBufferSize);
  for (;;) {
    if (!want.empty() && got.find(want) != std::string::npos) return 0;
    int n = readSocket(in.data(), in.size(), timeoutMs);
    if (n == -2) return SSL_STATUS_TIMEOUT;
    if (n <= 0) {
      // Transport gone: let the library say whether a close came first.
      size_t used = 0, outLen = out.size();
      SSL_STATUS rc = t.doDecryptData_api(ctx, nullptr, 0, &used, out.data(), &outLen);
      got.append(reinterpret_cast<char*>(out.data()), outLen);
      return rc ? rc : SSL_STATUS_CONNECTION_CLOSED;
    }
    for (size_t off = 0; off < static_cast<size_t>(n);) {
      size_t piece = std::min(chunk, static_cast<size_t>(n) - off);
      size_t used = 0, outLen = out.size();
      SSL_STATUS rc = t.doDecryptData_api(ctx, in.data() + off, piece, &used, out.data(), &outLen);
      got.append(reinterpret_cast<char*>(out.data()), outLen);
      if (rc != 0 && rc != SSL_STATUS_MESSAGE_INCOMPLETE) return rc;
      off += used;
      if (used == 0 && outLen == 0 && rc == SSL_STATUS_MESSAGE_INCOMPLETE && piece > 0) return SSL_STATUS_INTERNAL_ERROR;
    }
    // Plaintext may still wait inside after the input is used up.
    for (;;) {
      size_t used = 0, outLen = out.size();
      SSL_STATUS rc = t.doDecryptData_api(ctx, nullptr, 0, &used, out.data(), &outLen);
      got.append(reinterpret_cast<char*>(out.data()), outLen);
      if (rc == SSL_STATUS_MESSAGE_INCOMPLETE) break;
      if (rc != 0) return rc;
    }
  }
}

SSL_STATUS Client::sendClose() {
  unsigned char out[256];
  size_t outLen = sizeof out;
  SSL_STATUS rc = t.doGenerateClose_api(ctx, out, &outLen);
  if (rc == 0) sendAll(fd, out, outLen);
  return rc;
}

}  // namespace tlstest
