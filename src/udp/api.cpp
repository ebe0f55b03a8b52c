/*
 * Keeps the table of reliable-UDP sockets and serves it through a C-style interface and a function
 * table for the transport. A call enters by the function table, which converts engine addresses,
 * passes through udtc, which turns negative codes into -1 plus a per-thread last error, and
 * reaches CUDTUnited, which finds the record and drives its core. Sockets on one multiplexer share
 * a channel and two worker queues. A collector thread moves broken sockets to a closed table and
 * later destroys them. Locks nest in the order socket, table, accept queue, and startup must
 * precede socket creation.
 */
#include "udp/api.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/thread.h"
#include "transport/address.h"
#include "transport/udt.h"
#include "udp/errors.h"
#include "udp/tls_table.h"
#include "udp/trace.h"

namespace {
constexpr const char* kUdtTraceSource = "src/udp/api.cpp";

// The negated value is the index of the text in codeText, so -21 reads kTexts[21], the invalid
// socket ID. A new code needs its text at the matching place.
constexpr int eNoMem = -11, eInvOp = -17, eConnected = -19, eInvParam = -20, eInvSock = -21,
              eUnbound = -22, eNoListen = -23, eRdvNoServ = -24, eNoConn = -8, eAsyncRcv = -34, eThread = -10;

// Whatever is not AF_INET counts as IPv6, so an unknown family is not refused here.
int hostFamily(int af) { return af == AF_INET ? AF_INET : AF_INET6; }
int addrLen(int ipv) { return ipv == AF_INET ? int(sizeof(sockaddr_in)) : int(sizeof(sockaddr_in6)); }

// The multiplication wraps at 32 bits, so only the two lowest bits of id survive, as bits 30 and
// 31. With id 5 and isn 100 the product is 0x40000000 and the key 0x40000064, and id 1 gives the
// same key. Different peers can therefore share a key, which is why m_PeerRec holds a set of
// sockets and locate compares addresses as well.
int64_t peerKey(int32_t id, int32_t isn) {
  int32_t k = int32_t(uint32_t(id) * (1u << 30) + uint32_t(isn));
  return int64_t(k);
}

// One slot per thread, written on failure only. A later success does not clear it, so it means
// something only right after a call has returned -1.
thread_local int tLastError = 0;
int fail(int code) {
  tLastError = code;
  errno = code;
  return -1;
}
}  // namespace

// Built on first use, which C++ makes happen once even when threads race for it, and shared by the
// whole process.
CUDTUnited& udtTable() {
  static CUDTUnited table;
  return table;
}

CUDTUnited::CUDTUnited() : m_pCache(new CPeerInfoCache(10, 1)) {}

// The collector is still joinable only when cleanup has not stopped it. Destroying a joinable
// std::thread would terminate the process, hence the join.
CUDTUnited::~CUDTUnited() {
  // The process is ending: threads still running are left to it.
  if (m_GCThread.joinable()) {
    m_bClosing = true;
    m_GCStopCond.notify_all();
    m_GCThread.join();
  }
}

// IDs count downwards and wrap: after 2 comes 1, and after 1 comes 0x7FFFFFFE. The generator has
// its own lock, so the table lock need not be held here.
int32_t CUDTUnited::takeId() {
  std::lock_guard<std::mutex> g(m_IDLock);
  // 0 names a connection request on the wire and -1 the invalid socket;
  // IDs stay positive so packets for them are dispatched.
  do {
    m_SocketIDGenerator = m_SocketIDGenerator <= 1 ? 0x7FFFFFFE : m_SocketIDGenerator - 1;
  } while (m_SocketIDGenerator <= 0);
  return m_SocketIDGenerator;
}

// Counts users and starts the collector for the first one. Returns 0 when started or already
// counted, 1 when the count was zero but the collector still runs, and a negative code when the
// thread cannot be created. m_InitLock is held throughout, so a startup waits for a cleanup that
// is still emptying the table.
int CUDTUnited::startup() {
  std::lock_guard<std::mutex> g(m_InitLock);
  if (m_iInstanceCount++ > 0) return 0;
  if (m_bGCStatus) return 1;
  uint32_t seed = 0;
  // Not guessable from the clock: IDs ride in every packet's header.
  RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed);
  {
    std::lock_guard<std::mutex> ig(m_IDLock);
    // The mask clears the sign bit. A seed of 0 also works, because takeId wraps from 0 to
    // 0x7FFFFFFE.
    m_SocketIDGenerator = int32_t(seed & 0x7FFFFFFF);
  }
  // Cleared before the thread starts, since a flag left from an earlier cleanup would end the new
  // collector's main loop at once.
  m_bClosing = false;
  try {
    m_GCThread = std::thread([this] { collectorThread(); });
  } catch (...) {
    UDT_TRACE(kUdtTraceError, "startup", "thread allocation failed");
    return eNoMem;
  }
  m_bGCStatus = true;
  UDT_TRACE(kUdtTraceInfo, "startup", "returning %d", 0);
  return 0;
}

// Drops one user, and the last one stops the collector and waits until it has closed and dropped
// the sockets. Surplus calls leave the count at 0, so the next startup again counts as the first.
int CUDTUnited::cleanup() {
  std::lock_guard<std::mutex> g(m_InitLock);
  int before = m_iInstanceCount--;
  UDT_TRACE(kUdtTraceInfo, "cleanup", "count %d", m_iInstanceCount);
  if (m_iInstanceCount < 0) m_iInstanceCount = 0;
  if (before <= 1 && m_bGCStatus) {
    {
      std::lock_guard<std::mutex> sg(m_GCStopLock);
      // Set under the lock the collector waits with, so the change cannot slip in between its test
      // of the flag and its wait.
      m_bClosing = true;
    }
    m_GCStopCond.notify_all();
    m_GCThread.join();
    m_bGCStatus = false;
  }
  return 0;
}

// Fills the record and its core completely before entering them in m_Sockets, so no other thread
// can find a half-built socket. The socket has no multiplexer yet; bind or connect gives it one.
int32_t CUDTUnited::newSocket(int af, int type) {
  if (type != 1 && type != 2) {
    UDT_TRACE(kUdtTraceError, "newSocket", "CUDTUnited::newSocket failed with INVALID_SOCK!");
    return -1;
  }
  auto s = std::make_shared<CUDTSocket>();
  bool ok = false;
  // The core's constructor reports its own allocation failures through ok, so both a null pointer
  // and a false flag have to be tested.
  s->m_pUDT.reset(new (std::nothrow) CUDT(&ok));
  if (!s->m_pUDT || !ok) {
    UDT_TRACE(kUdtTraceError, "newSocket", "Allocation failed!");
    return -1;
  }
  s->m_iIPversion = hostFamily(af);
  s->m_SelfAddr.ss_family = sa_family_t(s->m_iIPversion);
  s->m_SocketID = takeId();
  s->m_Status = UDT_INIT;
  // takeId does not hand out 0, so 0 says the socket came from no listener and the collector finds
  // no accept queue to tidy for it.
  s->m_ListenSocket = 0;
  s->m_pUDT->m_SocketID = s->m_SocketID;
  s->m_pUDT->m_iSockType = type;
  s->m_pUDT->m_iIPversion = s->m_iIPversion;
  s->m_pUDT->m_pCache = m_pCache.get();
  std::lock_guard<std::mutex> g(m_ControlLock);
  m_Sockets[s->m_SocketID] = s;
  return s->m_SocketID;
}

// Hands out a shared reference, so the record outlives the table lock even if the collector drops
// the socket meanwhile. A record marked closed is treated as missing even while it is still in
// m_Sockets.
std::shared_ptr<CUDTSocket> CUDTUnited::locate(int32_t u) {
  std::lock_guard<std::mutex> g(m_ControlLock);
  auto it = m_Sockets.find(u);
  if (it == m_Sockets.end() || it->second->m_Status == UDT_CLOSED) return nullptr;
  return it->second;
}

