// Host packets into the two encryption protocol drivers. Byte 0 picks the
// driver (even: EncRC5 at the 40-bit level, odd: Encrypt). For EncRC5 the
// harness plays the host's side of the key exchange first (reset, the
// client's reply), so that the packets reach the keyed driver. Then steps
// of {op, u16 little-endian length, bytes}: op & 3 picks what the bytes are
// (0 a raw packet from the framing driver, 1 a data packet the host seals
// under its keys, 2 a key change of type 4 or 5 by bit 2, its challenge
// spoilt by bit 3, whose acknowledgement the host takes, 3 a client write
// that the host opens); a poll follows each step.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "encrypt_host.h"
#include "wd/pd/encrc5.h"
#include "wd/pd/encrypt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  testhost::PdBench bench;
  std::unique_ptr<testhost::Rc5Host> host;
  std::string error;
  bool rc5 = (data[0] & 1) == 0;
  if (rc5) {
    if (bench.start(Cr2Load, {"EncryptionLevelSession=RC5 (40 bit)", "C2_NoSeedFile=On", "C2_NoSeedGeneration=On"}, 600) != 0) return 0;
    bench.handshake();
    host = std::make_unique<testhost::Rc5Host>(testhost::DefaultOffer("RC5 (40 bit)"));
    std::vector<uint8_t> reset;
    if (!host->makeReset(&reset, &error)) std::abort();
    size_t before = bench.written.size();
    bench.input(reset);
    // The client answers a sound reset; the host then holds the same keys.
    if (bench.written.size() != before + 1 || !host->takeReply(bench.written.back(), &error)) std::abort();
  } else {
    if (bench.start(CrLoad, {}, 600) != 0) return 0;
    bench.handshake();
  }
  size_t at = 1;
  int steps = 0;
  while (at + 3 <= size && steps++ < 64) {
    uint8_t op = data[at];
    size_t n = size_t(data[at + 1] | data[at + 2] << 8);
    at += 3;
    if (n > size - at) n = size - at;
    std::vector<uint8_t> bytes(data + at, data + at + n);
    at += n;
    switch (host ? op & 3 : 0) {
      case 0:
        bench.input(bytes);
        break;
      case 1:
        if (host->seal(bytes, &error)) bench.input(bytes);
        break;
      case 2: {
        std::vector<uint8_t> change;
        size_t before = bench.written.size();
        if (host->makeKeyChange((op & 4) ? 5 : 4, &change, &error, op & 8)) {
          bench.input(change);
          if (bench.written.size() == before + 1) (void)host->takeAck(bench.written.back(), &error);
        }
        break;
      }
      default: {
        size_t before = bench.written.size();
        bench.write(bytes);
        if (bench.written.size() == before + 1) {
          std::vector<uint8_t> wire = bench.written.back();
          (void)host->open(wire, &error);
        }
        break;
      }
    }
    bench.poll();
    if (!host) bench.write(std::vector<uint8_t>(n % 40, 0x42));
  }
  bench.close();
  return 0;
}
