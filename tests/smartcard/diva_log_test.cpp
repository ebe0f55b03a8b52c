// The SDK's log entry: the line convention, the system log before a logger
// is installed and after it is removed, and the logger swap.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "smartcard/diva/diva_log.h"
#include "smartcard/diva_api.h"

namespace {

struct Seen {
  std::string prefix, file, function, format, message;
  int level = 0, type = 0, line = 0;
};
std::vector<Seen> g_seen;

void recordingLogger(const std::string& prefix, int level, int type, const char* file, const char* function, int line,
                     const std::string& format, va_list args) {
  char buf[512];
  vsnprintf(buf, sizeof buf, format.c_str(), args);
  g_seen.push_back({prefix, file, function, format, buf, level, type, line});
}

TEST(DivaLog, FirstLineGoesToTheSystemLogWithTheMethodName) {
  testing::internal::CaptureStderr();
  DivaApi::sharedInstance();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("<SmartCard> : -[DivaApi init]: invoked\n"), std::string::npos) << err;
}

TEST(DivaLog, LoggerGetsTheUnformattedPartsAndCanBeSwappedOut) {
  DivaApi::setLogger(recordingLogger);
  testing::internal::CaptureStderr();
  DIVA_LOG(kDivaLogError, "-[Thing doIt:]", "%d slots, %s", 3, "ok");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].prefix, "<SmartCard> : -[Thing doIt:]");
  EXPECT_EQ(g_seen[0].level, 2);
  EXPECT_EQ(g_seen[0].type, 1);
  EXPECT_EQ(g_seen[0].function, "-[Thing doIt:]");
  EXPECT_EQ(g_seen[0].file, "diva_log_test.cpp");
  EXPECT_GT(g_seen[0].line, 0);
  EXPECT_EQ(g_seen[0].format, "%d slots, %s");
  EXPECT_EQ(g_seen[0].message, "3 slots, ok");

  DivaApi::setLogger(nullptr);
  testing::internal::CaptureStderr();
  DIVA_LOG(kDivaLogDetail, "f", "back %s", "home");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "<SmartCard> : f: back home\n");
  EXPECT_EQ(g_seen.size(), 1u);
}

}  // namespace
