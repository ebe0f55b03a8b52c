// The driver's ticket texts, the host part of "Address" and the mouse mapping.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "channels/lgp/lgp_vd.h"
#include "engine/core/request_layer.h"
#include "engine/core/status.h"

namespace {

// A winstation driver's ticket classes as ours answer them: query 67
// copies the stored ticket (no terminator) and answers 0, 1000 when none is
// stored, 1004 when it does not fit; set 68 stores the given bytes and
// answers 0.
struct TicketWd {
  std::string stored;
  bool have = false;
  int32_t checkInAnswer = 0;
  std::string checkedIn;
  int queries = 0;
} gTicketWd;

int32_t ticketQuery(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass != WDAPI_CHECKOUTTICKET) return CLIENT_ERROR_BAD_PARAMETER;
  ++gTicketWd.queries;
  if (!gTicketWd.have) return CLIENT_ERROR;
  if (gTicketWd.stored.size() > info->length) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  std::memcpy(info->buffer, gTicketWd.stored.data(), gTicketWd.stored.size());
  info->returnedLength = uint16_t(gTicketWd.stored.size());
  return 0;
}
int32_t ticketSet(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass != WDAPI_CHECKINTICKET) return CLIENT_ERROR_BAD_PARAMETER;
  gTicketWd.checkedIn.assign(static_cast<const char*>(info->buffer), info->length);
  return gTicketWd.checkInAnswer;
}
int32_t ticketNone(void*, void*, void*) { return 0; }

// What the gateway tunnel's callbacks make of the winstation driver's
// answers: only status 0 is a ticket; any error, even a winstation driver
// that is not there, reads as none and leaves the buffer empty.
TEST(LgpDriver, TicketCallbacksReadTheWinstationStatus) {
  DllProc procs[8] = {ticketNone, ticketNone, ticketNone, ticketNone, ticketNone, ticketNone, ticketQuery, ticketSet};
  DllLink wd{};
  wd.ProcCount = 8;
  wd.pProcedures = procs;
  VdDriverRecord record{};
  record.winstation = &wd;
  VdDriverRecord unlinked{};

  struct OutCase {
    const char* what;
    bool have;
    std::string stored;
    VdDriverRecord* record;
    int expect;
    const char* text;  // what the buffer holds after
  } outs[] = {
      {"stored", true, "2;STA1;5F3A9C1E77", &record, 1, "2;STA1;5F3A9C1E77"},
      {"none stored", false, "", &record, 0, ""},
      {"longer than the buffer", true, std::string(129, 't'), &record, 0, ""},
      {"no winstation driver", true, "2;STA1;5F3A9C1E77", &unlinked, 0, ""},
  };
  for (const OutCase& c : outs) {
    gTicketWd = TicketWd{};
    gTicketWd.have = c.have;
    gTicketWd.stored = c.stored;
    char buffer[256];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(CheckOutTicket(buffer, c.record), c.expect) << c.what;
    EXPECT_STREQ(buffer, c.text) << c.what;
  }
  EXPECT_EQ(CheckOutTicket(nullptr, &record), 0);

  struct InCase {
    const char* what;
    const char* fresh;
    int32_t answer;
    int expect;
    const char* stored;  // null: the winstation driver was not called
  } ins[] = {
      {"prefixed", "0B1D2E4F", 0, 1, "2;STA1;0B1D2E4F"},
      {"complete", "3;STA2;77", 0, 1, "3;STA2;77"},
      {"refused by the winstation driver", "0B1D2E4F", CLIENT_ERROR, 0, "2;STA1;0B1D2E4F"},
      {"no text", nullptr, 0, 0, nullptr},
  };
  for (const InCase& c : ins) {
    gTicketWd = TicketWd{};
    gTicketWd.checkInAnswer = c.answer;
    gTicketWd.checkedIn = "(not called)";
    EXPECT_EQ(CheckinNewTicket(c.fresh, "2;STA1;5F3A9C1E77", &record), c.expect) << c.what;
    // The text itself with its length, not a record around it.
    EXPECT_EQ(gTicketWd.checkedIn, c.stored ? c.stored : "(not called)") << c.what;
  }
  EXPECT_EQ(CheckinNewTicket("0B1D2E4F", "2;STA1;5F3A9C1E77", &unlinked), 0);
}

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
