#pragma once
// STUN messages with the TURN methods and attributes, and TURN ChannelData,
// each in one fixed 2,048-byte buffer. Nothing here allocates.

#include <cstdint>

#include "udp/display/qh_helpers.h"

namespace QHCKernel {

constexpr int kStunBufferSize = 2048;
constexpr uint32_t kStunMagicCookie = 0x2112A442;
constexpr int kStunHeaderSize = 20;

struct StunBuffer {
  uint8_t data[kStunBufferSize];
  int32_t length;  // bytes in use
};

enum StunMethod : uint16_t {
  kStunBinding = 1,
  kStunAllocate = 3,
  kStunRefresh = 4,
  kStunSend = 6,
  kStunData = 7,
  kStunCreatePermission = 8,
  kStunChannelBind = 9,
};

enum StunClass : uint16_t {
  kStunRequest = 0x0000,
  kStunIndication = 0x0010,
  kStunSuccessResponse = 0x0100,
  kStunErrorResponse = 0x0110,
};

enum StunAttributeType : uint16_t {
  kAttrMappedAddress = 0x0001,
  kAttrErrorCode = 0x0009,
  kAttrChannelNumber = 0x000C,
  kAttrLifetime = 0x000D,
  kAttrXorPeerAddress = 0x0012,
  kAttrData = 0x0013,
  kAttrXorRelayedAddress = 0x0016,
  kAttrEvenPort = 0x0018,
  kAttrRequestedTransport = 0x0019,
  kAttrXorMappedAddress = 0x0020,
  kAttrReservationToken = 0x0022,
  kAttrSoftware = 0x8022,
};

constexpr char kStunSoftware[] = "Orvane-KQ";

// An attribute inside a message: its header's first byte.
using StunAttribute = const uint8_t*;

uint16_t stunMessageType(uint16_t method, uint16_t cls);
// The method's name, or nullptr for a number without one.
const char* stunMethodName(uint16_t method);

// Builders: 0, or -1 (a message that must not be sent).
int initMessage(uint16_t type, StunBuffer* buffer);
int initMessage(uint16_t method, uint16_t cls, StunBuffer* buffer);
int addAttribute(StunBuffer* buffer, uint16_t type, const void* value, int length);
int addAddressAttribute(StunBuffer* buffer, uint16_t type, const QhSockAddr* address);
int buildAllocateRequest(StunBuffer* buffer, uint32_t lifetime);
int addEvenPort(StunBuffer* buffer, bool reserve);
// A Refresh request carrying LIFETIME lifetime (0 releases the allocation).
int buildRefreshRequest(StunBuffer* buffer, uint32_t lifetime);
// The channel number used (a random one for a number outside 0x4000-0x7FFF),
// 0 on failure.
uint16_t buildChannelBindRequest(StunBuffer* buffer, const QhSockAddr* peer, uint16_t channel);
int buildChannelData(uint16_t channel, StunBuffer* buffer, int payloadLength);

// Parsers.
bool isStunMessage(const StunBuffer* buffer);
int messageLength(const StunBuffer* buffer);
uint16_t getMethod(const StunBuffer* buffer);
bool isSuccessResponse(const StunBuffer* buffer);
bool isErrorResponse(const StunBuffer* buffer, int* errorCode = nullptr);
bool isIndication(const StunBuffer* buffer);
StunAttribute findAttribute(const StunBuffer* buffer, uint16_t type);
int attributeLength(StunAttribute attribute);
const uint8_t* attributeValue(StunAttribute attribute);
int readAddressAttribute(const StunBuffer* buffer, uint16_t type, QhSockAddr* out);
uint64_t readUint64Attribute(StunAttribute attribute);
bool isChannelData(const StunBuffer* buffer, uint16_t* channel);

// 32 random bits from the crypto library.
uint32_t stunRandom32();

}  // namespace QHCKernel
