#pragma once
// LSB-first bit packing used by every version of the coded stream.

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace wdbits {

// Writes bits from the least significant up into bytes; the caller keeps
// the output within its room.
struct Writer {
  uint8_t* out;
  size_t pos = 0;  // whole bytes written
  uint64_t acc = 0;
  unsigned count = 0;  // bits in acc

  explicit Writer(uint8_t* o) : out(o) {}
  void put(uint32_t value, unsigned bits) {
    if (!out) {  // no output: only counts
      count += bits;
      pos += count >> 3;
      count &= 7;
      return;
    }
    acc |= uint64_t(value & ((bits == 32) ? 0xFFFFFFFFu : ((1u << bits) - 1))) << count;
    count += bits;
    while (count >= 8) {
      out[pos] = uint8_t(acc);
      ++pos;
      acc >>= 8;
      count -= 8;
    }
  }
  // Bytes used once the pending bits are flushed.
  size_t bytesUsed() const { return pos + (count + 7) / 8; }
  size_t bitsWritten() const { return pos * 8 + count; }
  void flushToByte() {
    if (count) {
      if (out) out[pos] = uint8_t(acc);
      ++pos;
      acc = 0;
      count = 0;
    }
  }
  void flushToWord() {
    flushToByte();
    if (pos & 1) {
      if (out) out[pos] = 0;
      ++pos;
    }
  }
};

// Reads bits LSB-first; bits past the end read as zero and mark overrun.
// `next` counts every byte loaded into acc, the zeros past the end too, so
// the bits consumed are next * 8 - count.
struct Reader {
  const uint8_t* in;
  size_t length;
  size_t next = 0;  // next byte to load
  uint64_t acc = 0;
  unsigned count = 0;

  Reader(const uint8_t* p, size_t n) : in(p), length(n) {}
  // Leaves at least 57 bits in acc.
  void refill() {
    if (count > 56) return;
    if (next + 8 <= length) [[likely]] {
      // Whole-word load: bytes already in acc are reloaded with the same
      // bits, so acc ends as the byte loop would leave it.
      acc |= base::loadLe64(in + next) << count;
      next += (63 - count) >> 3;
      count |= 56;
      return;
    }
    while (count <= 56) {
      uint64_t b = next < length ? in[next] : 0;
      acc |= b << count;
      ++next;
      count += 8;
    }
  }
  uint32_t peek(unsigned bits) {
    if (count < bits) refill();
    return uint32_t(acc & ((uint64_t(1) << bits) - 1));
  }
  // The low bits of acc without a refill; the caller made sure of `count`.
  uint32_t look(unsigned bits) const { return uint32_t(acc & ((uint64_t(1) << bits) - 1)); }
  void skip(unsigned bits) {
    acc >>= bits;
    count -= bits;
  }
  uint32_t get(unsigned bits) {
    if (bits == 0) return 0;
    uint32_t v = peek(bits);
    skip(bits);
    return v;
  }
  size_t consumedBits() const { return next * 8 - count; }
  // Nothing past the end was loaded, so nothing past it was consumed.
  bool overrun() const { return next > length && consumedBits() > length * 8; }
  size_t bytesConsumed() const { return (consumedBits() + 7) / 8; }
};

// Reader's bits as an expander's token loop holds them: the next byte as an
// address and the end of the addresses a whole word may be loaded from, so
// that four registers hold it. Near the end it falls back on Reader, which
// reads zero bits past the input (the address may then pass the input's
// end). `safe` is 0 for an input shorter than a word, even an empty one
// without an address.
struct RunReader {
  const uint8_t* in;
  size_t length;
  uintptr_t p, safe;
  uint64_t acc;
  unsigned count;
  explicit RunReader(const Reader& r)
      : in(r.in),
        length(r.length),
        p(uintptr_t(r.in) + r.next),
        safe(r.length >= 8 ? uintptr_t(r.in) + r.length - 7 : 0),
        acc(r.acc),
        count(r.count) {}
  Reader reader() const {
    Reader r(in, length);
    r.next = size_t(p - uintptr_t(in));
    r.acc = acc;
    r.count = count;
    return r;
  }
  // Leaves at least `need` (up to 57) bits in acc. Away from the end of the
  // input it always loads a word, so the hot loops take no branch on the
  // bit count there.
  [[gnu::always_inline]] void topUp(unsigned need) {
    if (p < safe) [[likely]] {
      acc |= base::loadLe64(reinterpret_cast<const uint8_t*>(p)) << count;
      p += (63 - count) >> 3;
      count |= 56;
    } else if (count < need) {
      *this = RunReader(refilled(reader()));
    }
  }
  static Reader refilled(Reader r) {
    r.refill();
    return r;
  }
  uint32_t look(unsigned bits) const { return uint32_t(acc & ((uint64_t(1) << bits) - 1)); }
  void skip(unsigned bits) {
    acc >>= bits;
    count -= bits;
  }
  size_t consumedBits() const { return size_t(p - uintptr_t(in)) * 8 - count; }
  // Bits past the end read as zero; a decoder that took any refuses its input.
  bool overrun() const { return consumedBits() > length * 8; }
  size_t bytesConsumed() const { return (consumedBits() + 7) / 8; }
};

inline unsigned bitLength(uint32_t v) { return v ? 32u - unsigned(__builtin_clz(v)) : 0u; }

}  // namespace wdbits
