#pragma once
// A recording winstation driver and helpers that open the Tenvex driver and
// build host commands.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "channels/tenvex/tenvex.h"

namespace twtest {

struct FakeWd {
  std::vector<std::vector<uint8_t>> sent;  // class 34 payloads (without the length word)
  std::vector<std::vector<uint8_t>> displayInfo;  // class 41
  int disconnects = 0;
  uint8_t protocolVersion = 1;
};
FakeWd& wd();

// Loads and opens the driver against the fake WD; the channel state.
TwChannelState* openDriver(DllLink* link);
void closeDriver(DllLink* link);

std::vector<uint8_t> initCommand(uint8_t version, uint32_t id, uint8_t mode, uint32_t w, uint32_t h, uint32_t cachePower,
                                 uint32_t handlePower, uint32_t maxObject, uint32_t minDisk,
                                 const std::vector<uint8_t>& caps = {});
// A complete init with a small cache: 2^16 bytes, 2^8 handles, objects <= 4096.
TwChannelState* openAndInit(DllLink* link, uint32_t minDisk = 0, const std::vector<uint8_t>& caps = {});
void dispatch(const std::vector<uint8_t>& packet);
std::vector<uint8_t> object(uint8_t code, const std::vector<uint8_t>& bytes);

}  // namespace twtest
