// Feeds arbitrary bytes to the browser datagram checks as each reply the
// client waits for, then takes a master address and an answer block out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "transport/nr/nr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  // An exact-size copy, so that any read past the datagram is caught.
  std::vector<uint8_t> copy(data, data + size);
  const int length = int(size);
  for (uint8_t expected : {kBrCmdMaster, kBrCmdData, kBrCmdPingReply}) {
    if (Br_checkDatagram(copy.data(), length, expected) != 0) continue;
    uint8_t master[kWsAddrSize];
    Br_masterFromReply(copy.data(), length, master);
    uint8_t answer[kNrAnswerBlock];
    int answerLength = 0;
    if (Br_answerFromData(copy.data(), length, answer, &answerLength) == 0 && answerLength > kNrAnswerBlock)
      __builtin_trap();
  }
  return 0;
}