// Finds the connection already made for a peer's handshake. The set may still name sockets that
// have moved to the closed table, as their entries stay until dropSocket; those are skipped.
std::shared_ptr<CUDTSocket> CUDTUnited::locate(const sockaddr* peer, int32_t id, int32_t isn) {
  std::lock_guard<std::mutex> g(m_ControlLock);
  auto it = m_PeerRec.find(peerKey(id, isn));
  if (it == m_PeerRec.end()) return nullptr;
  for (int32_t sid : it->second) {
    auto k = m_Sockets.find(sid);
    if (k == m_Sockets.end()) continue;
    if (udtAddressEqual(peer, reinterpret_cast<sockaddr*>(&k->second->m_PeerAddr), k->second->m_iIPversion))
      return k->second;
  }
  return nullptr;
}

CUDT* CUDTUnited::lookup(int32_t u) {
  auto s = locate(u);
  if (!s) {
    UDT_TRACE(kUdtTraceError, "lookup", "CUDTUnited::lookup - No connection!");
    return nullptr;
  }
  return s->m_pUDT.get();
}

// A broken core outranks the stored status, so a connected socket whose link failed reports
// UDT_BROKEN until the collector moves it. Then it reports UDT_CLOSED, and once dropped
// UDT_NONEXISTENT.
int CUDTUnited::getStatus(int32_t u) {
  std::lock_guard<std::mutex> g(m_ControlLock);
  auto it = m_Sockets.find(u);
  if (it != m_Sockets.end()) return it->second->m_pUDT->m_bBroken ? UDT_BROKEN : it->second->m_Status.load();
  if (m_ClosedSockets.count(u)) return UDT_CLOSED;
  return UDT_NONEXISTENT;
}

// The caller holds the table lock and has already counted the socket's use of the multiplexer. The
// core gets plain pointers to queues owned by m_MuxQueues, so they must be cleared before
// releaseMux can destroy those queues.
int CUDTUnited::attachMux(CUDTSocket* s, int muxId) {
  CMux* m = m_Mux.find(muxId);
  auto q = m_MuxQueues.find(muxId);
  if (!m || q == m_MuxQueues.end()) return eNoMem;
  s->m_pUDT->m_pSndQueue = q->second.snd.get();
  s->m_pUDT->m_pRcvQueue = q->second.rcv.get();
  s->m_iMuxID = muxId;
  return 0;
}

// Gives the socket a multiplexer, either an existing one that fits the request or a new one with
// its own pair of queues. Called with the socket lock held, and takes the table lock itself.
// connect passes a null addr for an unbound socket, and udpsock is -1 unless the caller brought
// its own UDP socket.
int CUDTUnited::updateMux(CUDTSocket* s, const sockaddr* addr, int udpsock) {
  CUDT* u = s->m_pUDT.get();
  CMuxRequest req;
  req.socketId = s->m_SocketID;
  req.ipVersion = s->m_iIPversion;
  req.mss = u->m_iMSS;
  req.reuseAddr = u->m_bReuseAddr;
  req.udpSndBufSize = u->m_iUDPSndBufSize;
  req.udpRcvBufSize = u->m_iUDPRcvBufSize;
  std::lock_guard<std::mutex> g(m_ControlLock);
  int muxId = -1;
  int before = m_Mux.size();
  int rc = m_Mux.updateMux(req, addr, udpsock, &muxId);
  if (rc != 0) return rc;
  // A grown table means a multiplexer was just created and needs queues. Otherwise the socket
  // joins one whose queues exist and must not be replaced, since other cores point at them.
  if (m_Mux.size() > before || !m_MuxQueues.count(muxId)) {
    CMux* m = m_Mux.find(muxId);
    CMuxQueues q;
    q.snd = std::make_unique<CSendQueue>();
    q.rcv = std::make_unique<CRecvQueue>();
    q.snd->init(m->m_pChannel.get(), m->m_pTimer.get());
    // The first socket's MSS fixes the unit size of the receive queue for all sockets that join
    // the multiplexer later.
    int payload = udtPayloadSize(u->m_iMSS);
    if (q.rcv->init(32, payload, s->m_iIPversion, 1024, m->m_pChannel.get(), m->m_pTimer.get()) != 0) {
      m_Mux.removeUse(muxId);
      return eNoMem;
    }
    q.rcv->m_ullInactivityLimit = m_ullInactivityLimit.load();
    // An encrypting socket's handshake reads the channel first; its
    // workers start after it.
    if (u->m_SSL == 0) {
      if (q.snd->start() != 0 || q.rcv->start() != 0) {
        m_Mux.removeUse(muxId);
        return eThread;
      }
    }
    // The holder is moved, but the queues stay where they are on the heap, so pointers to them
    // remain valid.
    m_MuxQueues[muxId] = std::move(q);
  }
  return attachMux(s, muxId);
}

// Starts the workers that updateMux held back for an encrypting socket. A queue already running is
// passed over, so a repeated call or one after a partial start does no more than is missing.
int CUDTUnited::startQueues(int muxId) {
  std::lock_guard<std::mutex> g(m_ControlLock);
  auto q = m_MuxQueues.find(muxId);
  if (q == m_MuxQueues.end()) return eNoMem;
  if (!q->second.snd->started() && q->second.snd->start() != 0) return eThread;
  if (!q->second.rcv->started() && q->second.rcv->start() != 0) return eThread;
  return 0;
}

// Gives back one use of a multiplexer and takes it down with the last one. The caller must not
// hold the table lock: stopping the receive queue joins its thread, which may be waiting for that
// very lock in newConnection.
void CUDTUnited::releaseMux(int muxId) {
  CMuxQueues q;
  {
    std::lock_guard<std::mutex> g(m_ControlLock);
    CMux* m = m_Mux.find(muxId);
    if (!m) return;
    if (m->m_iRefCount > 1) {
      m_Mux.removeUse(muxId);
      return;
    }
    auto it = m_MuxQueues.find(muxId);
    if (it != m_MuxQueues.end()) {
      // Moving the queues out of the table lets them be destroyed after the lock is released.
      q = std::move(it->second);
      m_MuxQueues.erase(it);
    }
  }
  // Workers stop (joined, no table lock held) before their channel goes.
  q.snd.reset();
  q.rcv.reset();
  std::lock_guard<std::mutex> g(m_ControlLock);
  m_Mux.removeUse(muxId);
}

// Takes a socket from UDT_INIT to UDT_OPENED. The length must match the socket's family exactly,
// so 16 bytes are right for IPv4 and wrong for IPv6. If no multiplexer can be had, the status
// stays UDT_INIT and bind can be tried again.
int CUDTUnited::bind(int32_t u, const sockaddr* name, int namelen) {
  auto s = locate(u);
  if (!s) {
    UDT_TRACE(kUdtTraceError, "bind", "CUDTUnited::bind - NULL socket!");
    return eInvSock;
  }
  std::lock_guard<std::mutex> g(s->m_ControlLock);
  if (s->m_Status != UDT_INIT) {
    UDT_TRACE(kUdtTraceError, "bind", "CUDTUnited::bind - cannot bind a socket more than once!");
    return eInvOp;
  }
  if (namelen != addrLen(s->m_iIPversion)) {
    UDT_TRACE(kUdtTraceError, "bind", "CUDTUnited::bind - size of SOCKADDR structure is not valid!");
    return eInvParam;
  }
  s->m_pUDT->open();
  int rc = updateMux(s.get(), name, -1);
  if (rc != 0) {
    UDT_TRACE(kUdtTraceError, "bind", "CUDTUnited::bind - updateMux failed with %d!", rc);
    return rc;
  }
  s->m_Status = UDT_OPENED;
  // Read back from the channel and not copied from name, because a request for port 0 gets its
  // real port only from the host.
  m_Mux.find(s->m_iMuxID)->m_pChannel->getSockAddr(reinterpret_cast<sockaddr*>(&s->m_SelfAddr));
  return 0;
}

