// The closing line and exit status of a launch, and the engine's error
// dialogs as step lines of a run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/launch_outcome.h"
#include "app/launch_runner.h"
#include "engine/core/engine_object.h"
#include "engine/core/ncs.h"
#include "runtime/module.h"
#include "support/temp_dir.h"

namespace {

class LaunchOutcomeTest : public testsupport::TempDirTest {};

// The table fixes how the exit code is chosen: 0 when the session ended, 3 when it could not
// start, 4 when the connection failed or was lost. A load status of 0 is not enough for 0, since a
// session that was not negotiated or a non-zero last poll status also gives 4.
TEST_F(LaunchOutcomeTest, ClosingLineFromTheLastLoadStatus) {
  struct Case {
    int32_t status;
    const char* server;
    std::vector<std::string> steps;
    int exitCode;
    std::string message;
    bool negotiated = true;
    int32_t lastPoll = 0;
  } cases[] = {
      {0, "host.example:1494", {}, 0, "PortivoiPad: the session with host.example:1494 ended"},
      {0, "", {}, 0, "PortivoiPad: the session with the server ended"},
      {0, "h:1", {}, 4,
       "PortivoiPad: the session with h:1 failed: the host closed the connection before the session was negotiated",
       false},
      {0, "h:1", {}, 4, "PortivoiPad: the session with h:1 failed (error 1061: the host sent nothing for too long)",
       true, 1061},
      {1020, "", {"load transport TCP: 1107"}, 3,
       "PortivoiPad: the session could not start: the transport driver \"TCP\" could not be loaded (error 1107: "
       "the driver is not built into this program)"},
      {1020, "", {}, 3, "PortivoiPad: the session could not start: the transport driver \"?\" could not be loaded "
                        "(error 0)"},
      {1045, "h:1", {}, 4, "PortivoiPad: the connection to h:1 failed (error 1045: not connected)"},
      {0, "h:1", {}, 4,
       "PortivoiPad: the session with h:1 was lost: the connection broke and could not be resumed in time (status "
       "63)",
       true, 63},
      // The break reported, and the session then failing as the link does.
      {0, "h:1", {"engine error 0 (options 0) CLIENT_STATUS_CGP_DISCONNECT"}, 4,
       "PortivoiPad: the session with h:1 was lost: the connection broke and could not be resumed in time (status "
       "1030)",
       true, 1030},
      // Broken and resumed: the host's end later is the session's end.
      {0, "h:1",
       {"engine error 0 (options 0) CLIENT_STATUS_CGP_DISCONNECT", "engine error 0 (options 0) CLIENT_STATUS_CGP_RECONNECT"},
       0, "PortivoiPad: the session with h:1 ended", true, 0},
  };
  for (const auto& c : cases) {
    // NCS_state() is shared and outlives a row, so each row sets every field it depends on.
    // Otherwise the poll status 1061 of one row would still be there for the next.
    NCS_state().lastLoadStatus = c.status;
    NCS_state().negotiated = c.negotiated;
    NCS_state().lastPollStatus = c.lastPoll;
    // strncpy fills the rest of the range with zeros, so "h:1" after "host.example:1494" leaves no
    // tail of the longer name behind.
    std::strncpy(NCS_state().serverText, c.server, sizeof NCS_state().serverText - 1);
    // The steps supply what the status alone lacks. With status 1020, "load transport TCP: 1107"
    // yields the driver name TCP and error 1107, while an empty list yields "?" and error 0.
    LaunchOutcome o = LaunchOutcome_fromEngine(c.steps);
    EXPECT_EQ(o.exitCode, c.exitCode) << c.status;
    EXPECT_EQ(o.message, c.message) << c.status;
  }
  EXPECT_EQ(LaunchOutcome_notLaunchFile().exitCode, 1);
  // The tail of the message is the system's own text for ENOENT.
  EXPECT_EQ(LaunchOutcome_unreadable("x.rxp", ENOENT).message,
            "PortivoiPad: cannot read launch file x.rxp: No such file or directory");
}

TEST_F(LaunchOutcomeTest, EngineErrorsArePrintedAsSteps) {
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // No driver is built in: the transport cannot be loaded, which the engine
  // reports with an error dialog.
  static const DriverTableEntry kNoDrivers[] = {{nullptr, nullptr, 0}};
  Eng_setDriverTable(kNoDrivers);
  LaunchRunResult r =
      RunLaunchText("[ApplicationServers]\nDesktop=\n[Desktop]\nAddress=127.0.0.1:1\n[RIVorovu]\n", out);
  // Done before the checks, because a failing ASSERT returns from the test and would leave the
  // empty table installed.
  Eng_setDriverTable(nullptr);
  // A stream that was just written must be repositioned before it can be read, and reading has to
  // start at the first byte.
  std::rewind(out);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
  std::fclose(out);
  EXPECT_EQ(r.exitCode, 3) << text;
  // The newline on both sides makes the dialog a whole line of its own, with other output before
  // it.
  EXPECT_NE(text.find("\nstatus: engine error 1 (options 1)\n"), std::string::npos) << text;
  ASSERT_EQ(r.errorDialogs.size(), 1u);
  EXPECT_EQ(r.errorDialogs[0], 1);
  // The closing message must be the very last output: for a message of 50 characters the final 51
  // are compared, the newline included.
  EXPECT_EQ(text.substr(text.size() - r.message.size() - 1), r.message + "\n");
}

}  // namespace
