/*
 * Checks the datagram packet helpers against values worked out by hand: sequence and message
 * number arithmetic, control and data header words, the handshake block, address words, loss
 * reports and MSS limits. Most tests go through a table of inputs with their results, or pack one
 * packet and read its header back through the getters. Each test builds its own objects, so no
 * state passes between them and their order does not matter. The chosen inputs sit mainly at the
 * edges, such as the wrap from 0x7FFFFFFF to 0 and buffers one byte too short.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "udp/packet.h"

namespace {

TEST(UdtPacket, SequenceNumbersAcrossTheWrap) {
  struct Case {
    int32_t a, b, cmpSign, offset, length;
  };
  // Offsets take the short way round the 31-bit circle, while a length counts forward from a to b
  // with both ends. From 9 to 5 the offset is -4, but the length is 0x80000000 - 4 + 1 =
  // 0x7FFFFFFD.
  const Case cases[] = {
      {5, 5, 0, 0, 1},
      {5, 9, -1, 4, 5},
      {9, 5, 1, -4, 0x7FFFFFFD},
      {0x7FFFFFFF, 0, -1, 1, 2},  // 0 follows 0x7FFFFFFF
      {0, 0x7FFFFFFF, 1, -1, 0},  // the whole space: no 32-bit length
      {0x7FFFFFFE, 1, -1, 3, 4},
      {0x7FFFFFF0, 0x10, -1, 0x20, 0x21},
      {0x10, 0x7FFFFFF0, 1, -0x20, 0x7FFFFFE1},
      {0, 0x3FFFFFFE, -1, 0x3FFFFFFE, 0x3FFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << " " << c.b);
    int32_t cmp = seqCompare(c.a, c.b);
    // Reduces the comparison to its sign, so the size of what seqCompare returns stays free to
    // change.
    EXPECT_EQ((cmp > 0) - (cmp < 0), c.cmpSign);
    EXPECT_EQ(seqOffset(c.a, c.b), c.offset);
    // A length of 0 in the table means no check: from 0 to 0x7FFFFFFF there are 0x80000000
    // numbers, one more than int32_t holds.
    if (c.length > 0) {
      EXPECT_EQ(seqLength(c.a, c.b), c.length);
    }
  }
  EXPECT_EQ(seqIncrement(0x7FFFFFFF), 0);
  EXPECT_EQ(seqIncrement(7), 8);
  EXPECT_EQ(seqDecrement(0), 0x7FFFFFFF);
  EXPECT_EQ(seqDecrement(8), 7);
  EXPECT_EQ(ackIncrement(0x7FFFFFFF), 0);
  // Three steps from 0x7FFFFFFE pass 0x7FFFFFFF and 0 and end at 1; the next line walks the same
  // way back.
  EXPECT_EQ(seqAdd(0x7FFFFFFE, 3), 1);
  EXPECT_EQ(seqAdd(1, -3), 0x7FFFFFFE);
}

TEST(UdtPacket, MessageNumbersSkipZeroAndTheTop) {
  // Message numbers run from 1 to 0x1FFFFFFE, so the step after the last valid one lands on 1, not
  // on 0 or 0x1FFFFFFF.
  const std::pair<int32_t, int32_t> cases[] = {{1, 2}, {0x1FFFFFFD, 0x1FFFFFFE}, {0x1FFFFFFE, 1}};
  for (auto [m, next] : cases) EXPECT_EQ(msgIncrement(m), next) << m;
}

TEST(UdtPacket, ControlTypesWithoutBodyCarryFourZeroBytes) {
  for (int type : {kCtrlKeepAlive, kCtrlDelayWarning, kCtrlShutdown, kCtrlAckOfAck, kCtrlPeerError}) {
    CDatagramPacket p;
    // A value other than zero shows which types copy the extra word into header word 1: two of the
    // five do, and the others must leave it 0.
    int32_t extra = 77;
    p.pack(type, &extra);
    EXPECT_EQ(p.getLength(), 4) << type;
    ASSERT_NE(p.m_pcData, nullptr);
    uint32_t w;
    std::memcpy(&w, p.m_pcData, 4);
    EXPECT_EQ(w, 0u);
    EXPECT_TRUE(p.isControl());
    EXPECT_EQ(p.getType(), type);
    EXPECT_EQ(p.m_iTimeStamp, 0u);
    EXPECT_EQ(p.m_nHeader[1], (type == kCtrlAckOfAck || type == kCtrlPeerError) ? 77u : 0u) << type;
  }
}

TEST(UdtPacket, ControlPacketsTakeTheirBodyAndWords) {
  int32_t body[6] = {1, 2, 3, 4, 5, 6};
  int32_t ackSeq = 41;
  CDatagramPacket ack;
  ack.pack(kCtrlAck, &ackSeq, body, 24);
  // The top bit marks a control packet and the type sits in the bits above the low 16: 0x80000000
  // | 2 << 16.
  EXPECT_EQ(ack.m_nHeader[0], 0x80020000u);
  EXPECT_EQ(ack.getAckSeqNo(), 41);
  EXPECT_EQ(ack.getLength(), 24);
  // pack keeps the caller's pointer and makes no copy, so the body has to outlive the packet.
  EXPECT_EQ(ack.m_pcData, reinterpret_cast<char*>(body));

  CDatagramPacket light;
  light.pack(kCtrlAck, nullptr, body, 4);
  EXPECT_EQ(light.m_nHeader[1], 0u);

  int32_t msg = 0x40000005;
  CDatagramPacket drop;
  // The word is carried bit for bit, with its high bit 0x40000000 still set.
  drop.pack(kCtrlMsgDropRequest, &msg, body, 8);
  EXPECT_EQ(drop.m_nHeader[1], 0x40000005u);
  EXPECT_EQ(drop.getLength(), 8);

  int32_t ext = 0x1234;
  CDatagramPacket user;
  user.pack(kCtrlUserDefined, &ext);
  EXPECT_EQ(user.getType(), 0x7FFF);
  EXPECT_EQ(user.getExtendedType(), 0x1234);
  EXPECT_EQ(user.getLength(), 4);
}

TEST(UdtPacket, DataHeaderFields) {
  CDatagramPacket p;
  p.m_iSeqNo = 0x7FFFFFFF;
  // The top three bits are 101: boundary 2 (binary 10), then the order flag 1. The low 29 bits
  // hold the message number 0x123.
  p.m_iMsgNo = 0xA0000123;  // first packet, in order, message 0x123
  p.m_iTimeStamp = uint32_t(0x123456789ull);  // µs since start, low 32 bits
  EXPECT_FALSE(p.isControl());
  EXPECT_EQ(p.getMsgBoundary(), 2);
  EXPECT_TRUE(p.getMsgOrderFlag());
  EXPECT_EQ(p.getMsgSeq(), 0x123);
  EXPECT_EQ(p.m_iTimeStamp, 0x23456789u);
}

TEST(UdtPacket, CloneOwnsItsPayload) {
  char body[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CDatagramPacket p;
  p.pack(kCtrlHandshake, nullptr, body, 8);
  p.m_iID = 99;
  std::unique_ptr<CDatagramPacket> c(p.clone());
  ASSERT_TRUE(c);
  // Changing the source after the clone shows that the payload was copied; a shared pointer would
  // read 42 here.
  body[0] = 42;
  EXPECT_EQ(c->m_pcData[0], 1);
  EXPECT_NE(c->m_pcData, body);
  EXPECT_EQ(c->m_iID, 99u);
  EXPECT_EQ(c->getLength(), 8);
  EXPECT_EQ(c->getType(), kCtrlHandshake);
}

TEST(UdtPacket, HandshakeBlockRoundTripAndAddressWord) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  inet_pton(AF_INET, "10.1.2.3", &peer.sin_addr);
  CHandshakeBlock hs;
  hs.m_iVersion = 4;
  hs.m_iType = 1;
  hs.m_iISN = 0x7FFFFFF0;
  hs.m_iMSS = 1500;
  hs.m_iFlightFlagSize = 25600;
  hs.m_iReqType = -1;
  hs.m_iID = 0x12345678;
  hs.m_iCookie = -5;
  udtAddressToWords(reinterpret_cast<sockaddr*>(&peer), AF_INET, hs.m_piPeerIP);

  char buf[64];
  // The size goes in as the room available and comes back as the bytes written: 47 is refused, 64
  // comes back as 48.
  int size = 47;
  EXPECT_EQ(hs.serialize(buf, size), -1);
  size = sizeof buf;
  ASSERT_EQ(hs.serialize(buf, size), 0);
  EXPECT_EQ(size, 48);
  // On the wire every word is big-endian: word 8 goes out as 03 02 01 0A.
  uint32_t w8;
  std::memcpy(&w8, buf + 32, 4);
  w8 = htonl(w8);
  const uint8_t want[4] = {0x03, 0x02, 0x01, 0x0A};
  EXPECT_EQ(std::memcmp(&w8, want, 4), 0);
  // An IPv4 address fills just the first of the four address words; the other three must go out as
  // zero.
  for (int i = 9; i < 12; ++i) {
    uint32_t w;
    std::memcpy(&w, buf + 4 * i, 4);
    EXPECT_EQ(w, 0u);
  }

  CHandshakeBlock back;
  EXPECT_EQ(back.deserialize(buf, 47), -1);
  ASSERT_EQ(back.deserialize(buf, 48), 0);
  EXPECT_EQ(back.m_iVersion, 4);
  EXPECT_EQ(back.m_iType, 1);
  EXPECT_EQ(back.m_iISN, 0x7FFFFFF0);
  EXPECT_EQ(back.m_iMSS, 1500);
  EXPECT_EQ(back.m_iFlightFlagSize, 25600);
  EXPECT_EQ(back.m_iReqType, -1);
  EXPECT_EQ(back.m_iID, 0x12345678);
  EXPECT_EQ(back.m_iCookie, -5);
  sockaddr_in again{};
  udtAddressFromWords(back.m_piPeerIP, AF_INET, reinterpret_cast<sockaddr*>(&again));
  EXPECT_EQ(again.sin_addr.s_addr, peer.sin_addr.s_addr);
}

TEST(UdtPacket, Ipv6AddressWordsAndEquality) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(9000);
  inet_pton(AF_INET6, "2001:db8::1:2", &a.sin6_addr);
  uint32_t w[4];
  udtAddressToWords(reinterpret_cast<sockaddr*>(&a), AF_INET6, w);
  EXPECT_EQ(w[0], 0xB80D0120u);  // 20 01 0d b8, first byte least significant
  // Family and port are set by hand because the four words carry the address alone.
  sockaddr_in6 b{};
  b.sin6_family = AF_INET6;
  b.sin6_port = htons(9000);
  udtAddressFromWords(w, AF_INET6, reinterpret_cast<sockaddr*>(&b));
  EXPECT_TRUE(udtAddressEqual(reinterpret_cast<sockaddr*>(&a), reinterpret_cast<sockaddr*>(&b), AF_INET6));
  // The port counts in the comparison: the same address on 9001 is a different peer.
  b.sin6_port = htons(9001);
  EXPECT_FALSE(udtAddressEqual(reinterpret_cast<sockaddr*>(&a), reinterpret_cast<sockaddr*>(&b), AF_INET6));
}

TEST(UdtPacket, LossReportDecoding) {
  using Ranges = std::vector<std::pair<int32_t, int32_t>>;
  // The top bit on a word says that it starts a range and that the next word is its end.
  const int32_t R = int32_t(0x80000000u);
  struct Case {
    std::vector<int32_t> words;
    int result;
    Ranges ranges;
  };
  const Case cases[] = {
      {{5}, 0, {{5, 5}}},
      {{R | 7, 12, 20}, 0, {{7, 12}, {20, 20}}},
      {{R | 0x7FFFFFFE, 1}, 0, {{0x7FFFFFFE, 1}}},  // across the wrap
      {{3, R | 9}, -1, {{3, 3}}},                  // a range without its end
      {{R | 9, R | 12}, -1, {}},                   // an end with the range bit
      {{R | 12, 9}, -1, {}},                       // an end before its start
      {{}, 0, {}},
  };
  for (const Case& c : cases) {
    Ranges got;
    // Ranges are reported while decoding runs, so {3, R | 9} has already delivered {3, 3} when it
    // fails with -1. Callers must expect part of a list before an error.
    int rc = udtForEachLoss(c.words.data(), int(c.words.size()), [&](int32_t a, int32_t b) { got.push_back({a, b}); });
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(got, c.ranges);
  }
}

TEST(UdtPacket, MssBounds) {
  EXPECT_EQ(udtPayloadSize(1500), 1456);
  // Values outside the limits are clamped, not refused. Encryption has its own upper limit, and
  // 1500 lies within it and stays as it is.
  EXPECT_EQ(udtBoundMss(10, false), kUdtMinMss);
  EXPECT_EQ(udtBoundMss(1500, true), 1500);
  EXPECT_EQ(udtBoundMss(70000, false), kUdtMaxMss);
  EXPECT_EQ(udtBoundMss(70000, true), kUdtMaxEncryptedMss);
}

}  // namespace
