// The built application starts the reader service when its settings let the
// session use smart cards: PortivoiPad with samples/smartcard.rxp (whose
// host is not there) opens a context on pcscd and watches its readers; with
// the setting off it never reaches pcscd.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "support/pcsc_peers.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(ReaderServiceRoad, TheSampleSessionWatchesPcscdsReadersOnlyWithTheSetting) {
  for (bool inSession : {false, true}) {
    testsupport::TempDir home;
    home.write("Library/Preferences/com.orvane.portivo.json",
               std::string("{\"settings_usesSmartCardInsideSession\": ") + (inSession ? "true" : "false") + "}");
    uint16_t closed = testsupport::reservedLoopbackPort();
    std::string sample = testsupport::TempDir::read(testsupport::sourcePath("samples/smartcard.rxp"));
    sample = std::regex_replace(sample, std::regex("127\\.0\\.0\\.1:1494"), "127.0.0.1:" + std::to_string(closed));
    auto launch = home.write("smartcard.rxp", sample);

    testsupport::PcscDaemon pcscd;
    ASSERT_EQ(pcscd.start(true, true), "");
    std::string out = run("PORTIVO_HOME='" + home.path().string() + "' " + PORTIVO_APP_BINARY + " --timeout 60 '" +
                          launch.string() + "' 2>&1; echo \"exit $?\"");
    std::string log = pcscd.output();
    bool reached = log.find("Received command: ESTABLISH_CONTEXT") != std::string::npos;
    bool watched = log.find("Received command: CMD_WAIT_READER_STATE_CHANGE") != std::string::npos;
    EXPECT_EQ(reached, inSession) << out << log;
    EXPECT_EQ(watched, inSession) << out << log;
    // The session itself fails: its host is not there.
    EXPECT_EQ(out.find("exit 0"), std::string::npos) << out;
  }
}

}  // namespace
