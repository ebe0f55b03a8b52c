/*
 * Runs the two workers of a UDP port. The send worker sleeps until the earliest core in a
 * time-ordered heap is due, lets it pack one packet, sends it and puts the core back with its next
 * time. The receive worker reads one datagram a round, hands it to the listener, a connected core
 * or a connector, then runs timers of idle cores, gap reports and repeated connect requests. Other
 * threads queue new cores for it under m_IDLock, since the hash and activity list have no lock of
 * their own and change under m_WorkLock. Both queues need init before start, and their destructors
 * join the worker first.
 */
#include "udp/queue.h"

#include <netinet/in.h>

#include <cstring>
#include <vector>

#include "platform/thread.h"
#include "udp/api.h"
#include "udp/core.h"
#include "udp/errors.h"
#include "udp/trace.h"

namespace {
constexpr const char* kUdtTraceSource = "src/udp/queue.cpp";
constexpr int kInitialHeap = 4096;
// Limit for each socket ID, applied by storePkt.
constexpr int kMaxKeptPackets = 17;
int addrSize(int ipv) { return ipv == AF_INET ? int(sizeof(sockaddr_in)) : int(sizeof(sockaddr_in6)); }
}  // namespace

// --- Send schedule -----------------------------------------------------------

CSendSchedule::CSendSchedule(std::mutex* windowLock, std::condition_variable* windowCond, CClock* timer)
    : m_vHeap(kInitialHeap, nullptr), m_pWindowLock(windowLock), m_pWindowCond(windowCond), m_pTimer(timer) {}

// Makes room for one more entry. With 4096 slots and m_iLastEntry at 4095 the next index would be
// 4096, so the array doubles to 8192. A failed resize leaves the heap as it was.
bool CSendSchedule::grow() {
  if (m_iLastEntry + 1 < int(m_vHeap.size())) return true;
  try {
    m_vHeap.resize(m_vHeap.size() * 2, nullptr);
  } catch (...) {
    return false;
  }
  return true;
}

void CSendSchedule::wakeWorker() {
  // The worker tests for an empty schedule and starts waiting under this same lock, so the
  // notification cannot fall between the two.
  std::lock_guard<std::mutex> wg(*m_pWindowLock);
  m_pWindowCond->notify_one();
}

// A core already scheduled keeps its old time; update is the call that can bring it forward.
void CSendSchedule::insert(uint64_t ts, CUDT* u) {
  bool first;
  {
    std::lock_guard<std::mutex> g(m_ListLock);
    if (u->m_SNode.m_iHeapLoc >= 0) return;
    if (!grow()) {
      UDT_TRACE(kUdtTraceError, "insert", "allocation failed!");
      return;
    }
    first = insert_(ts, u);
  }
  // Called after m_ListLock is released. The worker takes the window lock and then the list lock,
  // so taking them here in the opposite order could deadlock.
  if (first) wakeWorker();
}

// Schedules the core for sending at once. With reschedule false, a core already in the heap keeps
// its time.
void CSendSchedule::update(CUDT* u, bool reschedule) {
  bool first;
  {
    std::lock_guard<std::mutex> g(m_ListLock);
    CSNode* n = &u->m_SNode;
    if (n->m_iHeapLoc >= 0) {
      if (!reschedule) return;
      if (n->m_iHeapLoc == 0) {
        // The root can take the smallest time in place without breaking heap order. The value is 1
        // because getNextProcTime uses 0 for an empty schedule. The interrupt ends a sleep that
        // was aimed at the old time.
        n->m_llTimeStamp = 1;
        m_pTimer->interrupt();
        return;
      }
      remove_(u);
    }
    if (!grow()) {
      UDT_TRACE(kUdtTraceError, "update", "allocation failed!");
      return;
    }
    first = insert_(1, u);
  }
  if (first) wakeWorker();
}

