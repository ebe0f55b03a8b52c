// Host packets through the smart-card channel's data arrival into every
// handler, over a scripted PC/SC call table: byte 0 seeds what the scripted
// calls answer (results, sizes, reader states with hostile event states and
// ATR lengths for the readers message); then packets {u16 length, bytes},
// each followed by a poll and, every other one, a reader-status timer pass.
// The channel is bound before the first packet unless byte 0's top bit is set.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../../tests/support/null_winstation.h"
#include "channels/smartcard/vdscard/scard_vd.h"
#include "engine/core/status.h"

namespace {

uint8_t gSeed = 0;
// Moved on by answer() and establish() and reset for each input, so the scripted results repeat
// when an input is replayed.
uint32_t gCounter = 0;
std::vector<uint8_t> gOut;

// Of five counter values in a row, two fail and three succeed. With seed 0 the counter's 1 is a
// time-out, 2 to 4 succeed and 5 is a removed card.
uint32_t answer() {
  ++gCounter;
  switch ((gSeed + gCounter) % 5) {
    case 0:
      return 0x80100069;  // card removed
    case 1:
      return 0x8010000A;  // time-out
    default:
      return 0;
  }
}

// The comma expression stores the handle and returns 0, so a context is always granted: 0x100 when
// the counter is 0, then a new number each time.
uint32_t establish(uint32_t, const void*, const void*, uint32_t* c) { return *c = 0x100 + gCounter++, 0; }
uint32_t release(uint32_t) { return 0; }
// The 16 bytes are written even when the result is a failure.
uint32_t provider(uint32_t, const char*, uint8_t* g) { return std::memset(g, 0xAB, 16), answer(); }
// Shared by the calls that return names or bytes. The result is drawn first because answer() moves
// the counter that the size depends on.
uint32_t fillBytes(char* out, uint32_t* n) {
  uint32_t rc = answer();
  uint32_t want = (gSeed * 7u + gCounter * 13u) % 600;
  // A null buffer asks for the size only. The next call computes another one: with seed 1 a query
  // at counter 1 says 20, and a fill right after it wants 33 and is cut to the caller's 20.
  if (!out) return *n = want, rc;
  uint32_t give = *n < want ? *n : want;
  // Two closing zeros end the data like a multi-string, even when it was cut short. One byte has
  // room for one zero, and no bytes means no write.
  if (give) std::memset(out, 'r', give), out[give - 1] = 0;
  if (give > 1) out[give - 2] = 0;
  *n = give;
  return rc;
}
uint32_t listCards(uint32_t, const uint8_t*, const uint8_t*, uint32_t, char* out, uint32_t* n) { return fillBytes(out, n); }
// The count is in entries of 16 bytes, not in bytes, and runs from 0 to 3.
uint32_t listIfs(uint32_t, const char*, uint8_t* out, uint32_t* n) {
  uint32_t want = gSeed % 4;
  if (out) std::memset(out, 1, 16 * (*n < want ? *n : want));
  *n = out && *n < want ? *n : want;
  return answer();
}
uint32_t groups(uint32_t, char* out, uint32_t* n) { return fillBytes(out, n); }
uint32_t readers(uint32_t, const char*, char* out, uint32_t* n) {
  // The literal's own terminator is the second closing zero, so the size is 19. A shorter buffer
  // gets a cut list and still success.
  static const char kNames[] = "Reader A\0Reader B\0";
  if (!out) return *n = sizeof kNames, 0;
  uint32_t give = *n < sizeof kNames ? *n : uint32_t(sizeof kNames);
  std::memcpy(out, kNames, give);
  *n = give;
  return 0;
}
uint32_t statusChange(uint32_t, uint32_t, SCARD_READERSTATE* s, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    // Odd seeds set every bit. Even ones report a changed, present card with the counter in the
    // high half, where PC/SC keeps its event count.
    s[i].dwEventState = (gSeed & 1) ? 0xFFFFFFFF : (SCARD_STATE_CHANGED | SCARD_STATE_PRESENT | gCounter << 16);
    // The claimed length goes up to 39 and may exceed the array, while the fill below stops at the
    // array's real size.
    s[i].cbAtr = (gSeed + i * 11u + gCounter) % 40;
    std::memset(s[i].rgbAtr, 0x3B, sizeof s[i].rgbAtr);
  }
  return answer();
}
uint32_t locate(uint32_t, const char*, SCARD_READERSTATE* s, uint32_t count) { return statusChange(0, 0, s, count); }
// The card's handle uses the counter before answer() moves it, and is stored even when the connect
// then fails.
uint32_t connect(uint32_t, const char*, uint32_t, uint32_t, uint32_t* card, uint32_t* p) {
  *card = 0x200 + gCounter;
  *p = 2;
  return answer();
}
uint32_t reconnect(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t* p) { return *p = 1, answer(); }
uint32_t disconnect(uint32_t, uint32_t) { return answer(); }
uint32_t status(uint32_t, char* names, uint32_t* n, uint32_t* st, uint32_t* p, uint8_t* atr, uint32_t* atrLength) {
  *st = 0x34;
  *p = 2;
  // From 0 to 33 bytes, cut to the caller's room, so the caller's length must be set on entry.
  uint32_t a = gSeed % 34;
  if (*atrLength < a) a = *atrLength;
  std::memset(atr, 0x3B, a);
  *atrLength = a;
  return fillBytes(names, n);
}
uint32_t transaction(uint32_t) { return answer(); }
uint32_t endTransaction(uint32_t, uint32_t) { return answer(); }
uint32_t transmit(uint32_t, const SCA_IO_REQUEST*, const uint8_t*, uint32_t, SCA_IO_REQUEST* rp, uint8_t* r, uint32_t* n) {
  // The seed is one byte, so the reply is exactly that many bytes long, 0 to 255, unless the
  // caller's room is smaller.
  uint32_t want = gSeed % 260;
  if (*n < want) want = *n;
  std::memset(r, 0x90, want);
  *n = want;
  if (rp) rp->Protocol = 2;
  return answer();
}
uint32_t control(uint32_t, uint32_t, const void*, uint32_t, void* out, uint32_t size, uint32_t* got) {
  // No buffer means no bytes. Otherwise seed 120 gives 20, or 8 when the buffer holds 8.
  uint32_t want = out ? (gSeed % 50 < size ? gSeed % 50 : size) : 0;
  if (want) std::memset(out, 7, want);
  *got = want;
  return answer();
}
uint32_t getAttrib(uint32_t, uint32_t, uint8_t* v, uint32_t* n) { return fillBytes(reinterpret_cast<char*>(v), n); }
uint32_t setAttrib(uint32_t, uint32_t, const uint8_t*, uint32_t) { return answer(); }

