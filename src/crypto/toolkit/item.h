#pragma once
#include <cstdint>

// A byte string that the toolkit reads or hands back: {pointer, length}.
struct CkItem {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};