// Needs m_ListLock held and a free slot from grow. Returns true when the heap was empty before,
// the case in which the worker may be waiting on the condition and not on the clock.
bool CSendSchedule::insert_(uint64_t ts, CUDT* u) {
  CSNode* n = &u->m_SNode;
  if (n->m_iHeapLoc >= 0) return false;
  ++m_iLastEntry;
  m_vHeap[size_t(m_iLastEntry)] = n;
  n->m_llTimeStamp = ts;
  int q = m_iLastEntry;
  // Moves the new node up while its parent is later. Adding 5 to 10, 20, 30 starts at index 3,
  // swaps with 20 at index 1, then with 10 at index 0, giving 5, 10, 30, 20. Equal times stop the
  // climb, so a newcomer stays below an equal parent.
  while (q > 0) {
    int p = (q - 1) >> 1;
    if (m_vHeap[size_t(p)]->m_llTimeStamp <= m_vHeap[size_t(q)]->m_llTimeStamp) break;
    std::swap(m_vHeap[size_t(p)], m_vHeap[size_t(q)]);
    // Each node carries its own index so that it can be removed without a search; a swap must
    // therefore update it.
    m_vHeap[size_t(q)]->m_iHeapLoc = q;
    q = p;
  }
  n->m_iHeapLoc = q;
  // The worker may be asleep until the former root's later time.
  if (q == 0) m_pTimer->interrupt();
  return m_iLastEntry == 0;
}

void CSendSchedule::remove_(CUDT* u) {
  CSNode* n = &u->m_SNode;
  if (n->m_iHeapLoc < 0) return;
  int q = n->m_iHeapLoc;
  m_vHeap[size_t(q)] = m_vHeap[size_t(m_iLastEntry)];
  m_vHeap[size_t(m_iLastEntry)] = nullptr;
  --m_iLastEntry;
  // When the node was itself the last entry, q now lies past the end and nothing has to be filled
  // in.
  if (q <= m_iLastEntry) {
    m_vHeap[size_t(q)]->m_iHeapLoc = q;
    for (;;) {
      int p = 2 * q + 1;
      if (p > m_iLastEntry) break;
      // Children of q sit at 2q+1 and 2q+2. The earlier one is chosen, since whichever moves up
      // becomes the parent of the other.
      if (p + 1 <= m_iLastEntry && m_vHeap[size_t(p + 1)]->m_llTimeStamp < m_vHeap[size_t(p)]->m_llTimeStamp) ++p;
      if (m_vHeap[size_t(q)]->m_llTimeStamp <= m_vHeap[size_t(p)]->m_llTimeStamp) break;
      std::swap(m_vHeap[size_t(p)], m_vHeap[size_t(q)]);
      m_vHeap[size_t(p)]->m_iHeapLoc = p;
      m_vHeap[size_t(q)]->m_iHeapLoc = q;
      q = p;
    }
  }
  n->m_iHeapLoc = -1;
  if (m_iLastEntry == 0) m_pTimer->interrupt();
}

// pop holds this lock while it runs packData, so on return the send worker is no longer inside
// that call for this core.
void CSendSchedule::remove(CUDT* u) {
  std::lock_guard<std::mutex> g(m_ListLock);
  remove_(u);
}

// Returns 1 with a packet and its destination, or -1 when nothing is to be sent this round.
int CSendSchedule::pop(sockaddr_storage& addr, CDatagramPacket& pkt) {
  std::lock_guard<std::mutex> g(m_ListLock);
  if (m_iLastEntry < 0) return -1;
  // Tested again because the sleep may have been interrupted, or another core may have become the
  // root meanwhile.
  if (m_vHeap[0]->m_llTimeStamp > CClock::nowTicks()) return -1;
  CUDT* u = m_vHeap[0]->m_pUDT;
  // Taken off before the checks, so a core that is closed or has nothing to send simply stays off
  // until insert or update brings it back.
  remove_(u);
  if (!u->m_bConnected || u->m_bBroken) return -1;
  uint64_t ts = 0;
  // Runs under m_ListLock, a plain mutex, so packData must not call insert, update or remove on
  // this schedule, which would lock it twice.
  if (u->packData(pkt, ts) <= 0) return -1;
  // Copied out because the caller sends after the list lock is gone.
  std::memcpy(&addr, &u->m_PeerAddr, sizeof addr);
  // A time of 0 means no further packet is planned. The result of insert_ is not needed, as the
  // caller is the worker that would be woken.
  if (ts > 0) insert_(ts, u);
  return 1;
}

