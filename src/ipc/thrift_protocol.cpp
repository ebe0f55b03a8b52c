#include "ipc/thrift_protocol.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ipc {

namespace {
constexpr size_t kReadChunk = 8192;
constexpr uint32_t kVersionMask = 0xFFFF0000u;
constexpr uint32_t kVersion1 = 0x80010000u;
}  // namespace

size_t MemoryTransport::read(uint8_t* buf, size_t max) {
  size_t n = std::min(max, in_.size() - at_);
  if (n) std::memcpy(buf, in_.data() + at_, n);
  at_ += n;
  return n;
}

size_t SocketTransport::read(uint8_t* buf, size_t max) {
  for (;;) {
    if (deadline_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      int r = left.count() > 0 ? ::poll(&p, 1, int(std::min<int64_t>(left.count(), INT32_MAX))) : 0;
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) throw TransportError("receive timed out");
      if (r < 0) throw TransportError(std::string("receive failed: ") + std::strerror(errno));
    }
    ssize_t n = ::recv(fd_, buf, max, 0);
    if (n >= 0) return size_t(n);
    if (errno == EINTR) continue;
    throw TransportError(std::string("receive failed: ") + std::strerror(errno));
  }
}

void SocketTransport::write(const uint8_t* data, size_t size) {
  while (size) {
    ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw TransportError(std::string("send failed: ") + std::strerror(errno));
    }
    data += n;
    size -= size_t(n);
  }
}

BinaryProtocol::BinaryProtocol(Transport& transport, ProtocolLimits limits) : t_(transport), limits_(limits) {
  in_.resize(kReadChunk);
}

BinaryProtocol::Nest::Nest(BinaryProtocol& p) : p_(p) {
  if (++p_.depth_ > p_.limits_.depth) {
    --p_.depth_;
    throw ProtocolError("structs nested too deeply");
  }
}

// --- writing -----------------------------------------------------------------------------------

void BinaryProtocol::writeI16(int16_t v) {
  uint16_t u = uint16_t(v);
  out_.push_back(uint8_t(u >> 8));
  out_.push_back(uint8_t(u));
}

void BinaryProtocol::writeI32(int32_t v) {
  uint32_t u = uint32_t(v);
  uint8_t b[4] = {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
  out_.insert(out_.end(), b, b + 4);
}

void BinaryProtocol::writeI64(int64_t v) {
  uint64_t u = uint64_t(v);
  for (int shift = 56; shift >= 0; shift -= 8) out_.push_back(uint8_t(u >> shift));
}

void BinaryProtocol::writeDouble(double v) { writeI64(std::bit_cast<int64_t>(v)); }

void BinaryProtocol::writeString(std::string_view v) {
  writeI32(int32_t(v.size()));
  out_.insert(out_.end(), v.begin(), v.end());
}

void BinaryProtocol::writeBinary(std::span<const uint8_t> v) {
  writeI32(int32_t(v.size()));
  out_.insert(out_.end(), v.begin(), v.end());
}

void BinaryProtocol::writeMapBegin(TType key, TType value, uint32_t size) {
  writeByte(int8_t(key));
  writeByte(int8_t(value));
  writeI32(int32_t(size));
}

void BinaryProtocol::writeListBegin(TType element, uint32_t size) {
  writeByte(int8_t(element));
  writeI32(int32_t(size));
}

void BinaryProtocol::writeMessageBegin(std::string_view name, MessageType type, int32_t sequenceId,
                                       bool versioned) {
  if (versioned) {
    writeI32(int32_t(kVersion1 | uint32_t(type)));
    writeString(name);
  } else {
    writeString(name);
    writeByte(int8_t(type));
  }
  writeI32(sequenceId);
}

void BinaryProtocol::flush() {
  if (!out_.empty()) t_.write(out_.data(), out_.size());
  out_.clear();
  t_.flush();
}

// --- reading -----------------------------------------------------------------------------------

void BinaryProtocol::need(size_t n) {
  if (inEnd_ - inAt_ >= n) return;
  // Keep what is left at the front, then fill behind it.
  size_t left = inEnd_ - inAt_;
  if (left) std::memmove(in_.data(), in_.data() + inAt_, left);
  inAt_ = 0;
  inEnd_ = left;
  while (inEnd_ < n) {
    size_t got = t_.read(in_.data() + inEnd_, in_.size() - inEnd_);
    if (got == 0) throw TransportError("end of input");
    inEnd_ += got;
  }
}

void BinaryProtocol::readRaw(uint8_t* dst, size_t n) {
  // Large values come in pieces of the buffer's size.
  while (n) {
    size_t take = std::min(n, in_.size());
    need(take);
    std::memcpy(dst, in_.data() + inAt_, take);
    inAt_ += take;
    dst += take;
    n -= take;
  }
}

void BinaryProtocol::skipBytes(size_t n) {
  while (n) {
    size_t take = std::min(n, in_.size());
    need(take);
    inAt_ += take;
    n -= take;
  }
}

int8_t BinaryProtocol::readByte() {
  need(1);
  return int8_t(in_[inAt_++]);
}

int16_t BinaryProtocol::readI16() {
  need(2);
  const uint8_t* b = in_.data() + inAt_;
  inAt_ += 2;
  return int16_t(uint16_t((b[0] << 8) | b[1]));
}

int32_t BinaryProtocol::readI32() {
  need(4);
  const uint8_t* b = in_.data() + inAt_;
  inAt_ += 4;
  return int32_t((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]));
}

