#pragma once
// Video contexts: sets of orientation, viewport, scroll-mode and keyboard
// settings the host switches at once. A block is a 16-bit count and that
// many entries of a 16-bit type and a 32-bit value (little-endian); only
// the low 8 bits of each are used.

#include <cstddef>
#include <cstdint>
#include <vector>

struct VdoContextEntry {
  uint8_t type, value;
};

// The entries of a block, read within its length: a count that runs past
// the block is cut to the entries it holds (and logged).
std::vector<VdoContextEntry> VdoContext_parse(const uint8_t* block, size_t length);

// The process-wide default context (21 entries); its zoom entry follows the
// screen's zoom before each use.
std::vector<VdoContextEntry>& VdoContext_default();

// The id of the context applied last (0 at start).
int32_t& VdoContext_lastId();
