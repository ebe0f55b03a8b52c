#pragma once
// The byte ring shared by the winstation driver's output path and the
// version 1 and 2 coders. Indices count up without wrapping; a position is
// an index taken modulo the size.

#include <cstdint>

struct WdRing {
  uint8_t* memory = nullptr;
  uint32_t size = 0;
  uint32_t mask = 0;
  uint32_t WB = 0;  // base: first byte not yet consumed / handed out
  uint32_t WR = 0;  // write index
  uint32_t WL = 0;  // write limit
};

// The first fields of an output buffer, as far as a reducer needs them.
struct WdReduceOutput {
  uint8_t* data = nullptr;
  uint16_t maxByteCount = 0;
  uint16_t byteCount = 0;
};

// Bad compressed input: the expander refuses it and leaves its ring as it was.
constexpr uint32_t kExpandFailed = 0xFFFF;
