// Version dispatch of the common reducer and expander entry points.

#include <algorithm>

#include "wd/compress/wd_compress.h"

// Only the two size queries answer 0 for an unknown version. The init, reduce and expand entries
// below take every version but 1 as version 2, so a caller has to check the size first.
uint32_t ReducerQuerySize(uint32_t version, uint32_t p, uint32_t s) {
  if (version == 1) return V1ReducerQuerySize(p, s);
  if (version == 2) return V2ReducerQuerySize(p);
  return 0;
}

uint32_t ExpanderQuerySize(uint32_t version, uint32_t p) {
  if (version == 1) return V1ExpanderQuerySize(p);
  if (version == 2) return V2ExpanderQuerySize(p);
  return 0;
}

void ReducerInit(uint32_t version, WdRing* ring, uint32_t p, uint32_t s, uint8_t* memory, uint32_t bufferSize) {
  if (version == 1) V1ReducerInit(ring, p, s, memory, bufferSize);
  else V2ReducerInit(ring, p, memory, bufferSize);
}

void ExpanderInit(uint32_t version, WdRing* ring, uint32_t p, uint8_t* memory, uint32_t bufferSize) {
  if (version == 1) V1ExpanderInit(ring, p, memory);
  else V2ExpanderInit(ring, p, memory);
}

void ReducerReduce(uint32_t version, WdRing* ring, WdReduceOutput* out) {
  if (version == 1) V1Reducer(ring, out);
  else V2Reducer(ring, out);
}

uint32_t ExpanderExpand(uint32_t version, const uint8_t* packet, uint32_t length, WdRing* ring) {
  return version == 1 ? V1Expander(packet, length, ring) : V2Expander(packet, length, ring);
}

// Hands out pointers into the ring, not copies, so the bytes must be used before the next
// expansion writes over them. second and secondLength are set only when 2 is returned.
int ExpanderGetOutput(WdRing* ring, uint8_t** first, uint32_t* firstLength, uint8_t** second,
                      uint32_t* secondLength) {
  uint32_t pending = ring->WR - ring->WB;
  if (pending == 0) return 0;
  if (pending > ring->size) {
    ring->WR = ring->WB;
    return 0;
  }
  uint32_t at = ring->WB & ring->mask;
  // With size 1024, WB 1000 and WR 1060, head is 24 and the other 36 bytes start at the ring's
  // beginning.
  uint32_t head = std::min(pending, ring->size - at);
  *first = ring->memory + at;
  *firstLength = head;
  int segments = 1;
  if (head < pending) {
    *second = ring->memory;
    *secondLength = pending - head;
    segments = 2;
  }
  // Marks all output as taken, which gives V1Expander its full room again.
  ring->WB = ring->WR;
  ring->WL += pending;
  return segments;
}
