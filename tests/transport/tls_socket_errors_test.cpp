#include <gtest/gtest.h>

#include <set>
#include <string>

#include "transport/tls/ssl_error.h"

namespace {

struct DisplayCase {
  uint32_t code;
  std::vector<const char*> params;
  int number;
  const char* message;  // nullptr: no row, nothing shown
};

TEST(TlsSocketErrors, DisplayNumberAndMessage) {
  const DisplayCase cases[] = {
      {1000061, {"Test Root CA"}, 61,
       "You have not chosen to trust \"Test Root CA\", the issuer of the server's security certificate."},
      {1100000, {}, 4, "The Orvane SSL Server you have selected is not accepting connections."},
      {1100002, {}, 4, "There is no Orvane SSL Server configured on the specified address."},
      {1100006, {}, 4, "The TLS handshake with the server went unanswered: the server took the connection and sent nothing."},
      {1100007, {"%s.example"}, 4, "The TLS handshake with %s.example broke off: the server stopped answering part-way."},
      {1100008, {"host.example"}, 4, "The TLS handshake with host.example broke off: the server closed the connection part-way."},
      {1100052, {}, 4, "Proxy connection failed: Out of memory"},
      {1234, {"ignored"}, 34, "The SOCKS 5 command requested by the client is not supported."},
      {1000038, {}, 38, "Connection refused."},
      {1000059, {"a.example.com", "b.example.com"}, 59,
       "The server sent a security certificate identifying \"a.example.com\", the SSL connection was to \"b.example.com\"."},
      {1000059, {"only.example.com"}, 59,
       "The server sent a security certificate identifying \"only.example.com\", the SSL connection was to \"\"."},
      {1000070, {"%s%n%x", "1 May 2020", "2 May 2020"}, 70,
       "The server sent an expired security certificate.  The certificate \"%s%n%x\" is valid from 1 May 2020 to 2 May 2020."},
      {1000040, {"relay.example.com"}, 40, "The Orvane SSL Relay \"relay.example.com\" could not be found."},
      {1000047, {}, 47, "The remote SSL peer sent a handshake failure alert."},
      {1000095, {}, 0, nullptr},
      {0, {}, 0, nullptr},
  };
  for (const DisplayCase& c : cases) {
    const char* p[4] = {nullptr, nullptr, nullptr, nullptr};
    for (size_t i = 0; i < c.params.size(); ++i) p[i] = c.params[i];
    SslErrorSetParameters(p[0], p[1], p[2], p[3]);
    std::string before = GetLastSSLErrorText();
    EXPECT_EQ(displaySSLError(c.code), 1) << c.code;
    if (c.message) {
      EXPECT_STREQ(GetLastSSLErrorText(), c.message) << c.code;
      EXPECT_EQ(SslErrorDisplayNumber(c.code), c.number) << c.code;
    } else {
      EXPECT_EQ(GetLastSSLErrorText(), before) << c.code;
    }
  }
}

TEST(TlsSocketErrors, UnfilledPlaceholdersAndLongMessagesAreCut) {
  SslErrorSetParameters(nullptr, nullptr, nullptr, nullptr);
  displaySSLError(1000061);
  EXPECT_STREQ(GetLastSSLErrorText(),
               "You have not chosen to trust \"%s\", the issuer of the server's security certificate.");
  std::string longName(400, 'x');
  SslErrorSetParameters(longName.c_str(), nullptr, nullptr, nullptr);
  displaySSLError(1000061);
  EXPECT_EQ(std::string(GetLastSSLErrorText()).size(), 255u);
  char small[16];
  EXPECT_EQ(getSSLError(1100001, small, sizeof small), 1);
  EXPECT_STREQ(small, "The Orvane SSL ");
}

TEST(TlsSocketErrors, TableRowsAndMessageIds) {
  const SslErrorRow* rows = SslErrorRows();
  std::set<int> codes;
  for (int i = 0; i < kSslErrorRowCount; ++i) {
    EXPECT_TRUE(codes.insert(rows[i].code).second) << rows[i].code;
    EXPECT_STRNE(SslErrorMessageText(rows[i].messageId), "") << rows[i].name;
  }
  const std::pair<uint32_t, int> ids[] = {{1000001, 78}, {1000071, 148}, {1000072, 150}, {1000073, 149},
                                          {1000074, 151}, {1000078, 194}, {1000079, 184}, {1000088, 193},
                                          {1100003, 155}, {1304, 156},    {1400, 157},    {1425, 182}};
  for (auto [code, id] : ids) {
    uint16_t got = 0;
    EXPECT_EQ(GetSSLErrorStringResID(code, &got), 1) << code;
    EXPECT_EQ(got, id) << code;
  }
  uint16_t none = 0;
  EXPECT_EQ(GetSSLErrorStringResID(1100052, &none), 0);  // proxy codes go in as 1400..1425
  EXPECT_EQ(GetSSLErrorStringResID(1000090, &none), 0);
  EXPECT_EQ(SSLErrorFromStatus(6), 1206);
}

}  // namespace