uint64_t CSendSchedule::getNextProcTime() {
  std::lock_guard<std::mutex> g(m_ListLock);
  return m_iLastEntry < 0 ? 0 : m_vHeap[0]->m_llTimeStamp;
}

// --- Send queue --------------------------------------------------------------

CSendQueue::~CSendQueue() {
  // The flag goes first, then both waits are ended: the condition wait for an empty schedule and
  // the clock sleep for a future time. With the flag set later, the worker could wake, see it
  // clear and wait again.
  m_bClosing = true;
  {
    std::lock_guard<std::mutex> g(m_WindowLock);
    m_WindowCond.notify_all();
  }
  if (m_pTimer) m_pTimer->interrupt();
  if (m_Worker.joinable()) m_Worker.join();
}

int CSendQueue::init(CChannel* c, CClock* t) {
  m_pChannel = c;
  m_pTimer = t;
  m_pSndUList.reset(new (std::nothrow) CSendSchedule(&m_WindowLock, &m_WindowCond, t));
  if (!m_pSndUList) {
    UDT_TRACE(kUdtTraceError, "init", "allocation failed!");
    return kUdtErrNoMemory;
  }
  return 0;
}

int CSendQueue::start() {
  try {
    m_Worker = std::thread([this] { worker(); });
  } catch (...) {
    UDT_TRACE(kUdtTraceError, "start", "CreateThread failed!");
    return kUdtErrThread;
  }
  return 0;
}

// Called from other threads too, so the lock keeps their packets from mixing with the worker's.
// The result is the packet's length, not what the channel returned.
int CSendQueue::sendto(const sockaddr* addr, CDatagramPacket& packet) {
  std::lock_guard<std::recursive_mutex> g(m_ChannelLock);
  m_pChannel->sendto(addr, packet);
  return packet.getLength();
}

void CSendQueue::worker() {
  platform::setCurrentThreadName("udt send");
  while (!m_bClosing) {
    uint64_t ts = m_pSndUList->getNextProcTime();
    if (ts == 0) {
      std::unique_lock<std::mutex> lk(m_WindowLock);
      // Bounded: a missed wake-up costs one slice.
      if (!m_bClosing && m_pSndUList->getNextProcTime() == 0)
        m_WindowCond.wait_for(lk, std::chrono::milliseconds(100));
      continue;
    }
    if (CClock::nowTicks() < ts) m_pTimer->sleepTo(ts);
    sockaddr_storage addr{};
    CDatagramPacket pkt;
    // Taken before pop and held through the send, so a sendto from another thread waits until the
    // popped packet is out. The order is channel lock, then list lock.
    std::lock_guard<std::recursive_mutex> g(m_ChannelLock);
    if (m_pSndUList->pop(addr, pkt) < 0) continue;
    UDT_TRACE(kUdtTraceDetail, "_worker", "sending packet %d; length %d", int(pkt.m_nHeader[0]), pkt.getLength());
    m_pChannel->sendto(reinterpret_cast<sockaddr*>(&addr), pkt);
  }
}

// --- Activity list, hash, connect queue --------------------------------------

void CRecvActivityList::insert(CUDT* u, uint64_t stamp) {
  // Appends without testing m_bOnList, so the node must be off the list; update removes it first
  // for that reason.
  CRNode* n = &u->m_RNode;
  n->m_llTimeStamp = stamp;
  n->m_pPrev = m_pLast;
  n->m_pNext = nullptr;
  if (m_pLast) m_pLast->m_pNext = n;
  else m_pUList = n;
  m_pLast = n;
  n->m_bOnList = true;
}

