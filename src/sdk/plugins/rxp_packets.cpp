#include "sdk/plugins/rxp_packets.h"

#include <cstdio>

#include "base/bytes.h"
#include "engine/core/message_loop.h"
#include "engine/core/status.h"
#include "platform/thread.h"
#include "runtime/module.h"
#include "sdk/sdk_log.h"
#include "wd/wdrxp/wd.h"

// ---- packet and queues ----

RXPQueue::RXPQueue(size_t) {}

void RXPQueue::pushBack(RXPPacket packet) {
  {
    std::lock_guard<std::mutex> g(lock_);
    array_.push_back(std::move(packet));
  }
  std::lock_guard<std::mutex> c(conditionLock_);
  notEmpty_ = true;
  notEmptyCondition_.notify_one();
}

bool RXPQueue::popFront(RXPPacket* out) {
  std::lock_guard<std::mutex> g(lock_);
  if (array_.empty()) return false;
  *out = std::move(array_.front());
  array_.pop_front();
  if (array_.empty()) {
    std::lock_guard<std::mutex> c(conditionLock_);
    notEmpty_ = false;
  }
  return true;
}

void RXPQueue::removeAllObjects() {
  std::lock_guard<std::mutex> g(lock_);
  array_.clear();
  std::lock_guard<std::mutex> c(conditionLock_);
  notEmpty_ = false;
}

size_t RXPQueue::count() const {
  std::lock_guard<std::mutex> g(lock_);
  return array_.size();
}

bool RXPQueue::notEmpty() const {
  std::lock_guard<std::mutex> c(conditionLock_);
  return notEmpty_;
}

std::string RXPQueue::description() const {
  std::lock_guard<std::mutex> g(lock_);
  std::string s = "count=" + std::to_string(array_.size()) + " {";
  for (const auto& p : array_) s += p.description() + ": ";
  return s;
}

bool RXPQueue::waitNotEmpty(const std::atomic<bool>& cancelled) {
  std::unique_lock<std::mutex> c(conditionLock_);
  notEmptyCondition_.wait(c, [&] { return notEmpty_ || cancelled.load(); });
  if (cancelled) return false;
  notEmpty_ = false;
  return true;
}

void RXPQueue::wakeAll() {
  std::lock_guard<std::mutex> c(conditionLock_);
  notEmptyCondition_.notify_all();
}

std::unique_ptr<RXPVirtualChannelQueue> RXPVirtualChannelQueue::create(RXPVirtualChannelQueueDelegate* delegate,
                                                                       bool shouldCreateThread) {
  SDK_LOG(6, "VirtualChannelQueue::init");
  if (!delegate) {
    SDK_LOG(2, "VirtualChannelQueue delegate does not conform to protocol");
    return nullptr;
  }
  return std::unique_ptr<RXPVirtualChannelQueue>(new RXPVirtualChannelQueue(delegate, shouldCreateThread));
}

RXPVirtualChannelQueue::RXPVirtualChannelQueue(RXPVirtualChannelQueueDelegate* delegate, bool thread)
    : delegate_(delegate) {
  if (thread) drainThread_ = std::thread([this] { drainThread(); });
}

RXPVirtualChannelQueue::~RXPVirtualChannelQueue() {
  // A drain thread waiting on an empty queue is woken by the cancel.
  cancelled_ = true;
  queue_.wakeAll();
  if (drainThread_.joinable()) drainThread_.join();
}

void RXPVirtualChannelQueue::pushPacket(RXPPacket packet) { queue_.pushBack(std::move(packet)); }

void RXPVirtualChannelQueue::drainThread() {
  platform::setCurrentThreadName("vc.queue");
  while (!cancelled_) {
    if (!queue_.waitNotEmpty(cancelled_)) break;
    RXPPacket p;
    while (!cancelled_ && queue_.popFront(&p)) delegate_->processPacket(p, this);
  }
}

// ---- the outbound side ----

namespace {

WdData* boundDriver() {
  WdData* wd = Wd_instance();
  return wd && wd->out && wd->emul ? wd : nullptr;
}

const RXPWriteCalls kDriverCalls = {boundDriver, OutBufReserve, AppendVdHeader, OutBufAppend, OutBufWrite};

}  // namespace

RXPWinstationDriver& RXPWinstationDriver::sharedDriver() {
  static RXPWinstationDriver* shared = new RXPWinstationDriver();
  return *shared;
}

const RXPWriteCalls& RXPWinstationDriver::calls() const { return calls_ ? *calls_ : kDriverCalls; }

void RXPWinstationDriver::setWriteCallsForTesting(const RXPWriteCalls* c) {
  GetEngineMessage_dispatch_queue().sync([this, c] { calls_ = c; });
}

