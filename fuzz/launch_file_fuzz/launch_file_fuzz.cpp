// A launch file end to end down the engine's main road (RunLaunchText): the
// file loader, the client settings, the password decoding, the driver
// sections, address and proxy-bypass parsing, driver-stack assembly and the
// connect. Nothing leaves the process: ../support/no_network.h refuses
// every connect and datagram and looks no name up, so the road ends at the
// connect with the engine's own failure. The data root is a scratch folder.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "../support/no_network.h"
#include "app/launch_runner.h"
#include "platform/host_paths.h"
#include "../support/scratch_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    static std::string dirPattern = fuzzsupport::scratchPattern("launch-file-fuzz-");
    static char* dir = dirPattern.data();
    if (!mkdtemp(dir)) std::abort();
    platform::HostPaths::setRootForTesting(dir);
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return true;
  }();
  (void)ready;
  if (size > 16384) return 0;
  LaunchRunOptions options;
  options.sessionTimeoutMs = 2000;
  (void)RunLaunchText(std::string(reinterpret_cast<const char*>(data), size), nullptr, options);
  return 0;
}
