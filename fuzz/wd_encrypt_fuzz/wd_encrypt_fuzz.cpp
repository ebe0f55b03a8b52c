// Host packets into the two encryption protocol drivers. Byte 0 picks the
// driver (even: EncRC5 at the 40-bit level, odd: Encrypt); then packets of
// {u16 little-endian length, bytes}, each handed up from the framing driver,
// with a poll and a client write after each.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encrypt_host.h"
#include "wd/pd/encrc5.h"
#include "wd/pd/encrypt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  testhost::PdBench bench;
  bool rc5 = (data[0] & 1) == 0;
  if (rc5) {
    if (bench.start(Cr2Load, {"EncryptionLevelSession=RC5 (40 bit)", "C2_NoSeedGeneration=On"}, 600) != 0) return 0;
  } else if (bench.start(CrLoad, {}, 600) != 0) {
    return 0;
  }
  bench.handshake();
  size_t at = 1;
  int packets = 0;
  while (at + 2 <= size && packets++ < 64) {
    size_t n = size_t(data[at] | data[at + 1] << 8);
    at += 2;
    if (n > size - at) n = size - at;
    bench.input(std::vector<uint8_t>(data + at, data + at + n));
    at += n;
    bench.poll();
    bench.write(std::vector<uint8_t>(n % 40, 0x42));
  }
  bench.close();
  return 0;
}
