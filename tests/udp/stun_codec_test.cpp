// The display protocol's helpers and its STUN/TURN codec; every message the
// codec builds is written to a capture file that tshark must dissect whole.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"
#include "udp/display/qh_helpers.h"
#include "udp/display/stun.h"

using namespace QHCKernel;

namespace {

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

QhSockAddr addr(const char* text, int port) {
  QhSockAddr a{};
  EXPECT_EQ(make_stun_addr(text, port, &a), 0) << text;
  return a;
}

TEST(QhHelpers, StunAddressesFromText) {
  struct Case {
    const char* text;
    int port;
    int rc, family;
    const char* back;
  } cases[] = {
      {"", 3224, 0, AF_INET, "0.0.0.0"},
      {"127.0.0.1", 16500, 0, AF_INET, "127.0.0.1"},
      {"::1", 443, 0, AF_INET6, "::1"},
      {"2001:db8::7", 1, 0, AF_INET6, "2001:db8::7"},
      {"gateway.example", 443, -1, 0, nullptr},
      {"1.2.3", 443, -1, 0, nullptr},
  };
  for (const Case& c : cases) {
    QhSockAddr a;
    std::memset(&a, 0xAB, sizeof a);
    ASSERT_EQ(make_stun_addr(c.text, c.port, &a), c.rc) << c.text;
    EXPECT_EQ(a.ss_family, c.family) << c.text;
    if (c.rc != 0) continue;
    EXPECT_EQ(sockaddrGetPort(&a), c.port);
    char text[64] = "";
    const void* raw = c.family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&a)->sin_addr)
                                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr);
    inet_ntop(c.family, raw, text, sizeof text);
    EXPECT_STREQ(text, c.back);
  }
  // The port is kept in network order: 3224 is the bytes 0C 98.
  QhSockAddr any = addr("", 3224);
  const auto* port = reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in*>(&any)->sin_port);
  EXPECT_EQ(port[0], 0x0C);
  EXPECT_EQ(port[1], 0x98);

  QhSockAddr copy{};
  sockaddrCopy(&copy, &any);
  sockaddrSetPort(&copy, 16502);
  EXPECT_EQ(sockaddrGetPort(&copy), 16502);
  QhSockAddr other{};
  other.ss_family = AF_UNIX;
  sockaddrSetPort(&other, 5);
  EXPECT_EQ(sockaddrGetPort(&other), 0);
  EXPECT_EQ(sockaddrGetPort(nullptr), 0);
}

TEST(QhHelpers, LogTextIsCutAtItsLimit) {
  auto format = [](const char* tag, const char* fmt, ...) {
    char out[kQhLogMax + 1];
    va_list ap;
    va_start(ap, fmt);
    int n = qhFormatLog(out, tag, fmt, ap);
    va_end(ap);
    EXPECT_EQ(size_t(n), std::strlen(out));
    return std::string(out);
  };
  std::string longText(600, 'x');
  std::string cut = format("QH - ", "%s", longText.c_str());
  EXPECT_EQ(cut.size(), 510u);
  EXPECT_EQ(cut.substr(0, 5), "QH - ");
  EXPECT_EQ(format("QH", "port %d", 7), "QHport 7");
}

TEST(StunCodec, FreshMessageCarriesOnlySoftware) {
  StunBuffer m{};
  ASSERT_EQ(initMessage(kStunBinding, kStunRequest, &m), 0);
  ASSERT_EQ(m.length, 36);
  EXPECT_EQ(be16(m.data + 2), 16);
  EXPECT_EQ(be32(m.data + 4), kStunMagicCookie);
  EXPECT_EQ(be16(m.data + 20), kAttrSoftware);
  EXPECT_EQ(be16(m.data + 22), 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.data + 24), 9), "Orvane-KQ");
  EXPECT_TRUE(isStunMessage(&m));
  // Transaction ids are random: a hundred messages, a hundred ids.
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(initMessage(kStunBinding, kStunRequest, &m), 0);
    ids.insert(std::string(reinterpret_cast<char*>(m.data + 8), 12));
  }
  EXPECT_EQ(ids.size(), 100u);
}

