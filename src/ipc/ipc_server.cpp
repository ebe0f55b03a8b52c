#include "ipc/ipc_server.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/uuid.h"
#include "ipc/ipc_log.h"
#include "ipc/orv_encoder.h"
#include "platform/host_prefs.h"
#include "platform/main_loop.h"
#include "platform/thread.h"
#include "store/mobile_app_resource.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace ipc {

namespace {

constexpr int kConnectionNames = 200;
constexpr int kListenBacklog = 16;
constexpr uint64_t kCloseWaitMs = 10000;

thread_local std::string tlsConnectionName;

// Live connections of the process: their sockets and their names.
struct Connections {
  std::mutex mu;
  std::condition_variable cv;
  std::set<int> fds;
  std::set<int> names;
  std::map<int, int> perProcess;  // live connections of each peer process
  std::mt19937 random{std::random_device{}()};
};
std::atomic<int> gReadTimeoutSeconds{kDefaultReadTimeoutSeconds};
std::atomic<int> gConnectionsPerPeer{kDefaultConnectionsPerPeer};
Connections& connections() {
  static auto* c = new Connections;
  return *c;
}

// A number no live connection holds; none when all 200 are held.
std::optional<int> takeConnectionName() {
  auto& c = connections();
  std::lock_guard lk(c.mu);
  if (c.names.size() >= size_t(kConnectionNames)) return std::nullopt;
  for (;;) {
    int n = std::uniform_int_distribution<int>(0, kConnectionNames - 1)(c.random);
    if (c.names.insert(n).second) return n;
  }
}

// The service handler's process-wide state, kept across every stop.
struct GatewayDetails {
  std::optional<std::string> token, cookies, baseURL;
};
struct ServiceState {
  std::mutex requestLock;   // the encrypted calls, one at a time
  std::mutex registryLock;  // contexts and the gateway cache; taken after requestLock
  std::map<std::string, SessionContext> contexts;
  std::map<std::string, GatewayDetails> gatewayByStore;
};
ServiceState* gState = nullptr;
std::once_flag gStateOnce;
ServiceState& state() {
  MAMServiceImpl::initMAMService();
  return *gState;
}

std::string localTimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%I-%M:%S", &tm);
  return buf;
}

std::optional<std::string> textOf(const std::optional<base::SecretString>& s) {
  if (!s) return std::nullopt;
  return s->reveal();
}

}  // namespace

const std::string& currentConnectionName() { return tlsConnectionName; }

// --- the peer's owner ---------------------------------------------------------------------------

std::optional<uint32_t> loopbackPeerUid(int fd) {
  auto p = loopbackPeer(fd);
  if (!p) return std::nullopt;
  return p->uid;
}

std::optional<int> processOfSocket(uint64_t inode) {
  if (!inode) return std::nullopt;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::error_code fec;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fec)) {
      char target[64];
      ssize_t n = ::readlink(fd.path().c_str(), target, sizeof target - 1);
      if (n > 0 && std::string_view(target, size_t(n)) == wanted) return std::stoi(pid);
    }
  }
  return std::nullopt;
}

std::optional<LoopbackPeer> loopbackPeer(int fd) {
  sockaddr_in local{}, peer{};
  socklen_t len = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET)
    return std::nullopt;
  len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET)
    return std::nullopt;
  int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return std::nullopt;
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  // The peer's own socket: its source is our peer address, its destination
  // our local one.
  msg.req.id.idiag_sport = peer.sin_port;
  msg.req.id.idiag_dport = local.sin_port;
  msg.req.id.idiag_src[0] = peer.sin_addr.s_addr;
  msg.req.id.idiag_dst[0] = local.sin_addr.s_addr;
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<uint32_t> uid;
  uint64_t inode = 0;
  if (::sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == ssize_t(sizeof msg)) {
    alignas(nlmsghdr) char buf[8192];
    ssize_t n = ::recv(nl, buf, sizeof buf, 0);
    if (n > 0) {
      for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, size_t(n)); h = NLMSG_NEXT(h, n)) {
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
        auto* m = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
        if (m->id.idiag_sport == peer.sin_port && m->id.idiag_dport == local.sin_port) {
          uid = m->idiag_uid;
          inode = m->idiag_inode;
          break;
        }
      }
    }
  }
  ::close(nl);
  if (!uid) return std::nullopt;
  return LoopbackPeer{*uid, inode};
}

