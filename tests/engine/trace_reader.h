/*
 * Parsing starts in collect, or in a test's own sink, which hands flushed segments to
 * parseSegment. That function appends to a TraceDump, so one dump can gather several segments in
 * the order they were delivered. messagesOf and countDefinitions then search the finished dump.
 */
#pragma once
// Reads trace segments back into records, the way a viewer would.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/log/trace.h"
#include "runtime/log/trace_buffer.h"

namespace enginetest {

struct TraceRecord {
  bool event = false;
  uint16_t id = 0;  // without the header bit
  uint16_t word = 0;
  uint16_t length = 0;
  uint16_t type = 0;
  uint32_t value = 0;  // events
  uint64_t tick = 0;
  std::vector<uint8_t> payload;

  // Stops at the first empty string, so strings placed after an empty one are not returned.
  std::vector<std::string> strings() const {  // type 4
    std::vector<std::string> out;
    size_t i = 0;
    while (i < payload.size() && payload[i] != 0) {
      std::string s(reinterpret_cast<const char*>(payload.data() + i));
      i += s.size() + 1;
      out.push_back(s);
    }
    return out;
  }
  // Little-endian read. The caller must make sure that off + 3 lies inside the payload.
  uint32_t u32(size_t off) const {
    return uint32_t(payload[off]) | uint32_t(payload[off + 1]) << 8 | uint32_t(payload[off + 2]) << 16 |
           uint32_t(payload[off + 3]) << 24;
  }
};

struct TraceDump {
  std::vector<TraceRecord> records;  // filler units skipped
  uint64_t lost = 0;
  bool malformed = false;
};

inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Walks 16-byte units. A payload record takes its header plus the length rounded up: length 20
// gives n = 2, so i moves on by 3. Filler is skipped without being stored.
inline void parseSegment(TraceDump& d, const uint8_t* u, uint32_t units, uint32_t lost) {
  d.lost += lost;
  for (uint32_t i = 0; i < units;) {
    const uint8_t* h = u + size_t(i) * 16;
    uint16_t id = le16(h);
    TraceRecord r;
    r.word = le16(h + 2);
    std::memcpy(&r.tick, h + 8, 8);
    if (!(id & 0x8000)) {
      ++i;
      if (id == kAeRecFiller) continue;
      r.event = true;
      r.id = id;
      r.value = uint32_t(h[4]) | uint32_t(h[5]) << 8 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 24;
      d.records.push_back(r);
      continue;
    }
    r.id = uint16_t(id & 0x7FFF);
    r.length = le16(h + 4);
    r.type = le16(h + 6);
    uint32_t n = (r.length + 15u) / 16u;
    // A record may not cross the end of its segment. Parsing stops here, and the records already
    // read stay in the dump.
    if (i + 1 + n > units) {
      d.malformed = true;
      return;
    }
    r.payload.assign(h + 16, h + 16 + r.length);
    d.records.push_back(std::move(r));
    i += 1 + n;
  }
}

// Flushes the current segment and every ready one into a dump.
inline TraceDump collect() {
  TraceDump d;
  Ae_Trace_FlushCurrentSegment(
      [&](const uint8_t* u, uint32_t n, uint32_t lost) { parseSegment(d, u, n, lost); });
  return d;
}

// Events are left out because they may carry the same number as a message.
inline std::vector<TraceRecord> messagesOf(const TraceDump& d, uint16_t id) {
  std::vector<TraceRecord> out;
  for (auto& r : d.records)
    if (!r.event && r.id == id) out.push_back(r);
  return out;
}

// Definitions (id 9) whose format equals fmt.
inline size_t countDefinitions(const TraceDump& d, const std::string& fmt) {
  size_t n = 0;
  for (auto& r : d.records)
    if (!r.event && r.id == kAeRecDefinition && r.strings().size() == 5 && r.strings()[4] == fmt) ++n;
  return n;
}

}  // namespace enginetest
