// Version 3 packets: parts' payloads from the front, a header block read
// backwards from the end.

#include <algorithm>
#include <cstring>

#include "runtime/log/trace.h"
#include "wd/compress/v3_internal.h"

namespace {

// Writes an entry so that reading backwards from `*hp` gives `bytes` in order.
void putEntry(uint8_t* body, uint32_t* hp, const uint8_t* bytes, uint32_t n) {
  // The first byte of the entry lands at the highest free address and later ones below it, so
  // `*hp` ends on the entry's last byte and the next entry goes beneath.
  for (uint32_t i = 0; i < n; ++i) body[--*hp] = bytes[i];
}

// Builds one descriptor byte (channel in the top six bits, then the completes and compressed
// flags) followed by the count in 7-bit groups, low group first, with 0x80 meaning another
// follows. Count 300 becomes 0xAC, 0x02: 44 plus the continuation bit, then 2. The array holds
// three groups, the same limit ExpandPacket reads, so count must stay below 2,097,152.
void putPartEntry(uint8_t* body, uint32_t* hp, uint8_t channel, bool completes, bool compressed, uint32_t count) {
  uint8_t e[4];
  uint32_t n = 0;
  e[n++] = uint8_t(channel << 2 | (completes ? 2 : 0) | (compressed ? 1 : 0));
  do {
    e[n] = uint8_t(count & 0x7F);
    count >>= 7;
    if (count) e[n] |= 0x80;
    ++n;
  } while (count);
  putEntry(body, hp, e, n);
}

}  // namespace

// Resets the whole session, then builds reducer memory if `reduce` is set. The 4 coders sized here
// must agree with the 4 that FillPacketWithVirtualWrites announces in its first packet.
void V3SendSessionInit(V3SendSession* s, uint32_t p, uint32_t stagingLength, bool reduce) {
  *s = V3SendSession();
  s->stagingLength = stagingLength;
  s->reductionActive = reduce;
  if (reduce) {
    s->memory.assign(V3QuerySize(p, 4), 0);
    V3Init(s->memory.data(), p, 4, 1);
    s->maxPacketInput = 1u << p;
  }
}

