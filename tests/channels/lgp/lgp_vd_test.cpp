// The driver's ticket texts, the host part of "Address" and the mouse mapping.

#include <gtest/gtest.h>

#include <cstring>

#include "channels/lgp/lgp_vd.h"

namespace {

TEST(LgpDriver, TicketTexts) {
  struct Case {
    const char* fresh;
    const char* current;
    const char* expect;  // null: refused
  };
  const Case cases[] = {
      {"NEWTICKET", "1;auth;OLD", "1;auth;NEWTICKET"},
      {"NEW+SECOND", "1;auth;OLD", "1;auth;NEW"},
      {"NEW/extra", "1;auth;OLD", "1;auth;NEW"},
      {"NEW+A/B", "1;auth;OLD", "1;auth;NEW"},
      {"2;x;COMPLETE", "1;auth;OLD", "2;x;COMPLETE"},
      {"NEW", "NOPREFIX", nullptr},
      {"NEW", "123456789012345678901234;OLD", "123456789012345678901234;NEW"},   // 25-byte prefix
      {"NEW", "1234567890123456789012345;OLD", nullptr},                        // 26 bytes
      {"NEW", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    char out[128];
    bool ok = LgpComposeTicket(c.fresh, c.current, out);
    EXPECT_EQ(ok, c.expect != nullptr) << c.fresh << " / " << (c.current ? c.current : "(null)");
    if (ok && c.expect) {
      EXPECT_STREQ(out, c.expect);
    }
  }
  std::string longTicket(130, 'x');
  longTicket[3] = ';';
  char out[128];
  EXPECT_FALSE(LgpComposeTicket(longTicket.c_str(), "1;a;", out));
  EXPECT_FALSE(LgpComposeTicket(std::string(125, 'y').c_str(), "1;a;b;", out));
}

TEST(LgpDriver, AddressHostAndMousePositions) {
  const std::pair<const char*, const char*> hosts[] = {
      {"host.example", "host.example"}, {"host.example:1494", "host.example"}, {"10.0.0.1:2598", "10.0.0.1"},
      {"[::1]:1494", "::1"},            {"::1", "::1"},                        {"fe80::1:2", "fe80::1:2"},
      {"[2001:db8::5]", "2001:db8::5"}, {"", ""}};
  for (auto [in, out] : hosts) EXPECT_EQ(LgpAddressHost(in), out) << in;

  EXPECT_EQ(LgpMousePosition(1920, 0), 0u);
  EXPECT_EQ(LgpMousePosition(1920, 1), 0u);
  EXPECT_EQ(LgpMousePosition(1920, 0x8000), 959u);
  EXPECT_EQ(LgpMousePosition(1920, 0xFFFF), 1919u);
}

}  // namespace