// --- the listening server -----------------------------------------------------------------------

std::unique_ptr<TSocketServer> TSocketServer::initWithPort(uint16_t port,
                                                           std::shared_ptr<MAMIPCServiceProcessor> processor,
                                                           std::shared_ptr<void> keepAlive) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    IPC_LOG(6, "*** No server socket");
    return nullptr;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kListenBacklog) != 0) {
    ::close(fd);
    IPC_LOG(6, "*** Could not bind to address");
    return nullptr;
  }
  std::unique_ptr<TSocketServer> s(new TSocketServer);
  s->fd_ = fd;
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  s->port_ = ntohs(addr.sin_port);
  s->processor_ = std::move(processor);
  s->keepAlive_ = std::move(keepAlive);
  s->acceptThread_ = std::thread([srv = s.get()] { srv->acceptLoop(); });
  IPC_LOG(6, "Listening on TCP port %d", int(s->port_));
  return s;
}

void TSocketServer::Close() {
  if (fd_ < 0) return;
  // Wakes the blocked accept.
  ::shutdown(fd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(fd_);
  fd_ = -1;
}

void TSocketServer::acceptLoop() {
  platform::setCurrentThreadName("IPC accept");
  for (;;) {
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // closed
    }
    {
      auto& cs = connections();
      std::lock_guard lk(cs.mu);
      cs.fds.insert(c);
    }
    std::thread(handleClientConnection, c, processor_, keepAlive_, this).detach();
  }
}

void TSocketServer::handleClientConnection(int fd, std::shared_ptr<MAMIPCServiceProcessor> processor,
                                           std::shared_ptr<void> keepAlive, const void* server) {
  // Out of the live set before the close: once closed, the number may be
  // handed to the next connection, whose entry a later erase would take,
  // and a peer that sees the close finds the count already down.
  auto finish = [fd] {
    {
      auto& cs = connections();
      std::lock_guard lk(cs.mu);
      cs.fds.erase(fd);
      cs.cv.notify_all();
    }
    ::close(fd);
  };
  auto peer = loopbackPeer(fd);
  if (!peer || peer->uid != ::geteuid()) {
    IPC_LOG(3, "Connection refused: its peer is not a process of this user.");
    finish();
    return;
  }
  // One process cannot hold every name: its connections over the cap are
  // closed at once (a peer not found in /proc counts as one process).
  const int process = processOfSocket(peer->inode).value_or(-1);
  int held = 0;
  {
    auto& cs = connections();
    std::lock_guard lk(cs.mu);
    auto it = cs.perProcess.find(process);
    held = it == cs.perProcess.end() ? 0 : it->second;
    if (held < gConnectionsPerPeer.load()) cs.perProcess[process] = ++held;
    else held = -held;
  }
  if (held <= 0) {
    IPC_LOG(3, "Connection refused: its process holds %d connections already.", -held);
    finish();
    return;
  }
  auto release = [process] {
    auto& cs = connections();
    std::lock_guard lk(cs.mu);
    if (--cs.perProcess[process] <= 0) cs.perProcess.erase(process);
  };
  auto number = takeConnectionName();
  if (!number) {
    IPC_LOG(3, "Connection refused: all connection names are held.");
    release();
    finish();
    return;
  }
  std::string name = std::to_string(*number);
  tlsConnectionName = name;
  platform::setCurrentThreadName(name);
  auto& nc = platform::NotificationCenter::defaultCenter();
  nc.post(kAddThreadNameNotification, nullptr, {{kThreadNameKey, name}});
  {
    SocketTransport transport(fd);
    BinaryProtocol in(transport), out(transport);
    const auto timeout = std::chrono::seconds(std::max(1, gReadTimeoutSeconds.load()));
    try {
      do {
        transport.setReadDeadline(std::chrono::steady_clock::now() + timeout);
      } while (processor->process(in, out));
    } catch (const std::exception& e) {
      IPC_LOG(6, "Caught NSException exception, abandoning client connection: %s", e.what());
      IPC_LOG(6, " the thread name %s is is terminating ", name.c_str());
    }
  }
  // Delivered on this thread: nothing observes it on the main thread, and
  // waiting for the main thread here could hold a stop that waits for us.
  nc.post(kConnectionFinishedNotification, server,
          {{"TSocketServer_Processor", static_cast<const void*>(processor.get())}});
  nc.post(kRemoveThreadNameNotification, nullptr, {{kThreadNameKey, name}});
  tlsConnectionName.clear();
  {
    auto& cs = connections();
    std::lock_guard lk(cs.mu);
    cs.names.erase(*number);
  }
  release();
  processor.reset();
  keepAlive.reset();
  finish();
}

