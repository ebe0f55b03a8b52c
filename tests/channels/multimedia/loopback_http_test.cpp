// The loopback file server against real clients on 127.0.0.1: curl, and a
// raw socket where a client must pipeline or stay silent.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http_fixture.h"
#include "platform/clock.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

using httptest::NotificationLog;
using httptest::ServerThread;

class LoopbackHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.path() / "root";
    file = httptest::patternBytes(300 * 1024 + 7, 1);  // more than one 256 KiB piece
    small = httptest::patternBytes(1000, 2);
    tmp.write("root/abc/x.ts", file);
    tmp.write("root/abc/small.ts", small);
    tmp.write("root/x.ts", small);
    std::filesystem::create_directories(root / "abc" / "dir");
    server = std::make_shared<ZoxSdkHttpServer>();
    server->setDocumentRoot(root.string());
    server->setWhiteList({"abc"});
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server->port()) + path;
  }

  testsupport::TempDir tmp;
  std::filesystem::path root;
  std::string file, small;
  std::shared_ptr<ZoxSdkHttpServer> server;
};

// Each request once through curl: the status line it saw, the headers, and
// the body byte for byte. The refused ones get their status and no body;
// only admitted paths are announced, and each curl connection ends once.
TEST_F(LoopbackHttp, CurlGetsFilesAndEachRefusalItsStatus) {
  PORTIVO_REQUIRE_PROGRAM("curl");
  NotificationLog log;
  ServerThread thread(server);
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::string statusLine;
    std::string body;  // expected body
    bool admitted;
  };
  const std::vector<Case> cases = {
      {{}, "/abc/x.ts", "HTTP/1.1 200 OK", file, true},
      {{"--head"}, "/abc/x.ts", "HTTP/1.1 200 OK", "", true},
      {{"--http1.0"}, "/abc/x.ts", "HTTP/1.0 505 HTTP Version Not Supported", "", false},
      {{"-X", "POST", "-d", "a=b"}, "/abc/x.ts", "HTTP/1.1 405 Method Not Allowed", "", false},
      {{"--path-as-is"}, "/abc/../x.ts", "HTTP/1.1 403 Forbidden", "", false},
      {{}, "/abc/%2e%2e/x.ts", "HTTP/1.1 403 Forbidden", "", false},
      {{}, "/ABC/x.ts", "HTTP/1.1 403 Forbidden", "", false},
      {{}, "/x.ts", "HTTP/1.1 403 Forbidden", "", false},
      {{}, "/", "HTTP/1.1 403 Forbidden", "", false},
      {{}, "/abc/dir", "HTTP/1.1 404 Not Found", "", true},
      {{}, "/abc/missing.ts", "HTTP/1.1 404 Not Found", "", true},
      {{}, "/abc/small.ts?x=1", "HTTP/1.1 200 OK", small, true},
  };
  size_t admitted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto headers = tmp.path() / "headers";
    auto body = tmp.path() / "body";
    std::filesystem::remove(headers);
    std::filesystem::remove(body);  // curl makes it only when a body comes
    std::vector<std::string> argv = {"curl", "-s", "-D", headers.string(), "-o", body.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(url(c.path));
    auto result = httptest::runProgram(argv);
    EXPECT_EQ(result.exitCode, 0);
    std::string head = httptest::readFile(headers);
    EXPECT_EQ(head.substr(0, head.find("\r\n")), c.statusLine);
    // For a HEAD curl writes the header to the output: no byte beyond it came.
    EXPECT_EQ(httptest::readFile(body), c.args == std::vector<std::string>{"--head"} ? head : c.body);
    if (c.statusLine == "HTTP/1.1 200 OK") {
      EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos);
      std::string length = std::to_string(c.path == "/abc/x.ts" ? file.size() : small.size());
      EXPECT_NE(head.find("\r\nContent-Length: " + length + "\r\n"), std::string::npos) << head;
    }
    if (c.admitted) ++admitted;
  }
  ASSERT_TRUE(log.waitFor(ZOXNot_EndServerFileRequest, admitted));
  std::vector<httptest::Seen> begins, ends;
  for (auto& s : log.all()) (s.name == ZOXNot_BeginServerFileRequest ? begins : ends).push_back(s);
  ASSERT_EQ(begins.size(), admitted);
  ASSERT_EQ(ends.size(), admitted);
  EXPECT_EQ(begins[0].method, "GET");
  EXPECT_EQ(begins[0].fileUrl, (root / "abc/x.ts").string());
  EXPECT_TRUE(begins[0].hasServer);
  EXPECT_EQ(begins[1].method, "HEAD");
  EXPECT_EQ(ends.back().fileUrl, (root / "abc/small.ts").string());
  // curl closes after each run: every connection has ended, once.
  thread.sync([] {});
  EXPECT_EQ(server->keepAliveConnectCount(), 0);
  EXPECT_EQ(server->openConnections(), 0u);
}