int64_t BinaryProtocol::readI64() {
  need(8);
  const uint8_t* b = in_.data() + inAt_;
  inAt_ += 8;
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u = (u << 8) | b[i];
  return int64_t(u);
}

double BinaryProtocol::readDouble() { return std::bit_cast<double>(readI64()); }

uint32_t BinaryProtocol::readLength(uint32_t limit, const char* what) {
  int32_t n = readI32();
  if (n < 0) throw ProtocolError(std::string("negative ") + what + " length");
  if (uint32_t(n) > limit) throw ProtocolError(std::string(what) + " longer than its limit");
  return uint32_t(n);
}

std::string BinaryProtocol::readString() {
  uint32_t n = readLength(limits_.stringBytes, "string");
  std::string s;
  if (inEnd_ - inAt_ >= n) {
    s.assign(reinterpret_cast<const char*>(in_.data() + inAt_), n);
    inAt_ += n;
    return s;
  }
  s.resize(n);
  readRaw(reinterpret_cast<uint8_t*>(s.data()), n);
  return s;
}

std::vector<uint8_t> BinaryProtocol::readBinary() {
  uint32_t n = readLength(limits_.stringBytes, "binary");
  std::vector<uint8_t> v(n);
  readRaw(v.data(), n);
  return v;
}

void BinaryProtocol::readFieldBegin(TType& type, int16_t& id) {
  type = TType(uint8_t(readByte()));
  id = type == TType::Stop ? 0 : readI16();
}

void BinaryProtocol::readMapBegin(TType& key, TType& value, uint32_t& size) {
  key = TType(uint8_t(readByte()));
  value = TType(uint8_t(readByte()));
  size = readLength(limits_.containerEntries, "map");
}

void BinaryProtocol::readListBegin(TType& element, uint32_t& size) {
  element = TType(uint8_t(readByte()));
  size = readLength(limits_.containerEntries, "list");
}

MessageHeader BinaryProtocol::readMessageBegin() {
  MessageHeader h;
  int32_t first = readI32();
  if (first < 0) {
    if ((uint32_t(first) & kVersionMask) != kVersion1) throw ProtocolError("bad message version");
    h.type = MessageType(uint32_t(first) & 0xFF);
    uint32_t n = readLength(limits_.nameBytes, "message name");
    h.name.resize(n);
    readRaw(reinterpret_cast<uint8_t*>(h.name.data()), n);
  } else {
    if (uint32_t(first) > limits_.nameBytes) throw ProtocolError("message name longer than its limit");
    h.name.resize(size_t(first));
    readRaw(reinterpret_cast<uint8_t*>(h.name.data()), size_t(first));
    h.type = MessageType(uint8_t(readByte()));
  }
  h.sequenceId = readI32();
  return h;
}

void BinaryProtocol::skipAt(TType type, uint32_t depth) {
  if (depth + depth_ > limits_.depth) throw ProtocolError("values nested too deeply");
  switch (type) {
    case TType::Bool:
    case TType::Byte:
      skipBytes(1);
      return;
    case TType::I16:
      skipBytes(2);
      return;
    case TType::I32:
      skipBytes(4);
      return;
    case TType::Double:
    case TType::I64:
      skipBytes(8);
      return;
    case TType::String:
      skipBytes(readLength(limits_.stringBytes, "string"));
      return;
    case TType::Struct:
      for (;;) {
        TType t;
        int16_t id;
        readFieldBegin(t, id);
        if (t == TType::Stop) return;
        skipAt(t, depth + 1);
      }
    case TType::Map: {
      TType k, v;
      uint32_t n;
      readMapBegin(k, v, n);
      for (uint32_t i = 0; i < n; ++i) {
        skipAt(k, depth + 1);
        skipAt(v, depth + 1);
      }
      return;
    }
    case TType::Set:
    case TType::List: {
      TType e;
      uint32_t n;
      readListBegin(e, n);
      for (uint32_t i = 0; i < n; ++i) skipAt(e, depth + 1);
      return;
    }
    default:
      throw ProtocolError("unknown type code " + std::to_string(int(type)));
  }
}

// --- the application exception -----------------------------------------------------------------

void writeApplicationException(BinaryProtocol& p, const ApplicationException& e) {
  if (!e.message().empty()) {
    p.writeFieldBegin(TType::String, 1);
    p.writeString(e.message());
  }
  p.writeFieldBegin(TType::I32, 2);
  p.writeI32(e.type());
  p.writeFieldStop();
}

ApplicationException readApplicationException(BinaryProtocol& p) {
  BinaryProtocol::Nest nest(p);
  std::string message;
  int32_t type = 0;
  for (;;) {
    TType t;
    int16_t id;
    p.readFieldBegin(t, id);
    if (t == TType::Stop) break;
    if (id == 1 && t == TType::String)
      message = p.readString();
    else if (id == 2 && t == TType::I32)
      type = p.readI32();
    else
      p.skip(t);
  }
  return ApplicationException(type, message);
}

}  // namespace ipc
