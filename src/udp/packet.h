#pragma once
// Reliable-UDP packets: a 16-byte header of four 32-bit words (host order in
// memory; only the channel reorders them) and a payload that is not owned,
// except by a cloned packet. The 31-bit sequence, ACK and 29-bit message
// number rules live here too.

#include <cstddef>
#include <cstdint>

// --- Number spaces ---------------------------------------------------------

constexpr int32_t kSeqMax = 0x7FFFFFFF;
constexpr int32_t kSeqThreshold = 0x3FFFFFFF;
constexpr int32_t kMsgNoMax = 0x1FFFFFFF;

inline int32_t seqIncrement(int32_t s) { return s == kSeqMax ? 0 : s + 1; }
inline int32_t seqDecrement(int32_t s) { return s == 0 ? kSeqMax : s - 1; }
// Positive when a is later than b.
inline int32_t seqCompare(int32_t a, int32_t b) {
  int64_t d = int64_t(a) - b;
  return (d < kSeqThreshold && d > -kSeqThreshold) ? int32_t(d) : int32_t(b - int64_t(a));
}
// Distance from a to b across the wrap.
inline int32_t seqOffset(int32_t a, int32_t b) {
  int64_t d = int64_t(b) - a;
  if (d < kSeqThreshold && d > -kSeqThreshold) return int32_t(d);
  return a < b ? int32_t(d - 0x80000000LL) : int32_t(d + 0x80000000LL);
}
// Numbers from a to b inclusive.
inline int32_t seqLength(int32_t a, int32_t b) {
  return a <= b ? b - a + 1 : int32_t(int64_t(b) - a + 0x80000001LL);
}
inline int32_t seqAdd(int32_t s, int32_t n) {
  int64_t r = int64_t(s) + n;
  if (r > kSeqMax) r -= 0x80000000LL;
  if (r < 0) r += 0x80000000LL;
  return int32_t(r);
}
inline int32_t ackIncrement(int32_t a) { return a == kSeqMax ? 0 : a + 1; }
// Message numbers handed out run 1..0x1FFFFFFE.
inline int32_t msgIncrement(int32_t m) { return m >= kMsgNoMax - 1 ? 1 : m + 1; }

// --- Sizes -----------------------------------------------------------------

constexpr int kUdtHeaderSize = 16;
constexpr int kUdtIpUdpHeaderSize = 28;
constexpr int kUdtMinMss = kUdtIpUdpHeaderSize + 48;
constexpr int kUdtDefaultMss = 1500;
// A datagram-TLS record carries at most 2^14 plaintext bytes; one packet is
// one record, so an encrypting socket's packet must fit that.
constexpr int kUdtMaxRecordPlaintext = 16384;
// The largest UDP payload of an IPv4 datagram.
constexpr int kUdtMaxDatagram = 65507;
// Room kept for a record's header, IV, padding and MAC.
constexpr int kUdtRecordOverhead = 512;
constexpr int kUdtMaxMss = kUdtIpUdpHeaderSize + kUdtMaxDatagram;
constexpr int kUdtMaxEncryptedMss = kUdtIpUdpHeaderSize + kUdtMaxRecordPlaintext;
// MSS bounded to what one datagram (one record when encrypting) carries.
inline int udtBoundMss(int mss, bool encrypted) {
  int hi = encrypted ? kUdtMaxEncryptedMss : kUdtMaxMss;
  return mss < kUdtMinMss ? kUdtMinMss : mss > hi ? hi : mss;
}
inline int udtPayloadSize(int mss) { return mss - kUdtIpUdpHeaderSize - kUdtHeaderSize; }

// --- Packet ----------------------------------------------------------------

enum UdtControlType : int {
  kCtrlHandshake = 0,
  kCtrlKeepAlive = 1,
  kCtrlAck = 2,
  kCtrlLossReport = 3,
  kCtrlDelayWarning = 4,
  kCtrlShutdown = 5,
  kCtrlAckOfAck = 6,
  kCtrlMsgDropRequest = 7,
  kCtrlPeerError = 8,
  kCtrlUserDefined = 0x7FFF,
};

