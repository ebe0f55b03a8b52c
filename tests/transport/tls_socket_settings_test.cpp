#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "profile_map.h"
#include "transport/tls/ssl_config.h"
#include "transport/tls/ssl_socket.h"

namespace {

using Values = std::map<std::pair<std::string, std::string>, std::string>;

struct ConfigCase {
  const char* label;
  Values values;
  int result;
  int enabled;
  const char* relayHost;
  int relayPort;
  int cipher;
  int caCount;
  const char* firstCa;
};

TEST(TlsSocketSettings, ReadsLaunchFileSettings) {
  const ConfigCase cases[] = {
      {"udp browser protocol turns TLS off", {{{"Server", "BrowserProtocol"}, "udp"}, {{"Server", "SSLEnable"}, "On"}},
       0, 0, "", 443, 2, 0, nullptr},
      {"lower-case off turns TLS on", {{{"Server", "BrowserProtocol"}, "HTTPonTCP"}, {{"Server", "SSLEnable"}, "off"}},
       0, 1, "*", 443, 2, 0, nullptr},
      {"exact Off", {{{"Server", "BrowserProtocol"}, "HTTPonTCP"}, {{"Server", "SSLEnable"}, "Off"}}, 0, 0, "", 443, 2,
       0, nullptr},
      {"relay with port and gov ciphers",
       {{{"Server", "BrowserProtocol"}, "HTTPonTCP"},
        {{"Server", "SSLEnable"}, "On"},
        {{"Server", "SSLProxyHost"}, "relay.example.com:8443"},
        {{"Server", "SSLCiphers"}, "gov"}},
       0, 1, "relay.example.com", 8443, 1, 0, nullptr},
      {"trailing colon gives port 0",
       {{{"Server", "BrowserProtocol"}, "HTTPonTCP"}, {{"Server", "SSLEnable"}, "On"}, {{"Server", "SSLProxyHost"}, "relay:"},
        {{"Server", "SSLCiphers"}, "xyz"}},
       0, 1, "relay", 0, 2, 0, nullptr},
      {"second CA name missing keeps the first",
       {{{"Server", "BrowserProtocol"}, "HTTPonTCP"},
        {{"Server", "SSLEnable"}, "On"},
        {{"Server", "SSLNoCACerts"}, "2"},
        {{"Server", "SSLCACert0"}, "Root One"}},
       1001, 1, "*", 443, 2, 2, "Root One"},
  };
  for (const ConfigCase& c : cases) {
    tdtest::install(c.values);
    SSLINFO info;
    InitializeNewSSLConfigStruct(&info, 0);
    EXPECT_EQ(GetSSLconfig(0, &info), c.result) << c.label;
    EXPECT_EQ(info.enabled, c.enabled) << c.label;
    EXPECT_EQ(SSLEnabled(), c.enabled) << c.label;
    if (c.enabled) {
      EXPECT_STREQ(info.relayHost, c.relayHost) << c.label;
      EXPECT_EQ(info.relayPort, c.relayPort) << c.label;
      EXPECT_EQ(info.cipherSuite, c.cipher) << c.label;
    }
    EXPECT_EQ(info.caCount, c.caCount) << c.label;
    if (c.firstCa) {
      ASSERT_NE(info.caNames, nullptr);
      EXPECT_STREQ(info.caNames[0], c.firstCa) << c.label;
      EXPECT_EQ(info.caNames[1], nullptr) << c.label;
    }
    DestroySSLconfig(&info);
    EXPECT_EQ(info.caCount, 0);
  }
  Td_setProfileSource(nullptr);
}

TEST(TlsSocketSettings, CopyCompareAndCipherNames) {
  const std::pair<const char*, int> names[] = {{"COM", 0}, {"com", 0}, {"GOV", 1}, {"gov", 1}, {"ALL", 2}, {"xyz", 2}, {"", 2}};
  for (auto [name, choice] : names) EXPECT_EQ(SSLCipherSuitesFromName(name), choice) << name;
  EXPECT_STREQ(SSLCipherSuitesName(0), "COM");
  EXPECT_STREQ(SSLCipherSuitesName(1), "GOV");
  EXPECT_STREQ(SSLCipherSuitesName(7), "ALL");

  SSLINFO a, b;
  InitializeNewSSLConfigStruct(&a, 1);
  InitializeNewSSLConfigStruct(&b, 0);
  std::strcpy(a.relayHost, "relay");
  a.caCount = 2;
  a.caNames = static_cast<char**>(calloc(2, sizeof(char*)));
  a.caNames[0] = strdup("A");
  a.caNames[1] = strdup("B");
  EXPECT_EQ(CopySSLConfig(nullptr, &b), 1011);
  ASSERT_EQ(CopySSLConfig(&a, &b), 0);
  EXPECT_NE(a.caNames, b.caNames);
  EXPECT_EQ(AreSSLINFOStructsSame(&a, &b), 1);
  std::swap(b.caNames[0], b.caNames[1]);
  EXPECT_EQ(AreSSLINFOStructsSame(&a, &b), 0);
  EXPECT_EQ(AreSSLINFOStructsSame(nullptr, nullptr), 1);
  EXPECT_EQ(AreSSLINFOStructsSame(&a, nullptr), 0);
  DestroySSLconfig(&a);
  DestroySSLconfig(&b);
}

TEST(TlsSocketSettings, GatewayAndCommonNameRules) {
  // Numeric and dotless names stay the expectation: the certificate is checked against them.
  EXPECT_EQ(SSLSetCommonName("host.example.com"), 0);
  EXPECT_STREQ(SSLGetCommonName(), "host.example.com");
  EXPECT_EQ(SSLSetCommonName("192.0.2.1"), 0);
  EXPECT_STREQ(SSLGetCommonName(), "192.0.2.1");
  EXPECT_EQ(SSLSetCommonName("server"), 0);
  EXPECT_STREQ(SSLGetCommonName(), "server");
  EXPECT_EQ(SSLSetCommonName(""), 3);
  EXPECT_STREQ(SSLGetCommonName(), "server");

  const char* host = nullptr;
  uint16_t port = 0;
  SSLSetGateway("relay.example.com", 0, kSslGatewayConfigured);
  SSLGetGateway(&host, &port);
  EXPECT_STREQ(host, "relay.example.com");
  EXPECT_EQ(port, 443);
  EXPECT_STREQ(SSLGetCommonName(), "relay.example.com");
  // Learnt from resolution: never over a configured relay, never in the clear.
  SSLSetGateway("other.example.com", 1, kSslGatewayResolvedOverTls);
  SSLSetGateway("evil.example.com", 2, kSslGatewayResolvedPlain);
  SSLGetGateway(&host, &port);
  EXPECT_STREQ(host, "relay.example.com");
  EXPECT_STREQ(SSLGetCommonName(), "relay.example.com");
  SSLSetGateway("*", 443, kSslGatewayConfigured);
  SSLSetGateway("evil.example.com", 2, kSslGatewayResolvedPlain);
  SSLGetGateway(&host, &port);
  EXPECT_STREQ(host, "*");
  SSLSetGateway("learnt.example.com", 8443, kSslGatewayResolvedOverTls);
  SSLGetGateway(&host, &port);
  EXPECT_STREQ(host, "learnt.example.com");
  EXPECT_EQ(port, 8443);
  EXPECT_EQ(SSLHasRelay(), 1);
  EXPECT_EQ(SSLInGatewayMode(), 0);
  SSLSetGateway("#", 443, kSslGatewayConfigured);
  SSLGetGateway(&host, &port);
  EXPECT_STREQ(host, "learnt.example.com");
  EXPECT_EQ(SSLInGatewayMode(), 1);
}

TEST(TlsSocketSettings, DottedQuadAndCredentials) {
  const std::pair<const char*, int> quads[] = {{"192.0.2.1", 1},   {"1.2.3.4", 1}, {"1.2.3.4.5", 0}, {"1.2.3", 0},
                                               {"1234.1.1.1", 0}, {"a.b.c.d", 0}, {"1..2.3", 0},    {"", 0}};
  for (auto [text, ok] : quads) EXPECT_EQ(SSLIsDottedQuad(text, int(std::strlen(text))), ok) << text;

  SSLSetCredentials("user", "secret");
  char u[8], p[4];
  SSLTakeCredentials(u, sizeof u, p, sizeof p);
  EXPECT_STREQ(u, "user");
  EXPECT_STREQ(p, "sec");
  EXPECT_STREQ(SSLGetCredentialPassword(), "");
  EXPECT_STREQ(SSLGetCredentialUser(), "");
}

TEST(TlsSocketSettings, SocketTypeAndUnmappedSockets) {
  EXPECT_EQ(SSLsocket(2, 2, 17), -1);
  EXPECT_EQ(SSLGetLastError(), 10044);
  EXPECT_EQ(SSLMappedSocketCount(), 0);
  char b[4] = {0};
  EXPECT_EQ(SSLsend(1234, b, 0, 0), -1);
  EXPECT_EQ(SSLGetLastError(), 10038);
  EXPECT_EQ(SSLrecv(1234, b, 4, 0), -1);
  EXPECT_EQ(SSLGetLastError(), 10038);
  EXPECT_EQ(SSLclosesocket(0), 120);
  EXPECT_EQ(SSLconnect(0, nullptr, 0), 120);
  EXPECT_EQ(SSLGetSessionStrength(1234), 0);
  EXPECT_EQ(SSLGetCachedSessionStrength(), 0);
  EXPECT_EQ(SSLGetRealSocket(1234), -1);
  EXPECT_EQ(SSLGetLastError(), 10038);
}

TEST(TlsSocketSettings, SocksStepRejectsOverlongHostWithoutTraffic) {
  std::string host(256, 'a');
  EXPECT_EQ(performSocks5Handshake(1234, host.c_str(), 1494), 5);
  EXPECT_EQ(performSocks5Handshake(1234, nullptr, 1494), 5);
}

}  // namespace
