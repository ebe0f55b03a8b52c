/*
 * Moves bytes over one BSD descriptor, or, for the datagram variant that goes through a gateway,
 * over a TURN tunnel. The base class resolves a host, connects, then reads and writes with plain
 * system calls, waiting in select with the stored time-outs when a non-blocking call has nothing
 * to give. The tunnel variant opens no descriptor of its own: it needs gateway info and the global
 * TLS function table before connect, and afterwards passes receives and sends to the tunnel
 * context until close shuts that down. Two process-wide counters, shared by all instances, pace
 * the packet log lines.
 */
#include "udp/display/sockets.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "transport/tls/ssl_socket.h"
#include "transport/winsock.h"
#include "udp/display/qh_helpers.h"
#include "udp/display/turn_client.h"

namespace QHCKernel {
namespace {

// Counted across all sockets of a kind, not per connection, and atomic so that receivers on
// different threads can bump them. Only each 500th packet logs.
std::atomic<unsigned> gSocketPackets{0};
std::atomic<unsigned> gDtlsPackets{0};

// POSIX lets EWOULDBLOCK and EAGAIN differ, so both are tested even where they are the same
// number.
bool wouldBlockOrInProgress(int e) { return e == EWOULDBLOCK || e == EAGAIN || e == EINPROGRESS; }

// "[::1]" and "::1" both name the IPv6 loopback.
std::string bareHost(const std::string& host) {
  // The resolver does not take URL-style brackets. "[::1]" has size 5, so substr(1, 3) yields
  // "::1"; the size test keeps front() and back() off an empty string and passes a lone "["
  // through unchanged.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

// Only records the type: descriptor_ stays -1 until create() runs. Subclasses call create() from
// their own constructor body, where a virtual call already reaches their override.
Socket::Socket(int type) : type_(type) {
  QH_INFO("Socket::Socket: Initializing.\n");
}

Socket::Socket(int type, const std::string& host, int port) : host_(host), port_(port), type_(type) {
  QH_INFO("Socket::Socket: Initializing.\n");
}

// Opens for IPv4 because no host has been resolved yet; connect() swaps the descriptor if the host
// turns out to be IPv6. If socket() fails, descriptor_ is -1 and waitReady refuses it.
void Socket::create(int type) {
  type_ = type;
  descriptor_ = ::socket(AF_INET, type, 0);
  // Linux has no SO_NOSIGPIPE: every send passes MSG_NOSIGNAL instead.
}

// Returns false for a time-out and for a select error alike, so callers cannot tell them apart.
// The time is split into seconds and microseconds: 1500 ms becomes {1, 500000}.
bool Socket::waitReady(bool forRead, int ms) {
  if (descriptor_ < 0) return false;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(descriptor_, &set);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  // select wants the highest descriptor plus one, and the set goes in only one of the two
  // positions, so the wait is for reading or for writing, not both.
  int rc = ::select(descriptor_ + 1, forRead ? &set : nullptr, forRead ? nullptr : &set, nullptr, &tv);
  return rc > 0;
}

// With the initial time-out of 0 these poll: select reports the current state and returns at once.
bool Socket::selectRead() { return waitReady(true, readTimeout_); }
bool Socket::selectWrite() { return waitReady(false, writeTimeout_); }

// Also releases a socket that was created but never connected, which close() leaves alone because
// it acts only when connected_ is set.
Socket::~Socket() {
  if (connected_ && descriptor_ >= 0) ::close(descriptor_);
  else if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
}

void Socket::setBlocking() {
  // The current flags are read first so that only O_NONBLOCK changes. The read loops and connect()
  // go by blocking_, not by the descriptor, so the mode must be changed through these two methods.
  int flags = fcntl(descriptor_, F_GETFL, 0);
  if (flags >= 0) fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK);
  blocking_ = true;
}

void Socket::setNonBlocking() {
  int flags = fcntl(descriptor_, F_GETFL, 0);
  if (flags >= 0) fcntl(descriptor_, F_SETFL, flags | O_NONBLOCK);
  blocking_ = false;
}

// Sets the limit for a blocking recv and for selectRead together, and stores it only once the
// kernel has accepted it. Zero means different things to the two: SO_RCVTIMEO then waits without
// limit, while select returns at once.
bool Socket::setReadTimeout(int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  if (setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    QH_ERROR("setsockopt error: %s (%d)", strerror(errno), WsOriginalErrno(errno));
    return false;
  }
  readTimeout_ = ms;
  return true;
}

// Write-side twin of setReadTimeout; the stored value is also what connect() reapplies when it
// changes descriptors.
bool Socket::setWriteTimeout(int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  if (setsockopt(descriptor_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    QH_ERROR("setsockopt error: %s (%d)", strerror(errno), WsOriginalErrno(errno));
    return false;
  }
  writeTimeout_ = ms;
  return true;
}

bool Socket::setReceiveBufferSize(int n) {
  return setsockopt(descriptor_, SOL_SOCKET, SO_RCVBUF, &n, sizeof n) == 0;
}

bool Socket::setSendBufferSize(int n) { return setsockopt(descriptor_, SOL_SOCKET, SO_SNDBUF, &n, sizeof n) == 0; }

// Failure is reported by throwing std::runtime_error: for a port still at its initial -1, for a
// name that does not resolve and for a refused connection. Callers cannot rely on the return value
// alone.
bool Socket::connect() {
  if (port_ < 0) throw std::runtime_error("Invalid port value");
  QH_INFO("Socket::Connect: %s:%d", host_.c_str(), port_);
  std::string name = bareHost(host_);
  addrinfo hints{};
  // Accepts either address family. The service argument is null, so the result carries no port and
  // sockaddrSetPort has to fill it in before connecting.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = type_;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
  if (rc != 0 || !list) {
    const char* text = gai_strerror(rc);
    QH_ERROR("Socket gethostbyname %s error: %s", host_.c_str(), text);
    if (list) freeaddrinfo(list);
    throw std::runtime_error(text);
  }
  QhSockAddr to{};
  // Only the first address of the list is tried. It is copied out because freeaddrinfo releases
  // the memory it lives in.
  std::memcpy(&to, list->ai_addr, list->ai_addrlen);
  freeaddrinfo(list);
  sockaddrSetPort(&to, port_);
  // The descriptor was opened for IPv4; an IPv6 host needs one of its family,
  // with the same mode and time-outs.
  if (to.ss_family == AF_INET6) {
    int s = ::socket(AF_INET6, type_, 0);
    // The old descriptor is closed only once the new one exists. The setters below act on
    // descriptor_, so it has to be replaced before they run; time-outs of 0 are the default and
    // need no call.
    if (s >= 0) {
      if (descriptor_ >= 0) ::close(descriptor_);
      descriptor_ = s;
      if (!blocking_) setNonBlocking();
      if (readTimeout_) setReadTimeout(readTimeout_);
      if (writeTimeout_) setWriteTimeout(writeTimeout_);
    }
  }
  if (::connect(descriptor_, reinterpret_cast<sockaddr*>(&to), sockaddrLength(&to)) == 0) {
    connected_ = true;
    return true;
  }
  // errno is saved at once, since the logging and string calls below may overwrite it.
  int e = errno;
  if (e == EINPROGRESS && !blocking_) return readyToRead();
  connected_ = false;
  QH_ERROR("Socket connect to %s error: %s", host_.c_str(), strerror(e));
  throw std::runtime_error("Socket connect to " + host_ + " error: " + strerror(e));
}

bool Socket::connect(const std::string& host, int port) {
  host_ = host;
  port_ = port;
  return connect();
}

bool Socket::isConnected() { return connected_; }

// Repeated calls are harmless: the first clears connected_, so later ones do nothing and still
// return 0.
int Socket::close() {
  if (connected_) {
    ::close(descriptor_);
    descriptor_ = -1;
    connected_ = false;
  }
  return 0;
}

bool Socket::readyToRead() { return selectRead(); }
bool Socket::readyToWrite() { return selectWrite(); }
void Socket::setGatewayInfo(LgpGatewayInfo*) {}

// Collects data until the peer closes or an error occurs, so on a stream that stays open it keeps
// waiting. 2500 bytes may come as 1024, 1024 and 452, and the following 0 ends the loop. On an
// error, what was gathered so far is still returned.
std::string Socket::read() {
  std::string out;
  char chunk[1024];
  for (;;) {
    // The leading :: is needed: a plain recv would name the member function.
    ssize_t n = ::recv(descriptor_, chunk, sizeof chunk, 0);
    if (n > 0) {
      out.append(chunk, size_t(n));
      continue;
    }
    if (n == 0) break;
    // In non-blocking mode an empty queue is no error: wait up to the read time-out, then try
    // again. In blocking mode the same errno means SO_RCVTIMEO expired, and the loop ends.
    if (!blocking_ && wouldBlockOrInProgress(errno)) {
      readyToRead();
      continue;
    }
    perror("Error on read");
    break;
  }
  return out;
}

// Keeps receiving until size bytes are in: for 100 bytes arriving as 60 and 40 it makes two
// passes. A result below size means the peer closed or an error struck; it is never negative, so
// errors show only as a short count.
int Socket::read(unsigned char* buffer, int size) {
  int got = 0;
  while (got < size) {
    ssize_t n = ::recv(descriptor_, buffer + got, size_t(size - got), 0);
    if (n > 0) {
      got += int(n);
      continue;
    }
    if (n == 0) break;
    if (!blocking_ && wouldBlockOrInProgress(errno)) {
      readyToRead();
      continue;
    }
    QH_ERROR("Error on read");
    break;
  }
  return got;
}

// Makes one system call and hands back its result, -1 included. Nothing is logged on failure,
// which leaves errno intact for getError().
int Socket::recv(unsigned char* buffer, int size) {
  ssize_t n = ::recv(descriptor_, buffer, size_t(size), 0);
  if (n > 0 && ++gSocketPackets % 500 == 0) QH_INFO("DTLSsocket - %d packets received\n", int(gSocketPackets.load()));
  return int(n);
}

bool Socket::write(const std::string& data) {
  if (::send(descriptor_, data.data(), data.size(), MSG_NOSIGNAL) < 0) {
    QH_ERROR("Error on socket write");
    return false;
  }
  return true;
}

bool Socket::write(const unsigned char* begin, const unsigned char* end) { return write(begin, int(end - begin)); }

bool Socket::write(const unsigned char* buffer, int length) {
  ssize_t n = ::send(descriptor_, buffer, size_t(length), MSG_NOSIGNAL);
  // One signed comparison catches both the -1 of an error and a short send: if 800 of 1200 bytes
  // are taken, the call reports failure.
  if (n < length) {
    QH_ERROR("Error on socket write");
    return false;
  }
  return true;
}

// On a little-endian host port 8080 (0x1F90) comes back as 0x901F, 36895, so a caller that wants
// the usual number must apply ntohs. A failed lookup gives -1.
int Socket::getLocalPort() {
  QhSockAddr a{};
  socklen_t len = sizeof a;
  if (getsockname(descriptor_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  if (a.ss_family == AF_INET6) return reinterpret_cast<sockaddr_in6*>(&a)->sin6_port;
  return reinterpret_cast<sockaddr_in*>(&a)->sin_port;
}

// Reads errno at the time of the call, so ask on the same thread right after the failing
// operation.
int Socket::getError() { return WsOriginalErrno(errno); }

// A code without a host equivalent maps to 0 and is then taken as a host number itself.
std::string Socket::getErrorString(int code) {
  int host = WsHostErrno(code);
  return strerror(host ? host : code);
}

UDPSocket::UDPSocket() : Socket(SOCK_DGRAM) { create(SOCK_DGRAM); }

MetaSocket::MetaSocket(const std::string& host, int port) : TCPSocket(SOCK_STREAM, host, port) {
  // The order matters: the time-out needs an open descriptor, and Linux applies SO_SNDTIMEO to a
  // blocking connect too, so the attempt gives up after about a second. If connect() throws, the
  // base destructor still closes the descriptor.
  create(SOCK_STREAM);
  Socket::setWriteTimeout(1000);
  connect();
}

// --- DTLS ---------------------------------------------------------------------

DTLSSocket::DTLSSocket() : Socket(SOCK_DGRAM) { create(SOCK_DGRAM); }

// The tunnel has to be ended here, as the base destructor knows only descriptor_.
DTLSSocket::~DTLSSocket() { close(); }

// Leaves descriptor_ at -1, since the tunnel context carries the socket in use.
void DTLSSocket::create(int type) { type_ = type; }

bool DTLSSocket::selectRead() {
  QH_INFO("*** DTLSSocket::selectRead entered ***\n");
  QH_ERROR("*** DTLSSocket::selectRead: ERROR - not implemented. ***\n");
  return true;
}

bool DTLSSocket::selectWrite() {
  QH_INFO("*** DTLSSocket::selectWrite entered ***\n");
  QH_ERROR("*** DTLSSocket::selectWrite ERROR - not implemented. ***\n");
  return true;
}

void DTLSSocket::setBlocking() {
  QH_INFO("*** DTLSSocket::setBlocking entered ***\n");
  QH_ERROR("*** DTLSSocket::setBlocking ERROR - not implemented. ***\n");
}

void DTLSSocket::setNonBlocking() {
  QH_INFO("*** DTLSSocket::setNonBlocking entered ***\n");
  QH_ERROR("*** DTLSSocket::setNonBlocking ERROR - not implemented. ***\n");
}

bool DTLSSocket::setReadTimeout(int ms) {
  QH_INFO("*** DTLSSocket::setReadTimeout entered ***\n");
  // Only stores the value with 100 ms on top and sets no socket option: 400 makes readTimeout()
  // return 500.
  readTimeout_ = ms + 100;
  return true;
}

bool DTLSSocket::setWriteTimeout(int) {
  QH_INFO("*** DTLSSocket::setWriteTimeout entered ***\n");
  QH_ERROR("*** DTLSSocket::setWriteTimeout ERROR - not implemented");
  return true;
}

bool DTLSSocket::setReceiveBufferSize(int n) {
  QH_INFO("*** DTLSSocket::setReceiveBufferSize entered ***\n");
  // The option goes to the tunnel's socket, so this works only between a successful connect() and
  // close().
  if (!tunnelConnected_ || !tunnel_) {
    QH_ERROR("DTLSSocket::setReceiveBufferSize - Error: not connected.\n");
    return false;
  }
  if (setsockopt(tunnel_->socket, SOL_SOCKET, SO_RCVBUF, &n, sizeof n) != 0) {
    QH_ERROR("*** DTLSSocket::setReceiveBufferSize: ERROR - setsockopt call failed. ***\n");
    return false;
  }
  return true;
}

bool DTLSSocket::setSendBufferSize(int) {
  QH_INFO("*** DTLSSocket::setSendBufferSize entered ***\n");
  QH_ERROR("*** DTLSSocket::setSendBufferSize: ERROR - not implemented. ***\n");
  return true;
}

bool DTLSSocket::connect(const std::string& h, int p) {
  QH_INFO("*** DTLSSocket::connect(const std::string& h, int p) entered ***\n");
  host_ = h;
  port_ = p;
  return connect();
}

// Needs setGatewayInfo() and the global function table first, and throws if either is absent or
// the tunnel cannot be set up. A second call on a live tunnel returns true and changes nothing.
bool DTLSSocket::connect() {
  QH_INFO("*** DTLSSocket::connect() entered ***\n");
  if (tunnelConnected_) {
    QH_ERROR("*** DTLSSocket::connect - Error: Already connected ***\n");
    return true;
  }
  const BrenlocFunctionTable* table = zoxSdkGlobalSSLFnTable;
  if (!gatewayInfo_ || !table) throw std::runtime_error("DTLS Tunneling connection setup FAILED");
  TurnTunnelContext* ctx = createTunnelContext();
  ctx->table = table;
  QH_INFO("Global Table: %p\n", static_cast<const void*>(table));
  if (table->getVersionString_api) QH_INFO("%s\n", table->getVersionString_api());
  // The low half holds the weakest key size and the high half the strongest: 0x01000080 logs 128
  // to 256. Table entries are tested before use, and 0 stands in for an absent one.
  uint32_t strength = table->getStrengthRange_api ? table->getStrengthRange_api() : 0;
  QH_INFO("Encryption:     %i bit to %i bit\n\n", int(strength & 0xFFFF), int(strength >> 16));
  const LgpGatewayInfo& g = *gatewayInfo_;
  // Ports, intervals and buffer size go into the context before the start call, which takes them
  // from there.
  ctx->allocRefreshInterval = int(g.gnSTUNAllocRefreshInterval);
  ctx->permsRefreshInterval = int(g.gnSTUNPermsRefreshInterval);
  ctx->lowestPort = g.gUDPGraphicsLowestClientPort;
  ctx->highestPort = g.gUDPGraphicsHighestClientPort;
  ctx->socketBufferSize = int(g.gUDPGraphicsSocketBufferSize);
  QH_INFO(" gnSTUNAllocRefreshInterval:   %d\n", ctx->allocRefreshInterval);
  QH_INFO(" gnSTUNPermsRefreshInterval:   %d\n", ctx->permsRefreshInterval);
  QH_INFO(" gUDPGraphicsLowestClientPort:    %d\n", ctx->lowestPort);
  QH_INFO(" gUDPGraphicsHighestClientPort:   %d\n", ctx->highestPort);
  QH_INFO(" gUDPGraphicsSocketBufferSize: %d\n", ctx->socketBufferSize);
  QH_INFO(" m_gatewayInfo.gatewayPort: %d\n", int(g.gatewayPort & 0xFFFF));
  QH_INFO(" m_gatewayInfo.v: %s\n", g.v);
  QH_INFO(" host machine port: %d\n", port_);
  QH_INFO(" pCheckOutTicket: %p, pCheckinNewTicket: %p, pVirtualDriver: %p\n",
          reinterpret_cast<void*>(g.pCheckOutTicket), reinterpret_cast<void*>(g.pCheckinNewTicket), g.pVirtualDriver);
  auto* events = new TurnEvents;
  uint16_t channel = 0;
  int rc = start_tunneling_connection(ctx, uint16_t(g.gatewayPort & 0xFFFF), g.resolvedAddress, g.v, port_,
                                      g.pCheckOutTicket, g.pCheckinNewTicket, g.pVirtualDriver, nullptr, &channel,
                                      events);
  // When the loop is already running, tunnel_ is kept but tunnelConnected_ stays false: recv and
  // write refuse to use it, while close() or the destructor can still shut it down.
  if (rc != 0) {
    QH_ERROR("*** DTLSSocket: Tunneling connection setup FAILED ***\n");
    if (ctx->loopStarted) {
      // The event loop owns the context (and the events): close ends it.
      tunnel_ = ctx;
    } else {
      delete events;
      // Cleared so that destroyTunnelContext is not handed a dangling pointer.
      ctx->events = nullptr;
      destroyTunnelContext(ctx);
    }
    throw std::runtime_error("DTLS Tunneling connection setup FAILED");
  }
  tunnel_ = ctx;
  QH_INFO("*** DTLSSocket: Tunneling connection setup success ***\n");
  std::printf("*** DTLSSocket: Tunneling connection setup success ***\n");
  tunnelConnected_ = true;
  return true;
}

// Goes by tunnel_ rather than tunnelConnected_, which also covers a failed connect. Clearing the
// pointer keeps a later destructor call from shutting the tunnel down twice.
int DTLSSocket::close() {
  if (tunnel_) {
    shutdownTunnel(tunnel_);
    tunnel_ = nullptr;
  }
  tunnelConnected_ = false;
  return 0;
}

bool DTLSSocket::readyToRead() {
  QH_INFO("*** DTLSSocket::readyToRead entered ***\n");
  QH_ERROR("*** DTLSSocket::readyToRead: ERROR - not implemented. Returning true.***\n");
  return true;
}

bool DTLSSocket::readyToWrite() {
  QH_INFO("*** DTLSSocket::readyToWrite entered ***\n");
  QH_ERROR("*** DTLSSocket::readyToWrite: ERROR - not implemented. ***\n");
  return true;
}

// The pointer is kept, not the contents: the info must still exist when connect() reads it.
void DTLSSocket::setGatewayInfo(LgpGatewayInfo* info) { gatewayInfo_ = info; }

std::string DTLSSocket::read() {
  QH_INFO("*** DTLSSocket::read entered ***\n");
  QH_ERROR("*** DTLSSocket::read: ERROR - not implemented. ***\n");
  return {};
}

int DTLSSocket::read(unsigned char*, int) {
  QH_INFO("*** DTLSSocket::read entered ***\n");
  QH_INFO("*** DTLSSocket::read - ERROR: Not Supported ***\n");
  return 0;
}

// Without a tunnel the result is 0 and lastError_ keeps its value. Otherwise each call rewrites
// lastError_, so a receive that succeeds clears an earlier error.
int DTLSSocket::recv(unsigned char* buffer, int size) {
  if (!tunnelConnected_ || !tunnel_) return 0;
  int error = 0;
  int n = receive_message_through_channel(tunnel_, buffer, size, &error);
  lastError_ = n < 0 ? WsOriginalErrno(error) : 0;
  if (n > 0 && ++gDtlsPackets % 500 == 0)
    QH_INFO("DTLSsocket -recv ->  %d packets received\n", int(gDtlsPackets.load()));
  return n;
}

bool DTLSSocket::write(const std::string&) {
  QH_ERROR("*** DTLSSocket::write - ERROR: Not Supported ***\n");
  return false;
}

bool DTLSSocket::write(const unsigned char* begin, const unsigned char* end) { return write(begin, int(end - begin)); }

bool DTLSSocket::write(const unsigned char* buffer, int length) {
  if (!tunnelConnected_ || !tunnel_) {
    QH_ERROR("DTLSSocket::write - Error: not connected.\n");
    return false;
  }
  // A datagram that was refused or failed to go out is reported as such.
  return send_message_through_channel(tunnel_, buffer, length) == 0;
}

int DTLSSocket::getLocalPort() {
  QH_INFO("*** DTLSSocket::getLocalPort entered ***\n");
  int port = Socket::getLocalPort();
  QH_INFO("*** DTLSSocket::getLocalPort: returned(%d) ***\n", port);
  return port;
}

// Reports the outcome of the last recv through the tunnel, not errno; a failed write does not
// change it.
int DTLSSocket::getError() {
  QH_INFO("*** DTLSSocket::getError returning: %d ***\n", lastError_);
  return lastError_;
}

}  // namespace QHCKernel
