// The preview run-length code: every input expands, and to exactly the
// size its records stand for.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "channels/twi/twi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return 0;
  uint8_t* out = nullptr;
  uint32_t n = 0;
  // A refused input ends here, with any buffer already handed out released first; freeing a null
  // pointer does nothing.
  if (!TWI_ExpandPreviewRLE(data, uint32_t(size), &out, &n)) {
    std::free(out);
    return 0;
  }
  uint64_t expected = 0;
  // A record is a count byte and up to four data bytes, repeated count + 1 times: 02 AA BB CC DD
  // stands for 12 bytes. A cut-off last record repeats what it has, or nothing.
  for (size_t i = 0; i < size; i += 5) {
    size_t bytes = size - i - 1 < 4 ? size - i - 1 : 4;
    for (uint32_t k = 0; k <= data[i]; ++k) {
      if (bytes && std::memcmp(out + expected, data + i + 1, bytes) != 0) std::abort();
      expected += bytes;
    }
  }
  if (expected != n) {
    std::fprintf(stderr, "expanded %u bytes, records stand for %llu\n", n, (unsigned long long)expected);
    std::abort();
  }
  std::free(out);
  return 0;
}
