#pragma once
// The loopback server's tests: a server on a thread of its own with its
// loop, the notifications it posts, and curl run against it.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channels/multimedia/http/zox_sdk_http_server.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"

namespace httptest {

// What one notification carried.
struct Seen {
  std::string name, method, fileUrl;
  bool hasServer = false;
  bool operator==(const Seen&) const = default;
};

// Records the server's begin and end notifications (they come on the
// server's thread).
class NotificationLog {
 public:
  NotificationLog();
  ~NotificationLog();
  std::vector<Seen> all() const;
  size_t count(const std::string& name) const;
  // Waits until n notifications of that name have come; false after a
  // minute without them (a fault, not a timing).
  bool waitFor(const std::string& name, size_t n) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Seen> seen_;
  std::vector<platform::NotificationCenter::Token> tokens_;
};

// A ZoxSdkHttpServer started on a thread that runs its loop; stopped, with
// its connections closed, on that thread.
class ServerThread {
 public:
  explicit ServerThread(std::shared_ptr<ZoxSdkHttpServer> server);
  ~ServerThread();
  ZoxSdkHttpServer& server() { return *server_; }
  uint16_t port() const { return server_->port(); }
  // Runs f on the server's thread and waits for it.
  void sync(const std::function<void()>& f);

 private:
  std::shared_ptr<ZoxSdkHttpServer> server_;
  std::weak_ptr<platform::MainLoop> loop_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

struct ProgramResult {
  int exitCode = -1;
  std::string output;
};
// Runs argv (no shell) and returns its exit code and standard output.
ProgramResult runProgram(const std::vector<std::string>& argv);

std::string readFile(const std::filesystem::path& path);

// A blocking socket connected to 127.0.0.1:port.
int connectTo(uint16_t port);
void sendAll(int fd, const std::string& bytes);
// Reads until the peer closes (or the socket fails); what was read.
std::string readToEnd(int fd);

// One response read off a socket: status line, headers, body by
// Content-Length (none for a HEAD).
struct Response {
  std::string statusLine;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const;
};
// Reads one response; false when the connection ended first.
bool readResponse(int fd, std::string& pending, bool head, Response& out);

// Deterministic bytes of a given length.
std::string patternBytes(size_t n, uint32_t seed);

}  // namespace httptest
