/*
 * Carries display traffic to a gateway as TURN ChannelData inside DTLS over UDP.
 * start_tunneling_connection does the handshake on the caller's thread, then starts an event loop
 * that receives the answers and signals the wait points on which the set-up blocks between sends.
 * Once element.state is kTunnelBound the loop stops reading and serves the two refresh timers,
 * while receive_message_through_channel reads the socket and passes control messages to the same
 * dispatcher. Senders share ctx->message and ctx->sendOut under sendLock. shutdownTunnel ends the
 * loop, which releases the allocation and then frees the context itself.
 */
#include "udp/display/turn_client.h"

#include <vector>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/secure.h"
#include "base/work_count.h"
#include "platform/clock.h"
#include "transport/winsock.h"

namespace QHCKernel {
namespace {

// Empty polls allowed over the whole handshake, as pollCount is zeroed once before it and not for
// each datagram. With 10 ms after each, 3,000 sleeps give about 30 seconds, and the 3,001st empty
// poll fails.
constexpr int kHandshakePollLimit = 3001;

// Process-wide, as the gateway expects each context to name a new peer.
std::atomic<uint16_t> gPeerCounter{0};
// Holds the token of the latest allocation in the process: an answer for a second tunnel replaces
// the first one's.
std::atomic<uint64_t> gReservationToken{0};
// Counts contexts, bound or not: raised in createTunnelContext, lowered in destroyTunnelContext.
std::atomic<int> gLiveTunnels{0};

// Tunnels being ended. Their event loops still use the TLS library for the
// release: the process's exit waits for them before the library's own
// clean-up runs (registered after it, so called before it).
base::WorkCount& ending() {
  static auto* e = new base::WorkCount;  // lives for the process: read at exit
  return *e;
}
void waitForEndingTunnels() { ending().waitIdle(); }

// Callers change state or due without wakeLock. Taking it once here means the loop has either not
// yet tested its condition, and will see the change, or is already asleep and gets the notify.
// Without it the notify could fall between the test and the sleep and be lost.
void wakeLoop(TurnTunnelContext* ctx) {
  { std::lock_guard<std::mutex> g(ctx->wakeLock); }
  ctx->wake.notify_all();
}

bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

// Sets the state the answer will move on from, then sends; the wait below
// takes the same mutex, so an early answer is not lost.
void arm(TurnWaitPoint& w) {
  // Drops a signal left by an earlier attempt, so the wait that follows ends only on something
  // that arrives after this point.
  std::lock_guard<std::mutex> g(w.mutex);
  w.signalled = false;
}

void signal(TurnWaitPoint& w) {
  {
    std::lock_guard<std::mutex> g(w.mutex);
    w.signalled = true;
  }
  // Notified after the mutex is let go, so the woken thread does not run straight into a held
  // lock.
  w.cv.notify_all();
}

// True when signalled before the schedule's time ran out.
bool waitFor(TurnWaitPoint& w, uint32_t ms) {
  std::unique_lock<std::mutex> lock(w.mutex);
  platform::Clock& c = platform::clock();
  // The deadline is absolute, so a spurious wake-up does not lengthen the wait. The cast comes
  // before the product: 5,000 ms is 5,000,000,000 ns, more than 32 bits hold.
  uint64_t deadline = c.monotonicNs() + uint64_t(ms) * 1'000'000;
  return c.waitUntil(w.cv, lock, deadline, [&] { return w.signalled; });
}

// Creates the TLS context, fills a temporary policy and attaches it. Returns 0 or a non-zero
// status; on failure ctx->tls may already be set, and destroyTunnelContext releases it.
int createClientContext(TurnTunnelContext* ctx, const char* gatewayName) {
  // Table entries tested for null before use are optional. Those called directly, here and in the
  // rest of the code, must be filled in before a tunnel is started.
  const BrenlocFunctionTable* t = ctx->table;
  SSL_STATUS st = t->initialiseContext_api(&ctx->tls);
  if (st != 0) {
    QH_ERROR("Failed initialiseContext\n");
    return st;
  }
  SslPolicy* policy = t->SSLPCreate_api();
  if (!policy) {
    QH_ERROR("Failed SSLPCreate\n");
    return 3;
  }
  int result = 0;
  // The loop runs once. It exists so that each break still reaches SSLPDestroy below, and the
  // policy is not leaked on a failure.
  do {
    if (t->SSLPSetRootCAs_api) {
      // No list: the host trust store. A store that cannot be read leaves
      // the gateway unchecked, so it ends the set-up.
      QH_INFO("SSLPSetRootCAs - called.\n");
      st = t->SSLPSetRootCAs_api(policy, 0, nullptr);
      if (st != 0) {
        QH_ERROR("Failed SSLPSetRootCAs %d\n", int(st));
        result = st;
        break;
      }
    } else {
      QH_INFO("SSLPSetRootCAs - not called.\n");
    }
    st = t->SSLPSetSslProtocolVersion_api(policy, SSL_PROTOCOL_DTLS);
    if (st != 0) {
      QH_ERROR("Failed Choose Protocol Version! status=%d\n", int(st));
      result = st;
      break;
    }
    t->SSLPSetCommonName_api(policy, gatewayName ? gatewayName : "");
    if (t->SSLPSetCipherSuites_api) {
      st = t->SSLPSetCipherSuites_api(policy, "ALL");
      if (st != 0) {
        QH_ERROR("Failed to set cipher suites.\n");
        result = st;
        break;
      }
    }
    st = t->setSslPolicyForContext_api(ctx->tls, policy);
    if (st != 0) {
      QH_ERROR("Failed setSslPolicyForContext %d\n", int(st));
      result = st;
      break;
    }
  } while (false);
  t->SSLPDestroy_api(policy);
  return result;
}

// Names the peer to the TLS library, binds a local UDP port and connects it to the gateway.
// Returns 0 with ctx->socket set, or a non-zero status with ctx->socket untouched.
int createConnectionSocket(TurnTunnelContext* ctx, const QhSockAddr* gateway) {
  const BrenlocFunctionTable* t = ctx->table;
  int family = gateway->ss_family;
  SSL_STATUS st;
  if (family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(gateway);
    uint32_t words[4];
    // Turns the 16 address bytes into four host-order words; bytes 11 22 33 44 (hex) become
    // 0x11223344 on any host. memcpy is used because the byte array may not be read directly as
    // 32-bit values.
    for (int i = 0; i < 4; ++i) {
      uint32_t w;
      std::memcpy(&w, a->sin6_addr.s6_addr + 4 * i, 4);
      words[i] = ntohl(w);
    }
    st = t->setRemotePeerForContextV6_api(ctx->tls, words, ntohs(a->sin6_port));
  } else {
    const auto* a = reinterpret_cast<const sockaddr_in*>(gateway);
    // The last argument is the process-wide counter, not the gateway's port: 1 for the first IPv4
    // tunnel, 2 for the next, so two contexts to one gateway address differ. It wraps from 65535
    // to 0. The real port is used by connect() below.
    st = t->setRemotePeerForContext_api(ctx->tls, ntohl(a->sin_addr.s_addr), ++gPeerCounter);
  }
  if (st != 0) return st;
  QH_INFO("Attempting to bind to local port...lowestLocalPort=%d, highestLocalPort=%d \n", ctx->lowestPort,
          ctx->highestPort);
  // The range first; when another session or program holds every port of
  // it, a port the system picks: the display would not start at all.
  std::vector<int> ports;
  // Tries every second port and leaves out the upper bound: a range of 100 to 106 gives 100, 102
  // and 104. An empty range leaves just the 0 added next.
  for (int port = ctx->lowestPort; port < ctx->highestPort; port += 2) ports.push_back(port);
  ports.push_back(0);
  for (int port : ports) {
    if (port == 0)
      QH_ERROR("No port of %d-%d could be bound: binding to a port the system picks\n", ctx->lowestPort,
               ctx->highestPort);
    addrinfo hints{};
    // With a null node name this flag yields the wildcard address. The family has to be the
    // gateway's, or the connect below could not succeed.
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* local = nullptr;
    char service[8];
    std::snprintf(service, sizeof service, "%d", port);
    int rc = getaddrinfo(nullptr, service, &hints, &local);
    if (rc != 0 || !local) {
      QH_ERROR("getaddrinfo failed. Error = %d, port number %d\n", rc, port);
      continue;
    }
    int s = ::socket(local->ai_family, local->ai_socktype, local->ai_protocol);
    // Another port number would not cure this, so the search ends here, unlike a failed lookup or
    // bind, which moves on to the next port.
    if (s < 0) {
      freeaddrinfo(local);
      QH_ERROR("Could not create socket.\n");
      return 4;
    }
    rc = ::bind(s, local->ai_addr, local->ai_addrlen);
    freeaddrinfo(local);
    if (rc != 0) {
      QH_ERROR("** Bind Failure.  port number=%d, rc=%d\n", port, rc);
      ::close(s);
      continue;
    }
    QH_INFO("Successfully bound to local port (%d)", port);
    // Connecting a UDP socket sends nothing. It fixes the peer, so plain send and recv work later
    // and the kernel delivers only datagrams that come from the gateway.
    if (::connect(s, reinterpret_cast<const sockaddr*>(gateway), sockaddrLength(gateway)) != 0) {
      QH_ERROR("Could not connect IPV4 Socket.\n");
      ::close(s);
      return 4;
    }
    // The context owns the socket from here and destroyTunnelContext closes it. Until this line
    // the failing paths above must close it themselves.
    ctx->socket = s;
    return 0;
  }
  QH_ERROR("%s Error: FAILED to bind UDP transport\n", "createConnectionSocket");
  return 4;
}

// Each pass gives the library the last datagram received, sends what it produced, and polls for
// the next one. The socket must be non-blocking: a blocking recv would not return to count polls,
// and a silent gateway would hang the set-up.
int performNewUDPSSLHandshake(TurnTunnelContext* ctx) {
  const BrenlocFunctionTable* t = ctx->table;
  uint8_t out[kTurnBufferSize];
  int datagrams = 0;
  for (;;) {
    size_t outLen = sizeof out;
    SSL_STATUS st = t->doClientHandshake_api(ctx->tls, ctx->handshakeIn, ctx->handshakeInLength, out, &outLen);
    ctx->handshakeInLength = 0;
    // Output goes out before the status is looked at, because the step that completes or fails the
    // handshake may also have produced a last message the gateway needs.
    if (outLen > 0) {
      size_t sent = 0;
      while (sent < outLen) {
        ssize_t n = ::send(ctx->socket, out + sent, outLen - sent, MSG_NOSIGNAL);
        if (n < 0 && wouldBlock(errno)) {
          // Waits one microsecond for each unsent byte: 1,200 bytes left means 1.2 ms before the
          // next try.
          usleep(useconds_t(outLen - sent));
          continue;
        }
        if (n <= 0) return SSL_STATUS_NETWORK_ERROR;
        sent += size_t(n);
      }
    }
    if (st == SSL_STATUS_HANDSHAKE_COMPLETE) return st;
    // Zero means the handshake needs another datagram; completion was handled above, so what
    // remains here is an error.
    if (st != 0) {
      QH_ERROR("SSL/TLS handshake failed: %s", t->getErrorString_api ? t->getErrorString_api(ctx->tls) : "");
      return st;
    }
    for (;;) {
      ssize_t n = ::recv(ctx->socket, ctx->handshakeIn, sizeof ctx->handshakeIn, 0);
      if (n < 0 && wouldBlock(errno)) {
        if (++ctx->pollCount >= kHandshakePollLimit) {
          QH_ERROR("SSL handshake timeout");
          return SSL_STATUS_NETWORK_ERROR;
        }
        qhSleepMs(10);
        continue;
      }
      if (n < 0) return SSL_STATUS_NETWORK_ERROR;
      if (n == 0) {
        ctx->peerClosed = true;
        QH_ERROR("Peer closed the socket");
        return SSL_STATUS_NETWORK_ERROR;
      }
      ctx->handshakeInLength = size_t(n);
      // 21 is the TLS record type for an alert. The first datagram is not tested, since the
      // counter is still 0 then. The flag does not stop the handshake: the datagram still goes to
      // the library on the next pass.
      if (datagrams++ > 0 && ctx->handshakeIn[0] == 21) {
        ctx->alertSeen = true;
        QH_INFO("******Encrypted Alert Received - DTLS_BUG0561461_WORKAROUND ******\n");
      }
      break;
    }
  }
}

// Encrypts one message and sends it as one datagram.
int encryptAndSend(TurnTunnelContext* ctx, const uint8_t* message, size_t length) {
  // Callers hold sendLock, because sendOut and the TLS context are shared by the event loop and
  // the threads that send.
  const BrenlocFunctionTable* t = ctx->table;
  size_t produced = 0, consumed = 0;
  while (consumed < length && produced < sizeof ctx->sendOut) {
    size_t processed = 0, outLen = sizeof ctx->sendOut - produced;  // the record may pass 2,048
    SSL_STATUS st =
        t->doEncryptData_api(ctx->tls, message + consumed, length - consumed, &processed, ctx->sendOut + produced,
                             &outLen);
    if (st != 0) return st;
    // A call that neither takes input nor gives output would repeat for ever, so it ends the loop.
    if (processed == 0 && outLen == 0) break;
    consumed += processed;
    produced += outLen;
  }
  // Nothing has been sent yet at this point: a message that does not fit is refused whole rather
  // than sent in part.
  if (consumed < length) return SSL_STATUS_BUFFER_TOO_SMALL;
  for (;;) {
    ssize_t n = ::send(ctx->socket, ctx->sendOut, produced, MSG_NOSIGNAL);
    if (n < 0 && wouldBlock(errno)) continue;
    if (n == 0) return SSL_STATUS_ALERT_CLOSE_NOTIFY;
    if (n < 0) return SSL_STATUS_NETWORK_ERROR;
    return 0;
  }
}

// 0 with *length the plaintext (0 for no message), else the status.
int receiveAndDecrypt(TurnTunnelContext* ctx, StunBuffer* out) {
  // Cleared first, so that a timeout or an error leaves no earlier message for the caller to
  // mistake for a new one.
  out->length = 0;
  // A readDatagram hook, when set, stands in for the socket and has to follow recv: a byte count,
  // 0 for the end, or negative with errno set.
  ssize_t n = ctx->readDatagram ? ctx->readDatagram(ctx->recvIn, sizeof ctx->recvIn)
                                 : ::recv(ctx->socket, ctx->recvIn, sizeof ctx->recvIn, 0);
  if (n == 0) return SSL_STATUS_ALERT_CLOSE_NOTIFY;
  // A receive timeout or an interrupted call counts as no message, not as a failure. That lets the
  // event loop return to check its state while the gateway is silent.
  if (n < 0) return wouldBlock(errno) || errno == EINTR ? 0 : SSL_STATUS_NETWORK_ERROR;
  size_t consumed = 0, produced = 0;
  // One datagram may hold several records; their plaintext is joined in out->data, up to its 2,048
  // bytes.
  while (consumed < size_t(n) && produced < sizeof out->data) {
    size_t processed = 0, outLen = sizeof out->data - produced;
    SSL_STATUS st = ctx->table->doDecryptData_api(ctx->tls, ctx->recvIn + consumed, size_t(n) - consumed,
                                                  &processed, out->data + produced, &outLen);
    if (st != 0) return st;
    if (processed == 0) break;
    consumed += processed;
    produced += outLen;
  }
  out->length = int32_t(produced);
  return 0;
}

void logEncryptFailure(TurnTunnelContext* ctx, int st) {
  QH_ERROR("[ERROR]: Brenloc encryptPacket FAILED! Error=%d:%s\n", st,
           ctx->table->getErrorString_api ? ctx->table->getErrorString_api(ctx->tls) : "");
}

void armTimer(TimerHandle timer, uint32_t period) {
  if (!timer) return;
  Tmr_setPeriod(timer, period);
  Tmr_setEnabled(timer, 1);
}

// One step of the allocation's refresh cycle. The first step only starts the interval. Each later
// tick sends a Refresh and waits schedule entry s, so states 0 to 7 make eight sends; the tick
// after those finds lastRetry and stops the timer. A success answer sets refreshSuccess and calls
// this again, which starts a full interval.
void onAllocationRefresh(TurnTunnelContext* ctx) {
  QH_INFO("=========== Allocation Refresh Timer Event ===============\n");
  QH_INFO("Timer State = %d (%s)\n", ctx->allocTimerState, turnTimerStateName(ctx->allocTimerState));
  uint32_t period = 0;
  int s = ctx->allocTimerState;
  if (s == kTimerNotStarted || s == kTimerRefreshSuccess) {
    QH_INFO("Timer will be (re)started\n");
    period = uint32_t(ctx->allocRefreshInterval);
    ctx->allocTimerState = kTimerRefresh;
  } else if (s == kTimerLastRetry) {
    if (ctx->allocTimer) Tmr_setEnabled(ctx->allocTimer, 0);
    return;
  } else {
    ctx->allocTimerState = s + 1;
    QH_INFO("Sending Refresh message\n");
    // A refused encryption is tried again a few times, the lock let go between.
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::lock_guard<std::mutex> g(ctx->sendLock);
      // The first allocation asks for 1,800 seconds; each refresh asks for 600 from the moment it
      // is granted.
      if (buildRefreshRequest(&ctx->message, 600) != 0) break;
      int st = encryptAndSend(ctx, ctx->message.data, size_t(ctx->message.length));
      if (st == 0) break;
      logEncryptFailure(ctx, st);
    }
    // Indexed by the state before the increment, so the first send waits entry 0. This is reached
    // even when all three tries failed: the next tick then repeats the request as if it had been
    // lost.
    period = kTurnRetransmitMs[s];
  }
  QH_INFO("(Re)starting Allocation refresh timer.  Value = %u ms.\n", period);
  QH_INFO("New Timer State = %d (%s)\n", ctx->allocTimerState, turnTimerStateName(ctx->allocTimerState));
  QH_INFO("SetWaitableTimer returned = %s\n", ctx->allocTimer ? "true" : "false");
  armTimer(ctx->allocTimer, period);
}

// The same cycle as the allocation's, but the message is a repeated ChannelBind, which in TURN
// renews both the binding and the peer's permission.
void onPermissionsRefresh(TurnTunnelContext* ctx) {
  QH_INFO("========== Permissions Refresh Timer Event ===============\n");
  uint32_t period = 0;
  int s = ctx->permsTimerState;
  if (s == kTimerNotStarted || s == kTimerRefreshSuccess) {
    QH_INFO("Timer will be (re)started\n");
    period = uint32_t(ctx->permsRefreshInterval);
    ctx->permsTimerState = kTimerRefresh;
  } else if (s == kTimerLastRetry) {
    QH_INFO("Last retry...giving up!\n");
    if (ctx->permsTimer) Tmr_setEnabled(ctx->permsTimer, 0);
    return;
  } else {
    ctx->permsTimerState = s + 1;
    QH_INFO("Attempting to send Channel Bind Request (Channel Bind refreshes Permissions)\n");
    std::lock_guard<std::mutex> g(ctx->sendLock);
    uint16_t c = buildChannelBindRequest(&ctx->message, &ctx->element.peer, ctx->element.channel);
    // The builder picks a random channel for a number out of range and returns 0 on failure.
    // Sending either result would not renew the channel that the payload uses.
    if (c != ctx->element.channel) {
      QH_ERROR("Error!  Bad channel number returned: 0x%x expected: 0x%x\n", c, ctx->element.channel);
      return;
    }
    int st = encryptAndSend(ctx, ctx->message.data, size_t(ctx->message.length));
    if (st != 0) {
      logEncryptFailure(ctx, st);
      return;
    }
    QH_INFO("Channel Bind Request sent\n");
    period = kTurnRetransmitMs[s];
  }
  QH_INFO("(Re)starting Permissions refresh timer.  Value = %d ms.\n", int(period));
  QH_INFO("SetWaitableTimer returned = %s\n", ctx->permsTimer ? "true" : "false");
  armTimer(ctx->permsTimer, period);
}

}  // namespace

