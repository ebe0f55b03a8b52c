// Requests/s and MB/s to nginx over TLS on loopback through the smart-card
// stack's pump (32 GETs in flight at a time; one 64 MB body through the read
// stream) beside a plain libcurl multi loop doing the same, in the same run.
// nginx and its certificate are made here; nothing leaves 127.0.0.1.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "smartcard/diva/diva_input_stream.h"
#include "smartcard/diva/diva_log.h"
#include "smartcard/diva/diva_url_protocol.h"
#include "support/nginx.h"
#include "support/peer.h"
#include "support/pki.h"

namespace {

// Each iteration of either GET case carries this many requests to their end, and the rate counters
// multiply by it.
constexpr int kRequests = 1000;
constexpr int kInFlight = 32;
// 64 << 20 is 67,108,864 bytes. The file is written in blocks of 1 MB, so this must stay a whole
// number of them, or the body on disk would be shorter than the length both body cases check for.
constexpr size_t kBodyBytes = size_t(64) << 20;

// The constructor reports a failed setup through `error` and does not throw for it. Every case
// must test `error` first; only when it is empty are the port and the certificate file usable.
struct Nginx {
  std::filesystem::path dir;
  testsupport::Nginx peer;
  uint16_t port = 0;
  std::string error, caFile;
  std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(port) + path; }

