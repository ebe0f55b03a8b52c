// A loopback session-reliability host for tests: accepts CGP on 127.0.0.1,
// serves the TCP proxy channel by echoing its stream, and accepts resumes of
// the one session on new connections.
//
//   cgphost PORT [--silent] [--ttl SECONDS]
//
// --silent: never runs the core's timers, so the host sends nothing unasked
// (keep-alive is still advertised). --ttl: sends a Reliability Parameters
// block with that session-reliability timeout. Prints "cgphost ready PORT".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "transport/cgp/cgp_core.h"
#include "transport/cgp/tcp_proxy.h"

namespace {

struct HBuf {
  CGP_BUFFER b;  // first: the core sees only this
  int refs = 1;
  std::vector<uint8_t> storage;
};

struct Conn {
  int fd = -1;
  CGPSESSIONHANDLE session = nullptr;
  bool resumeRequested = false;
  CgpReliabilityParams record{};
};

struct Timer {
  CgpTimerCallback cb;
  void* arg;
  std::chrono::steady_clock::time_point due;
  bool active;
};

const uint8_t kCookie[8] = {'c', 'g', 'p', 'h', 'o', 's', 't', '1'};

struct Host {
  const TcpProxyCalls* proxy = nullptr;
  CgpServiceHandle service = nullptr;
  CGPSESSIONHANDLE main = nullptr;
  TcpProxyConnection* connection = nullptr;
  std::map<CGPSESSIONHANDLE, int> fdOf;
  std::map<CGPSESSIONHANDLE, Conn*> connOf;
  Conn* creating = nullptr;
  std::vector<Timer*> timers;
  std::string echo;
  bool silent = false;
  int ttl = -1;  // none: no Reliability Parameters block
  uint64_t received = 0;
} host;

Conn* connOf(CGPSESSIONHANDLE s) {
  auto it = host.connOf.find(s);
  return it == host.connOf.end() ? host.creating : it->second;
}

void writeAll(int fd, const uint8_t* p, size_t n) {
  while (fd >= 0 && n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return;  // the connection is gone: the retransmit queue keeps what matters
    p += k;
    n -= size_t(k);
  }
}

CGPSTATUS getBuffer(CGPSESSIONHANDLE, uint32_t kind, uint32_t size, CGP_BUFFER** out) {
  auto* t = new HBuf;
  t->b = {};
  t->b.kind = kind;
  if (kind == 0) {
    t->storage.resize(size ? size : 1);
    t->b.start = t->b.begin = t->b.end = t->storage.data();
    t->b.limit = t->storage.data() + size;
  }
  *out = &t->b;
  return CGP_STATUS_SUCCESS;
}
CGPSTATUS addRef(CGPSESSIONHANDLE, CGP_BUFFER* b) {
  ++reinterpret_cast<HBuf*>(b)->refs;
  return CGP_STATUS_SUCCESS;
}
CGPSTATUS release(CGPSESSIONHANDLE, CGP_BUFFER* b) {
  auto* t = reinterpret_cast<HBuf*>(b);
  if (--t->refs == 0) delete t;
  return CGP_STATUS_SUCCESS;
}
CGPSTATUS cancelTimer(CGPSESSIONHANDLE, void* t) {
  static_cast<Timer*>(t)->active = false;
  return CGP_STATUS_SUCCESS;
}
CGPSTATUS startTimer(CGPSESSIONHANDLE, uint32_t ms, CgpTimerCallback cb, void* arg, void** handle) {
  auto* t = new Timer{cb, arg, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), true};
  host.timers.push_back(t);
  *handle = t;
  return CGP_STATUS_SUCCESS;
}
CGPSTATUS fwdOpened(CGPSESSIONHANDLE, const CgpSecurityTicket*) { return CGP_STATUS_FAILURE; }
CGPSTATUS fwdRequest(CGPSESSIONHANDLE, const CgpSecurityTicket*, const CgpDestinationEndpoint*) {
  return CGP_STATUS_INVALID_STATE_ERROR;
}
CGPSTATUS closed(CGPSESSIONHANDLE s, uint8_t) {
  std::fprintf(stderr, "cgphost: session closed\n");
  return CGP_STATUS_SUCCESS;
}
CGPSTATUS closing(CGPSESSIONHANDLE, uint8_t type, uint8_t* agreed, uint8_t) {
  *agreed = type;
  return CGP_STATUS_SUCCESS;
}
CGPSTATUS accepted(CGPSESSIONHANDLE, const CgpSecurityTicket*, const CgpReliabilityParams*, const CgpKeepAlive*,
                   uint32_t, CgpServiceHandle*) {
  return CGP_STATUS_INVALID_STATE_ERROR;  // a host never receives a bind response
}