// Output space runs out at counter 3, 10, 17 and so on. Reserving does not move the counter, so a
// retry fails until another scripted call has moved it.
int32_t reserve(void*, uint16_t) { return (gCounter % 7 == 3) ? CLIENT_ERROR_NO_SPACE : 0; }
int32_t append(void*, const uint8_t* b, uint16_t n) { return gOut.insert(gOut.end(), b, b + n), 0; }
int32_t write(void*) { return gOut.clear(), 0; }
// The smart card channel is 9.
constexpr null_wd::Options kWinstation{.number = null_wd::channel<9>,
                                       .maxOutBufSize = 600,
                                       .reserve = reserve,
                                       .append = append,
                                       .writeOut = write};
const ScardHostQueries kAllowed{[] { return true; }, [] { return false; }};

// The table is shared by the whole process, so it is filled once. The entries are set after
// SCA_Load, so they stand whatever the load put there.
void script() {
  static bool done = false;
  if (done) return;
  done = true;
  SCA_Load();
  ScaCallTable& t = Sca_callTable();
  t.establishContext = establish;
  t.releaseContext = release;
  t.getProviderId = provider;
  t.listCards = listCards;
  t.listInterfaces = listIfs;
  t.listReaderGroups = groups;
  t.listReaders = readers;
  t.getStatusChange = statusChange;
  t.locateCards = locate;
  t.connect = connect;
  t.reconnect = reconnect;
  t.disconnect = disconnect;
  t.status = status;
  t.beginTransaction = transaction;
  t.endTransaction = endTransaction;
  t.transmit = transmit;
  t.control = control;
  t.getAttrib = getAttrib;
  t.setAttrib = setAttrib;
  Scard_setHostQueries(&kAllowed);
}

