// 1,000 keep-alive HTTPS GETs to nginx on loopback through AsyncHTTP (shared
// session, issuing loop turned until the end) beside one bare libcurl easy
// handle doing the same GETs, in the same run. nginx and its self-signed
// certificate are made here at run time; nothing leaves 127.0.0.1.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "auth/net/async_http.h"
#include "platform/host_paths.h"
#include "support/nginx.h"
#include "support/peer.h"
#include "support/pki.h"

namespace {

constexpr int kRequests = 1000;

struct Nginx {
  std::filesystem::path dir;
  testsupport::Nginx peer;
  uint16_t port = 0;
  std::string error;
  std::string url() const { return "https://localhost:" + std::to_string(port) + "/"; }

  Nginx() {
    char tmpl[] = "/tmp/async-http-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
      error = "no temporary folder";
      return;
    }
    dir = tmpl;
    platform::HostPaths::setRootForTesting(dir / "home");
    testsupport::CertFiles cert;
    try {
      cert = testsupport::makeSelfSigned(dir, "server");
    } catch (const std::exception& e) {
      error = e.what();
      return;
    }
    port = testsupport::reservedLoopbackPort();
    std::ostringstream http;
    http << "  keepalive_requests 100000;\n  keepalive_timeout 60s;\n"
         << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n    ssl_certificate " << cert.cert.string()
         << ";\n    ssl_certificate_key " << cert.key.string()
         << ";\n    location / { default_type text/plain; return 200 \"store page\\n\"; }\n  }\n";
    error = peer.start(dir / "nginx", port, http.str());
    AsyncHTTP::setExtraTrustAnchors({cert.cert.string()});
    caFile = cert.cert.string();
  }
  ~Nginx() {
    AsyncHTTP::setExtraTrustAnchors({});
    peer.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string caFile;
};

Nginx& nginx() {
  static Nginx n;
  return n;
}

void BM_AsyncHttpKeepAliveGets(benchmark::State& state) {
  auto& n = nginx();
  if (!n.error.empty()) {
    state.SkipWithError(n.error.c_str());
    return;
  }
  platform::UrlRequest request;
  request.url = n.url();
  request.timeoutMs = 10000;
  auto http = AsyncHTTP::asyncHTTP();
  http->issueRequest(request, false);  // the connection is made before timing
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      auto body = http->issueRequest(request, false);
      if (!body || http->statusCode() != 200) {
        state.SkipWithError("a GET failed");
        return;
      }
      benchmark::DoNotOptimize(body);
    }
  }
  state.counters["per_get"] =
      benchmark::Counter(double(kRequests) * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

size_t collect(char* p, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(p, size * n);
  return size * n;
}

void BM_CurlEasyKeepAliveGets(benchmark::State& state) {
  auto& n = nginx();
  if (!n.error.empty()) {
    state.SkipWithError(n.error.c_str());
    return;
  }
  CURL* easy = curl_easy_init();
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, n.url().c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, n.caFile.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_perform(easy);
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      body.clear();
      long status = 0;
      if (curl_easy_perform(easy) != CURLE_OK ||
          curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
        state.SkipWithError("a GET failed");
        curl_easy_cleanup(easy);
        return;
      }
      benchmark::DoNotOptimize(body);
    }
  }
  curl_easy_cleanup(easy);
  state.counters["per_get"] =
      benchmark::Counter(double(kRequests) * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_CurlEasyKeepAliveGets)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_AsyncHttpKeepAliveGets)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