// Handles what is not tunnel payload. It runs on the event loop during set-up and on the reader's
// thread once the tunnel is bound, so it must not assume either one.
void on_receive_message_from_channel(TurnTunnelContext* ctx, const StunBuffer* m) {
  QH_INFO("============= Dispatching UDP message ====================\n");
  if (m->length == 0) {
    QH_ERROR("ERROR - message length is zero!\n");
    return;
  }
  QH_INFO("Message length = %d\n", int(m->length));
  TurnEvents* ev = ctx->events;
  // The first byte tells the kinds apart: STUN messages start with 0x00 to 0x3F and channels
  // 0x4000-0x7FFF with 0x40 to 0x7F, so 0xC0 clashes with neither.
  if (m->data[0] == 0xC0 && m->length < 128) {
    if (!ev) return;
    int n = m->length - 1;
    // Room for the terminator is counted: a 5-byte message has 4 ticket bytes and needs 5 in
    // newTicket.
    if (n + 1 > int(sizeof ev->newTicket)) {
      QH_ERROR("Error - preamble with ticket response - buffer too small\n");
      return;
    }
    std::memcpy(ev->newTicket, m->data + 1, size_t(n));
    ev->newTicket[n] = '\0';
    QH_INFO("New ticket received\n");
    // Signalled only after the ticket is complete. The wait point's mutex makes the copy visible
    // to the thread that wakes.
    signal(ev->preamble);
    return;
  }
  uint16_t channel = 0;
  if (isChannelData(m, &channel)) {
    QH_INFO("STUN channel message received on Channel=0x%x. Sending to LGP.\n", channel);
    QH_ERROR("*** on_receive_message_from_channel: ERROR - this function should never be called\n");
    return;
  }
  if (!isStunMessage(m)) return;
  uint16_t method = getMethod(m);
  const char* name = stunMethodName(method);
  QH_INFO("STUN method is %d (%s)\n", method, name ? name : "");
  if (isIndication(m)) {
    QH_INFO("STUN indication received\n");
    return;
  }
  if (method == kStunChannelBind && (isSuccessResponse(m) || isErrorResponse(m))) {
    QH_INFO("Channel Bind response received\n");
    int expected = kTunnelWaitChannelBind;
    // Moves on only from the waiting state, so a late answer cannot overwrite kTunnelShutdown.
    // From here the loop stops reading the socket, even before the set-up thread has woken.
    ctx->element.state.compare_exchange_strong(expected, kTunnelBound);
    if (ev) signal(ev->channelBind);
    // The set-up's own answer finds the timer not started and leaves it alone;
    // start_tunneling_connection arms it. Answers to later refreshes restart the interval here.
    if (ctx->permsTimerState != kTimerNotStarted) {
      ctx->permsTimerState = kTimerRefreshSuccess;
      onPermissionsRefresh(ctx);
    }
    return;
  }
  if (isSuccessResponse(m)) {
    QH_INFO("STUN success response received\n");
    if (method == kStunRefresh) {
      QH_INFO("Refresh success response received\n");
      ctx->allocTimerState = kTimerRefreshSuccess;
      onAllocationRefresh(ctx);
      return;
    }
    QhSockAddr relay{};
    // A success answer without a relayed address ends here and does not wake the set-up.
    if (readAddressAttribute(m, kAttrXorRelayedAddress, &relay) != 0) return;
    logDtlsAddress(true, &relay, "Received relay addr");
    gReservationToken = readUint64Attribute(findAttribute(m, kAttrReservationToken));
    if (ev) signal(ev->allocate);
    return;
  }
  if (isErrorResponse(m)) {
    QH_ERROR("STUN error response received\n");
    QH_ERROR("Error response received.\n");
    int expected = kTunnelWaitAllocate;
    // Fails the set-up only while it waits for this answer, and signals so that it returns at once
    // instead of using up the schedule. An error answer to a Refresh changes nothing, and the
    // timer's retries go on.
    if (method == kStunAllocate && ctx->element.state.compare_exchange_strong(expected, kTunnelFailed) && ev)
      signal(ev->allocate);
  }
}

