/*
 * Serves files below the document root over HTTP, to GET and HEAD requests whose first path name
 * is on the white list. The server hands each accepted socket to a connection, which runs on the
 * main loop of the thread that opened it: bytes go into ibuffer_, are parsed into requests_,
 * answered, and written in the order the requests came. The server's map owns the connections;
 * end() takes a connection out of it, and loop callbacks hold weak references. The server's mutex
 * guards that map, the document root and the white list, while a connection's own buffers have no
 * lock.
 */
#include "channels/multimedia/http/zox_sdk_http_server.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "channels/multimedia/quava_log.h"
#include "platform/clock.h"
#include "platform/notification_center.h"
#include "runtime/log/orv_log.h"

#define HTTP_LOG(level, ...) OrvLog("ZoxSdkHttpServer", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

// --- messages --------------------------------------------------------------------------------------

std::string HttpResponseMessage::serialized() const {
  std::string out = version + " " + std::to_string(status) + " " + HttpReasonPhrase(status) + "\r\n";
  for (auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  out += "\r\n";
  return out;
}

ZOXHTTPServerRequest::ZOXHTTPServerRequest(HttpRequestMessage request, ZOXHTTPConnection* connection)
    : connection_(connection), request_(std::move(request)) {}

ZOXHTTPServerRequest::~ZOXHTTPServerRequest() { setResponseBodyStream(-1); }

// Starts writing at once and may finish: processOutgoingBytes then pops this request and destroys
// it. Set the body descriptor before this call, and do not touch the request after it.
void ZOXHTTPServerRequest::setResponse(HttpResponseMessage response) {
  response_ = std::move(response);
  if (connection_) connection_->processOutgoingBytes();
}

// Takes ownership of fd and closes the one held before; -1 just closes. Passing the same
// descriptor again leaves it open.
void ZOXHTTPServerRequest::setResponseBodyStream(int fd) {
  if (bodyFd_ >= 0 && bodyFd_ != fd) ::close(bodyFd_);
  bodyFd_ = fd;
}

// --- connection ------------------------------------------------------------------------------------

ZOXHTTPConnection::ZOXHTTPConnection(std::vector<uint8_t> peerAddress, int fd, ZoxSdkHttpServer* server)
    : peerAddress_(std::move(peerAddress)), fd_(fd), server_(server) {}

// invalidate() and not end(): end() calls shared_from_this, which throws once the last owner is
// gone.
ZOXHTTPConnection::~ZOXHTTPConnection() { invalidate(); }

// Needs a shared owner already, since weak_from_this gives an empty pointer otherwise and the
// events would be dropped. A strong reference in the callbacks would keep the connection alive
// through its own watch.
void ZOXHTTPConnection::open() {
  loop_ = &platform::MainLoop::current();
  std::weak_ptr<ZOXHTTPConnection> weak = weak_from_this();
  watch_ = loop_->addWatch(fd_, POLLIN, [weak](short revents) {
    if (auto self = weak.lock()) self->handleEvents(revents);
  });
  touch();
  armIdleTimer(server_->idleTimeoutMs());
}

// Can be run twice, as by end() and then the destructor: the null loop_ and the -1 descriptor make
// the second run do nothing. The watch goes before the close, as the system may give the same
// number to a new socket.
void ZOXHTTPConnection::invalidate() {
  if (loop_) {
    loop_->removeWatch(watch_);
    if (idleTimer_) loop_->cancelTimer(*idleTimer_);
    idleTimer_.reset();
  }
  loop_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void ZOXHTTPConnection::touch() { lastActivityMs_ = platform::clock().monotonicMs(); }

void ZOXHTTPConnection::armIdleTimer(uint64_t delayMs) {
  std::weak_ptr<ZOXHTTPConnection> weak = weak_from_this();
  idleTimer_ = loop_->addTimer(delayMs, [weak] {
    if (auto self = weak.lock()) self->idleTimerFired();
  });
}

// Activity only updates the time stamp and the timer is left running, so it can fire early. With a
// limit of 30000 ms and 12000 ms of idleness it is armed again for the remaining 18000.
void ZOXHTTPConnection::idleTimerFired() {
  idleTimer_.reset();
  if (ended_) return;
  uint64_t idle = platform::clock().monotonicMs() - lastActivityMs_;
  uint64_t limit = server_->idleTimeoutMs();
  if (idle < limit) {
    armIdleTimer(limit - idle);
    return;
  }
  HTTP_LOG(4, "Connection %p idle for %llu ms: closed.", static_cast<void*>(this),
           static_cast<unsigned long long>(idle));
  end();
}

void ZOXHTTPConnection::handleEvents(short revents) {
  if (ended_) return;
  auto self = shared_from_this();  // end() drops the server's reference
  if (revents & POLLNVAL) {
    end();
    return;
  }
  // Hang-ups and errors go through recv too, so bytes that came before them can still be read. A
  // return of 0 ends only the input; queued answers are still sent.
  if ((revents & (POLLIN | POLLHUP | POLLERR)) && !inputEnded_) {
    uint8_t piece[kReadPiece];
    ssize_t n = ::recv(fd_, piece, sizeof piece, 0);
    if (n > 0) {
      touch();
      ibuffer_.insert(ibuffer_.end(), piece, piece + n);
      parseQueued();
    } else if (n == 0) {
      inputEnded_ = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      HTTP_LOG(2, "NSStreamEventErrorOccurred event stream %p   %p.", static_cast<void*>(this), nullptr);
      end();
      return;
    }
  } else if ((revents & POLLERR) && inputEnded_) {
    end();
    return;
  }
  // Answers go out first, to make room in the queue, and again after parsing for the requests just
  // taken. false means the connection has ended and must not be watched again.
  if (!processOutgoingBytes()) return;
  // Requests read ahead but not parsed yet, once answers made room.
  parseQueued();
  if (!processOutgoingBytes()) return;
  updateWatch();
}

void ZOXHTTPConnection::parseQueued() {
  // What stays unparsed waits for the queue to drain; that is written in
  // the same turn, so parsing resumes when the socket has room again.
  while (!closeAfterAnswers_ && !ended_ && requests_.size() < kMaxQueuedRequests && processIncomingBytes()) {
  }
}

void ZOXHTTPConnection::updateWatch() {
  if (ended_ || !loop_) return;
  short events = 0;
  // Reading pauses when the queue is full or the buffer exceeds one largest request: 16384 +
  // 1048576 + 4 bytes for the blank line, 1064964 in all.
  bool wantInput = !inputEnded_ && !closeAfterAnswers_ && requests_.size() < kMaxQueuedRequests &&
                   ibuffer_.size() <= kHttpMaxHeaderBytes + kHttpMaxBodyBytes + 4;
  if (wantInput) events |= POLLIN;
  // Asked for only with something to write: a socket with free room counts as writable, and poll
  // would return at once each time.
  if (obufferStart_ < obuffer_.size() || (!requests_.empty() && requests_.front()->response_))
    events |= POLLOUT;
  loop_->updateWatch(watch_, events);
}

bool ZOXHTTPConnection::processIncomingBytes() {
  if (ended_ || ibuffer_.empty()) return false;
  HttpParseResult parsed = HttpParseRequest(ibuffer_.data(), ibuffer_.size());
  if (parsed.status == HttpParseStatus::kIncomplete) return false;
  if (parsed.status == HttpParseStatus::kBad) {
    // Nothing after it can be read as a request: answer, then close.
    closeAfterAnswers_ = true;
    ibuffer_.clear();
    auto request = std::make_unique<ZOXHTTPServerRequest>(HttpRequestMessage{}, this);
    ZOXHTTPServerRequest& r = *request;
    requests_.push_back(std::move(request));
    HttpResponseMessage response;
    response.status = parsed.errorStatus;
    response.headers = {{"Connection", "close"}, {"Content-Length", "0"}};
    HTTP_LOG(4, "Response %d to a request that could not be read.", parsed.errorStatus);
    r.setResponse(std::move(response));
    return false;
  }
  ibuffer_.erase(ibuffer_.begin(), ibuffer_.begin() + ptrdiff_t(parsed.consumed));
  auto request = std::make_unique<ZOXHTTPServerRequest>(std::move(parsed.request), this);
  ZOXHTTPServerRequest& r = *request;
  requests_.push_back(std::move(request));
  if (delegate_) delegate_->HTTPConnectionDidReceiveRequest(*this, r);
  performDefaultRequestHandling(r);
  return true;
}

// Chooses the status in order: version, method, white list, file. "HTTP/1.0" gets 505 even for a
// listed file, and POST gets 405 before its path is looked at.
void ZOXHTTPConnection::performDefaultRequestHandling(ZOXHTTPServerRequest& request) {
  const HttpRequestMessage& m = request.request();
  HttpResponseMessage response;
  // Every answer without a body says so: the connection stays open after it.
  std::vector<std::pair<std::string, std::string>> empty{{"Content-Length", "0"}};
  if (m.version != "HTTP/1.1") {
    response.status = 505;
    response.version = m.version;
    response.headers = empty;
  } else if (m.method.empty()) {
    response.status = 400;
    response.headers = empty;
  } else if (m.method != "GET" && m.method != "HEAD") {
    response.status = 405;
    response.headers = empty;
  } else if (!server_->admitsPath(m.path)) {
    QuavaTraceCat(kQuavaCatHttpServer, "%s 403 Forbidden. Not in white list. uri=%s.", __func__, m.url.c_str());
    response.status = 403;
    response.headers = empty;
    request.setResponse(std::move(response));
    return;
  } else {
    server_->documentRootInto(filePath_);
    // m.path starts with a slash and has no ".." component, since admitsPath has accepted it, so
    // it is appended as it is.
    filePath_ += m.path;
    const std::string& filePath = filePath_;
    lastRequestPath_ = filePath;
    lastRequestMethod_ = m.method;
    // Posted before the file is looked up, so a request that ends in 404 posts it too.
    server_->postNotification(ZOXNot_BeginServerFileRequest, m.method, filePath);
    struct stat st {};
    int fd = -1;
    // stat comes first because opening a FIFO for reading could block the thread. stat follows
    // symbolic links but O_NOFOLLOW does not, so a link as the last component ends in 404.
    if (::stat(filePath.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // The name may have changed between stat and open.
    struct stat opened {};
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))) {
      ::close(fd);
      fd = -1;
    }
    if (fd < 0) {
      response.status = 404;
      response.headers = empty;
    } else {
      response.status = 200;
      response.headers = {{"Connection", "close"}, {"Content-Length", std::to_string(uint64_t(opened.st_size))}};
      // HEAD reports the length but sends no body, so its descriptor is closed here.
      if (m.method == "GET")
        request.setResponseBodyStream(fd);
      else
        ::close(fd);
    }
    if (QuavaLogLevel(kQuavaCatHttpServer) >= 3)
      QuavaTraceCat(kQuavaCatHttpServer, "%s   GET/HEAD method  uri path %s relativepath %s ", __func__,
                    m.path.c_str(), server_->documentRoot().c_str());
  }
  // Logged before setResponse, which may destroy the request that m refers to.
  HTTP_LOG(4, "Response %d to %s %s.", response.status, m.method.c_str(), m.url.c_str());
  request.setResponse(std::move(response));
}

ZOXHTTPServerRequest* ZOXHTTPConnection::nextRequest() {
  for (auto& r : requests_)
    if (!r->response_) return r.get();
  return nullptr;
}

// false means the socket failed; true can still leave bytes behind when it is full. With 300 bytes
// buffered and 100 sent, obufferStart_ is 100 and the next call sends from there.
bool ZOXHTTPConnection::flush() {
  while (obufferStart_ < obuffer_.size()) {
    ssize_t n = ::send(fd_, obuffer_.data() + obufferStart_, obuffer_.size() - obufferStart_, MSG_NOSIGNAL);
    if (n > 0) {
      obufferStart_ += size_t(n);
      touch();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    HTTP_LOG(3, "self %p write stream error %d.", static_cast<void*>(this), errno);
    return false;
  }
  if (obufferStart_ == obuffer_.size()) {
    obuffer_.clear();
    obufferStart_ = 0;
  }
  return true;
}

// Works on the front request: header into obuffer_, body in pieces, then pop and on to the next.
// false means the connection has ended.
bool ZOXHTTPConnection::processOutgoingBytes() {
  if (ended_) return false;
  // A fast reader must not keep the thread: a few pieces per turn.
  for (int pieces = 0; pieces < 4;) {
    if (!flush()) {
      end();
      return false;
    }
    // sendBodyPiece writes past obuffer_ straight to the socket, so the header must be out before
    // it runs.
    if (obufferStart_ < obuffer_.size()) return true;  // the peer reads slowly: wait for room
    if (requests_.empty()) {
      if (inputEnded_ || closeAfterAnswers_) {
        end();
        return false;
      }
      return true;
    }
    ZOXHTTPServerRequest& head = *requests_.front();
    // Answers leave in request order: a later request that is answered already waits for this one.
    if (!head.response_) return true;
    // Set once the front request's header is buffered and cleared when that request is popped, so
    // each header is written once.
    if (!firstResponseDone_) {
      firstResponseDone_ = true;
      readBodyEOF_ = false;
      std::string header = head.response_->serialized();
      obuffer_.insert(obuffer_.end(), header.begin(), header.end());
      continue;
    }
    if (head.bodyFd_ >= 0 && !head.bodyByRead_) {
      if (!sendBodyPiece(head)) return true;
      ++pieces;
      if (!readBodyEOF_) continue;
    } else if (head.bodyFd_ >= 0) {
      size_t old = obuffer_.size();
      obuffer_.resize(old + kBodyPiece);
      ssize_t n = ::read(head.bodyFd_, obuffer_.data() + old, kBodyPiece);
      obuffer_.resize(old + size_t(std::max<ssize_t>(n, 0)));
      if (n <= 0) readBodyEOF_ = true;
      if (n < 0) HTTP_LOG(6, "self %p read of the body failed %d.", static_cast<void*>(this), errno);
      ++pieces;
      if (!readBodyEOF_) continue;
    } else {
      readBodyEOF_ = true;
    }
    if (obufferStart_ < obuffer_.size()) continue;
    if (delegate_) delegate_->HTTPConnectionDidSendResponse(*this, head);
    requests_.pop_front();
    firstResponseDone_ = false;
  }
  // More to write: come back when the socket has room.
  return true;
}

bool ZOXHTTPConnection::sendBodyPiece(ZOXHTTPServerRequest& head) {
  for (;;) {
    // With no offset given, sendfile moves the descriptor's own position, so a later switch to
    // read goes on where it stopped.
    ssize_t n = ::sendfile(fd_, head.bodyFd_, nullptr, kBodyPiece);
    if (n > 0) {
      touch();
      return true;
    }
    if (n == 0) {
      readBodyEOF_ = true;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    // The file or the socket failed: the read path tells which (a failed
    // read ends the body, a failed write the connection).
    HTTP_LOG(6, "self %p sendfile of the body failed %d.", static_cast<void*>(this), errno);
    head.bodyByRead_ = true;
    return true;
  }
}

// ended_ stops re-entry, and self outlives connectionEnded, which drops the map's reference. Only
// a connection that had a path admitted posts the end notification, with its last method and path.
void ZOXHTTPConnection::end() {
  if (ended_) return;
  ended_ = true;
  auto self = shared_from_this();
  invalidate();
  if (lastRequestPath_) server_->postNotification(ZOXNot_EndServerFileRequest, lastRequestMethod_, lastRequestPath_);
  server_->connectionEnded(this);
}

// --- server ----------------------------------------------------------------------------------------

std::atomic<int32_t> ZoxSdkHttpServer::serverCount_{0};

ZoxSdkHttpServer::ZoxSdkHttpServer() {
  setType("_http._tcp.");
  serverNumber_ = ++serverCount_;
  setName(std::to_string(serverNumber_));
  if (QuavaLogLevel(kQuavaCatHttpServer) >= 3)
    QuavaTraceCat(kQuavaCatHttpServer, "%s starting  %p  ", __func__, static_cast<void*>(this));
}

ZoxSdkHttpServer::~ZoxSdkHttpServer() {
  stop();
  closeConnections();
}

// The map is swapped out under the lock and worked on without it. A late connectionEnded then
// finds no entry and does not count the connection down a second time. No end notification is
// posted here.
void ZoxSdkHttpServer::closeConnections() {
  std::map<ZOXHTTPConnection*, std::shared_ptr<ZOXHTTPConnection>> open;
  {
    std::lock_guard<std::mutex> lock(mu_);
    open.swap(connections_);
  }
  for (auto& [p, c] : open) {
    c->invalidate();
    int32_t count = keepAliveConnectCount_.load();
    while (count > 0 && !keepAliveConnectCount_.compare_exchange_weak(count, count - 1)) {
    }
  }
}

std::string ZoxSdkHttpServer::documentRoot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return documentRoot_;
}

void ZoxSdkHttpServer::documentRootInto(std::string& out) const {
  std::lock_guard<std::mutex> lock(mu_);
  out.assign(documentRoot_);
}

void ZoxSdkHttpServer::setDocumentRoot(std::string v) {
  std::lock_guard<std::mutex> lock(mu_);
  documentRoot_ = std::move(v);
}

std::vector<std::string> ZoxSdkHttpServer::whiteList() const {
  std::lock_guard<std::mutex> lock(mu_);
  return whiteList_;
}

void ZoxSdkHttpServer::setWhiteList(std::vector<std::string> names) {
  std::lock_guard<std::mutex> lock(mu_);
  whiteList_ = std::move(names);
}

void ZoxSdkHttpServer::addToWhiteList(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  // Adds a second entry for a name already listed; removeFromWhiteList takes out one, so the name
  // stays admitted until both are removed.
  whiteList_.push_back(name);
}

void ZoxSdkHttpServer::addToWhiteListOnce(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  if (std::find(whiteList_.begin(), whiteList_.end(), name) == whiteList_.end()) whiteList_.push_back(name);
}

void ZoxSdkHttpServer::removeFromWhiteList(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find(whiteList_.begin(), whiteList_.end(), name);
  if (it != whiteList_.end()) whiteList_.erase(it);
}

// For "/quava_1_0_ab/1_.m3u8" the components are "/", "quava_1_0_ab" and "1_.m3u8", and [1] is the
// name compared, with case. "/" alone has one component and is refused.
bool ZoxSdkHttpServer::admitsPath(const std::string& path) const {
  auto components = HttpPathComponents(path);
  if (!components || components->size() < 2) return false;
  std::lock_guard<std::mutex> lock(mu_);
  return std::find(whiteList_.begin(), whiteList_.end(), (*components)[1]) != whiteList_.end();
}

size_t ZoxSdkHttpServer::openConnections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_.size();
}

size_t ZoxSdkHttpServer::connectionsOn(const platform::MainLoop* loop) const {
  std::lock_guard<std::mutex> lock(mu_);
  return size_t(std::count_if(connections_.begin(), connections_.end(),
                              [&](auto& e) { return e.second->loop() == loop; }));
}

void ZoxSdkHttpServer::handleNewConnectionFromAddress(const std::vector<uint8_t>& address, int fd) {
  auto connection = std::make_shared<ZOXHTTPConnection>(address, fd, this);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (connections_.size() >= maxConnections_) {
      HTTP_LOG(3, "%zu connections open: the new one is closed.", connections_.size());
      return;  // the connection closes its socket
    }
    // The map's reference keeps the connection alive after this returns; its callbacks hold weak
    // ones.
    connections_.emplace(connection.get(), connection);
  }
  ++keepAliveConnectCount_;
  connection->setDelegate(httpDelegate_);
  connection->open();
  if (httpDelegate_) httpDelegate_->HTTPServerDidMakeNewConnection(*this, *connection);
}

