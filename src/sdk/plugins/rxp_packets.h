#pragma once
// What carries plug-in channel data: one packet, a locked first-in
// first-out queue with a not-empty condition, a per-channel inbound queue
// with an optional drain thread, and the outbound side that writes packets
// into the session's winstation driver.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_queue.h"
#include "sdk/plugins/rxp_virtual_channel.h"

struct WdData;

class RXPQueue {
 public:
  explicit RXPQueue(size_t capacity = 1);
  void pushBack(RXPPacket packet);
  // Does not wait: false when the queue is empty.
  bool popFront(RXPPacket* out);
  void removeAllObjects();
  size_t count() const;
  bool notEmpty() const;
  std::string description() const;

  // The drain thread's wait: true when there is something, false when woken
  // by a stop.
  bool waitNotEmpty(const std::atomic<bool>& cancelled);
  void wakeAll();

 private:
  mutable std::mutex lock_;
  std::deque<RXPPacket> array_;
  mutable std::mutex conditionLock_;
  std::condition_variable notEmptyCondition_;
  bool notEmpty_ = false;
};

class RXPVirtualChannelQueue;
class RXPVirtualChannelQueueDelegate {
 public:
  virtual ~RXPVirtualChannelQueueDelegate() = default;
  virtual bool processPacket(const RXPPacket& packet, RXPVirtualChannelQueue* queue) = 0;
};

class RXPVirtualChannelQueue {
 public:
  // Null delegate: no queue (the caller gets nullptr).
  static std::unique_ptr<RXPVirtualChannelQueue> create(RXPVirtualChannelQueueDelegate* delegate,
                                                        bool shouldCreateThread = true);
  ~RXPVirtualChannelQueue();  // cancels and joins the drain thread
  void pushPacket(RXPPacket packet);
  size_t count() const { return queue_.count(); }

 private:
  RXPVirtualChannelQueue(RXPVirtualChannelQueueDelegate* delegate, bool thread);
  void drainThread();

  RXPVirtualChannelQueueDelegate* delegate_;
  RXPQueue queue_{25};
  std::atomic<bool> cancelled_{false};
  std::thread drainThread_;
};

// The driver calls a write goes through; the winstation driver's own unless
// a test swaps them.
struct RXPWriteCalls {
  WdData* (*currentDriver)();  // null while no driver stack is bound
  int32_t (*reserve)(void* wd, uint16_t byteCount);
  int32_t (*appendHeader)(WdData* wd, uint16_t channel, uint16_t dataLength);
  int32_t (*append)(void* wd, const uint8_t* bytes, uint16_t length);
  int32_t (*write)(void* wd);
};

class RXPWinstationDriver {
 public:
  // The largest packet one virtual write holds (a 16-bit length with the
  // 4-byte header).
  static constexpr size_t kMaxPacket = 65531;
  static constexpr uint64_t kRetryMs = 100;

  static RXPWinstationDriver& sharedDriver();

  // Hops onto the engine queue, where the driver's buffers live. False for a
  // packet that cannot fit one write (it is refused, never cut).
  bool sendPacket(RXPPacket packet);
  int32_t reallySendPacket(const RXPPacket& packet);
  int32_t drainSendQueue();
  int32_t query(int32_t infoClass, void* buffer, uint32_t bufferLength);
  bool isSeamlessSession();
  int32_t sendStatusMessage(int32_t code);
  // Session end: waiting packets are dropped and the retry stops.
  void emptySendQueue();

  size_t sendQueueCount();
  void setWriteCallsForTesting(const RXPWriteCalls* calls);

 private:
  RXPWinstationDriver() = default;
  void startSendQueueDrainTimer();
  void cancelSendQueueDrainTimer();
  void sendQueueDrainTimerFired(uint64_t generation);
  const RXPWriteCalls& calls() const;

  // Touched only on the engine queue.
  std::deque<RXPPacket> sendQueue_;
  uint64_t timerGeneration_ = 0;
  bool timerPending_ = false;
  const RXPWriteCalls* calls_ = nullptr;
};
