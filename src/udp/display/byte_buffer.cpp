/*
 * Writes and reads bytes and big-endian numbers, throwing QHException when a buffer's bounds would
 * be passed. The writer moves position_ and count_ together over a vector that it owns or borrows,
 * and a growable one adds 1024 bytes at a time.
 */
#include "udp/display/byte_buffer.h"

#include <cstring>

#include "udp/display/qh_exception.h"

namespace QHCKernel {

ByteBufferWriter::ByteBufferWriter(uint32_t capacity, bool growable, bool owns)
    : vector_(new std::vector<uint8_t>(capacity, 0)), capacity_(capacity), owns_(true), growable_(growable) {
  // A writer that made its vector frees it, whatever it was told.
  (void)owns;
}

// The vector's size is the capacity, so the caller sizes it first and keeps it alive as long as
// the writer.
ByteBufferWriter::ByteBufferWriter(std::vector<uint8_t>* vector)
    : vector_(vector), capacity_(uint32_t(vector->size())), owns_(false), growable_(false) {}

ByteBufferWriter::~ByteBufferWriter() {
  if (owns_) delete vector_;
}

void ByteBufferWriter::grow() {
  capacity_ += 1024;
  vector_->resize(capacity_, 0);
}

void ByteBufferWriter::writeByte(uint8_t value) {
  // Grows one byte early: at count 1023 of 1024 the capacity already becomes 2048.
  if (growable_ && count_ + 1 >= capacity_) grow();
  if (count_ >= capacity_) throw QHException("Write buffer overrun");
  (*vector_)[position_++] = value;
  ++count_;
}

void ByteBufferWriter::writeU16(uint16_t value) {
  writeByte(uint8_t(value >> 8));
  writeByte(uint8_t(value));
}

void ByteBufferWriter::writeU32(uint32_t value) {
  writeU16(uint16_t(value >> 16));
  writeU16(uint16_t(value));
}

void ByteBufferWriter::writeBytes(const uint8_t* begin, const uint8_t* end) {
  int64_t n = end - begin;
  if (n < 0) throw QHException("Invalid skip value");
  if (growable_) {
    while (int64_t(count_) + n >= int64_t(capacity_)) grow();
  }
  if (int64_t(count_) + n > int64_t(capacity_)) throw QHException("Invalid skip value");
  // An empty range may come with null pointers, which memcpy must not be given.
  if (n) std::memcpy(vector_->data() + position_, begin, size_t(n));
  skip(int(n));
}

// A negative n steps back, so later writes replace what was there.
void ByteBufferWriter::skip(int n) {
  if (growable_ && int64_t(count_) + n >= int64_t(capacity_)) grow();
  int64_t to = int64_t(count_) + n;
  if (to < 0 || to > int64_t(capacity_)) throw QHException("Invalid skip value");
  position_ = uint32_t(int64_t(position_) + n);
  count_ = uint32_t(to);
}

uint8_t* ByteBufferWriter::data() { return vector_->data(); }

void ByteBufferWriter::reset() {
  position_ = 0;
  count_ = 0;
}

// Needs n of at least 4, or the fixed buffer throws here.
Signaller::Signaller(uint32_t n) : ByteBufferWriter(n, false, true) {
  writeByte(0);
  writeByte(0);
  writeU16(0);
  if (n >= 5) writeByte(0x80);
}

uint8_t ByteBufferReader::readByte() {
  if (remaining() < 1) throw QHException("Read buffer overrun");
  return *cursor_++;
}

uint16_t ByteBufferReader::readShort() {
  // Read in its own statement, since the operands of | have no fixed order.
  uint16_t high = readByte();
  return uint16_t((high << 8) | readByte());
}

void ByteBufferReader::skip(uint32_t n) {
  // One byte must remain afterwards: with 4 left, skipping 3 works and skipping 4 throws.
  if (remaining() <= n) throw QHException("Read buffer skip overrun");
  cursor_ += n;
}

}  // namespace QHCKernel
