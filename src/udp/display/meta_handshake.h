#pragma once
// The 128-byte handshake block of the display protocol and the handshakers
// that wrap one: the host's block as it came over the virtual channel, or
// the same exchange run over TCP.

#include <cstdint>
#include <string>

#include "udp/display/qh_exception.h"

// Zeroes the 128-byte handshake block and writes the client's values:
// bytes 4-5 0x98 0x47, bytes 20-27 1 to 8, bytes 30 and 31 30 each.
void LgpInitHandshakeInfo(uint8_t* block);

namespace QHCKernel {

constexpr int kHandshakeBlockSize = 128;

class QHMetaServer {
 public:
  virtual ~QHMetaServer() = default;
};

class MetaHandshaker : public QHMetaServer {
 public:
  MetaHandshaker();
  MetaHandshaker(const MetaHandshaker&) = delete;
  MetaHandshaker& operator=(const MetaHandshaker&) = delete;

  virtual int port() = 0;
  virtual std::string address() = 0;
  virtual bool initialHandshake(int value) = 0;
  virtual bool ackHandshake() = 0;
  virtual bool finish() = 0;
  virtual bool queryFlag() { return false; }
  virtual uint8_t power();
  virtual uint16_t width();
  virtual uint16_t height();
  virtual uint32_t tailWord();
  virtual uint16_t pairValue();
  virtual uint8_t featureFlags();
  ~MetaHandshaker() override;
  uint16_t getWidth() { return width(); }
  uint16_t getHeight() { return height(); }
  uint32_t getTailWord() { return tailWord(); }
  uint16_t getPairValue() { return pairValue(); }
  uint8_t getFeatureFlags() { return featureFlags(); }

  const uint8_t* block() const { return block_; }

 protected:
  uint8_t* block_ = nullptr;
  bool ownsBlock_ = false;
};

class QHHandshakeException : public QHException {
 public:
  using QHException::QHException;
};

// The exchange over TCP; no part of the client builds one, but it works.
class TCPMetaHandshake : public MetaHandshaker {
 public:
  TCPMetaHandshake(const std::string& address, int port) : address_(address), port_(port) {}
  int port() override { return port_; }
  std::string address() override { return address_; }
  bool initialHandshake(int value) override;
  bool ackHandshake() override;
  bool finish() override { return true; }

 private:
  int value_ = 0;
  std::string address_;
  int port_ = -1;
};

}  // namespace QHCKernel

// The host's block as it came over the virtual channel.
class RXPMetaHandhshaker : public QHCKernel::MetaHandshaker {
 public:
  RXPMetaHandhshaker(const uint8_t* hostBlock, const std::string& address, int port);
  int port() override { return port_; }
  std::string address() override { return address_; }
  bool initialHandshake(int) override { return true; }
  bool ackHandshake() override { return true; }
  bool finish() override { return true; }

 private:
  std::string address_;
  int port_ = -1;
};