TEST(StunCodec, MethodsAndClassesRoundTrip) {
  for (uint16_t method : {1, 3, 4, 6, 7, 8, 9, 0x0FFF})
    for (uint16_t cls : {kStunRequest, kStunIndication, kStunSuccessResponse, kStunErrorResponse}) {
      StunBuffer m{};
      ASSERT_EQ(initMessage(method, cls, &m), 0);
      EXPECT_EQ(getMethod(&m), method);
      EXPECT_EQ(isSuccessResponse(&m), cls == kStunSuccessResponse);
      EXPECT_EQ(isErrorResponse(&m), cls == kStunErrorResponse);
      EXPECT_EQ(isIndication(&m), cls == kStunIndication);
    }
  EXPECT_EQ(stunMessageType(kStunAllocate, kStunSuccessResponse), 0x0103);
  EXPECT_EQ(stunMessageType(kStunChannelBind, kStunErrorResponse), 0x0119);
  EXPECT_STREQ(stunMethodName(9), "ChannelBind");
  EXPECT_STREQ(stunMethodName(2), "Reserved - 0x002");
  EXPECT_EQ(stunMethodName(5), nullptr);
  EXPECT_EQ(getMethod(nullptr), 0xFFFF);
}

TEST(StunCodec, RequestsCarryTheirAttributes) {
  StunBuffer m{};
  struct Lifetime {
    uint32_t asked, carried;
  } lifetimes[] = {{0, 600}, {1800, 1800}};
  for (auto l : lifetimes) {
    ASSERT_EQ(buildAllocateRequest(&m, l.asked), 0);
    StunAttribute a = findAttribute(&m, kAttrLifetime);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(be32(attributeValue(a)), l.carried);
    StunAttribute t = findAttribute(&m, kAttrRequestedTransport);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(attributeValue(t)[0], 17);
  }
  ASSERT_EQ(addEvenPort(&m, true), 0);
  StunAttribute e = findAttribute(&m, kAttrEvenPort);
  ASSERT_EQ(attributeLength(e), 1);
  EXPECT_EQ(attributeValue(e)[0], 0x80);
  EXPECT_TRUE(isStunMessage(&m));

  // 0.0.0.0:3224 as XOR-PEER-ADDRESS: family 1, port 0x0C98 ^ 0x2112,
  // address the cookie itself.
  QhSockAddr peer = addr("", 3224);
  EXPECT_EQ(buildChannelBindRequest(&m, &peer, 0x4001), 0x4001);
  StunAttribute p = findAttribute(&m, kAttrXorPeerAddress);
  ASSERT_EQ(attributeLength(p), 8);
  const uint8_t* v = attributeValue(p);
  EXPECT_EQ(v[1], 1);
  EXPECT_EQ(be16(v + 2), 0x0C98 ^ 0x2112);
  EXPECT_EQ(be32(v + 4), kStunMagicCookie);
  QhSockAddr back{};
  ASSERT_EQ(readAddressAttribute(&m, kAttrXorPeerAddress, &back), 0);
  EXPECT_EQ(sockaddrGetPort(&back), 3224);
  StunAttribute c = findAttribute(&m, kAttrChannelNumber);
  EXPECT_EQ(be16(attributeValue(c)), 0x4001);

  // Numbers outside the channel range give a random channel inside it.
  std::set<uint16_t> seen;
  for (uint16_t asked : {0x3FFF, 0x8000, 0x0000, 0xFFFF})
    for (int i = 0; i < 8; ++i) {
      uint16_t got = buildChannelBindRequest(&m, &peer, asked);
      EXPECT_GE(got, 0x4000);
      EXPECT_LE(got, 0x7FFF);
      seen.insert(got);
    }
  EXPECT_GT(seen.size(), 8u);
}

TEST(StunCodec, AddressesRoundTripBothFamilies) {
  for (uint16_t type : {kAttrMappedAddress, kAttrXorPeerAddress, kAttrXorRelayedAddress, kAttrXorMappedAddress})
    for (auto [text, port] : {std::pair{"192.0.2.77", 49152}, std::pair{"2001:db8::1234:5678", 3478}}) {
      StunBuffer m{};
      ASSERT_EQ(initMessage(kStunAllocate, kStunSuccessResponse, &m), 0);
      QhSockAddr in = addr(text, port);
      ASSERT_EQ(addAddressAttribute(&m, type, &in), 0);
      QhSockAddr out{};
      ASSERT_EQ(readAddressAttribute(&m, type, &out), 0) << type << " " << text;
      EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0) << type << " " << text;
    }
  StunBuffer m{};
  initMessage(kStunAllocate, kStunSuccessResponse, &m);
  QhSockAddr unix{};
  unix.ss_family = AF_UNIX;
  EXPECT_EQ(addAddressAttribute(&m, kAttrXorPeerAddress, &unix), -1);
  // A non-address type is not read as one.
  QhSockAddr out{};
  EXPECT_EQ(readAddressAttribute(&m, kAttrLifetime, &out), -1);
}

