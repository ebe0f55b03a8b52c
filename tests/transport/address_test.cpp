#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

#include "transport/address.h"

namespace {

struct SplitCase {
  const char* text;
  const char* host;  // nullptr: none
  uint16_t port;
};

TEST(AddressHelpers, SplitHostPortTable) {
  const SplitCase cases[] = {
      {"host:8080", "host", 8080},     {"[fe80::1]:1494", "fe80::1", 1494}, {"[fe80::1]", "fe80::1", 0},
      {"[fe80::1", "fe80::1", 0},      {"fe80::1", nullptr, 0},             {"plainhost", nullptr, 0},
      {"10.0.0.5:2000", "10.0.0.5", 2000},
  };
  for (const auto& c : cases) {
    uint16_t port = 77;
    char* host = generic_split_host_port(c.text, &port);
    if (!c.host) {
      EXPECT_EQ(host, nullptr) << c.text;
    } else {
      ASSERT_NE(host, nullptr) << c.text;
      EXPECT_STREQ(host, c.host) << c.text;
    }
    EXPECT_EQ(port, c.port) << c.text;
    free(host);
  }
}

TEST(AddressHelpers, ResolveCarriesTextPortForBothFamilies) {
  struct Case {
    const char* text;
    int family;
    uint16_t port;
    const char* numeric;
  } cases[] = {{"127.0.0.1:8080", kWsAfInet, 8080, "127.0.0.1"},
               {"[::1]:1494", kWsAfInet6, 1494, "::1"},
               {"::1", kWsAfInet6, 0, "::1"}};
  for (const auto& c : cases) {
    uint8_t a[kWsAddrSize] = {};
    ASSERT_EQ(generic_resolve_single(c.text, a), 0) << c.text;
    EXPECT_EQ(generic_get_family(a), c.family) << c.text;
    EXPECT_EQ(generic_get_port(a), c.port) << c.text;
    EXPECT_EQ(generic_get_sockaddr_size(a), c.family == kWsAfInet ? 16 : 28);
    char text[64];
    ASSERT_EQ(generic_inet_ntoa(a, text, sizeof text), 0);
    EXPECT_STREQ(text, c.numeric);
  }
  uint8_t** list = generic_resolve("127.0.0.1:99");
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list[0], nullptr);
  EXPECT_EQ(generic_get_port(list[0]), 99);
  EXPECT_EQ(list[1], nullptr);
  generic_free_resolved(list);
}

TEST(AddressHelpers, PortBytesEqualityAndCopyKeepDestinationPort) {
  uint8_t a[kWsAddrSize] = {kWsSockAddrInLen, kWsAfInet, 0x05, 0xD6, 10, 0, 0, 1};
  EXPECT_EQ(generic_get_port(a), 1494);
  uint8_t b[kWsAddrSize] = {kWsSockAddrInLen, kWsAfInet, 0, 80, 10, 0, 0, 1};
  uint8_t c[kWsAddrSize] = {kWsSockAddrInLen, kWsAfInet, 0x01, 0xBB, 10, 0, 0, 1};
  EXPECT_EQ(generic_addresses_equal(b, c), 1);
  uint8_t d[kWsAddrSize] = {kWsSockAddrInLen, kWsAfInet, 0x01, 0xBB, 10, 0, 0, 2};
  EXPECT_EQ(generic_addresses_equal(b, d), 0);
  generic_copy_address(d, a);
  EXPECT_EQ(generic_get_port(d), 443);
  EXPECT_EQ(d[7], 1);
}

TEST(AddressHelpers, HostFormRoundTripsThroughEngineForm) {
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(1494);
  inet_pton(AF_INET6, "fe80::1", &in6.sin6_addr);
  in6.sin6_scope_id = 3;
  uint8_t a[kWsAddrSize];
  ASSERT_TRUE(WsAddrFromHost(reinterpret_cast<sockaddr*>(&in6), sizeof in6, a));
  EXPECT_EQ(a[0], kWsSockAddrIn6Len);
  EXPECT_EQ(a[1], kWsAfInet6);
  EXPECT_EQ(generic_get_port(a), 1494);
  sockaddr_storage back;
  socklen_t len = 0;
  ASSERT_TRUE(WsAddrToHost(a, a[0], &back, &len));
  EXPECT_EQ(len, sizeof(sockaddr_in6));
  EXPECT_EQ(std::memcmp(&back, &in6, sizeof in6), 0);
  // A length shorter than the family needs is refused.
  EXPECT_FALSE(WsAddrToHost(a, 16, &back, &len));
  uint8_t unknown[kWsAddrSize] = {16, 7};
  EXPECT_FALSE(WsAddrToHost(unknown, 16, &back, &len));
}

TEST(AddressHelpers, WireBytes) {
  uint8_t buf[2];
  EXPECT_EQ(WriteU16BE(buf, 1080), 2);
  EXPECT_EQ(buf[0], 0x04);
  EXPECT_EQ(buf[1], 0x38);
  const uint8_t in[2] = {0xFF, 0x01};
  uint16_t v = 0;
  EXPECT_EQ(ReadU16BE(in, &v), 2);
  EXPECT_EQ(v, 65281);
  const uint8_t v6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  uint8_t a[kWsAddrSize] = {};
  EXPECT_EQ(MakeSockAddrIn6(v6, a), 16);
  uint8_t out[16];
  EXPECT_EQ(CopySockAddrBytes(out, a), 16);
  EXPECT_EQ(std::memcmp(out, v6, 16), 0);
  const uint8_t v4[4] = {192, 0, 2, 1};
  EXPECT_EQ(MakeSockAddrIn(v4, a), 4);
  EXPECT_EQ(a[1], kWsAfInet);
  EXPECT_EQ(CopySockAddrBytes(out, a), 4);
  EXPECT_EQ(std::memcmp(out, v4, 4), 0);
}

}  // namespace