void TSocketServer::setLimits(int readTimeoutSeconds, int connectionsPerPeer) {
  gReadTimeoutSeconds = std::max(1, readTimeoutSeconds);
  gConnectionsPerPeer = std::max(1, connectionsPerPeer);
}

size_t TSocketServer::liveConnections() {
  auto& cs = connections();
  std::lock_guard lk(cs.mu);
  return cs.fds.size();
}

void TSocketServer::closeAllConnections() {
  auto& cs = connections();
  {
    std::lock_guard lk(cs.mu);
    for (int fd : cs.fds) ::shutdown(fd, SHUT_RDWR);
  }
  // A call in progress may wait for the main thread (the store manager's
  // notifications): waiting there, the main thread keeps serving.
  if (platform::isMainThread() && platform::MainLoop::main().isLoopThread()) {
    auto none = [&] {
      std::lock_guard lk(cs.mu);
      return cs.fds.empty();
    };
    if (!platform::MainLoop::main().runUntil(none, kCloseWaitMs)) IPC_LOG(3, "Connections still open after their close.");
    return;
  }
  std::unique_lock lk(cs.mu);
  cs.cv.wait(lk, [&] { return cs.fds.empty(); });
}

// --- the service handler: management and contexts ----------------------------------------------

MAMServiceImpl::MAMServiceImpl() { registerIpcArchiveClasses(); }

MAMServiceImpl::~MAMServiceImpl() {
  StopService();
  for (auto t : observers_) platform::NotificationCenter::defaultCenter().removeObserver(t);
}

void MAMServiceImpl::initMAMService() {
  std::call_once(gStateOnce, [] { gState = new ServiceState; });
}

void MAMServiceImpl::StartService(uint16_t port) {
  if (socketServer_) return;
  try {
    initMAMService();
    if (!observingNotifications_) {
      auto& nc = platform::NotificationCenter::defaultCenter();
      observers_.push_back(nc.addObserver(kAddThreadNameNotification, [this](auto& n) { AddContext(n); }));
      observers_.push_back(nc.addObserver(kRemoveThreadNameNotification, [this](auto& n) { RemoveContext(n); }));
      observingNotifications_ = true;
    }
    auto& prefs = platform::HostPrefs::standard();
    TSocketServer::setLimits(int(prefs.integer(kReadTimeoutSetting, kDefaultReadTimeoutSeconds)),
                             int(prefs.integer(kConnectionsPerPeerSetting, kDefaultConnectionsPerPeer)));
    mamIPCProcessor_ = std::make_shared<MAMIPCServiceProcessor>(*this);
    // Connections keep the handler alive beyond a stop.
    std::shared_ptr<void> self;
    try {
      self = shared_from_this();
    } catch (const std::bad_weak_ptr&) {
    }
    socketServer_ = TSocketServer::initWithPort(port, mamIPCProcessor_, self);
  } catch (const std::exception&) {
    IPC_LOG(2, "Exception.");
  }
}

void MAMServiceImpl::StopService() {
  try {
    if (socketServer_) socketServer_->Close();
    socketServer_.reset();
    mamIPCProcessor_.reset();
  } catch (const std::exception&) {
    IPC_LOG(2, "Exception.");
  }
}