// Binds over a UDP socket the caller already has. The address comes from the host, so there is no
// caller's length to check.
int CUDTUnited::bind(int32_t u, int udpsock) {
  auto s = locate(u);
  if (!s) {
    UDT_TRACE(kUdtTraceError, "bind", "CUDTUnited::bind - Null socket!");
    return eInvSock;
  }
  std::lock_guard<std::mutex> g(s->m_ControlLock);
  if (s->m_Status != UDT_INIT) return eInvOp;
  sockaddr_storage name{};
  socklen_t nl = sizeof name;
  if (::getsockname(udpsock, reinterpret_cast<sockaddr*>(&name), &nl) != 0) {
    UDT_TRACE(kUdtTraceError, "bind", "CUDTUnited::bind - getsockname failed!");
    return eInvParam;
  }
  s->m_pUDT->open();
  int rc = updateMux(s.get(), reinterpret_cast<sockaddr*>(&name), udpsock);
  if (rc != 0) return rc;
  s->m_Status = UDT_OPENED;
  m_Mux.find(s->m_iMuxID)->m_pChannel->getSockAddr(reinterpret_cast<sockaddr*>(&s->m_SelfAddr));
  return 0;
}

// Listening again on a listening socket succeeds but ignores the new backlog.
int CUDTUnited::listen(int32_t u, int backlog) {
  auto s = locate(u);
  if (!s) {
    UDT_TRACE(kUdtTraceError, "listen", "CUDTUnited::listen - Null socket!");
    return eInvSock;
  }
  std::lock_guard<std::mutex> g(s->m_ControlLock);
  if (s->m_Status == UDT_LISTENING) return 0;
  if (s->m_Status != UDT_OPENED) {
    UDT_TRACE(kUdtTraceError, "listen", "CUDTUnited::listen - a socket can listen only if is in UDT_OPENED status!");
    return eUnbound;
  }
  if (s->m_pUDT->m_bRendezvous) {
    UDT_TRACE(kUdtTraceError, "listen",
              "CUDTUnited::listen - listen is not supported in rendezvous connection setup!");
    return eRdvNoServ;
  }
  if (backlog <= 0) {
    UDT_TRACE(kUdtTraceError, "listen", "CUDTUnited::listen - Invalid backlog!");
    return eInvParam;
  }
  // Set before the core starts to listen, because newConnection compares against it as soon as
  // handshakes arrive. With a backlog of 5, a sixth connection waiting to be accepted is refused.
  s->m_uiBackLog = unsigned(backlog);
  int rc = s->m_pUDT->listen();
  if (rc != 0) {
    UDT_TRACE(kUdtTraceError, "listen", "CUDTUnited::listen failed. Error:%d", rc);
    return rc;
  }
  s->m_Status = UDT_LISTENING;
  return 0;
}

// Answers a handshake that reached a listener: 1 for a new connection, 0 when the peer is
// repeating itself and hs now holds the existing connection's values, -1 when refused. A repeat
// must not make a second socket, so the peer is looked up first.
int CUDTUnited::newConnection(int32_t listen, const sockaddr* peer, CHandshakeBlock* hs) {
  auto ls = locate(listen);
  if (!ls) return -1;
  if (auto ns = locate(peer, hs->m_iID, hs->m_iISN)) {
    if (!ns->m_pUDT->m_bBroken) {
      CUDT* c = ns->m_pUDT.get();
      hs->m_iISN = c->m_iISN;
      hs->m_iMSS = c->m_iMSS;
      hs->m_iFlightFlagSize = c->m_iFlightFlagSize;
      hs->m_iReqType = -1;
      hs->m_iID = ns->m_SocketID;
      return 0;
    }
    // The peer is known but its old connection is broken. The old record is marked closed and
    // taken out of the accept queues, then a new socket is made below; the collector clears the
    // old one away later.
    std::lock_guard<std::mutex> g(m_ControlLock);
    ns->m_Status = UDT_CLOSED;
    ns->m_TimeStamp = CClock::getTime();
    std::lock_guard<std::mutex> ag(ls->m_AcceptLock);
    ls->m_QueuedSockets.erase(ns->m_SocketID);
    ls->m_AcceptSockets.erase(ns->m_SocketID);
  }
  {
    std::lock_guard<std::mutex> ag(ls->m_AcceptLock);
    if (ls->m_QueuedSockets.size() >= ls->m_uiBackLog) return -1;
  }
  auto ns = std::make_shared<CUDTSocket>();
  bool ok = false;
  // The core is copied from the listener's, so the new connection starts with the listener's
  // settings.
  ns->m_pUDT.reset(new (std::nothrow) CUDT(*ls->m_pUDT, &ok));
  if (!ns->m_pUDT || !ok) {
    UDT_TRACE(kUdtTraceError, "newConnection", "CUDTUnited::newConnection - ns->m_pUDT is NULL!");
    return -1;
  }
  ns->m_iIPversion = peer->sa_family == AF_INET ? AF_INET : AF_INET6;
  ns->m_pUDT->m_iIPversion = ns->m_iIPversion;
  std::memcpy(&ns->m_PeerAddr, peer, size_t(addrLen(ns->m_iIPversion)));
  ns->m_bHavePeer = true;
  ns->m_SocketID = takeId();
  ns->m_ListenSocket = listen;
  // The peer's ID and sequence number are kept because dropSocket must rebuild the same key to
  // remove the m_PeerRec entry made below.
  ns->m_PeerID = hs->m_iID;
  ns->m_iISN = hs->m_iISN;
  ns->m_pUDT->m_SocketID = ns->m_SocketID;
  ns->m_pUDT->m_iSockType = ls->m_pUDT->m_iSockType;
  ns->m_pUDT->open();
  {
    std::lock_guard<std::mutex> g(m_ControlLock);
    CMux* m = m_Mux.find(ls->m_iMuxID);
    if (!m || m->m_iRefCount == INT32_MAX) return -1;
    // The accepted socket shares the listener's multiplexer and counts as one more use, so closing
    // the listener does not stop the queues under it.
    ++m->m_iRefCount;
    attachMux(ns.get(), ls->m_iMuxID);
  }
  int rc = ns->m_pUDT->connect(peer, hs);
  if (rc != 0) {
    UDT_TRACE(kUdtTraceError, "newConnection", "CUDTUnited::newConnection - connect failed -returned %d!", rc);
    ns->m_pUDT->close();
    // Cleared before releaseMux, which may destroy the queues these pointers name.
    ns->m_pUDT->m_pSndQueue = nullptr;
    ns->m_pUDT->m_pRcvQueue = nullptr;
    releaseMux(ns->m_iMuxID);
    return -1;
  }
  ns->m_Status = UDT_CONNECTED;
  m_Mux.find(ns->m_iMuxID)->m_pChannel->getSockAddr(reinterpret_cast<sockaddr*>(&ns->m_SelfAddr));
  udtAddressToWords(reinterpret_cast<sockaddr*>(&ns->m_SelfAddr), ns->m_iIPversion, ns->m_pUDT->m_piSelfIP);
  {
    std::lock_guard<std::mutex> g(m_ControlLock);
    // The socket enters the table before the accept queue. In the other order accept could return
    // an ID that locate does not find yet.
    m_Sockets[ns->m_SocketID] = ns;
    m_PeerRec[peerKey(ns->m_PeerID, ns->m_iISN)].insert(ns->m_SocketID);
  }
  {
    std::lock_guard<std::mutex> ag(ls->m_AcceptLock);
    ls->m_QueuedSockets.insert(ns->m_SocketID);
  }
  // Tells pollers first, then threads blocked in accept, now that the queue holds the connection.
  m_EPoll.updateReadiness(listen, ls->m_pUDT->m_sPollID, kUdtEpollIn, true);
  CClock::triggerEvent();
  UDT_TRACE(kUdtTraceDetail, "newConnection", "connection accepted; m_iMSS %d", ns->m_pUDT->m_iMSS);
  ls->m_AcceptCond.notify_all();
  return 1;
}

