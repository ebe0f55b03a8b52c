#pragma once
// What the client sends the host besides the datagram layer's own signals:
// keyboard and mouse messages, sequenced by horizon, kept until the host
// acknowledges them and sent again when it misses one; and touch gestures
// as unacknowledged snapshots.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "udp/display/byte_buffer.h"

namespace QHCKernel {

class Writable {
 public:
  virtual ~Writable() = default;
  virtual void serialize(ByteBufferWriter& writer) = 0;
};

class QHBackChannelData : public Writable {
 public:
  QHBackChannelData(uint32_t category, uint32_t code, bool flag, int32_t value1, int32_t value2, int32_t value3)
      : category(category), code(code & 0x7F), flag(flag), value1(value1), value2(value2), value3(value3) {}
  virtual uint16_t kind() const = 0;
  virtual uint32_t size() const = 0;
  virtual bool isUnsequenced() const { return false; }

  uint32_t category;
  uint32_t code;
  uint32_t sequence = 0;
  bool flag;
  int32_t value1, value2, value3;
};

// With the 4-byte header {u16 sequence, category, code | flag} or without.
template <bool WithHeader>
class QHMKData : public QHBackChannelData {
 public:
  using QHBackChannelData::QHBackChannelData;
  uint16_t kind() const override { return WithHeader ? 16 : 17; }
  void serialize(ByteBufferWriter& w) override {
    if (WithHeader) {
      w.writeU16(uint16_t(sequence));
      w.writeByte(uint8_t(category));
      w.writeByte(uint8_t(code | (flag ? 0x80 : 0)));
    }
    serializeBody(w);
  }

 protected:
  virtual void serializeBody(ByteBufferWriter& w) = 0;
};

class QHMKMouseData : public QHMKData<true> {
 public:
  QHMKMouseData(uint32_t code, bool flag, int32_t x, int32_t y, int32_t third)
      : QHMKData<true>(0, code, flag, x, y, third) {}
  uint32_t size() const override { return 10; }

 protected:
  void serializeBody(ByteBufferWriter& w) override;
};
class QHMKMouseScrollData : public QHMKMouseData {
 public:
  using QHMKMouseData::QHMKMouseData;
};
class QHMKMouseEndScrollData : public QHMKMouseData {
 public:
  using QHMKMouseData::QHMKMouseData;
};

class QHMKKeyboardData : public QHMKData<true> {
 public:
  QHMKKeyboardData(uint32_t code, int32_t key, int32_t second = 0) : QHMKData<true>(1, code, false, key, second, 0) {}
  uint32_t size() const override { return 9; }

 protected:
  void serializeBody(ByteBufferWriter& w) override;
};

class QHMKUnicodeData : public QHMKKeyboardData {
 public:
  using QHMKKeyboardData::QHMKKeyboardData;

 protected:
  void serializeBody(ByteBufferWriter& w) override;
};

class QHMKRawData : public QHMKData<true> {
 public:
  QHMKRawData(uint8_t rawKind, const uint8_t* bytes, uint32_t length);
  uint32_t size() const override { return 9 + uint32_t(bytes_.size()); }

 protected:
  void serializeBody(ByteBufferWriter& w) override;

 private:
  std::vector<uint8_t> bytes_;
};

// One touch point of the multi-touch channel's records, as the connection
// hands it on.
struct LgpTouchPoint {
  uint8_t id = 0;
  uint16_t state = 0;  // 0 began, 1 moved, 2 ended
  uint32_t x = 0, y = 0;
};

struct Finger {
  uint8_t number = 0;
  uint8_t state = 0;
  uint32_t serial = 0;
  uint32_t updateNumber = 0;
  uint32_t startX = 0, startY = 0, previousX = 0, previousY = 0, x = 0, y = 0;
  bool finished = false;
};

class Gesture {
 public:
  explicit Gesture(uint32_t id) : id(id), packetId(id) {}
  virtual ~Gesture() = default;
  void updateFinger(uint8_t touchId, uint8_t state, uint32_t update, uint32_t x, uint32_t y);
  bool allFinished() const;

  uint32_t id, packetId;
  uint8_t nextFinger = 0;
  std::map<uint8_t, std::unique_ptr<Finger>> byNumber;
  std::map<uint32_t, Finger*> bySerial;
  std::map<uint8_t, uint8_t> touchIds;
  uint32_t serialCounter = uint32_t(-1);
};

// The 16-bit sequence s against the last extended p: in order across every
// wrap, and an older number comes out below p.
uint32_t extendSequence(uint16_t s, uint32_t p);

class QHBackChannelManager {
 public:
  QHBackChannelManager() = default;
  QHBackChannelManager(const QHBackChannelManager&) = delete;
  QHBackChannelManager& operator=(const QHBackChannelManager&) = delete;
  virtual ~QHBackChannelManager();

  void sendKeyDown(uint32_t keyCode, bool special);
  void sendKeyUp(uint32_t keyCode, bool special);
  void sendMouse(int32_t x, int32_t y, int32_t third, uint32_t event);
  void sendKeyboardBuffer(const uint8_t* buffer);
  void sendRaw(const uint8_t* bytes, uint32_t length, uint8_t rawKind);
  void sendMKData(QHBackChannelData& message);
  bool acknowledge(uint32_t horizon);
  void acknowledgeGesture(uint32_t updateNumber);
  void updateGesture(const std::vector<LgpTouchPoint>& touches);
  // Only inside a scroll context, which nothing here opens.
  void scrollStep(int32_t x, int32_t y, int32_t delta);
  // Counters and horizons back to 0 (a completed or restarted handshake).
  void reset();

  size_t unacknowledged();
  uint32_t lastAcknowledged();
  uint32_t highestSent();

 protected:
  // Sends one packet; false when it did not go out.
  virtual bool sendPacket(const std::vector<uint8_t>& packet) = 0;
  bool send(const std::vector<uint8_t>& packet, uint32_t horizon);

 private:
  std::vector<uint8_t> gesturePacket(uint8_t second, uint16_t number);

  std::mutex sequenceLock_, horizonLock_, gestureLock_;
  uint32_t messageSequence_ = 0;
  uint32_t tauStepCount_ = uint32_t(-1), scrollContextCount_ = uint32_t(-1);
  uint32_t gestureUpdateCount_ = uint32_t(-1);
  void* scrollContext_ = nullptr;
  std::map<uint32_t, std::vector<uint8_t>> unacked_;
  std::deque<std::pair<std::vector<uint8_t>, uint32_t>> unsent_;
  uint32_t lastAcked_ = 0, highestSent_ = 0;
  static constexpr size_t kWindow = 300;
  bool enabled_ = true;
  std::unique_ptr<Gesture> gesture_;
};

// The manager over a datagram source: sends through it while it runs and
// is not paused.
template <class Source>
class QHTBackChannelManager : public QHBackChannelManager {
 public:
  explicit QHTBackChannelManager(Source* source) : source_(source) {}
  ~QHTBackChannelManager() override = default;

 protected:
  bool sendPacket(const std::vector<uint8_t>& packet) override {
    if (!source_ || source_->isPaused()) return false;
    return source_->send(packet.data(), int(packet.size())) > 0;
  }

 private:
  Source* source_;
};

}  // namespace QHCKernel
