// Records of 1, 4 and 16 KB through the TLS library's function table
// (buffer form, as the TLS socket layer calls it) against raw
// SSL_write/SSL_read over a BIO pair, same cipher, same run. Both talk to
// the same kind of raw OpenSSL server; only the client's own calls are
// timed, by the thread's processor time over a batch of records each way.
// Time and items are per batch of records: 64 KB each way; write_ns and
// read_ns are the client's calls of each way per record.

#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "crypto/tls/brenloc.h"
#include "support/pki.h"

namespace {

// Records of a batch: as many as fill 64 KB each way (the BIO pairs hold 128 KB).
constexpr size_t kBatchBytes = 64 * 1024;

// The calling thread's processor time: other work on a shared machine does
// not count, and a batch makes the clock's own cost negligible.
struct ThreadClock {
  timespec start{};
  ThreadClock() { clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start); }
  double seconds() const {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) * 1e-9;
  }
};

// The client's write and read calls apart: ns per record each way.
struct Split {
  double write = 0, read = 0;
  double writes(const ThreadClock& c) {
    double s = c.seconds();
    write += s;
    return s;
  }
  double reads(const ThreadClock& c) {
    double s = c.seconds();
    read += s;
    return s;
  }
  void report(benchmark::State& state, size_t batch) const {
    double records = double(state.iterations()) * double(batch);
    state.counters["write_ns"] = write * 1e9 / records;
    state.counters["read_ns"] = read * 1e9 / records;
  }
};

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
  const size_t record = size_t(state.range(0)), batch = kBatchBytes / record;
  std::vector<unsigned char> plain(record, 0x5A), sink(record * 2), wire(batch * (record + 1024));
  std::vector<size_t> cuts(batch + 1);
  Split split;
  for (auto _ : state) {
    // Client to server: the client's records of the batch, then the server
    // takes them.
    double spent = 0;
    {
      ThreadClock clock;
      size_t at = 0;
      for (size_t i = 0; i < batch; ++i) {
        size_t used = 0, outLen = wire.size() - at;
        t.doEncryptData_api(ctx, plain.data(), plain.size(), &used, wire.data() + at, &outLen);
        at += outLen;
      }
      spent += split.writes(clock);
      cuts[0] = at;
    }
    BIO_write(server.net, wire.data(), static_cast<int>(cuts[0]));
    size_t got = 0, gotAll = 0;
    for (size_t i = 0; i < batch; ++i) {
      SSL_read_ex(server.ssl, sink.data(), sink.size(), &got);
      gotAll += got;
    }
    // Server to client: the server's records, then the client decrypts
    // them one record a call, as a socket delivers them.
    size_t at = 0, written = 0;
    for (size_t i = 0; i < batch; ++i) {
      SSL_write_ex(server.ssl, plain.data(), plain.size(), &written);
      at += size_t(BIO_read(server.net, wire.data() + at, static_cast<int>(wire.size() - at)));
      cuts[i + 1] = at;
    }
    size_t plainAll = 0;
    {
      ThreadClock clock;
      size_t from = 0;
      for (size_t i = 1; i <= batch; ++i) {
        size_t used = 0, outLen = out.size();
        t.doDecryptData_api(ctx, wire.data() + from, cuts[i] - from, &used, out.data(), &outLen);
        from = cuts[i];
        plainAll += outLen;
      }
      spent += split.reads(clock);
    }
    state.SetIterationTime(spent);
    if (gotAll != batch * record || plainAll != batch * record) {
      state.SkipWithError("short transfer");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
  split.report(state, batch);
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
  const size_t record = size_t(state.range(0)), batch = kBatchBytes / record;
  std::vector<unsigned char> plain(record, 0x5A), sink(record * 2);
  Split split;
  for (auto _ : state) {
    size_t w = 0, got = 0, gotAll = 0, got2All = 0;
    double spent = 0;
    {
      ThreadClock clock;
      for (size_t i = 0; i < batch; ++i) SSL_write_ex(client, plain.data(), plain.size(), &w);
      spent += split.writes(clock);
    }
    for (size_t i = 0; i < batch; ++i) {
      SSL_read_ex(server, sink.data(), sink.size(), &got);
      gotAll += got;
    }
    for (size_t i = 0; i < batch; ++i) SSL_write_ex(server, plain.data(), plain.size(), &w);
    {
      ThreadClock clock;
      for (size_t i = 0; i < batch; ++i) {
        SSL_read_ex(client, sink.data(), sink.size(), &got);
        got2All += got;
      }
      spent += split.reads(clock);
    }
    state.SetIterationTime(spent);
    if (gotAll != batch * record || got2All != batch * record) {
      state.SkipWithError("short transfer");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
  split.report(state, batch);
  SSL_free(client);
  SSL_free(server);
  SSL_CTX_free(cctx);
  SSL_CTX_free(sctx);
}

BENCHMARK(BM_RawBioPair)->Arg(1024)->Arg(4096)->Arg(16384)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_FunctionTable)->Arg(1024)->Arg(4096)->Arg(16384)->UseManualTime()->MinTime(1.0);

}  // namespace
