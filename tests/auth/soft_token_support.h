#pragma once
// Soft-token tests: a data root of the test's own, a manual clock at a fixed
// wall time, a key window with a root navigation screen, the application's
// soft-token counter as a recorder, and the stoken program, which makes the
// test tokens (issue, export) and computes the passcodes ours must equal.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "support/temp_dir.h"

// What a test token differs in; stoken's defaults otherwise.
struct TokenIssueOptions {
  std::string serial;
  std::string password;
  int interval = 0;
  int addPin = -1, localPin = -1;
  std::string death;  // "YYYY/MM/DD"
};

class SoftTokenTest : public testsupport::TempDirTest {
 protected:
  // 2027-01-15 08:00:00 UTC, a whole minute; the tokens stoken issues today
  // expire years later.
  static constexpr int64_t kNow = 1'800'000'000;

  void SetUp() override;
  void TearDown() override;

  // Moves the wall clock to a Unix time without moving the monotonic one.
  void setWallSeconds(int64_t when);
  // Runs stoken with HOME in the test directory; fails the test on an error.
  std::string stoken(const std::string& arguments);
  // An sdtid token file issued by stoken under the name; with a serial
  // number, interval, PIN mode or death date from a template when given.
  using IssueOptions = TokenIssueOptions;
  std::string issue(const std::string& name, const IssueOptions& options = {});
  // The token of a file as a link ("com.rsa.securid.iphone://ctf?ctfData=…"),
  // optionally with a new password or bound to a device ID.
  std::string exportLink(const std::string& file, const std::string& newPassword = {},
                         const std::string& devid = {});
  // The tokencode stoken computes for the file at a time and PIN.
  std::string tokencode(const std::string& file, int64_t when, const std::string& pin = {});
  static std::string read(const std::string& file);

  // Lets what is pending run and every transition and keyboard animation end.
  void settle();
  // The top alert's message without the blank lines kept under it.
  std::string alertMessage() const;
  // Texts the visible views show (labels, cells, buttons), for asserting
  // what a person reads.
  bool shows(const std::string& text) const { return driver.findByLabel(text) != nullptr; }

  platform::ManualClock clock;
  platform::ui::Window window{{1024, 768}};
  std::shared_ptr<platform::ui::NavigationController> root;
  platform::ui::TestDriver driver{window, &clock};
  std::vector<int32_t> counterValues;  // each setRSATokenCount
  int counterSaves = 0;
};