// Hands out the waiting connection with the lowest ID. A blocking listener waits for one, while a
// non-blocking listener takes one look and returns eAsyncRcv.
int32_t CUDTUnited::accept(int32_t listen, sockaddr* addr, int* addrlen) {
  if (addr && !addrlen) {
    UDT_TRACE(kUdtTraceError, "accept", "CUDTUnited::accept - Invalid Address!");
    return eInvParam;
  }
  auto ls = locate(listen);
  if (!ls) {
    UDT_TRACE(kUdtTraceError, "accept", "CUDTUnited::accept - NULL socket!");
    return eInvSock;
  }
  if (ls->m_Status != UDT_LISTENING) {
    UDT_TRACE(kUdtTraceError, "accept", "CUDTUnited::accept - the listen socket must be in UDT_LISTENING status!");
    return eNoListen;
  }
  if (ls->m_pUDT->m_bRendezvous) return eRdvNoServ;
  if (ls->m_pUDT->m_SSL == 1) {
    UDT_TRACE(kUdtTraceError, "accept", "CUDTUnited::accept - cannot accept on a socket in SSL client mode!");
    return eInvOp;
  }
  if (ls->m_pUDT->m_SSL == 2) {
    auto& q = m_MuxQueues[ls->m_iMuxID];
    // In SSL server mode the handshake runs on the first accept, while the receive worker is still
    // held back. Later accepts find the worker started and skip it.
    if (!q.rcv->started()) {
      int rc = ls->m_pUDT->performSslServerHandshake();
      if (rc != 0) return rc;
      if (startQueues(ls->m_iMuxID) != 0) return eThread;
    }
  }
  int32_t got = -1;
  {
    std::unique_lock<std::mutex> lk(ls->m_AcceptLock);
    for (;;) {
      if (ls->m_Status != UDT_LISTENING || ls->m_pUDT->m_bBroken) break;
      if (!ls->m_QueuedSockets.empty()) {
        got = *ls->m_QueuedSockets.begin();
        ls->m_QueuedSockets.erase(ls->m_QueuedSockets.begin());
        ls->m_AcceptSockets.insert(got);
        break;
      }
      if (!ls->m_pUDT->m_bSynRecving) break;
      // The short wait bounds how long a blocked accept takes to notice a listener that was marked
      // broken without a notify, as the ending collector does.
      ls->m_AcceptCond.wait_for(lk, std::chrono::milliseconds(10));
    }
    // Still under the accept lock, so the emptiness tested here is that of the queue after this
    // accept took its entry.
    if (ls->m_QueuedSockets.empty())
      m_EPoll.updateReadiness(listen, ls->m_pUDT->m_sPollID, kUdtEpollIn, false);
  }
  if (got == -1) {
    if (ls->m_pUDT->m_bBroken) {
      UDT_TRACE(kUdtTraceError, "accept", "CUDTUnited::accept -listening socket is closed!");
      return eNoListen;
    }
    UDT_TRACE(kUdtTraceDetail, "accept", "CUDTUnited::accept - non-blocking receiving, no connection available!");
    return eAsyncRcv;
  }
  if (addr) {
    auto ns = locate(got);
    if (ns) {
      // A short buffer gets a cut address and the full size: with room for 16 bytes and a 28-byte
      // IPv6 address, 16 are copied and 28 is reported. If the new socket has closed in the
      // meantime, addr and addrlen stay as they were.
      int l = addrLen(ns->m_iIPversion);
      std::memcpy(addr, &ns->m_PeerAddr, size_t(std::min(l, *addrlen)));
      *addrlen = l;
    }
  }
  return got;
}

// Connects from UDT_INIT, binding to a host-chosen address on the way, or from UDT_OPENED. The
// socket lock is held for the whole call, so bind, listen and close on the same socket wait for
// it.
int CUDTUnited::connect(int32_t u, const sockaddr* name, int namelen) {
  auto s = locate(u);
  if (!s) {
    UDT_TRACE(kUdtTraceError, "connect", "CUDTUnited::connect -socket is NULL!");
    return eInvSock;
  }
  std::lock_guard<std::mutex> g(s->m_ControlLock);
  if (namelen != addrLen(s->m_iIPversion)) {
    UDT_TRACE(kUdtTraceError, "connect", "CUDTUnited::connect -Invalid SOCKADDR structure!");
    return eInvParam;
  }
  if (s->m_Status == UDT_INIT) {
    s->m_pUDT->open();
    int rc = updateMux(s.get(), nullptr, -1);
    if (rc != 0) {
      UDT_TRACE(kUdtTraceError, "connect", "CUDTUnited::connect - updateMux returned %d!", rc);
      return eInvParam;
    }
    s->m_Status = UDT_OPENED;
    m_Mux.find(s->m_iMuxID)->m_pChannel->getSockAddr(reinterpret_cast<sockaddr*>(&s->m_SelfAddr));
  } else if (s->m_Status != UDT_OPENED) {
    UDT_TRACE(kUdtTraceError, "connect",
              "CUDTUnited::connect - a socket can connect only if it is in UDT_INIT or UDT_OPENED status!");
    return eConnected;
  }
  if (s->m_pUDT->m_SSL == 2) {
    UDT_TRACE(kUdtTraceError, "connect", "CUDTUnited::connect - cannot connect on a socket in SSL server mode!");
    return eInvOp;
  }
  if (s->m_pUDT->m_SSL == 1) {
    // Runs while the status is still UDT_OPENED, so a failed handshake leaves the socket in a
    // state from which connect is allowed again.
    int rc = s->m_pUDT->performSslClientHandshake(name);
    if (rc != 0) return rc;
    if (startQueues(s->m_iMuxID) != 0) return eThread;
  }
  // Set before the core connects, because connect_complete may run during that call and its
  // UDT_CONNECTED would otherwise be overwritten.
  s->m_Status = UDT_CONNECTING;
  int rc = s->m_pUDT->connect(name);
  // -32 is the non-blocking code, meaning the connection is still under way; the status stays
  // UDT_CONNECTING until connect_complete. Other failures go back to UDT_OPENED.
  if (rc != 0 && rc != -32) {
    UDT_TRACE(kUdtTraceError, "connect", "CUDTUnited::connect -connect returned %d!", rc);
    s->m_Status = UDT_OPENED;
    return rc;
  }
  std::memcpy(&s->m_PeerAddr, name, size_t(namelen));
  s->m_bHavePeer = true;
  return rc;
}

// Marks a connection made by connect as established. It takes no socket lock, since connect may be
// holding it while the core finishes. The own address is read again here, so it reflects what the
// channel reports once connected.
int CUDTUnited::connect_complete(int32_t u) {
  auto s = locate(u);
  if (!s) {
    UDT_TRACE(kUdtTraceError, "connect_complete", "CUDTUnited::connect_complete -Null socket!");
    return eInvSock;
  }
  CMux* m = m_Mux.find(s->m_iMuxID);
  if (m) m->m_pChannel->getSockAddr(reinterpret_cast<sockaddr*>(&s->m_SelfAddr));
  udtAddressToWords(reinterpret_cast<sockaddr*>(&s->m_SelfAddr), s->m_iIPversion, s->m_pUDT->m_piSelfIP);
  s->m_Status = UDT_CONNECTED;
  return 0;
}

