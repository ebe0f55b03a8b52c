// 16 KB records through the TLS library's function table (buffer form)
// against raw SSL_write/SSL_read over a BIO pair, same cipher, same run.
// Both sides talk to the same kind of raw OpenSSL server.

#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "crypto/tls/brenloc.h"
#include "support/pki.h"

namespace {

constexpr size_t kRecord = 16384;

struct Pki {
  testsupport::TestPki pki;
  bool ok = false;
  Pki() {
    char tmpl[] = "/tmp/tls-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    ok = testsupport::makeTestPki(std::filesystem::path(tmpl) / "pki", "bench.test", pki).empty();
    setenv("SSL_CERT_FILE", pki.caCert.c_str(), 1);
    setenv("PORTIVO_HOME", tmpl, 1);
  }
  ~Pki() { std::filesystem::remove_all(pki.dir.parent_path()); }
};

Pki& pki() {
  static Pki p;
  return p;
}

SSL_CTX* serverCtx() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_file(ctx, pki().pki.serverCert.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_use_PrivateKey_file(ctx, pki().pki.serverKey.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(ctx, "AES256-GCM-SHA384");
  return ctx;
}

// A raw OpenSSL server whose network side is a BIO pair half we pump.
struct RawServer {
  SSL_CTX* ctx = serverCtx();
  SSL* ssl = SSL_new(ctx);
  BIO* net = nullptr;
  RawServer() {
    BIO* internal = nullptr;
    BIO_new_bio_pair(&internal, 1 << 17, &net, 1 << 17);
    SSL_set_bio(ssl, internal, internal);
    SSL_set_accept_state(ssl);
  }
  ~RawServer() {
    SSL_free(ssl);
    BIO_free(net);
    SSL_CTX_free(ctx);
  }
  // Takes peer bytes, returns bytes for the peer.
  std::vector<unsigned char> step(const unsigned char* in, size_t n) {
    if (n) BIO_write(net, in, static_cast<int>(n));
    SSL_do_handshake(ssl);
    std::vector<unsigned char> out(BIO_ctrl_pending(net));
    if (!out.empty()) BIO_read(net, out.data(), static_cast<int>(out.size()));
    return out;
  }
};

void BM_FunctionTable(benchmark::State& state) {
  if (!pki().ok) {
    state.SkipWithError("could not make the test PKI");
    return;
  }
  BrenlocFunctionTable t{};
  initialiseBufferedBrenlocFunctionTable(&t, sizeof t);
  t.initialiseBrenloc_api(0);
  SslPolicy* policy = t.SSLPCreate_api();
  t.SSLPSetSslProtocolVersion_api(policy, SSL_PROTOCOL_TLS12);
  t.SSLPSetCommonName_api(policy, "bench.test");
  SslContext* ctx = nullptr;
  t.initialiseContext_api(&ctx);
  t.setSslPolicyForContext_api(ctx, policy);
  RawServer server;
  std::vector<unsigned char> out(64 * 1024), fromServer;
  SSL_STATUS rc = 0;
  for (int i = 0; i < 20 && rc == 0; ++i) {
    size_t outLen = out.size();
    rc = t.doClientHandshake_api(ctx, fromServer.data(), fromServer.size(), out.data(), &outLen);
    fromServer = server.step(out.data(), outLen);
  }
  if (rc != SSL_STATUS_HANDSHAKE_COMPLETE || !fromServer.empty()) {
    state.SkipWithError("handshake failed");
    return;
  }
  std::vector<unsigned char> plain(kRecord, 0x5A), sink(kRecord * 2), records(kRecord * 2);
  for (auto _ : state) {
    // Client to server.
    size_t used = 0, outLen = out.size();
    t.doEncryptData_api(ctx, plain.data(), plain.size(), &used, out.data(), &outLen);
    BIO_write(server.net, out.data(), static_cast<int>(outLen));
    size_t got = 0;
    SSL_read_ex(server.ssl, sink.data(), sink.size(), &got);
    // Server to client.
    size_t written = 0;
    SSL_write_ex(server.ssl, plain.data(), plain.size(), &written);
    int n = BIO_read(server.net, records.data(), static_cast<int>(records.size()));
    outLen = out.size();
    t.doDecryptData_api(ctx, records.data(), n, &used, out.data(), &outLen);
    benchmark::DoNotOptimize(outLen);
    if (got != kRecord || outLen != kRecord) {
      state.SkipWithError("short transfer");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kRecord);
  t.destroyContext_api(&ctx);
  t.SSLPDestroy_api(policy);
  t.terminateBrenloc_api();
}

void BM_RawBioPair(benchmark::State& state) {
  if (!pki().ok) {
    state.SkipWithError("could not make the test PKI");
    return;
  }
  SSL_CTX* cctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_max_proto_version(cctx, TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(cctx, "AES256-GCM-SHA384");
  SSL_CTX_load_verify_locations(cctx, pki().pki.caCert.c_str(), nullptr);
  SSL_CTX_set_verify(cctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX* sctx = serverCtx();
  SSL* client = SSL_new(cctx);
  SSL* server = SSL_new(sctx);
  BIO *a = nullptr, *b = nullptr;
  BIO_new_bio_pair(&a, 1 << 17, &b, 1 << 17);
  SSL_set_bio(client, a, a);
  SSL_set_bio(server, b, b);
  SSL_set_connect_state(client);
  SSL_set_accept_state(server);
  for (int i = 0; i < 20 && (SSL_in_init(client) || SSL_in_init(server)); ++i) {
    SSL_do_handshake(client);
    SSL_do_handshake(server);
  }
  std::vector<unsigned char> plain(kRecord, 0x5A), sink(kRecord * 2);
  for (auto _ : state) {
    size_t w = 0, got1 = 0, got2 = 0;
    SSL_write_ex(client, plain.data(), plain.size(), &w);
    SSL_read_ex(server, sink.data(), sink.size(), &got1);
    SSL_write_ex(server, plain.data(), plain.size(), &w);
    SSL_read_ex(client, sink.data(), sink.size(), &got2);
    benchmark::DoNotOptimize(got2);
    if (got1 != kRecord || got2 != kRecord) {
      state.SkipWithError("short transfer");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kRecord);
  SSL_free(client);
  SSL_free(server);
  SSL_CTX_free(cctx);
  SSL_CTX_free(sctx);
}

BENCHMARK(BM_RawBioPair)->MinTime(1.0);
BENCHMARK(BM_FunctionTable)->MinTime(1.0);

}  // namespace
