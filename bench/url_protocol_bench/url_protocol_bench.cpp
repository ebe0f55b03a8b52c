// Small pages per second through the secure-browse protocol (a web view's
// request claimed, rewritten and sent to nginx playing the gateway, which
// proxies to the test store), beside plain UrlSession requests for the same
// page to nginx (its rewrite form, keep-alive TLS) and to the test store
// itself, in the same run. Everything is made here at run time on 127.0.0.1.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "app/web/secure_browse_protocol.h"
#include "auth/net/async_http.h"
#include "platform/host_paths.h"
#include "platform/ui/web_view.h"
#include "store/apps/morvath_app_resource.h"
#include "store/catalogue/jx_application.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "support/pki.h"
#include "support/rewrite_gateway.h"
#include "support/test_store.h"

namespace {

constexpr int kPages = 200;
const char* kPage = "https://app.example.test/small";

struct Road {
  std::filesystem::path dir;
  testsupport::TestPki pki;
  testsupport::TestStore store;
  testsupport::RewriteGateway gateway;
  std::string error;

  Road() {
    char tmpl[] = "/tmp/url-protocol-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
      error = "no temporary folder";
      return;
    }
    dir = tmpl;
    platform::HostPaths::setRootForTesting(dir / "home");
    std::filesystem::create_directories(dir / "store");
    if (!(error = testsupport::makeTestPki(dir / "pki", "localhost", pki)).empty()) return;
    testsupport::TestStoreOptions so;
    so.scenario = "web-apps";
    if (!(error = store.start(so, dir / "store")).empty()) return;
    testsupport::RewriteGatewayOptions go;
    go.cert = pki.serverCert;
    go.key = pki.serverKey;
    go.storeBase = store.httpBase();
    if (!(error = gateway.start(dir / "gateway", go)).empty()) return;
    AsyncHTTP::setExtraTrustAnchors({pki.caCert.string()});
    auto s = std::make_shared<Store>();
    s->name = "bench";
    s->defaultGateway = gateway.url();
    s->useDSService = s->useDSServiceViaLegacyKQEE = true;
    auto& manager = StoreManager::sharedStoreManager();
    manager.addStore(*s);
    manager.updateStore(s, *s);
    manager.setLastUsedStore(s);
    JXApplication app;
    app.resource = std::make_shared<MorvathAppResource>();
    app.resource->isVpn = true;
    SecureBrowseProtocol::startSecureBrowse(app);
    if (!SecureBrowseProtocol::isStarted()) error = "the protocol was not switched on";
  }
  ~Road() {
    SecureBrowseProtocol::stopSecureBrowse();
    AsyncHTTP::setExtraTrustAnchors({});
    gateway.stop();
    store.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Road& road() {
  static Road r;
  return r;
}

// One GET at a time on a session that keeps its connections.
class Getter {
 public:
  explicit Getter(const std::string& caFile) {
    platform::UrlSessionConfiguration cfg;
    cfg.extraCaFiles = {caFile};
    session_ = std::make_unique<platform::UrlSession>(cfg, nullptr);
  }
  bool get(const std::string& url, const platform::HeaderList& headers) {
    platform::UrlRequest r;
    r.url = url;
    r.headers = headers;
    std::unique_lock lk(mu_);
    done_ = false;
    auto task =
        session_->dataTask(r, [this](const platform::UrlResponse& resp, const std::vector<uint8_t>& body,
                                     const std::optional<base::Error>& error) {
          std::lock_guard lk(mu_);
          ok_ = !error && resp.statusCode == 200 && !body.empty();
          done_ = true;
          cv_.notify_all();
        });
    task->resume();
    cv_.wait(lk, [&] { return done_; });
    return ok_;
  }

 private:
  std::unique_ptr<platform::UrlSession> session_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false, ok_ = false;
};

void pages(benchmark::State& state, const std::string& url, const platform::HeaderList& headers) {
  auto& r = road();
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  Getter getter(r.pki.caCert.string());
  if (!getter.get(url, headers)) {  // connections made before timing
    state.SkipWithError("the first page failed");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kPages; ++i)
      if (!getter.get(url, headers)) {
        state.SkipWithError("a page failed");
        return;
      }
  }
  state.counters["pages_per_s"] =
      benchmark::Counter(double(kPages) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_SecureBrowseProtocolPages(benchmark::State& state) {
  pages(state, kPage, {{"User-Agent", platform::ui::WebView::userAgent()}});
}

void BM_UrlSessionToGatewayPages(benchmark::State& state) {
  pages(state, road().gateway.url() + "/cvpnx/https/app.example.test/small", {});
}

void BM_UrlSessionToTestStorePages(benchmark::State& state) {
  pages(state, road().store.httpBase() + "/small", {});
}

}  // namespace

BENCHMARK(BM_UrlSessionToTestStorePages)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_UrlSessionToGatewayPages)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SecureBrowseProtocolPages)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