// Closes in one of two ways. A listener is only marked broken and stays in the table until the
// collector takes it. Other sockets have their core closed at once and move to the closed table,
// where they wait for the collector.
int CUDTUnited::close(int32_t u) {
  auto s = locate(u);
  if (!s) {
    UDT_TRACE(kUdtTraceError, "close", "CUDTUnited::close -Null socket!");
    return eInvSock;
  }
  std::lock_guard<std::mutex> g(s->m_ControlLock);
  if (s->m_Status == UDT_LISTENING) {
    if (s->m_pUDT->m_bBroken) return 0;
    // Stamped before the broken flag is set. The collector measures its 3 seconds from this time
    // once it sees the flag, and an old stamp would make them look already over.
    s->m_TimeStamp = CClock::getTime();
    s->m_pUDT->m_bBroken = true;
    // With the accept lock held, a thread in accept is either before its test of the flag or
    // already waiting, so the notify is not lost.
    std::lock_guard<std::mutex> ag(s->m_AcceptLock);
    s->m_AcceptCond.notify_all();
    return 0;
  }
  // Done before the table lock is taken, for the reason given in collectorThread.
  s->m_pUDT->close();
  std::lock_guard<std::mutex> cg(m_ControlLock);
  // Looked up again, because the collector may have moved the socket while its core was closing.
  auto it = m_Sockets.find(u);
  if (it == m_Sockets.end() || it->second->m_Status == UDT_CLOSED) return 0;
  s->m_Status = UDT_CLOSED;
  s->m_TimeStamp = CClock::getTime();
  m_Sockets.erase(it);
  m_ClosedSockets[u] = s;
  CClock::triggerEvent();
  return 0;
}

int CUDTUnited::getpeername(int32_t u, sockaddr* name, int* namelen) {
  if (getStatus(u) != UDT_CONNECTED) {
    UDT_TRACE(kUdtTraceError, "getpeername", "CUDTUnited::getpeername -Not UDT_CONNECTED!");
    return eNoConn;
  }
  auto s = locate(u);
  if (!s) return eInvSock;
  if (!s->m_pUDT->m_bConnected || s->m_pUDT->m_bBroken) return eNoConn;
  int l = addrLen(s->m_iIPversion);
  if (!name || !namelen || *namelen < l) return eInvParam;
  std::memcpy(name, &s->m_PeerAddr, size_t(l));
  *namelen = l;
  return 0;
}

int CUDTUnited::getsockname(int32_t u, sockaddr* name, int* namelen) {
  if (!name || !namelen) {
    UDT_TRACE(kUdtTraceError, "getsockname", "CUDTUnited::getsockname -Null input parameter(s)!");
    return eInvParam;
  }
  auto s = locate(u);
  if (!s) {
    UDT_TRACE(kUdtTraceError, "getsockname", "CUDTUnited::getsockname -Null socket!");
    return eInvSock;
  }
  if (s->m_pUDT->m_bBroken) {
    UDT_TRACE(kUdtTraceError, "getsockname", "CUDTUnited::getsockname -Connection broken!");
    return eInvSock;
  }
  // An unbound socket has no address to report yet.
  if (s->m_Status == UDT_INIT) {
    UDT_TRACE(kUdtTraceError, "getsockname", "CUDTUnited::getsockname -Not a valid state!");
    return eNoConn;
  }
  int l = addrLen(s->m_iIPversion);
  if (*namelen < l) {
    UDT_TRACE(kUdtTraceError, "getsockname", "CUDTUnited::getsockname -input parameter namelen is too small");
    return eInvParam;
  }
  std::memcpy(name, &s->m_SelfAddr, size_t(l));
  *namelen = l;
  return 0;
}

// Because connect keeps the socket lock while it runs, a call made during a connect returns only
// after that connect has.
int CUDTUnited::getSslContext(int32_t u, SslContext** ctx) {
  auto s = locate(u);
  if (!s) {
    UDT_TRACE(kUdtTraceError, "getSslContext", "CUDTUnited::getSslContext -socket is NULL!");
    return eInvSock;
  }
  std::lock_guard<std::mutex> g(s->m_ControlLock);
  return s->m_pUDT->getSslContext(ctx);
}

int CUDTUnited::getSslListenContext(int32_t u, SslContext** ctx) {
  auto s = locate(u);
  if (!s) {
    UDT_TRACE(kUdtTraceError, "getSslListenContext", "CUDTUnited::getSslListenContext -socket is NULL!");
    return eInvSock;
  }
  std::lock_guard<std::mutex> g(s->m_ControlLock);
  return s->m_pUDT->getSslListenContext(ctx);
}

// Returns -1 both for an unknown socket and for one without a multiplexer, and leaves the last
// error alone.
int CUDTUnited::getudpsocket(int32_t u) {
  auto s = locate(u);
  if (!s) return -1;
  CMux* m = m_Mux.find(s->m_iMuxID);
  return m ? m->m_pChannel->getSocket() : -1;
}

int CUDTUnited::epoll_add_usock(int eid, int32_t u, const int* events) {
  auto s = locate(u);
  if (!s) {
    UDT_TRACE(kUdtTraceError, "epoll_add_usock", "Null socket!");
    return eInvSock;
  }
  // The poll set comes first, so a bad eid leaves the core without a membership it would have to
  // undo.
  int rc = m_EPoll.add_usock(eid, u, events);
  if (rc < 0) {
    UDT_TRACE(kUdtTraceError, "epoll_add_usock", "Invalid EPoll ID");
    return rc;
  }
  s->m_pUDT->joinPollSet(eid);
  return 0;
}

int CUDTUnited::epoll_remove_usock(int eid, int32_t u) {
  int rc = m_EPoll.remove_usock(eid, u);
  if (rc < 0) return rc;
  // A socket that has already closed is no error here; taking it out of the poll set is enough.
  if (auto s = locate(u)) s->m_pUDT->leavePollSet(eid);
  return 0;
}

// --- Collector ----------------------------------------------------------------

void CUDTUnited::collectorThread() {
  platform::setCurrentThreadName("udt collector");
  // Runs a sweep about once a second until cleanup or the destructor ends it. After that it closes
  // what is left and keeps sweeping until the closed table is empty, so joining this thread means
  // the sockets are gone.
  while (!m_bClosing) {
    sweepSockets();
    std::unique_lock<std::mutex> lk(m_GCStopLock);
    // A pass a second of the clock after the last; real waits are short
    // so a faster test clock is followed.
    uint64_t until = CClock::getTime() + 1'000'000;
    while (!m_bClosing && CClock::getTime() < until) m_GCStopCond.wait_for(lk, std::chrono::milliseconds(10));
  }
  // Closed outside the table lock: a core's close takes the receive
  // queue's listener lock, under which the receive thread asks the table.
  std::vector<std::shared_ptr<CUDTSocket>> open;
  {
    std::lock_guard<std::mutex> g(m_ControlLock);
    for (auto& [id, s] : m_Sockets) {
      s->m_pUDT->m_bBroken = true;
      open.push_back(s);
    }
  }
  for (auto& s : open) s->m_pUDT->close();
  open.clear();  // the records go with their multiplexers, not after them
  {
    std::lock_guard<std::mutex> g(m_ControlLock);
    for (auto& [id, s] : m_Sockets) {
      s->m_Status = UDT_CLOSED;
      m_ClosedSockets[id] = s;
    }
    m_Sockets.clear();
    // A zero time makes sockets that are not lingering old enough for the next sweep, sparing them
    // the usual second. A lingering one still has to finish first and is then stamped anew.
    for (auto& [id, s] : m_ClosedSockets) s->m_TimeStamp = 0;
  }
  for (;;) {
    sweepSockets();
    {
      std::lock_guard<std::mutex> g(m_ControlLock);
      if (m_ClosedSockets.empty()) break;
    }
    CClock::sleep();
  }
}

