// A loopback session-reliability host for tests: accepts CGP on 127.0.0.1,
// serves the TCP proxy channel by echoing its stream, and accepts resumes of
// the one session on new connections.
//
//   cgphost PORT [--silent] [--ttl SECONDS] [--forward HOST:PORT]
//                [--drop-after SECONDS --down SECONDS] [--ticket TEXT]
//                [--renewed-ticket TEXT]
//
// --silent: never runs the core's timers, so the host sends nothing unasked
// (keep-alive is still advertised). --ttl: sends a Reliability Parameters
// block with that session-reliability timeout, and ends the session (its
// forwarded connection closed, later resumes refused) once no resume has
// taken it up that long after its client's connection broke. --forward: the proxied
// stream goes to a TCP peer (the scripted session host) instead of being
// echoed; its answers come back through the session, held while the client
// is away. --drop-after: that long after the session opened, the client's
// connection is cut once and, for --down seconds, no connection is taken
// (the listener is closed); then the client's resume is accepted.
// --ticket: the host stands behind a gateway of its own. A client's bind
// that names a destination (a client with a security ticket) is forwarded,
// in this process, to a second session that this host serves; its bind
// response carries that security ticket, which the gateway passes on to
// the client (who shows it to the gateway's UDP front). The client's
// stream then goes to the served session as it stands.
// A client that comes back through the gateway after its connection broke
// repeats the forwarded bind as a resume: the gateway forwards it the same
// way, the served session takes it up and its answer goes back through the
// gateway. --renewed-ticket: the ticket the gateway's UDP front gave the
// client in exchange for the first one (behind the first one's version and
// authority, up to its last ';', when it has no ';' of its own). Only a
// resume that shows it is forwarded: the first ticket is spent, and a
// resume with it, with another or with none is refused. The resume's
// answer carries the renewed ticket for the next one.
// Prints "cgphost ready PORT" (the port it bound: PORT 0 lets the kernel
// choose, so no other program takes it between a pick and the bind).

#include <arpa/inet.h>
#include <netdb.h>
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
  std::string forwardHost;
  int forwardPort = 0;
  int forwardFd = -1;
  bool forwardClosed = false;
  double dropAfter = -1, down = 0;
  std::chrono::steady_clock::time_point opened{};
  bool dropped = false;
  std::string ticket, renewedTicket;
  // Since when the served session has had no client (its connection broke
  // and no resume took it up yet); past its reliability timeout it ends.
  std::chrono::steady_clock::time_point away{};
  bool expired = false;
} host;

// The gateway in front of the host (--ticket), for the client's current
// connection: the client's session, the forwarding client towards the
// session served inside this process, and what goes between the two,
// delivered from the main loop. Once connected, the client's connection
// carries the served session's stream. A resume's bind reaches a fresh
// inner session, and the served session takes the resume up from it.
struct Gate {
  Conn* client = nullptr;
  CGPSESSIONHANDLE front = nullptr, fwd = nullptr, inner = nullptr;
  bool connected = false;
  std::vector<std::pair<CGPSESSIONHANDLE, std::vector<uint8_t>>> queue;
  bool resumeAsked = false;  // the fresh inner session got a resume
  CgpReliabilityParams resume{};
} gate;

