#pragma once
// The connection state shared by the socket layer and the glue.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "runtime/timer.h"
#include "transport/cgp/cgp_socket.h"
#include "transport/cgp/tcp_proxy.h"
#include "transport/socket_ops.h"

constexpr uint32_t kCgpOutputTag = 0x8000FFF0u;
constexpr uint32_t kCgpInputTag = 0x8000FFF1u;
constexpr uint32_t kCgpPlainTag = 0x8000FFF2u;

// Every buffer of this user program: the core sees only `b`.
struct CgpUpBuffer {
  CGP_BUFFER b;
  uint32_t typeTag;
  uint16_t refs;
  uint32_t dataSize;
  uint8_t* data;  // data area, right behind the header
};

struct CgpQueueEntry {
  CgpUpBuffer* buffer;
  uint8_t* begin;
  uint8_t* end;
};

struct CgpTimerRecord {
  CgpTimerCallback callback;
  void* argument;
  TimerHandle timer;
};

struct CgpState {
  // settings
  int32_t port = 0;
  int32_t altPort = 0;
  uint32_t bufferSize = 0;
  std::atomic<int32_t> reliabilityTimeout{180};
  uint32_t warningTime = 0;
  bool ticketConfigured = false;
  std::vector<uint8_t> ticket;
  SyncHandle transportLock = nullptr;
  int (*reconnect)(int, TdConnection*) = nullptr;
  TdConnection* reconnectArgument = nullptr;

  std::atomic<int> socket{-1};
  std::atomic<int> realSocket{-1};
  std::atomic<int> status{0};
  int family = 0, type = 0, protocol = 0;
  uint16_t callerPort = 0;
  uint8_t cgpAddress[128] = {};
  int cgpAddressLength = 0;
  SocketOps lower{};
  bool haveLower = false;

  // core
  bool coreLoaded = false;
  const CgpCoreInterface* core = nullptr;
  CGPSESSIONHANDLE session = nullptr;
  CgpServiceHandle proxyService = nullptr;
  const TcpProxyCalls* proxy = nullptr;
  TcpProxyConnection* connection = nullptr;
  uint16_t channelId = 0;
  std::atomic<bool> proxyOpen{false};

  CgpReliabilityParams reliability{};
  bool haveTicket = false;
  uint32_t storedTicketType = 0;
  std::vector<uint8_t> storedTicket;
  bool checkedOut = false;

  std::atomic<uint32_t> serverKeepAlive{0};
  std::atomic<uint32_t> lastRead{0};
  std::atomic<uint32_t> reconnectStart{0};
  std::atomic<bool> warned{false}, unwarn{false}, reconnectReport{false};
  std::atomic<bool> sessionClosing{false}, sessionClosed{false};
  std::atomic<bool> foreground{false}, stopThreads{false};
  std::atomic<uint32_t> backgroundTime{0};

  // Serialises every call into the core: the transport's threads, the
  // reconnect thread and the engine timer callbacks. Recursive because
  // callbacks of the core run under it and may call back in.
  std::recursive_mutex coreLock;
  std::mutex connectionLock;  // CGPclosesocket

  // buffers (under poolLock)
  std::mutex poolLock;
  std::vector<CgpUpBuffer*> outputPool, inputPool;
  std::set<CgpUpBuffer*> outstandingOutput;

  // received-data queue (under coreLock)
  std::vector<CgpQueueEntry> ring = std::vector<CgpQueueEntry>(16);
  size_t ringHead = 0;
  size_t ringCount = 0;
  size_t ringMax = 0;

  // timers (under coreLock); pending writes live in the glue
  std::set<CgpTimerRecord*> timers;
  std::vector<CgpTimerRecord*> retired;  // cancelled or fired, platform timer not yet destroyed

  std::atomic<bool> reconnectRunning{false};
};

CgpState& cgpState();

// Buffers.
CgpUpBuffer* CgpTakeBuffer(uint32_t typeTag);
void CgpReleaseBuffer(CgpUpBuffer* b);
void CgpAddRef(CgpUpBuffer* b);
inline CgpUpBuffer* CgpUp(CGP_BUFFER* b) { return reinterpret_cast<CgpUpBuffer*>(b); }

// Glue hooks used by the socket layer.
void CgpQueuePut(CgpUpBuffer* b, uint8_t* begin, uint8_t* end);
void CgpDropPendingWrites();
void CgpCleanTimers();
int CgpLowerSend(const uint8_t* data, int length, int* error);
