/*
 * Prepares the 128-byte handshake block and runs the exchange over TCP in two steps, each on its
 * own socket. The same block is request and reply: a read overwrites it, so ackHandshake sends
 * back what initialHandshake received, with a few bytes changed. The accessors decode whatever the
 * block holds at that moment.
 */
#include "udp/display/meta_handshake.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "udp/display/qh_helpers.h"
#include "udp/display/sockets.h"

void LgpInitHandshakeInfo(uint8_t* block) {
  if (!block) return;
  std::memset(block, 0, 128);
  block[4] = 0x98;
  block[5] = 0x47;
  for (int i = 0; i < 8; ++i) block[20 + i] = uint8_t(i + 1);
  block[30] = 30;
  block[31] = 30;
}

namespace QHCKernel {

MetaHandshaker::MetaHandshaker() : block_(new uint8_t[kHandshakeBlockSize]), ownsBlock_(true) {
  LgpInitHandshakeInfo(block_);
}

MetaHandshaker::~MetaHandshaker() {
  if (ownsBlock_) delete[] block_;
}

uint8_t MetaHandshaker::power() { return block_[36]; }
// High byte first: 0x07 0x80 gives 1920. Width and height are 0 until a reply or a host block
// fills bytes 32 to 35.
uint16_t MetaHandshaker::width() { return uint16_t(block_[32] << 8 | block_[33]); }
uint16_t MetaHandshaker::height() { return uint16_t(block_[34] << 8 | block_[35]); }
uint32_t MetaHandshaker::tailWord() {
  uint32_t v;
  std::memcpy(&v, block_ + 39, 4);  // as stored
  return v;
}
uint16_t MetaHandshaker::pairValue() { return uint16_t(block_[30] << 8 | block_[31]); }
uint8_t MetaHandshaker::featureFlags() { return block_[12]; }

bool TCPMetaHandshake::initialHandshake(int value) {
  value_ = value;
  MetaSocket socket(address_, port_);
  if (!socket.write(block_, kHandshakeBlockSize))
    throw QHHandshakeException("Handshake not accepted - no response from encoder");
  int n = socket.read(block_, kHandshakeBlockSize);
  if (n < 0) {
    perror("Error on read");
    throw QHHandshakeException("Error on reading initial handshake response");
  }
  if (n == 0) throw QHHandshakeException("Initial handshake rejected");
  socket.close();
  return true;
}

bool TCPMetaHandshake::ackHandshake() {
  block_[3] = 1;
  MetaSocket socket(address_, port_);
  // The socket has to exist before the write, because its local port travels inside the block,
  // high byte first: 50000 (0xC350) gives 0xC3 and 0x50.
  int local = socket.getLocalPort();
  block_[37] = uint8_t(local >> 8);
  block_[38] = uint8_t(local);
  if (!socket.write(block_, kHandshakeBlockSize)) throw QHHandshakeException("Error attempting to send ack handshake");
  int n = socket.read(block_, kHandshakeBlockSize);
  if (n < 0) {
    perror("Error on read");
    throw QHHandshakeException("Error on reading initial handshake response");
  }
  // A reply shorter than the whole block counts as a refusal.
  if (n < kHandshakeBlockSize) throw QHHandshakeException("Ack handshake rejected");
  if (block_[3] > 1) QH_INFO("parity: %d", block_[3]);
  socket.close();
  return true;
}

}  // namespace QHCKernel

RXPMetaHandhshaker::RXPMetaHandhshaker(const uint8_t* hostBlock, const std::string& address, int port)
    : address_(address), port_(port) {
  // The base constructor has already allocated the block and written the client's values, so a
  // null hostBlock leaves those in place. Otherwise 128 readable bytes are required.
  if (hostBlock) std::memcpy(block_, hostBlock, QHCKernel::kHandshakeBlockSize);
}
