#pragma once
// Include in exactly one file of a fuzz target whose code waits with usleep
// for a real network: here every byte is ready, or never comes, so the wait
// returns at once.
#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "replay_traits.h"

#if defined(PORTIVO_FUZZ_REPLAY_TARGET)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
namespace {
[[maybe_unused]] const bool kAskedForInstantSleep =
    fuzzsupport::askTraits(&LLVMFuzzerTestOneInput, fuzzsupport::kInstantSleep);
}  // namespace

#else

extern "C" int usleep(useconds_t us) {
#if defined(PORTIVO_FUZZ_REPLAYER)
  if ((fuzzsupport::activeTraits() & fuzzsupport::kInstantSleep) == 0) {
    using Real = int (*)(useconds_t);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "usleep"));
    return real ? real(us) : 0;
  }
#endif
  (void)us;
  return 0;
}

#endif