CgpReliabilityParams hostParams(const CgpReliabilityParams* offered) {
  CgpReliabilityParams p{};
  p.usMessagesPerACKForClientToServerData = 5;
  p.usMessagesPerACKForServerToClientData = offered ? offered->usMessagesPerACKForServerToClientData : 5;
  p.reconnectTicketVersion = 1;
  p.reconnectTicketLength = sizeof kCookie;
  std::memcpy(p.reconnectTicket, kCookie, sizeof kCookie);
  if (host.ttl >= 0) {
    p.hasParameters = 1;
    p.reliabilityTimeout = uint16_t(host.ttl);
  }
  return p;
}

CGPSTATUS openRequest(CGPSESSIONHANDLE s, const CgpSecurityTicket*, const CgpReliabilityParams* rel,
                      const CgpKeepAlive*, uint32_t n, CgpServiceHandle* services) {
  CgpReliabilityParams p = hostParams(rel);
  CgpKeepAlive ka{3000, 3000};
  host.main = s;
  host.connection = nullptr;
  return CgpAcceptSession(s, nullptr, rel ? &p : nullptr, &ka, n, services);
}
CGPSTATUS resumed(CGPSESSIONHANDLE, const CgpSecurityTicket*, const CgpReliabilityParams*) {
  return CGP_STATUS_INVALID_STATE_ERROR;
}
CGPSTATUS resumeRequest(CGPSESSIONHANDLE s, const CgpSecurityTicket*, const CgpReliabilityParams* rel) {
  Conn* c = connOf(s);
  if (!c || !rel) return CGP_STATUS_INVALID_STATE_ERROR;
  c->resumeRequested = true;
  c->record = *rel;
  return CGP_STATUS_SUCCESS;
}
CGPSTATUS trace(CGPSESSIONHANDLE, const char*) { return CGP_STATUS_SUCCESS; }
CGPSTATUS writeData(CGPSESSIONHANDLE s, CGP_BUFFER* chain) {
  auto it = host.fdOf.find(s);
  int fd = it == host.fdOf.end() ? -1 : it->second;
  for (CGP_BUFFER* b = chain; b; b = b->next) writeAll(fd, b->begin, size_t(b->end - b->begin));
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS pxClosed(CGPSESSIONHANDLE, TcpProxyConnection* c, uint16_t) {
  if (c == host.connection) host.connection = nullptr;
  return CGP_STATUS_SUCCESS;
}
CGPSTATUS pxRequest(CGPSESSIONHANDLE s, TcpProxyConnection* c, uint16_t, const char* address, uint16_t type,
                    uint16_t* response) {
  std::fprintf(stderr, "cgphost: proxy connection to %s type %u\n", address, unsigned(type));
  host.connection = c;
  *response = 0;
  return CGP_STATUS_SUCCESS;
}
CGPSTATUS pxResponse(CGPSESSIONHANDLE, TcpProxyConnection*, uint16_t) { return CGP_STATUS_SUCCESS; }
CGPSTATUS pxData(CGPSESSIONHANDLE, TcpProxyConnection*, CGP_BUFFER* chain) {
  for (CGP_BUFFER* b = chain; b; b = b->next) {
    host.echo.append(reinterpret_cast<const char*>(b->begin), size_t(b->end - b->begin));
    host.received += uint64_t(b->end - b->begin);
  }
  return CGP_STATUS_SUCCESS;
}

const UPCallbacks kUp = {sizeof(UPCallbacks), cancelTimer, fwdOpened, fwdRequest, getBuffer, addRef, release,
                         closed, closing, accepted, openRequest, resumed, resumeRequest, startTimer, trace, writeData,
                         nullptr};
const TcpProxyUPCallbacks kProxyUp = {sizeof(TcpProxyUPCallbacks), pxClosed, pxRequest, pxResponse, pxData};

bool feed(Conn* c, const uint8_t* data, size_t n) {
  CGP_BUFFER* b = nullptr;
  getBuffer(nullptr, 0, uint32_t(n), &b);
  std::memcpy(b->begin, data, n);
  b->end = b->begin + n;
  CGPSTATUS r = CgpDataArrived(c->session, b);
  if (CgpFailed(r)) {
    release(nullptr, b);
    std::fprintf(stderr, "cgphost: session failed: %x\n", unsigned(r));
    return false;
  }
  return true;
}

void dropSession(Conn* c) {
  if (!c->session) return;
  host.fdOf.erase(c->session);
  host.connOf.erase(c->session);
  CgpDestroySession(c->session);
  c->session = nullptr;
}

// A fresh session asked to resume the one this host serves: the main session
// moves to this connection.
bool takeOver(Conn* c) {
  c->resumeRequested = false;
  if (!host.main || c->record.reconnectTicketLength != sizeof kCookie ||
      std::memcmp(c->record.reconnectTicket, kCookie, sizeof kCookie) != 0) {
    std::fprintf(stderr, "cgphost: resume with an unknown reconnect ticket refused\n");
    return false;
  }
  CgpReliabilityParams accept = hostParams(nullptr);
  accept.nextExpectedSequence = c->record.nextExpectedSequence;
  dropSession(c);
  if (CgpSessionState(host.main) == 11) CgpSuspendSession(host.main);
  for (auto& [s, conn] : host.connOf)
    if (s == host.main) conn->session = nullptr;  // the old connection no longer owns it
  c->session = host.main;
  host.fdOf[host.main] = c->fd;
  host.connOf[host.main] = c;
  CGPSTATUS r = CgpAcceptResumedSession(host.main, nullptr, &accept);
  std::fprintf(stderr, "cgphost: resumed at %u: %x\n", unsigned(accept.nextExpectedSequence), unsigned(r));
  return !CgpFailed(r);
}

void sendEcho() {
  if (host.echo.empty() || !host.main || !host.connection || CgpSessionState(host.main) != 11) return;
  while (!host.echo.empty()) {
    size_t n = std::min<size_t>(host.echo.size(), 1400);
    CGP_BUFFER* b = nullptr;
    getBuffer(nullptr, 0, uint32_t(16 + n), &b);
    b->begin = b->end = b->start + 16;
    std::memcpy(b->begin, host.echo.data(), n);
    b->end += n;
    CGPSTATUS r = host.proxy->TcpProxyChannelSendData(host.main, host.connection, b, 1);
    if (CgpFailed(r)) {
      release(nullptr, b);
      return;
    }
    host.echo.erase(0, n);
  }
}

void runTimers() {
  if (host.silent) return;
  auto now = std::chrono::steady_clock::now();
  std::vector<Timer*> due;
  for (Timer* t : host.timers)
    if (t->active && t->due <= now) due.push_back(t);
  for (Timer* t : due) {
    t->active = false;
    t->cb(t->arg);
  }
  std::vector<Timer*> keep;
  for (Timer* t : host.timers) {
    if (t->active) keep.push_back(t);
    else delete t;
  }
  host.timers.swap(keep);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cgphost PORT [--silent] [--ttl SECONDS]\n");
    return 2;
  }
  int port = std::atoi(argv[1]);
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--silent") == 0) host.silent = true;
    else if (std::strcmp(argv[i], "--ttl") == 0 && i + 1 < argc) host.ttl = std::atoi(argv[++i]);
  }
  const CgpCoreInterface* core = nullptr;
  CgpCoreInit init{0, &kUp};
  void* entry = nullptr;
  if (CgpFailed(CgpCoreLoad(&init, &core)) ||
      CgpFailed(CgpLoadService(reinterpret_cast<void*>(&TcpProxyServiceLoad), &host.service, &entry)) ||
      CgpFailed(reinterpret_cast<TcpProxyEntryPoint>(entry)(&kProxyUp, &host.proxy))) {
    std::fprintf(stderr, "cgphost: cannot load the core\n");
    return 1;
  }
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 8) != 0) {
    std::perror("cgphost: listen");
    return 1;
  }
  std::printf("cgphost ready %d\n", port);
  std::fflush(stdout);

  std::vector<Conn*> conns;
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    for (Conn* c : conns) fds.push_back({c->fd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), 20);
    std::vector<Conn*> alive;
    for (size_t i = 0; i < conns.size(); ++i) {
      Conn* c = conns[i];
      bool keep = true;
      if (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::recv(c->fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
          keep = false;
        } else if (c->session) {
          keep = feed(c, buffer.data(), size_t(n));
          if (keep && c->resumeRequested) keep = takeOver(c);
        }
      }
      if (!keep) {
        if (c->session == host.main && host.main) {
          // The connection of the served session broke: wait for a resume.
          if (CgpSessionState(host.main) == 11) CgpSuspendSession(host.main);
          host.fdOf.erase(host.main);
          host.connOf.erase(host.main);
          c->session = nullptr;
        }
        dropSession(c);
        ::close(c->fd);
        delete c;
      } else {
        alive.push_back(c);
      }
    }
    conns.swap(alive);
    if (fds[0].revents & POLLIN) {
      int fd = ::accept(listener, nullptr, nullptr);
      if (fd >= 0) {
        auto* c = new Conn;
        c->fd = fd;
        host.creating = c;
        if (CgpFailed(CgpCreateSession(CGP_SESSION_SERVER, nullptr, &c->session))) {
          ::close(fd);
          delete c;
        } else {
          host.fdOf[c->session] = fd;
          host.connOf[c->session] = c;
          conns.push_back(c);
        }
        host.creating = nullptr;
      }
    }
    runTimers();
    sendEcho();
  }
}