namespace {
std::optional<std::string> threadNameOf(const platform::Notification& n) {
  auto it = n.userInfo.find(kThreadNameKey);
  if (it == n.userInfo.end()) return std::nullopt;
  if (auto* s = std::any_cast<std::string>(&it->second)) return *s;
  return std::nullopt;
}
}  // namespace

void MAMServiceImpl::AddContext(const platform::Notification& n) {
  auto& s = state();
  std::lock_guard lk(s.registryLock);
  if (auto name = threadNameOf(n)) s.contexts[*name] = SessionContext{*name};
}

void MAMServiceImpl::RemoveContext(const platform::Notification& n) {
  auto& s = state();
  std::lock_guard lk(s.registryLock);
  if (auto name = threadNameOf(n)) s.contexts.erase(*name);
}

std::optional<SessionContext> MAMServiceImpl::contextNamed(const std::string& name) {
  auto& s = state();
  std::lock_guard lk(s.registryLock);
  auto it = s.contexts.find(name);
  if (it == s.contexts.end()) return std::nullopt;
  return it->second;
}

size_t MAMServiceImpl::contextCount() {
  auto& s = state();
  std::lock_guard lk(s.registryLock);
  return s.contexts.size();
}

std::optional<SessionContext> MAMServiceImpl::GetCurrentContext() {
  const std::string& name = currentConnectionName();
  IPC_LOG(6, " the thread name in IMpl is %s", name.c_str());
  if (name.empty()) return std::nullopt;
  return contextNamed(name);
}

bool MAMServiceImpl::CheckContext() {
  auto c = GetCurrentContext();
  return c && c->authenticated;
}

void MAMServiceImpl::UpdateSessionContext(bool authenticated, const std::optional<std::string>& timeStamp,
                                          const std::optional<std::string>& secretKey,
                                          const std::optional<std::string>& nonce) {
  auto& s = state();
  std::lock_guard lk(s.registryLock);
  auto it = s.contexts.find(currentConnectionName());
  if (currentConnectionName().empty() || it == s.contexts.end()) return;
  SessionContext& c = it->second;
  if (authenticated) c.authenticated = true;
  if (timeStamp) c.currentTime = timeStamp;
  if (secretKey) c.secretKey = secretKey;
  if (nonce) c.nonce = nonce;
}

std::string MAMServiceImpl::GenerateUUID() { return base::newUuidString(); }

std::function<std::optional<StowboxSSOAccount>()>& MAMServiceImpl::currentDocsAccount() {
  static std::function<std::optional<StowboxSSOAccount>()> source;
  return source;
}

// --- the handler frame and the handshake ---------------------------------------------------------

namespace {

// Runs the body; an error raised in it becomes 102 (the runtime's own) or
// 103, except that a 104 already set stays.
template <class Body>
bool guarded(IPCException& result, Body&& body) {
  try {
    body();
    return true;
  } catch (const ThriftError& e) {
    if (result.errorCode() != IPC_ERROR_SESSIONCONTEXT_MISSMATCH) result = ipcResult(IPC_ERROR_TRANSPORT);
  } catch (const std::exception& e) {
    if (result.errorCode() != IPC_ERROR_SESSIONCONTEXT_MISSMATCH) result = ipcResult(IPC_ERROR_NS_HANDLED_EXCEPTION);
  }
  return false;
}

EncryptedBinaryResponse bareResponse(const IPCException& result) {
  EncryptedBinaryResponse r;
  r.setResult(result);
  return r;
}

std::string keyText(const EncryptedBinaryRequest& r) { return r.encryptKey().value_or(""); }

template <class T>
std::optional<T> openRequest(const EncryptedBinaryRequest& r) {
  if (!r.binary_Request()) return std::nullopt;
  return GetEncrptedObjectFromArchive<T>(*r.binary_Request(), keyText(r));
}

}  // namespace

