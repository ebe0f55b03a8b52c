// What pcsc-lite hands the card-presence thread: the reader list's
// multi-string and the status records' event states. Byte 0 splits the
// input: that many bytes (mod the rest) are the reader list as
// SCardListReaders wrote it, and every 4 bytes after them an event state of
// one record. The names must stay inside the buffer and be at most ten; a
// record's next current state must be present or empty, never "changed".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "smartcard/card/bai_wired_card.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t rest = size - 1;
  size_t listSize = rest ? data[0] % (rest + 1) : 0;
  std::vector<char> list(data + 1, data + 1 + listSize);
  auto names = BAIWiredCard::splitReaderNames(list.data(), list.size());
  size_t total = 0;
  for (const auto& n : names) total += n.size() + 1;
  if (names.size() > BAIWiredCard::kMaxReaders || total > list.size() + 1) abort();

  const uint8_t* states = data + 1 + listSize;
  size_t count = (rest - listSize) / 4;
  std::vector<SCARD_READERSTATE> records(count);
  if (count) std::memset(records.data(), 0, count * sizeof(SCARD_READERSTATE));
  bool anyPresent = false;
  for (size_t i = 0; i < count; ++i) {
    uint32_t v;
    std::memcpy(&v, states + 4 * i, 4);
    records[i].dwEventState = v;
    anyPresent = anyPresent || (v & SCARD_STATE_PRESENT);
  }
  bool present = BAIWiredCard::cardInserted(records.data(), records.size());
  if (present != anyPresent) abort();
  for (const auto& r : records) {
    if (r.dwCurrentState & SCARD_STATE_CHANGED) abort();
    if (!(r.dwCurrentState & (SCARD_STATE_PRESENT | SCARD_STATE_EMPTY))) abort();
  }
  return 0;
}
