#pragma once
// The tunnel to the gateway: a DTLS session over a UDP socket, the ticket
// preamble, a TURN allocation and one bound channel that carries every
// display datagram, kept alive by refreshes from a thread of its own.

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "crypto/tls/brenloc.h"
#include "runtime/timer.h"
#include "udp/display/gateway_info.h"
#include "udp/display/qh_helpers.h"
#include "udp/display/stun.h"

namespace QHCKernel {

enum TunnelState : int {
  kTunnelRunning = 1,
  kTunnelWaitPreamble = 2,
  kTunnelWaitAllocate = 3,
  kTunnelWaitChannelBind = 4,
  kTunnelBound = 5,
  kTunnelFailed = 7,
  kTunnelShutdown = 8,
};

enum TurnTimerState : int { kTimerRefresh = 0, kTimerLastRetry = 8, kTimerNotStarted = 9, kTimerRefreshSuccess = 10 };
const char* turnTimerStateName(int state);

// Waits after the n-th send of a request (ms), and the refresh retries.
constexpr uint32_t kTurnRetransmitMs[8] = {500, 1000, 2000, 4000, 8000, 16000, 32000, 32000};
constexpr int kTurnMaxPayload = 2044;
constexpr int kTurnBufferSize = 2048;
// A full message as records: the library cuts records at its 1,400-byte
// MTU, so one message may take two with their own bytes.
constexpr int kTurnRecordSize = 2 * kTurnBufferSize;

struct TurnWaitPoint {
  std::mutex mutex;
  std::condition_variable cv;
  bool signalled = false;
};

struct TurnEvents {
  TurnWaitPoint preamble, allocate, channelBind;
  char newTicket[128] = {};
};

struct TunnelElement {
  std::atomic<int> state{0};
  uint16_t channel = 0;
  QhSockAddr peer{};
  char ticket[256] = {};
};

struct TurnTunnelContext {
  const BrenlocFunctionTable* table = nullptr;
  TunnelElement element;
  int allocRefreshInterval = 0, permsRefreshInterval = 0;
  uint16_t lowestPort = 0, highestPort = 0;
  int socketBufferSize = 0;
  TurnEvents* events = nullptr;
  int socket = -1;
  // Reads one datagram in place of the socket when set (a fuzz target's
  // bytes, no network): its length, 0 at the end, -1 with errno.
  std::function<ssize_t(uint8_t* buffer, size_t size)> readDatagram;
  SslContext* tls = nullptr;
  uint8_t sendOut[kTurnRecordSize] = {};
  uint8_t recvIn[kTurnRecordSize] = {};
  uint8_t handshakeIn[kTurnBufferSize] = {};
  size_t handshakeInLength = 0;
  int pollCount = 0;
  bool peerClosed = false;
  bool alertSeen = false;
  int allocTimerState = kTimerNotStarted, permsTimerState = kTimerNotStarted;
  TimerHandle allocTimer = nullptr, permsTimer = nullptr;
  std::mutex sendLock;
  std::atomic<uint32_t> due{0};
  // The event loop sleeps on this while the channel is bound: a refresh
  // timer that fires and the shutdown wake it.
  std::mutex wakeLock;
  std::condition_variable wake;
  bool loopStarted = false;  // once set, the event loop frees the context
  pthread_t thread{};
  StunBuffer message{};  // the loop's own message being built
  StunBuffer received{};
};

// A zeroed context; free with destroyTunnelContext only while no event loop runs.
TurnTunnelContext* createTunnelContext();
void destroyTunnelContext(TurnTunnelContext* context);

// 0 when the channel is bound, -1 when the set-up failed.
int start_tunneling_connection(TurnTunnelContext* context, uint16_t gatewayPort, const char* gatewayAddress,
                               const char* gatewayName, int hostPort, LgpCheckOutTicketFn checkOut,
                               LgpCheckinNewTicketFn checkIn, void* virtualDriver, char* ticketBuffer,
                               uint16_t* channelOut, TurnEvents* events);
// 0, or -1 when encrypting or sending failed; a payload over 2,044 bytes is
// refused with -1.
int send_message_through_channel(TurnTunnelContext* context, const uint8_t* payload, int length);
// The payload length copied, or -1 with *error 35 after three datagrams
// without channel data.
int receive_message_through_channel(TurnTunnelContext* context, uint8_t* buffer, int size, int* error);
// Ends the tunnel: its event loop releases the allocation and frees the
// context before this returns. Not on the event loop's own thread.
void shutdownTunnel(TurnTunnelContext* context);
// Contexts not yet freed (their event loops still running), process-wide.
int liveTunnelCount();

// Handles one decrypted message from the gateway that is not the reader's
// channel data: the preamble answer and STUN answers.
void on_receive_message_from_channel(TurnTunnelContext* context, const StunBuffer* message);

// The library status's name ("SSL_STATUS_...").
const char* sslStatusName(int status);

}  // namespace QHCKernel