std::optional<PlxIpcPingResponse> MAMServiceImpl::Ping(const std::optional<PlxIpcPingRequest>&) {
  IPC_LOG(6, "Ping: Entry.");
  PlxIpcPingResponse r;
  r.setResult(BuildIPCException());
  return r;
}

std::optional<NonceResponse> MAMServiceImpl::Nonce(const std::optional<NonceRequest>&) {
  IPC_LOG(6, "Nonce: Entry.");
  IPCException result = BuildIPCException();
  NonceResponse r;
  guarded(result, [&] {
    std::string nonce = GenerateUUID();
    UpdateSessionContext(false, std::nullopt, std::nullopt, nonce);
    r.setNonce(nonce);
  });
  r.setResult(result);
  return r;
}

std::optional<EncryptedBinaryResponse> MAMServiceImpl::AuthenticateApp(
    const std::optional<EncryptedBinaryRequest>& request) {
  IPC_LOG(6, "AuthenticateApp: Entry.");
  IPCException result = BuildIPCException();
  std::string now = localTimeStamp();
  if (!request) {
    IPC_LOG(3, "AuthenticateApp: Session mismatch.");
    return bareResponse(ipcResult(IPC_ERROR_REQUEST_INVALID));
  }
  EncryptedBinaryResponse answer;
  bool ok = guarded(result, [&] {
    auto context = GetCurrentContext();
    auto inner = openRequest<AuthenticateAppRequest>(*request);
    if (!inner || !inner->nonce() || !context || !context->nonce || *inner->nonce() != *context->nonce) {
      IPC_LOG(3, "AuthenticateApp: Nonce mismatch.");
      UpdateSessionContext(false, now, std::nullopt, std::nullopt);
      result = ipcResult(IPC_ERROR_NONCE_MISSMATCH);
      answer = bareResponse(result);
      return;
    }
    auto app = StoreManager::sharedStoreManager().mobileAppForAppID(inner->appID());
    const auto& secret = inner->secret();
    bool pass = app && secret &&
                ((app->publicKey && *secret == *app->publicKey) ||
                 (app->installedPublicKey && *secret == *app->installedPublicKey));
    AuthenticateAppResponse inside;
    if (pass) {
      std::string sessionKey = GenerateUUID();
      UpdateSessionContext(true, now, sessionKey, std::nullopt);
      inside.setSessionKey(sessionKey);
    } else {
      IPC_LOG(3, "AuthenticateApp: PublicKey mismatch.");
      UpdateSessionContext(false, now, std::nullopt, std::nullopt);
      result = ipcResult(IPC_ERROR_PUBLICKEY_MISSMATCH);
    }
    answer.setBinary_Response(SetEncrptedObjectToArchive(inside, keyText(*request)));
    answer.setResult(result);
  });
  if (!ok) return bareResponse(result);
  IPC_LOG(6, "AuthenticateApp: Exit.");
  return answer;
}

// --- the requests --------------------------------------------------------------------------------

// The frame of the encrypted calls. The body fills the inner response and
// may change the result; it answers whether the sealed response goes with
// the answer. The body gets the request lock's holder, which the token call
// lets go before it waits.
template <class InnerRequest, class InnerResponse, class Body>
EncryptedBinaryResponse MAMServiceImpl::encryptedCall(const char* name,
                                                      const std::optional<EncryptedBinaryRequest>& request,
                                                      InnerResponse inner, int32_t notOpened, Body body) {
  IPC_LOG(6, "%s: Entry.", name);
  IPCException result = BuildIPCException();
  if (!request) return bareResponse(ipcResult(IPC_ERROR_REQUEST_INVALID));
  auto& s = state();
  std::unique_lock lock(s.requestLock);
  bool withPayload = false;
  bool ok = guarded(result, [&] {
    if (!CheckContext()) {
      IPC_LOG(2, "*********The context was not found for this thread.************");
      result = ipcResult(IPC_ERROR_SESSIONCONTEXT_MISSMATCH);
      return;
    }
    auto opened = openRequest<InnerRequest>(*request);
    if (!opened) {
      result = ipcResult(notOpened);
      return;
    }
    withPayload = body(*opened, inner, result, lock);
  });
  if (lock.owns_lock()) lock.unlock();
  if (!ok || !withPayload) return bareResponse(result);
  inner.setResult(result);
  EncryptedBinaryResponse answer;
  answer.setBinary_Response(SetEncrptedObjectToArchive(inner, keyText(*request)));
  answer.setResult(result);
  IPC_LOG(6, "%s: Exit.", name);
  return answer;
}