void CRecvActivityList::remove(CUDT* u) {
  CRNode* n = &u->m_RNode;
  // Makes a second removal harmless, as when both the worker's timer pass and forget take the core
  // off.
  if (!n->m_bOnList) return;
  if (n->m_pPrev) n->m_pPrev->m_pNext = n->m_pNext;
  else m_pUList = n->m_pNext;
  if (n->m_pNext) n->m_pNext->m_pPrev = n->m_pPrev;
  else m_pLast = n->m_pPrev;
  n->m_pPrev = n->m_pNext = nullptr;
  n->m_bOnList = false;
}

// Moves the core to the tail, which keeps the longest idle one at the head, where the worker's
// timer pass begins.
void CRecvActivityList::update(CUDT* u) {
  remove(u);
  // Not the clock now: a thread held after the pass read it (or a test
  // clock stepped then) stamped timers as run that had not seen that time,
  // and put the core's next pass off by as long.
  insert(u, u->m_ullTimerPassTime);
}

CSocketHash::~CSocketHash() {
  for (Bucket* b : m_pBucket)
    while (b) {
      Bucket* n = b->m_pNext;
      delete b;
      b = n;
    }
}

// The size must be above zero, because every index is a remainder by it.
int CSocketHash::init(int size) {
  try {
    m_pBucket.assign(size_t(size), nullptr);
  } catch (...) {
    return -1;
  }
  return 0;
}

CUDT* CSocketHash::lookup(int32_t id) {
  // The unsigned cast keeps the index in range for a negative ID. With 7 buckets, IDs 3 and 10
  // share chain 3.
  size_t i = size_t(uint32_t(id) % uint32_t(m_pBucket.size()));
  for (Bucket* b = m_pBucket[i]; b; b = b->m_pNext)
    if (b->m_iID == id) return b->m_pUDT;
  return nullptr;
}

// Puts the entry at the front of its chain without looking for the same ID; of two equal IDs,
// lookup and remove meet the newer first.
int CSocketHash::insert(int32_t id, CUDT* u) {
  size_t i = size_t(uint32_t(id) % uint32_t(m_pBucket.size()));
  auto* b = new (std::nothrow) Bucket{id, u, m_pBucket[i]};
  if (!b) return -1;
  m_pBucket[i] = b;
  return 0;
}

void CSocketHash::remove(int32_t id) {
  size_t i = size_t(uint32_t(id) % uint32_t(m_pBucket.size()));
  // p points at the link that leads to the entry, so the first of a chain is unlinked like any
  // other.
  for (Bucket** p = &m_pBucket[i]; *p; p = &(*p)->m_pNext)
    if ((*p)->m_iID == id) {
      Bucket* d = *p;
      *p = d->m_pNext;
      delete d;
      return;
    }
}

CConnectQueue::~CConnectQueue() = default;

int CConnectQueue::insert(int32_t id, CUDT* u, int ipv, const sockaddr* addr, uint64_t ttl) {
  std::lock_guard<std::mutex> g(m_ListLock);
  // Keeps the size within the int that count returns.
  if (m_Entries.size() >= 0x7FFFFFFF) {
    UDT_TRACE(kUdtTraceError, "insert", "rendezvousID list too large!");
    return kUdtErrNoMemory;
  }
  Entry e{id, u, ipv, {}, ttl};
  // Only as many bytes as the IP version's address has are read from the caller.
  std::memcpy(&e.m_PeerAddr, addr, size_t(addrSize(ipv)));
  m_Entries.push_back(e);
  return 0;
}

void CConnectQueue::remove(CUDT* u) {
  std::lock_guard<std::mutex> g(m_ListLock);
  for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it)
    if (it->m_iID == u->m_SocketID) {
      m_Entries.erase(it);
      return;
    }
}

// An id of 0 matches any entry with this peer address and is replaced by the entry's own ID;
// another value must match as well. The earliest registered match wins.
CUDT* CConnectQueue::retrieve(const sockaddr* addr, int32_t& id) {
  std::lock_guard<std::mutex> g(m_ListLock);
  for (Entry& e : m_Entries)
    if (udtAddressEqual(reinterpret_cast<sockaddr*>(&e.m_PeerAddr), addr, e.m_iIPversion) &&
        (id == 0 || id == e.m_iID)) {
      id = e.m_iID;
      return e.m_pUDT;
    }
  return nullptr;
}

