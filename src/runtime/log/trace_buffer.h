#pragma once
// The record buffer behind the trace writer: four segments of 16-byte units
// and the stream counter. The file side (settings, flush thread, .trc files)
// drives it through the calls below; tests read segments back the same way.

#include <cstdint>
#include <functional>

struct AeTraceBufferSettings {
  uint32_t bufferSize = 1000000;  // bytes; used only when 10,240 to 1,024,000,000
  uint32_t flushPercent = 70;     // used only when 1 to 100
  bool noLoss = true;             // writers wait for a free segment instead of dropping
  bool vaLogging = true;          // false turns Ae_Trace_Message records off
};

constexpr uint32_t kAeTraceSegments = 4;

enum AeSegmentState : uint32_t {
  kSegFree = 0,
  kSegFilling = 1,
  kSegReady = 2,
  kSegFull = 3,
  kSegWriting = 4,
};

// Allocates the buffer (every unit a filler event), sets up the segments,
// marks the library initialised and turns the tracing flag on.
// Returns false when already initialised or out of memory.
bool Ae_Trace_StartBuffer(const AeTraceBufferSettings& settings);
// Stops accepting records (terminating), then frees everything. Trace points
// keep their ids: ids are never reused within a process.
void Ae_Trace_StopBuffer();
// The library accepts records (initialised, not terminating).
bool Ae_Trace_IsAccepting();
// Stop accepting records without freeing (the start of termination).
void Ae_Trace_MarkTerminating();

// Called when a segment becomes ready or full (wakes the flush thread).
void Ae_Trace_SetFlushWaker(void (*waker)());

// Receives one segment's records: unitCount units from units (a multiple of
// 16 bytes, little-endian records) and the number of records it lost.
using AeTraceSegmentSink = std::function<void(const uint8_t* units, uint32_t unitCount, uint32_t lost)>;

// Writes every ready or full segment, oldest first, under the flush lock, and
// frees it.
void Ae_Trace_WriteReadySegments(const AeTraceSegmentSink& sink);
// Marks the current segment ready when it holds records, then writes the
// ready segments.
void Ae_Trace_FlushCurrentSegment(const AeTraceSegmentSink& sink);
// Marks every segment that holds records ready (termination).
void Ae_Trace_MarkAllReady();
// Takes (and clears) the lost counts still held by segments; termination
// writes them after the last segments, since a free segment that only lost
// records is never marked ready.
uint32_t Ae_Trace_TakeLostCounts();
// First unit of the new current segment, or -1 when none is free and NoLoss is off.
int64_t Ae_Trace_SwitchSegment();

// Facts for the file side and for tests.
uint32_t Ae_Trace_UnitsPerSegment();
uint32_t Ae_Trace_SegmentState(uint32_t index);
uint32_t Ae_Trace_SegmentFlushThreshold(uint32_t index);
uint16_t Ae_Trace_NextMessageId();