std::optional<EncryptedBinaryResponse> MAMServiceImpl::GetInitialKeyExchange(
    const std::optional<EncryptedBinaryRequest>& request) {
  InitialKeyExchangeResponse start;
  start.setSecretKey(std::nullopt);
  start.setStore(std::nullopt);
  start.setUrlScheme(std::nullopt);
  start.setNonce(std::nullopt);
  start.setRequestResult(-1);
  auto answer = encryptedCall<InitialKeyExchangeRequest>(
      "GetInitialKeyExchange", request, start, IPC_ERROR_REQUEST_INVALID,
      [](const InitialKeyExchangeRequest& in, InitialKeyExchangeResponse& out, IPCException& result, auto&) {
        if (!in.appID()) {
          IPC_LOG(3, "GetInitialKeyExchange: No appID.");
          result = ipcResult(IPC_ERROR_REQUEST_INVALID);
          return false;
        }
        std::optional<std::string> key, store;
        uint16_t code = StoreManager::sharedStoreManager().ProcessKey(key, store, in.appID(), true, nullptr);
        out.setStore(store);
        out.setSecretKey(key);
        out.setRequestResult(int16_t(code));
        return true;
      });
  if (answer.result() && answer.result()->errorCode() == IPC_ERROR_REQUEST_INVALID)
    IPC_LOG(3, "GetInitialKeyExchange: Invalid Request.");
  return answer;
}

std::optional<EncryptedBinaryResponse> MAMServiceImpl::RefreshPolicies(
    const std::optional<EncryptedBinaryRequest>& request) {
  RefreshPoliciesResponse start;
  start.setRequestResult(-1);
  return encryptedCall<RefreshPoliciesRequest>(
      "RefreshPolicies", request, start, IPC_ERROR_REQUEST_INVALID,
      [](const RefreshPoliciesRequest& in, RefreshPoliciesResponse& out, IPCException&, auto&) {
        uint16_t code =
            StoreManager::sharedStoreManager().RefreshStore(in.store().value_or(""), in.appID(), false, true);
        out.setRequestResult(int16_t(code));
        return true;
      });
}

std::optional<EncryptedBinaryResponse> MAMServiceImpl::GetStowboxAuthToken(
    const std::optional<EncryptedBinaryRequest>& request) {
  StowboxSSOResponse start;
  start.setAuthToken(std::string());
  start.setSubDomain(std::string());
  start.setUserName(std::string());
  start.setUsremailID(std::string());
  return encryptedCall<StowboxSSORequest>(
      "GetStowboxAuthToken", request, start, kIpcStowboxFailure,
      [](const StowboxSSORequest& in, StowboxSSOResponse& out, IPCException& result, std::unique_lock<std::mutex>& lock) {
        // What the worker reports to lives as long as the worker.
        struct Shared {
          std::mutex mu;
          std::condition_variable cv;
          bool done = false;
          int32_t code = kIpcSuccess;
          std::string token, subDomain, userName;
        };
        auto shared = std::make_shared<Shared>();
        auto source = currentDocsAccount();
        auto work = [shared, source] {
          platform::setCurrentThreadName("IPC token");
          auto account = source ? source() : std::nullopt;
          std::string token, sub, user;
          int32_t code = kIpcSuccess;
          if (account && account->usingSSO) {
            token = account->qzToken;
            if (token.empty() && account->getSAMLToken) token = account->getSAMLToken();
            sub = account->qzSubDomain;
            user = account->qzUsername;
          } else {
            code = IPC_ERROR_SAML_NOTSETUP;
          }
          std::lock_guard lk(shared->mu);
          shared->code = code;
          shared->token = std::move(token);
          shared->subDomain = std::move(sub);
          shared->userName = std::move(user);
          shared->done = true;
          shared->cv.notify_all();
        };
        if (!source) {
          work();
        } else {
          std::thread(work).detach();
        }
        // The wait is the peer's to choose, within bounds, and holds no
        // lock: one app's wait must not stall the others.
        lock.unlock();
        int32_t seconds = std::clamp<int32_t>(in.timeout(), 0, kMaxTokenWaitSeconds);
        std::unique_lock lk(shared->mu);
        shared->cv.wait_for(lk, std::chrono::seconds(seconds), [&] { return shared->done; });
        if (!shared->done || shared->code != kIpcSuccess) {
          result = ipcResult(IPC_ERROR_SAML_NOTSETUP);
          return true;
        }
        out.setAuthToken(shared->token);
        out.setSubDomain(shared->subDomain);
        out.setUserName(shared->userName);
        return true;
      });
}

