// 1 and 4 MB GETs over one kept-alive loopback connection: the multimedia
// file server on a thread of its own beside nginx serving the same files,
// in the same run. The client is a plain blocking socket that reads each
// answer by its Content-Length, the same for both.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "channels/multimedia/http/zox_sdk_http_server.h"
#include "platform/main_loop.h"
#include "support/nginx.h"
#include "support/peer.h"

namespace {

// Owns the temporary tree whose "root" directory both servers use as document root; the two files
// are root/seg/1.ts and root/seg/4.ts.
struct Files {
  std::filesystem::path dir;
  Files() {
    char tmpl[] = "/tmp/loopback-http-bench-XXXXXX";
    dir = ::mkdtemp(tmpl) ? tmpl : "/tmp";
    std::filesystem::create_directories(dir / "root" / "seg");
    for (int mb : {1, 4}) {
      std::string bytes(size_t(mb) << 20, '\0');
      // The shift term moves the pattern on by one every 512 bytes: byte 0 is 0, while byte 512 is
      // 67072 + 1, which is 1 after the cast.
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 + (i >> 9));
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before a server can open it.
      std::ofstream(dir / "root" / "seg" / (std::to_string(mb) + ".ts"), std::ios::binary) << bytes;
    }
  }
  ~Files() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The servers' constructors call this, so the directory is complete before they are and, as a
// function-local static, is destroyed after them.
Files& files() {
  static Files f;
  return f;
}

struct OurServer {
  std::shared_ptr<ZoxSdkHttpServer> server = std::make_shared<ZoxSdkHttpServer>();
  std::weak_ptr<platform::MainLoop> loop;
  std::atomic<bool> quit{false};
  std::thread thread;
  OurServer() {
    server->setDocumentRoot((files().dir / "root").string());
    server->setWhiteList({"seg"});
    // These locals are captured by reference, so the constructor must not return before the thread
    // has finished with them. It waits for "up", which is set and notified with the mutex held.
    std::mutex mu;
    std::condition_variable cv;
    bool up = false;
    thread = std::thread([&] {
      {
        std::lock_guard<std::mutex> lock(mu);
        loop = platform::MainLoop::currentHandle();
        server->start(nullptr);
        up = true;
        cv.notify_all();
      }
      // Start, loop and shutdown all run on this thread; the server is stopped only once the loop
      // has seen "quit".
      platform::MainLoop::current().runUntil([this] { return quit.load(); }, UINT64_MAX);
      server->stop();
      server->closeConnections();
    });
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return up; });
  }
  ~OurServer() {
    // The flag is set before the wake, so the woken loop finds it true; the other way round it
    // could test the predicate too early and sleep again. The join comes before the members the
    // thread uses are destroyed.
    quit = true;
    if (auto l = loop.lock()) l->wake();
    thread.join();
  }
};

struct NginxServer {
  testsupport::Nginx peer;
  uint16_t port = testsupport::reservedLoopbackPort();
  std::string error;
  NginxServer() {
    std::ostringstream http;
    // nginx closes a connection after keepalive_requests answers, and a run uses a single
    // connection, so the limit is set high.
    http << "  keepalive_requests 100000;\n  keepalive_timeout 60s;\n  sendfile on;\n"
         << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << (files().dir / "root").string()
         << ";\n  }\n";
    error = peer.start(files().dir / "nginx", port, http.str());
  }
  ~NginxServer() { peer.stop(); }
};

int connectTo(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // Without Nagle's algorithm the small request leaves at once.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One GET; the body's length, or -1.
long long get(int fd, const std::string& request, std::vector<char>& buf) {
  // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. A partial send
  // counts as failure.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return -1;
  std::string head;
  size_t bodyHave = 0;
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) return -1;
    head.append(buf.data(), size_t(n));
    size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      // The read that completes the head may already carry body bytes: with 70,200 bytes received
      // and the blank line found at 196, 70,000 belong to the body.
      bodyHave = head.size() - end - 4;
      head.resize(end);
      break;
    }
  }
  size_t at = head.find("Content-Length: ");
  if (at == std::string::npos) return -1;
  // 16 is the length of "Content-Length: "; stoll stops at the carriage return.
  long long length = std::stoll(head.substr(at + 16));
  // The body is counted and overwritten, not kept. Reading it to the end leaves the socket at the
  // start of the next answer.
  while (bodyHave < size_t(length)) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) return -1;
    bodyHave += size_t(n);
  }
  return length;
}

void runGets(benchmark::State& state, uint16_t port) {
  int mb = int(state.range(0));
  int fd = connectTo(port);
  if (fd < 0) {
    state.SkipWithError("no connection");
    return;
  }
  std::string request = "GET /seg/" + std::to_string(mb) + ".ts HTTP/1.1\r\nHost: localhost\r\n\r\n";
  std::vector<char> buf(1 << 18);
  for (auto _ : state) {
    if (get(fd, request, buf) != (1LL << 20) * mb) {
      state.SkipWithError("short answer");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t(mb) << 20));
  ::close(fd);
}

void BM_LoopbackServerGet(benchmark::State& state) {
  // Static, so one server serves both sizes and every repeated call of this function.
  static OurServer ours;
  runGets(state, ours.server->port());
}

void BM_NginxGet(benchmark::State& state) {
  static NginxServer nginx;
  if (!nginx.error.empty()) {
    state.SkipWithError(nginx.error.c_str());
    return;
  }
  runGets(state, nginx.port);
}

// The serving happens on another thread or process, which this thread's CPU time would miss, so
// wall time is used.
BENCHMARK(BM_LoopbackServerGet)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(BM_NginxGet)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
