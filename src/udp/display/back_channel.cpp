/*
 * Packs keyboard, mouse and raw input into numbered packets and touch points into gesture
 * snapshots, and repeats input the host still lacks. The input helpers build a message for
 * sendMKData, which numbers it, frames it, files it in unacked_ under its horizon and sends it;
 * acknowledge later erases what has arrived and resends what is asked for. Gestures take another
 * path: updateGesture sends the state of the fingers, and acknowledgeGesture drops ended ones.
 * Three locks guard the numbering, the horizons and the gesture, and no method here holds two of
 * them at once.
 */
#include "udp/display/back_channel.h"

#include <algorithm>
#include <atomic>

#include "udp/display/qh_helpers.h"

namespace QHCKernel {
namespace {
// Shared by the managers of the process, each of which holds only its own gestureLock_, hence
// atomic.
std::atomic<uint32_t> gGestureIds{0};
}

// Puts s into p's block of 65536 numbers unless the two lie on either side of a wrap. With p =
// 0x1FFF0, s = 5 gives 0x20005; with p = 0x20005, s = 0xFFF0 gives 0x1FFF0. Block 0 has none
// before it, so there s comes back unchanged.
uint32_t extendSequence(uint16_t s, uint32_t p) {
  uint32_t low = p & 0xFFFF, high = p & 0xFFFF0000u;
  if (s == low) return p;
  // Near a wrap the number belongs to the block before or after p's.
  if (s > 63488 && low <= 2302) return high >= 0x10000 ? (high - 0x10000) | s : s;
  if (s <= 3326 && low >= 51064) return (high + 0x10000) | s;
  return high | s;
}

// Six bytes, which with the 4-byte header make the 10 of size(). The packet is allotted from
// size(), so the two must change together.
void QHMKMouseData::serializeBody(ByteBufferWriter& w) {
  w.writeU16(uint16_t(value1));
  w.writeU16(uint16_t(value2));
  // Travels as a signed byte: 300 goes out as 127, -1 as 0xFF.
  w.writeByte(uint8_t(int8_t(std::clamp(value3, -127, 127))));
  w.writeByte(0);
}

void QHMKKeyboardData::serializeBody(ByteBufferWriter& w) {
  w.writeU16(uint16_t(value1));
  w.writeU16(0);
  w.writeByte(0);
}

void QHMKUnicodeData::serializeBody(ByteBufferWriter& w) {
  w.writeU16(uint16_t(value2));
  w.writeU16(uint16_t(value1));
  w.writeByte(0);
}

// rawKind goes out twice, plus 2 as the category and unchanged in the body through value3.
QHMKRawData::QHMKRawData(uint8_t rawKind, const uint8_t* bytes, uint32_t length)
    : QHMKData<true>(uint32_t(rawKind) + 2, 0, false, 0, 0, rawKind), bytes_(bytes, bytes + length) {}

void QHMKRawData::serializeBody(ByteBufferWriter& w) {
  w.writeU32(0);
  w.writeByte(uint8_t(value3));
  w.writeBytes(bytes_.data(), bytes_.data() + bytes_.size());
}

// Also true without any fingers, which lets acknowledgeGesture drop a gesture whose last finger it
// has just erased.
bool Gesture::allFinished() const {
  for (auto& [n, f] : byNumber)
    if (!f->finished) return false;
  return true;
}

void Gesture::updateFinger(uint8_t t, uint8_t s, uint32_t n, uint32_t x, uint32_t y) {
  uint8_t f;
  if (s == 0) {
    touchIds.erase(t);
    f = nextFinger++;
    touchIds[t] = f;
  } else {
    auto it = touchIds.find(t);
    if (it == touchIds.end()) {
      QH_INFO("Unrecognized finger !!!");
      // A touch whose start was not seen uses its own id as finger number; if no finger has that
      // number, one is created below in state 0.
      f = t;
    } else {
      f = it->second;
    }
  }
  auto it = byNumber.find(f);
  if (it != byNumber.end()) {
    if (s == 0) {
      QH_INFO("Finger is redundant!!!!!");
    } else {
      Finger& g = *it->second;
      g.updateNumber = n;
      g.previousX = g.x;
      g.previousY = g.y;
      g.x = x;
      g.y = y;
      g.state = s;
      if (s == 2) g.finished = true;
      return;
    }
  }
  auto finger = std::make_unique<Finger>();
  finger->number = f;
  finger->state = 0;
  finger->serial = ++serialCounter;
  finger->updateNumber = n;
  finger->startX = finger->previousX = finger->x = x;
  finger->startY = finger->previousY = finger->y = y;
  // bySerial holds bare pointers to fingers that byNumber owns, so the old entry must go before
  // the assignment below frees its finger.
  if (it != byNumber.end()) {
    for (auto b = bySerial.begin(); b != bySerial.end(); ++b)
      if (b->second == it->second.get()) {
        bySerial.erase(b);
        break;
      }
  }
  bySerial[finger->serial] = finger.get();
  byNumber[f] = std::move(finger);
}

QHBackChannelManager::~QHBackChannelManager() { enabled_ = false; }

// Bit 0x01 tells down from up: a special key has code 0x31 here and 0x30 in sendKeyUp.
void QHBackChannelManager::sendKeyDown(uint32_t code, bool special) {
  QHMKUnicodeData m(0x11 | (special ? 0x20 : 0), int32_t(code), int32_t(code >> 8));
  sendMKData(m);
}

void QHBackChannelManager::sendKeyUp(uint32_t code, bool special) {
  QHMKUnicodeData m(0x10 | (special ? 0x20 : 0), int32_t(code), int32_t(code >> 8));
  sendMKData(m);
}

// Event 0x82 becomes code 2 with the flag set, and code 2 sends 0 in place of third.
void QHBackChannelManager::sendMouse(int32_t x, int32_t y, int32_t third, uint32_t event) {
  QHMKMouseData m(event & 0x7F, (event & 0x80) != 0, x, y, (event & 0x7F) == 2 ? 0 : third);
  sendMKData(m);
}

// b[2] is the key's length and b[4] its first, highest byte: length 2 with 0x12, 0x34 gives
// 0x1234. Length 3 reads as far as b[6]. Any other length still sends a message, with key 0.
void QHBackChannelManager::sendKeyboardBuffer(const uint8_t* b) {
  int32_t key = 0;
  switch (b[2]) {
    case 3: key = int32_t(uint32_t(b[4]) << 16 | uint32_t(b[5]) << 8 | b[6]); break;
    case 2: key = int32_t(uint32_t(b[4]) << 8 | b[5]); break;
    case 1: key = b[4]; break;
    default: break;
  }
  QHMKKeyboardData m(0, key);
  sendMKData(m);
}

void QHBackChannelManager::sendRaw(const uint8_t* bytes, uint32_t length, uint8_t rawKind) {
  // The loop below would send nothing for an empty input, yet one message must go out.
  if (length == 0) {
    QHMKRawData m(rawKind, nullptr, 0);
    sendMKData(m);
    return;
  }
  // 2500 bytes go as messages of 1023, 1023 and 454 bytes, each with its own horizon.
  for (uint32_t at = 0; at < length; at += 1023) {
    QHMKRawData m(rawKind, bytes + at, std::min<uint32_t>(1023, length - at));
    sendMKData(m);
  }
}

// Callers with a real horizon hold horizonLock_, so sendPacket must not call back into a method
// that takes it: std::mutex is not recursive. Resending an old horizon leaves highestSent_ alone,
// as does the 0 passed for gestures.
bool QHBackChannelManager::send(const std::vector<uint8_t>& packet, uint32_t horizon) {
  if (!sendPacket(packet)) return false;
  if (horizon > highestSent_) highestSent_ = horizon;
  return true;
}

void QHBackChannelManager::sendMKData(QHBackChannelData& message) {
  uint32_t horizon = 0;
  bool sequenced = !message.isUnsequenced();
  if (sequenced) {
    std::lock_guard<std::mutex> g(sequenceLock_);
    horizon = messageSequence_++;
    message.sequence = horizon;
  }
  // The five bytes are the type, two of horizon, a zero and the closing 0x10. The writer cannot
  // grow, so a size() that is too small makes it throw.
  std::vector<uint8_t> packet(message.size() + (sequenced ? 5 : 3));
  ByteBufferWriter w(&packet);
  if (sequenced) {
    w.writeByte(2);
    w.writeU16(uint16_t(horizon));
    w.writeByte(0);
  } else {
    w.writeByte(4);
    w.writeByte(0);
  }
  message.serialize(w);
  w.writeByte(0x10);
  if (!sequenced) return;
  std::lock_guard<std::mutex> g(horizonLock_);
  // Filed before sending, and the result is not looked at: a packet that did not go out stays in
  // unacked_ too.
  auto& stored = unacked_[horizon] = std::move(packet);
  send(stored, horizon);
}

// h is the low half of the next horizon the host wants. With lastAcked_ 4 and highestSent_ 9, h =
// 8 erases 4 to 7, sets lastAcked_ to 7, resends 8 and returns true; h = 10 erases up to 9 and
// asks for nothing.
bool QHBackChannelManager::acknowledge(uint32_t h) {
  bool result = false;
  {
    std::lock_guard<std::mutex> g(horizonLock_);
    uint32_t value = extendSequence(uint16_t(h), lastAcked_);
    if (value != 0 && value <= highestSent_ + 1) {
      if (value > lastAcked_) {
        // The range includes lastAcked_ itself because horizon 0 is in use while lastAcked_ still
        // starts at 0.
        unacked_.erase(unacked_.lower_bound(lastAcked_), unacked_.lower_bound(value));
        lastAcked_ = std::min(highestSent_, value - 1);
      }
      if (value <= highestSent_) {
        auto it = unacked_.find(value);
        if (it != unacked_.end()) {
          send(it->second, value);
          result = true;
        } else if (!unsent_.empty() && unsent_.front().second == value) {
          QH_INFO("Found horizon in unsent messages");
          send(unsent_.front().first, value);
        } else {
          QH_INFO("!!!!!  Horizon %d not in unacked messages, nextSend = %d !!!!!!!!", int(value), int(highestSent_));
        }
      }
    }
  }
  {
    std::lock_guard<std::mutex> g(horizonLock_);
    // Once more than 20 packets wait, the oldest go again unasked: with lastAcked_ 7, those up to
    // 12.
    if (unacked_.size() > 20)
      for (auto& [horizon, packet] : unacked_)
        if (horizon <= lastAcked_ + 5) send(packet, horizon);
    while (unacked_.size() < kWindow && !unsent_.empty()) {
      auto& [packet, horizon] = unsent_.front();
      if (!send(packet, horizon)) break;
      unacked_.emplace(horizon, std::move(packet));
      unsent_.pop_front();
    }
  }
  return result;
}

std::vector<uint8_t> QHBackChannelManager::gesturePacket(uint8_t second, uint16_t number) {
  // Each finger takes 16 bytes and the frame 7, so two fingers make 39. A new field needs a larger
  // figure here, or the writer throws. Callers hold gestureLock_ and have a gesture_.
  std::vector<uint8_t> packet(16 * gesture_->bySerial.size() + 7);
  ByteBufferWriter w(&packet);
  w.writeByte(5);
  w.writeByte(second);
  w.writeU16(number);
  w.writeU16(uint16_t(gesture_->packetId));
  for (auto& [serial, f] : gesture_->bySerial) {
    w.writeU16(uint16_t(f->serial));
    w.writeByte(f->number);
    w.writeU16(uint16_t(f->updateNumber));
    w.writeU16(uint16_t(f->startX));
    w.writeU16(uint16_t(f->startY));
    w.writeByte(f->state);
    w.writeU16(uint16_t(gestureUpdateCount_ - f->updateNumber));
    w.writeU16(uint16_t(f->x));
    w.writeU16(uint16_t(f->y));
  }
  w.writeByte(0x10);
  return packet;
}

void QHBackChannelManager::updateGesture(const std::vector<LgpTouchPoint>& touches) {
  std::lock_guard<std::mutex> g(gestureLock_);
  ++gestureUpdateCount_;
  // A finished gesture is dropped only now, so the snapshot with its last finger's end still went
  // out.
  if (gesture_ && gesture_->allFinished()) gesture_.reset();
  if (!gesture_) gesture_ = std::make_unique<Gesture>(gGestureIds++);
  for (const LgpTouchPoint& t : touches)
    gesture_->updateFinger(t.id, uint8_t(t.state), gestureUpdateCount_, t.x, t.y);
  send(gesturePacket(0, uint16_t(gestureUpdateCount_)), 0);
}

void QHBackChannelManager::acknowledgeGesture(uint32_t u) {
  std::lock_guard<std::mutex> g(gestureLock_);
  if (!gesture_) return;
  if (u < gestureUpdateCount_) {
    bool removed = false;
    // A finger goes only when u is past its last update: one that ended in update 12 stays at u =
    // 12 and goes at 13.
    for (auto it = gesture_->byNumber.begin(); it != gesture_->byNumber.end();) {
      Finger* f = it->second.get();
      if (f->state == 2 && f->updateNumber < u) {
        gesture_->bySerial.erase(f->serial);
        it = gesture_->byNumber.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
    if (!removed && !gesture_->byNumber.empty()) send(gesturePacket(0x10, uint16_t(gestureUpdateCount_ + 1)), 0);
  }
  if (gesture_->allFinished()) gesture_.reset();
}

void QHBackChannelManager::scrollStep(int32_t, int32_t, int32_t) {
  // No scroll context is ever opened: the tau path sends nothing.
  if (!scrollContext_) return;
}

// Numbering and horizons go back together: a new horizon 1 against an old lastAcked_ of 500 would
// never count as progress.
void QHBackChannelManager::reset() {
  {
    std::lock_guard<std::mutex> g(sequenceLock_);
    messageSequence_ = 0;
    tauStepCount_ = 0;
    scrollContextCount_ = 0;
  }
  std::lock_guard<std::mutex> g(horizonLock_);
  lastAcked_ = 0;
  highestSent_ = 0;
}

size_t QHBackChannelManager::unacknowledged() {
  std::lock_guard<std::mutex> g(horizonLock_);
  return unacked_.size();
}

uint32_t QHBackChannelManager::lastAcknowledged() {
  std::lock_guard<std::mutex> g(horizonLock_);
  return lastAcked_;
}

// 0 means either that nothing was sent or that only horizon 0 was.
uint32_t QHBackChannelManager::highestSent() {
  std::lock_guard<std::mutex> g(horizonLock_);
  return highestSent_;
}

}  // namespace QHCKernel
