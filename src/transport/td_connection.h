#pragma once
// The process-wide connection record of the transport and the receive ring
// that its receive thread fills.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "runtime/sync.h"
#include "transport/address.h"

constexpr int kTdRecvRingSize = 128;
constexpr int kTdRecvEntryData = 1536;
constexpr int kTdRecvResumeCount = 117;
constexpr int kTdMaxEntriesPerPoll = 6;

struct TdRecvEntry {
  int32_t length;  // bytes; 0 closed connection; -1 error entry
  uint32_t timeStamp;
  int32_t error;
  uint8_t data[kTdRecvEntryData];
};

struct TdRecvQueue {
  std::atomic<int32_t> waiting{0};
  std::atomic<int32_t> signalled{0};
  int32_t writeIndex = 0;  // producer's
  int32_t readIndex = 0;   // consumer's
  std::atomic<int32_t> count{0};
  std::atomic<int32_t> highWater{0};
  TdRecvEntry entries[kTdRecvRingSize];
};

// Laid out as the name-resolver request.
struct TdAddressBlock {
  char serverName[65];
  uint8_t address[kWsAddrSize];
  char clientName[21];
  char userName[257];
  char domain[257];
};

enum : uint32_t { kTdConnConnected = 0x1, kTdConnConnecting = 0x2 };

struct TdConnection {
  int32_t hSocket = -1;
  std::atomic<uint32_t> flags{0};
  TdAddressBlock address{};
  uint16_t port = 0;
  uint16_t connectedPort = 0;
  pthread_t recvThread{};
  bool threadStarted = false;
  // Made once with the record and never re-made: the engine side signals
  // through them while a reconnect replaces the receive thread.
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  // The older, detached body (the feature flag off): it says its end
  // through olderEnded, under mutex, since it cannot be joined.
  bool olderBody = false;
  bool olderRunning = false;
  int olderBlockingFd = -1;  // the plain socket it blocks on, -1 for the others
  pthread_cond_t olderEnded = PTHREAD_COND_INITIALIZER;
  std::atomic<int32_t> stop{1};
  int wakeFds[2] = {-1, -1};  // a stop request wakes the thread's wait at once
  TdRecvQueue queue;
  // A plain or TLS socket is also read by the engine queue while it waits
  // (Thrd_watchInput): each read and its push into the ring happen under
  // readLock, so the ring keeps the stream's order. readEnded: the end or an
  // error was pushed; nobody reads again.
  std::mutex readLock;
  std::atomic<bool> readEnded{false};
  // The last read filled all it was offered: input streams, and the next
  // read is offered several entries (under readLock).
  bool lastReadFilled = false;
  bool inputWatched = false;
  std::atomic<uint32_t> queueReads{0};  // entries the engine queue read, this connection
  SyncHandle lock = nullptr;
  uint32_t hasConnected = 0;
  uint32_t udpMode = 0;
  // The configured address was longer than its 64 characters: never cut to
  // another name, the connect fails.
  bool addressTooLong = false;
};

struct CgpConnectConfig {
  int32_t port;
  uint16_t tlsRelayPort;
  uint32_t OutBufLength;
  int32_t timeToLive;
  int32_t warningTime;
  uint16_t ticketFlag;
  char ticketAddress[1024];
  SyncHandle lock;
  int (*reconnect)(int newSocket, TdConnection* connection);
  TdConnection* connection;
};

TdConnection* Td_connection();