TEST(StunCodec, MalformedFramesAreRefused) {
  StunBuffer m{};
  ASSERT_EQ(buildAllocateRequest(&m, 1800), 0);
  ASSERT_TRUE(isStunMessage(&m));
  StunBuffer longer = m;
  longer.length += 4;  // the buffer holds more than the header says
  EXPECT_FALSE(isStunMessage(&longer));
  EXPECT_EQ(messageLength(&longer), -1);
  EXPECT_EQ(findAttribute(&longer, kAttrLifetime), nullptr);
  StunBuffer cookie = m;
  cookie.data[4] ^= 1;
  EXPECT_FALSE(isStunMessage(&cookie));
  StunBuffer topBits = m;
  topBits.data[0] |= 0x40;
  EXPECT_FALSE(isStunMessage(&topBits));
  // An attribute running past the message ends the walk.
  StunBuffer past = m;
  past.data[22] = 0x7F;
  EXPECT_EQ(findAttribute(&past, kAttrLifetime), nullptr);

  // Channel data: exact length only, no padding.
  StunBuffer cd{};
  ASSERT_EQ(buildChannelData(0x4001, &cd, 5), 0);
  EXPECT_EQ(cd.length, 9);
  uint16_t ch = 0;
  EXPECT_TRUE(isChannelData(&cd, &ch));
  EXPECT_EQ(ch, 0x4001);
  cd.length = 12;
  EXPECT_FALSE(isChannelData(&cd, &ch));
  EXPECT_EQ(buildChannelData(0x4001, &cd, 2045), -1);
  EXPECT_EQ(buildChannelData(0x4001, &cd, 2044), 0);
  EXPECT_EQ(buildChannelData(0x4001, &cd, -1), -1);
  // Channel data is no response of any class.
  ASSERT_EQ(buildChannelData(0x4110, &cd, 0), 0);
  EXPECT_FALSE(isSuccessResponse(&cd));
  EXPECT_FALSE(isErrorResponse(&cd));
}

TEST(StunCodec, AttributeThatWouldOverflowLeavesTheMessage) {
  StunBuffer m{};
  ASSERT_EQ(initMessage(kStunBinding, kStunRequest, &m), 0);
  std::vector<uint8_t> big(2048 - 36 - 4 - 4, 0x5A);
  ASSERT_EQ(addAttribute(&m, kAttrData, big.data(), int(big.size())), 0);
  EXPECT_EQ(m.length, 2044);
  StunBuffer before = m;
  // 2,044 + 4 + 4 would be 2,052.
  EXPECT_EQ(addAttribute(&m, kAttrData, big.data(), 1), -1);
  EXPECT_EQ(m.length, before.length);
  EXPECT_EQ(std::memcmp(m.data, before.data, sizeof m.data), 0);
  EXPECT_EQ(addAttribute(&m, kAttrData, nullptr, 0), 0);
  EXPECT_EQ(m.length, 2048);
}