// Works in three steps: broken sockets move to the closed table, closed ones that have waited long
// enough are picked for dropping, and the dropped cores are destroyed after the table lock is
// released.
void CUDTUnited::sweepSockets() {
  std::unique_lock<std::mutex> g(m_ControlLock);
  uint64_t now = CClock::getTime();
  // IDs are gathered first and erased after the loops, as erasing inside a range loop would
  // invalidate its iterator.
  std::vector<int32_t> erase, drop;
  for (auto& [id, s] : m_Sockets) {
    CUDT* c = s->m_pUDT.get();
    if (!c->m_bBroken) continue;
    if (s->m_Status == UDT_LISTENING) {
      // A closed listener stays in the table for 3 seconds, counted in microseconds, before it is
      // moved.
      if (now - s->m_TimeStamp < 3'000'000) continue;
    } else if (c->m_pRcvBuffer && c->m_pRcvBuffer->getRcvDataSize() > 0 && c->m_iBrokenCounter-- > 0) {
      continue;
    }
    s->m_Status = UDT_CLOSED;
    s->m_TimeStamp = now;
    m_ClosedSockets[id] = s;
    erase.push_back(id);
    auto l = m_Sockets.find(s->m_ListenSocket);
    if (l == m_Sockets.end()) l = m_ClosedSockets.find(s->m_ListenSocket);
    if (l != m_Sockets.end() && l != m_ClosedSockets.end()) {
      // Removes the dead socket from its listener's queues so that accept does not hand out its
      // ID. The listener may itself be in the closed table by now.
      std::lock_guard<std::mutex> ag(l->second->m_AcceptLock);
      l->second->m_QueuedSockets.erase(id);
      l->second->m_AcceptSockets.erase(id);
    }
  }
  for (auto& [id, s] : m_ClosedSockets) {
    CUDT* c = s->m_pUDT.get();
    // Lingering ends when the send buffer is missing or empty, the time is up, or the link is
    // broken. The new time stamp then gives the socket a further second before it can be dropped:
    // ended at 5'000'000, it goes no earlier than 6'000'001.
    if (c->m_ullLingerExpiration > 0) {
      if (!c->m_pSndBuffer || c->m_pSndBuffer->getCurrBufSize() == 0 || c->m_ullLingerExpiration <= now ||
          c->m_bBroken) {
        c->m_ullLingerExpiration = 0;
        c->m_bClosing = true;
        s->m_TimeStamp = now;
      }
    }
    // A core still lingering keeps its connection until its last data is
    // acknowledged (a drop cut the session's last message off under loss).
    if (c->m_ullLingerExpiration == 0 && now - s->m_TimeStamp >= 1'000'001 && !c->m_RNode.m_bOnList)
      drop.push_back(id);
  }
  for (int32_t id : erase) m_Sockets.erase(id);
  for (int32_t id : drop) dropSocket(id);
  std::vector<std::shared_ptr<CUDTSocket>> dropped;
  // Taken over while the lock is still held, so each record is destroyed by this pass alone.
  dropped.swap(m_vPendingDrop);
  g.unlock();
  // Outside the table lock (see collectorThread).
  for (auto& d : dropped) {
    CUDT* c = d->m_pUDT.get();
    // Sockets moved here because they broke have not been through CUDTUnited::close, so their core
    // is closed now.
    c->close();
    // Nothing of the multiplexer may point at the core once it goes.
    if (c->m_pSndQueue) {
      c->m_pSndQueue->m_pSndUList->remove(c);
      // Taken and released at once, so that whoever is using the channel at this moment has
      // finished before the core goes.
      std::lock_guard<std::recursive_mutex> wait(c->m_pSndQueue->m_ChannelLock);
    }
    if (c->m_pRcvQueue) c->m_pRcvQueue->forget(c);
    c->m_pSndQueue = nullptr;
    c->m_pRcvQueue = nullptr;
    // Copied out because the record is let go before releaseMux: the core has to go before the
    // queues and channel it used.
    int mux = d->m_iMuxID;
    d.reset();
    if (mux >= 0) releaseMux(mux);
  }
}

// Takes a closed socket out of the tables and leaves it in m_vPendingDrop, so its destruction can
// wait until the lock is released. The caller holds the table lock.
void CUDTUnited::dropSocket(int32_t u) {
  auto it = m_ClosedSockets.find(u);
  if (it == m_ClosedSockets.end()) return;
  auto s = it->second;
  if (s->m_Status == UDT_CLOSED && s->m_pUDT->m_bListening) {
    std::lock_guard<std::mutex> ag(s->m_AcceptLock);
    // Connections that were never accepted close with their listener, as nobody holds their IDs.
    // They get a fresh time stamp and are dropped by a later sweep; accepted ones live on.
    for (int32_t q : s->m_QueuedSockets) {
      auto k = m_Sockets.find(q);
      if (k == m_Sockets.end()) continue;
      k->second->m_pUDT->m_bBroken = true;
      k->second->m_Status = UDT_CLOSED;
      k->second->m_TimeStamp = CClock::getTime();
      m_ClosedSockets[q] = k->second;
      m_Sockets.erase(k);
    }
  }
  auto p = m_PeerRec.find(peerKey(s->m_PeerID, s->m_iISN));
  if (p != m_PeerRec.end()) {
    p->second.erase(u);
    // Empty sets are removed, or the map would grow with each peer that ever connected.
    if (p->second.empty()) m_PeerRec.erase(p);
  }
  m_ClosedSockets.erase(u);
  m_vPendingDrop.push_back(std::move(s));
}

// --- C interface --------------------------------------------------------------

namespace {
const char* codeText(int code) {
  static const char* const kTexts[] = {
      "Success",
      "Connection setup failure",
      "Connection setup failure: connection time out",
      "Connection setup failure: connection rejected",
      "Connection setup failure: unable to create/configure UDP socket",
      "Connection setup failure: abort for security reasons",
      "Connection failed",
      "Connection was broken",
      "Connection does not exist",
      "System resource failure",
      "System resource failure: unable to create new threads",
      "System resource failure: out of memory",
      "File system failure",
      "File system failure: cannot seek read position",
      "File system failure: failure in read",
      "File system failure: cannot seek write position",
      "File system failure: failure in write",
      "Operation not supported",
      "Operation not supported: Cannot do this operation on a BOUND socket",
      "Operation not supported: Cannot do this operation on a UDT_CONNECTED socket",
      "Operation not supported: Bad parameters",
      "Operation not supported: Invalid socket ID",
      "Operation not supported: Cannot do this operation on an UNBOUND socket",
      "Operation not supported: Socket is not in listening state",
      "Operation not supported: Listen/accept is not supported in rendezous connection setup",
      "Operation not supported: Cannot call connect on UNBOUND socket in rendezvous connection setup",
      "Operation not supported: This operation is not supported in SOCK_STREAM mode",
      "Operation not supported: This operation is not supported in SOCK_DGRAM mode",
      "Operation not supported: Another socket is already listening on the same port",
      "Operation not supported: Message is too large to send (it must be less than the UDT send buffer size)",
      "Operation not supported: Invalid epoll ID",
      "Operation not supported: Epoll error",
      "Non-blocking call failure",
      "Non-blocking call failure: no buffer available for sending",
      "Non-blocking call failure: no data available for reading",
      "Non-blocking call failure: timed out",
      "The peer side has signalled an error",
  };
  // Widened before negating, since the smallest int has no positive counterpart. The bits from 24
  // up give the class: 0x02000001 shifts to 2, an SSL error, while -34 shifts to 0 and selects
  // kTexts[34].
  int64_t mag = code < 0 ? -int64_t(code) : int64_t(code);
  int64_t cls = mag >> 24;
  if (cls == 2) return "SSL Error";
  if (cls == 1) return "OS Error";
  if (cls != 0) return "Unknown error class";
  // Guards the index: the table ends at 36, so -36 is the last code with a text, and a positive
  // code has none.
  if (code < -36 || code > 0) return "Unknown error code";
  return kTexts[-code];
}

// Zero and positive values pass through, as they can be IDs or counts. A negative code goes to the
// thread's last error and the caller sees plain -1.
int result(int rc, const char* op) {
  if (rc >= 0) return rc;
  UDT_TRACE(kUdtTraceError, op, "CUDT::%s Error:%d", op, rc);
  return fail(rc);
}

// Finds the core for a call and, when there is none, sets the last error itself, so callers only
// return -1. The option calls pass -1 as the code where the others use the invalid socket code.
CUDT* core(int u, const char* missing, int code = -21) {
  CUDT* c = udtTable().lookup(u);
  if (!c) {
    UDT_TRACE(kUdtTraceError, "lookup", "%s", missing);
    fail(code);
  }
  return c;
}
}  // namespace

