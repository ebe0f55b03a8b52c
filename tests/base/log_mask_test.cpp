#include "base/log_masking.h"

#include <gtest/gtest.h>

namespace {

struct MaskCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(LogMaskTest, MasksEachMarkedValue) {
  const MaskCase cases[] = {
      {"password and domain lines", "ClearPassword=secret\nDomain=CORP\nUser=bob\n",
       "ClearPassword=...\nDomain=...\nUser=bob\n"},
      {"ticket to the end without LF", "Address=h\nLogonTicket=ABCDEF", "Address=h\nLogonTicket=..."},
      {"two tokens", "<a><token>one</token><token>two</token></a>", "<a><token>...</token><token>...</token></a>"},
      {"empty token stays empty", "<token></token> and <token>x</token>", "<token></token> and <token>...</token>"},
      {"auth header value ends at quote", "Authorization = \"OrvaneAuth token=abc\";",
       "Authorization = \"OrvaneAuth ...\";"},
      {"realm with escaped quote", "OrvaneAuth realm=\\\"Store\\\"", "OrvaneAuth realm=\\\"...\\\""},
      {"gateway cookie", "Cookie: a=1\nTGW_AAAC=deadbeef; path=/", "Cookie: ...\nTGW_AAAC=...; path=/"},
      {"device token", "\"X-Orvane-Device-Token\" = 1234;", "\"X-Orvane-Device-Token\" = ...;"},
      {"launch-file password", "[App]\nPassword=hunter2\r\nTWIMode=On\n", "[App]\nPassword=...\nTWIMode=On\n"},
      {"basic credentials", "GET / HTTP/1.1\nAuthorization: Basic Ym9iOnB3\nHost: s\n",
       "GET / HTTP/1.1\nAuthorization: ...\nHost: s\n"},
      {"session cookie set", "Set-Cookie: ASP.NET_SessionId=xyz; HttpOnly\n", "Set-Cookie: ...\n"},
      {"no marker", "nothing to hide here", "nothing to hide here"},
      {"marker at the very end", "LogonTicket=", "LogonTicket="},
  };
  for (const auto& c : cases) EXPECT_EQ(LoggingUtilities::fixString(std::string_view(c.in)), c.out) << c.name;
}

TEST(LogMaskTest, NilStaysNil) {
  EXPECT_EQ(LoggingUtilities::fixString(std::optional<std::string>()), std::nullopt);
  EXPECT_EQ(LoggingUtilities::fixString(std::optional<std::string>("<token>t</token>")), "<token>...</token>");
}

}  // namespace