// An empty white list admits nothing, the document root included.
TEST_F(LoopbackHttp, AnEmptyWhiteListAdmitsNothing) {
  PORTIVO_REQUIRE_PROGRAM("curl");
  server->setWhiteList({});
  ServerThread thread(server);
  for (const char* path : {"/x.ts", "/abc/x.ts"}) {
    auto result = httptest::runProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", url(path)});
    EXPECT_EQ(result.output, "403") << path;
  }
  server->addToWhiteList("abc");
  auto result = httptest::runProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", url("/abc/x.ts")});
  EXPECT_EQ(result.output, "200");
}

// Requests sent back to back on one connection are answered in order; one
// whose body is still on its way waits for it, and the connection's end
// (the peer closes) comes once with the last admitted path.
TEST_F(LoopbackHttp, PipelinedRequestsAreAnsweredInOrder) {
  NotificationLog log;
  ServerThread thread(server);
  int fd = httptest::connectTo(server->port());
  ASSERT_GE(fd, 0);
  httptest::sendAll(fd,
                    "GET /abc/small.ts HTTP/1.1\r\nHost: a\r\n\r\n"
                    "HEAD /abc/x.ts HTTP/1.1\r\nHost: a\r\n\r\n"
                    "GET /x.ts HTTP/1.1\r\nHost: a\r\n\r\n"
                    "GET /abc/x.ts HTTP/1.1\r\nHost: a\r\nContent-Length: 6\r\n\r\nab");
  std::string pending;
  httptest::Response r;
  ASSERT_TRUE(httptest::readResponse(fd, pending, false, r));
  EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.body, small);
  ASSERT_TRUE(httptest::readResponse(fd, pending, true, r));
  EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(file.size()));
  ASSERT_TRUE(httptest::readResponse(fd, pending, false, r));
  EXPECT_EQ(r.statusLine, "HTTP/1.1 403 Forbidden");
  // The fourth waits for the rest of its body.
  httptest::sendAll(fd, "cdef" "GET /abc/small.ts HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(httptest::readResponse(fd, pending, false, r));
  EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.body, file);
  ASSERT_TRUE(httptest::readResponse(fd, pending, false, r));
  EXPECT_EQ(r.body, small);
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(log.count(ZOXNot_EndServerFileRequest), 0u);
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(httptest::readToEnd(fd), "");
  ::close(fd);
  ASSERT_TRUE(log.waitFor(ZOXNot_EndServerFileRequest, 1));
  thread.sync([] {});
  EXPECT_EQ(log.count(ZOXNot_BeginServerFileRequest), 4u);
  auto all = log.all();
  EXPECT_EQ(all.back().fileUrl, (root / "abc/small.ts").string());
  EXPECT_EQ(log.count(ZOXNot_EndServerFileRequest), 1u);
  EXPECT_EQ(server->keepAliveConnectCount(), 0);
}

// More requests in one write than the connection queues at once, with
// answers too large for the socket's buffers, are each answered in order
// while the peer sends nothing more.
TEST_F(LoopbackHttp, AFloodOfPipelinedRequestsIsAnsweredToTheLast) {
  ServerThread thread(server);
  int fd = httptest::connectTo(server->port());
  ASSERT_GE(fd, 0);
  const int kRequests = 3 * int(ZOXHTTPConnection::kMaxQueuedRequests) + 5;
  auto served = [](int i) { return i % 3 != 1; };
  std::string all;
  for (int i = 0; i < kRequests; ++i) all += served(i) ? "GET /abc/x.ts HTTP/1.1\r\n\r\n" : "GET /x.ts HTTP/1.1\r\n\r\n";
  httptest::sendAll(fd, all);
  std::string pending;
  for (int i = 0; i < kRequests; ++i) {
    httptest::Response r;
    ASSERT_TRUE(httptest::readResponse(fd, pending, false, r)) << i;
    EXPECT_EQ(r.statusLine, served(i) ? "HTTP/1.1 200 OK" : "HTTP/1.1 403 Forbidden") << i;
    if (served(i)) { EXPECT_TRUE(r.body == file) << i; }
  }
  ::close(fd);
}