namespace {

// Runs as the timers' callback, so it only records a bit and wakes the loop; the encryption and
// sending happen on the loop's thread. Bit 1 is the allocation and bit 2 the permissions.
void setTimerDue(void* user, uint32_t bit) {
  auto* ctx = static_cast<TurnTunnelContext*>(user);
  ctx->due.fetch_or(bit);
  wakeLoop(ctx);
}

// Runs from the end of the handshake until kTunnelShutdown, then owns the clean-up: timers,
// release message, events and the context itself.
void* DTLS_STUN_EventLoopThread(void* arg) {
  auto* ctx = static_cast<TurnTunnelContext*>(arg);
  qhThreadSetName("DTLS STUN loop");
  ctx->allocTimerState = ctx->permsTimerState = kTimerNotStarted;
  Tmr_create(1, 0, ctx, [](void* u, EngineTimer*) { setTimerDue(u, 1); }, &ctx->allocTimer);
  Tmr_create(1, 0, ctx, [](void* u, EngineTimer*) { setTimerDue(u, 2); }, &ctx->permsTimer);
  int off = 0;
  // The handshake needed a non-blocking socket. Now reads block, with the one-second limit set
  // below, so the loop still looks at its state and due bits about once a second when nothing
  // arrives.
  if (ioctl(ctx->socket, FIONBIO, &off) != 0)
    QH_ERROR("DTLS_STUN_EventLoopThread-ERROR Socket Blocking Error: setsockopt error: %s (%d)", strerror(errno),
             errno);
  timeval tv{1, 0};
  if (setsockopt(ctx->socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
    QH_ERROR("DTLS_STUN_EventLoopThread-ERROR Socket read timeout: setsockopt error: %s (%d)", strerror(errno),
             errno);
  for (;;) {
    int state = ctx->element.state.load();
    if (state == kTunnelShutdown) {
      QH_INFO("DTLS_STUN_EventLoopThread-SHUTDOWN RECIEVED\n");
      break;
    }
    if (state == kTunnelBound) {
      // The reader owns the socket now: sleep until a refresh is due or the
      // tunnel ends.
      std::unique_lock<std::mutex> lk(ctx->wakeLock);
      // This wait has no time limit, so code that sets a due bit or leaves kTunnelBound must call
      // wakeLoop, or the loop sleeps on.
      ctx->wake.wait(lk, [&] { return ctx->element.state.load() != kTunnelBound || ctx->due.load() != 0; });
    } else {
      int st = receiveAndDecrypt(ctx, &ctx->received);
      if (st != 0) {
        QH_ERROR("[ERROR]DTLS_STUN_EventLoopThread: Brenloc decryptPacket FAILED! status=%d, Error=%s\n", st,
                 sslStatusName(st));
        if (st == SSL_STATUS_ALERT_CLOSE_NOTIFY)
          QH_ERROR("DTLS_STUN_EventLoopThread - Received an alert: Server closed connection.\n");
        // These conditions may make recv return at once each time; the pause keeps the loop from
        // spinning. Errors do not end the loop, only a shutdown does.
        if (st == SSL_STATUS_NETWORK_ERROR || st == SSL_STATUS_ALERT_CLOSE_NOTIFY) qhSleepMs(100);
      } else if (ctx->received.length > 0) {
        on_receive_message_from_channel(ctx, &ctx->received);
      }
    }
    // Takes and clears the bits in one step, so a timer firing now is kept for the next pass. A
    // value of 3 runs both refreshes.
    uint32_t due = ctx->due.exchange(0);
    if (due & 1) onAllocationRefresh(ctx);
    if (due & 2) onPermissionsRefresh(ctx);
  }
  // The timer callbacks hold ctx, so both timers must be gone before it is deleted below. A
  // destroy that returns 2 is repeated after 1 ms.
  Tmr_setEnabled(ctx->allocTimer, 0);
  Tmr_setEnabled(ctx->permsTimer, 0);
  while (Tmr_destroy(&ctx->allocTimer) == 2) qhSleepMs(1);
  while (Tmr_destroy(&ctx->permsTimer) == 2) qhSleepMs(1);
  QH_INFO("Attempting to release STUN allocation\n");
  QH_INFO("Generating Refresh request message to release connection.\n");
  {
    // Must come before the context is destroyed, as the message still needs its TLS state and
    // socket. The lock's scope closes first too, because the mutex is part of ctx.
    std::lock_guard<std::mutex> g(ctx->sendLock);
    if (buildRefreshRequest(&ctx->message, 0) == 0) {
      int st = encryptAndSend(ctx, ctx->message.data, size_t(ctx->message.length));
      if (st == 0) QH_INFO("Refresh request sent.\n");
      else logEncryptFailure(ctx, st);
    }
  }
  // Once the loop has started it owns the events object: the caller must have allocated it with
  // new and must not delete it.
  delete ctx->events;
  ctx->events = nullptr;
  destroyTunnelContext(ctx);
  return nullptr;
}

// Sends message up to 8 times, waiting the schedule's time after each, in
// state waitState until the wait point is signalled. 0 answered, -1 not.
int sendAndWait(TurnTunnelContext* ctx, TurnWaitPoint& w, int waitState, const uint8_t* message, size_t length,
                bool* encryptFailed) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    arm(w);
    // Set before the send, because the loop's thread may handle the answer before this thread
    // begins to wait, and the handlers compare against this state.
    ctx->element.state = waitState;
    int st;
    {
      // Held for the send alone. Keeping it through the wait would block the other senders for the
      // whole schedule.
      std::lock_guard<std::mutex> g(ctx->sendLock);
      st = encryptAndSend(ctx, message, length);
    }
    if (st != 0) {
      logEncryptFailure(ctx, st);
      if (encryptFailed) *encryptFailed = true;
      return -1;
    }
    // A signal can also mean refusal, so the state decides the result.
    if (waitFor(w, kTurnRetransmitMs[attempt])) return ctx->element.state.load() == kTunnelFailed ? -1 : 0;
    // Catches a refusal that came just as the wait ran out, before the next pass writes waitState
    // over it.
    if (ctx->element.state.load() == kTunnelFailed) return -1;
  }
  return -1;
}

}  // namespace

