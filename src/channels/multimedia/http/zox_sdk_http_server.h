#pragma once
// The loopback file server: each accepted connection becomes a
// ZOXHTTPConnection that reads requests, answers GET and HEAD from the files
// below the document root, in order (pipelined requests too), and posts
// "ZOXNot_BeginServerFileRequest" for each admitted request and
// "ZOXNot_EndServerFileRequest" once per connection, at its end. All of one
// server runs on the loop of the thread that started it.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/http_server_notification.h"
#include "channels/multimedia/http/http_request.h"
#include "channels/multimedia/http/zox_sdk_tcp_server.h"
#include "platform/main_loop.h"

class ZoxSdkHttpServer;
class ZOXHTTPConnection;
class ZOXHTTPServerRequest;

// Told of new connections, of each request taken up and each response sent.
class ZoxSdkHttpServerDelegate {
 public:
  virtual ~ZoxSdkHttpServerDelegate() = default;
  virtual void HTTPServerDidMakeNewConnection(ZoxSdkHttpServer&, ZOXHTTPConnection&) {}
  virtual void HTTPConnectionDidReceiveRequest(ZOXHTTPConnection&, ZOXHTTPServerRequest&) {}
  virtual void HTTPConnectionDidSendResponse(ZOXHTTPConnection&, ZOXHTTPServerRequest&) {}
};

struct HttpResponseMessage {
  int status = 0;
  std::string version = "HTTP/1.1";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string serialized() const;
};

class ZOXHTTPServerRequest {
 public:
  ZOXHTTPServerRequest(HttpRequestMessage request, ZOXHTTPConnection* connection);
  ~ZOXHTTPServerRequest();
  ZOXHTTPServerRequest(const ZOXHTTPServerRequest&) = delete;
  ZOXHTTPServerRequest& operator=(const ZOXHTTPServerRequest&) = delete;

  ZOXHTTPConnection* connection() const { return connection_; }
  const HttpRequestMessage& request() const { return request_; }
  const std::optional<HttpResponseMessage>& response() const { return response_; }
  // Starts the output at once.
  void setResponse(HttpResponseMessage response);
  // The open file of the body (the request owns it), or -1.
  int responseBodyStream() const { return bodyFd_; }
  void setResponseBodyStream(int fd);

 private:
  friend class ZOXHTTPConnection;
  ZOXHTTPConnection* connection_;
  HttpRequestMessage request_;
  std::optional<HttpResponseMessage> response_;
  int bodyFd_ = -1;
  // The body goes from the file to the socket in the kernel until that
  // fails once; then it is read into obuffer.
  bool bodyByRead_ = false;
};

class ZOXHTTPConnection : public std::enable_shared_from_this<ZOXHTTPConnection> {
 public:
  static constexpr size_t kReadPiece = 8192;
  static constexpr size_t kBodyPiece = 262144;
  // Pipelined requests read ahead of the answers; beyond this the
  // connection stops reading until answers have gone out.
  static constexpr size_t kMaxQueuedRequests = 16;

  // Takes fd; call open() on the loop's thread to start serving.
  ZOXHTTPConnection(std::vector<uint8_t> peerAddress, int fd, ZoxSdkHttpServer* server);
  ~ZOXHTTPConnection();
  ZOXHTTPConnection(const ZOXHTTPConnection&) = delete;
  ZOXHTTPConnection& operator=(const ZOXHTTPConnection&) = delete;

  void open();
  // Parses one request from the input; false when none is complete.
  bool processIncomingBytes();
  // Writes what the socket takes; false once the connection has ended.
  bool processOutgoingBytes();
  void performDefaultRequestHandling(ZOXHTTPServerRequest& request);
  ZOXHTTPServerRequest* nextRequest();
  // Stops watching and closes the socket; no notification, no count.
  void invalidate();

  ZoxSdkHttpServerDelegate* delegate() const { return delegate_; }
  void setDelegate(ZoxSdkHttpServerDelegate* d) { delegate_ = d; }
  const std::vector<uint8_t>& peerAddress() const { return peerAddress_; }
  ZoxSdkHttpServer* server() const { return server_; }
  const std::optional<std::string>& lastRequestPath() const { return lastRequestPath_; }
  const std::optional<std::string>& lastRequestMethod() const { return lastRequestMethod_; }
  bool readBodyEOF() const { return readBodyEOF_; }
  platform::MainLoop* loop() const { return loop_; }
  bool ended() const { return ended_; }

 private:
  void handleEvents(short revents);
  // Takes the complete requests of the input, up to the queue's limit.
  void parseQueued();
  void updateWatch();
  void armIdleTimer(uint64_t delayMs);
  void idleTimerFired();
  // Writes obuffer; false on a write error (the connection must end).
  bool flush();
  // One piece of the head request's body; false when it must wait for room.
  bool sendBodyPiece(ZOXHTTPServerRequest& head);
  // The connection is done: notification, count, removal from the server.
  void end();
  void touch();

