#include "transport/winsock.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>

#include "platform/reachability.h"
#include "runtime/log/orv_log.h"
#include "runtime/log/trace.h"
#include "runtime/time.h"
#include "transport/socket_ops.h"
#include "transport/td_profile.h"
#include "transport/udt.h"

std::atomic<int32_t> UdtInUse{0};
std::atomic<int32_t> gWsUdpMode{0};

namespace {

constexpr int kTraceClass = 0x10;
constexpr int kTraceError = 1;
constexpr int kTraceInfo = 4;

// Host errno -> the original platform's number.
struct ErrnoRow {
  int host;
  int original;
};
constexpr ErrnoRow kErrnoRows[] = {
    {EINTR, 4},          {EBADF, 9},          {EACCES, 13},         {EFAULT, 14},
    {EINVAL, 22},        {EMFILE, 24},        {EPIPE, 32},          {EAGAIN, 35},
    {EINPROGRESS, 36},   {EALREADY, 37},      {ENOTSOCK, 38},       {EDESTADDRREQ, 39},
    {EMSGSIZE, 40},      {EPROTOTYPE, 41},    {ENOPROTOOPT, 42},    {EPROTONOSUPPORT, 43},
    {ESOCKTNOSUPPORT, 44}, {EOPNOTSUPP, 102}, {EPFNOSUPPORT, 46},   {EAFNOSUPPORT, 47},
    {EADDRINUSE, 48},    {EADDRNOTAVAIL, 49}, {ENETDOWN, 50},       {ENETUNREACH, 51},
    {ENETRESET, 52},     {ECONNABORTED, 53},  {ECONNRESET, 54},     {ENOBUFS, 55},
    {EISCONN, 56},       {ENOTCONN, 57},      {ESHUTDOWN, 58},      {ETOOMANYREFS, 59},
    {ETIMEDOUT, 60},     {ECONNREFUSED, 61},  {ELOOP, 62},          {ENAMETOOLONG, 63},
    {EHOSTDOWN, 64},     {EHOSTUNREACH, 65},  {ENOTEMPTY, 66},      {EUSERS, 68},
    {EDQUOT, 69},        {ESTALE, 70},        {EREMOTE, 71},
};
constexpr int kOrigEInProgress = 36;
constexpr int kOrigEIsConn = 56;
constexpr int kOrigENetUnreach = 51;
constexpr int kOrigEConnReset = 54;
constexpr int kOrigEBadF = 9;

// Library codes of the reliable-UDP library.
constexpr int kUdtSetupTimeout = -2;
constexpr int kUdtBroken = -7;
constexpr int kUdtNoMemory = -11;
constexpr int kUdtNoBuffer = -33;
constexpr int kUdtNoData = -34;
constexpr int kUdtTimeout = -35;
constexpr int kUdtSystemErrorBase = 0x1000000;
constexpr int kUdtTlsErrorBase = 0x2000000;
constexpr int kUdtOptMss = 0, kUdtOptSndSyn = 1, kUdtOptRcvSyn = 2, kUdtOptFlightFlag = 4, kUdtOptSndBuf = 5,
              kUdtOptRcvBuf = 6, kUdtOptUdpSndBuf = 8, kUdtOptUdpRcvBuf = 9, kUdtOptSsl = 13,
              kUdtOptNsghaTimeout = 14;
std::atomic<int32_t (*)()> gReadUdpStack{nullptr};

int originalFromHost(int e) {
  for (auto& r : kErrnoRows)
    if (r.host == e) return r.original;
  return -1;
}

struct OptionRow {
  int wsLevel, wsOption, hostLevel, hostOption;
};
constexpr OptionRow kOptions[] = {
    {kWsSolSocket, kWsSoKeepAlive, SOL_SOCKET, SO_KEEPALIVE}, {kWsSolSocket, kWsSoReuseAddr, SOL_SOCKET, SO_REUSEADDR},
    {kWsSolSocket, kWsSoSndBuf, SOL_SOCKET, SO_SNDBUF},       {kWsSolSocket, kWsSoRcvBuf, SOL_SOCKET, SO_RCVBUF},
    {kWsSolSocket, kWsSoError, SOL_SOCKET, SO_ERROR},         {kWsIpProtoTcp, kWsTcpNoDelay, IPPROTO_TCP, TCP_NODELAY},
    {kWsIpProtoTcp, kWsTcpMaxSeg, IPPROTO_TCP, TCP_MAXSEG},  {kWsSolSocket, kWsSoBroadcast, SOL_SOCKET, SO_BROADCAST},
};
const OptionRow* findOption(int level, int option) {
  for (auto& r : kOptions)
    if (r.wsLevel == level && r.wsOption == option) return &r;
  return nullptr;
}

struct FlagRow {
  int ws, host;
};
constexpr FlagRow kMsgFlags[] = {{kWsMsgOob, MSG_OOB}, {kWsMsgPeek, MSG_PEEK}, {kWsMsgDontWait, MSG_DONTWAIT}};
constexpr FlagRow kAiFlags[] = {{kWsAiPassive, AI_PASSIVE},
                                {kWsAiCanonName, AI_CANONNAME},
                                {kWsAiNumericHost, AI_NUMERICHOST},
                                {kWsAiAddrConfig, AI_ADDRCONFIG},
                                {kWsAiNumericServ, AI_NUMERICSERV}};
constexpr FlagRow kSockTypes[] = {{kWsSockStream, SOCK_STREAM}, {kWsSockDgram, SOCK_DGRAM}};
struct EaiRow {
  int host, ws;
};
constexpr EaiRow kEaiRows[] = {{EAI_AGAIN, kWsEaiAgain}, {EAI_BADFLAGS, 3}, {EAI_FAIL, 4},    {EAI_FAMILY, 5},
                               {EAI_MEMORY, 6},          {EAI_NONAME, 8},   {EAI_SERVICE, 9}, {EAI_SOCKTYPE, 10},
                               {EAI_SYSTEM, 11}};

template <size_t N>
int mapFlags(const FlagRow (&rows)[N], int flags, bool toHost) {
  int out = 0;
  for (auto& r : rows)
    if (flags & (toHost ? r.ws : r.host)) out |= toHost ? r.host : r.ws;
  return out;
}
template <size_t N>
int mapValue(const FlagRow (&rows)[N], int value, bool toHost) {
  for (auto& r : rows)
    if ((toHost ? r.ws : r.host) == value) return toHost ? r.host : r.ws;
  return toHost ? -1 : 0;
}

thread_local int tLastError = 0;

struct MappedSocket {
  int descriptor;
  int tlsError;
  // Linux cannot set SO_ERROR: an error left pending on the socket lives here.
  int pendingError;
};

struct MonitorRecord {
  int socket;  // 0 = free
  int length;
  uint8_t address[kWsAddrSize];
  uint8_t reachable;
};
constexpr int kMonitorCount = 16;

struct WsState {
  std::mutex lock;
  KeyedList* map = nullptr;
  int startups = 0;
  std::mt19937 random{std::random_device{}()};
  MonitorRecord* monitors = nullptr;
  bool udtSsl = false;
};
WsState& ws() {
  static WsState* s = new WsState;  // process-wide; outlives static destructors
  return *s;
}

void freeRecord(void* value) { delete static_cast<MappedSocket*>(value); }

void setPlatformError(int original) { tLastError = WsErrorFromOriginal(original); }
void setHostError(int e) { tLastError = WsErrorFromErrno(e); }
void setUdtError() { tLastError = WsErrorFromUdt(udt_getlasterror_code()); }

// A copy of the record's fields, taken under the map lock.
bool lookup(int s, MappedSocket* out) {
  if (s == INVALID_SOCKET) {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "socket == INVALID_SOCKET!");
    return false;
  }
  std::lock_guard<std::mutex> g(ws().lock);
  void* v = nullptr;
  if (!KeyedList_find(ws().map, s, &v) || !v) {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "lFindEntry Did not find socket in the map");
    return false;
  }
  *out = *static_cast<MappedSocket*>(v);
  return true;
}

