// Feeds host input to the winstation driver after its detect string: the
// first byte picks the size of the reads the stream is cut into, so that
// commands, lengths and capability lists split at any boundary.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../support/wd_chain.h"
#include "platform/host_paths.h"
#include "wd/wdrxp/wd.h"

namespace {

void keepOffUserData() {
  static bool done = false;
  if (done) return;
  done = true;
  // The client id lands in the preferences: keep them in a scratch folder.
  std::string dir = (std::filesystem::temp_directory_path() / ("wd_input_fuzz." + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  platform::HostPaths::setRootForTesting(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  keepOffUserData();
  DllLink lower = fuzzsupport::WdChain::link();
  DllLink link{};
  WdData* wd = fuzzsupport::WdChain::open(&link, &lower);
  if (!wd) return 0;
  uint16_t len = kWdOpenBlockLength;
  EmulProcessInput(wd, kRxpDetect, sizeof kRxpDetect);
  size_t chunk = 1 + data[0];
  uint32_t now = 1000;
  for (size_t at = 1; at < size; at += chunk) {
    size_t n = std::min(chunk, size - at);
    EmulProcessInput(wd, data + at, uint16_t(n));
    WdPoll(wd, &now, nullptr);
    now += 50;
  }
  // The client's init response walks the host's capability list.
  uint8_t record[4096];
  ModuleInfoRequest r{record, sizeof record};
  EmulInfo(wd, &r, &len);
  WdClose(wd);
  return 0;
}
