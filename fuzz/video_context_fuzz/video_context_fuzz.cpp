// A video-context block from the host: read within its length, never more
// entries than it holds, and the same entries whatever follows the last.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sdk/screen/video_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that a read past the block is caught.
  std::vector<uint8_t> block(data, data + size);
  std::vector<VdoContextEntry> entries = VdoContext_parse(block.data(), block.size());
  if (size >= 2 && entries.size() > (size - 2) / 6) std::abort();
  if (size >= 2 && entries.size() > size_t(block[0])) std::abort();
  block.push_back(0xff);
  std::vector<VdoContextEntry> longer = VdoContext_parse(block.data(), size);
  if (longer.size() != entries.size()) std::abort();
  for (size_t i = 0; i < entries.size(); ++i)
    if (longer[i].type != entries[i].type || longer[i].value != entries[i].value) std::abort();
  return 0;
}