// The first two bytes repeat the total of 28, so a change of size must change them too. Numbers
// are little-endian: code page 1252 becomes E4 04 00 00 at offset 16, and the reader count is at
// offset 24.
std::vector<uint8_t> bind(uint8_t command, uint32_t codePage, uint16_t readerCount) {
  std::vector<uint8_t> b = {28, 0, command, 0, 8, 0, 2, 0, 12, 0, 2, 0, 1, 0, 0, 0,
                            uint8_t(codePage), uint8_t(codePage >> 8), uint8_t(codePage >> 16), uint8_t(codePage >> 24),
                            8, 0, 1, 0, uint8_t(readerCount), uint8_t(readerCount >> 8), 0, 0};
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  script();
  gSeed = data[0];
  gCounter = 0;
  DllLink link{};
  SCardVdLoad(&link, nullptr);
  VdOpenBlock block{};
  block.winstation = null_wd::link(kWinstation);
  uint16_t blockSize = 0;
  if (ModuleCall(&link, 2, &block, &blockSize) != 0) return 0;
  SCardVDInst* inst = Scard_instance();
  if (!(data[0] & 0x80)) {
    auto request = bind(0, 0, 0);
    null_wd::gHook(link.pData, nullptr, request.data(), uint16_t(request.size()));
    ModuleCall(&link, 5, nullptr, nullptr);
    // Built only after the poll, since it sends back the code page and reader count the instance
    // holds by then.
    auto commit = bind(1, inst->codePage(), uint16_t(inst->readers.size()));
    null_wd::gHook(link.pData, nullptr, commit.data(), uint16_t(commit.size()));
    // Hand the host a context and a card for the handlers to reach.
    inst->hostContexts.insert(0x100);
    // The card belongs to context 0x100, entered just above; the two numbers have to agree.
    inst->hostCards[0x200] = 0x100;
  }
  size_t at = 1;
  // Each round uses at least the two length bytes, so even empty packets bring the loop to an end.
  // A single byte left over is ignored.
  for (int n = 0; at + 2 <= size; ++n) {
    size_t length = data[at] | data[at + 1] << 8;
    at += 2;
    // A length past the end takes what is left: 5 with three bytes remaining delivers three.
    if (length > size - at) length = size - at;
    // A copy of its own size, so a read past the packet leaves the allocation instead of landing
    // in the next packet.
    std::vector<uint8_t> packet(data + at, data + at + length);
    at += length;
    null_wd::gHook(link.pData, nullptr, packet.data(), uint16_t(packet.size()));
    inst->fatalError = 0;  // keep going past what would end a session
    ModuleCall(&link, 5, nullptr, nullptr);
    if (n & 1) SCVD_TimerQueryEvent_ReadersStatus(inst, nullptr);
    // Runs after the third packet, the sixth and so on, so its turns fall both with and without
    // the readers' pass.
    if (n % 3 == 2) SCVD_TimerQueryEvent_ResMngrRunning(inst, nullptr);
    ModuleCall(&link, 5, nullptr, nullptr);
  }
  // Every input whose open succeeded gets here. The link is a local, so a pointer to it must not
  // be used after the return.
  ModuleCall(&link, 3, nullptr, nullptr);
  return 0;
}