class CDatagramPacket {
 public:
  CDatagramPacket() = default;
  ~CDatagramPacket();
  CDatagramPacket(const CDatagramPacket&) = delete;
  CDatagramPacket& operator=(const CDatagramPacket&) = delete;

  // Header words, host order.
  uint32_t m_nHeader[4] = {0, 0, 0, 0};
  uint32_t& m_iSeqNo = m_nHeader[0];
  uint32_t& m_iMsgNo = m_nHeader[1];
  uint32_t& m_iTimeStamp = m_nHeader[2];
  uint32_t& m_iID = m_nHeader[3];

  char* m_pcData = nullptr;

  int getLength() const { return m_iLength; }
  void setLength(int len) { m_iLength = len; }

  // Builds a control packet; see the table of types in pack().
  void pack(int type, const void* additional = nullptr, void* body = nullptr, int size = 0);

  int getFlag() const { return int(m_nHeader[0] >> 31); }
  int getType() const { return int((m_nHeader[0] >> 16) & 0x7FFF); }
  int getExtendedType() const { return int(m_nHeader[0] & 0xFFFF); }
  int32_t getAckSeqNo() const { return int32_t(m_nHeader[1]); }
  int getMsgBoundary() const { return int(m_nHeader[1] >> 30); }
  bool getMsgOrderFlag() const { return ((m_nHeader[1] >> 29) & 1) != 0; }
  int32_t getMsgSeq() const { return int32_t(m_nHeader[1] & 0x1FFFFFFF); }
  bool isControl() const { return getFlag() != 0; }

  // A copy that owns its payload; nullptr (trace "allocation failed!") when
  // memory is short.
  CDatagramPacket* clone() const;

 private:
  int m_iLength = 0;
  uint32_t m_nZero = 0;
  bool m_bOwnsData = false;
};

// --- Loss reports ----------------------------------------------------------

// Calls fn(first, last) for each entry of a loss report (host-order words:
// a single number, or a range start with bit 31 set followed by its end).
// Returns 0, or -1 at the first malformed entry (a range without its end,
// an end word with bit 31 set, or an end before its start); the entries
// before it have been passed on.
template <class Fn>
int udtForEachLoss(const int32_t* words, int count, Fn&& fn) {
  for (int i = 0; i < count; ++i) {
    uint32_t w = uint32_t(words[i]);
    if (!(w & 0x80000000u)) {
      fn(int32_t(w), int32_t(w));
      continue;
    }
    if (i + 1 >= count || (uint32_t(words[i + 1]) & 0x80000000u)) return -1;
    int32_t first = int32_t(w & 0x7FFFFFFFu), last = words[++i];
    if (seqCompare(first, last) > 0) return -1;
    fn(first, last);
  }
  return 0;
}

// --- Handshake block -------------------------------------------------------

class CHandshakeBlock {
 public:
  static constexpr int kContentSize = 48;

  int32_t m_iVersion = 0;
  int32_t m_iType = 0;
  int32_t m_iISN = 0;
  int32_t m_iMSS = 0;
  int32_t m_iFlightFlagSize = 0;
  int32_t m_iReqType = 0;
  int32_t m_iID = 0;
  int32_t m_iCookie = 0;
  uint32_t m_piPeerIP[4] = {0, 0, 0, 0};

  // Twelve host-order words (the channel makes them big-endian); -1 and
  // nothing written when size is below 48, else 0 with size set to 48.
  int serialize(char* buf, int& size) const;
  // -1 (traced) when fewer than 48 bytes are given.
  int deserialize(const char* buf, int size);
};

// A peer's initial sequence number is a 31-bit number and its window at
// least one packet.
inline bool udtHandshakeNumbersValid(const CHandshakeBlock& hs) { return hs.m_iISN >= 0 && hs.m_iFlightFlagSize >= 1; }

// Socket addresses as the handshake's four words: IPv4 in word 0 as stored,
// IPv6 four bytes a word, the first byte least significant.
struct sockaddr;
void udtAddressToWords(const sockaddr* addr, int ipVersion, uint32_t words[4]);
void udtAddressFromWords(const uint32_t words[4], int ipVersion, sockaddr* addr);
// Same port and address for the IP version (2: IPv4, else IPv6).
bool udtAddressEqual(const sockaddr* a, const sockaddr* b, int ipVersion);
