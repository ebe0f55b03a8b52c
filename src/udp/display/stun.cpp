/*
 * Builds and parses STUN and TURN messages in a fixed-size buffer, with no network access.
 * Requests start with initMessage, which writes the header, and grow by addAttribute, which keeps
 * the header's length field in step with the buffer. Attribute lookups first pass the
 * whole-message check, so their walk stays within a length that matches the buffer. ChannelData
 * frames use the same buffer with a four-byte header of their own, and the top two bits of the
 * first byte tell the two kinds apart.
 */
#include "udp/display/stun.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>

#include <cstring>

#include "base/bytes.h"

namespace QHCKernel {
namespace {

bool isAddressType(uint16_t type) {
  return (type >= 1 && type <= 5) || type == kAttrXorPeerAddress || type == kAttrXorRelayedAddress ||
         type == kAttrXorMappedAddress;
}
// These types carry port and address XORed with the magic cookie, which keeps NATs from rewriting
// them in the payload. Writer and reader both ask here, so they stay in agreement.
bool isXorType(uint16_t type) {
  return type == kAttrXorPeerAddress || type == kAttrXorRelayedAddress || type == kAttrXorMappedAddress;
}

// A ChannelData message by its first bytes (what the class tests skip).
bool looksLikeChannelData(const StunBuffer* b) {
  // Channel numbers can contain the class bits: channel 0x4110 would otherwise pass for an error
  // response.
  return b->length >= 4 && base::loadBe16(b->data) >= 0x4000 && b->data[0] < 0x80;
}

// Keeps the two class bits, which sit between the method bits: 0x0103 gives 0x0100, a success, and
// 0x0113 gives 0x0110, an error.
uint16_t messageClass(const StunBuffer* b) { return base::loadBe16(b->data) & 0x0110; }

}  // namespace

// A result of 0 can also mean that the generator failed; the channel choice below turns it into
// 0x4000.
uint32_t stunRandom32() {
  unsigned char r[4] = {};
  // The transaction id is what matches an answer to its request: unguessable.
  if (RAND_bytes(r, sizeof r) != 1) return 0;
  return base::loadBe32(r);
}

uint16_t stunMessageType(uint16_t method, uint16_t cls) {
  // The method's 12 bits are spread around the class bits: the low four stay, the next three move
  // up by one and the top five by two. Method 0x012 with class 0x0100 becomes 0x0122; getMethod
  // reverses this.
  return uint16_t((method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) | (cls & 0x0110));
}

// Returns null for a number it does not know, so test the result before printing it.
const char* stunMethodName(uint16_t method) {
  switch (method) {
    case 1: return "Binding";
    case 2: return "Reserved - 0x002";
    case 3: return "Allocate";
    case 4: return "Refresh";
    case 6: return "Send";
    case 7: return "Data";
    case 8: return "CreatePermission";
    case 9: return "ChannelBind";
    default: return nullptr;
  }
}

int initMessage(uint16_t type, StunBuffer* buffer) {
  if (!buffer) return -1;
  std::memset(buffer->data, 0, sizeof buffer->data);
  // The mask clears the top two bits, which are zero in a STUN message and mark ChannelData
  // otherwise.
  base::storeBe16(buffer->data, uint16_t(type & 0x3FFF));
  base::storeBe16(buffer->data + 2, 0);
  base::storeBe32(buffer->data + 4, kStunMagicCookie);
  // Fills the transaction id, bytes 8 to 19. On failure the length drops to 0, which makes a later
  // addAttribute refuse the half-built message.
  if (RAND_bytes(buffer->data + 8, 12) != 1) {
    buffer->length = 0;
    return -1;
  }
  // Must precede addAttribute, which rejects a buffer shorter than the header.
  buffer->length = kStunHeaderSize;
  return addAttribute(buffer, kAttrSoftware, kStunSoftware, int(sizeof kStunSoftware - 1));
}

int initMessage(uint16_t method, uint16_t cls, StunBuffer* buffer) {
  return initMessage(stunMessageType(method, cls), buffer);
}

// Appends one attribute, or leaves the buffer untouched and returns -1 if it does not fit. A null
// value or negative length gives an empty attribute.
int addAttribute(StunBuffer* buffer, uint16_t type, const void* value, int length) {
  if (!buffer || buffer->length < kStunHeaderSize || buffer->length > kStunBufferSize) return -1;
  if (!value || length < 0) length = 0;
  // Values are padded to four bytes, but the attribute's own length field stays unpadded: 5 bytes
  // store a length of 5, get 3 zero bytes and grow the message by 12.
  int padded = (length + 3) & ~3;
  if (buffer->length + 4 + padded > kStunBufferSize) return -1;
  uint8_t* at = buffer->data + buffer->length;
  base::storeBe16(at, type);
  base::storeBe16(at + 2, uint16_t(length));
  if (length) std::memcpy(at + 4, value, size_t(length));
  std::memset(at + 4 + length, 0, size_t(padded - length));
  buffer->length += 4 + padded;
  // The header's length excludes the header itself but includes padding.
  base::storeBe16(buffer->data + 2, uint16_t(buffer->length - kStunHeaderSize));
  return 0;
}

int addAddressAttribute(StunBuffer* buffer, uint16_t type, const QhSockAddr* address) {
  if (!buffer || !address) return -1;
  uint8_t v[20] = {};
  int family = address->ss_family;
  bool x = isXorType(type);
  if (family == AF_INET || family == 0) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(address);
    uint16_t port = ntohs(a->sin_port);
    uint32_t ip = ntohl(a->sin_addr.s_addr);
    if (x) {
      port ^= uint16_t(kStunMagicCookie >> 16);
      ip ^= kStunMagicCookie;
    }
    v[1] = 1;
    base::storeBe16(v + 2, port);
    base::storeBe32(v + 4, ip);
    return addAttribute(buffer, type, v, 8);
  }
  if (family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(address);
    uint16_t port = ntohs(a->sin6_port);
    std::memcpy(v + 4, &a->sin6_addr, 16);
    if (x) {
      port ^= uint16_t(kStunMagicCookie >> 16);
      // Reads the transaction id out of the buffer, so initMessage has to run first.
      for (int i = 0; i < 16; ++i) v[4 + i] ^= buffer->data[4 + i];  // cookie, then transaction id
    }
    v[1] = 2;
    base::storeBe16(v + 2, port);
    return addAttribute(buffer, type, v, 20);
  }
  return -1;
}

