// What a TLS server sends the TLS library's client once the handshake has
// passed: the SOCKS version 5 exchange inside the connection (the
// multiplexed client, credential methods 0x80/0x81 and tickets) and a
// stapled OCSP response for the leaf, against the fixed test PKI of
// fuzz/support/tls_peer.h. Byte 0: bit 0 a credentials callback answers,
// bit 1 the client asks for revocation (policy 2, or 3 with bit 2), bits
// 3-4 the server's record size (1, 3, 64 or 16,384 bytes). Bytes 1-2: the
// length (big-endian) of the stapled response that follows (stapled only
// when the client asks and the length is not 0). The rest is the relay's
// SOCKS5 bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../support/socks5_answers.h"
#include "../support/tls_peer.h"

namespace {

unsigned char** resolve(const char*) {
  static unsigned char loopback[4] = {127, 0, 0, 1};
  static unsigned char* list[] = {loopback, nullptr};
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 65536) return 0;
  auto& w = fuzzsupport::TlsPeerWorld::get();
  const BrenlocFunctionTable& t = w.table;
  const uint8_t flags = data[0];
  size_t stapleLength = std::min<size_t>(size_t(data[1]) << 8 | data[2], size - 3);
  std::vector<unsigned char> staple(data + 3, data + 3 + stapleLength);
  std::vector<unsigned char> socks(data + 3 + stapleLength, data + size);
  static const size_t kRecord[] = {1, 3, 64, 16384};
  const bool revocation = flags & 2;
  fuzzsupport::TlsPeer peer(socks, kRecord[(flags >> 3) & 3], revocation ? staple : std::vector<unsigned char>{});

  t.setCredentialsCallback_api((flags & 1) ? fuzzsupport::answerCredentials : nullptr);
  t.setGethostbyname_api(resolve);
  SslPolicy* policy = t.SSLPCreate_api();
  SslContext* ctx = nullptr;
  if (policy && t.SSLPSetSslProtocolVersion_api(policy, SSL_PROTOCOL_TLS12) == 0 &&
      t.SSLPSetCipherSuites_api(policy, "ALL") == 0) {
    t.SSLPSetCommonName_api(policy, fuzzsupport::kTlsPeerHost);
    if (revocation) t.SSLPSetRevocationPolicy_api(policy, (flags & 4) ? 3 : 2);
    if (t.initialiseContext_api(&ctx) == 0 && t.setSslPolicyForContext_api(ctx, policy) == 0 &&
        t.setRemotePeerForContext_api(ctx, 0x7F000001, 443) == 0) {
      (void)t.performMultiplexedSslClientHandshake_api(ctx, fuzzsupport::TlsPeer::read, fuzzsupport::TlsPeer::write,
                                                       &peer, "relay.test", 1494);
      (void)t.getErrorString_api(ctx);
    }
  }
  if (ctx) t.destroyContext_api(&ctx);
  if (policy) t.SSLPDestroy_api(policy);
  return 0;
}
