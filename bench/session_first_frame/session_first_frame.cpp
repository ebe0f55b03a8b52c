// Launch to first frame: `PortivoiPad samples/desktop.rxp` against the test
// host's desktop-shown scenario, from the program's start to the launch
// status that the session screen is shown ("session: 2"), with the desktop
// drawn on it. The reference in the same run is the engine's connection
// ("status: connect: 0"): what the screen's showing adds on top of it is the
// figure that matters. Each iteration is a fresh process (the engine keeps
// process-wide state) and a fresh host. Beside them, tls_connect_ms: a TCP
// connect and an OpenSSL handshake to 127.0.0.1 in this process, the floor
// of any secured launch's connection.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "desktop_host.h"
#include "testhost_lib.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The sample, and `sections` more of one key each after it (a big file:
// 100,000 of them make some 1.4 MB).
std::string sampleFor(uint16_t port, int sections) {
  std::ifstream in(fs::path(PORTIVO_SOURCE_TREE) / "samples" / "desktop.rxp", std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string from = "Address=127.0.0.1:1494";
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), "Address=127.0.0.1:" + std::to_string(port));
  if (!text.empty() && text.back() != '\n') text += '\n';
  for (int i = 0; i < sections; ++i) text += "[S" + std::to_string(i) + "]\nk=v" + std::to_string(i % 10) + "\n";
  return text;
}

// One TCP connect and TLS handshake to a server thread on 127.0.0.1 with a
// fresh P-256 key; -1 when it fails.
double tlsConnectMs() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  SSL_CTX* sctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX* cctx = SSL_CTX_new(TLS_client_method());
  double ms = -1;
  int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t al = sizeof a;
  if (key && cert && sctx && cctx && l >= 0) {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    if (X509_sign(cert, key, EVP_sha256()) > 0 && SSL_CTX_use_certificate(sctx, cert) == 1 &&
        SSL_CTX_use_PrivateKey(sctx, key) == 1 && ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(l, 1) == 0 && ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &al) == 0) {
      std::thread server([&] {
        int s = ::accept(l, nullptr, nullptr);
        if (s < 0) return;
        SSL* ssl = SSL_new(sctx);
        SSL_set_fd(ssl, s);
        SSL_accept(ssl);
        SSL_free(ssl);
        ::close(s);
      });
      const auto start = Clock::now();
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      SSL* ssl = SSL_new(cctx);
      bool ok = c >= 0 && ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && SSL_set_fd(ssl, c) == 1 &&
                SSL_connect(ssl) == 1;
      if (ok) ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      // The server's last writes (its session tickets) land before the close.
      server.join();
      SSL_free(ssl);
      if (c >= 0) ::close(c);
    }
  }
  if (l >= 0) ::close(l);
  SSL_CTX_free(cctx);
  SSL_CTX_free(sctx);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ms;
}

void BM_LaunchToFirstFrame(benchmark::State& state) {
  char scratchTemplate[] = "/tmp/portivo-first-frame-XXXXXX";
  const char* made = mkdtemp(scratchTemplate);
  if (!made) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const fs::path scratch = made;
  double connectSeconds = 0, shownSeconds = 0;
  for (auto _ : state) {
    testhost::TestHost host;
    if (!host.listen()) {
      state.SkipWithError(("the test host does not listen: " + host.error()).c_str());
      break;
    }
    const fs::path launch = scratch / "desktop.rxp";
    std::ofstream(launch, std::ios::binary) << sampleFor(host.port(), int(state.range(0)));
    std::thread peer([&] {
      testhost::HostOptions o;
      o.timeoutMs = 30000;
      if (host.accept(o)) testhost::tenvex::PlayDesktopShown(host, o);
    });
    const std::string home = (scratch / "home").string();
    const std::string cmd = "PORTIVO_HOME=" + home + " " + PORTIVO_APP_BINARY + " " + launch.string() + " 2>/dev/null";
    const auto start = Clock::now();
    FILE* p = popen(cmd.c_str(), "r");
    double connect = -1, shown = -1;
    char line[2048];
    while (p && fgets(line, sizeof line, p)) {
      const double at = std::chrono::duration<double>(Clock::now() - start).count();
      std::string l = line;
      if (connect < 0 && l.rfind("status: connect: 0", 0) == 0) connect = at;
      if (shown < 0 && l.rfind("session: 2 ", 0) == 0) shown = at;
    }
    const int status = p ? pclose(p) : -1;
    peer.join();
    if (status != 0 || connect < 0 || shown < 0) {
      state.SkipWithError("the launch did not connect and show its screen");
      break;
    }
    state.SetIterationTime(shown);
    connectSeconds += connect;
    shownSeconds += shown;
  }
  double tls = 0;
  for (int i = 0; i < 3; ++i) tls += tlsConnectMs() / 3;
  if (state.iterations() > 0) {
    state.counters["tls_connect_ms"] = tls;
    state.counters["connect_ms"] = 1000 * connectSeconds / double(state.iterations());
    state.counters["first_frame_ms"] = 1000 * shownSeconds / double(state.iterations());
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
}
BENCHMARK(BM_LaunchToFirstFrame)
    ->ArgName("sections")
    ->Arg(0)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
