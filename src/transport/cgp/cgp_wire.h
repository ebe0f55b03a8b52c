#pragma once
// Bytes of the session-reliability protocol: the variable-length field, the
// message frame constants, capability blocks and the bind-body decoder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "transport/cgp/cgp_core.h"

enum : uint8_t {
  CGP_BIND_REQUEST = 1,
  CGP_BIND_RESPONSE = 2,
  CGP_FINISH_REQUEST = 3,
  CGP_FINISH_RESPONSE = 4,
  CGP_KEEPALIVE = 5,
  CGP_CHANNEL_OPEN_REQUEST = 6,
  CGP_CHANNEL_OPEN_RESPONSE = 7,
  CGP_CHANNEL_CLOSE = 8,
  CGP_DATA = 9,
  CGP_DATA_REALTIME = 10,
  CGP_DATA_REALTIME_WITH_ACK = 11,
};

enum : uint16_t {
  CGP_CAP_SERVICE_BINDING = 1,
  CGP_CAP_DESTINATION = 2,
  CGP_CAP_RELIABILITY = 5,
  CGP_CAP_SECURITY_TICKET = 6,
  CGP_CAP_KEEP_ALIVE = 7,
  CGP_CAP_RELIABILITY_PARAMS = 9,
};

constexpr uint8_t kCgpSignature[7] = {0x1A, 'C', 'G', 'P', '/', '0', '1'};
constexpr uint32_t kCgpMaxVarLen = 32767;

// Writers at a cursor; each returns the bytes written.
inline size_t CgpVarLenSize(uint32_t v) { return v < 128 ? 1 : 2; }
inline size_t CgpPutVarLen(uint8_t* p, uint32_t v) {
  if (v < 128) {
    p[0] = uint8_t(v);
    return 1;
  }
  p[0] = uint8_t((v & 0x7F) | 0x80);
  p[1] = uint8_t(v >> 7);
  return 2;
}
inline size_t CgpPutVarLen2(uint8_t* p, uint32_t v) {
  p[0] = uint8_t((v & 0x7F) | 0x80);
  p[1] = uint8_t(v >> 7);
  return 2;
}
inline uint32_t CgpCombineVarLen(uint8_t first, uint8_t second) { return (first & 0x7Fu) | (uint32_t(second) << 7); }

// Reads a variable-length field at *pos below end. Returns
// CGP_STATUS_SUCCESS, or CGP_STATUS_MORE_DATA when the field is cut.
CGPSTATUS CgpGetVarLen(const uint8_t* data, size_t end, size_t* pos, uint32_t* value);

// Accepts a prefix of the signature: the first `count` bytes seen so far.
bool CgpSignatureByteOk(size_t index, uint8_t byte);

// One capability block as it lies in a bind body.
struct CgpBlockView {
  uint16_t serviceId;
  uint16_t capabilityId;
  const uint8_t* body;
  uint32_t bodyLength;
  const uint8_t* raw;  // the whole block, length field included
  uint32_t rawLength;
};

struct CgpBoundServiceEntry {
  uint16_t serviceId;
  std::string name;
};

struct CgpReliabilityBlock {
  uint8_t reliabilityVersion;
  uint16_t ackClientToServer;
  uint16_t ackServerToClient;
  uint32_t nextExpected;
  uint8_t resume;
  uint8_t ticketVersion;
  uint16_t ticketLength;
  uint8_t ticket[256];
};

// A decoded bind body. Pointers refer into the decoded bytes.
struct CgpBindInfo {
  std::vector<CgpBlockView> blocks;
  bool hasTicket = false;
  CgpSecurityTicket ticket{};
  int destinationCount = 0;
  CgpDestinationEndpoint destination{};
  bool hasReliability = false;
  CgpReliabilityBlock reliability{};
  bool hasParams = false;
  uint16_t params[4] = {};
  bool hasKeepAlive = false;
  CgpKeepAlive keepAlive{};
  bool hasBinding = false;
  std::vector<CgpBoundServiceEntry> services;
};

// Decodes the body of a bind message (after the extension byte). On a
// protocol error returns the status and sets *error to its diagnostic text.
CGPSTATUS CgpDecodeBind(const uint8_t* body, size_t length, CgpBindInfo* out, const char** error);

// Bind message builder over a fixed buffer; every write is bounded.
class CgpBindWriter {
 public:
  CgpBindWriter(uint8_t* buffer, size_t capacity) : p_(buffer), cap_(capacity) {}
  void begin(uint8_t command);  // signature, reserved length, command, 0x00, 0 0, reserved count
  // Opens a block; shortLength picks the one-byte length form, else two bytes.
  void openBlock(uint16_t serviceId, uint16_t capabilityId, bool twoByteLength);
  void closeBlock();
  void u8(uint8_t v);
  void le16(uint16_t v);
  void le32(uint32_t v);
  void varLen(uint32_t v);
  void bytes(const uint8_t* data, size_t n);
  void rawBlock(const uint8_t* data, size_t n);  // a verbatim block, counted
  size_t finish();                                // fills count and length; 0 on overflow
  bool ok() const { return ok_; }
  size_t size() const { return n_; }
  uint16_t count() const { return count_; }
  void addCount(uint16_t n) { count_ = uint16_t(count_ + n); }
  uint8_t* data() { return p_; }

 private:
  bool room(size_t n);
  uint8_t* p_;
  size_t cap_;
  size_t n_ = 0;
  size_t countAt_ = 0;
  size_t blockAt_ = 0;
  bool blockTwoByte_ = false;
  uint16_t count_ = 0;
  bool ok_ = true;
};
