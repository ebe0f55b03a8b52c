#include "channels/multimedia/http/http_quava_server.h"

#include "base/joined_threads.h"
#include "channels/multimedia/http/http_quava_server_calls.h"

#include "channels/multimedia/quava_log.h"
#include "platform/host_paths.h"
#include "platform/main_loop.h"
#include "platform/thread.h"
#include "platform/webroot.h"

namespace {
// A turn of the server thread's loop; a stop takes effect within one.
constexpr uint64_t kTurnMs = 300'000;

// The webroot, wherever it is made, is offered by this server.
void listWebroot() { HTTPQuavaServer::sharedHTTPQuavaServer()->addToWhiteListOnce("webroot"); }
const bool kWebrootListed = (HttpServer_setWebrootListener(listWebroot), true);
}  // namespace

HTTPQuavaServer::HTTPQuavaServer() { setDocumentRoot(platform::HostPaths::temporary().string()); }

HTTPQuavaServer::~HTTPQuavaServer() = default;

std::shared_ptr<HTTPQuavaServer> HTTPQuavaServer::sharedHandle() {
  // Never destroyed: server threads may outlive main().
  static auto* server = new std::shared_ptr<HTTPQuavaServer>(std::make_shared<HTTPQuavaServer>());
  return *server;
}

HTTPQuavaServer* HTTPQuavaServer::sharedHTTPQuavaServer() { return sharedHandle().get(); }

std::optional<base::Error> HTTPQuavaServer::lastError() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lastError_;
}

void HTTPQuavaServer::start() {
  QuavaTraceDetail("%s:starting....", __func__);
  std::optional<base::Error> error;
  {
    std::lock_guard<std::mutex> lock(mu_);
    lastError_.reset();
  }
  state_ = kStarting;
  if (!ZoxSdkTcpServer::start(&error)) {
    QuavaTrace("%s error: %s %ld", __func__, error ? error->domain.c_str() : "", error ? error->code : 0L);
    std::lock_guard<std::mutex> lock(mu_);
    lastError_ = error;
    return;
  }
  state_ = kRunning;
  QuavaTraceDetail("HttpQuavaServer started");
}

bool HTTPQuavaServer::stop() {
  QuavaTraceDetail("httpServer::stop");
  state_ = kStopping;
  auto loop = listenerLoop().lock();
  ZoxSdkTcpServer::stop();
  state_ = kStopped;
  if (loop) loop->wake();
  return true;
}

namespace {
// The server threads: one serves, an older one may still be ending after a
// restart. Each is joined once ended (at the next start); the set lives
// for the process, as the thread serving at exit does.
base::JoinedThreads& serverThreads() {
  static auto* threads = new base::JoinedThreads;
  return *threads;
}
}  // namespace

void HTTPQuavaServer::restart() {
  QuavaTraceDetail("%s...", __func__);
  stop();
  startThread();
}

void HTTPQuavaServer::startThreadOnce() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (threadStarted_) return;
  }
  startThread();
}

void HTTPQuavaServer::startThread() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    threadStarted_ = true;
  }
  // The thread holds the server, so a test's server outlives it.
  auto self = std::static_pointer_cast<HTTPQuavaServer>(shared_from_this());
  ++running_;
  // Its port is known once it has bound: a busy machine may start the
  // thread late, and an address made before would name port 0.
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> bound = started->get_future();
  serverThreads().start([self, started] { self->httpServerThreadMain(started.get()); });
  bound.wait();
}

void HTTPQuavaServer::httpServerThreadMain(std::promise<void>* started) {
  platform::setCurrentThreadName("HttpQuavaServer");
  QuavaTraceDetail("httpServerThreadMain.");
  uint64_t mine = ++generation_;
  start();
  if (started) started->set_value();
  platform::MainLoop& loop = platform::MainLoop::current();
  auto done = [&] {
    bool serving = state_ == kRunning && generation_ == mine;
    return !serving && connectionsOn(&loop) == 0;
  };
  while (!loop.runUntil(done, kTurnMs)) {
  }
  --running_;
}

int32_t HTTPQuavaServer_state() { return HTTPQuavaServer::sharedHTTPQuavaServer()->state(); }
void HTTPQuavaServer_restart() { HTTPQuavaServer::sharedHTTPQuavaServer()->restart(); }
void HTTPQuavaServer_stop() { HTTPQuavaServer::sharedHTTPQuavaServer()->stop(); }
uint16_t HTTPQuavaServer_port() { return HTTPQuavaServer::sharedHTTPQuavaServer()->port(); }
uint64_t HTTPQuavaServer_threadsStarted() { return HTTPQuavaServer::sharedHTTPQuavaServer()->serverThreadsStarted(); }
int HTTPQuavaServer_threadsRunning() { return HTTPQuavaServer::sharedHTTPQuavaServer()->serverThreadsRunning(); }