bool isUdt(const MappedSocket& r) { return r.descriptor != -1 && UdtInUse.load() != 0; }

// The descriptor of a platform socket, or -1 with 10009 set.
int platformSocket(int s, MappedSocket* rec = nullptr) {
  MappedSocket r{};
  if (!lookup(s, &r) || r.descriptor == -1) {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Invalid socket parameter");
    setPlatformError(kOrigEBadF);
    return -1;
  }
  if (isUdt(r)) {
    RXP_TRACE(kTraceClass, kTraceError, "Non-TCP socket parameter provided to method that only support TCP sockets!");
    setPlatformError(kOrigEBadF);
    return -1;
  }
  if (rec) *rec = r;
  return r.descriptor;
}

int addMappedSocket(MappedSocket* record) {
  std::lock_guard<std::mutex> g(ws().lock);
  if (!ws().map) {
    RXP_TRACE(kTraceClass, kTraceError, "Error while creating list");
    return -1;
  }
  int id = 0;
  do {
    id = int(ws().random() % 2147483647u);
  } while (id == 0 || KeyedList_find(ws().map, id, nullptr));
  if (KeyedList_insert(ws().map, id, record, freeRecord) != 0) {
    RXP_TRACE(kTraceClass, kTraceError, "lAddEntry failed!");
    return -1;
  }
  return id;
}

void releaseMonitor(int s) {
  std::lock_guard<std::mutex> g(ws().lock);
  MonitorRecord* m = ws().monitors;
  if (!m) return;
  for (int i = 0; i < kMonitorCount; ++i) {
    if (m[i].socket != s) continue;
    for (int j = i; j + 1 < kMonitorCount; ++j) m[j] = m[j + 1];
    m[kMonitorCount - 1] = MonitorRecord{};
    return;
  }
}