// Bytes that are no request get their status, then the connection closes;
// the server goes on serving.
TEST_F(LoopbackHttp, UnreadableRequestsGetTheirStatusAndTheConnectionCloses) {
  ServerThread thread(server);
  const struct {
    std::string bytes;
    std::string statusLine;
  } cases[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /abc/x.ts HTTP/1.1\r\nno colon\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /abc/x.ts HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /abc/x.ts HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
      {"GET /abc/x.ts HTTP/1.1\r\nX: " + std::string(20000, 'a'), "HTTP/1.1 431 Request Header Fields Too Large"},
      {"GET /abc/x.ts HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /abc/%zz HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /abc/a%00b HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 60));
    int fd = httptest::connectTo(server->port());
    ASSERT_GE(fd, 0);
    httptest::sendAll(fd, "GET /abc/small.ts HTTP/1.1\r\n\r\n" + c.bytes);
    std::string all = httptest::readToEnd(fd);
    ::close(fd);
    std::string pending = all;
    httptest::Response first;
    ASSERT_TRUE(httptest::readResponse(-1, pending, false, first));
    EXPECT_EQ(first.body, small);
    EXPECT_EQ(pending.substr(0, pending.find("\r\n")), c.statusLine);
  }
  thread.sync([] {});
  EXPECT_EQ(server->openConnections(), 0u);
  EXPECT_EQ(server->keepAliveConnectCount(), 0);
}

// A silent peer, one that stopped half-way through a request and one that
// does not read its answer are closed once idle past the time-out; beyond
// the cap a new connection is closed at once. The count ends at 0.
TEST_F(LoopbackHttp, IdlePeersAreClosedAndOpenConnectionsAreCapped) {
  platform::ManualClock clock;
  platform::setClock(&clock);
  server->setMaxConnections(3);
  server->setIdleTimeoutMs(30'000);
  {
    ServerThread thread(server);
    int silent = httptest::connectTo(server->port());
    int halfway = httptest::connectTo(server->port());
    int reader = httptest::connectTo(server->port());
    ASSERT_GE(silent, 0);
    ASSERT_GE(halfway, 0);
    ASSERT_GE(reader, 0);
    httptest::sendAll(halfway, "GET /abc/x.ts HTTP/1.1\r\nHo");
    // A small receive buffer: the 300 KiB answer cannot all go out.
    int tiny = 4096;
    ::setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
    for (int i = 0; i < 8; ++i) httptest::sendAll(reader, "GET /abc/x.ts HTTP/1.1\r\n\r\n");
    while (server->openConnections() < 3) thread.sync([] {});
    int extra = httptest::connectTo(server->port());
    ASSERT_GE(extra, 0);
    EXPECT_EQ(httptest::readToEnd(extra), "");  // closed without a word
    ::close(extra);
    EXPECT_EQ(server->keepAliveConnectCount(), 3);

    clock.advanceMs(29'000);
    thread.sync([] {});
    EXPECT_EQ(server->openConnections(), 3u);
    // The server may have read a peer's bytes (or written to the reader)
    // only after the clock moved, which restarts that peer's idle time from
    // then; nothing moves afterwards (the peers neither send nor read), so
    // each is closed within one idle period of 30 s from the last move.
    // Each step gives the server's loop a real moment to run its due
    // timers (a task posted at once would be served before them).
    for (int s = 0; s < 120 && server->openConnections() > 0; ++s) {
      clock.advanceMs(1'000);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(server->openConnections(), 0u);
    EXPECT_EQ(httptest::readToEnd(silent), "");
    EXPECT_EQ(httptest::readToEnd(halfway), "");
    httptest::readToEnd(reader);  // what fitted, then the end
    for (int fd : {silent, halfway, reader}) ::close(fd);
    while (server->openConnections() > 0) thread.sync([] {});
    EXPECT_EQ(server->keepAliveConnectCount(), 0);
  }
  platform::setClock(nullptr);
}

}  // namespace