void ZoxSdkHttpServer::connectionEnded(ZOXHTTPConnection* connection) {
  // Declared outside the lock's block, so this reference is released after mu_ is.
  std::shared_ptr<ZOXHTTPConnection> gone;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    gone = std::move(it->second);
    connections_.erase(it);
  }
  // Once per connection, never below 0.
  int32_t count = keepAliveConnectCount_.load();
  while (count > 0 && !keepAliveConnectCount_.compare_exchange_weak(count, count - 1)) {
  }
}

void ZoxSdkHttpServer::connectionBasedShutdown() {
  int32_t count = keepAliveConnectCount_.load();
  if (count == 0) {
    HTTP_LOG(5, "Stopping and releasing server %p.", static_cast<void*>(this));
    // Moved to a local, so the server lives until stop() has returned even when retained_ was the
    // last reference.
    auto self = std::move(retained_);
    stop();
    return;  // self may be the last reference
  }
  HTTP_LOG(5, "Other connections still open %ld so not stopping the server %p.", long(count),
           static_cast<void*>(this));
}

void ZoxSdkHttpServer::postNotification(const char* name, const std::optional<std::string>& method,
                                        const std::optional<std::string>& fileUrl) {
  // server is null when no shared_ptr owns this object; empty application fields stay unset.
  ZoxSdkHttpServerNotification n;
  n.server = weak_from_this().lock();
  n.requestMethod = method;
  if (!appId_.empty()) n.appId = appId_;
  if (!appUrl_.empty()) n.appUrl = appUrl_;
  n.fileUrl = fileUrl;
  platform::NotificationCenter::defaultCenter().post(name, this, {{kZoxSdkHttpServerNotificationKey, n}});
}
