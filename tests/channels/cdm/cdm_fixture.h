#pragma once
// A drive C at a temporary root, a folder outside it with a sentinel file,
// and the configuration file the drive table is read from.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "channels/cdm/cdm_fileops.h"
#include "support/temp_dir.h"

namespace cdmtest {

class CdmFixture : public testsupport::TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Rewrites the configuration (extra "Key=Value" lines of section RIVorovu)
  // and drops the table, so that the next use reads it again.
  void configure(const std::string& extraLines);
  // The sentinel outside the root still has its bytes and time.
  void expectSentinelUntouched() const;
  static std::string python(const std::string& script, const std::map<std::string, std::string>& env = {});
  static void setTimeZone(const char* tz);

  std::filesystem::path root;     // drive C
  std::filesystem::path outside;  // next to it
  std::filesystem::path sentinel;
  std::filesystem::path configFile;
  std::filesystem::file_time_type sentinelTime;
};

// A DOS path as request bytes.
struct Dos {
  std::string text;
  explicit Dos(std::string t) : text(std::move(t)) {}
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(text.data()); }
  uint32_t size() const { return uint32_t(text.size()); }
};

}  // namespace cdmtest
