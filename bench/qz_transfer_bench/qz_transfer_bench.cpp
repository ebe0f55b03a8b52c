// A 256 MB download from nginx on loopback through QZDownloadTask (partial
// file, writer queue, rename) beside libcurl's easy interface writing the
// same file; and the upload's MD5 work (each 2 MiB chunk's digest and the
// whole file's) beside one OpenSSL MD5 pass over the same bytes.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "documents/qz/qz_download_task.h"
#include "documents/qz/qz_upload_task.h"
#include "platform/host_paths.h"
#include "platform/main_loop.h"
#include "support/nginx.h"
#include "support/peer.h"

namespace {

constexpr size_t kSize = size_t(256) << 20;

// The fixed seed makes each call return the same bytes, so the file that nginx serves and the
// buffer from memoryBytes() have equal content.
std::vector<uint8_t> randomBytes() {
  std::vector<uint8_t> bytes(kSize);
  std::mt19937_64 rng(154);
  for (size_t i = 0; i + 8 <= kSize; i += 8) {
    uint64_t v = rng();
    std::memcpy(&bytes[i], &v, 8);
  }
  return bytes;
}

// Scratch folder and nginx shared by both download benchmarks. An empty error means the server is
// ready; each benchmark tests it before its loop and skips with that text otherwise.
struct Server {
  std::filesystem::path dir;
  testsupport::Nginx peer;
  uint16_t port = 0;
  std::string error;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/big.bin"; }

  Server() {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qz-transfer-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
      error = "no temporary folder";
      return;
    }
    dir = tmpl;
    platform::HostPaths::setRootForTesting(dir / "home");
    std::filesystem::create_directories(dir / "www");
    auto bytes = randomBytes();
    // The temporary stream closes at the end of the statement, so big.bin is complete on disk
    // before nginx starts.
    std::ofstream(dir / "www/big.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // One port number goes to the listen directive, to peer.start and, through url(), to both
    // clients.
    port = testsupport::reservedLoopbackPort();
    std::ostringstream http;
    http << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << (dir / "www").string() << ";\n  }\n";
    error = peer.start(dir / "nginx", port, http.str());
  }
  ~Server() {
    peer.stop();
    std::error_code ec;
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the program.
    std::filesystem::remove_all(dir, ec);
  }
};

Server& server() {
  static Server s;
  return s;
}

// Either final callback sets done, which ends the wait in the benchmark. ok stays false after an
// error, and also after a success reported with complete false.
struct Done : qz::QZNetworkTaskDelegate {
  bool done = false, ok = false;
  void networkTaskUpdatedWithProgress(qz::QZNetworkTask*, float) override {}
  void networkTaskFinishedWithError(qz::QZNetworkTask*, const std::string&) override { done = true; }
  void networkTaskFinishedSuccessfully(qz::QZNetworkTask*, bool complete) override {
    done = true;
    ok = complete;
  }
};

void BM_DownloadTask256MB(benchmark::State& state) {
  auto& s = server();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  for (auto _ : state) {
    // Clears the previous iteration's result so that each download starts without an existing
    // file. This runs inside the loop and is part of the measured time.
    std::filesystem::remove_all(s.dir / "ours");
    auto f = std::make_shared<qz::QZDownloadFile>();
    f->destinationFolderPath = (s.dir / "ours").string();
    f->destinationFileName = "big.bin";
    f->qzid = "fi1";
    f->sourceURL = s.url();
    f->sourcePath = "p";
    f->totalBytes = kSize;
    Done d;
    auto task = qz::QZDownloadTask::initWithQZDownloadFile(f);
    task->setDelegate(&d);
    task->start();
    // Runs the loop on this thread until a callback sets done. If the time limit passes first, ok
    // is still false, so the next line reports that as a failed download too.
    platform::MainLoop::current().runUntil([&] { return d.done; }, 600000);
    if (!d.ok) return state.SkipWithError("download failed");
    task->setDelegate(nullptr);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

// libcurl expects the number of bytes taken, while fwrite returns items, hence the multiplication.
// A short write, say 100 of 16,384 one-byte items, returns 100; the mismatch makes libcurl stop
// the transfer with an error, and rc shows it.
size_t writeFile(char* data, size_t size, size_t n, void* file) {
  return std::fwrite(data, size, n, static_cast<FILE*>(file)) * size;
}

void BM_CurlEasy256MB(benchmark::State& state) {
  auto& s = server();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  std::filesystem::create_directories(s.dir / "curl");
  for (auto _ : state) {
    FILE* out = std::fopen((s.dir / "curl/big.bin").c_str(), "wb");
    // A new handle per iteration starts with an empty connection cache, so each download includes
    // its own TCP connect.
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, s.url().c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &writeFile);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, out);
    CURLcode rc = curl_easy_perform(e);
    curl_easy_cleanup(e);
    std::fclose(out);
    if (rc != CURLE_OK) return state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

// Generated once, on the first call from a digest benchmark and before its loop; the other one
// reuses the buffer, so both hash the same memory.
std::vector<uint8_t>& memoryBytes() {
  static std::vector<uint8_t> bytes = randomBytes();
  return bytes;
}

void BM_UploadDigests256MB(benchmark::State& state) {
  const auto& bytes = memoryBytes();
  for (auto _ : state) {
    qz::QZUploadDigests d;
    // Chunks go in from first to last because the whole-file digest depends on byte order. With 2
    // MiB chunks the 256 MiB make 128 calls; the min would shorten a last chunk if the size were
    // not a multiple.
    for (size_t at = 0; at < bytes.size(); at += qz::kUploadChunkSize) {
      size_t n = std::min<size_t>(qz::kUploadChunkSize, bytes.size() - at);
      benchmark::DoNotOptimize(d.addChunk(bytes.data() + at, n));
    }
    benchmark::DoNotOptimize(d.finish());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_OpenSslMd5OnePass256MB(benchmark::State& state) {
  const auto& bytes = memoryBytes();
  for (auto _ : state) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

}  // namespace

// Wall time is used for the downloads because part of the work happens in the nginx process, which
// this process's CPU time leaves out. The digest benchmarks below keep the default CPU time.
BENCHMARK(BM_CurlEasy256MB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_DownloadTask256MB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_OpenSslMd5OnePass256MB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UploadDigests256MB)->Unit(benchmark::kMillisecond)->Iterations(5);