namespace udtc {
int startup() { return result(udtTable().startup(), "startup"); }
int cleanup() { return result(udtTable().cleanup(), "cleanup"); }
int socket(int af, int type) {
  CUDTUnited& t = udtTable();
  if (!t.m_pCache) {
    UDT_TRACE(kUdtTraceError, "socket", "CUDT::socket allocation error on s_UDTUnited!");
    return fail(eNoMem);
  }
  // The pair leaves the user count as it was. The caller's own startup has to come first: without
  // it the cleanup below would bring the count to 0, and the collector would close the new socket
  // before its ID is returned.
  t.startup();
  int32_t id = t.newSocket(af, type);
  t.cleanup();
  if (id < 0) {
    UDT_TRACE(kUdtTraceError, "socket", "CUDT::socket Invalid socket!");
    return fail(eInvSock);
  }
  return id;
}
int bind(int u, const sockaddr* name, int namelen) { return result(udtTable().bind(u, name, namelen), "bind"); }
int bind_udp(int u, int udpsock) { return result(udtTable().bind(u, udpsock), "bind"); }
int listen(int u, int backlog) { return result(udtTable().listen(u, backlog), "listen"); }
int accept(int u, sockaddr* addr, int* addrlen) { return result(udtTable().accept(u, addr, addrlen), "accept"); }
int connect(int u, const sockaddr* name, int namelen) {
  return result(udtTable().connect(u, name, namelen), "connect");
}
int close(int u) {
  // IDs already closed or unknown count as done, so a second close returns 0 and leaves the last
  // error untouched.
  int st = udtTable().getStatus(u);
  // A broken socket is left to the collector.
  if (st == UDT_BROKEN || st == 7 || st == UDT_CLOSED || st == UDT_NONEXISTENT) return 0;
  return result(udtTable().close(u), "close");
}
int getsockstate(int u) { return udtTable().getStatus(u); }
int getpeername(int u, sockaddr* name, int* namelen) {
  return result(udtTable().getpeername(u, name, namelen), "getpeername");
}
int getsockname(int u, sockaddr* name, int* namelen) {
  return result(udtTable().getsockname(u, name, namelen), "getsockname");
}
int getsockopt(int u, int, int opt, void* val, int* len) {
  CUDT* c = core(u, "CUDT::getsockopt udt is NULL", -1);
  if (!c) return -1;
  return result(c->getOpt(opt, val, *len), "getsockopt");
}
int setsockopt(int u, int, int opt, const void* val, int len) {
  CUDT* c = core(u, "CUDT::setsockopt udt is NULL", -1);
  if (!c) return -1;
  // Callers pass these two flags as a 4-byte int, and the core is given a single byte. Comparing
  // the whole int matters: 256 has a zero low byte but still means on. Shorter values go through
  // unchanged.
  if ((opt == UDT_SNDSYN || opt == UDT_RCVSYN) && val && len >= 4) {
    int v;
    std::memcpy(&v, val, 4);
    unsigned char b = v != 0;
    return result(c->setOpt(opt, &b, 1), "setsockopt");
  }
  return result(c->setOpt(opt, val, len), "setsockopt");
}
int send(int u, const char* buf, int len) {
  CUDT* c = core(u, "CUDT::send udt is NULL");
  if (!c) return -1;
  int n = 0;
  int rc = c->send(buf, len, n);
  // The core returns a status and puts the byte count in n, so success answers with n and failure
  // with -1. The other transfer calls follow the same pattern.
  return rc < 0 ? result(rc, "send") : n;
}
int recv(int u, char* buf, int len) {
  CUDT* c = core(u, "CUDT::recv udt is NULL!");
  if (!c) return -1;
  int n = 0;
  int rc = c->recv(buf, len, n);
  return rc < 0 ? result(rc, "recv") : n;
}
int sendmsg(int u, const char* buf, int len, int ttl, int inorder) {
  CUDT* c = core(u, "CUDT::sendmsg ust is NULL!");
  if (!c) return -1;
  int n = 0;
  int rc = c->sendmsg(buf, len, ttl, inorder != 0, n);
  return rc < 0 ? result(rc, "sendmsg") : n;
}
int recvmsg(int u, char* buf, int len) {
  CUDT* c = core(u, "CUDT::recvmsg udt is NULL");
  if (!c) return -1;
  int n = 0;
  int rc = c->recvmsg(buf, len, n);
  return rc < 0 ? result(rc, "recvmsg") : n;
}
int64_t sendfile2(int u, const char* path, int64_t* offset, int64_t size, int block) {
  CUDT* c = core(u, "CUDT::sendfile udt is NULL");
  if (!c) return -1;
  std::ifstream ifs(path, std::ios::in | std::ios::binary);
  int64_t sent = 0;
  int rc = c->sendfile(ifs, *offset, size, block, sent);
  return rc < 0 ? result(rc, "sendfile") : sent;
}
int64_t recvfile2(int u, const char* path, int64_t* offset, int64_t size, int block) {
  CUDT* c = core(u, "CUDT::recvfile udt is NULL");
  if (!c) return -1;
  // Opening for output alone empties a file that already exists.
  std::ofstream ofs(path, std::ios::out | std::ios::binary);
  int64_t got = 0;
  int rc = c->recvfile(ofs, *offset, size, block, got);
  return rc < 0 ? result(rc, "recvfile") : got;
}
int perfmon(int u, CPerfRecord* perf, int clear) {
  CUDT* c = core(u, "CUDT::perfmon udt is NULL");
  if (!c) return -1;
  return result(c->sample(perf, clear != 0), "perfmon");
}
int getlasterror_code() { return tLastError; }
const char* getlasterror_desc() { return codeText(tLastError); }
const char* geterror_desc(int code) { return codeText(code); }
int getudpsocket(int u) {
  int s = udtTable().getudpsocket(u);
  if (s < 0) UDT_TRACE(kUdtTraceError, "getudpsocket", "CUDT::getudpsocket Error:%d", -1);
  return s;
}
int epoll_create() { return result(udtTable().m_EPoll.create(), "epoll_create"); }
int epoll_add_usock(int eid, int u, const int* events) {
  // The mask keeps the bits of 8, 4 and 1, so a request of 3 becomes 1. A null pointer asks for
  // all three.
  int ev = events ? (*events & 13) : 13;
  return result(udtTable().epoll_add_usock(eid, u, &ev), "epoll_add_usock");
}
int epoll_add_ssock(int eid, int s) {
  int ev = 13;
  return result(udtTable().m_EPoll.add_ssock(eid, s, &ev), "epoll_add_ssock");
}
int epoll_remove_usock(int eid, int u) {
  return result(udtTable().epoll_remove_usock(eid, u), "epoll_remove_usock");
}
int epoll_remove_ssock(int eid, int s) { return result(udtTable().m_EPoll.remove_ssock(eid, s), "epoll_remove_ssock"); }

namespace {
// On entry num holds the room in out, on return the number written. With room for 3 and 5 ready,
// the three lowest are written and num stays 3; with 2 ready it becomes 2.
template <class Set>
void deliver(const Set& ready, int* out, int* num) {
  if (ready.empty()) {
    *num = 0;
    return;
  }
  int i = 0;
  for (auto v : ready) {
    if (i >= *num) break;
    out[i++] = int(v);
  }
  if (int(ready.size()) < *num) *num = int(ready.size());
}
}  // namespace

int epoll_wait2(int eid, int* readfds, int* rnum, int* writefds, int* wnum, int64_t msTimeOut, int* lrfds,
                int* lrnum, int* lwfds, int* lwnum) {
  std::set<int32_t> r, w;
  std::set<int> lr, lw;
  // A kind of socket is waited for only when both its array and its count are given; otherwise the
  // poll gets a null set for it.
  bool wantR = readfds && rnum, wantW = writefds && wnum, wantLR = lrfds && lrnum, wantLW = lwfds && lwnum;
  int rc = udtTable().m_EPoll.wait(eid, wantR ? &r : nullptr, wantW ? &w : nullptr, msTimeOut, wantLR ? &lr : nullptr,
                                   wantLW ? &lw : nullptr);
  if (rc < 0) return result(rc, "epoll_wait");
  // When the wait returns 0 the counts still hold the caller's array sizes, so the return value
  // must be checked before they are read.
  if (rc > 0) {
    if (wantR) deliver(r, readfds, rnum);
    if (wantW) deliver(w, writefds, wnum);
    if (wantLR) deliver(lr, lrfds, lrnum);
    if (wantLW) deliver(lw, lwfds, lwnum);
  }
  return rc;
}
int epoll_release(int eid) { return result(udtTable().m_EPoll.release(eid), "epoll_release"); }
}  // namespace udtc