  std::vector<uint8_t> peerAddress_;
  int fd_;
  ZoxSdkHttpServer* server_;
  ZoxSdkHttpServerDelegate* delegate_ = nullptr;
  platform::MainLoop* loop_ = nullptr;
  platform::MainLoop::WatchId watch_ = 0;
  std::optional<platform::MainLoop::TimerId> idleTimer_;
  uint64_t lastActivityMs_ = 0;
  std::deque<std::unique_ptr<ZOXHTTPServerRequest>> requests_;
  std::vector<uint8_t> ibuffer_;
  std::vector<uint8_t> obuffer_;
  size_t obufferStart_ = 0;
  bool firstResponseDone_ = false;
  bool readBodyEOF_ = false;
  bool inputEnded_ = false;
  // A request that could not be read: answer what came before, then close.
  bool closeAfterAnswers_ = false;
  bool ended_ = false;
  std::optional<std::string> lastRequestPath_, lastRequestMethod_;
  // The file path of each request, made in one buffer kept between them.
  std::string filePath_;
};

class ZoxSdkHttpServer : public ZoxSdkTcpServer,
                         public ZoxSdkHttpServerInterface,
                         public std::enable_shared_from_this<ZoxSdkHttpServer> {
 public:
  static constexpr uint64_t kDefaultIdleTimeoutMs = 60'000;
  static constexpr size_t kDefaultMaxConnections = 64;

  ZoxSdkHttpServer();
  // Closes the connections still open; call on the server's thread.
  ~ZoxSdkHttpServer() override;
  // Closes every open connection without its notification; on the thread
  // that serves them, before that thread's loop goes.
  void closeConnections();

  void handleNewConnectionFromAddress(const std::vector<uint8_t>& address, int fd) override;
  // Stops the server (and lets go of the reference kept for its download)
  // when no connection is open.
  void connectionBasedShutdown() override;
  // Keeps the server alive until connectionBasedShutdown stops it.
  void retainForDownload(std::shared_ptr<ZoxSdkHttpServer> self) { retained_ = std::move(self); }

  int32_t serverNumber() const { return serverNumber_; }
  const std::string& appId() const { return appId_; }
  void setAppId(std::string v) { appId_ = std::move(v); }
  const std::string& appUrl() const { return appUrl_; }
  void setAppUrl(std::string v) { appUrl_ = std::move(v); }
  std::string documentRoot() const;
  // The same into a buffer the caller keeps (no allocation once it is large enough).
  void documentRootInto(std::string& out) const;
  void setDocumentRoot(std::string v);
  int32_t keepAliveConnectCount() const { return keepAliveConnectCount_.load(); }
  ZoxSdkHttpServerDelegate* httpDelegate() const { return httpDelegate_; }
  void setHttpDelegate(ZoxSdkHttpServerDelegate* d) { httpDelegate_ = d; }

  // The top-level directories below the document root that are served;
  // changed from the stream side's threads while the server reads it.
  std::vector<std::string> whiteList() const;
  void setWhiteList(std::vector<std::string> names);
  void addToWhiteList(const std::string& name);
  // Adds name unless it is listed already.
  void addToWhiteListOnce(const std::string& name);
  // Takes name off the list (a movie directory whose stream is gone).
  void removeFromWhiteList(const std::string& name);
  // Whether a request path may be served: no "..", and its first name is
  // listed exactly. An empty list admits nothing.
  bool admitsPath(const std::string& path) const;

  // Idle connections are closed after this long without a byte either way;
  // at most this many are open at once (others are closed when accepted).
  uint64_t idleTimeoutMs() const { return idleTimeoutMs_.load(); }
  void setIdleTimeoutMs(uint64_t ms) { idleTimeoutMs_ = ms; }
  size_t maxConnections() const { return maxConnections_.load(); }
  void setMaxConnections(size_t n) { maxConnections_ = n; }
  size_t openConnections() const;
  // Connections served by that loop (its thread must live on for them).
  size_t connectionsOn(const platform::MainLoop* loop) const;

 private:
  friend class ZOXHTTPConnection;
  void postNotification(const char* name, const std::optional<std::string>& method,
                        const std::optional<std::string>& fileUrl);
  void connectionEnded(ZOXHTTPConnection* connection);

  static std::atomic<int32_t> serverCount_;
  int32_t serverNumber_ = 0;
  std::string appId_, appUrl_;
  mutable std::mutex mu_;
  std::string documentRoot_;
  std::vector<std::string> whiteList_;
  std::map<ZOXHTTPConnection*, std::shared_ptr<ZOXHTTPConnection>> connections_;
  std::atomic<int32_t> keepAliveConnectCount_{0};
  std::atomic<uint64_t> idleTimeoutMs_{kDefaultIdleTimeoutMs};
  std::atomic<size_t> maxConnections_{kDefaultMaxConnections};
  ZoxSdkHttpServerDelegate* httpDelegate_ = nullptr;
  std::shared_ptr<ZoxSdkHttpServer> retained_;
};
