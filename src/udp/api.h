#pragma once
// The socket table: every reliable-UDP socket's record and connection
// core, socket IDs, the multiplexers with their send and receive queues,
// the event sets and the collector thread that frees closed sockets. The
// C interface over it is registered as the transport's UdtApi by
// UdtRegisterApi().

#include <sys/socket.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "udp/cache.h"
#include "udp/core.h"
#include "udp/epoll.h"
#include "udp/mux.h"
#include "udp/register.h"

enum UDTSTATUS : int {
  UDT_INIT = 1,
  UDT_OPENED = 2,
  UDT_LISTENING = 3,
  UDT_CONNECTING = 4,
  UDT_CONNECTED = 5,
  UDT_BROKEN = 6,
  UDT_CLOSED = 8,
  UDT_NONEXISTENT = 9,
};

struct CUDTSocket {
  std::atomic<int> m_Status{UDT_INIT};
  uint64_t m_TimeStamp = 0;
  int m_iIPversion = AF_INET;
  sockaddr_storage m_SelfAddr{};
  sockaddr_storage m_PeerAddr{};
  bool m_bHavePeer = false;
  int32_t m_SocketID = 0;
  int32_t m_ListenSocket = 0;
  int32_t m_PeerID = 0;
  int32_t m_iISN = 0;
  std::unique_ptr<CUDT> m_pUDT;
  std::set<int32_t> m_QueuedSockets, m_AcceptSockets;
  std::condition_variable m_AcceptCond;
  std::mutex m_AcceptLock;
  unsigned m_uiBackLog = 0;
  int m_iMuxID = -1;
  std::mutex m_ControlLock;
};

// A multiplexer's two workers, beside its channel and clock.
struct CMuxQueues {
  std::unique_ptr<CSendQueue> snd;
  std::unique_ptr<CRecvQueue> rcv;
};

class CUDTUnited {
 public:
  CUDTUnited();
  ~CUDTUnited();

  int startup();
  int cleanup();
  int32_t newSocket(int af, int type);
  int newConnection(int32_t listen, const sockaddr* peer, CHandshakeBlock* hs);
  CUDT* lookup(int32_t u);
  int getStatus(int32_t u);
  int bind(int32_t u, const sockaddr* name, int namelen);
  int bind(int32_t u, int udpsock);
  int listen(int32_t u, int backlog);
  int32_t accept(int32_t listen, sockaddr* addr, int* addrlen);
  int connect(int32_t u, const sockaddr* name, int namelen);
  int connect_complete(int32_t u);
  int close(int32_t u);
  int getpeername(int32_t u, sockaddr* name, int* namelen);
  int getsockname(int32_t u, sockaddr* name, int* namelen);
  int getSslContext(int32_t u, SslContext** ctx);
  int getSslListenContext(int32_t u, SslContext** ctx);
  int getudpsocket(int32_t u);
  int epoll_add_usock(int eid, int32_t u, const int* events);
  int epoll_remove_usock(int eid, int32_t u);

  CEPoll m_EPoll;
  std::unique_ptr<CPeerInfoCache> m_pCache;
  // The inactivity limit new receive queues start from (µs).
  std::atomic<uint64_t> m_ullInactivityLimit{25'000'000};

 private:
  std::shared_ptr<CUDTSocket> locate(int32_t u);
  std::shared_ptr<CUDTSocket> locate(const sockaddr* peer, int32_t id, int32_t isn);
  int updateMux(CUDTSocket* s, const sockaddr* addr, int udpsock);
  int attachMux(CUDTSocket* s, int muxId);
  int startQueues(int muxId);
  void releaseMux(int muxId);
  void collectorThread();
  void sweepSockets();
  void dropSocket(int32_t u);
  int32_t takeId();

  std::map<int32_t, std::shared_ptr<CUDTSocket>> m_Sockets;
  std::map<int32_t, std::shared_ptr<CUDTSocket>> m_ClosedSockets;
  std::map<int64_t, std::set<int32_t>> m_PeerRec;
  std::mutex m_ControlLock;
  std::mutex m_IDLock;
  int32_t m_SocketIDGenerator = 0;
  CMuxTable m_Mux;
  std::map<int, CMuxQueues> m_MuxQueues;
  // Dropped under the table lock, closed and freed after it.
  std::vector<std::shared_ptr<CUDTSocket>> m_vPendingDrop;
  std::mutex m_InitLock;
  int m_iInstanceCount = 0;
  bool m_bGCStatus = false;
  std::atomic<bool> m_bClosing{false};
  std::mutex m_GCStopLock;
  std::condition_variable m_GCStopCond;
  std::thread m_GCThread;
};

CUDTUnited& udtTable();


// The C interface's own entry points (the transport's udt_* call them
// through the registered table).
namespace udtc {
int startup();
int cleanup();
int socket(int af, int type);
int bind(int u, const sockaddr* name, int namelen);
int bind_udp(int u, int udpsock);
int listen(int u, int backlog);
int accept(int u, sockaddr* addr, int* addrlen);
int connect(int u, const sockaddr* name, int namelen);
int close(int u);
int getsockstate(int u);
int getpeername(int u, sockaddr* name, int* namelen);
int getsockname(int u, sockaddr* name, int* namelen);
int getsockopt(int u, int level, int opt, void* val, int* len);
int setsockopt(int u, int level, int opt, const void* val, int len);
int send(int u, const char* buf, int len);
int recv(int u, char* buf, int len);
int sendmsg(int u, const char* buf, int len, int ttl, int inorder);
int recvmsg(int u, char* buf, int len);
int64_t sendfile2(int u, const char* path, int64_t* offset, int64_t size, int block);
int64_t recvfile2(int u, const char* path, int64_t* offset, int64_t size, int block);
int perfmon(int u, CPerfRecord* perf, int clear);
int getlasterror_code();
const char* getlasterror_desc();
const char* geterror_desc(int code);
int getudpsocket(int u);
int epoll_create();
int epoll_add_usock(int eid, int u, const int* events);
int epoll_add_ssock(int eid, int s);
int epoll_remove_usock(int eid, int u);
int epoll_remove_ssock(int eid, int s);
int epoll_wait2(int eid, int* readfds, int* rnum, int* writefds, int* wnum, int64_t msTimeOut, int* lrfds, int* lrnum,
                int* lwfds, int* lwnum);
int epoll_release(int eid);
}  // namespace udtc