// --- The transport's table ------------------------------------------------------

namespace {
// The engine hands addresses in its own form; the library works on the
// host's.
bool toHost(const uint8_t* a, int len, sockaddr_storage* out, int* outLen) {
  socklen_t l = 0;
  if (!a || !WsAddrToHost(a, len, out, &l)) return false;
  *outLen = int(l);
  return true;
}

// The converted address goes on with the length the caller gave, and the library accepts only the
// exact size for the socket's family. An IPv4 address sent with a length of 128 therefore ends in
// -20.
int apiConnect(int s, const uint8_t* a, int len) {
  sockaddr_storage h{};
  int l = 0;
  if (!toHost(a, len, &h, &l)) return fail(eInvParam);
  // The caller's length is the one judged.
  return udtc::connect(s, reinterpret_cast<sockaddr*>(&h), len);
}
int apiBind(int s, const uint8_t* a, int len) {
  sockaddr_storage h{};
  int l = 0;
  if (!toHost(a, len, &h, &l)) return fail(eInvParam);
  return udtc::bind(s, reinterpret_cast<sockaddr*>(&h), len);
}
// Converts an address from the library into the engine's form. The first byte of that form is its
// length, with l as the fallback when it is 0. A short buffer gets a cut copy and the full length:
// room for 8 and an address of 16 copies 8 and reports 16.
int apiName(int rc, const sockaddr_storage& h, int l, uint8_t* a, int* len) {
  if (rc != 0) return rc;
  uint8_t ws[kWsAddrSize];
  if (!WsAddrFromHost(reinterpret_cast<const sockaddr*>(&h), socklen_t(l), ws)) return fail(eInvParam);
  int n = ws[0] ? ws[0] : l;
  std::memcpy(a, ws, size_t(std::min(n, *len)));
  *len = n;
  return 0;
}
int apiGetsockname(int s, uint8_t* a, int* len) {
  if (!a || !len) return fail(eInvParam);
  sockaddr_storage h{};
  // From 16 bytes up the library gets a full-size buffer, so its size check passes even for IPv6
  // and apiName does the cutting. A smaller length is handed on as it is and refused.
  int l = *len >= 16 ? int(sizeof h) : *len;
  int rc = udtc::getsockname(s, reinterpret_cast<sockaddr*>(&h), &l);
  return apiName(rc, h, l, a, len);
}
int apiGetpeername(int s, uint8_t* a, int* len) {
  if (!a || !len) return fail(eInvParam);
  sockaddr_storage h{};
  int l = int(sizeof h);
  int rc = udtc::getpeername(s, reinterpret_cast<sockaddr*>(&h), &l);
  return apiName(rc, h, l, a, len);
}
int apiAccept(int s, uint8_t* a, int* len) {
  sockaddr_storage h{};
  int l = int(sizeof h);
  int id = udtc::accept(s, a ? reinterpret_cast<sockaddr*>(&h) : nullptr, a ? &l : nullptr);
  // The conversion result is ignored, as the connection is already accepted and its ID must reach
  // the caller.
  if (id >= 0 && a && len) apiName(0, h, l, a, len);
  return id;
}
// The last argument, the flags, is ignored here and in apiRecv.
int apiSend(int s, const void* d, int l, int) { return udtc::send(s, static_cast<const char*>(d), l); }
int apiRecv(int s, void* b, int n, int) { return udtc::recv(s, static_cast<char*>(b), n); }
int apiInitBrenloc(const void* t) { return UdtStoreBrenlocTable(t) == 0 ? 0 : -1; }
// Returns the library's code directly, such as -21, without setting the thread's last error. ctx
// is written only on success.
int apiGetSslContext(int s, void** ctx) {
  SslContext* c = nullptr;
  int rc = udtTable().getSslContext(s, &c);
  if (rc == eInvSock) UDT_TRACE(kUdtTraceError, "getSslContext", "couldn't find socket 0x%x", unsigned(s));
  if (rc == 0) *ctx = c;
  return rc;
}
int apiGetSslListenContext(int s, void** ctx) {
  SslContext* c = nullptr;
  int rc = udtTable().getSslListenContext(s, &c);
  if (rc == 0) *ctx = c;
  return rc;
}
int apiSetLog(void* hook) {
  UdtSetLogFunction(reinterpret_cast<UdtLogHook>(hook));
  return 0;
}
int apiAddUsock(int eid, int u, const int* ev) { return udtc::epoll_add_usock(eid, u, ev); }
// Built once during static initialisation and kept for the life of the process, so the pointer
// given to the transport stays valid. Starting from UdtApi a{} leaves entries not set here null.
const UdtApi kApi = [] {
  UdtApi a{};
  a.startup = udtc::startup;
  a.cleanup = udtc::cleanup;
  a.socket = udtc::socket;
  a.connect = apiConnect;
  a.close = udtc::close;
  a.getsockname = apiGetsockname;
  a.setsockopt = udtc::setsockopt;
  a.send = apiSend;
  a.recv = apiRecv;
  a.getlasterror_code = udtc::getlasterror_code;
  a.getlasterror_desc = udtc::getlasterror_desc;
  a.initBrenloc = apiInitBrenloc;
  a.getSslContext = apiGetSslContext;
  a.bind = apiBind;
  a.listen = udtc::listen;
  a.accept = apiAccept;
  a.getpeername = apiGetpeername;
  a.getsockopt = udtc::getsockopt;
  a.getsockstate = udtc::getsockstate;
  a.geterror_desc = udtc::geterror_desc;
  a.getSslListenContext = apiGetSslListenContext;
  a.getudpsocket = udtc::getudpsocket;
  a.setLogFunction = apiSetLog;
  a.epoll_create = udtc::epoll_create;
  a.epoll_add_usock = apiAddUsock;
  a.epoll_add_ssock = udtc::epoll_add_ssock;
  a.epoll_remove_usock = udtc::epoll_remove_usock;
  a.epoll_remove_ssock = udtc::epoll_remove_ssock;
  a.epoll_wait2 = udtc::epoll_wait2;
  a.epoll_release = udtc::epoll_release;
  return a;
}();
}  // namespace

// Must run after this file's static initialisation, since kApi is filled then. Registering does
// not create the socket table; the first call that needs it does.
void UdtRegisterApi() { Udt_setApi(&kApi); }
