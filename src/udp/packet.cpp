/*
 * Builds control packets, copies packets whose buffer is about to be reused, and turns handshakes
 * and socket addresses into 32-bit words and back. Payload pointers are borrowed except in a
 * clone, which the destructor tells apart by m_bOwnsData. Words stay in host order here, so
 * serialize and deserialize do no byte swapping.
 */
#include "udp/packet.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <new>

#include "udp/trace.h"

namespace {
constexpr const char* kUdtTraceSource = "src/udp/packet.cpp";

// Copied bytewise because a payload pointer need not be aligned for a 32-bit read.
uint32_t loadWord(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void storeWord(char* p, uint32_t v) { std::memcpy(p, &v, 4); }
}  // namespace

CDatagramPacket::~CDatagramPacket() {
  if (m_bOwnsData) delete[] m_pcData;
}

// Sets word 0, word 1 for some types, and the body. Timestamp and destination ID are left to the
// caller, and a given body must live until the packet is sent.
void CDatagramPacket::pack(int type, const void* additional, void* body, int size) {
  // Type 2 gives 0x80020000: bit 31 marks control, bits 16 to 30 hold the type, and the low half
  // starts at zero.
  m_nHeader[0] = 0x80000000u | (uint32_t(type & 0x7FFF) << 16);
  auto extra = [&] { return additional ? *static_cast<const uint32_t*>(additional) : 0u; };
  auto zeroBody = [&] {
    // The zero word is a member, so this body lives exactly as long as the packet.
    m_pcData = reinterpret_cast<char*>(&m_nZero);
    m_iLength = 4;
  };
  auto givenBody = [&] {
    m_pcData = static_cast<char*>(body);
    m_iLength = size;
  };
  switch (type) {
    case kCtrlHandshake:
    case kCtrlLossReport: givenBody(); break;
    case kCtrlKeepAlive:
    case kCtrlDelayWarning:
    case kCtrlShutdown: zeroBody(); break;
    case kCtrlAck:
      // Without an argument word 1 keeps its value here, while the types below set it to 0.
      if (additional) m_nHeader[1] = extra();
      givenBody();
      break;
    case kCtrlAckOfAck:
    case kCtrlPeerError:
      m_nHeader[1] = extra();
      zeroBody();
      break;
    case kCtrlMsgDropRequest:
      m_nHeader[1] = extra();
      givenBody();
      break;
    case kCtrlUserDefined:
      m_nHeader[0] |= extra() & 0xFFFF;
      if (body) givenBody();
      else zeroBody();
      break;
    default: break;
  }
}

CDatagramPacket* CDatagramPacket::clone() const {
  auto* p = new (std::nothrow) CDatagramPacket;
  char* data = m_iLength > 0 ? new (std::nothrow) char[size_t(m_iLength)] : nullptr;
  // Either allocation can fail alone; deleting a null pointer does nothing, so one path covers
  // both.
  if (!p || (m_iLength > 0 && !data)) {
    UDT_TRACE(kUdtTraceError, "clone", "allocation failed!");
    delete p;
    delete[] data;
    return nullptr;
  }
  std::memcpy(p->m_nHeader, m_nHeader, sizeof m_nHeader);
  if (data) std::memcpy(data, m_pcData, size_t(m_iLength));
  p->m_pcData = data;
  p->m_iLength = m_iLength;
  p->m_bOwnsData = data != nullptr;
  return p;
}

int CHandshakeBlock::serialize(char* buf, int& size) const {
  if (!buf || size < kContentSize) return -1;
  const int32_t words[8] = {m_iVersion, m_iType, m_iISN, m_iMSS, m_iFlightFlagSize, m_iReqType, m_iID, m_iCookie};
  for (int i = 0; i < 8; ++i) storeWord(buf + 4 * i, uint32_t(words[i]));
  // The address follows the eight fields: 8 words of 4 bytes put it at offset 32, and it ends at
  // 48.
  for (int i = 0; i < 4; ++i) storeWord(buf + 32 + 4 * i, m_piPeerIP[i]);
  size = kContentSize;
  return 0;
}

// Bytes after the first 48 are ignored. The fields are taken as they come;
// udtHandshakeNumbersValid is the separate test for sequence number and window.
int CHandshakeBlock::deserialize(const char* buf, int size) {
  if (!buf || size < kContentSize) {
    UDT_TRACE(kUdtTraceError, "deserialize", "Handshake packet too short - %d bytes: attack or bug", size);
    return -1;
  }
  int32_t* fields[8] = {&m_iVersion, &m_iType, &m_iISN, &m_iMSS, &m_iFlightFlagSize, &m_iReqType, &m_iID, &m_iCookie};
  for (int i = 0; i < 8; ++i) *fields[i] = int32_t(loadWord(buf + 4 * i));
  for (int i = 0; i < 4; ++i) m_piPeerIP[i] = loadWord(buf + 32 + 4 * i);
  return 0;
}

void udtAddressToWords(const sockaddr* addr, int ipVersion, uint32_t words[4]) {
  words[0] = words[1] = words[2] = words[3] = 0;
  if (ipVersion == AF_INET) {
    words[0] = reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr;
    return;
  }
  const uint8_t* b = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr.s6_addr;
  // Shifts make the result independent of the machine's byte order: bytes 20 01 0d b8 become
  // 0xb80d0120.
  for (int i = 0; i < 4; ++i)
    words[i] = uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
               uint32_t(b[4 * i + 3]) << 24;
}

// Writes the address only; family and port stay as the caller set them.
void udtAddressFromWords(const uint32_t words[4], int ipVersion, sockaddr* addr) {
  if (ipVersion == AF_INET) {
    reinterpret_cast<sockaddr_in*>(addr)->sin_addr.s_addr = words[0];
    return;
  }
  uint8_t* b = reinterpret_cast<sockaddr_in6*>(addr)->sin6_addr.s6_addr;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) b[4 * i + j] = uint8_t(words[i] >> (8 * j));
}

// Both sides are in network order, so equality needs no conversion. IPv6 scope and flow label are
// not compared.
bool udtAddressEqual(const sockaddr* a, const sockaddr* b, int ipVersion) {
  if (ipVersion == AF_INET) {
    auto* x = reinterpret_cast<const sockaddr_in*>(a);
    auto* y = reinterpret_cast<const sockaddr_in*>(b);
    return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
  }
  auto* x = reinterpret_cast<const sockaddr_in6*>(a);
  auto* y = reinterpret_cast<const sockaddr_in6*>(b);
  return x->sin6_port == y->sin6_port && std::memcmp(&x->sin6_addr, &y->sin6_addr, 16) == 0;
}