bool takeMonitor(int s, const uint8_t* address, int length) {
  std::lock_guard<std::mutex> g(ws().lock);
  if (!ws().monitors) ws().monitors = new (std::nothrow) MonitorRecord[kMonitorCount]();
  MonitorRecord* m = ws().monitors;
  if (!m) return false;
  for (int i = 0; i < kMonitorCount; ++i) {
    if (m[i].socket != 0) continue;
    m[i].socket = s;
    m[i].length = length;
    std::memcpy(m[i].address, address, std::min<size_t>(size_t(length), kWsAddrSize));
    m[i].address[0] = uint8_t(length);
    m[i].reachable = 1;
    return true;
  }
  return false;
}

bool isNetworkReachable(const uint8_t* address, int length) {
  if (address[1] == kWsAfInet6) return true;
  if (address[1] != kWsAfInet || length == 0) {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Invalid parameter passed to isNetworkReachable");
    return false;
  }
  sockaddr_storage ss;
  socklen_t len = 0;
  if (!WsAddrToHost(address, length, &ss, &len)) {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Invalid parameter passed to isNetworkReachable");
    return false;
  }
  if (!platform::addressReachability(reinterpret_cast<sockaddr*>(&ss), len).reachable) {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "SCNetworkReachabilityGetFlags found address unreachable");
    return false;
  }
  return true;
}

}  // namespace

int WsErrorFromOriginal(int e) {
  if (e < 4 || e > 102) return WSAEINVAL;
  switch (e) {
    case 4: return WSAEINTR;
    case 9: return WSAEBADF;
    case 13: return WSAEACCES;
    case 14: return WSAEFAULT;
    case 24: return WSAEMFILE;
    case 32: return WSAECONNRESET;
    case 102: return WSAEOPNOTSUPP;
    default: break;
  }
  if ((e >= 35 && e <= 44) || (e >= 46 && e <= 71)) return 10000 + e;
  return WSAEINVAL;
}

int WsErrorFromErrno(int e) { return WsErrorFromOriginal(originalFromHost(e)); }

int WsOriginalErrno(int e) { return originalFromHost(e); }

int WsHostErrno(int original) {
  for (auto& r : kErrnoRows)
    if (r.original == original) return r.host;
  return 0;
}

int WsErrorFromUdt(int c) {
  // A failed system call of the library: -(0x1000000 + errno), Linux numbers.
  if (c <= -kUdtSystemErrorBase && c > -kUdtTlsErrorBase) return WsErrorFromErrno(-c - kUdtSystemErrorBase);
  switch (c) {
    case 0: return 0;
    case kUdtSetupTimeout:
    case kUdtTimeout: return WSAETIMEDOUT;
    case kUdtNoBuffer:
    case kUdtNoData: return WSAEWOULDBLOCK;
    case kUdtNoMemory: return WSAENOBUFS;
    case kUdtBroken: return WSAENOTCONN;
    default: return WSAEINVAL;
  }
}

int WSAStartup() {
  tLastError = 0;
  std::lock_guard<std::mutex> g(ws().lock);
  if (ws().startups == 0) {
    ws().map = KeyedList_create();
    if (!ws().map) {
      AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Failed to create socket map!");
      return WSASYSNOTREADY;
    }
    // Without the library a UDP mode only makes the UDP attempt fail, which
    // falls back to TCP; the TCP session must still start.
    if (gWsUdpMode.load() != 0 && Udt_getApi()) {
      if (udt_startup() != 0) {
        AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "udt_startup failed! Error: %d", udt_getlasterror_code());
        KeyedList_destroy(ws().map);
        ws().map = nullptr;
        return WSASYSNOTREADY;
      }
      udt_setLogFunction(reinterpret_cast<void*>(&UDTLogFunc));
    }
  }
  ++ws().startups;
  return 0;
}

int WSACleanup() {
  tLastError = 0;
  std::lock_guard<std::mutex> g(ws().lock);
  if (ws().startups <= 0) {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "WSACleanup called too many times!");
    return 0;
  }
  if (--ws().startups > 0) return 0;
  int rc = 0;
  if (gWsUdpMode.load() != 0 && Udt_getApi() && udt_cleanup() != 0) {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "udt_cleanup failed! Error: %d", udt_getlasterror_code());
    rc = WSAENETDOWN;
  }
  KeyedList_destroy(ws().map);
  ws().map = nullptr;
  return rc;
}

int WSAGetLastError() { return tLastError; }
void SetLastSocketError(int error) { tLastError = error; }

