#pragma once
// The byte writer every client datagram is built with, the 5-byte signal,
// and the reader over one reassembled record (bytes it does not own).

#include <cstdint>
#include <vector>

namespace QHCKernel {

class ByteBufferWriter {
 public:
  // A new zero-filled vector of capacity bytes.
  ByteBufferWriter(uint32_t capacity, bool growable, bool owns);
  // Over an existing vector, neither owned nor growable.
  explicit ByteBufferWriter(std::vector<uint8_t>* vector);
  ByteBufferWriter(const ByteBufferWriter&) = delete;
  ByteBufferWriter& operator=(const ByteBufferWriter&) = delete;
  virtual ~ByteBufferWriter();

  virtual void writeByte(uint8_t value);
  virtual void writeU16(uint16_t value);
  virtual void writeShort(uint16_t value) { writeU16(value); }
  virtual void writeU32(uint32_t value);
  virtual void writeBytes(const uint8_t* begin, const uint8_t* end);
  virtual void skip(int n);
  virtual uint8_t* data();
  virtual void reset();

  uint32_t count() const { return count_; }
  uint32_t capacity() const { return capacity_; }

 private:
  void grow();
  std::vector<uint8_t>* vector_;
  uint32_t position_ = 0;  // index of the write position
  uint32_t count_ = 0;
  uint32_t capacity_;
  bool owns_;
  bool growable_;
};

// {0, 0, u16 0} and, from 5 bytes on, 0x80.
class Signaller : public ByteBufferWriter {
 public:
  explicit Signaller(uint32_t n);
};

// A cursor over one record in the receive buffer (bytes it does not own).
// Reading past the end throws QHException "Read buffer overrun".
class ByteBufferReader {
 public:
  ByteBufferReader(const uint8_t* start, uint32_t length) : start_(start), cursor_(start), length_(length) {}
  virtual ~ByteBufferReader() = default;
  virtual uint8_t readByte();
  virtual uint16_t readShort();
  virtual uint16_t readWord() { return readShort(); }
  // "Read buffer skip overrun" unless more than n bytes remain.
  virtual void skip(uint32_t n);
  virtual const uint8_t* cursor() const { return cursor_; }
  virtual uint32_t remaining() const { return length_ - uint32_t(cursor_ - start_); }
  const uint8_t* data() const { return start_; }
  uint32_t length() const { return length_; }

 private:
  const uint8_t* start_;
  const uint8_t* cursor_;
  uint32_t length_;
};

}  // namespace QHCKernel
