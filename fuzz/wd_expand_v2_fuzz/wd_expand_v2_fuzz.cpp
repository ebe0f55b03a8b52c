// Feeds packets to a version 2 expander (see support/ring_expand.h). Both
// builds run and must agree.
#include "../support/ring_expand.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzsupport::onEachBuild([&] {
    return fuzzsupport::expandPackets(2, data, size, [](WdRing& ring, uint32_t p, std::vector<uint8_t>& mem) {
      mem.resize(V2ExpanderQuerySize(p) + 16);
      V2ExpanderInit(&ring, p, mem.data());
    });
  });
  return 0;
}
