// Hostile PC/SC answers under the access layer: the input scripts what
// pcsc-lite's status-change, status and reader-list calls write and return,
// and the layer's answers to its caller must stay inside the caller's
// buffers and records. Byte 0 picks the caller's buffer sizes; then three
// scripts, each {u8 flags, u32 result, u64 count, u8 length, bytes}:
// status change (count is the event state, bytes the ATR with its length
// as cbAtr), status (count the names' length, bytes the names; the ATR
// length is the flags' high nibble plus 30) and the reader list (count its
// length, bytes the list).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "channels/smartcard/sca/sca.h"
#include "channels/smartcard/sca/sca_pcsc.h"

namespace {

struct Answer {
  uint8_t flags = 0;
  uint32_t result = 0;
  uint64_t count = 0;
  std::vector<uint8_t> bytes;
};

Answer gChange, gStatus, gList;

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t u8() { return n ? (--n, *p++) : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(u8()) << (8 * i);
    return v;
  }
  uint64_t u64() { return u32() | (uint64_t(u32()) << 32); }
  Answer answer() {
    Answer a;
    a.flags = u8();
    a.result = (a.flags & 1) ? u32() : 0;
    a.count = u64();
    size_t len = u8();
    while (len-- && n) a.bytes.push_back(u8());
    return a;
  }
};

LONG change(SCARDCONTEXT, DWORD, SCARD_READERSTATE* s, DWORD count) {
  for (DWORD i = 0; i < count; ++i) {
    s[i].dwEventState = DWORD(gChange.count >> (i * 3));
    s[i].cbAtr = gChange.bytes.size() + ((gChange.flags >> 4) & 3) * (i + 1);
    if (!gChange.bytes.empty())
      std::memcpy(s[i].rgbAtr, gChange.bytes.data(), std::min(gChange.bytes.size(), sizeof s[i].rgbAtr));
  }
  return LONG(gChange.result);
}

LONG status(SCARDHANDLE, LPSTR names, LPDWORD namesLength, LPDWORD state, LPDWORD protocol, LPBYTE atr,
            LPDWORD atrLength) {
  size_t room = names ? *namesLength : 0;
  if (names && !gStatus.bytes.empty()) std::memcpy(names, gStatus.bytes.data(), std::min(room, gStatus.bytes.size()));
  *namesLength = DWORD(gStatus.count);
  *state = gStatus.flags;
  *protocol = gStatus.flags & 3;
  size_t al = 30 + (gStatus.flags >> 4);
  if (atr) std::memset(atr, 0x3B, std::min<size_t>(*atrLength, al));
  *atrLength = DWORD(al);
  return LONG(gStatus.result);
}

LONG list(SCARDCONTEXT, LPCSTR, LPSTR readers, LPDWORD length) {
  if (readers && !gList.bytes.empty())
    std::memcpy(readers, gList.bytes.data(), std::min<size_t>(*length, gList.bytes.size()));
  *length = DWORD(gList.count);
  return LONG(gList.result);
}

ScaPcscApi scripted() {
  ScaPcscApi a = Sca_systemPcsc();
  a.getStatusChange = change;
  a.status = status;
  a.listReaders = list;
  return a;
}

}  // namespace

// A broken promise to the caller: named on the way down.
#define check(ok)                                                        \
  do {                                                                   \
    if (!(ok)) {                                                         \
      std::fprintf(stderr, "sca_reader_state_fuzz: %s failed\n", #ok); \
      __builtin_trap();                                                  \
    }                                                                    \
  } while (0)

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    static const ScaPcscApi api = scripted();
    Sca_setPcsc(&api);
    SCA_InitCallTable(&Sca_callTable());
    Sca_callTable().available = 1;
    return true;
  }();
  (void)ready;
  Reader in{data, size};
  uint8_t sizes = in.u8();
  gChange = in.answer();
  gStatus = in.answer();
  gList = in.answer();

  // Status change over one to three records; their ATRs stay within 33.
  uint32_t count = 1 + (sizes & 3) % 3;
  SCA_READER_STATE records[3] = {{"A", 2, 0, 0x10, 0, {}, 0}, {"B", 2, 0, 0, 0, {}, 0}, {"C", 2, 0, 0x80, 0, {}, 0}};
  uint32_t rc = SCA_GetStatusChange(1, 0, records, count);
  for (uint32_t i = 0; i < count; ++i) {
    check(records[i].ATRByteCount <= MAX_ATR_SIZE);
    if (rc == 0 || rc == SCA_E_TIMEOUT) check(!(records[i].EventState & SCARD_STATE_EXCLUSIVE) || i == 2);
  }

  // Status: names and ATR within the buffers, a success's names well ended.
  uint32_t namesSize = 1 + ((sizes >> 2) & 15) * 4;
  std::vector<char> names(namesSize + 1, '\x7F');
  uint32_t nl = namesSize, state = 0, protocol = 0, al = kScaAtrSize;
  uint8_t atr[kScaAtrSize + 1];
  atr[kScaAtrSize] = 0xA5;
  names[namesSize] = '\x5A';
  rc = SCA_Status(7, (sizes & 0x40) ? nullptr : names.data(), &nl, &state, &protocol, atr, &al);
  check(atr[kScaAtrSize] == 0xA5 && names[namesSize] == '\x5A');
  if (rc == 0) {
    check(al <= kScaAtrSize && state <= 6);
    if (!(sizes & 0x40)) check(nl <= namesSize && (nl == 0 || (nl >= 2 && names[nl - 1] == 0 && names[nl - 2] == 0)));
  } else {
    check(al == 0 && state == 0 && protocol == 0);
  }

  // The reader list: within the buffer, a success ends with two zeros.
  uint32_t listSize = 1 + (sizes >> 4) * 8;
  std::vector<char> readers(listSize + 1, '\x7F');
  readers[listSize] = '\x5A';
  uint32_t rl = listSize;
  rc = SCA_ListReaders(1, nullptr, readers.data(), &rl);
  check(readers[listSize] == '\x5A');
  if (rc == 0) check(rl >= 1 && rl <= listSize && readers[rl - 1] == 0 && (rl == 1 || readers[rl - 2] == 0));
  else if (rc != SCA_E_INSUFFICIENT_BUFFER) check(rl == 0);
  rl = 5;
  SCA_ListReaders(1, nullptr, nullptr, &rl);
  return 0;
}
