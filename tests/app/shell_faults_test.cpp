// Small faults of the shell, through the built application: what a user
// opens or a drive types that was silent, misread or refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_run.h"
#include "support/temp_dir.h"

namespace {

using apptest::AppRun;

std::vector<std::string> alertsOf(const AppRun& r) {
  std::vector<std::string> out;
  for (const auto& l : r.lines)
    if (l.rfind("alert: ", 0) == 0) out.push_back(l);
  return out;
}

// An account file opened: an empty one or one that is no record is told,
// never passed over in silence.
TEST(ShellFaultsRoad, AnAccountFileThatIsNoRecordIsTold) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no XML", "not a record"},
      {"no service", "<Services xmlns=\"urn:x\"/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    auto file = dir.write("corp.jx", c.text);
    AppRun r = apptest::runAppIn(dir, file.string() + " --timeout 30", false);
    EXPECT_EQ(alertsOf(r), std::vector<std::string>{"alert: : The account file corp.jx could not be read."}) << r.all;
  }
}

// A record of 20,000 services adds the first and says so.
TEST(ShellFaultsRoad, AnAccountFileOfManyServicesSaysOnlyTheFirstIsAdded) {
  testsupport::TempDir dir;
  std::string services;
  for (int i = 0; i < 20000; ++i)
    services += "<Service><SRID>id" + std::to_string(i) + "</SRID><Name>Corp " + std::to_string(i) +
                "</Name><Address>https://127.0.0.1:9/s" + std::to_string(i) + "</Address></Service>";
  auto file = dir.write("corp.jx", "<?xml version=\"1.0\"?><Services xmlns=\"urn:x\">" + services + "</Services>");
  AppRun r = apptest::runAppIn(dir, file.string() + " --timeout 30", false);
  auto alerts = alertsOf(r);
  EXPECT_NE(std::find(alerts.begin(), alerts.end(),
                      "alert: : The account file corp.jx describes 20000 services; only the first, Corp 0, is added."),
            alerts.end())
      << r.all;
}

// A drive line as long as a pasted token is taken; a longer one is refused
// before the start.
TEST(ShellFaultsRoad, ADriveLineOfSeventeenThousandBytesIsTyped) {
  struct Case {
    size_t typed;
    int status;
    const char* text;
  } cases[] = {
      {17000 - 15, 0, "PortivoiPad: the drive ended at line 3"},
      {17001 - 15, 7, "line 2: longer than 17000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    testsupport::TempDir dir;
    dir.write("long.drive", "wait Address 10\ntype Address \"" + std::string(c.typed, 'x') + "\"\nquit\n");
    AppRun r = apptest::runAppIn(dir, "--add-account --drive long.drive --timeout 60", true);
    EXPECT_EQ(r.status, c.status) << r.all.substr(0, 2000);
    EXPECT_NE(r.all.find(c.text), std::string::npos) << r.all.substr(0, 2000);
  }
}

}  // namespace
