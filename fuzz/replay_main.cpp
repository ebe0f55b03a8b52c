// Replays fuzz targets' corpora outside libFuzzer, so that the regular test
// build checks every saved input on each run. One program holds every
// target (each one's entry point renamed to its own), so the test build
// links one replayer instead of a program of the whole product per target;
// the first argument names the target, the rest are files and folders.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "support/replay_traits.h"

namespace fuzzsupport {

namespace {

std::map<FuzzEntry, unsigned>& askedTraits() {
  static auto* asked = new std::map<FuzzEntry, unsigned>;
  return *asked;
}

unsigned gActiveTraits = 0;

}  // namespace

bool askTraits(FuzzEntry entry, unsigned traits) {
  askedTraits()[entry] |= traits;
  return true;
}

unsigned activeTraits() { return gActiveTraits; }

}  // namespace fuzzsupport

namespace {

int runFile(fuzzsupport::FuzzEntry entry, const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  // In one read, not a character at a time (slow at -O0).
  std::vector<uint8_t> bytes(size_t(in.tellg()));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  entry(bytes.data(), bytes.size());
  return 0;
}

const fuzzsupport::ReplayTarget* findTarget(const char* name) {
  for (size_t i = 0; i < fuzzsupport::kReplayTargetCount; ++i)
    if (std::strcmp(fuzzsupport::kReplayTargets[i].name, name) == 0) return &fuzzsupport::kReplayTargets[i];
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const fuzzsupport::ReplayTarget* target = argc >= 2 ? findTarget(argv[1]) : nullptr;
  if (!target) {
    std::fprintf(stderr, "usage: %s TARGET [FILE|FOLDER]...\n%s", argv[0],
                 argc >= 2 ? "no such target; the targets are:\n" : "the targets are:\n");
    for (size_t i = 0; i < fuzzsupport::kReplayTargetCount; ++i)
      std::fprintf(stderr, "  %s\n", fuzzsupport::kReplayTargets[i].name);
    return 2;
  }
  // Before the target's code runs, and so before any thread of its starts.
  auto asked = fuzzsupport::askedTraits().find(target->entry);
  fuzzsupport::gActiveTraits = asked == fuzzsupport::askedTraits().end() ? 0 : asked->second;
  // The empty input is always worth one run.
  target->entry(nullptr, 0);
  size_t count = 0;
  int failures = 0;
  for (int i = 2; i < argc; ++i) {
    std::filesystem::path arg(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) {
        failures += runFile(target->entry, f);
        ++count;
      }
    } else if (std::filesystem::exists(arg, ec)) {
      failures += runFile(target->entry, arg);
      ++count;
    }
  }
  std::printf("replayed %zu inputs\n", count);
  return failures == 0 ? 0 : 1;
}
