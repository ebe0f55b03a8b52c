// Reads drive scripts from arbitrary bytes: either a list of steps whose
// words are all within the line they came from, or a "line N: why" error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/drive_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string why;
  auto steps = parseDriveScript(text, &why);
  if (!steps) {
    if (why.rfind("line ", 0) != 0) std::abort();
    return 0;
  }
  int last = 0;
  for (const auto& s : *steps) {
    if (s.line <= last || s.text.empty()) std::abort();
    last = s.line;
    size_t words = 0;
    for (const auto& a : s.args) words += a.size();
    if (words > s.text.size()) std::abort();
    if (s.kind == DriveStep::Kind::Wait && !(s.seconds > 0 && s.seconds <= 3600)) std::abort();
  }
  return 0;
}
