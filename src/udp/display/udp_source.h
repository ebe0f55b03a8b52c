#pragma once
// The datagram layer of a display connection: receives the host's
// datagrams, checks and strips their 4-byte trailers, keeps them in order,
// reassembles the records they carry in one 4 MiB buffer, hands each to the
// connection and acknowledges every in-order datagram; sends the client's
// keep-alives and answers the host's short control datagrams.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "udp/display/byte_buffer.h"
#include "udp/display/gateway_info.h"
#include "udp/display/meta_handshake.h"
#include "udp/display/sockets.h"

namespace QHCKernel {

// What the source asks of its connection.
class LGPSourceOwner {
 public:
  virtual ~LGPSourceOwner() = default;
  // 1 when the record was taken; anything else drops the datagram's rest.
  virtual int processQHData(ByteBufferReader& reader) = 0;
  // The action after seconds of silence: below 2 keep going.
  virtual int handleTimeout(int seconds) = 0;
  virtual void notifyStatus(int code, const char* text) = 0;
  virtual void resetBackChannel() = 0;
  virtual void resetConnection() = 0;
  virtual void setStarted() = 0;
  // After each read of the receive loop and each read that timed out.
  virtual void presentHeldFrame() {}
};

struct LgpTrailer {
  uint16_t sequence = 0;
  uint32_t continuation = 0;  // L
  uint32_t newRecordBytes = 0;  // R
};

struct RecordAssembler {
  uint8_t* pending = nullptr;
  uint32_t expected = 0;
  uint32_t assembled = 0;
  uint32_t nextSequence = 0;
  std::deque<std::unique_ptr<ByteBufferReader>> completed;
  uint8_t savedLengthByte = 0;

  void dropPending() {
    pending = nullptr;
    expected = assembled = 0;
  }
  // Takes one datagram's payload; false when it is not accepted (old, or
  // framed so that it cannot be read).
  bool accept(uint8_t* payload, uint32_t payloadLength, uint32_t sequence, uint32_t newRecordBytes,
              uint32_t continuation);
};

constexpr uint32_t kLgpReceiveBufferSize = 4 * 1024 * 1024;
constexpr int kLgpMaxDatagram = 1412;

class LGPUDPSourceBase {
 public:
  LGPUDPSourceBase(LGPSourceOwner* owner, MetaHandshaker* handshaker, Socket* socket);
  virtual ~LGPUDPSourceBase() = default;
  LGPUDPSourceBase(const LGPUDPSourceBase&) = delete;
  LGPUDPSourceBase& operator=(const LGPUDPSourceBase&) = delete;

  int send(const uint8_t* data, int length);
  bool pause();
  void resume();
  bool sendKeepAlive();
  void receiveLoop();
  // The loops end; safe from any thread.
  void stopRunning() { run_ = false; }

  bool isPaused() const { return paused_; }
  bool isRunning() const { return run_; }
  uint32_t lastSequence() const { return lastSequence_; }
  uint32_t signalCount() const { return signalCount_; }
  bool serverPause() const { return serverPause_; }

 protected:
  // Connects the socket and sets its options (the construction's steps).
  void setUp(LgpGatewayInfo* gateway);

 private:
  int readMessage();
  void controlPair(uint8_t a, uint8_t b);
  void decodeTrailer(uint8_t* start, uint8_t* end);

  LGPSourceOwner* owner_;
  Socket* socket_;
  RecordAssembler assembler_;
  std::atomic<bool> paused_{false};
  std::atomic<bool> run_{true};
  uint32_t lastSequence_ = 0;
  uint32_t datagramCount_ = 0;
  uint32_t signalCount_ = 0;
  MetaHandshaker* handshaker_;
  std::vector<uint8_t> buffer_;
  uint8_t* writePos_ = nullptr;
  uint8_t* recordStart_ = nullptr;
  std::atomic<bool> serverPause_{false};
  std::atomic<bool> startPending_{true};
  LgpTrailer trailer_;
  std::mutex keepAliveLock_;  // pause and resume reshape what the thread sends
  std::vector<uint8_t> keepAlive_;
};

template <class S>
class LGPUDPSource : public LGPUDPSourceBase {
 public:
  LGPUDPSource(LGPSourceOwner* owner, MetaHandshaker* handshaker, LgpGatewayInfo* gateway = nullptr)
      : LGPUDPSourceBase(owner, handshaker, &socket_) {
    setUp(gateway);
  }
  S& socket() { return socket_; }

 private:
  S socket_;
};

}  // namespace QHCKernel