int CConnectQueue::count() {
  std::lock_guard<std::mutex> g(m_ListLock);
  return int(m_Entries.size());
}

// Repeats the connect request of each waiting connector and reports those out of time. The list
// lock is held throughout, and sendto takes the channel lock inside it.
void CConnectQueue::updateConnStatus() {
  std::lock_guard<std::mutex> g(m_ListLock);
  if (m_Entries.empty()) return;
  uint64_t now = CClock::getTime();
  for (Entry& e : m_Entries) {
    CUDT* u = e.m_pUDT;
    uint64_t last = u->m_llLastReqTime;
    // A zero time is skipped, so the first request has to come from elsewhere. After one at
    // 1,000,000 the next is due at 1,250,001.
    if (last == 0 || now < last + 250'001) continue;
    if (now >= e.m_ullTTL) {
      // The entry itself stays listed until removeConnector takes it off.
      u->m_bConnecting = false;
      udtTable().m_EPoll.updateReadiness(e.m_iID, u->m_sPollID, kUdtEpollErr, true);
      continue;
    }
    // Never below 48 bytes, so serialize has room; it then cuts size to 48, and only those bytes
    // are sent.
    std::vector<char> buf(size_t(std::max(u->m_iPayloadSize, CHandshakeBlock::kContentSize)));
    int size = int(buf.size());
    u->m_ConnReq.serialize(buf.data(), size);
    CDatagramPacket p;
    p.pack(kCtrlHandshake, nullptr, buf.data(), size);
    // A plain connector does not address a socket yet. ID 0 is what the receive worker on the
    // other side hands to its listener.
    p.m_iID = uint32_t(u->m_bRendezvous ? u->m_ConnRes.m_iID : 0);
    p.m_iTimeStamp = uint32_t(now - u->m_StartTime);
    u->m_pSndQueue->sendto(reinterpret_cast<sockaddr*>(&e.m_PeerAddr), p);
    u->m_llLastReqTime = now;
  }
}

// --- Receive queue -----------------------------------------------------------

CRecvQueue::~CRecvQueue() {
  // The worker needs no wake-up, since its receive wait is at most 5 ms. Kept packets are freed
  // only after the join, when it can no longer add any.
  m_bClosing = true;
  if (m_Worker.joinable()) m_Worker.join();
  for (auto& [id, q] : m_mBuffer)
    for (CDatagramPacket* p : q) delete p;
}

int CRecvQueue::init(int qsize, int payload, int ipversion, int hsize, CChannel* c, CClock* t) {
  m_iPayloadSize = payload;
  if (m_UnitQueue.init(qsize, payload, ipversion) != 0 || m_Hash.init(hsize) != 0) {
    UDT_TRACE(kUdtTraceError, "init", "allocation failed!");
    return kUdtErrNoMemory;
  }
  m_pChannel = c;
  m_pTimer = t;
  return 0;
}

int CRecvQueue::start() {
  try {
    m_Worker = std::thread([this] { worker(); });
  } catch (...) {
    UDT_TRACE(kUdtTraceError, "start", "CreateThread failed!");
    return kUdtErrThread;
  }
  return 0;
}

// Moves queued cores into the hash and activity list; the worker calls it with m_WorkLock held.
// Swapping the vector out keeps m_IDLock short for threads that add cores.
void CRecvQueue::checkForNewSockets() {
  std::vector<CUDT*> fresh;
  {
    std::lock_guard<std::mutex> g(m_IDLock);
    fresh.swap(m_vNewEntry);
  }
  for (CUDT* u : fresh) {
    UDT_TRACE(kUdtTraceDetail, "checkForNewSockets", "Inserting new socket %d in hash", u->m_SocketID);
    m_RcvUList.insert(u, CClock::nowTicks());
    if (m_Hash.insert(u->m_SocketID, u) != 0) {
      UDT_TRACE(kUdtTraceError, "checkForNewSockets", "allocation failed!");
      // Undoes the step above, so a core is in both structures or in neither.
      m_RcvUList.remove(u);
    }
  }
}

// A core with m_bSynRecving set gets its packet through storePkt and recvfrom. It must be a clone,
// because the unit's buffer goes back into use. Otherwise the answer is processed right here under
// the core's connection lock.
void CRecvQueue::dispatchToConnector(CUDT* u, int32_t id, CUnit* unit, const sockaddr* addr) {
  (void)addr;
  if (u->m_bSynRecving) {
    CDatagramPacket* copy = unit->m_Packet.clone();
    if (copy) storePkt(id, copy);
  } else {
    std::lock_guard<std::recursive_mutex> cg(u->m_ConnectionLock);
    u->connect(unit->m_Packet);
  }
}

void CRecvQueue::worker() {
  platform::setCurrentThreadName("udt recv");
  const int asize = m_pChannel->getIPVersion() == AF_INET ? int(sizeof(sockaddr_in)) : int(sizeof(sockaddr_in6));
  (void)asize;
  {
    sockaddr_storage bound{};
    m_pChannel->getSockAddr(reinterpret_cast<sockaddr*>(&bound));
    UDT_TRACE(kUdtTraceDetail, "_worker", "port %d starting",
              ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port));
  }
  std::vector<char> scratch(static_cast<size_t>(m_iPayloadSize));
  while (!m_bClosing) {
    m_pTimer->tick();
    {
      std::lock_guard<std::recursive_mutex> work(m_WorkLock);
      checkForNewSockets();
    }
    sockaddr_storage addr{};
    CUnit* unit = m_UnitQueue.getNextAvailUnit();
    {
      // Waits no longer than until a held gap falls due (a 5 ms wait and
      // the idle round's 5 ms reported a near path's gaps 10 to 15 ms
      // late, the sender held at its window all the while).
      uint64_t wait = 5000;
      // Zero means no gap is noted. One due in 1200 µs gives a wait of 1201, the extra one making
      // up for the rounded-down division; an overdue one gives 1.
      if (m_ullGapDue != 0) {
        const uint64_t now = CClock::nowTicks();
        wait = m_ullGapDue <= now ? 1 : std::min<uint64_t>(5000, (m_ullGapDue - now) / CClock::getTicksPerUs() + 1);
      }
      m_pChannel->setRecvTimeoutUs(int(wait));
    }
    // Left unlocked during the receive wait, so that forget and other holders of the work lock are
    // not kept out by an idle port.
    std::unique_lock<std::recursive_mutex> work(m_WorkLock, std::defer_lock);
    // With no free unit the datagram is still read, into the scratch buffer, and dropped; the read
    // also provides the round's wait.
    if (!unit) {
      UDT_TRACE(kUdtTraceDetail, "_worker", "failed to allocate CUnit for received frame");
      CDatagramPacket temp;
      temp.m_pcData = scratch.data();
      temp.setLength(m_iPayloadSize);
      m_pChannel->recvfrom(reinterpret_cast<sockaddr*>(&addr), temp);
    } else {
      unit->m_Packet.setLength(m_iPayloadSize);
      if (m_pChannel->recvfrom(reinterpret_cast<sockaddr*>(&addr), unit->m_Packet) >= 0) {
        work.lock();
        // Repeated because a core may have been added during the wait, and this packet may already
        // be meant for it.
        checkForNewSockets();
        const sockaddr* from = reinterpret_cast<sockaddr*>(&addr);
        int32_t id = int32_t(unit->m_Packet.m_iID);
        // ID 0 goes to the listener or, without one, to a connector with that peer address.
        // Negative IDs match neither branch and are dropped.
        if (id == 0) {
          CUDT* l = nullptr;
          {
            std::lock_guard<std::mutex> g(m_LSLock);
            l = m_pListener;
            // Runs under m_LSLock, so removeListener cannot return while the listener is still
            // handling a packet.
            if (l) l->listen(from, unit->m_Packet);
          }
          if (!l) {
            int32_t cid = 0;
            if (CUDT* u = m_RendezvousQueue.retrieve(from, cid)) dispatchToConnector(u, cid, unit, from);
          }
        } else if (id > 0) {
          CUDT* u = m_Hash.lookup(id);
          if (u) {
            // A packet with a known ID but a different source address is dropped without a trace.
            if (udtAddressEqual(from, reinterpret_cast<sockaddr*>(&u->m_PeerAddr), u->m_iIPversion)) {
              if (!u->m_bConnected || u->m_bBroken || u->m_bClosing) {
                UDT_TRACE(kUdtTraceDetail, "_worker", "Ignoring received packet: connected=%s, broken=%s, closing=%s",
                          u->m_bConnected ? "true" : "false", u->m_bBroken ? "true" : "false",
                          u->m_bClosing ? "true" : "false");
              } else {
                if (unit->m_Packet.isControl()) u->processCtrl(unit->m_Packet);
                else u->processData(unit);
                u->checkTimers();
                m_RcvUList.update(u);
              }
            }
          } else {
            // A connector is not in the hash yet, so it is looked up by ID and peer address
            // together.
            int32_t cid = id;
            if (CUDT* c = m_RendezvousQueue.retrieve(from, cid)) dispatchToConnector(c, cid, unit, from);
            else UDT_TRACE(kUdtTraceDetail, "_worker", "Ignoring received packet: socket id %d not found", id);
          }
        }
      }
    }
    // Also needed when nothing arrived, because the timer pass changes the list and the hash.
    if (!work.owns_lock()) work.lock();
    // Timers of every core idle for more than 5 ms, oldest first.
    uint64_t now = CClock::nowTicks();
    uint64_t threshold = now - 5000 * CClock::getTicksPerUs();
    // The loop ends at the first stamp not below the threshold. checkTimers must therefore bring
    // m_ullTimerPassTime forward, as update uses it for the new stamp.
    while (m_RcvUList.m_pUList && m_RcvUList.m_pUList->m_llTimeStamp < threshold) {
      CUDT* u = m_RcvUList.m_pUList->m_pUDT;
      // Closed or broken cores leave the hash and list here but are not deleted. A core that is
      // still unconnected when its first stamp ages past 5 ms is taken off too.
      if (!u->m_bConnected || u->m_bBroken || u->m_bClosing) {
        m_Hash.remove(u->m_SocketID);
        m_RcvUList.remove(u);
        continue;
      }
      u->checkTimers();
      m_RcvUList.update(u);
    }
    // The due time is cleared before the walk; clearing it afterwards would wipe out the times
    // noted during it.
    if (m_ullGapDue != 0 && CClock::nowTicks() >= m_ullGapDue) {
      // Each core still holding a gap notes it again.
      m_ullGapDue = 0;
      for (CRNode* n = m_RcvUList.m_pUList; n; n = n->m_pNext) {
        CUDT* u = n->m_pUDT;
        if (u->m_bConnected && !u->m_bBroken && !u->m_bClosing) {
          u->reportHeldGaps(CClock::nowTicks());
          u->repeatLossReport(CClock::nowTicks());
        }
      }
    }
    if (!m_bClosing) m_RendezvousQueue.updateConnStatus();
  }
  UDT_TRACE(kUdtTraceDetail, "_worker", "port exiting");
}

