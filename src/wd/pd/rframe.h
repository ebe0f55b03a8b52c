#pragma once
// The reliable-framing driver "RFrame": a 2-byte length header in front of
// every packet once the handshake is complete, and reassembly of frames on
// input.

#include <cstdint>

#include "runtime/module.h"
#include "wd/pd/pd_frame.h"

int32_t RfLoad(DllLink* link, void* zero);

struct RFrameState {
  uint8_t* frameBuffer;
  uint16_t frameLimit;
  uint32_t phase;  // 0 low length byte, 1 high length byte, 2 body
  uint16_t bodyPosition;
  uint16_t frameLength;
  uint16_t passThrough;
  uint16_t priorityBits;
};

// The one instance (tests drive it directly).
PdInstance* RFrame_instance();
