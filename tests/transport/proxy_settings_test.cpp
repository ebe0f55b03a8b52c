#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <string>

#include "transport/profile_map.h"
#include "transport/proxy/proxy_config.h"
#include "transport/proxy/proxy_layer.h"
#include "transport/proxy/proxy_reply.h"
#include "transport/socket_stack.h"
#include "transport/winsock.h"

namespace {

using Settings = std::map<std::pair<std::string, std::string>, std::string>;
using namespace proxy_error;

struct SettingsCase {
  const char* name;
  Settings settings;
  int32_t defaultType;
  int32_t type;
  const char* host;
  int32_t port;
  int32_t timeoutMs;
  const char* user;
  const char* password;
};

TEST(ProxySettings, LaunchFileKeys) {
  const SettingsCase cases[] = {
      {"no keys", {}, 1, ProxyDirect, "", 0, 0, "", ""},
      {"secure in lower case with a port",
       {{{"RIVorovu", "ProxyType"}, "secure"}, {{"RIVorovu", "ProxyHost"}, "proxy:3128"}},
       1, ProxyTunnel, "proxy", 3128, kProxyDefaultTimeoutMs, "", ""},
      {"socks without a host returns early",
       {{{"RIVorovu", "ProxyType"}, "Socks"}, {{"RIVorovu", "ProxyUsername"}, "u"},
        {{"RIVorovu", "ProxyTimeout"}, "9000"}},
       1, ProxyDirect, "", 0, 0, "", ""},
      {"legacy SOCKS 5 with the default port",
       {{{"RIVorovu", "RXPSOCKSProxyHost"}, "socks.example"}, {{"RIVorovu", "RXPSOCKSProtocolVersion"}, "5"}},
       1, ProxySocksV5, "socks.example", 1080, kProxyDefaultTimeoutMs, "", ""},
      {"legacy SOCKS 4 with port, credentials and time-out",
       {{{"RIVorovu", "RXPSOCKSProxyHost"}, "s"}, {{"RIVorovu", "RXPSOCKSProtocolVersion"}, "4"},
        {{"RIVorovu", "RXPSOCKSProxyPortNumber"}, "1081"}, {{"RIVorovu", "RXPSOCKSrfc1929UserName"}, "alice"},
        {{"RIVorovu", "RXPSOCKSrfc1929Password"}, "pw"}, {{"RIVorovu", "RXPSOCKSTimeout"}, "3000"}},
       1, ProxySocksV4, "s", 1081, 3000, "alice", "pw"},
      {"legacy other version is version unknown",
       {{{"RIVorovu", "RXPSOCKSProxyHost"}, "s"}, {{"RIVorovu", "RXPSOCKSProtocolVersion"}, "7"}},
       1, ProxySocksVersionUnknown, "s", 1080, kProxyDefaultTimeoutMs, "", ""},
      {"legacy host without a version stays direct", {{{"RIVorovu", "RXPSOCKSProxyHost"}, "s"}}, 1, ProxyDirect, "",
       0, 0, "", ""},
      {"time-out below the minimum",
       {{{"RIVorovu", "ProxyType"}, "SocksV5"}, {{"RIVorovu", "ProxyHost"}, "h"}, {{"RIVorovu", "ProxyTimeout"}, "250"}},
       1, ProxySocksV5, "h", 0, 1000, "", ""},
      {"time-out above the minimum",
       {{{"RIVorovu", "ProxyType"}, "SocksV4"}, {{"RIVorovu", "ProxyHost"}, "h"},
        {{"RIVorovu", "ProxyTimeout"}, "15000"}},
       1, ProxySocksV4, "h", 0, 15000, "", ""},
      {"time-out falls back to the legacy key",
       {{{"RIVorovu", "ProxyType"}, "None"}, {{"RIVorovu", "RXPSOCKSTimeout"}, "2500"}}, 1, ProxyDirect, "", 0, 2500,
       "", ""},
      {"script without an address keeps the default",
       {{{"RIVorovu", "ProxyType"}, "Script"}}, 5, ProxyAuto, "", 0, 0, "", ""},
      {"unknown keyword keeps the default", {{{"RIVorovu", "ProxyType"}, "Carrier"}}, 3, ProxyDirect, "", 0, 0, "", ""},
      {"credentials are cut to their fields",
       {{{"RIVorovu", "ProxyType"}, "Secure"}, {{"RIVorovu", "ProxyHost"}, "h"},
        {{"RIVorovu", "ProxyUsername"}, std::string(80, 'u')}, {{"RIVorovu", "ProxyPassword"}, std::string(80, 'p')}},
       1, ProxyTunnel, "h", 0, kProxyDefaultTimeoutMs, "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu",
       "ppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp"},
      {"ProxyUseDefault off reads section Server",
       {{{"Server", "ProxyUseDefault"}, "false"}, {{"Server", "ProxyType"}, "Socks"},
        {{"Server", "ProxyHost"}, "srv:1085"}, {{"RIVorovu", "ProxyType"}, "Secure"}},
       1, ProxySocksVersionUnknown, "srv", 1085, kProxyDefaultTimeoutMs, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tdtest::install(c.settings);
    ProxyCfgData r;
    std::memset(&r, 0x55, sizeof r);
    EXPECT_EQ(ProxyCfgDataIniParse(&r, c.defaultType, nullptr, nullptr), 0);
    EXPECT_EQ(r.type, c.type);
    EXPECT_STREQ(r.host, c.host);
    EXPECT_EQ(r.port, c.port);
    EXPECT_EQ(r.timeoutMs, c.timeoutMs);
    EXPECT_STREQ(r.userName, c.user);
    EXPECT_STREQ(r.password, c.password);
  }
  Td_setProfileSource(nullptr);
}

TEST(ProxySettings, KeywordsAndNames) {
  const std::pair<const char*, int32_t> keywords[] = {
      {"none", 1}, {"SECURE", 2}, {"socksv4", 3}, {"SocksV5", 4}, {"auto", 5}, {"Script", 6}, {"socks", 7},
      {"", 0},     {"Socks5", 0}, {"SocksV", 0}};
  for (auto [text, type] : keywords) EXPECT_EQ(ProxyIniGetProxyTypeA(text), type) << text;
  EXPECT_EQ(ProxyIniGetProxyTypeW(L"sOcKsV4"), 3);
  EXPECT_STREQ(ProxyTypeDisplayName(0), "*** NOT SET ***");
  EXPECT_STREQ(ProxyTypeDisplayName(7), "SOCKS [version unknown]");
  EXPECT_STREQ(ProxyTypeDisplayName(8), "*** UNKNOWN ***");
  EXPECT_STREQ(ProxyTypeKeyword(2), "Secure");
  EXPECT_STREQ(ProxyTypeKeyword(0), "");
}

TEST(ProxySettings, SettersCutTextsAndWipeCredentials) {
  ProxyCfgData r;
  ProxyCfgDataInit(&r, ProxySocksV5);
  EXPECT_EQ(r.type, ProxySocksV5);
  std::string longHost(2000, 'h');
  ProxyCfgDataSet(&r, ProxyTunnel, longHost.c_str(), 8081, nullptr);
  EXPECT_EQ(std::strlen(r.host), 1024u);
  EXPECT_STREQ(r.bypassList, "");
  ProxyCfgDataSetCredentials(&r, "user", "secret");
  ProxyCfgDataWipeCredentials(&r);
  for (char c : r.password) EXPECT_EQ(c, 0);
  ProxyCfgDataSetScript(&r, "http://pac");
  EXPECT_EQ(r.type, ProxyScript);
  EXPECT_STREQ(r.autoConfigUrl, "http://pac");
}

struct BypassCase {
  const char* list;
  const char* target;
  bool direct;
};

TEST(ProxyBypass, ListsAndWildcards) {
  const BypassCase cases[] = {
      {"*.corp;<local>, ", "server", true},
      {"*.corp;<local>, ", "web.corp", true},
      {"*.corp;<local>, ", "Web.Corp", true},  // host names ignore case
      {"*.corp;<local>, ", "WEB.CORP.EXAMPLE", false},
      {"*.corp;<local>, ", "10.0.0.1", false},
      {"  10.0.0.*  ,\t192.168.?.1", "192.168.5.1", true},
      {"10.0.0.*,192.168.?.1", "192.168.55.1", false},
      {"10.0.0.*", "10.0.0.", true},
      {"*", "anything.at.all", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYYd", false},
      {";;,", "host", false},
      {"", "host", false},
      {"exact.host", "exact.host.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ProxyBypassMatches(c.list, c.target), c.direct) << c.list << " / " << c.target;
  // An item is cut to 255 characters before matching.
  std::string longItem = std::string(255, 'x') + "y";
  EXPECT_TRUE(ProxyBypassMatches(longItem.c_str(), std::string(255, 'x').c_str()));
  // Patterns that make naive backtracking explode finish at once.
  std::string pattern;
  for (int i = 0; i < 120; ++i) pattern += "*a";
  pattern += "*b";
  std::string target(1024, 'a');
  EXPECT_FALSE(ProxyBypassMatches(pattern.c_str(), target.c_str()));
}

std::string dotted(const WsAddrInfo* ai) {
  char text[64] = {0};
  generic_inet_ntoa(ai->ai_addr, text, sizeof text);
  return text;
}

TEST(ProxyNames, PseudoAddressesOnlyWithAProxy) {
  ASSERT_EQ(WSAStartup(), 0);
  ProxyCfgData direct{};
  direct.type = ProxyDirect;
  ASSERT_EQ(ProxyBuildSocketStack(&direct, nullptr, nullptr), 0);
  WsAddrInfo* list = nullptr;
  EXPECT_NE(StackGetAddrInfo("unresolvable-one.invalid", nullptr, nullptr, &list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);

  ProxyCfgData socks{};
  socks.type = ProxySocksV5;
  std::strcpy(socks.host, "127.0.0.1");
  ASSERT_EQ(ProxyBuildSocketStack(&socks, nullptr, nullptr), 0);
  const char* names[] = {"unresolvable-one.invalid", "unresolvable-two.invalid", "unresolvable-one.invalid"};
  const char* expected[] = {"0.0.0.1", "0.0.0.2", "0.0.0.1"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(StackGetAddrInfo(names[i], nullptr, nullptr, &list), 0) << names[i];
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(dotted(list), expected[i]);
    EXPECT_STREQ(list->ai_canonname, names[i]);
    EXPECT_STREQ(StackNameForAddress(list->ai_addr), names[i]);
    EXPECT_EQ(ProxyTargetName(list->ai_addr), names[i]);
    mac_freeaddrinfo(list);  // the caller's copy; the table keeps its own
  }
  // A socket without a proxied record cannot reach a pseudo address.
  ProxySetStoredConfig(&direct);
  int s = StackSocket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
  ASSERT_NE(s, -1);
  WsAddrInfo* pseudo = ProxyGetPseudoAddress("unresolvable-two.invalid");
  ASSERT_NE(pseudo, nullptr);
  EXPECT_EQ(StackConnect(s, pseudo->ai_addr, pseudo->ai_addr[0]), -1);
  EXPECT_EQ(StackGetLastError(), WSAHOST_NOT_FOUND);
  mac_freeaddrinfo(pseudo);
  StackCloseSocket(s);
  WSACleanup();
}

TEST(ProxyNames, CacheAnswersUntilFlushed) {
  ASSERT_EQ(WSAStartup(), 0);
  ProxyCfgData direct{};
  direct.type = ProxyDirect;
  ASSERT_EQ(ProxyBuildSocketStack(&direct, nullptr, nullptr), 0);
  WsAddrInfo* list = nullptr;
  ASSERT_EQ(StackGetAddrInfo("localhost", nullptr, nullptr, &list), 0);
  uint8_t address[kWsAddrSize];
  std::memcpy(address, list->ai_addr, kWsAddrSize);
  mac_freeaddrinfo(list);
  generic_set_port(address, 4242);  // a cached name matches whatever the port
  EXPECT_EQ(ProxyTargetName(address), "localhost");
  // A numeric text in the cache is no name.
  ASSERT_EQ(StackGetAddrInfo("127.0.0.1", nullptr, nullptr, &list), 0);
  mac_freeaddrinfo(list);
  uint8_t numeric[kWsAddrSize] = {0};
  ASSERT_EQ(generic_resolve_single("127.0.0.1", numeric), 0);
  EXPECT_EQ(ProxyTargetName(numeric), "localhost");
  NrFlushAddressCache();
  EXPECT_EQ(ProxyTargetName(address), "");
  ASSERT_EQ(StackGetAddrInfo("127.0.0.1", nullptr, nullptr, &list), 0);
  mac_freeaddrinfo(list);
  EXPECT_EQ(ProxyTargetName(numeric), "");
  WSACleanup();
}

struct TunnelReplyCase {
  const char* name;
  std::string reply;
  int code;
  const char* realm;
};

TEST(ProxyReplies, TunnelStatusAndChallenge) {
  const TunnelReplyCase cases[] = {
      {"established", "HTTP/1.1 200 Connection established\r\n\r\n", 0, ""},
      {"refused", "HTTP/1.0 403 Forbidden\r\n\r\n", 19, ""},
      {"bad gateway", "HTTP/1.0 502 Bad Gateway\r\n\r\n", 9, ""},
      {"basic with realm",
       "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"corp proxy\"\r\n\r\n", 10,
       "corp proxy"},
      {"basic with upper-case realm", "HTTP/1.1 401 x\r\nProxy-Authenticate: Basic REALM=\"R\"\r\n\r\n", 10, "R"},
      {"basic without realm", "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic \r\n\r\n", 10, "UNKNOWN"},
      {"second header offers basic",
       "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=\"b\"\r\n\r\n", 10, "b"},
      {"only NTLM", "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM\r\n\r\n", 11, ""},
      {"no challenge", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", 11, ""},
      {"401 challenge in WWW-Authenticate", "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"T\"\r\n\r\n",
       10, "T"},
      {"407 challenge only in WWW-Authenticate", "HTTP/1.0 407 x\r\nWWW-Authenticate: Basic realm=\"T\"\r\n\r\n", 11,
       ""},
      {"too short", "HTTP/1.0 200", 18, ""},
      {"not HTTP", "SSH-2.0-whatever server\r\n\r\n", 18, ""},
      {"status zero", "HTTP/1.0 000 nothing here\r\n\r\n", 18, ""},
      {"no space", "HTTP/1.0_200_Connection\r\n\r\n", 18, ""},
      {"zero byte ends the text", std::string("HTTP/1.0 200 ok\0\r\n\r\n", 20), 0, ""},
      {"unterminated realm", "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"open", 10, "open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string realm;
    int status = -1;
    EXPECT_EQ(ProxyParseTunnelReply(c.reply.data(), c.reply.size(), &status, &realm), c.code);
    EXPECT_EQ(realm, c.realm);
  }
}

TEST(ProxyReplies, SocksReplies) {
  const uint8_t granted[] = {0, 0x5A, 0, 0, 0, 0, 0, 0};
  const uint8_t rejected[] = {0, 0x5B, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ProxySocks4ParseReply(granted, 8), 0);
  EXPECT_EQ(ProxySocks4ParseReply(rejected, 8), E_PROXYCONNERR_PROXY_FAILED);
  EXPECT_EQ(ProxySocks4ParseReply(granted, 7), E_PROXYCONNERR_PROTOCOL_ERROR);

  const struct {
    std::vector<uint8_t> reply;
    int method;
    int error;
  } methods[] = {{{5, 0}, 0, 0},
                 {{5, 2}, 2, 0},
                 {{5, 0xFF}, -1, E_PROXYCONNERR_PROXY_REFUSED},
                 {{5}, -1, E_PROXYCONNERR_PROTOCOL_ERROR},
                 {{5, 0, 0}, -1, E_PROXYCONNERR_PROTOCOL_ERROR}};
  for (const auto& m : methods) {
    int error = -1;
    EXPECT_EQ(ProxySocks5ParseMethodReply(m.reply.data(), m.reply.size(), &error), m.method);
    EXPECT_EQ(error, m.error);
  }

  const struct {
    const char* name;
    std::vector<uint8_t> reply;
    int result;
    size_t consumed;
  } connects[] = {
      {"IPv4 bound", {5, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x38, 0xEE}, 0, 10},
      {"IPv6 bound", std::vector<uint8_t>{5, 0, 0, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0, 1}, 0,
       22},
      {"name of 10 bytes", {5, 0, 0, 3, 10, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0x01, 0xBB, 0xEE}, 0, 17},
      {"refused", {5, 5, 0, 1, 0, 0, 0, 0, 0, 0}, E_PROXYCONNERR_PROTOCOL_ERROR, 3},
      {"unknown type", {5, 0, 0, 9, 0, 0}, E_PROXYCONNERR_PROTOCOL_ERROR, 4},
      {"short name", {5, 0, 0, 3, 10, 'a'}, E_PROXYCONNERR_PROTOCOL_ERROR, 5},
  };
  for (const auto& c : connects) {
    SCOPED_TRACE(c.name);
    size_t at = 0;
    int rc = ProxySocks5ReadConnectReply([&](uint8_t* b, size_t n) {
      if (c.reply.size() - at < n) return false;
      std::memcpy(b, c.reply.data() + at, n);
      at += n;
      return true;
    });
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(at, c.consumed);
  }
}

}  // namespace