// Takes ownership of pkt, which is deleted here when the ID's queue is full.
void CRecvQueue::storePkt(int32_t id, CDatagramPacket* pkt) {
  std::lock_guard<std::mutex> g(m_PassLock);
  auto it = m_mBuffer.find(id);
  if (it == m_mBuffer.end()) {
    m_mBuffer[id].push_back(pkt);
    // Only the first packet for an ID wakes a reader, as readers wait for the entry to appear and
    // not for its size.
    m_PassCond.notify_all();
  } else if (int(it->second.size()) < kMaxKeptPackets) {
    it->second.push_back(pkt);
  } else {
    delete pkt;
  }
}

// The caller sets the packet's length to its buffer's capacity beforehand. Returns the payload
// length, or -1 on timeout, closing or a buffer that is too small.
int CRecvQueue::recvfrom(int32_t id, CDatagramPacket& packet) {
  std::unique_lock<std::mutex> lk(m_PassLock);
  uint64_t until = CClock::getTime() + 1'000'000;
  auto it = m_mBuffer.find(id);
  while (it == m_mBuffer.end() && CClock::getTime() < until && !m_bClosing) {
    // Short slices let the loop notice m_bClosing, which is set without a notification.
    m_PassCond.wait_for(lk, std::chrono::milliseconds(10));
    it = m_mBuffer.find(id);
  }
  if (it == m_mBuffer.end()) {
    packet.setLength(-1);
    return -1;
  }
  CDatagramPacket* first = it->second.front();
  // The packet stays queued, so a call with a larger buffer can still fetch it.
  if (first->getLength() > packet.getLength()) {
    packet.setLength(-1);
    return -1;
  }
  std::memcpy(packet.m_nHeader, first->m_nHeader, sizeof packet.m_nHeader);
  std::memcpy(packet.m_pcData, first->m_pcData, size_t(first->getLength()));
  packet.setLength(first->getLength());
  delete first;
  it->second.pop_front();
  // Empty queues are never kept: an entry in the map means a packet is waiting, which front()
  // above and the wake-up in storePkt rely on.
  if (it->second.empty()) m_mBuffer.erase(it);
  return packet.getLength();
}

