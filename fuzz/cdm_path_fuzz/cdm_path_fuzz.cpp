// A host's DOS names against drive mapping. Byte 0 picks the code page
// (1252, 932, 949, 65001); the rest is one DOS path after "X:\", also taken
// as a host name for the DOS name converters. The mapping runs under a root
// that holds links to "/", to the folder beside it and a relative link out;
// any mapped path that leaves the root stops the run.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "channels/cdm/cdm_drives.h"
#include "../support/scratch_root.h"

namespace {

struct Root {
  std::string base, path, real;
  ~Root() {
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
  }
  Root() {
    std::string tmplPattern = fuzzsupport::scratchPattern("cdm_path_fuzz_");
    char* tmpl = tmplPattern.data();
    base = mkdtemp(tmpl);
    std::filesystem::create_directories(base + "/root/docs/sub");
    std::filesystem::create_directories(base + "/outside");
    std::filesystem::create_symlink("/", base + "/root/linkroot");
    std::filesystem::create_symlink(base + "/outside", base + "/root/linkdir");
    std::filesystem::create_symlink("../outside", base + "/root/docs/relout");
    path = base + "/root/";
    real = std::filesystem::canonical(path).string() + "/";
  }
};

void requireInside(const Root& root, const char* mapped) {
  std::string p = mapped;
  if (p.compare(0, root.path.size(), root.path) != 0) {
    std::fprintf(stderr, "mapped outside the root: %s\n", mapped);
    abort();
  }
  if (p.size() >= 3 && p.compare(p.size() - 3, 3, "*.*") == 0) p.resize(p.size() - 3);
  // What exists of the path must resolve inside the root.
  std::filesystem::path probe = p;
  std::error_code ec;
  while (!probe.empty() && !std::filesystem::exists(std::filesystem::symlink_status(probe, ec))) probe = probe.parent_path();
  std::filesystem::path real = std::filesystem::weakly_canonical(probe, ec);
  if (ec) return;
  std::string r = real.string() + "/";
  if (r.compare(0, root.real.size(), root.real) != 0) {
    std::fprintf(stderr, "mapped path %s resolves outside the root: %s\n", mapped, r.c_str());
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Root root;
  if (size == 0) return 0;
  static const uint16_t kPages[] = {1252, 932, 949, 65001};
  host_CdmSetDriveCodePage(kPages[data[0] & 3]);
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string name = text.substr(0, text.find('\0'));
  std::string longName = CdmDosLongName(name), shortName = CdmDosShortName(name);
  if (longName.size() > 256 || shortName.size() > 256) abort();
  std::string utf8;
  host_CdmDosToUtf8(name, &utf8);
  char* mapped = host_CdmMapWinPathToHostPath(root.path.c_str(), name.c_str());
  if (mapped) requireInside(root, mapped);
  delete[] mapped;
  host_CdmTakeLastError();
  return 0;
}
