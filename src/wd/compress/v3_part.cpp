// One part of the version 3 stream: V3Reducer and V3Expander.

#include <algorithm>

#include "runtime/log/trace.h"
#include "wd/compress/v3_internal.h"

uint32_t V3Reducer(V3State* st, uint8_t channel, uint8_t coder, const uint8_t* input, uint32_t length,
                   uint8_t* output, uint32_t room, uint32_t* consumed, uint32_t* produced) {
  *consumed = *produced = 0;
  // With a null output there is no room limit. *produced and the result then stay 0, and the
  // caller learns the progress from *consumed alone.
  if (output && room < 7) return 0;
  if (coder >= st->codersDefined) return 0;
  if (!st->mode) v3RemakeSymbolRanks(st, coder);
  v3PartStart(st);
  // The part is cut to what is left of the ring, so it does not wrap. With 100 bytes left, a
  // 300-byte input reports at most 100 in *consumed, and the caller has to offer the rest again.
  // V3Expander refuses such a count instead.
  length = std::min(length, st->ringSize - st->writePos);
  bool tenvex = channel == kV3ChannelTenvex;
  // The Tenvex pass cannot cut a command; it takes the part only when the
  // worst case (two bytes per byte) fits.
  if (tenvex && output && room < 2 * length + 32) return 0;
  RXP_TRACE(kTraceWdCompress, kTraceWdInfo,
            "V3Reducer: ENTER chan = %d, inStr = %d, inp len = %ld, max out len = %ld, coder = %d\n", int(channel),
            int(st->inString), long(length), long(room), int(coder));
  st->input = input;
  st->inPos = 0;
  st->inLimit = length;
  st->w = wdbits::Writer(output);
  st->reducing = 1;
  // A string left open by the part before is settled first, with one bit. 0 means it goes on, and
  // the length of the further match follows. 1 means the next byte differs or the source has
  // reached the ring's end, so nothing more is copied.
  if (st->inString && length) {
    uint32_t src = st->stringSource;
    if (src < st->ringSize && st->ring[src] == input[0]) {
      st->w.put(0, 1);
      uint32_t h = v3MatchLength(st, src, 0);
      putStringLengthExt(st->w, h);
      st->stringLeft = h;
    } else {
      st->w.put(1, 1);
      st->stringLeft = 0;
    }
  } else if (st->inString) {
    length = 0;  // nothing to code keeps the open string for the next part
  }
  if (length) {
    st->inString = 0;
    if (tenvex) {
      st->bytesToMake = int32_t(length);
      ExpandTenvexData(st);
    } else {
      // Stop at a token start while a token, the word and an open string's
      // length still fit in the room.
      v3ReduceRun(st, coder, length, output ? room - 12 : SIZE_MAX);
    }
    // A negative stringLeft means no string is open. Zero or more makes the next part that has
    // input begin with the continuation bit.
    st->inString = st->stringLeft >= 0;
  }
  // The flush comes before pos is read, so that *produced also counts a last, partly filled byte.
  st->w.flushToByte();
  st->reducing = 0;
  *consumed = st->inPos;
  *produced = output ? uint32_t(st->w.pos) : 0;
  RXP_TRACE(kTraceWdCompress, kTraceWdInfo, "V3Reducer: EXIT bytes consumed = %d, inString = %d\n",
            int(*consumed), int(st->inString));
  return *produced;
}

bool V3Expander(V3State* st, uint8_t channel, uint8_t coder, const uint8_t* input, const uint8_t* limit,
                uint32_t count, uint32_t* consumed, const uint8_t** data, uint32_t* length) {
  st->parserError = st->expanderError = 0;
  *consumed = *length = 0;
  *data = nullptr;
  v3PartStart(st);
  if (count > st->ringSize - st->writePos) {
    RXP_TRACE(kTraceWdCompress, kTraceWdError, "V3Expander: WRAP ERROR distance = %ld, nrOfBytesToMake = %ld\n",
              long(st->ringSize - st->writePos), long(count));
    st->expanderError = kV3ErrWrap;
    return false;
  }
  bool tenvex = channel == kV3ChannelTenvex;
  if (coder >= st->codersDefined || (tenvex && st->codersDefined < 20)) {
    st->expanderError = kV3ErrTooFewCoders;
    RXP_TRACE(kTraceWdCompress, kTraceWdError, "V3Expander: EXPANDER ERROR %d\n", st->expanderError);
    return false;
  }
  st->r = wdbits::Reader(input, limit > input ? size_t(limit - input) : 0);
  st->bytesToMake = int32_t(count);
  uint32_t start = st->writePos;
  // A failed restart leaves *data null and both counts 0. Failures after the expansion return
  // false with all three filled in, so callers must go by the result. *data points into the ring
  // and is not a copy.
  if (st->inString && !v3RestartExpander(st)) return false;
  RXP_TRACE(kTraceWdCompress, kTraceWdInfo, "V3Expander: ENTER string length = %d\n", int(st->stringLeft));
  if (tenvex) ExpandTenvexData(st);
  else ExpandBytes(st, coder, int32_t(count));
  st->inString = st->stringLeft >= 0;
  *consumed = uint32_t(st->r.bytesConsumed());
  *data = st->ring + start;
  *length = st->writePos - start;
  if (st->expanderError) {
    RXP_TRACE(kTraceWdCompress, kTraceWdError, "V3Expander: EXPANDER ERROR %d\n", st->expanderError);
    return false;
  }
  if (st->parserError) {
    RXP_TRACE(kTraceWdCompress, kTraceWdError, "V3Expander: TENVEX PARSER ERROR %d\n", st->parserError);
    return false;
  }
  // A remainder here sets neither error field; the false result is the only signal.
  if (st->bytesToMake != 0) {
    RXP_TRACE(kTraceWdCompress, kTraceWdError, "V3Expander: TERMINATION ERROR\n");
    return false;
  }
  if (*length > st->maxVirtualWrite) {
    RXP_TRACE(kTraceWdCompress, kTraceWdError, "V3Expander: Generated too much data (%ld bytes)\n", long(*length));
    st->expanderError = kV3ErrTooMuch;
    return false;
  }
  return true;
}
