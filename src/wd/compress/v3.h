#pragma once
// Compression version 3: per-channel adaptive rank/Huffman coders over a
// shared context-predicting ring, with a packet header block read backwards
// from the packet's end. Channel 61 is expanded field by field along the
// Tenvex command stream.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

constexpr uint8_t kV3ChannelTenvex = 61;
constexpr uint8_t kV3ChannelTenvexOut = 9;
constexpr uint8_t kV3ChannelHistory = 60;
constexpr uint8_t kV3ChannelCommands = 63;
constexpr uint8_t kV3SpecialCommand = 0xF8;
enum : uint8_t {
  V3_DEFINE_NR_OF_CODERS = 0,
  V3_ASSIGN_CODER_TO_CHANNEL = 1,
  V3_SPECIAL_TENVEX_CODERS = 2,
  V3_LIGHTWEIGHT_OBJECT_COMPRESSION = 3,
  V3_HEAVYWEIGHT_OBJECT_COMPRESSION = 4,
};
// Expander error numbers; 96 and 97 guard memory the stream must not reach.
enum : int {
  kV3ErrStringGroups = 1,
  kV3ErrStringTooLong = 2,
  kV3ErrTooFewCoders = 96,
  kV3ErrStringSource = 97,
  kV3ErrWrap = 98,
  kV3ErrTooMuch = 99,
};

struct V3State;  // lives at the start of the caller's memory

uint32_t V3QuerySize(uint32_t p, uint32_t n);
void V3Init(uint8_t* memory, uint32_t p, uint32_t n, int mode);  // mode 1 reducer, 0 expander
V3State* V3StateOf(uint8_t* memory);
bool V3DefineCoders(V3State* st, uint32_t n, uint32_t maxVirtualWrite);
uint32_t V3CodersDefined(const V3State* st);
uint32_t V3RingSize(const V3State* st);
void V3SetLightweight(V3State* st, bool on);
int V3ExpanderError(const V3State* st);
int V3ParserError(const V3State* st);

// Codes as much of the input as fits; output null: history only.
uint32_t V3Reducer(V3State* st, uint8_t channel, uint8_t coder, const uint8_t* input, uint32_t length,
                   uint8_t* output, uint32_t room, uint32_t* consumed, uint32_t* produced);
bool V3Expander(V3State* st, uint8_t channel, uint8_t coder, const uint8_t* input, const uint8_t* limit,
                uint32_t count, uint32_t* consumed, const uint8_t** data, uint32_t* length);
void ExpandBytes(V3State* st, uint8_t coder, int32_t n);
uint8_t ExpandByte(V3State* st, uint8_t coder);
bool DataLooksCompressible(const uint8_t* bytes, uint32_t length);
void MakeHuffmanCodes(V3State* st, uint8_t coder);
// The code of one class of a coder: {length, bits in sending order from the LSB}.
void V3CoderCode(V3State* st, uint8_t coder, int cls, uint8_t* length, uint8_t* bits);
uint8_t V3CoderRank(V3State* st, uint8_t coder, uint8_t symbol);

// Tenvex-aware pass; in a reducer state it codes (a host-side reducer for tests
// and test hosts), in an expander state it expands.
void ExpandTenvexData(V3State* st);
void ContinueTenvexObject(V3State* st);

// ---- packets ----

// A virtual write waiting to be sent: the winstation driver's send queue
// hands these over. `channel` is the wire channel (0-31, 63 for the command
// stream); `sent` moves forward as parts leave; `marker` 0 undecided, 1 store,
// 2 compress.
struct V3PendingWrite {
  uint8_t channel = 0;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t sent = 0;
  uint8_t marker = 0;
};

struct V3SendSession {
  std::vector<uint8_t> memory;  // reducer state (empty: no reduction)
  bool reductionActive = false;
  uint32_t maxPacketInput = 0;   // 2^p
  uint32_t stagingLength = 5000;  // BufferLength2
  uint32_t outputSpeed = 0;
  uint8_t channelCoder[64] = {};  // coder + 1, 0 none yet
  uint8_t suppression[64] = {};
  uint32_t packetCounter = 0;
};
void V3SendSessionInit(V3SendSession* s, uint32_t p, uint32_t stagingLength, bool reduce);
bool FillPacketWithVirtualWrites(V3SendSession* s, std::span<V3PendingWrite> writes, uint8_t* body,
                                 uint32_t room, uint32_t* consumed, uint32_t* length);

struct V3Slab {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint8_t storage[4] = {};
};

struct V3SavedSlot {
  uint16_t held = 0;
  uint16_t state = 0;  // 0 free, 2 in use, 1 completed in the previous packet
  std::vector<uint8_t> buffer;
};

struct V3ExpandSession {
  std::vector<uint8_t> memory;  // expander state
  bool expansionActive = false;
  uint32_t bufferLength2 = 5000;
  uint8_t channelCoder[64] = {};
  uint32_t codersDefined = 0;
  uint32_t packetCounter = 0;
  V3SavedSlot slots[5];
};
constexpr uint32_t kV3SlabListSize = 116;
void V3ExpandSessionInit(V3ExpandSession* s, uint32_t p, uint32_t bufferLength2);
bool ExpandPacket(V3ExpandSession* s, const uint8_t* packet, uint32_t length, V3Slab* slabs,
                  uint32_t capacity, uint32_t* count);