  Nginx() {
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/diva-pump-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
      error = "no temporary folder";
      return;
    }
    dir = tmpl;
    testsupport::CertFiles cert;
    try {
      cert = testsupport::makeSelfSigned(dir, "server");
    } catch (const std::exception& e) {
      error = e.what();
      return;
    }
    caFile = cert.cert.string();
    // The pump's server check reads the default trust store.
    setenv("SSL_CERT_FILE", caFile.c_str(), 1);
    {
      // The enclosing braces close the stream, and so flush the last block, before nginx is
      // started on the folder.
      std::ofstream big(dir / "big.bin", std::ios::binary);
      std::string block(1 << 20, 'x');
      for (size_t i = 0; i < kBodyBytes >> 20; ++i) big.write(block.data(), std::streamsize(block.size()));
    }
    // Chosen before the configuration is put together, because the same number goes into its
    // listen line and into start().
    port = testsupport::reservedLoopbackPort();
    std::ostringstream http;
    // nginx closes a connection after keepalive_requests requests. A GET case makes 3 x 1000 of
    // them, far below this limit, so reconnects forced by the limit do not enter the figures. Only
    // the exact path /big.bin reads the file; any other path gets the short fixed text.
    http << "  keepalive_requests 100000;\n  keepalive_timeout 60s;\n"
         << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n    ssl_certificate " << cert.cert.string()
         << ";\n    ssl_certificate_key " << cert.key.string() << ";\n    location = /big.bin { root " << dir.string()
         << "; }\n    location / { default_type text/plain; return 200 \"store page\\n\"; }\n  }\n";
    error = peer.start(dir / "nginx", port, http.str());
  }
  // The server is stopped before its folder goes. The error_code form of remove_all reports a
  // failure through `ec`, where the other form would throw out of a destructor.
  ~Nginx() {
    peer.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// One server serves all cases: the local static is built by the first case that asks and destroyed
// at program exit.
Nginx& nginx() {
  static Nginx n;
  // As in the application, whose logger keeps the stack's lines only at its
  // most detailed level: without one every line goes to stderr, a write per
  // line, which is not what the pump costs.
  static bool quiet = (divaSetLogger([](const std::string&, int, int, const char*, const char*, int, const std::string&,
                                        va_list) {}),
                       true);
  (void)quiet;
  return n;
}

// Counts the answers of loaders run straight on the pump.
class Counter : public platform::UrlProtocolClient {
 public:
  // A redirect counts as a failed request, since the configuration above sends none for these
  // paths.
  void wasRedirected(const platform::UrlRequest&, const platform::UrlResponse&) override { end(false); }
  void didReceiveResponse(const platform::UrlResponse&) override {}
  void didLoadData(const std::vector<uint8_t>&) override {}
  void didFinish() override { end(true); }
  void didFail(const base::Error&) override { end(false); }
  // Failures count as done too, so that a failed GET still moves the waiting loop towards
  // kRequests and is reported after it. The mutex guards both counts.
  void end(bool ok) {
    std::lock_guard lk(mu);
    ++done;
    if (!ok) ++failed;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  int done = 0, failed = 0;
};

// Keeps a sliding window of requests open. The first pass starts 32 loaders; once one has ended,
// 32 - 1 = 31 is below kInFlight and one more is started, until 1000 have been.
void BM_DivaPumpGets(benchmark::State& state) {
  auto& n = nginx();
  if (!n.error.empty()) return state.SkipWithError(n.error.c_str());
  platform::UrlRequest r;
  r.url = n.url("/");
  r.timeoutMs = 10000;
  for (auto _ : state) {
    auto counter = std::make_shared<Counter>();
    std::vector<std::shared_ptr<DivaURLProtocol>> loaders;
    int started = 0;
    std::unique_lock lk(counter->mu);
    while (counter->done < kRequests) {
      while (started < kRequests && started - counter->done < kInFlight) {
        // The lock is dropped while a loader starts, because end() takes the same mutex: an answer
        // arriving meanwhile would otherwise be held up, and one given from within startLoading
        // would deadlock.
        lk.unlock();
        auto l = std::make_shared<DivaURLProtocol>(r, counter);
        l->startLoading();
        loaders.push_back(std::move(l));
        ++started;
        lk.lock();
      }
      counter->cv.wait(lk);
    }
    if (counter->failed) return state.SkipWithError("a GET failed");
  }
  // kIsRate divides by the elapsed time, which UseRealTime makes wall time: 3 iterations give 3000
  // requests over the seconds they took.
  state.counters["requests_per_s"] =
      benchmark::Counter(double(kRequests) * state.iterations(), benchmark::Counter::kIsRate);
}

// libcurl takes any return other than the size it passed in as a write error and ends the
// transfer, so the full size is returned although nothing is kept.
size_t discard(char*, size_t size, size_t n, void* user) {
  *static_cast<size_t*>(user) += size * n;
  return size * n;
}

// The caller owns the handle and must take it off its multi handle before cleaning it up. `sink`
// is written during the transfer and must outlive it.
CURL* plainEasy(const std::string& url, const std::string& ca, size_t* sink) {
  CURL* e = curl_easy_init();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, sink);
  // The asterisk matches every host, so a proxy set in the environment is not used.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // As the pump: no TLS session resumed.
  curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  return e;
}

void BM_CurlMultiGets(benchmark::State& state) {
  auto& n = nginx();
  if (!n.error.empty()) return state.SkipWithError(n.error.c_str());
  // Kept across the iterations, so connections in its pool can be reused by later ones.
  CURLM* multi = curl_multi_init();
  size_t sink = 0;
  for (auto _ : state) {
    int started = 0, done = 0, failed = 0, running = 0;
    while (done < kRequests) {
      while (started < kRequests && started - done < kInFlight) {
        curl_multi_add_handle(multi, plainEasy(n.url("/"), n.caFile, &sink));
        ++started;
      }
      curl_multi_perform(multi, &running);
      int q = 0, ended = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &q)) {
        if (m->msg != CURLMSG_DONE) continue;
        if (m->data.result != CURLE_OK) ++failed;
        // The message is no longer valid once its handle is removed, so the result and the handle
        // are read from it first.
        CURL* e = m->easy_handle;
        curl_multi_remove_handle(multi, e);
        curl_easy_cleanup(e);
        ++done;
        ++ended;
      }
      // A removed handle frees a connection that waiting ones take on the
      // next perform: run it before sleeping.
      if (!ended && done < kRequests) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    if (failed) return state.SkipWithError("a GET failed");
  }
  curl_multi_cleanup(multi);
  state.counters["requests_per_s"] =
      benchmark::Counter(double(kRequests) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_DivaStreamBody(benchmark::State& state) {
  auto& n = nginx();
  if (!n.error.empty()) return state.SkipWithError(n.error.c_str());
  platform::UrlRequest r;
  r.url = n.url("/big.bin");
  // At 256 KB a read, the 64 MB body takes at least 256 reads.
  std::vector<uint8_t> buf(256 * 1024);
  for (auto _ : state) {
    auto s = DivaInputStream::open(r);
    size_t total = 0;
    while (size_t got = s->read(buf.data(), buf.size())) total += got;
    // A read of 0 ends the loop above, so the total is what tells a whole body from one cut off
    // early.
    if (total != kBodyBytes) return state.SkipWithError("the body came short");
  }
  state.counters["MB_per_s"] =
      benchmark::Counter(double(kBodyBytes >> 20) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_CurlMultiBody(benchmark::State& state) {
  auto& n = nginx();
  if (!n.error.empty()) return state.SkipWithError(n.error.c_str());
  CURLM* multi = curl_multi_init();
  for (auto _ : state) {
    size_t total = 0;
    CURL* e = plainEasy(n.url("/big.bin"), n.caFile, &total);
    curl_multi_add_handle(multi, e);
    // Starts at 1 only to enter the loop; the first perform sets the real count.
    int running = 1;
    while (running) {
      curl_multi_perform(multi, &running);
      if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    curl_multi_remove_handle(multi, e);
    curl_easy_cleanup(e);
    // The transfer's own result code is not read: the byte count alone decides whether it
    // succeeded.
    if (total != kBodyBytes) return state.SkipWithError("the body came short");
  }
  curl_multi_cleanup(multi);
  state.counters["MB_per_s"] =
      benchmark::Counter(double(kBodyBytes >> 20) * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

// Wall time is used because much of a transfer is spent waiting or on other threads, which this
// thread's processor time would leave out.
BENCHMARK(BM_CurlMultiGets)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DivaPumpGets)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlMultiBody)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DivaStreamBody)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
