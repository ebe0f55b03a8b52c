#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/host_paths.h"
#include "platform/host_prefs.h"

namespace testsupport {

std::string tempPattern(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base && *base ? base : "/tmp") + "/" + name + "XXXXXX";
}

TempDir::TempDir() {
  std::string pattern = tempPattern("portivo-test-");
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& contents) const {
  auto file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << contents;
  return file;
}

std::string TempDir::read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> TempDir::readCompleteLines(const std::filesystem::path& file) {
  const std::string all = read(file);
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
    if (nl > start) out.push_back(all.substr(start, nl - start));
  return out;
}

const std::filesystem::path& processHome() {
  static TempDir* home = new TempDir;  // kept for the process: late destructors may still write logs
  return home->path();
}

void TempDirTest::SetUp() { platform::HostPaths::setRootForTesting(tmp.path()); }

void TempDirTest::TearDown() {
  platform::HostPrefs::resetDomainsForTesting();
  platform::HostPaths::setRootForTesting(processHome());
}

}  // namespace testsupport