int mac_socket(int family, int type, int protocol) {
  tLastError = 0;
  int descriptor = -1;
  if (UdtInUse.load() == 0) {
    int hostFamily = WsFamilyToHost(family);
    int hostType = mapValue(kSockTypes, type, true);
    if (hostFamily < 0 || hostType < 0) {
      tLastError = hostFamily < 0 ? WSAEAFNOSUPPORT : WSAESOCKTNOSUPPORT;
      return INVALID_SOCKET;
    }
    descriptor = ::socket(hostFamily, hostType | SOCK_CLOEXEC, protocol);
    if (descriptor < 0) {
      setHostError(errno);
      return INVALID_SOCKET;
    }
  } else {
    descriptor = udt_socket(family, 1);
    if (descriptor < 0) {
      AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "udt_socket failed: %s", udt_getlasterror_desc());
      setUdtError();
      return INVALID_SOCKET;
    }
    if (UdtTransport_InitSocketOptions(descriptor) != 0) {
      setUdtError();
      udt_close(descriptor);
      return INVALID_SOCKET;
    }
  }
  auto* record = new (std::nothrow) MappedSocket{descriptor, 0, 0};
  int id = record ? addMappedSocket(record) : -1;
  if (id == -1) {
    delete record;
    if (UdtInUse.load()) udt_close(descriptor);
    else ::close(descriptor);
    tLastError = WSAENOBUFS;
    return INVALID_SOCKET;
  }
  AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Return hSocket: %u, socket to be returned: %u", unsigned(descriptor),
           unsigned(id));
  return id;
}

namespace {

// A TCP connect that gives up after timeoutMs: non-blocking for its
// duration, then back to the socket's own mode.
int connectBounded(int descriptor, const sockaddr_storage& ss, socklen_t hostLength, int timeoutMs) {
  int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0) {
    setHostError(errno);
    return SOCKET_ERROR;
  }
  if (!(flags & O_NONBLOCK)) ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
  auto restore = [&] {
    if (!(flags & O_NONBLOCK)) ::fcntl(descriptor, F_SETFL, flags);
  };
  int rc;
  do {
    rc = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&ss), hostLength);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0 || originalFromHost(errno) == kOrigEIsConn) {
    restore();
    return 0;
  }
  if (originalFromHost(errno) != kOrigEInProgress) {
    int e = errno;
    restore();
    setPlatformError(originalFromHost(e));
    return SOCKET_ERROR;
  }
  const uint32_t deadline = Time_getMilliseconds() + uint32_t(timeoutMs);
  for (;;) {
    int left = int32_t(deadline - Time_getMilliseconds());
    if (left <= 0) {
      restore();
      tLastError = WSAETIMEDOUT;
      return SOCKET_ERROR;
    }
    pollfd p{descriptor, POLLOUT, 0};
    int n = ::poll(&p, 1, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      restore();
      setHostError(e);
      return SOCKET_ERROR;
    }
    if (n == 0) continue;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    restore();
    if (error == 0) return 0;
    setPlatformError(originalFromHost(error));
    return SOCKET_ERROR;
  }
}

}  // namespace

int mac_connect(int s, const uint8_t* address, int length) { return mac_connectWithin(s, address, length, -1); }

int mac_connectWithin(int s, const uint8_t* address, int length, int timeoutMs) {
  tLastError = 0;
  MappedSocket r{};
  if (!lookup(s, &r) || r.descriptor == -1 || !address) {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Invalid socket parameter");
    setPlatformError(kOrigEBadF);
    return SOCKET_ERROR;
  }
  if (!isNetworkReachable(address, length)) {
    setPlatformError(kOrigENetUnreach);
    return SOCKET_ERROR;
  }
  bool monitored = takeMonitor(s, address, length);
  sockaddr_storage ss;
  socklen_t hostLength = 0;
  if (isUdt(r)) {
    if (address[1] == kWsAfInet6) {
      AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Currently udt does not support IPV6 returning EAFNOSUPPORT");
      tLastError = WSAEINVAL;
      return 47;
    }
    int rc = udt_connect(r.descriptor, address, length);
    // The library answers -1 and leaves its code to be asked for.
    if (rc == -1) rc = udt_getlasterror_code();
    if (rc == 0) {
      int off = 0;
      if (udt_setsockopt(r.descriptor, 0, kUdtOptSndSyn, &off, 4) != 0 ||
          udt_setsockopt(r.descriptor, 0, kUdtOptRcvSyn, &off, 4) != 0) {
        AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "WSTCP: udt_setsockopt failed hSocket %x, rc %u", r.descriptor,
                 unsigned(udt_getlasterror_code()));
        setUdtError();
        return SOCKET_ERROR;
      }
      AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Monitoring of UDT sockets is not currently supported.");
      return 0;
    }
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "tcpSocket: 0x%p, udt_connect failed: %s", (void*)nullptr,
             udt_getlasterror_desc());
    unsigned magnitude = unsigned(rc < 0 ? -int64_t(rc) : rc);
    unsigned cls = magnitude >> 24, low = magnitude & 0xFFFFFF;
    if (cls == 1) {
      setHostError(int(low));  // the library's system errors carry Linux errno numbers
    } else if (cls == 2) {
      std::lock_guard<std::mutex> g(ws().lock);
      void* v = nullptr;
      if (KeyedList_find(ws().map, s, &v) && v) static_cast<MappedSocket*>(v)->tlsError = int(low);
      tLastError = 0;
    } else {
      tLastError = WsErrorFromUdt(rc);
    }
    return SOCKET_ERROR;
  }
  if (!WsAddrToHost(address, length, &ss, &hostLength)) {
    tLastError = WSAEAFNOSUPPORT;
    return SOCKET_ERROR;
  }
  if (timeoutMs >= 0) {
    if (connectBounded(r.descriptor, ss, hostLength, timeoutMs) != 0) return SOCKET_ERROR;
    tLastError = 0;
    return 0;
  }
  for (;;) {
    if (::connect(r.descriptor, reinterpret_cast<sockaddr*>(&ss), hostLength) == 0) break;
    int original = originalFromHost(errno);
    if (original == kOrigEIsConn) break;
    if (original == kOrigEInProgress) {
      pollfd p{r.descriptor, POLLOUT, 0};
      int n;
      do {
        n = ::poll(&p, 1, 10000);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        setHostError(errno);
        return SOCKET_ERROR;
      }
      continue;  // the next connect reports the outcome
    }
    if (errno == EINTR) continue;
    setPlatformError(original);
    return SOCKET_ERROR;
  }
  tLastError = 0;
  (void)monitored;  // the platform offers no per-connection monitor; the record only marks it reachable
  return 0;
}