// A blocking TCP connection to the forward target; -1 when it cannot be made.
int connectForward() {
  addrinfo hints{}, *list = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  std::string port = std::to_string(host.forwardPort);
  if (getaddrinfo(host.forwardHost.c_str(), port.c_str(), &hints, &list) != 0 || !list) return -1;
  int fd = ::socket(list->ai_family, list->ai_socktype, list->ai_protocol);
  if (fd >= 0 && ::connect(fd, list->ai_addr, list->ai_addrlen) != 0) {
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(list);
  return fd;
}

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
// The served session answered the forwarded bind: the client gets the
// answer, with the served session's ticket, and from now on the served
// session's stream.
CGPSTATUS fwdOpened(CGPSESSIONHANDLE s, const CgpSecurityTicket* ticket) {
  if (s != gate.fwd) return CGP_STATUS_FAILURE;
  CGPSTATUS r = CgpConnectForwardedSession(gate.front, ticket);
  std::fprintf(stderr, "cgphost: gateway connected the client: %x\n", unsigned(r));
  gate.connected = !CgpFailed(r);
  return CgpFailed(r) ? CGP_STATUS_FAILURE : CGP_STATUS_SUCCESS;
}
bool gatewayLetsIn(const CgpSecurityTicket* ticket);

CGPSTATUS fwdRequest(CGPSESSIONHANDLE s, const CgpSecurityTicket* ticket, const CgpDestinationEndpoint*) {
  // One client connection at a time; after the first, only resumes of the
  // served session.
  if (host.ticket.empty() || gate.fwd) return CGP_STATUS_INVALID_STATE_ERROR;
  if (host.main && !gatewayLetsIn(ticket)) return CGP_STATUS_FAILURE;
  gate = Gate{};
  gate.front = s;
  gate.client = connOf(s);
  if (CgpFailed(CgpCreateSession(CGP_SESSION_FORWARDING_CLIENT, nullptr, &gate.fwd)) ||
      CgpFailed(CgpCreateSession(CGP_SESSION_SERVER, nullptr, &gate.inner)))
    return CGP_STATUS_FAILURE;
  CGPSTATUS r = CgpForwardSession(gate.fwd, s, ticket, nullptr);
  std::fprintf(stderr, "cgphost: gateway forwards the session: %x\n", unsigned(r));
  return CgpFailed(r) ? CGP_STATUS_FAILURE : CGP_STATUS_SUCCESS;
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
  if (host.main && s == gate.inner) return CGP_STATUS_INVALID_STATE_ERROR;  // the gateway serves one session
  CgpReliabilityParams p = hostParams(rel);
  CgpKeepAlive ka{3000, 3000};
  host.main = s;
  host.connection = nullptr;
  host.opened = std::chrono::steady_clock::now();
  CgpSecurityTicket ticket{0, uint16_t(host.ticket.size()), reinterpret_cast<const uint8_t*>(host.ticket.data())};
  return CgpAcceptSession(s, host.ticket.empty() ? nullptr : &ticket, rel ? &p : nullptr, &ka, n, services);
}
CGPSTATUS resumed(CGPSESSIONHANDLE, const CgpSecurityTicket*, const CgpReliabilityParams*) {
  return CGP_STATUS_INVALID_STATE_ERROR;
}
CGPSTATUS resumeRequest(CGPSESSIONHANDLE s, const CgpSecurityTicket*, const CgpReliabilityParams* rel) {
  if (s && s == gate.inner && rel) {
    gate.resumeAsked = true;
    gate.resume = *rel;
    return CGP_STATUS_SUCCESS;
  }
  Conn* c = connOf(s);
  if (!c || !rel) return CGP_STATUS_INVALID_STATE_ERROR;
  c->resumeRequested = true;
  c->record = *rel;
  return CGP_STATUS_SUCCESS;
}
CGPSTATUS trace(CGPSESSIONHANDLE, const char*) { return CGP_STATUS_SUCCESS; }
CGPSTATUS writeData(CGPSESSIONHANDLE s, CGP_BUFFER* chain) {
  if (s && (s == gate.fwd || (s == gate.inner && !gate.connected))) {
    std::vector<uint8_t> bytes;
    for (CGP_BUFFER* b = chain; b; b = b->next) bytes.insert(bytes.end(), b->begin, b->end);
    gate.queue.emplace_back(s == gate.fwd ? gate.inner : gate.fwd, std::move(bytes));
    return CGP_STATUS_SUCCESS;
  }
  int fd = -1;
  if (s && s == gate.inner) {
    fd = gate.client ? gate.client->fd : -1;
  } else {
    auto it = host.fdOf.find(s);
    if (it != host.fdOf.end()) fd = it->second;
  }
  for (CGP_BUFFER* b = chain; b; b = b->next) writeAll(fd, b->begin, size_t(b->end - b->begin));
  return CGP_STATUS_SUCCESS;
}

CGPSTATUS pxClosed(CGPSESSIONHANDLE, TcpProxyConnection* c, uint16_t) {
  if (c == host.connection) host.connection = nullptr;
  // The client closed the proxied stream: so does the forwarded one, as the
  // session host expects at the end of a session.
  if (host.forwardFd >= 0) {
    ::close(host.forwardFd);
    host.forwardFd = -1;
  }
  return CGP_STATUS_SUCCESS;
}
CGPSTATUS pxRequest(CGPSESSIONHANDLE s, TcpProxyConnection* c, uint16_t, const char* address, uint16_t type,
                    uint16_t* response) {
  std::fprintf(stderr, "cgphost: proxy connection to %s type %u\n", address, unsigned(type));
  host.connection = c;
  *response = 0;
  if (!host.forwardHost.empty() && host.forwardFd < 0) {
    host.forwardFd = connectForward();
    if (host.forwardFd < 0) {
      std::fprintf(stderr, "cgphost: cannot reach %s:%d\n", host.forwardHost.c_str(), host.forwardPort);
      *response = 1;
    } else {
      std::fprintf(stderr, "cgphost: forwarding to %s:%d\n", host.forwardHost.c_str(), host.forwardPort);
    }
  }
  return CGP_STATUS_SUCCESS;
}
CGPSTATUS pxResponse(CGPSESSIONHANDLE, TcpProxyConnection*, uint16_t) { return CGP_STATUS_SUCCESS; }
CGPSTATUS pxData(CGPSESSIONHANDLE, TcpProxyConnection*, CGP_BUFFER* chain) {
  for (CGP_BUFFER* b = chain; b; b = b->next) {
    if (host.forwardFd >= 0)
      writeAll(host.forwardFd, b->begin, size_t(b->end - b->begin));
    else if (host.forwardHost.empty())
      host.echo.append(reinterpret_cast<const char*>(b->begin), size_t(b->end - b->begin));
    host.received += uint64_t(b->end - b->begin);
  }
  return CGP_STATUS_SUCCESS;
}

const UPCallbacks kUp = {sizeof(UPCallbacks), cancelTimer, fwdOpened, fwdRequest, getBuffer, addRef, release,
                         closed, closing, accepted, openRequest, resumed, resumeRequest, startTimer, trace, writeData,
                         nullptr};
const TcpProxyUPCallbacks kProxyUp = {sizeof(TcpProxyUPCallbacks), pxClosed, pxRequest, pxResponse, pxData};

bool feedSession(CGPSESSIONHANDLE session, const uint8_t* data, size_t n) {
  CGP_BUFFER* b = nullptr;
  getBuffer(nullptr, 0, uint32_t(n), &b);
  std::memcpy(b->begin, data, n);
  b->end = b->begin + n;
  CGPSTATUS r = CgpDataArrived(session, b);
  if (CgpFailed(r)) {
    release(nullptr, b);
    std::fprintf(stderr, "cgphost: session failed: %x\n", unsigned(r));
    return false;
  }
  return true;
}

bool feed(Conn* c, const uint8_t* data, size_t n) {
  // Through the gateway once it has connected the client: the stream is
  // the served session's.
  if (c == gate.client && gate.connected) return feedSession(gate.inner, data, n);
  return feedSession(c->session, data, n);
}

// What the gateway's two sessions wrote to each other; once the client is
// connected, what the served session wrote before goes to the client.
void pumpGate() {
  while (!gate.queue.empty()) {
    auto [to, bytes] = std::move(gate.queue.front());
    gate.queue.erase(gate.queue.begin());
    if (to == gate.fwd && gate.connected) {
      if (gate.client) writeAll(gate.client->fd, bytes.data(), bytes.size());
      continue;
    }
    if (!feedSession(to, bytes.data(), bytes.size())) return;
  }
}

void dropSession(Conn* c) {
  if (!c->session) return;
  host.fdOf.erase(c->session);
  host.connOf.erase(c->session);
  CgpDestroySession(c->session);
  c->session = nullptr;
}

// The ticket a resume through the gateway must show: the renewed one,
// behind the first one's version and authority when it has none itself.
std::string renewedWhole() {
  if (host.renewedTicket.find(';') != std::string::npos) return host.renewedTicket;
  size_t last = host.ticket.rfind(';');
  return (last == std::string::npos ? std::string() : host.ticket.substr(0, last + 1)) + host.renewedTicket;
}

// Whether the gateway forwards a resume, by its security ticket (never
// printed).
bool gatewayLetsIn(const CgpSecurityTicket* ticket) {
  std::string shown;
  if (ticket && ticket->data) shown.assign(reinterpret_cast<const char*>(ticket->data), ticket->usTicketDataLength);
  const char* refused = nullptr;
  if (shown.empty()) refused = "no ticket";
  else if (shown == host.ticket) refused = "the first ticket, which was renewed";
  else if (host.renewedTicket.empty() || shown != renewedWhole()) refused = "an unknown ticket";
  if (refused) {
    std::fprintf(stderr, "cgphost: gateway refused a resume with %s\n", refused);
    return false;
  }
  std::fprintf(stderr, "cgphost: gateway lets a resume in with the renewed ticket\n");
  return true;
}

// Whether a resume names the session this host serves.
bool knownCookie(const CgpReliabilityParams& record) {
  if (host.expired) {
    std::fprintf(stderr, "cgphost: resume of a session past its reliability timeout refused\n");
    return false;
  }
  if (host.main && record.reconnectTicketLength == sizeof kCookie &&
      std::memcmp(record.reconnectTicket, kCookie, sizeof kCookie) == 0)
    return true;
  std::fprintf(stderr, "cgphost: resume with an unknown reconnect ticket refused\n");
  return false;
}

// A fresh session asked to resume the one this host serves: the main session
// moves to this connection.
bool takeOver(Conn* c) {
  c->resumeRequested = false;
  if (!knownCookie(c->record)) return false;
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
  host.away = {};
  return !CgpFailed(r);
}

// The resume forwarded through the gateway: the served session takes the
// place of the fresh one that got it, and its answer goes back the way the
// resume came, with the ticket for the next one.
bool takeOverThroughGateway() {
  gate.resumeAsked = false;
  if (!knownCookie(gate.resume)) return false;
  CgpReliabilityParams accept = hostParams(nullptr);
  accept.nextExpectedSequence = gate.resume.nextExpectedSequence;
  CgpDestroySession(gate.inner);
  gate.inner = host.main;
  if (CgpSessionState(host.main) == 11) CgpSuspendSession(host.main);
  const std::string next = renewedWhole();
  CgpSecurityTicket ticket{0, uint16_t(next.size()), reinterpret_cast<const uint8_t*>(next.data())};
  CGPSTATUS r = CgpAcceptResumedSession(host.main, &ticket, &accept);
  std::fprintf(stderr, "cgphost: resumed through the gateway at %u: %x\n", unsigned(accept.nextExpectedSequence),
               unsigned(r));
  host.away = {};
  return !CgpFailed(r);
}

// The client's connection through the gateway ended: the served session
// waits for a resume, and the rest of that connection's sessions go.
void endGatewayLeg() {
  if (host.main && CgpSessionState(host.main) == 11) CgpSuspendSession(host.main);
  if (host.main && host.away == std::chrono::steady_clock::time_point{}) host.away = std::chrono::steady_clock::now();
  if (gate.fwd) CgpDestroySession(gate.fwd);
  if (gate.inner && gate.inner != host.main) CgpDestroySession(gate.inner);
  gate = Gate{};  // the client's own session goes with its connection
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
    else if (std::strcmp(argv[i], "--drop-after") == 0 && i + 1 < argc) host.dropAfter = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--down") == 0 && i + 1 < argc) host.down = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--ticket") == 0 && i + 1 < argc) host.ticket = argv[++i];
    else if (std::strcmp(argv[i], "--renewed-ticket") == 0 && i + 1 < argc) host.renewedTicket = argv[++i];
    else if (std::strcmp(argv[i], "--forward") == 0 && i + 1 < argc) {
      std::string target = argv[++i];
      size_t colon = target.rfind(':');
      if (colon == std::string::npos) {
        std::fprintf(stderr, "cgphost: --forward wants HOST:PORT\n");
        return 2;
      }
      host.forwardHost = target.substr(0, colon);
      host.forwardPort = std::atoi(target.c_str() + colon + 1);
    }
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
  auto listen = [&port] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      ::close(fd);
      return -1;
    }
    // Port 0: the kernel's choice, kept when the listener comes back.
    port = ntohs(a.sin_port);
    return fd;
  };
  int listener = listen();
  if (listener < 0) {
    std::perror("cgphost: listen");
    return 1;
  }
  std::chrono::steady_clock::time_point downUntil{};
  std::printf("cgphost ready %d\n", port);
  std::fflush(stdout);

  std::vector<Conn*> conns;
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    // The cut: the client's connection goes and nothing is taken for a while.
    if (!host.dropped && host.dropAfter >= 0 && host.main && host.opened != std::chrono::steady_clock::time_point{} &&
        now - host.opened >= std::chrono::duration<double>(host.dropAfter)) {
      host.dropped = true;
      std::fprintf(stderr, "cgphost: dropping the client's connection for %g s\n", host.down);
      for (Conn* c : conns) ::shutdown(c->fd, SHUT_RDWR);
      ::close(listener);
      listener = -1;
      downUntil = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(host.down));
    }
    // A session no resume took up within its reliability timeout ends, as
    // a host's does: the session host behind it sees its connection close.
    if (host.ttl > 0 && !host.expired && host.away != std::chrono::steady_clock::time_point{} &&
        now - host.away >= std::chrono::seconds(host.ttl)) {
      host.expired = true;
      std::fprintf(stderr, "cgphost: no resume within %d s: the session ends\n", host.ttl);
      if (host.forwardFd >= 0) {
        ::close(host.forwardFd);
        host.forwardFd = -1;
      }
    }
    if (listener < 0 && now >= downUntil) {
      listener = listen();
      if (listener >= 0) std::fprintf(stderr, "cgphost: taking connections again\n");
    }
    std::vector<pollfd> fds{{listener, short(listener >= 0 ? POLLIN : 0), 0}};
    for (Conn* c : conns) fds.push_back({c->fd, POLLIN, 0});
    if (host.forwardFd >= 0) fds.push_back({host.forwardFd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), 20);
    if (host.forwardFd >= 0 && (fds.back().revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = ::recv(host.forwardFd, buffer.data(), buffer.size(), 0);
      if (n > 0) {
        host.echo.append(reinterpret_cast<const char*>(buffer.data()), size_t(n));
      } else {
        // The session host is done: so is the proxied connection.
        ::close(host.forwardFd);
        host.forwardFd = -1;
        host.forwardClosed = true;
      }
    }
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
        if (c == gate.client) endGatewayLeg();
        if (c->session == host.main && host.main) {
          // The connection of the served session broke: wait for a resume.
          if (CgpSessionState(host.main) == 11) CgpSuspendSession(host.main);
          if (host.away == std::chrono::steady_clock::time_point{}) host.away = now;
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
    if (listener >= 0 && (fds[0].revents & POLLIN)) {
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
    pumpGate();
    if (gate.resumeAsked) {
      if (takeOverThroughGateway()) {
        pumpGate();
      } else if (Conn* c = gate.client) {
        ::shutdown(c->fd, SHUT_RDWR);  // read as the end of its connection next time round
      }
    }
    runTimers();
    sendEcho();
    if (host.forwardClosed && host.echo.empty() && host.main && host.connection && CgpSessionState(host.main) == 11) {
      host.proxy->TcpProxyCloseConnection(host.main, host.connection, 0);
      host.connection = nullptr;
      host.forwardClosed = false;
    }
  }
}
