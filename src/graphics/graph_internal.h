#pragma once
// Shared by the graphics layer's own files; not for callers of the layer.

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "graphics/graph.h"
#include "runtime/log/trace.h"

// Trace class of the graphics layer's records.
constexpr int kTraceGraphics = 0x10000;
#define GRAPH_TRACE(format, ...) RXP_TRACE(kTraceGraphics, 1, format __VA_OPT__(, ) __VA_ARGS__)

namespace graphics {

// Every allocation of the layer goes through here so that tests can make the
// n-th one fail and check that nothing is left behind.
void* allocZeroed(size_t bytes);
void* allocRaw(size_t bytes);
void release(void* p);
// Test hook: the allocation after `n` more succeed fails (negative: never).
void failAllocationAfter(long n);
// Test hook: combines whose result has more rectangles than this fail as
// an overflow would (at most, and by default, the 32-bit count's limit).
void setRegionCountLimit(size_t most);

const GraphHostServices& host();

// The change of a drawn rectangle, for the screen refresh; memory contexts
// are ignored.
void addDirtyRect(HGDC gdc, int32_t x, int32_t y, int32_t width, int32_t height);

// Guards the dirty lists of window contexts: drawing records into them on the
// engine's thread while the texture upload on the screen queue resets them.
std::recursive_mutex& dirtyListMutex();

// A bitmap from the cache (ordinary or device request).
int32_t allocateBitmap(int32_t width, int32_t height, int32_t depth, bool device, int32_t defaultTableDepth,
                       const uint32_t* tableSource, GBitmap** out);
int32_t releaseBitmap(GBitmap** bitmap);

// Whether `table` (entries, no count word; null means none) stands for the
// same colours as the context's palette.
bool tableMatchesPalette(const uint32_t* table, uint32_t tableCount, HGDC gdc);

// The line renderer behind GDC_flush.
uint32_t drawPendingLines(HGDC gdc);

// A growable scratch buffer that never shrinks.
struct Scratch {
  uint8_t* data = nullptr;
  size_t size = 0;
  bool reserve(size_t bytes);
};

}  // namespace graphics