int mac_bind(int s, const uint8_t* address, int length) {
  tLastError = 0;
  int fd = platformSocket(s);
  if (fd < 0) return SOCKET_ERROR;
  sockaddr_storage ss;
  socklen_t len = 0;
  if (!WsAddrToHost(address, length, &ss, &len)) {
    tLastError = WSAEAFNOSUPPORT;
    return SOCKET_ERROR;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    setHostError(errno);
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "ERROR from bind.");
    return SOCKET_ERROR;
  }
  return 0;
}

int mac_send(int s, const void* data, int length, int flags) {
  tLastError = 0;
  MappedSocket r{};
  if (!lookup(s, &r) || r.descriptor == -1) {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Invalid socket parameter");
    setPlatformError(kOrigEBadF);
    return SOCKET_ERROR;
  }
  int result;
  if (isUdt(r)) {
    result = udt_send(r.descriptor, data, length, 0);
    if (result < 0) setUdtError();
  } else {
    ssize_t n = ::send(r.descriptor, data, size_t(length), mapFlags(kMsgFlags, flags, true) | MSG_NOSIGNAL);
    result = n < 0 ? SOCKET_ERROR : int(n);
    if (n < 0) setHostError(errno);
  }
  AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Return result %d.", result);
  return result;
}

int mac_sendto(int s, const void* data, int length, int flags, const uint8_t* address, int addressLength) {
  tLastError = 0;
  int fd = platformSocket(s);
  if (fd < 0) return SOCKET_ERROR;
  sockaddr_storage ss;
  socklen_t len = 0;
  const sockaddr* to = nullptr;
  if (address) {
    if (!WsAddrToHost(address, addressLength, &ss, &len)) {
      tLastError = WSAEAFNOSUPPORT;
      return SOCKET_ERROR;
    }
    to = reinterpret_cast<sockaddr*>(&ss);
  }
  ssize_t n = ::sendto(fd, data, size_t(length), mapFlags(kMsgFlags, flags, true) | MSG_NOSIGNAL, to, len);
  if (n < 0) {
    setHostError(errno);
    return SOCKET_ERROR;
  }
  return int(n);
}

namespace {
// What a stream read's answer means to the caller: the count, or an error
// with the end of the stream as a reset.
int streamReadResult(ssize_t n) {
  if (n > 0) return int(n);
  if (n == 0) {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT",
             "Winsock recv(): Server performed an orderly shutdown (ECONNRESET). result: %d.", 0);
    setPlatformError(kOrigEConnReset);
    return SOCKET_ERROR;
  }
  setHostError(errno);
  return SOCKET_ERROR;
}
}  // namespace

int mac_recv(int s, void* buffer, int size, int flags) {
  tLastError = 0;
  MappedSocket r{};
  if (!lookup(s, &r) || r.descriptor == -1) {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Invalid socket parameter");
    setPlatformError(kOrigEBadF);
    return SOCKET_ERROR;
  }
  if (isUdt(r)) {
    int n = udt_recv(r.descriptor, buffer, size, 0);
    if (n < 0) {
      int code = udt_getlasterror_code();
      if (code != kUdtNoData) AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Recv failure. errno: %d", code);
      tLastError = WsErrorFromUdt(code);
      return SOCKET_ERROR;
    }
    return n;
  }
  return streamReadResult(::recv(r.descriptor, buffer, size_t(size), mapFlags(kMsgFlags, flags, true)));
}

