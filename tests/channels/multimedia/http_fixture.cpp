/*
 * Gives the loopback server's tests their tools: a recorder of notifications, a thread that runs
 * the server's loop, a program launcher and a small blocking HTTP client. A ServerThread must
 * finish constructing before a test asks for the port, because the constructor returns after
 * start() has run on the new thread. Notifications are stored under one mutex, which lets a test
 * read or wait on them from its own thread. The client side passes bytes left over from one
 * response to the next through the caller's pending string, so pipelined answers can be read one
 * by one.
 */
#include "http_fixture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "base/ascii.h"
#include "base/http_server_notification.h"

extern char** environ;

namespace httptest {

NotificationLog::NotificationLog() {
  auto& center = platform::NotificationCenter::defaultCenter();
  for (const char* name : {ZOXNot_BeginServerFileRequest, ZOXNot_EndServerFileRequest}) {
    // The callback holds a bare this, which is why the destructor must remove both observers by
    // their tokens.
    tokens_.push_back(center.addObserver(name, [this](const platform::Notification& n) {
      Seen s{n.name, "", "", false};
      auto it = n.userInfo.find(kZoxSdkHttpServerNotificationKey);
      if (it != n.userInfo.end()) {
        // The pointer form of any_cast gives null for another type instead of throwing, so such a
        // notification is still recorded, with empty fields.
        if (auto* record = std::any_cast<ZoxSdkHttpServerNotification>(&it->second)) {
          s.method = record->requestMethod.value_or("");
          s.fileUrl = record->fileUrl.value_or("");
          s.hasServer = record->server != nullptr;
        }
      }
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(s);
      cv_.notify_all();
    }));
  }
}

NotificationLog::~NotificationLog() {
  for (auto t : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(t);
}

std::vector<Seen> NotificationLog::all() const {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

size_t NotificationLog::count(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (auto& s : seen_) n += s.name == name;
  return n;
}

// Counts in the predicate itself: calling count() here would lock mu_ a second time on the same
// thread, which std::mutex does not allow.
bool NotificationLog::waitFor(const std::string& name, size_t n) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::minutes(1), [&] {
    size_t c = 0;
    for (auto& s : seen_) c += s.name == name;
    return c >= n;
  });
}

ServerThread::ServerThread(std::shared_ptr<ZoxSdkHttpServer> server) : server_(std::move(server)) {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  // The thread borrows the constructor's mu, cv and started by reference. It notifies while
  // holding mu, so the constructor cannot return and destroy them before the notification is done.
  // A failed start still sets started; the test fails without hanging here.
  thread_ = std::thread([&, this] {
    platform::MainLoop& loop = platform::MainLoop::current();
    {
      std::lock_guard<std::mutex> lock(mu);
      loop_ = platform::MainLoop::currentHandle();
      std::optional<base::Error> error;
      EXPECT_TRUE(server_->start(&error));
      started = true;
      cv.notify_all();
    }
    loop.runUntil([this] { return quit_.load(); }, UINT64_MAX);
    server_->stop();
    server_->closeConnections();
  });
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [&] { return started; });
}

ServerThread::~ServerThread() {
  // The flag is set before the wake; woken first, the loop could still read false and go back to
  // waiting.
  quit_ = true;
  if (auto loop = loop_.lock()) loop->wake();
  thread_.join();
}

void ServerThread::sync(const std::function<void()>& f) {
  // Once the loop is gone, f is not run and the call returns at once.
  if (auto loop = loop_.lock()) loop->sync(f);
}

// A failed pipe or launch leaves exitCode at -1 with no output. argv must hold at least the
// program's name, since args[0] is what gets launched.
ProgramResult runProgram(const std::vector<std::string>& argv) {
  int out[2];
  ProgramResult result;
  if (::pipe(out) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent's copy of the write end is closed next; while it stayed open, the read loop would
  // not see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return result;
  }
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) result.output.append(buf, size_t(n));
  ::close(out[0]);
  // The wait comes after the output is drained, because a child blocked on a full pipe would not
  // exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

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
  return fd;
}

void sendAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // send may take part of the bytes, hence the offset. MSG_NOSIGNAL turns a peer's close into an
    // error return instead of a SIGPIPE that would end the test program.
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += size_t(n);
  }
}

std::string readToEnd(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, size_t(n));
  return out;
}

std::string Response::header(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (base::equalsIgnoringCase(k, name)) return v;
  return {};
}

// Works from pending first and touches the socket when that runs short, so a caller holding the
// whole answer may pass -1 as fd. On false, pending may already have lost the header block.
bool readResponse(int fd, std::string& pending, bool head, Response& out) {
  auto fill = [&] {
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending.append(buf, size_t(n));
    return true;
  };
  size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return false;
  std::istringstream lines(pending.substr(0, end));
  pending.erase(0, end + 4);
  std::string line;
  std::getline(lines, line);
  // getline splits at the line feed and leaves the carriage return behind.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  out = Response{};
  out.statusLine = line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    out.headers.emplace_back(line.substr(0, colon), base::trimAsciiWhitespace(line.substr(colon + 1)));
  }
  // The leading "0" lets a missing header parse: "" becomes "0", and "1000" becomes "01000", still
  // 1000 in base ten. A HEAD answer names a length but carries no body, so waiting for one would
  // block.
  size_t length = head ? 0 : size_t(std::stoull("0" + out.header("Content-Length")));
  while (pending.size() < length)
    if (!fill()) return false;
  out.body = pending.substr(0, length);
  pending.erase(0, length);
  return true;
}

std::string patternBytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  // Adding 1 gives seed 0 a starting state of 1; a state of 0 would stay 0 through the shifts and
  // yield nothing but zero bytes.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x);
  }
  return s;
}

}  // namespace httptest
