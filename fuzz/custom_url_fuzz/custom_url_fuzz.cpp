// Command URLs of our own scheme as any app or page may write them: the
// input as a whole URL and as the query of a "launchapp" URL. Keys come out
// in lower case, values as UTF-8, and a long command line cut from a value
// stays UTF-8 within the buffer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/launch/app_launcher.h"
#include "app/launch/custom_url.h"
#include "base/utf.h"

namespace {

void check(const CustomUrl& url) {
  for (const auto& [key, value] : url.settingsDict()) {
    for (char c : key)
      if (c >= 'A' && c <= 'Z') __builtin_trap();
    if (!base::isValidUtf8(value)) __builtin_trap();
    std::string cut = JXAppLauncher::cutLongCommandLine(value);
    if (cut.size() > JXAppLauncher::kMaxLongCommandLineBytes || !base::isValidUtf8(cut)) __builtin_trap();
    if (value.compare(0, cut.size(), cut) != 0) __builtin_trap();
    if (url.getParameterByKey(key) != value) __builtin_trap();
  }
  for (char c : url.command())
    if (c >= 'A' && c <= 'Z') __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  check(CustomUrl(input));
  check(CustomUrl("ridavozizurov://launchapp?" + input));
  if (auto v = CustomUrl::decodeValue(input); v && v->size() > input.size()) __builtin_trap();
  return 0;
}