int mac_recvParts(int s, const iovec* parts, int count, int* offered) {
  tLastError = 0;
  *offered = 1;
  MappedSocket r{};
  if (count <= 1 || !lookup(s, &r) || r.descriptor == -1 || isUdt(r))
    return mac_recv(s, parts[0].iov_base, int(parts[0].iov_len), 0);
  *offered = count;
  msghdr m{};
  m.msg_iov = const_cast<iovec*>(parts);
  m.msg_iovlen = size_t(count);
  return streamReadResult(::recvmsg(r.descriptor, &m, 0));
}

int mac_recvfrom(int s, void* buffer, int size, int flags, uint8_t* address, int* addressLength) {
  tLastError = 0;
  int fd = platformSocket(s);
  if (fd < 0) return SOCKET_ERROR;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ssize_t n = ::recvfrom(fd, buffer, size_t(size), mapFlags(kMsgFlags, flags, true), reinterpret_cast<sockaddr*>(&ss),
                         &len);
  if (n < 0) {
    setHostError(errno);
    return SOCKET_ERROR;
  }
  if (address && WsAddrFromHost(reinterpret_cast<sockaddr*>(&ss), len, address) && addressLength)
    *addressLength = address[0];
  return int(n);
}

int closesocket(int s) {
  tLastError = 0;
  MappedSocket r{};
  if (!lookup(s, &r)) {
    setPlatformError(kOrigEBadF);
    return SOCKET_ERROR;
  }
  int rc = 0;
  if (isUdt(r)) {
    if (udt_close(r.descriptor) != 0) {
      setUdtError();
      rc = SOCKET_ERROR;
    }
  } else if (r.descriptor != -1 && ::close(r.descriptor) != 0) {
    setHostError(errno);
    rc = SOCKET_ERROR;
  }
  releaseMonitor(s);
  std::lock_guard<std::mutex> g(ws().lock);
  KeyedList_remove(ws().map, s);
  return rc;
}

int ioctlsocket(int s, unsigned long request, uint32_t* argument) {
  tLastError = 0;
  AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Entry: Socket: %d. Request: %d.", s, int(request));
  int fd = platformSocket(s);
  if (fd < 0) return SOCKET_ERROR;
  int rc = -1;
  if (request == kWsFionbio && argument) {
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) rc = fcntl(fd, F_SETFL, *argument ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK));
  } else if (request == kWsFionread && argument) {
    int count = 0;
    rc = ::ioctl(fd, FIONREAD, &count);
    if (rc == 0) *argument = uint32_t(count);
  } else {
    errno = EINVAL;
  }
  if (rc == -1) {
    setHostError(errno);
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "ERROR from ioctl.");
    return SOCKET_ERROR;
  }
  return 0;
}

