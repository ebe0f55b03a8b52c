#pragma once
// A fresh directory per test, removed with everything in it afterwards. The
// fixture also points the application's data root at it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes a file (creating parent folders) and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& contents) const;
  static std::string read(const std::filesystem::path& file);
  // The non-empty lines a peer has finished writing: a last line without its
  // newline is a record still being written, and is left for the next read.
  static std::vector<std::string> readCompleteLines(const std::filesystem::path& file);

 private:
  std::filesystem::path path_;
};

// "$TMPDIR/<name>XXXXXX" (under /tmp without TMPDIR), for mkdtemp and
// mkstemp: the test run's own temporary folder takes what a test process
// leaves there when it dies before it cleans up.
std::string tempPattern(const std::string& name);

// The data root every test process starts with (a fresh temporary directory).
const std::filesystem::path& processHome();

// Test fixture: a TempDir that is also HostPaths' data root for the test.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  TempDir tmp;
};

}  // namespace testsupport
