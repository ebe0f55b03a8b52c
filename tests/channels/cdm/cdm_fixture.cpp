/*
 * Gives the client-drive tests a temporary drive C, a sentinel file beside it and a Python runner
 * that works out expected values independently. SetUp builds the folders and resets the code page,
 * checksum table and last error before configure writes the settings, from which the drive table
 * is read on next use. Tests call configure again to add drives or rights, and TearDown drops the
 * table and the access prompt.
 */
#include "cdm_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <unistd.h>

#include "runtime/config/ini.h"

namespace cdmtest {

void CdmFixture::SetUp() {
  TempDirTest::SetUp();
  root = tmp / "drive";
  outside = tmp / "outside";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(outside);
  sentinel = tmp.write("outside/sentinel.txt", "keep me");
  // Backdated by 50 hours so that a rewrite during the test shows up as a changed time. The value
  // is read back because the file system may round what was set.
  std::filesystem::last_write_time(sentinel, std::filesystem::file_time_type::clock::now() - std::chrono::hours(50));
  sentinelTime = std::filesystem::last_write_time(sentinel);
  configFile = tmp / "config.ini";
  host_CdmSetDriveCodePage(1252);
  CdmResetDirCrcTable();
  // The host layer's last error is the thread's: the case before may have
  // left one that no call took.
  host_CdmTakeLastError();
  configure("");
}

void CdmFixture::TearDown() {
  CdmReleaseDriveTable();
  // A prompt may capture a test's locals by reference, so it must not outlive that test.
  host_CdmSetAccessPrompt(nullptr);
  TempDirTest::TearDown();
}

void CdmFixture::configure(const std::string& extraLines) {
  CdmReleaseDriveTable();
  std::ofstream out(configFile);
  out << "[RIVorovu]\nClientDrive=On\nDriveEnabledC=Yes\nDrivePathC=" << root.string() << "\n" << extraLines;
  out.close();
  // Flushed only after the stream is closed, so that the next read finds the complete new text.
  FlushLineCache(configFile.c_str());
  CdmSetConfigFileName(configFile.c_str());
}

void CdmFixture::expectSentinelUntouched() const {
  EXPECT_EQ(testsupport::TempDir::read(sentinel), "keep me");
  EXPECT_EQ(std::filesystem::last_write_time(sentinel), sentinelTime);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), std::filesystem::directory_iterator()), 1);
}

std::string CdmFixture::python(const std::string& script, const std::map<std::string, std::string>& env) {
  std::filesystem::path file = std::filesystem::temp_directory_path() / ("cdm_oracle_" + std::to_string(getpid()) + ".py");
  {
    std::ofstream out(file);
    out << script;
  }
  std::string command;
  for (const auto& [k, v] : env) command += k + "='" + v + "' ";
  command += "/usr/bin/python3 " + file.string();
  std::string result;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return result;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) result.append(buf, n);
  int rc = pclose(p);
  std::filesystem::remove(file);
  // A script that exits with an error fails the calling test and prints its source.
  EXPECT_EQ(rc, 0) << script;
  while (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

void CdmFixture::setTimeZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

}  // namespace cdmtest