int buildAllocateRequest(StunBuffer* buffer, uint32_t lifetime) {
  if (initMessage(kStunAllocate, kStunRequest, buffer) != 0) return -1;
  // 17 is the IP protocol number of UDP; the other three bytes are reserved.
  const uint8_t transport[4] = {17, 0, 0, 0};
  if (addAttribute(buffer, kAttrRequestedTransport, transport, 4) != 0) return -1;
  uint8_t life[4];
  // Here 0 selects 600 seconds. buildRefreshRequest sends 0 as it is, since a refresh with
  // lifetime 0 ends the allocation.
  base::storeBe32(life, lifetime ? lifetime : 600);
  return addAttribute(buffer, kAttrLifetime, life, 4);
}

int addEvenPort(StunBuffer* buffer, bool reserve) {
  // The top bit asks the server to reserve the next higher port as well.
  const uint8_t v = reserve ? 0x80 : 0;
  return addAttribute(buffer, kAttrEvenPort, &v, 1);
}

int buildRefreshRequest(StunBuffer* buffer, uint32_t lifetime) {
  if (initMessage(kStunRefresh, kStunRequest, buffer) != 0) return -1;
  uint8_t life[4];
  base::storeBe32(life, lifetime);
  return addAttribute(buffer, kAttrLifetime, life, 4);
}

// Returns the channel really requested, which may differ from the argument, or 0 on failure; 0
// lies outside the valid range and cannot be mistaken for a channel.
uint16_t buildChannelBindRequest(StunBuffer* buffer, const QhSockAddr* peer, uint16_t channel) {
  // A number out of range is replaced by a random one: 0x1234ABCD masks to 0x2BCD and becomes
  // 0x6BCD.
  if (channel < 0x4000 || channel > 0x7FFF) channel = uint16_t((stunRandom32() & 0x3FFF) | 0x4000);
  if (initMessage(kStunChannelBind, kStunRequest, buffer) != 0) return 0;
  uint8_t v[4] = {};
  base::storeBe16(v, channel);
  if (addAttribute(buffer, kAttrChannelNumber, v, 4) != 0) return 0;
  QhSockAddr none{};
  if (addAddressAttribute(buffer, kAttrXorPeerAddress, peer ? peer : &none) != 0) return 0;
  return channel;
}

// Writes only the header; the payload belongs at data + 4 and is not touched. A payload of 100
// bytes gives a buffer length of 104, without padding.
int buildChannelData(uint16_t channel, StunBuffer* buffer, int payloadLength) {
  if (!buffer || payloadLength < 0 || payloadLength + 4 > kStunBufferSize) return -1;
  base::storeBe16(buffer->data, channel);
  base::storeBe16(buffer->data + 2, uint16_t(payloadLength));
  buffer->length = payloadLength + 4;
  return 0;
}

bool isStunMessage(const StunBuffer* b) {
  if (!b || b->length < kStunHeaderSize || b->length > kStunBufferSize) return false;
  if (b->data[0] & 0xC0) return false;
  if (base::loadBe32(b->data + 4) != kStunMagicCookie) return false;
  int len = base::loadBe16(b->data + 2);
  // The stated length must match exactly, so cut-off messages and trailing bytes both fail: a
  // 28-byte buffer has to state 8.
  return len % 4 == 0 && b->length == kStunHeaderSize + len;
}

int messageLength(const StunBuffer* b) { return isStunMessage(b) ? kStunHeaderSize + base::loadBe16(b->data + 2) : -1; }

uint16_t getMethod(const StunBuffer* b) {
  // 0xFFFF cannot be a real method, as those have only 12 bits.
  if (!b) return 0xFFFF;
  uint16_t t = base::loadBe16(b->data);
  return uint16_t((t & 0x000F) | ((t & 0x00E0) >> 1) | ((t & 0x3E00) >> 2));
}