int mac_getsockopt(int s, int level, int option, void* value, int* length) {
  tLastError = 0;
  int fd = platformSocket(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!value || !length) {
    tLastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  if (level == kWsSolSocket && option == kWsSoError && *length >= 4) {
    std::lock_guard<std::mutex> g(ws().lock);
    void* v = nullptr;
    if (KeyedList_find(ws().map, s, &v) && v && static_cast<MappedSocket*>(v)->pendingError != 0) {
      int32_t pending = static_cast<MappedSocket*>(v)->pendingError;
      static_cast<MappedSocket*>(v)->pendingError = 0;
      std::memcpy(value, &pending, 4);
      *length = 4;
      return 0;
    }
  }
  const OptionRow* row = findOption(level, option);
  if (!row) {
    tLastError = WSAENOPROTOOPT;
    return SOCKET_ERROR;
  }
  socklen_t len = socklen_t(*length);
  if (::getsockopt(fd, row->hostLevel, row->hostOption, value, &len) != 0) {
    setHostError(errno);
    return SOCKET_ERROR;
  }
  if (row->hostOption == SO_ERROR && row->hostLevel == SOL_SOCKET && len >= 4) {
    int32_t e;
    std::memcpy(&e, value, 4);
    e = e ? WsErrorFromErrno(e) : 0;
    std::memcpy(value, &e, 4);
  }
  *length = int(len);
  return 0;
}

int mac_setsockopt(int s, int level, int option, const void* value, int length) {
  tLastError = 0;
  int fd = platformSocket(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!value || length < 1) {
    tLastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  if (level == kWsSolSocket && option == kWsSoNoSigPipe) return 0;  // every send passes MSG_NOSIGNAL
  if (level == kWsSolSocket && option == kWsSoError) {
    if (length < 4) {
      tLastError = WSAEFAULT;
      return SOCKET_ERROR;
    }
    std::lock_guard<std::mutex> g(ws().lock);
    void* v = nullptr;
    if (KeyedList_find(ws().map, s, &v) && v) std::memcpy(&static_cast<MappedSocket*>(v)->pendingError, value, 4);
    return 0;
  }
  const OptionRow* row = findOption(level, option);
  if (!row) {
    tLastError = WSAENOPROTOOPT;
    return SOCKET_ERROR;
  }
  if (::setsockopt(fd, row->hostLevel, row->hostOption, value, socklen_t(length)) != 0) {
    setHostError(errno);
    return SOCKET_ERROR;
  }
  return 0;
}

int mac_getsockname(int s, uint8_t* address, int* length) {
  tLastError = 0;
  MappedSocket r{};
  if (!lookup(s, &r) || r.descriptor == -1 || !address || !length) {
    setPlatformError(kOrigEBadF);
    return SOCKET_ERROR;
  }
  if (isUdt(r)) {
    if (udt_getsockname(r.descriptor, address, length) != 0) {
      setUdtError();
      return SOCKET_ERROR;
    }
    return 0;
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(r.descriptor, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    setHostError(errno);
    return SOCKET_ERROR;
  }
  uint8_t full[kWsAddrSize];
  if (!WsAddrFromHost(reinterpret_cast<sockaddr*>(&ss), len, full)) {
    tLastError = WSAEAFNOSUPPORT;
    return SOCKET_ERROR;
  }
  int n = std::min(*length, int(kWsAddrSize));
  std::memcpy(address, full, size_t(n));
  *length = std::min<int>(n, full[0]);
  return 0;
}

int mac_gethostname(char* buffer, int size) {
  tLastError = 0;
  if (::gethostname(buffer, size_t(size)) != 0) {
    setHostError(errno);
    return SOCKET_ERROR;
  }
  return 0;
}

struct hostent* mac_gethostbyaddr(const void* bytes, int length, int family) {
  tLastError = 0;
  thread_local hostent entry;
  thread_local char storage[2048];
  hostent* result = nullptr;
  int herr = 0;
  int hostFamily = WsFamilyToHost(family);
  if (hostFamily > 0)
    gethostbyaddr_r(bytes, socklen_t(length), hostFamily, &entry, storage, sizeof storage, &result, &herr);
  if (result) return result;
  if (herr >= 1 && herr <= 4) {
    tLastError = 11000 + herr;
  } else {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "ERROR: Unexpected value for h_errno: %d.", herr);
    tLastError = 1;
  }
  return nullptr;
}

void mac_freeaddrinfo(WsAddrInfo* list) {
  while (list) {
    WsAddrInfo* next = list->ai_next;
    free(list->ai_canonname);
    free(list->ai_addr);
    free(list);
    list = next;
  }
}

int mac_getaddrinfo(const char* host, const char* service, const WsAddrInfo* hints, WsAddrInfo** result) {
  tLastError = 0;
  if (!result) {
    tLastError = WSAEFAULT;
    return -1;
  }
  *result = nullptr;
  addrinfo h{};
  if (hints) {
    h.ai_flags = mapFlags(kAiFlags, hints->ai_flags, true);
    h.ai_family = WsFamilyToHost(hints->ai_family);
    if (h.ai_family < 0) h.ai_family = AF_UNSPEC;
    h.ai_socktype = hints->ai_socktype ? std::max(0, mapValue(kSockTypes, hints->ai_socktype, true)) : 0;
    h.ai_protocol = hints->ai_protocol;
  }
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host, service, hints ? &h : nullptr, &list);
  if (rc != 0) {
    int ws = 0;
    for (auto& r : kEaiRows)
      if (r.host == rc) ws = r.ws;
    tLastError = ws == kWsEaiAgain ? WSAEWOULDBLOCK : WSAEINVAL;
    return ws ? ws : rc;
  }
  WsAddrInfo** tail = result;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    auto* out = static_cast<WsAddrInfo*>(calloc(1, sizeof(WsAddrInfo)));
    uint8_t* a = static_cast<uint8_t*>(calloc(1, kWsAddrSize));
    if (!out || !a || !WsAddrFromHost(ai->ai_addr, ai->ai_addrlen, a)) {
      free(out);
      free(a);
      continue;
    }
    out->ai_flags = mapFlags(kAiFlags, ai->ai_flags, false);
    out->ai_family = a[1];
    out->ai_socktype = mapValue(kSockTypes, ai->ai_socktype, false);
    out->ai_protocol = ai->ai_protocol;
    out->ai_addrlen = a[0];
    out->ai_addr = a;
    out->ai_canonname = ai->ai_canonname ? strdup(ai->ai_canonname) : nullptr;
    *tail = out;
    tail = &out->ai_next;
  }
  freeaddrinfo(list);
  return 0;
}

