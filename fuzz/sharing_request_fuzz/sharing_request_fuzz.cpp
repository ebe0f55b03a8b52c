// The session-sharing request through the engine: SharingRequestHandler
// hands the launch request to the winstation driver on the engine's queue,
// whose set-information class 42 passes it to the seamless channel driver
// opened against it, which queues it for the host; the channel is polled
// into the driver. Then the host's seamless packets arrive, the launch ends
// (or not) and readiness is asked again. Byte 0: bit 0 seamless mode of the
// context, bit 1 the host's start record first, bit 2 the launch ends, bit 3
// in success. Then the application's name and command line, each ended by
// a NUL; the rest is the host's packets.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "../support/wd_chain.h"
#include "channels/twi/twi.h"
#include "engine/core/driver_sections.h"
#include "engine/core/engine_object.h"
#include "engine/core/request_layer.h"
#include "engine/core/session_sharing.h"
#include "platform/host_paths.h"
#include "runtime/module.h"
#include "wd/wdrxp/wd.h"

namespace {

// What the engine's status handler does with the seamless channel's word.
int32_t status(void*, int32_t s) {
  if (s == kTwiStatusSeamlessLogin) SetSeamlessLoggedIn();
  return 0;
}

void keepOffUserData() {
  static bool done = [] {
    std::string dir =
        (std::filesystem::temp_directory_path() / ("sharing_request_fuzz." + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    platform::HostPaths::setRootForTesting(dir);
    return true;
  }();
  (void)done;
}

std::string takeText(const uint8_t*& at, const uint8_t* end) {
  const uint8_t* p = at;
  while (p < end && *p) ++p;
  std::string s(reinterpret_cast<const char*>(at), size_t(p - at));
  at = p < end ? p + 1 : end;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RXPEngSession engine{};
  if (size < 1 || size > 65536) return 0;
  keepOffUserData();
  const uint8_t flags = data[0];
  const uint8_t* at = data + 1;
  const uint8_t* end = data + size;
  std::string name = takeText(at, end);
  std::string line = takeText(at, end);

  DllLink lower = fuzzsupport::WdChain::link();
  DllLink wdLink{};
  WdData* wd = fuzzsupport::WdChain::open(&wdLink, &lower);
  if (!wd) return 0;
  uint16_t length = 0;

  Twi_resetForTest();
  static DllLink twiLink{};
  if (TwiVdLoad(&twiLink, nullptr) != 0) std::abort();
  VdOpenBlock open{"", &wdLink, 0, nullptr, status, &engine};
  length = 0;
  static DllLink* links[kWdChannels] = {};
  std::fill(std::begin(links), std::end(links), nullptr);
  if (ModuleCall(&twiLink, DLLxOPEN, &open, &length) == 0 &&
      SeamlessLoad(&Twi_channel().context, &engine, flags & 1) == 0) {
    links[Twi_channel().channel] = &twiLink;
    WdInformation table{9, links, sizeof links, 0};
    length = kWdInfoBlockLength;
    WdSetInformation(wd, &table, &length);
    Eng_state().wdLink = wdLink;
    Eng_setFlag(ENG_FLAG_WD_LOADED);
    if (flags & 2) {
      // Start record: agent and seamless version 3, every host flag.
      const uint8_t start[] = {1, 17, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0};
      TwiDataArrival(nullptr, nullptr, start, uint16_t(sizeof start));
    }
    (void)ConsiderSessionSharing();
    int16_t sent = SharingRequestHandler(name.c_str(), line.c_str());
    if ((sent == 0) != SessionSharing_requestRunning()) std::abort();  // running exactly when sent
    for (int i = 0; i < 64 && ModuleCall(&twiLink, DLLxPOLL, nullptr, nullptr) == 0; ++i) {
    }
    if (at < end) TwiDataArrival(nullptr, nullptr, at, uint16_t(end - at));
    for (int i = 0; i < 64 && ModuleCall(&twiLink, DLLxPOLL, nullptr, nullptr) == 0; ++i) {
    }
    if (flags & 4) SeamlessSessionJoined(flags & 8);
    (void)ConsiderSessionSharing();
    SeamlessSessionJoined(0);
    if (SessionSharing_requestRunning()) std::abort();
    Eng_clearFlag(ENG_FLAG_WD_LOADED);
    Eng_state().wdLink = DllLink{};
  }
  ResetSeamlessLoggedIn();
  length = 0;
  ModuleCall(&twiLink, DLLxCLOSE, nullptr, &length);
  Twi_resetForTest();
  WdClose(wd);
  return 0;
}