bool RXPWinstationDriver::sendPacket(RXPPacket packet) {
  if (packet.packetData.size() > kMaxPacket) {
    SDK_LOG(2, "Channel %d: a packet of %zu bytes does not fit one write; refused.", int(packet.channelID),
            packet.packetData.size());
    return false;
  }
  GetEngineMessage_dispatch_queue().async([this, p = std::move(packet)]() mutable {
    // Older packets go first: a new one waits behind them untried.
    int32_t rc = drainSendQueue();
    if (rc == 0) rc = reallySendPacket(p);
    if (rc == kWdNoOutBuf) {
      sendQueue_.push_back(std::move(p));
      startSendQueueDrainTimer();
    } else if (rc != 0) {
      SDK_LOG(2, "Channel %d: packet of %zu bytes dropped (%d).", int(p.channelID), p.packetData.size(), int(rc));
    }
  });
  return true;
}

int32_t RXPWinstationDriver::reallySendPacket(const RXPPacket& packet) {
  const RXPWriteCalls& c = calls();
  WdData* wd = c.currentDriver();
  uint16_t n = uint16_t(packet.packetData.size());
  uint16_t channel = uint16_t(packet.channelID);
  if (!wd) {
    SDK_LOG(6, "No winstation driver bound. sendChannel: %d, cbData: %d", int(channel), int(n));
    return CLIENT_ERROR_NO_MEMORY;
  }
  int32_t rc = c.reserve(wd, uint16_t(n + 4));
  if (rc != 0) {
    if (rc != kWdNoOutBuf)
      SDK_LOG(6, "OutBufReserve failed: %d. sendChannel: %d, cbData: %d, data.length: %lu", int(rc), int(channel),
              int(n), static_cast<unsigned long>(packet.packetData.size()));
    return rc;
  }
  if ((rc = c.appendHeader(wd, channel, n)) != 0) {
    SDK_LOG(6, "AppendVDHeader failed: %d.", int(rc));
    return rc;
  }
  if ((rc = c.append(wd, packet.packetData.data(), n)) != 0) {
    SDK_LOG(6, "OutBufAppend failed: %d.", int(rc));
    return rc;
  }
  if ((rc = c.write(wd)) != 0) {
    SDK_LOG(6, "OutBufWrite failed: %d.", int(rc));
    return rc;
  }
  return 0;
}

int32_t RXPWinstationDriver::drainSendQueue() {
  while (!sendQueue_.empty()) {
    int32_t rc = reallySendPacket(sendQueue_.front());
    if (rc == kWdNoOutBuf) {
      startSendQueueDrainTimer();
      return rc;
    }
    // Only a full driver is worth waiting for; a packet the driver refuses
    // for any other reason would hold back every packet behind it for ever.
    if (rc != 0)
      SDK_LOG(2, "Channel %d: packet of %zu bytes dropped (%d).", int(sendQueue_.front().channelID),
              sendQueue_.front().packetData.size(), int(rc));
    sendQueue_.pop_front();
  }
  cancelSendQueueDrainTimer();
  return 0;
}

void RXPWinstationDriver::startSendQueueDrainTimer() {
  cancelSendQueueDrainTimer();
  timerPending_ = true;
  uint64_t generation = timerGeneration_;
  GetEngineMessage_dispatch_queue().after(kRetryMs, [this, generation] { sendQueueDrainTimerFired(generation); });
}

void RXPWinstationDriver::cancelSendQueueDrainTimer() {
  ++timerGeneration_;  // a cancelled timer finds its generation gone
  timerPending_ = false;
}

void RXPWinstationDriver::sendQueueDrainTimerFired(uint64_t generation) {
  if (generation != timerGeneration_ || !timerPending_) return;
  timerPending_ = false;
  drainSendQueue();
}

void RXPWinstationDriver::emptySendQueue() {
  auto drop = [this] {
    sendQueue_.clear();
    cancelSendQueueDrainTimer();
  };
  platform::SerialQueue& q = GetEngineMessage_dispatch_queue();
  if (q.isCurrent()) drop();
  else q.sync(drop);
}

size_t RXPWinstationDriver::sendQueueCount() {
  size_t n = 0;
  platform::SerialQueue& q = GetEngineMessage_dispatch_queue();
  if (q.isCurrent()) n = sendQueue_.size();
  else q.sync([&] { n = sendQueue_.size(); });
  return n;
}

int32_t RXPWinstationDriver::query(int32_t infoClass, void* buffer, uint32_t bufferLength) {
  WdData* wd = calls().currentDriver();
  if (!wd) return MODULE_NO_PROCEDURE;
  WdInformation info{uint32_t(infoClass), buffer, uint16_t(bufferLength), 0};
  uint16_t size = kWdInfoBlockLength;
  return ModuleCallChecked(wd->link, kWdQueryInformation, &info, &size);
}

bool RXPWinstationDriver::isSeamlessSession() {
  uint8_t b[16] = {};
  query(53, b, sizeof b);
  return base::loadLe32(b + 8) != 0 && base::loadLe32(b + 12) == 0;
}

int32_t RXPWinstationDriver::sendStatusMessage(int32_t code) {
  if (WdData* wd = calls().currentDriver()) WdStatus(wd, code);
  return 0;
}