int mac_getRealSocket(int s) {
  MappedSocket r{};
  return lookup(s, &r) ? r.descriptor : -1;
}

int mac_isUdtSocket(int s) {
  MappedSocket r{};
  return lookup(s, &r) && r.descriptor != -1 && UdtInUse.load() != 0;
}

int mac_isTcpSocket(int s) {
  MappedSocket r{};
  return lookup(s, &r) && r.descriptor != -1 && UdtInUse.load() == 0;
}

int removeMappedSocket(int s) {
  std::lock_guard<std::mutex> g(ws().lock);
  KeyedListEntry** p = ws().map ? &ws().map->first : nullptr;
  for (; p && *p; p = &(*p)->next) {
    if ((*p)->key != s) continue;
    KeyedListEntry* e = *p;
    *p = e->next;
    --ws().map->count;
    delete e;  // the record stays with whoever holds it
    return 0;
  }
  return -1;
}

void Ws_setReadUdpStackParametersProvider(int32_t (*provider)()) { gReadUdpStack.store(provider); }

int UdtTransport_InitSocketOptions(int descriptor) {
  int32_t (*readParams)() = gReadUdpStack.load();
  const bool fromProfile = readParams && readParams() != 0;
  auto key = [&](const char* name, int32_t fallback) {
    return fromProfile ? TdGetProfileInt("Server", name, fallback) : fallback;
  };
  int mss = key("udtMSS", 1500);
  auto setInt = [&](int option, int32_t value) {
    return value > 0 ? udt_setsockopt(descriptor, 0, option, &value, 4) : 0;
  };
  if (fromProfile) {
    setInt(kUdtOptUdpSndBuf, key("udtUDPSNDBUF", 0));
    setInt(kUdtOptUdpRcvBuf, key("udtUDPRCVBUF", 0));
  }
  if (ws().udtSsl) {
    int on = 1;
    if (udt_setsockopt(descriptor, 0, kUdtOptSsl, &on, 4) != 0) {
      RXP_TRACE(kTraceClass, kTraceError, "udt_setsockopt(UDT_SSL) failed. socket: %x, error: %d, %s", descriptor,
                udt_getlasterror_code(), udt_getlasterror_desc());
      return -1;
    }
    mss -= 93;  // the record's overhead
  }
  if (udt_setsockopt(descriptor, 0, kUdtOptMss, &mss, 4) != 0)
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "WSTCP: udt_setsockopt(UDT_MSS) failed hSocket %x, rc %u", descriptor,
             unsigned(udt_getlasterror_code()));
  if (!fromProfile) return 0;
  if (ws().udtSsl && setInt(kUdtOptNsghaTimeout, key("udtNSGHAFTimeout", 0)) != 0) return -1;
  if (setInt(kUdtOptFlightFlag, key("udtIFlightFlagSize", 0)) != 0) return -1;
  if (setInt(kUdtOptSndBuf, key("udtSNDBUF", 0)) != 0) return -1;
  if (setInt(kUdtOptRcvBuf, key("udtRCVBUF", 0)) != 0) return -1;
  return 0;
}

int UdtTransport_EnableSSL(const void* table) {
  std::lock_guard<std::mutex> g(ws().lock);
  if (ws().udtSsl) {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Ignoring duplicate call. UDT SSL already enabled.");
    return 1;
  }
  if (udt_initBrenloc(table) != 0) {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "UDT SSL initialization failed - error from udt_initBrenloc");
    return 0;
  }
  ws().udtSsl = true;
  AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "UDT SSL initialized");
  return 1;
}

int UdtTransport_GetSSLError(int s) {
  MappedSocket r{};
  if (!lookup(s, &r)) {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Invalid socket parameter %d", s);
    return 120;
  }
  return r.tlsError;
}

int UdtTransport_GetSSLContext(int s, void** context) {
  MappedSocket r{};
  if (!lookup(s, &r) || udt_getSslContext(r.descriptor, context) != 0) {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Failed to get SSL context for UDT socket %d", s);
    return -1;
  }
  return 0;
}

void UDTLogFunc(int type, const char*, int, const char*, const char* format, va_list args) {
  if (OrvLogGetLogLevel() < 6 || !format) return;
  char text[1024];
  vsnprintf(text, sizeof text, format, args);
  int level = type == 1 ? kTraceError : type == 2 ? 1 : type == 3 ? 2 : kTraceInfo;
  RXP_TRACE(kTraceClass, level, "%s", text);
}

int Ws_mappedSocketCount() {
  std::lock_guard<std::mutex> g(ws().lock);
  return KeyedList_count(ws().map);
}

int Ws_monitoredConnectionCount() {
  std::lock_guard<std::mutex> g(ws().lock);
  int n = 0;
  if (ws().monitors)
    for (int i = 0; i < kMonitorCount; ++i) n += ws().monitors[i].socket != 0;
  return n;
}