// Packs as many pending writes as fit into `body`, payload growing up from `pp` and header entries
// growing down from `hp`. Progress is kept in each write's `sent`, so a write too large for one
// packet resumes in the next call. Returns false with both outputs zero when `room` is under 16.
bool FillPacketWithVirtualWrites(V3SendSession* s, std::span<V3PendingWrite> writes, uint8_t* body, uint32_t room,
                                 uint32_t* consumed, uint32_t* length) {
  *consumed = *length = 0;
  if (room < 16) return false;
  RXP_TRACE(kTraceWdCompress, kTraceWdInfo, "----------------- SND %ld (%ld) -------------------------\n",
            long(s->packetCounter), long(room));
  ++s->packetCounter;
  V3State* st = s->reductionActive ? V3StateOf(s->memory.data()) : nullptr;
  uint32_t hp = room, pp = 0, taken = 0;
  // The receiver must know the number of coders before any assignment or compressed part, so this
  // entry is placed first, at the very end of the packet where reading begins.
  if (st && !st->initialised) {
    uint8_t e[4] = {kV3SpecialCommand, 1, V3_DEFINE_NR_OF_CODERS, 4};
    putEntry(body, &hp, e, 4);
    V3DefineCoders(st, 4, s->stagingLength);
  }
  for (V3PendingWrite& w : writes) {
    if (w.sent >= w.length) continue;
    // The 16 bytes cover the worst case of one round: 5 for a coder assignment, 4 for the part
    // entry, and some left for payload.
    if (hp - pp < 16) break;
    uint32_t rest = w.length - w.sent;
    if (st) {
      // Keeps the input taken by one packet at or below 2^p - 1 bytes when a reducer exists.
      if (taken + 1 >= s->maxPacketInput) break;
      rest = std::min(rest, s->maxPacketInput - 1 - taken);
    }
    const uint8_t* src = w.data + w.sent;
    uint8_t ch = w.channel & 0x3F;
    // Marker 2 means try to compress and 1 means plain copy. It is stored in the write, so the
    // choice carries over to the packets that hold the rest of it.
    if (w.marker == 0) w.marker = st ? 2 : 1;
    bool compress = w.marker == 2;
    // At high output speed, a channel that recently compressed badly is probed before reducer time
    // is spent on it. Each passing probe lowers the counter, so six passes take it from 6 to 0 and
    // probing stops; a failing probe sets it back to 6.
    if (compress && s->outputSpeed > 99999 && s->suppression[ch]) {
      uint32_t fit = std::min(hp - pp, rest);
      if (fit >= 450) {
        // True when at most 449 bytes would be left over for a later packet. The probe then covers
        // all of `rest`, and a failure marks the write itself as plain copy so its tail is not
        // probed again.
        bool whole = !(rest > (hp - pp) + 449);
        if (DataLooksCompressible(src, whole ? rest : fit)) {
          --s->suppression[ch];
        } else {
          s->suppression[ch] = 6;
          compress = false;
          RXP_TRACE(kTraceWdCompress, kTraceWdInfo, "SUPPRESSING COMPRESSION TO SAVE CPU");
          if (whole) w.marker = 1;
        }
      } else if (s->suppression[ch] == 6) {
        s->suppression[ch] = 5;
        compress = false;
      }
    }
    uint32_t used = 0, count = 0;
    bool compressed = false;
    if (compress) {
      // `channelCoder` holds the coder number plus one, so zero means unassigned. The assignment
      // is written before the part entry, so the reader meets it first.
      if (!s->channelCoder[ch]) {
        uint8_t coder = ch == 10 ? 0 : 1;
        uint8_t e[5] = {kV3SpecialCommand, 2, V3_ASSIGN_CODER_TO_CHANNEL, ch, coder};
        putEntry(body, &hp, e, 5);
        s->channelCoder[ch] = uint8_t(coder + 1);
      }
      uint32_t in = 0, out = 0;
      // The capacity leaves 4 bytes free for the largest part entry, which keeps `pp` from passing
      // `hp` once that entry is written.
      V3Reducer(st, ch, uint8_t(s->channelCoder[ch] - 1), src, rest, body + pp, hp - pp - 4, &in, &out);
      if (out == 0) break;
      // Saving less than a quarter on a sizeable result turns probing on for this channel: 1000
      // bytes in and 751 out sets the counter to 6, while 750 out does not.
      if (out > 336 && out > in * 3 / 4) s->suppression[ch] = 6;
      // For a compressed part the count is the input length, not the payload length; the receiver
      // learns the payload length from what its expander consumes.
      if (out <= in) {
        compressed = true;
        used = in;
        count = in;
        pp += out;
      } else {
        RXP_TRACE(kTraceWdCompress, kTraceWdInfo, "OutputVirtualWrite: REVERT TO COPY (%ld > %ld)\n", long(out),
                  long(in));
        // The reducer has already taken these bytes in, so the receiver must do the same. The odd
        // count tells it to: 100 bytes in and 105 out sends the 100 raw bytes with count 201. The
        // copy fits because `in` is smaller than `out`.
        std::memcpy(body + pp, src, in);
        used = in;
        count = in * 2 + 1;
        pp += in;
      }
    } else {
      used = std::min(rest, hp - pp - 4);
      std::memcpy(body + pp, src, used);
      // An even count marks a copy that bypassed the reducer, so the receiver leaves its own
      // history alone as well.
      count = used * 2;
      pp += used;
    }
    w.sent += used;
    taken += used;
    putPartEntry(body, &hp, ch, w.sent == w.length, compressed, count);
    RXP_TRACE(kTraceWdCompress, kTraceWdInfo,
              "OutputVirtualWrite: [%ld to %ld] from %d, Blocknr = %ld, dataLength = %ld, headerLength = %d\n",
              long(w.sent - used), long(w.sent), int(ch), long(s->packetCounter), long(used), int(room - hp));
    // An unfinished write ends the packet, so that later writes cannot overtake its remaining
    // bytes.
    if (w.sent < w.length) break;
  }
  if (pp > hp) {
    RXP_TRACE(kTraceWdCompress, kTraceWdError, "FillPacketWithVirtualWrites: FATAL OVERRUN %p < %p\n",
              static_cast<void*>(body + hp), static_cast<void*>(body + pp));
    return false;
  }
  // Closes the gap between payload and header; the regions may overlap, hence memmove. With room
  // 1400, `pp` 500 and `hp` 1390, the packet shrinks to 510 bytes. The reader starts from the end,
  // so the header needs no fixed position.
  std::memmove(body + pp, body + hp, room - hp);
  *length = pp + (room - hp);
  *consumed = taken;
  return true;
}

