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
// A handshake costs fifty times what the parsers behind it do, so every
// input first goes straight through them: the SOCKS5 exchange in the clear
// (the same client exchange, in the same record sizes) and the stapled
// response's check against the test chain. Only an input whose byte 0 has
// bit 7 set also makes the whole connection, handshake included.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <openssl/ocsp.h>

#include "../support/socks5_answers.h"
#include "../support/tls_peer.h"
#include "crypto/tls/revocation.h"

namespace {

unsigned char** resolve(const char*) {
  static unsigned char loopback[4] = {127, 0, 0, 1};
  static unsigned char* list[] = {loopback, nullptr};
  return list;
}

// The relay's bytes in the clear, in records of the chosen size.
struct PlainRelay {
  const std::vector<unsigned char>& bytes;
  size_t record;
  size_t at = 0;

  static SSL_STATUS read(unsigned char* b, size_t cap, size_t* got, void* user) {
    auto* r = static_cast<PlainRelay*>(user);
    *got = std::min({cap, r->record, r->bytes.size() - r->at});
    if (*got == 0) return SSL_STATUS_CONNECTION_CLOSED;
    std::memcpy(b, r->bytes.data() + r->at, *got);
    r->at += *got;
    return 0;
  }
  static SSL_STATUS write(const unsigned char*, size_t, void*) { return 0; }
};

void checkStaple(SslContext* ctx, const std::vector<unsigned char>& staple) {
  const unsigned char* p = staple.data();
  OCSP_RESPONSE* response = d2i_OCSP_RESPONSE(nullptr, &p, long(staple.size()));
  if (!response) return;
  auto& w = fuzzsupport::TlsPeerWorld::get();
  (void)ocspRespCheck(ctx, response, w.leaf, w.ca);
  OCSP_RESPONSE_free(response);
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
  const size_t record = kRecord[(flags >> 3) & 3];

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
      PlainRelay plain{socks, record};
      (void)t.performSocks5ClientHandshake_api(ctx, PlainRelay::read, PlainRelay::write, &plain, "relay.test", 1494);
      if (revocation && !staple.empty()) checkStaple(ctx, staple);
      (void)t.getErrorString_api(ctx);
    }
    if (ctx) t.destroyContext_api(&ctx);
    if ((flags & 0x80) && t.initialiseContext_api(&ctx) == 0 && t.setSslPolicyForContext_api(ctx, policy) == 0 &&
        t.setRemotePeerForContext_api(ctx, 0x7F000001, 443) == 0) {
      fuzzsupport::TlsPeer peer(socks, record, revocation ? staple : std::vector<unsigned char>{});
      (void)t.performMultiplexedSslClientHandshake_api(ctx, fuzzsupport::TlsPeer::read, fuzzsupport::TlsPeer::write,
                                                       &peer, "relay.test", 1494);
      (void)t.getErrorString_api(ctx);
    }
  }
  if (ctx) t.destroyContext_api(&ctx);
  if (policy) t.SSLPDestroy_api(policy);
  return 0;
}