void MAMServiceImpl::GetKQDetails(std::optional<std::string>& token, std::optional<std::string>& cookies,
                                  std::optional<std::string>& baseURL, const std::optional<std::string>& appID) {
  if (!appID) return;
  auto store = StoreManager::sharedStoreManager().storeForMobileAppById(appID);
  if (!store) return;
  auto& s = state();
  std::lock_guard lk(s.registryLock);
  auto it = s.gatewayByStore.find(store->storeUUID);
  if (it == s.gatewayByStore.end()) {
    GatewayDetails d{textOf(store->token), store->cookiesForKQEEURL, store->baseURLKQEE};
    if (!d.token) {
      token = std::nullopt;
      cookies = d.cookies;
      baseURL = d.baseURL;
      return;
    }
    it = s.gatewayByStore.emplace(store->storeUUID, std::move(d)).first;
  }
  token = it->second.token;
  cookies = it->second.cookies;
  baseURL = it->second.baseURL;
}

std::optional<EncryptedBinaryResponse> MAMServiceImpl::KQSessionDetails(
    const std::optional<EncryptedBinaryRequest>& request) {
  KQSessionDetailResponse start;
  start.setToken(std::string());
  start.setBaseURLKQEE(std::string());
  start.setCookiesForKQEEURL(std::string());
  start.setConfigDataFromKQEE(std::nullopt);
  return encryptedCall<KQSessionDetailRequest>(
      "KQSessionDetails", request, start, IPC_ERROR_REQUEST_INVALID,
      [this](const KQSessionDetailRequest& in, KQSessionDetailResponse& out, IPCException&, auto&) {
        if (!in.appID()) return true;
        std::optional<std::string> token, cookies, baseURL;
        GetKQDetails(token, cookies, baseURL, in.appID());
        out.setToken(token);
        out.setCookiesForKQEEURL(cookies);
        out.setBaseURLKQEE(baseURL);
        return true;
      });
}

std::optional<EncryptedBinaryResponse> MAMServiceImpl::GetClientCertificate(
    const std::optional<EncryptedBinaryRequest>& request) {
  GetClientCertificateResponse start;
  start.setCertKey(std::nullopt);
  start.setCertData(std::nullopt);
  start.setErrorCode(0);
  return encryptedCall<GetClientCertificateRequest>(
      "GetClientCertificate", request, start, IPC_ERROR_REQUEST_INVALID,
      [](const GetClientCertificateRequest& in, GetClientCertificateResponse& out, IPCException&, auto&) {
        auto store = StoreManager::sharedStoreManager().storeForMobileAppById(in.appID());
        if (!store) return true;
        std::optional<base::Error> error;
        if (store->getClientCertificate(true, in.label(), &error)) {
          out.setCertData(store->clientCertificate);
          out.setCertKey(textOf(store->clientCertificateKey));
        } else {
          IPC_LOG(6, "Error while fetching certificate");
        }
        out.setErrorCode(error ? int32_t(error->code) : 0);
        return true;
      });
}

