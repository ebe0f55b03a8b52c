#pragma once
// The version 3 state block and coder layout, shared by the coder, the
// Tenvex-aware pass and the packet layer.

#include <cstddef>
#include <cstdint>

#include "wd/compress/bits.h"
#include "wd/compress/v3.h"

constexpr int kTraceWdCompress = 0x100;
constexpr int kTraceWdInfo = 1;
constexpr int kTraceWdError = -1;
constexpr uint32_t kV3StateBytes = 448;
constexpr uint32_t kV3CoderBytes = 836;
constexpr uint32_t kV3ExtraCoderBytes = 860;

struct V3Code {
  uint8_t length, bits, extra, mask;
};

struct V3Coder {
  uint8_t rankToSym[256];
  uint8_t symToRank[256];
  uint8_t ptr[9];
  uint8_t pad;
  uint16_t countdown;
  uint16_t interval;
  uint16_t freq[9];
  V3Code codes[9];
  uint8_t decode[256];  // expander: by the next 8 bits, code and extra bits' length | class << 4
};
static_assert(sizeof(V3Coder) <= kV3CoderBytes);

struct V3HuffNode {
  uint32_t count;
  uint8_t parent;
  uint8_t bit;
};

struct V3Tenvex {
  uint8_t level = 0;
  uint8_t colourSize = 0;
  uint8_t objectCmd = 0;
  uint8_t objectClass = 0;
  int32_t objectLeft = 0;
  uint8_t kind = 0, type = 0, compression = 0, runState = 0;
  int32_t pixelsLeft = 0;
  int8_t runMode = 1;
  int32_t u = 0;
};

struct V3State {
  uint8_t initialised = 0;
  uint8_t mode = 0;
  uint32_t codersMade = 0;
  uint32_t codersDefined = 0;
  uint32_t p = 0;
  uint8_t* ringArea = nullptr;
  uint8_t* ring = nullptr;
  uint32_t ringSize = 0;
  uint32_t posMask = 0;
  uint32_t* contexts = nullptr;
  uint32_t hashMask = 0, hashShift = 0, contextMask = 0;
  uint32_t writePos = 0;
  int64_t stringLeft = -1;
  uint8_t inString = 0;
  uint32_t stringSource = 0;
  uint32_t maxVirtualWrite = 0;
  int32_t bytesToMake = 0;
  uint8_t lightweight = 0;
  uint8_t reducing = 0;  // inside V3Reducer, also for an expander's history pass
  V3Tenvex tvx;
  int parserError = 0;
  int expanderError = 0;
  // reducer input
  const uint8_t* input = nullptr;
  uint32_t inPos = 0, inLimit = 0;
  wdbits::Writer w{nullptr};
  wdbits::Reader r{nullptr, 0};
  V3HuffNode nodes[16];
};
static_assert(sizeof(V3State) <= kV3StateBytes);

V3Coder* v3Coder(V3State* st, uint8_t coder);
// An expander keeps only a coder's rank-to-symbol order; this remakes the
// symbol-to-rank order from it before the expander runs a reducer pass.
void v3RemakeSymbolRanks(V3State* st, uint8_t coder);
void v3ExpandRun(V3State* st, uint8_t coder, uint32_t n, const char* where);
// Codes up to n input bytes; with `stop`, it ends at the first token that
// would start once the output has reached that many bytes.
void v3ReduceRun(V3State* st, uint8_t coder, uint32_t n, size_t stop = SIZE_MAX);
uint32_t v3MatchLength(V3State* st, uint32_t cand, uint32_t pos);
void v3PartStart(V3State* st);
void putStringLengthExt(wdbits::Writer& w, uint32_t h);
bool v3RestartExpander(V3State* st);