// Sizes the memory for up to 32 coders and clears assignments and slots. How many coders are
// really in use comes later from the peer, through V3_DEFINE_NR_OF_CODERS.
void V3ExpandSessionInit(V3ExpandSession* s, uint32_t p, uint32_t bufferLength2) {
  s->memory.assign(V3QuerySize(p, 32), 0);
  V3Init(s->memory.data(), p, 32, 0);
  s->expansionActive = true;
  s->bufferLength2 = bufferLength2;
  std::memset(s->channelCoder, 0, sizeof s->channelCoder);
  s->codersDefined = 0;
  s->packetCounter = 0;
  for (V3SavedSlot& slot : s->slots) {
    slot.held = slot.state = 0;
    slot.buffer.assign(bufferLength2 + 16, 0);
  }
}

// Walks the header entries from the end while consuming payload from the front, and lists the
// output as slabs. Slabs can point into `packet`, into saved slots or into their own storage, so
// the packet must outlive them and they must be used before the next call. On false, `*count`
// stays 0, though session state may already have changed.
bool ExpandPacket(V3ExpandSession* s, const uint8_t* packet, uint32_t length, V3Slab* slabs, uint32_t capacity,
                  uint32_t* count) {
  RXP_TRACE(kTraceWdCompress, kTraceWdInfo, "----------------- RCV %ld (%ld) -------------------------\n",
            long(s->packetCounter), long(length));
  ++s->packetCounter;
  *count = 0;
  // Slot states are 0 free, 1 handed out and 2 still collecting. Slots handed out by the previous
  // call are released here, which ends the life of slabs pointing at them.
  for (V3SavedSlot& slot : s->slots)
    if (slot.state == 1) slot.state = 0;
  if (length < 2) return true;
  V3State* st = s->memory.empty() ? nullptr : V3StateOf(s->memory.data());
  bool active = s->expansionActive && st;
  uint32_t hp = length, pp = 0, n = 0;
  capacity = std::min(capacity, kV3SlabListSize);
  auto slab = [&](const uint8_t* d, uint32_t l) {
    slabs[n].data = d;
    slabs[n].length = l;
    ++n;
  };
  // Emits a 4-byte prefix with a little-endian length that counts the channel byte plus the data:
  // 300 data bytes give 301, stored as 0x2D, 0x01. `data` points into the slab itself, so copying
  // the slab elsewhere leaves the pointer on the old one.
  auto header = [&](uint32_t len, uint8_t ch) {
    V3Slab& h = slabs[n++];
    h.storage[0] = 0x31;
    h.storage[1] = uint8_t(len);
    h.storage[2] = uint8_t(len >> 8);
    h.storage[3] = ch;
    h.data = h.storage;
    h.length = 4;
  };
  while (hp - pp > 1) {
    uint8_t last = packet[hp - 1];
    if (last == kV3SpecialCommand) {
      uint32_t l = packet[hp - 2];
      // The first test must precede the second, since `hp - 3 - l` is unsigned and would wrap. The
      // second stops an entry from reaching into payload already consumed.
      if (hp < 3 + l || hp - 3 - l < pp) {
        RXP_TRACE(kTraceWdCompress, kTraceWdError, "ExpandPacket: Corrupt data length %d\n", int(l));
        return false;
      }
      uint32_t sub = packet[hp - 3];
      const uint8_t* prm = packet + hp - 4;  // parameters run backwards
      // Moving past the entry before looking at the command lets an unrecognized one be skipped by
      // its length alone.
      hp -= 3 + l;
      switch (sub) {
        case V3_DEFINE_NR_OF_CODERS:
          // A nonzero `codersDefined` makes a second definition an error. If V3DefineCoders fails
          // it stays 0, and every later coder assignment is then rejected.
          if (l < 1 || !active || s->codersDefined) {
            RXP_TRACE(kTraceWdCompress, kTraceWdError,
                      "ExpandPacket: ILLEGAL USE OF V3_DEFINE_NR_OF_CODERS - FATAL ERROR\n");
            return false;
          }
          RXP_TRACE(kTraceWdCompress, kTraceWdInfo, "ExpandPacket: Define nr of decoders = %d\n", int(prm[0]));
          if (V3DefineCoders(st, prm[0], s->bufferLength2)) s->codersDefined = prm[0];
          else
            RXP_TRACE(kTraceWdCompress, kTraceWdError,
                      "ExpandPacket: Finish initialization failure, nr of decoders = %d\n", int(prm[0]));
          break;
        case V3_ASSIGN_CODER_TO_CHANNEL:
          if (l < 2 || !active) {
            RXP_TRACE(kTraceWdCompress, kTraceWdError,
                      "ExpandPacket: ILLEGAL USE OF V3_ASSIGN_CODER_TO_CHANNEL - FATAL ERROR\n");
            return false;
          }
          RXP_TRACE(kTraceWdCompress, kTraceWdInfo, "ExpandPacket: Assign channel %d to decoder %d\n", int(prm[0]),
                    int(prm[-1]));
          if (prm[-1] >= s->codersDefined || prm[0] > 63) return false;
          s->channelCoder[prm[0]] = uint8_t(prm[-1] + 1);
          break;
        case V3_SPECIAL_TENVEX_CODERS:
          if (l < 3 || !active) {
            RXP_TRACE(kTraceWdCompress, kTraceWdError,
                      "ExpandPacket: ILLEGAL USE OF V3_ASSIGN_CODER_TO_CHANNEL - FATAL ERROR\n");
            return false;
          }
          RXP_TRACE(kTraceWdCompress, kTraceWdInfo,
                    "ExpandPacket: Init special tenvex %d coders starting at %d, level = %d\n", int(prm[-1]),
                    int(prm[0]), int(prm[-2]));
          s->channelCoder[kV3ChannelTenvex] = uint8_t(prm[0] + 1);
          if (((prm[0] + prm[-1]) & 0xFF) > s->codersDefined) return false;
          break;
        case V3_LIGHTWEIGHT_OBJECT_COMPRESSION:
        case V3_HEAVYWEIGHT_OBJECT_COMPRESSION:
          if (!active) {
            if (sub == 3)
              RXP_TRACE(kTraceWdCompress, kTraceWdError,
                        "ExpandPacket: ILLEGAL USE OF V3_LIGHTWEIGHT_OBJECT_COMPRESSION - FATAL ERROR\n");
            else
              RXP_TRACE(kTraceWdCompress, kTraceWdError,
                        "ExpandPacket: ILLEGAL USE OF V3_HEAVYWEIGHT_OBJECT_COMPRESSION - FATAL ERROR\n");
            return false;
          }
          V3SetLightweight(st, sub == 3);
          break;
        default:
          RXP_TRACE(kTraceWdCompress, kTraceWdError, "ExpandPacket: Unrecognized special command %d\n", int(sub));
      }
      continue;
    }
    uint32_t value = 0, at = hp - 1, groups = 0;
    for (;;) {
      // Accepts at most three groups and refuses to read below `pp`, where the payload already
      // consumed lies.
      if (groups == 3 || at == 0 || at - 1 < pp) {
        RXP_TRACE(kTraceWdCompress, kTraceWdError, "ExpandPacket: Corrupt data length %d\n", int(value));
        return false;
      }
      uint8_t b = packet[--at];
      value |= uint32_t(b & 0x7F) << (7 * groups++);
      if (!(b & 0x80)) break;
    }
    hp = at;
    uint8_t ch = last >> 2;
    bool compressed = last & 1, completes = last & 2;
    RXP_TRACE(kTraceWdCompress, kTraceWdInfo,
              "ExpandPacket: channel = %d, length = %d, compressed = %d, completed = %d, Blocknr = %ld\n", int(ch),
              int(value), int(compressed), int(completes), long(s->packetCounter));
    const uint8_t* data;
    uint32_t dataLength;
    if (compressed) {
      if (!active) {
        RXP_TRACE(kTraceWdCompress, kTraceWdError, "ExpandPacket: EXPANSION NOT ENABLED (1) - FATAL ERROR\n");
        return false;
      }
      if (!s->channelCoder[ch]) {
        RXP_TRACE(kTraceWdCompress, kTraceWdError, "ExpandPacket: UNDEFINED DECODER\n");
        return false;
      }
      uint32_t used;
      if (!V3Expander(st, ch, uint8_t(s->channelCoder[ch] - 1), packet + pp, packet + hp, value, &used, &data,
                      &dataLength)) {
        RXP_TRACE(kTraceWdCompress, kTraceWdError, "ExpandPacket: EXPANDER DATA ERROR\n");
        return false;
      }
      // The compressed length is not transmitted, so `pp` advances by what the expander reports,
      // after checking that this stays below the header.
      if (pp + used > hp) {
        RXP_TRACE(kTraceWdCompress, kTraceWdError, "ExpandPacket: CONSUMED LENGTH %ld TOO LONG\n", long(used));
        return false;
      }
      pp += used;
      if (ch == kV3ChannelTenvex) ch = kV3ChannelTenvexOut;
    } else {
      dataLength = value / 2;
      if (dataLength > hp - pp) {
        RXP_TRACE(kTraceWdCompress, kTraceWdError, "ExpandPacket: COPY LENGTH %d TOO LONG\n", int(dataLength));
        return false;
      }
      data = packet + pp;
      pp += dataLength;
      // An odd count means the sender's reducer saw these bytes before they were sent raw. Running
      // the reducer here without an output buffer brings this side's history level, and it must
      // take every byte or later parts would decode against different data.
      if (value & 1) {
        if (!active) {
          RXP_TRACE(kTraceWdCompress, kTraceWdError, "ExpandPacket: EXPANSION NOT ENABLED (2) - FATAL ERROR\n");
          return false;
        }
        if (ch == kV3ChannelTenvex || !s->channelCoder[ch]) return false;
        uint32_t in, out;
        V3Reducer(st, ch, uint8_t(s->channelCoder[ch] - 1), data, dataLength, nullptr, 0, &in, &out);
        if (in != dataLength) return false;
      }
    }
    // One part can add three slabs: prefix, saved bytes and new bytes. Checking for all three here
    // lets the code below append without further tests.
    if (n >= 110 || n + 3 > capacity) {
      RXP_TRACE(kTraceWdCompress, kTraceWdError, "ExpandPacket: TOO MANY SLABS\n");
      return false;
    }
    // History data has done its work by passing through the coder, so nothing is delivered.
    if (ch == kV3ChannelHistory) continue;
    // Command data is passed on without a prefix and without being gathered in a slot, whatever
    // its completes flag says.
    if (ch == kV3ChannelCommands) {
      if (dataLength) slab(data, dataLength);
      continue;
    }
    V3SavedSlot* slot = nullptr;
    int slotIndex = -1;
    // A new slot is opened just when this search finds none, so a channel has at most one
    // collecting slot.
    for (int i = 0; i < 5; ++i)
      if (s->slots[i].state == 2 && s->slots[i].buffer[0] == ch) slot = &s->slots[i], slotIndex = i;
    if (completes) {
      // `held` includes the channel byte in `buffer[0]`; without a slot, 1 stands for it. A slot
      // holding 201 plus 100 new bytes gives 301. The limit comes from the two-byte length in the
      // prefix.
      uint32_t total = (slot ? slot->held : 1) + dataLength;
      if (total > 0xFFFF) return false;
      header(total, ch);
      if (slot) {
        RXP_TRACE(kTraceWdCompress, kTraceWdInfo,
                  "ExpandPacket: Complete saved slot %d, current length = %d, extra length = %ld\n", slotIndex,
                  int(slot->held), long(dataLength));
        if (slot->held > 1) slab(slot->buffer.data() + 1, slot->held - 1u);
        // State 1 rather than 0 keeps later parts of this packet from reusing a buffer that a slab
        // now points into.
        slot->state = 1;
      } else {
        RXP_TRACE(kTraceWdCompress, kTraceWdInfo, "ExpandPacket: Whole thing length = %ld\n", long(dataLength));
      }
      if (dataLength) slab(data, dataLength);
    } else if (slot) {
      if (slot->held + dataLength > slot->buffer.size()) {
        RXP_TRACE(kTraceWdCompress, kTraceWdError, "ExpandPacket: SAVED SLOT OVERFLOW %d\n", slotIndex);
        return false;
      }
      RXP_TRACE(kTraceWdCompress, kTraceWdInfo,
                "ExpandPacket: Add to saved slot %d, current length = %d, added length = %ld\n", slotIndex,
                int(slot->held), long(dataLength));
      // The bytes must be copied because the slot outlives this call, while `data` need not.
      std::memcpy(slot->buffer.data() + slot->held, data, dataLength);
      slot->held = uint16_t(slot->held + dataLength);
    } else {
      for (int i = 4; i >= 0; --i) {
        V3SavedSlot& f = s->slots[i];
        if (f.state != 0) continue;
        if (1 + dataLength > f.buffer.size()) {
          RXP_TRACE(kTraceWdCompress, kTraceWdError, "ExpandPacket: SAVED SLOT OVERFLOW %d\n", i);
          return false;
        }
        f.buffer[0] = ch;
        std::memcpy(f.buffer.data() + 1, data, dataLength);
        f.held = uint16_t(1 + dataLength);
        f.state = 2;
        RXP_TRACE(kTraceWdCompress, kTraceWdInfo, "ExpandPacket: New saved slot %d,  length = %ld\n", i,
                  long(dataLength));
        break;
      }
    }
  }
  *count = n;
  return true;
}