std::optional<EncryptedBinaryResponse> MAMServiceImpl::GetRXPFile(const std::optional<EncryptedBinaryRequest>& request) {
  GetRXPFileResponse start;
  start.setRxpFile(std::nullopt);
  // No launch file is served from here: a fixed text would be taken by the
  // client for one. The call fails as a request this server cannot answer.
  return encryptedCall<GetRXPFileRequest>("GetRXPFile", request, start, IPC_ERROR_REQUEST_INVALID,
                                          [](const GetRXPFileRequest&, GetRXPFileResponse&, IPCException& result,
                                             auto&) {
                                            result = ipcResult(IPC_ERROR_REQUEST_INVALID);
                                            return false;
                                          });
}

std::optional<PoliciesResponse> MAMServiceImpl::GetPolicies(const std::optional<PoliciesRequest>& request) {
  IPCException result = BuildIPCException();
  StringMap policies;
  guarded(result, [&] {
    if (!CheckContext()) {
      IPC_LOG(2, "*********The context was not found for this thread.************");
      result = ipcResult(IPC_ERROR_SESSIONCONTEXT_MISSMATCH);
      return;
    }
    if (request) {
      policies["Network"] = "Policy One";
      policies["Wipe"] = "Policy Two";
    }
  });
  PoliciesResponse r;
  r.setPolicies(std::move(policies));
  r.setResult(result);
  return r;
}

std::optional<EnumerateAppsResponse> MAMServiceImpl::EnumerateApps(const std::optional<EnumerateAppsRequest>&) {
  return std::nullopt;
}

// Not served here (the log-on is the handshake's; no pasteboard is kept for
// peers): answered as a request this server cannot take, on a connection
// that stays open, rather than left without a reply.
std::optional<PlxIpcLogonResponse> MAMServiceImpl::GetLogon(const std::optional<PlxIpcLogonRequest>&) {
  IPC_LOG(3, "GetLogon is not served.");
  PlxIpcLogonResponse response;
  response.setResult(ipcResult(IPC_ERROR_REQUEST_INVALID));
  return response;
}
std::optional<PasteboardResponse> MAMServiceImpl::GetPasteboardData(const std::optional<PasteboardRequest>&) {
  IPC_LOG(3, "GetPasteboardData is not served.");
  PasteboardResponse response;
  response.setResult(ipcResult(IPC_ERROR_REQUEST_INVALID));
  return response;
}

// --- the owner -----------------------------------------------------------------------------------

IPCServerLib::IPCServerLib()
    : IPCServerLib(uint16_t(platform::HostPrefs::standard().integer(kServerPortSetting, kDefaultServerPort))) {}

IPCServerLib::IPCServerLib(uint16_t port) : port_(port), mamServiceImpl_(std::make_shared<MAMServiceImpl>()) {}

IPCServerLib::~IPCServerLib() {
  SuspendServe();
  TSocketServer::closeAllConnections();
}

void IPCServerLib::Serve() { mamServiceImpl_->StartService(port_); }
void IPCServerLib::SuspendServe() { mamServiceImpl_->StopService(); }

// --- the client transport ------------------------------------------------------------------------

TSocketClient::TSocketClient(const std::string& hostname, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (::getaddrinfo(hostname.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return;
  for (addrinfo* a = list; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      fd_ = fd;
      break;
    }
    ::close(fd);
  }
  ::freeaddrinfo(list);
}

TSocketClient::~TSocketClient() { Close(); }

void TSocketClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

size_t TSocketClient::read(uint8_t* buf, size_t max) {
  if (fd_ < 0) throw TransportError("not connected");
  try {
    return SocketTransport(fd_).read(buf, max);
  } catch (const TransportError&) {
    IPC_LOG(6, "NSStreamEventErrorOccurred %lu", 8ul);
    Close();
    throw;
  }
}

void TSocketClient::write(const uint8_t* data, size_t size) {
  if (fd_ < 0) throw TransportError("not connected");
  try {
    SocketTransport(fd_).write(data, size);
  } catch (const TransportError&) {
    IPC_LOG(6, "NSStreamEventErrorOccurred %lu", 8ul);
    Close();
    throw;
  }
}

}  // namespace ipc
