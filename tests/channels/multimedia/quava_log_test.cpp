// The multimedia log, configured by a property list made with plistutil.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "channels/multimedia/quava_log.h"
#include "platform/host_paths.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

// Drives the multimedia log from outside: writeConfig puts a property list where the log looks for
// it, QUAVALogOpen reads it, the trace calls run, and readAll fetches the file to see which lines
// got through. The configuration must be written before the open that is to use it. readAll gives
// an empty string for a file that cannot be opened, so checks that a text is absent mean something
// only once the file is known to exist.
std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes Library/Private/QuavaTraceConfig.plist in binary form from XML entries.
void writeConfig(const std::string& entries) {
  auto docs = platform::HostPaths::privateFiles();
  std::filesystem::create_directories(docs);
  testsupport::TempDir tmp;
  auto xml = tmp.write("config.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
                           "</dict>\n</plist>\n");
  std::string cmd = "plistutil -i '" + xml.string() + "' -o '" + (docs / "QuavaTraceConfig.plist").string() +
                    "' -f bin 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

std::string level(const char* key, int v) {
  return std::string("<key>") + key + "</key><integer>" + std::to_string(v) + "</integer>\n";
}
// Immediate flush matters here: the category test reads the file while the log is still open.
const std::string kFileOn = "<key>quava_trace_file_enabled</key><true/>\n<key>quava_trace_file_immediate_flush_enabled</key><true/>\n";

// Each case's configuration and log in a data root of its own.
using QuavaLog = testsupport::TempDirTest;

TEST_F(QuavaLog, APlistutilConfigurationTurnsTheLogOnCategoryByCategory) {
  PORTIVO_REQUIRE_PROGRAM("plistutil");
  // The order is the category numbering: keys[on] must be the key that sets category number on.
  const char* const keys[] = {"quava_trace_generic_level", "quava_trace_protocol_level", "quava_trace_vd_level",
                              "quava_trace_muxer_level", "quava_trace_csf_level", "quava_trace_mediaplayer_level",
                              "quava_trace_cmd_level", "quava_trace_flowcontrol_level",
                              "quava_trace_httpserver_level", "quava_trace_developerdefined_level"};
  auto log = platform::HostPaths::privateFiles() / "QUAVA.log";
  for (int on = 0; on < kQuavaCategoryCount; ++on) {
    SCOPED_TRACE(keys[on]);
    writeConfig(kFileOn + level(keys[on], 3));
    QUAVALogOpen();
    ASSERT_TRUE(std::filesystem::exists(log));
    for (int c = 0; c < kQuavaCategoryCount; ++c) {
      // Level 3 lets detail lines through and holds verbose ones back. The other categories must
      // read 0, including the one the previous round had set to 3.
      EXPECT_EQ(QuavaLogLevel(c), c == on ? 3 : 0);
      QuavaTraceCatDetail(c, "detail of %d", c);
      QuavaTraceCatVerbose(c, "verbose of %d", c);
    }
    QuavaTrace("always %d", on);
    std::string text = readAll(log);
    for (int c = 0; c < kQuavaCategoryCount; ++c)
      EXPECT_EQ(text.find("detail of " + std::to_string(c) + "\n") != std::string::npos, c == on) << text;
    EXPECT_EQ(text.find("verbose of"), std::string::npos);
    EXPECT_NE(text.find("always " + std::to_string(on) + "\n"), std::string::npos);
    // START is a generic detail line.
    EXPECT_EQ(text.find("QUAVALogOpen: START.") != std::string::npos, on == 0);
    QUAVALogClose();
    // Without the removal, the next round would find this round's detail line and take it for its
    // own.
    std::filesystem::remove(log);
  }
}

TEST_F(QuavaLog, LinesCarryTheDateAndMillisecondsAndNothingIsWrittenWithoutAConfiguration) {
  PORTIVO_REQUIRE_PROGRAM("plistutil");
  auto docs = platform::HostPaths::privateFiles();
  auto log = docs / "QUAVA.log";
  QUAVALogOpen();
  QuavaTrace("never");
  QUAVALogClose();
  EXPECT_FALSE(std::filesystem::exists(log));

  // A configuration that is not a dictionary leaves the switches off.
  std::filesystem::create_directories(docs);
  std::ofstream(docs / "QuavaTraceConfig.plist") << "<plist version=\"1.0\"><array/></plist>";
  QUAVALogOpen();
  QuavaTrace("never");
  EXPECT_FALSE(std::filesystem::exists(log));

  writeConfig(kFileOn);
  // The previous open was not followed by a close, so this one must pick up the new configuration
  // by itself.
  QUAVALogOpen();
  QuavaTrace("status %s", QuavaStatusName(int32_t(0x80004004)));
  QuavaTraceDetail("generic detail");
  QUAVALogClose();
  std::string text = readAll(log);
  // The pattern has to match the whole text, so it also proves that the status line is the only
  // one: kFileOn sets no level, which leaves the generic detail line out.
  std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000: \d{3}:   status DADAZ_E_ABORT\n$)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
  // After the close nothing more reaches the file.
  QuavaTrace("after close");
  EXPECT_EQ(readAll(log), text);
}

}  // namespace
