#pragma once
// The multiplexer's two workers. The send queue keeps the connection cores
// in a min-heap by the time each may send next and sends one packet at a
// time for the earliest; the receive queue reads every datagram into a
// receive unit, hands it to the core its destination ID names (the
// listener, a connector or a connected core), drives the connected cores'
// timers and re-sends the connectors' requests.

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "udp/channel.h"
#include "udp/clock.h"
#include "udp/unit_queue.h"

class CUDT;

struct CSNode {
  CUDT* m_pUDT = nullptr;
  uint64_t m_llTimeStamp = 1;
  int m_iHeapLoc = -1;
};

struct CRNode {
  CUDT* m_pUDT = nullptr;
  uint64_t m_llTimeStamp = 1;
  CRNode* m_pPrev = nullptr;
  CRNode* m_pNext = nullptr;
  bool m_bOnList = false;
};

class CSendSchedule {
 public:
  CSendSchedule(std::mutex* windowLock, std::condition_variable* windowCond, CClock* timer);
  void insert(uint64_t ts, CUDT* u);
  void update(CUDT* u, bool reschedule = true);
  // 1 with a packet to send, or -1.
  int pop(sockaddr_storage& addr, CDatagramPacket& pkt);
  void remove(CUDT* u);
  uint64_t getNextProcTime();
  int capacity() const { return int(m_vHeap.size()); }

 private:
  // True when u is now the only entry: the caller wakes the worker once
  // it has let go of the list's lock (the worker looks at the list while
  // holding the window lock, so the two are never taken the other way).
  bool insert_(uint64_t ts, CUDT* u);
  void wakeWorker();
  void remove_(CUDT* u);
  bool grow();

  std::vector<CSNode*> m_vHeap;
  int m_iLastEntry = -1;
  std::mutex m_ListLock;
  std::mutex* m_pWindowLock;
  std::condition_variable* m_pWindowCond;
  CClock* m_pTimer;
};

class CSendQueue {
 public:
  CSendQueue() = default;
  ~CSendQueue();
  int init(CChannel* c, CClock* t);
  int start();
  bool started() const { return m_Worker.joinable(); }
  // The payload length; the channel's result is not used.
  int sendto(const sockaddr* addr, CDatagramPacket& packet);

  std::unique_ptr<CSendSchedule> m_pSndUList;
  CChannel* m_pChannel = nullptr;
  CClock* m_pTimer = nullptr;
  // Held while a packet is packed and sent, by the worker and by every
  // direct send: the channel's record areas are one, and a core must not
  // go while its data is on the way out.
  std::recursive_mutex m_ChannelLock;

 private:
  void worker();
  std::thread m_Worker;
  std::mutex m_WindowLock;
  std::condition_variable m_WindowCond;
  std::atomic<bool> m_bClosing{false};
};

class CRecvActivityList {
 public:
  void insert(CUDT* u, uint64_t stamp);
  void remove(CUDT* u);
  // Moves u to the newest end after a timer pass, stamped with the clock
  // that pass read.
  void update(CUDT* u);
  CRNode* m_pUList = nullptr;  // oldest
  CRNode* m_pLast = nullptr;   // newest
};

class CSocketHash {
 public:
  ~CSocketHash();
  int init(int size);
  CUDT* lookup(int32_t id);
  int insert(int32_t id, CUDT* u);
  void remove(int32_t id);

 private:
  struct Bucket {
    int32_t m_iID;
    CUDT* m_pUDT;
    Bucket* m_pNext;
  };
  std::vector<Bucket*> m_pBucket;
};

class CConnectQueue {
 public:
  ~CConnectQueue();
  int insert(int32_t id, CUDT* u, int ipv, const sockaddr* addr, uint64_t ttl);
  void remove(CUDT* u);
  // The core of the first entry of addr whose ID is id (any when id is 0).
  CUDT* retrieve(const sockaddr* addr, int32_t& id);
  void updateConnStatus();
  int count();

 private:
  struct Entry {
    int32_t m_iID;
    CUDT* m_pUDT;
    int m_iIPversion;
    sockaddr_storage m_PeerAddr;
    uint64_t m_ullTTL;
  };
  std::deque<Entry> m_Entries;
  std::mutex m_ListLock;
};

class CRecvQueue {
 public:
  CRecvQueue() = default;
  ~CRecvQueue();
  int init(int qsize, int payload, int ipversion, int hsize, CChannel* c, CClock* t);
  int start();
  bool started() const { return m_Worker.joinable(); }
  // A kept handshake answer for a synchronously connecting core: its
  // payload length, or -1 after waiting up to a second of the clock.
  int recvfrom(int32_t id, CDatagramPacket& packet);
  // A core's oldest held gap falls due at this tick: the worker looks at
  // its cores then. Worker thread only (cores note it as they work).
  void noteGapDue(uint64_t due) {
    if (m_ullGapDue == 0 || due < m_ullGapDue) m_ullGapDue = due;
  }
  int setListener(CUDT* u);
  void removeListener(const CUDT* u);
  int registerConnector(int32_t id, CUDT* u, int ipv, const sockaddr* addr, uint64_t ttl);
  void removeConnector(CUDT* u);
  void setNewEntry(CUDT* u);
  bool hasListener();
  // Before a core is freed: takes it out of every list of the worker's,
  // waiting for the worker to be done with what it read of it.
  void forget(CUDT* u);

  CUnitQueue m_UnitQueue;
  std::atomic<uint64_t> m_ullInactivityLimit{25'000'000};
  uint64_t m_ullFailoverTimeout = 0;
  int m_iPayloadSize = 0;
  CChannel* m_pChannel = nullptr;
  CClock* m_pTimer = nullptr;

 private:
  void worker();
  void checkForNewSockets();
  void storePkt(int32_t id, CDatagramPacket* pkt);
  void dispatchToConnector(CUDT* u, int32_t id, CUnit* unit, const sockaddr* addr);

  std::thread m_Worker;
  // Held by the worker while it works on cores (never while it waits for a
  // datagram) and by forget(): the hash, the activity list and the cores
  // they name are the worker's under it.
  std::recursive_mutex m_WorkLock;
  CRecvActivityList m_RcvUList;
  uint64_t m_ullGapDue = 0;  // ticks; 0: no gap held
  CSocketHash m_Hash;
  std::atomic<bool> m_bClosing{false};
  std::mutex m_LSLock;
  CUDT* m_pListener = nullptr;
  CConnectQueue m_RendezvousQueue;
  std::vector<CUDT*> m_vNewEntry;
  std::mutex m_IDLock;
  std::map<int32_t, std::deque<CDatagramPacket*>> m_mBuffer;
  std::mutex m_PassLock;
  std::condition_variable m_PassCond;
};
