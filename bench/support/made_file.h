#pragma once
// Benchmark inputs made at run time by outside tools (ffmpeg, x264): runs
// the command, which writes PATH, and hands back the file's bytes, removing
// the file. A failed command ends the benchmark with HINT.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace benchsupport {

inline std::vector<uint8_t> takeMadeFile(const std::string& command, const std::string& path, const char* hint) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "%s\n", hint);
    std::abort();
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return bytes;
}

}  // namespace benchsupport