const char* turnTimerStateName(int state) {
  static const char* names[] = {"Refresh", "Retry1", "Retry2", "Retry3",    "Retry4",        "Retry5",
                                "Retry6",  "Retry7", "lastRetry", "notStarted", "refreshSuccess"};
  // The table's order has to match the numeric timer states, 0 to 10; other values give an empty
  // string, so the result can go straight into a log format.
  return state >= 0 && state <= 10 ? names[state] : "";
}

const char* sslStatusName(int status) {
  switch (status) {
    case 0: return "SSL_STATUS_SUCCESS";
    case 2: return "SSL_STATUS_HANDSHAKE_COMPLETE";
    case 4: return "SSL_STATUS_NETWORK_ERROR";
    case 6: return "SSL_STATUS_LIBRARY_NOT_AVAILABLE";
    case 31: return "SSL_STATUS_INVALID_CONTEXT";
    case 43: return "SSL_STATUS_ALERT_CLOSE_NOTIFY";
    case 47: return "SSL_STATUS_ALERT_HANDSHAKE_FAILED";
    case 71: return "SSL_STATUS_UNIMPLEMENTED";
    case 73: return "SSL_STATUS_FAILED_TO_LOAD_ALL_CERTIFICATES";
    default: return "SSL_STATUS_OTHER";
  }
}

