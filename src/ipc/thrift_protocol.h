#pragma once
// Our Thrift binary protocol: the byte transports (memory, socket), the
// reader and writer of the binary encoding, skipping by type code, message
// headers in both forms, and the standard application exception. Every
// length and count a peer sends is bounded, and skipping has a depth limit,
// so bad input is a clear error and never a large allocation or a deep
// recursion.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ipc {

enum class TType : uint8_t {
  Stop = 0,
  Bool = 2,
  Byte = 3,
  Double = 4,
  I16 = 6,
  I32 = 8,
  I64 = 10,
  String = 11,
  Struct = 12,
  Map = 13,
  Set = 14,
  List = 15,
};

enum class MessageType : uint8_t { Call = 1, Reply = 2, Exception = 3, Oneway = 4 };

// The runtime's own error family (the handlers answer 102 for these).
class ThriftError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The peer closed the connection, or the socket failed.
class TransportError : public ThriftError {
 public:
  using ThriftError::ThriftError;
};
// Bytes that are not the binary protocol, or exceed a limit.
class ProtocolError : public ThriftError {
 public:
  using ThriftError::ThriftError;
};

// The standard application exception {1 message string, 2 type i32}.
class ApplicationException : public ThriftError {
 public:
  enum Type : int32_t { Unknown = 0, UnknownMethod = 1, MissingResult = 5 };
  ApplicationException(int32_t type, std::string message)
      : ThriftError(message), type_(type), message_(std::move(message)) {}
  int32_t type() const { return type_; }
  const std::string& message() const { return message_; }

 private:
  int32_t type_;
  std::string message_;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Up to max bytes into buf; 0 at the end of input. Raises TransportError.
  virtual size_t read(uint8_t* buf, size_t max) = 0;
  virtual void write(const uint8_t* data, size_t size) = 0;
  virtual void flush() {}
};

// Reads from a fixed buffer; writes append to an owned one.
class MemoryTransport : public Transport {
 public:
  MemoryTransport() = default;
  explicit MemoryTransport(std::span<const uint8_t> input) : in_(input) {}
  void resetInput(std::span<const uint8_t> input) {
    in_ = input;
    at_ = 0;
  }
  size_t read(uint8_t* buf, size_t max) override;
  void write(const uint8_t* data, size_t size) override { out_.insert(out_.end(), data, data + size); }
  std::vector<uint8_t>& output() { return out_; }

 private:
  std::span<const uint8_t> in_;
  size_t at_ = 0;
  std::vector<uint8_t> out_;
};

// A connected stream socket; does not own the descriptor.
class SocketTransport : public Transport {
 public:
  explicit SocketTransport(int fd) : fd_(fd) {}
  size_t read(uint8_t* buf, size_t max) override;
  void write(const uint8_t* data, size_t size) override;
  // Reads fail with a TransportError once this time has passed (none: no
  // limit), so a peer that sends nothing, or too slowly, is cut.
  void setReadDeadline(std::optional<std::chrono::steady_clock::time_point> at) { deadline_ = at; }

 private:
  int fd_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

struct ProtocolLimits {
  // The longest method name is 21 bytes; a peer's name has no business
  // being longer than this.
  uint32_t nameBytes = 256;
  // Strings and binaries (a client certificate is a few kilobytes).
  uint32_t stringBytes = 4u << 20;
  // Entries of a map, list or set.
  uint32_t containerEntries = 1u << 16;
  // Nesting of structs and containers while reading or skipping.
  uint32_t depth = 32;
};

struct MessageHeader {
  std::string name;
  MessageType type = MessageType::Call;
  int32_t sequenceId = 0;
};

// Reader and writer of the binary protocol over one transport. Writes are
// buffered until writeMessageEnd (or flush); reads are buffered ahead, so
// one protocol object serves one connection for its whole life.
class BinaryProtocol {
 public:
  explicit BinaryProtocol(Transport& transport, ProtocolLimits limits = {});

  // --- writing
  // Versioned: 0x80010000 | type, name, sequence id (the client's calls).
  // Unversioned: name, type byte, sequence id (the server's replies).
  void writeMessageBegin(std::string_view name, MessageType type, int32_t sequenceId, bool versioned);
  void writeMessageEnd() { flush(); }
  void writeFieldBegin(TType type, int16_t id) {
    writeByte(int8_t(type));
    writeI16(id);
  }
  void writeFieldStop() { writeByte(0); }
  void writeBool(bool v) { writeByte(v ? 1 : 0); }
  void writeByte(int8_t v) { out_.push_back(uint8_t(v)); }
  void writeI16(int16_t v);
  void writeI32(int32_t v);
  void writeI64(int64_t v);
  void writeDouble(double v);
  void writeString(std::string_view v);
  void writeBinary(std::span<const uint8_t> v);
  void writeMapBegin(TType key, TType value, uint32_t size);
  void writeListBegin(TType element, uint32_t size);
  void flush();

  // --- reading
  MessageHeader readMessageBegin();
  // Type Stop ends a struct (id is then 0).
  void readFieldBegin(TType& type, int16_t& id);
  bool readBool() { return readByte() == 1; }
  int8_t readByte();
  int16_t readI16();
  int32_t readI32();
  int64_t readI64();
  double readDouble();
  std::string readString();
  std::vector<uint8_t> readBinary();
  void readMapBegin(TType& key, TType& value, uint32_t& size);
  void readListBegin(TType& element, uint32_t& size);
  // Skips one value of the type, nested values included.
  void skip(TType type) { skipAt(type, 0); }

  // Nesting of structs being read (for the depth limit).
  class Nest {
   public:
    explicit Nest(BinaryProtocol& p);
    ~Nest() { --p_.depth_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    BinaryProtocol& p_;
  };

  Transport& transport() { return t_; }
  const ProtocolLimits& limits() const { return limits_; }

 private:
  void need(size_t n);
  void readRaw(uint8_t* dst, size_t n);
  uint32_t readLength(uint32_t limit, const char* what);
  void skipAt(TType type, uint32_t depth);
  void skipBytes(size_t n);

  Transport& t_;
  ProtocolLimits limits_;
  std::vector<uint8_t> out_;
  std::vector<uint8_t> in_;
  size_t inAt_ = 0, inEnd_ = 0;
  uint32_t depth_ = 0;
};

// The application exception's struct, read and written.
void writeApplicationException(BinaryProtocol& p, const ApplicationException& e);
ApplicationException readApplicationException(BinaryProtocol& p);

}  // namespace ipc