// One listener for each queue; a second gets -1 and the first stays.
int CRecvQueue::setListener(CUDT* u) {
  std::lock_guard<std::mutex> g(m_LSLock);
  if (m_pListener) return -1;
  m_pListener = u;
  return 0;
}

void CRecvQueue::removeListener(const CUDT* u) {
  std::lock_guard<std::mutex> g(m_LSLock);
  // Does nothing for a core that is not the current listener, so any core may call it when
  // closing.
  if (m_pListener == u) m_pListener = nullptr;
}

bool CRecvQueue::hasListener() {
  std::lock_guard<std::mutex> g(m_LSLock);
  return m_pListener != nullptr;
}

// ttl is a point in time on the CClock::getTime scale, not a duration, since updateConnStatus
// compares it directly with the clock.
int CRecvQueue::registerConnector(int32_t id, CUDT* u, int ipv, const sockaddr* addr, uint64_t ttl) {
  return m_RendezvousQueue.insert(id, u, ipv, addr, ttl);
}

// Clears the core from three places: the connector list, the cores queued for the worker, and the
// kept handshake packets. Their locks are taken one after another, never nested.
void CRecvQueue::removeConnector(CUDT* u) {
  m_RendezvousQueue.remove(u);
  {
    std::lock_guard<std::mutex> g(m_IDLock);
    for (auto it = m_vNewEntry.begin(); it != m_vNewEntry.end(); ++it)
      if (*it == u) {
        m_vNewEntry.erase(it);
        break;
      }
  }
  std::lock_guard<std::mutex> g(m_PassLock);
  auto it = m_mBuffer.find(u->m_SocketID);
  if (it != m_mBuffer.end()) {
    for (CDatagramPacket* p : it->second) delete p;
    m_mBuffer.erase(it);
  }
}

// Waits until the worker has finished the round's processing, unless the worker itself is the
// caller, which the recursive lock permits. The listener is not covered; removeListener does that.
void CRecvQueue::forget(CUDT* u) {
  // All under the work lock: a core still among the new entries would
  // otherwise be moved into the hash between the two steps.
  std::lock_guard<std::recursive_mutex> work(m_WorkLock);
  removeConnector(u);
  m_Hash.remove(u->m_SocketID);
  m_RcvUList.remove(u);
}

// Only queues the core. The worker enters it into the hash at its next checkForNewSockets, before
// it looks up the packet just received.
void CRecvQueue::setNewEntry(CUDT* u) {
  std::lock_guard<std::mutex> g(m_IDLock);
  m_vNewEntry.push_back(u);
}
