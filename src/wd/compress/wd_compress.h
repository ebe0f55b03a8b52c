#pragma once
// Compression versions 1 and 2 of the winstation driver, behind the common
// entry points that dispatch on the negotiated version. Plain library calls on
// caller-supplied zeroed memory: usable from the driver and from host-side
// programs alike.

#include <cstddef>
#include <cstdint>

#include "wd/compress/ring.h"

uint32_t V1ReducerQuerySize(uint32_t p, uint32_t s);
uint32_t V1ExpanderQuerySize(uint32_t p);
uint32_t V2ReducerQuerySize(uint32_t p);
uint32_t V2ExpanderQuerySize(uint32_t p);

void V1ReducerInit(WdRing* ring, uint32_t p, uint32_t s, uint8_t* memory, uint32_t bufferSize);
void V1ExpanderInit(WdRing* ring, uint32_t p, uint8_t* memory);
void V2ReducerInit(WdRing* ring, uint32_t p, uint8_t* memory, uint32_t bufferSize);
void V2ExpanderInit(WdRing* ring, uint32_t p, uint8_t* memory);

void V1Reducer(WdRing* ring, WdReduceOutput* out);
void V2Reducer(WdRing* ring, WdReduceOutput* out);
// 0 on success, kExpandFailed when the packet is refused (ring unchanged).
uint32_t V1Expander(const uint8_t* packet, uint32_t length, WdRing* ring);
uint32_t V2Expander(const uint8_t* packet, uint32_t length, WdRing* ring);

uint32_t ReducerQuerySize(uint32_t version, uint32_t p, uint32_t s);
uint32_t ExpanderQuerySize(uint32_t version, uint32_t p);
void ReducerInit(uint32_t version, WdRing* ring, uint32_t p, uint32_t s, uint8_t* memory, uint32_t bufferSize);
void ExpanderInit(uint32_t version, WdRing* ring, uint32_t p, uint8_t* memory, uint32_t bufferSize);
void ReducerReduce(uint32_t version, WdRing* ring, WdReduceOutput* out);
uint32_t ExpanderExpand(uint32_t version, const uint8_t* packet, uint32_t length, WdRing* ring);

// Hands out what the expander made since the last call: 0, 1 or 2 segments.
int ExpanderGetOutput(WdRing* ring, uint8_t** first, uint32_t* firstLength, uint8_t** second,
                      uint32_t* secondLength);