// Pair this with destroyTunnelContext rather than a plain delete, which would leave the TLS
// context, the socket and the live count behind.
TurnTunnelContext* createTunnelContext() {
  ++gLiveTunnels;
  return new TurnTunnelContext;
}

int liveTunnelCount() { return gLiveTunnels.load(); }

// For a context whose loop never started; a running loop calls this itself as its last step. It
// does not free ctx->events.
void destroyTunnelContext(TurnTunnelContext* ctx) {
  if (!ctx) return;
  if (ctx->tls && ctx->table) ctx->table->destroyContext_api(&ctx->tls);
  if (ctx->socket >= 0) {
    ::shutdown(ctx->socket, SHUT_RDWR);
    closesocket(ctx->socket);
  }
  // Freed memory keeps its contents, so the ticket is erased before the delete.
  base::secureWipe(ctx->element.ticket, sizeof ctx->element.ticket);
  delete ctx;
  --gLiveTunnels;
}

// Blocks through the whole set-up and returns 0 with the tunnel bound, or -1. A failure frees
// nothing here: before the loop has started the caller uses destroyTunnelContext, afterwards
// shutdownTunnel.
int start_tunneling_connection(TurnTunnelContext* ctx, uint16_t gatewayPort, const char* gatewayAddress,
                               const char* gatewayName, int hostPort, LgpCheckOutTicketFn checkOut,
                               LgpCheckinNewTicketFn checkIn, void* virtualDriver, char* ticketBuffer,
                               uint16_t* channelOut, TurnEvents* events) {
  QH_INFO("start_tunneling_connection: Entered.\n");
  QH_INFO("dtls_connect: Entered.\n");
  if (!ctx || !ctx->table) return -1;
  if (!events) {
    QH_ERROR("Error: Events not defined\n");
    return -1;
  }
  ctx->events = events;
  QhSockAddr gateway{};
  if (make_stun_addr(gatewayAddress, gatewayPort, &gateway) != 0) {
    QH_ERROR("make_stun_addr failed!  remote_address=%s, udp_remote_port=%d\n", gatewayAddress ? gatewayAddress : "",
             gatewayPort);
    QH_ERROR("ERROR: dtls_connect returned %d\n", -1);
    return -1;
  }
  if (createClientContext(ctx, gatewayName) != 0) {
    QH_ERROR("Failed to create a client context.\n");
    QH_ERROR("ERROR: dtls_connect returned %d\n", -1);
    return -1;
  }
  QH_INFO("dtls_connect: Creating Connection Socket\n");
  if (createConnectionSocket(ctx, &gateway) != 0) {
    QH_ERROR("createConnectionSocket failed!.\n");
    QH_ERROR("ERROR: dtls_connect returned %d\n", -1);
    return -1;
  }
  int on = 1;
  ioctl(ctx->socket, FIONBIO, &on);
  ctx->pollCount = 0;
  ctx->alertSeen = false;
  QH_INFO("dtls_connect: Attempting SSL handshake with host.\n");
  int st = performNewUDPSSLHandshake(ctx);
  if (st != SSL_STATUS_HANDSHAKE_COMPLETE) {
    if (st == SSL_STATUS_ALERT_HANDSHAKE_FAILED && ctx->alertSeen)
      QH_ERROR("dtls_connect: error detected.  Restarting handshake");
    QH_ERROR("dtls_connect: Handshake function returned error %d: %s.\n", st,
             ctx->table->getErrorString_api ? ctx->table->getErrorString_api(ctx->tls) : "");
    QH_ERROR("ERROR: dtls_connect returned %d\n", st);
    return -1;
  }
  QH_INFO("dtls_connect: Handshake success.  Session bit strength is %d\n",
          ctx->table->getSessionStrength_api ? ctx->table->getSessionStrength_api(ctx->tls) : 0);

  // Set before the thread exists, as the loop reads it on its first pass. This value is neither
  // shutdown nor bound, so the loop starts by receiving.
  ctx->element.state = kTunnelRunning;
  // A function-local static is initialised once, so the exit handler is registered a single time
  // however many tunnels are started.
  static const bool exitWaits = std::atexit(waitForEndingTunnels) == 0;
  (void)exitWaits;
  int err = 0;
  ctx->thread = qhThreadCreate(DTLS_STUN_EventLoopThread, ctx, &err);
  if (err != 0) {
    QH_ERROR("DTLS_STUN_EventLoopThread creation failed.");
    return -1;
  }
  // Joined by shutdownTunnel: the release is sent before the tunnel's owner
  // goes on (and before the process exits).
  ctx->loopStarted = true;
  QH_INFO("DTLS event loop started.\n");

  // Preamble: 0xC0 and the ticket; the answer carries a new ticket.
  char* ticket = ticketBuffer ? ticketBuffer : ctx->element.ticket;
  // Here 0 from checkOut means failure, the reverse of the status codes used around it.
  if (!checkOut || checkOut(ticket, virtualDriver) == 0) {
    // Without a ticket the gateway would only be sent whatever the buffer held.
    QH_ERROR("CheckOutTicket: FAILED!");
    return -1;
  }
  // The terminator is not sent: a 20-character ticket makes a 21-byte preamble. The limit of 255
  // keeps the copy inside the 257-byte array.
  size_t ticketLength = strnlen(ticket, 255);
  uint8_t preamble[1 + 256];
  preamble[0] = 0xC0;
  std::memcpy(preamble + 1, ticket, ticketLength);
  QH_INFO("Sending preamble with ticket (%d bytes)\n", int(ticketLength));
  bool encryptFailed = false;
  int answered = sendAndWait(ctx, events->preamble, kTunnelWaitPreamble, preamble, 1 + ticketLength, &encryptFailed);
  // Done before the result is tested, so the ticket copy is erased on failure as well.
  base::secureWipe(preamble, sizeof preamble);
  if (answered != 0) {
    QH_ERROR("Preamble not answered\n");
    return -1;
  }
  if (checkIn) checkIn(events->newTicket, ticket, virtualDriver);
  base::secureWipe(events->newTicket, sizeof events->newTicket);

  QH_INFO("Generating Allocate request message.\n");
  // A local buffer, not ctx->message: the same bytes may be sent up to eight times, and
  // ctx->message is open to other senders between them.
  StunBuffer m{};
  if (buildAllocateRequest(&m, 1800) != 0 || addEvenPort(&m, true) != 0) return -1;
  if (sendAndWait(ctx, events->allocate, kTunnelWaitAllocate, m.data, size_t(m.length), nullptr) != 0) {
    QH_ERROR("Allocate failed\n");
    return -1;
  }

  QhSockAddr peer{};
  if (make_stun_addr("0.0.0.0", hostPort, &peer) != 0) {
    QH_ERROR("Make stun addr failed!\n");
    return -1;
  }
  QH_INFO("Attempting to send Channel Bind Request\n");
  // Channel 0 is outside the valid range, so the builder chooses a random one; a returned 0 means
  // failure.
  uint16_t channel = buildChannelBindRequest(&m, &peer, 0);
  if (channel == 0) return -1;
  // Written before the gateway has answered, so the caller may use it only when this function
  // returns 0.
  if (channelOut) *channelOut = channel;
  if (sendAndWait(ctx, events->channelBind, kTunnelWaitChannelBind, m.data, size_t(m.length), nullptr) != 0) {
    QH_ERROR("stun_channel_bind failed!\n");
    return -1;
  }
  // Stored before the permissions timer is armed, since each of its refreshes repeats the
  // ChannelBind with this channel and peer.
  ctx->element.channel = channel;
  sockaddrCopy(&ctx->element.peer, &peer);
  ctx->element.state = kTunnelBound;
  ctx->allocTimerState = kTimerNotStarted;
  // Makes the loop run onAllocationRefresh on its own thread. It finds the timer not started, so
  // it begins the first interval without sending anything. The 1 ms permissions timer below leads
  // to the same first step.
  ctx->due.fetch_or(1);
  wakeLoop(ctx);
  if (!ctx->allocTimer) QH_ERROR("Could not start AllocRefreshInfo timer!\n");
  if (!ctx->permsTimer) QH_ERROR("Could not start PermsRefreshInfo timer!\n");
  armTimer(ctx->permsTimer, 1);
  return 0;
}