bool isSuccessResponse(const StunBuffer* b) {
  return b && !looksLikeChannelData(b) && b->length >= 4 && messageClass(b) == kStunSuccessResponse;
}

bool isErrorResponse(const StunBuffer* b, int* errorCode) {
  if (!b || looksLikeChannelData(b) || b->length < 4 || messageClass(b) != kStunErrorResponse) return false;
  if (errorCode) {
    *errorCode = 0;
    // The code comes as a hundreds digit and a remainder: 4 and 38 make 438. It stays 0 when the
    // attribute is absent or too short.
    StunAttribute a = findAttribute(b, kAttrErrorCode);
    if (a && attributeLength(a) >= 4) {
      const uint8_t* v = attributeValue(a);
      *errorCode = (v[2] & 7) * 100 + v[3];
    }
  }
  return true;
}

bool isIndication(const StunBuffer* b) {
  return b && !looksLikeChannelData(b) && b->length >= 4 && messageClass(b) == kStunIndication;
}

// Returns the first match as a pointer into the buffer, valid only while the buffer is unchanged.
StunAttribute findAttribute(const StunBuffer* b, uint16_t type) {
  int end = messageLength(b);
  if (end < 0) return nullptr;
  int at = kStunHeaderSize;
  while (at + 4 <= end) {
    const uint8_t* a = b->data + at;
    int len = base::loadBe16(a + 2);
    int next = at + 4 + ((len + 3) & ~3);
    // An attribute that runs past the message ends the search before its type is looked at. Each
    // step advances by at least 4, so the loop terminates.
    if (next > end) return nullptr;
    if (base::loadBe16(a) == type) return a;
    at = next;
  }
  return nullptr;
}

int attributeLength(StunAttribute a) { return a ? base::loadBe16(a + 2) : 0; }
// An empty attribute yields null, the same as an absent one.
const uint8_t* attributeValue(StunAttribute a) { return a && base::loadBe16(a + 2) ? a + 4 : nullptr; }

// Unlike findAttribute, this goes on to a later attribute of the same type if the first has an
// unexpected shape. On failure, out is left as it was.
int readAddressAttribute(const StunBuffer* b, uint16_t type, QhSockAddr* out) {
  if (!out || !isAddressType(type)) return -1;
  int end = messageLength(b);
  if (end < 0) return -1;
  for (int at = kStunHeaderSize; at + 4 <= end;) {
    const uint8_t* a = b->data + at;
    int len = base::loadBe16(a + 2);
    int next = at + 4 + ((len + 3) & ~3);
    if (next > end) break;
    // Advanced before the tests so that continue moves on to the next attribute.
    at = next;
    if (base::loadBe16(a) != type) continue;
    const uint8_t* v = a + 4;
    bool x = isXorType(type);
    // The length is checked first, which keeps the reads of v inside the attribute.
    if (len == 8 && v[0] == 0 && v[1] == 1) {
      std::memset(out, 0, sizeof *out);
      auto* s = reinterpret_cast<sockaddr_in*>(out);
      uint16_t port = base::loadBe16(v + 2);
      uint32_t ip = base::loadBe32(v + 4);
      if (x) {
        port ^= uint16_t(kStunMagicCookie >> 16);
        ip ^= kStunMagicCookie;
      }
      s->sin_family = AF_INET;
      s->sin_port = htons(port);
      s->sin_addr.s_addr = htonl(ip);
      return 0;
    }
    if (len == 20 && v[0] == 0 && v[1] == 2) {
      std::memset(out, 0, sizeof *out);
      auto* s = reinterpret_cast<sockaddr_in6*>(out);
      uint16_t port = base::loadBe16(v + 2);
      uint8_t ip[16];
      std::memcpy(ip, v + 4, 16);
      if (x) {
        port ^= uint16_t(kStunMagicCookie >> 16);
        for (int i = 0; i < 16; ++i) ip[i] ^= b->data[4 + i];
      }
      s->sin6_family = AF_INET6;
      s->sin6_port = htons(port);
      std::memcpy(&s->sin6_addr, ip, 16);
      return 0;
    }
  }
  return -1;
}

uint64_t readUint64Attribute(StunAttribute a) {
  if (!a || attributeLength(a) < 8) return 0;
  const uint8_t* v = a + 4;
  // The high word comes first; it is widened before the shift, because shifting a 32-bit value by
  // 32 is undefined.
  return uint64_t(base::loadBe32(v)) << 32 | base::loadBe32(v + 4);
}

bool isChannelData(const StunBuffer* b, uint16_t* channel) {
  if (!b || b->length < 4 || b->length > kStunBufferSize) return false;
  uint16_t c = base::loadBe16(b->data);
  if (c < 0x4000 || c > 0x7FFF) return false;
  // The frame must fill the buffer exactly: 104 bytes have to state a payload of 100. The channel
  // is written only after all checks pass.
  if (b->length != base::loadBe16(b->data + 2) + 4) return false;
  if (channel) *channel = c;
  return true;
}

}  // namespace QHCKernel
