#pragma once
// The multimedia HTTP server: the process's one loopback file server for the
// movie player's HLS streams, serving the temporary directory on a port the
// system chooses, on a thread of its own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <future>
#include <thread>

#include "base/error.h"
#include "channels/multimedia/http/zox_sdk_http_server.h"

class HTTPQuavaServer : public ZoxSdkHttpServer {
 public:
  // 0 stopped, 1 starting (also after a failed start), 2 running, 3 stopping.
  enum State : int32_t { kStopped = 0, kStarting = 1, kRunning = 2, kStopping = 3 };

  // The one server, made on first use and kept for the process.
  static HTTPQuavaServer* sharedHTTPQuavaServer();
  static std::shared_ptr<HTTPQuavaServer> sharedHandle();

  // Binds the listener on the calling thread; state 2, or 1 with lastError.
  void start();
  bool stop() override;
  // Stops, then serves from a new server thread on the same port.
  void restart();
  // The server thread's body: start (then `started`, when given, is told),
  // then serve until the server stops or a restart hands the listener to a
  // newer thread and this one's connections have ended.
  void httpServerThreadMain(std::promise<void>* started = nullptr);

  int32_t state() const { return state_.load(); }
  void setState(int32_t s) { state_ = s; }
  std::optional<base::Error> lastError() const;

  // Starts the server thread unless one was started already. Returns once
  // the thread has bound its listener (or failed to): the movie addresses
  // made from then on name the server's port.
  void startThreadOnce();
  // How many server threads have begun to run.
  uint64_t serverThreadsStarted() const { return generation_.load(); }
  // How many have not ended yet.
  int serverThreadsRunning() const { return running_.load(); }

  HTTPQuavaServer();
  ~HTTPQuavaServer() override;

 private:
  void startThread();

  std::atomic<int32_t> state_{kStopped};
  mutable std::mutex mu_;
  std::optional<base::Error> lastError_;
  // Bumped by each server thread; an older thread serves only its own
  // connections out.
  std::atomic<uint64_t> generation_{0};
  bool threadStarted_ = false;
  std::atomic<int> running_{0};
};