int send_message_through_channel(TurnTunnelContext* ctx, const uint8_t* payload, int length) {
  if (!ctx) return -1;
  QH_INFO("send_message_through_channel. chnum=%d, length=%d\n", ctx->element.channel, length);
  if (length < 0 || length > kTurnMaxPayload) return -1;
  // Covers building as well as sending: a refresh from the loop would otherwise overwrite
  // ctx->message halfway.
  std::lock_guard<std::mutex> g(ctx->sendLock);
  StunBuffer& m = ctx->message;
  if (buildChannelData(ctx->element.channel, &m, length) != 0) return -1;
  // The payload follows the 4-byte ChannelData header. Length 0 is allowed and skips the copy,
  // because memcpy with a null pointer is undefined even for zero bytes.
  if (length) std::memcpy(m.data + 4, payload, size_t(length));
  int st = encryptAndSend(ctx, m.data, size_t(m.length));
  if (st != 0) {
    logEncryptFailure(ctx, st);
    return -1;
  }
  QH_INFO("send_message_through_channel: Brenloc encryptPacket - success.\n");
  return 0;
}

// Returns the payload's size, which may be 0, or -1 with *error set to EWOULDBLOCK after three
// tries without payload. With the socket's one-second limit a silent gateway costs about three
// seconds.
int receive_message_through_channel(TurnTunnelContext* ctx, uint8_t* buffer, int size, int* error) {
  if (!ctx) {
    QH_ERROR("elem is null\n");
    return 0;
  }
  StunBuffer in{};
  for (int attempt = 1; attempt <= 3; ++attempt) {
    QH_INFO("receive_message_through_channel.  Attempt (%d) of (%d).\n", attempt, 3);
    int st = receiveAndDecrypt(ctx, &in);
    QH_INFO("receive_message_through_channel: status=%d, length=%d\n", st, int(in.length));
    if (st != 0) {
      QH_ERROR("[ERROR]: receive_message_through_channel:Brenloc decryptPacket FAILED! status=%d, Error=%s\n", st,
               sslStatusName(st));
      if (st == SSL_STATUS_ALERT_CLOSE_NOTIFY)
        QH_ERROR("***** receive_message_through_channel:Received an alert: Server closed connection.\n");
      continue;
    }
    if (in.length == 0) continue;
    uint16_t channel = 0;
    if (isChannelData(&in, &channel)) {
      int n = in.length - 4;
      // A 1,204-byte message holds 1,200 bytes of payload; with size 1,000 the last 200 are lost,
      // as the datagram has already been taken from the socket.
      if (n > size) {
        QH_ERROR("ERROR: packet (%d) is larger than buffer (%d).  Packet will be truncated\n", n, size);
        n = size;
      }
      std::memcpy(buffer, in.data + 4, size_t(n));
      return n;
    }
    // The loop no longer reads once bound, so refresh answers arrive here and must be dispatched,
    // or the timers would run through their retries. Each one uses up an attempt.
    on_receive_message_from_channel(ctx, &in);
  }
  if (error) *error = EWOULDBLOCK;
  return -1;
}

void shutdownTunnel(TurnTunnelContext* ctx) {
  if (!ctx) return;
  // Counted before the state changes, so a process exit that starts meanwhile waits for the
  // release to be sent.
  ending().begin();
  // The loop frees the context: what is needed of it is read first.
  pthread_t thread = ctx->thread;
  const bool started = ctx->loopStarted;
  ctx->element.state = kTunnelShutdown;
  wakeLoop(ctx);
  // Can take about a second if the loop is inside a receive. Afterwards ctx is freed, so no other
  // thread may still be sending or reading on it. If the loop never started, ctx is still alive
  // and the caller has to destroy it.
  if (started) pthread_join(thread, nullptr);
  ending().end();
}

}  // namespace QHCKernel