TEST(StunCodec, ErrorCodeAndReservationToken) {
  StunBuffer m{};
  ASSERT_EQ(initMessage(kStunAllocate, kStunErrorResponse, &m), 0);
  const uint8_t code[8] = {0, 0, 4, 37, 'N', 'o', 'p', 'e'};
  ASSERT_EQ(addAttribute(&m, kAttrErrorCode, code, 8), 0);
  int error = 0;
  EXPECT_TRUE(isErrorResponse(&m, &error));
  EXPECT_EQ(error, 437);
  const uint8_t token[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(addAttribute(&m, kAttrReservationToken, token, 8), 0);
  EXPECT_EQ(readUint64Attribute(findAttribute(&m, kAttrReservationToken)), 0x0102030405060708ull);
  EXPECT_EQ(readUint64Attribute(nullptr), 0u);
}

// A capture file of UDP datagrams to and from port 3478 (where tshark
// dissects STUN and channel data).
void writePcap(const std::filesystem::path& file, const std::vector<StunBuffer>& messages) {
  std::ofstream out(file, std::ios::binary);
  auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  put32(0xA1B2C3D4);
  put16(2);
  put16(4);
  put32(0);
  put32(0);
  put32(65535);
  put32(101);  // raw IPv4
  uint32_t second = 1;
  for (const StunBuffer& m : messages) {
    std::vector<uint8_t> p(28 + size_t(m.length));
    p[0] = 0x45;
    uint16_t total = uint16_t(p.size());
    p[2] = uint8_t(total >> 8);
    p[3] = uint8_t(total);
    p[8] = 64;
    p[9] = 17;
    const uint8_t ip[8] = {127, 0, 0, 1, 127, 0, 0, 1};
    std::memcpy(&p[12], ip, 8);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += uint32_t(p[i] << 8 | p[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    p[10] = uint8_t(~sum >> 8);
    p[11] = uint8_t(~sum);
    p[20] = 0x40;  // 16500 -> 3478
    p[21] = 0x74;
    p[22] = 0x0D;
    p[23] = 0x96;
    uint16_t udp = uint16_t(8 + m.length);
    p[24] = uint8_t(udp >> 8);
    p[25] = uint8_t(udp);
    std::memcpy(&p[28], m.data, size_t(m.length));
    put32(second++);
    put32(0);
    put32(uint32_t(p.size()));
    put32(uint32_t(p.size()));
    out.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
  }
}

class StunCodecCapture : public testsupport::TempDirTest {};

TEST_F(StunCodecCapture, TsharkDissectsEveryBuiltMessage) {
  PORTIVO_REQUIRE_PROGRAM("tshark");
  std::vector<StunBuffer> all;
  StunBuffer m{};
  ASSERT_EQ(initMessage(kStunBinding, kStunRequest, &m), 0);
  all.push_back(m);
  ASSERT_EQ(buildAllocateRequest(&m, 1800), 0);
  ASSERT_EQ(addEvenPort(&m, true), 0);
  all.push_back(m);
  ASSERT_EQ(buildRefreshRequest(&m, 600), 0);
  all.push_back(m);
  ASSERT_EQ(buildRefreshRequest(&m, 0), 0);
  all.push_back(m);
  QhSockAddr v4 = addr("", 3224), v6 = addr("2001:db8::9", 3224);
  ASSERT_EQ(buildChannelBindRequest(&m, &v4, 0x4001), 0x4001);
  all.push_back(m);
  ASSERT_EQ(buildChannelBindRequest(&m, &v6, 0x7FFF), 0x7FFF);
  all.push_back(m);
  ASSERT_EQ(initMessage(kStunAllocate, kStunSuccessResponse, &m), 0);
  QhSockAddr relay = addr("192.0.2.5", 50000);
  ASSERT_EQ(addAddressAttribute(&m, kAttrXorRelayedAddress, &relay), 0);
  all.push_back(m);
  StunBuffer cd{};
  ASSERT_EQ(buildChannelData(0x4001, &cd, 3), 0);
  std::memcpy(cd.data + 4, "abc", 3);
  cd.length = 7;
  all.push_back(cd);
  auto file = tmp / "stun.pcap";
  writePcap(file, all);
  std::string out;
  ASSERT_EQ(testsupport::runCommand("tshark -n -r " + file.string() + " -V 2>&1", &out), 0) << out;
  EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
  EXPECT_EQ(out.find("Expert Info (Error"), std::string::npos) << out;
  struct Want {
    const char* text;
  } wants[] = {{"Binding Request"},
               {"Allocate Request"},
               {"Refresh Request"},
               {"Channel-Bind Request"},
               {"Allocate Success Response"},
               {"Lifetime: 1800"},
               {"Lifetime: 600"},
               {"Lifetime: 0"},
               {"Software: Orvane-KQ"},
               {"Channel-Number: 0x4001"},
               {"Channel-Number: 0x7fff"},
               {"192.0.2.5"},
               {"2001:db8::9"},
               {"ChannelData"}};
  size_t stunFrames = 0;
  for (size_t at = out.find("Protocols in frame: raw:ip:udp:stun"); at != std::string::npos;
       at = out.find("Protocols in frame: raw:ip:udp:stun", at + 1))
    ++stunFrames;
  EXPECT_EQ(stunFrames, all.size()) << out;
  for (const Want& w : wants) {
    EXPECT_NE(out.find(w.text), std::string::npos) << w.text << "\n" << out;
  }
}

}  // namespace
