// The access layer against scripted PC/SC services: loading, the timed
// slots (a hung reader, late answers), contexts, capabilities and the
// conversions between the host's records and pcsc-lite's.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "channels/smartcard/sca/sca.h"
#include "channels/smartcard/sca/sca_pcsc.h"
#include "engine/core/ncs.h"
#include "engine/core/platform_object.h"
#include "runtime/driver/code_page.h"
#include "runtime/library_registry.h"
#include "scripted_pcsc.h"
#include "support/temp_dir.h"

using scatest::Gate;
using scatest::Script;
using scatest::ScriptedPcsc;

namespace {

// Both fixtures build on a temporary directory. ScaLayer serves tests that leave the call limit
// alone, ScaCalls those that may shorten it. Where PC/SC is scripted, the variables its lambdas
// capture by reference are declared before the ScriptedPcsc object and so outlive it.
class ScaLayer : public testsupport::TempDirTest {};
class ScaCalls : public testsupport::TempDirTest {
 protected:
  // The call limit holds for the whole process, so the 50 ms set by one test would cut off slower
  // calls in later ones. gtest runs TearDown after a fatal assertion too, so the limit is put back
  // in that case as well.
  void TearDown() override {
    Sca_setCallLimit(kScaCallLimit);
    TempDirTest::TearDown();
  }
};

// The engine's combined settings buffer with one section.
std::string profile(const std::string& section, const std::vector<std::string>& lines) {
  // Zeros inside the text are data here and the first byte already is one, so callers must pass
  // size() along with data().
  std::string out(1, '\0');
  out += "[" + section + "]0";
  out += '\0';
  for (const auto& l : lines) out += l + '\0';
  out += '\0';
  out += '\0';
  return out;
}

// The steps follow the engine's life: refusal before loading, registration by the start, removal
// by the stop. Since the call table stays available after the stop, the refusal at the top can be
// seen just as long as nothing in the process has loaded the layer.
TEST_F(ScaLayer, OrvscaIsRegisteredFromEngineStartToItsEndAndTheCallsOutliveIt) {
  // Before loading, every framed operation refuses and clears its outputs.
  uint32_t card = 7, protocol = 7;
  // Both outputs start at 7, so the zeros checked next show that the refusal wrote them.
  EXPECT_EQ(SCA_Connect(1, "r", 2, 3, &card, &protocol), 0x80100011u);
  EXPECT_EQ(card, 0u);
  EXPECT_EQ(protocol, 0u);

  PlatformObject* object = StartEngineMain(0, 0);
  ASSERT_NE(object, nullptr);
  const void* table = nullptr;
  ASSERT_EQ(LibRegistry_get("ORVSCA", nullptr, &table, nullptr), 0);
  EXPECT_EQ(table, &kScaExportTable);
  EXPECT_EQ(Sca_callTable().available, 1);
  EXPECT_EQ(StopEngineMain(object, 0), 0);
  EXPECT_NE(LibRegistry_find("ORVSCA", nullptr), 0);
  // The call table stays for callers that hold the operations.
  EXPECT_EQ(Sca_callTable().available, 1);

  // The exported table's slots are the operations, slot 19 the adapter.
  auto* t = &kScaExportTable;
  EXPECT_EQ(t->entries[0], reinterpret_cast<ScaProc>(SCA_GetCapability));
  EXPECT_EQ(t->entries[18], reinterpret_cast<ScaProc>(SCA_Transmit));
  EXPECT_EQ(t->entries[19], reinterpret_cast<ScaProc>(SCA_ControlAdapter));
  EXPECT_EQ(t->entries[24], reinterpret_cast<ScaProc>(SCA_SetCardTypeProviderName));
}

TEST_F(ScaLayer, FourOperationsAreNotProvidedWhateverTheArguments) {
  EXPECT_EQ(SCA_CancelTransaction(), 913u);
  EXPECT_EQ(SCA_CancelTransaction(1u, 2u), 913u);
  EXPECT_EQ(SCA_IsValidRMContext(0u), 913u);
  EXPECT_EQ(SCA_IsValidRMContext(0x1234u), 913u);
  EXPECT_EQ(SCA_GetCardTypeProviderName(nullptr), 913u);
  EXPECT_EQ(SCA_SetCardTypeProviderName(1u, "x", 3u), 913u);
}

// Each row gives the buffer size going in and the byte count coming out. Too small a buffer still
// learns the size needed: 2 bytes offered for type 0 give 0x80100008 and a count of 4. An unknown
// type sets the count to 0.
TEST_F(ScaLayer, CapabilitiesAnswerTheirSizesDataAndFailures) {
  ASSERT_EQ(SCA_Load(), 0);
  struct Case {
    const char* what;
    uint32_t type;
    bool withData;
    uint32_t size;
    uint32_t rc;
    uint32_t countOut;
    uint32_t word;  // u32 at offset 0 (types 0, 2) or 4 (type 1); ~0: untouched
  } cases[] = {
      {"support", 0, true, 4, 0, 4, 1},
      {"support, short buffer", 0, true, 2, 0x80100008, 4, ~0u},
      {"support, large buffer", 0, true, 8, 0, 4, 1},
      {"support, size query", 0, false, 0, 0, 4, ~0u},
      {"encoding, default page", 1, true, 8, 0, 8, 1252},
      {"encoding, size query", 1, false, 0, 0, 8, ~0u},
      {"special commands", 2, true, 4, 0, 4, 0x2},
      {"unknown type", 3, true, 4, 0x80100004, 0, ~0u},
  };
  for (const auto& c : cases) {
    // A word that still reads 0xEEEEEEEE proves that a refused call left even the bytes it had
    // room for alone.
    uint8_t data[8];
    std::memset(data, 0xEE, sizeof data);
    SCA_CAPABILITY cap{c.type, c.withData ? data : nullptr, c.size};
    EXPECT_EQ(SCA_GetCapability(&cap), c.rc) << c.what;
    EXPECT_EQ(cap.CapabilityDataByteCount, c.countOut) << c.what;
    uint32_t word;
    // The encoding answer has its code page at offset 4, behind a first byte of 1; the other types
    // have their word at the start.
    std::memcpy(&word, data + (c.type == 1 ? 4 : 0), 4);
    if (c.word == ~0u) EXPECT_EQ(word, 0xEEEEEEEEu) << c.what;
    else EXPECT_EQ(word, c.word) << c.what;
    if (c.type == 1 && c.rc == 0 && c.withData) { EXPECT_EQ(data[0], 1) << c.what; }
  }
  EXPECT_EQ(SCA_GetCapability(nullptr), 0x80100004u);

  // The code page: the setting, else the client's (949 for Korean input).
  uint8_t data[8] = {};
  SCA_CAPABILITY cap{1, data, 8};
  Eng_setKeyboardLayout(kKoreanImeLayout);
  ASSERT_EQ(SCA_GetCapability(&cap), 0u);
  uint32_t page;
  std::memcpy(&page, data + 4, 4);
  EXPECT_EQ(page, 949u);
  // The Korean layout is still set at this point, so 932 instead of 949 shows that the setting
  // outranks the client's input language.
  std::string p = profile("SmartCard", {"PCSCCodePage=932"});
  ASSERT_EQ(EngProfile_setCombinedBuffer(p.data(), p.size()), 1);
  ASSERT_EQ(SCA_GetCapability(&cap), 0u);
  std::memcpy(&page, data + 4, 4);
  EXPECT_EQ(page, 932u);

  uint32_t v = 0;
  SCA_CAPABILITY set{0, &v, 4};
  EXPECT_EQ(SCA_SetCapability(&set), 0x80100004u);
  EXPECT_EQ(SCA_SetCapability(nullptr), 0x80100004u);
}

TEST_F(ScaLayer, PseudoContextsAndTheReleaseWorkaround) {
  // 913 from PC/SC: consecutive pseudo handles, released with success.
  ScriptedPcsc pcsc({.establishContext = [](SCARDCONTEXT*) -> LONG { return 913; },
                     .releaseContext = [](SCARDCONTEXT c) -> LONG {
                       // Handle 77 fails with a code that is not a PC/SC one, 78 with one that is,
                       // and other handles with 913, so one script covers three ways a release can
                       // end.
                       return c == 77 ? LONG(0x12345) : c == 78 ? LONG(0x80100003) : LONG(913);
                     }});
  uint32_t a = 0, b = 0;
  ASSERT_EQ(SCA_EstablishContext(2, nullptr, nullptr, &a), 0u);
  ASSERT_EQ(SCA_EstablishContext(2, nullptr, nullptr, &b), 0u);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(SCA_ReleaseContext(&a), 0u);
  EXPECT_EQ(a, 0u);

  uint32_t zero = 0, h = 5;
  uint32_t dummy = 1;
  // The second and third arguments must be null. The handle holds 5 before the refusal and 0 after
  // it.
  EXPECT_EQ(SCA_EstablishContext(2, &dummy, nullptr, &h), 0x80100004u);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(SCA_EstablishContext(2, nullptr, &dummy, &h), 0x80100004u);
  EXPECT_EQ(SCA_EstablishContext(2, nullptr, nullptr, nullptr), 0x80100004u);
  EXPECT_EQ(SCA_ReleaseContext(&zero), 0x80100004u);
  EXPECT_EQ(SCA_ReleaseContext(nullptr), 0x80100004u);

  // A failing release is returned unless the host version is in the range
  // and the code is not a PC/SC one.
  uint32_t c77 = 77, c78 = 78;
  EXPECT_EQ(SCA_ReleaseContext(&c77), 0x12345u);
  // Lower and upper bound are the same value, so the success below also shows that the bounds
  // themselves count as inside the range.
  std::string p = profile("RIVorovu", {"MacSmartcardBugMinOSVersion=0x1050", "MacSmartcardBugMaxOSVersion=0x1050"});
  ASSERT_EQ(EngProfile_setCombinedBuffer(p.data(), p.size()), 1);
  // The variable is loaded again because a release clears it even when it fails, as the check on
  // c78 shows.
  c77 = 77;
  EXPECT_EQ(SCA_ReleaseContext(&c77), 0u);
  EXPECT_EQ(SCA_ReleaseContext(&c78), 0x80100003u);
  EXPECT_EQ(c78, 0u);
}

// Each case runs one operation twice: the first call hangs on the gate past the limit, the second
// finds it open. In between, the late answer is let through and waited for, so a worker that wrote
// straight into the caller's buffers would be caught.
TEST_F(ScaCalls, AHungReaderTimesOutAtTheLimitItsLateAnswerIsDroppedAndTheNextCallWorks) {
  Sca_setCallLimit(std::chrono::milliseconds(50));
  Gate gate;
  // The counter is atomic because a handler can still be running on another thread after its call
  // has timed out. The three handlers share it and it restarts at 0 for each case, so just the
  // first call of a case waits.
  std::atomic<int> calls{0};
  ScriptedPcsc pcsc({
      .getStatusChange =
          [&](SCARDCONTEXT, DWORD, SCARD_READERSTATE* s, DWORD n) -> LONG {
            if (calls++ == 0) gate.wait();
            for (DWORD i = 0; i < n; ++i) {
              s[i].dwEventState = SCARD_STATE_CHANGED | SCARD_STATE_PRESENT;
              s[i].cbAtr = 2;
              s[i].rgbAtr[0] = 0x3B;
              s[i].rgbAtr[1] = 0x11;
            }
            return 0;
          },
      .transmit =
          [&](SCARDHANDLE, const SCARD_IO_REQUEST*, const BYTE*, DWORD, SCARD_IO_REQUEST*, BYTE* r, DWORD* n) -> LONG {
            if (calls++ == 0) gate.wait();
            // The whole buffer is filled though 2 bytes are reported, so a leaked late answer
            // would show in any of the 16 bytes.
            std::memset(r, 0x11, *n);
            *n = 2;
            return 0;
          },
      .establishContext =
          [&](SCARDCONTEXT* c) -> LONG {
            if (calls++ == 0) gate.wait();
            *c = 0x4242;
            return 0;
          },
  });

  struct Case {
    const char* what;
    std::function<uint32_t()> call;
    std::function<void()> checkUntouched;
  };
  uint8_t recv[16];
  uint32_t recvCount = 0;
  SCA_READER_STATE state{};
  uint32_t context = 0;
  std::vector<Case> cases = {
      {"transmit",
       [&] {
         // Buffer and size are set anew on each run: the timeout leaves recvCount at 0, and a
         // transmit with a receive size of 0 is refused.
         std::memset(recv, 0xEE, sizeof recv);
         recvCount = sizeof recv;
         SCA_IO_REQUEST pci{2, 8};
         const uint8_t apdu[] = {0x00, 0xA4, 0x04, 0x00, 0x00};
         return SCA_Transmit(9, &pci, apdu, sizeof apdu, nullptr, recv, &recvCount);
       },
       [&] {
         for (uint8_t b : recv) ASSERT_EQ(b, 0xEE);
         EXPECT_EQ(recvCount, 0u);
       }},
      {"status change",
       [&] {
         state = SCA_READER_STATE{"Reader A", 9, 0, 0, 0, {}, 0};
         return SCA_GetStatusChange(5, 60000, &state, 1);
       },
       [&] {
         EXPECT_EQ(state.EventState, 0u);
         EXPECT_EQ(state.ATRByteCount, 0u);
       }},
      {"establish context",
       [&] {
         context = 0;
         return SCA_EstablishContext(2, nullptr, nullptr, &context);
       },
       [&] { EXPECT_EQ(context, 0u); }},
  };
  for (auto& c : cases) {
    calls = 0;
    // The case before left the gate open, and with an open gate the first call would not hang.
    gate.close();
    EXPECT_EQ(c.call(), 0x8010000Au) << c.what;
    c.checkUntouched();
    // The hung call answers late; nothing of it reaches the caller.
    gate.open();
    // An open gate does not mean that the handler has finished. Waiting for the idle queue makes
    // sure the late answer has been dealt with before the outputs are checked a second time.
    Sca_waitForIdleQueue();
    c.checkUntouched();
    // The next call waits for its own task only.
    EXPECT_EQ(c.call(), 0u) << c.what;
  }
  EXPECT_EQ(recvCount, 2u);
  EXPECT_EQ(recv[0], 0x11);
  EXPECT_EQ(state.EventState, uint32_t(SCARD_STATE_CHANGED | SCARD_STATE_PRESENT));
  EXPECT_EQ(state.ATRByteCount, 2u);
  EXPECT_EQ(context, 0x4242u);
}

TEST_F(ScaCalls, FixedCardListAndUnsupportedSlots) {
  ScriptedPcsc pcsc({});
  ScaCallTable& t = Sca_callTable();
  char list[32];
  uint32_t n = 0;
  // A null buffer asks for the size: 23 characters and the two zeros that end a multi-string make
  // 25.
  EXPECT_EQ(t.listCards(1, nullptr, nullptr, 0, nullptr, &n), 0u);
  EXPECT_EQ(n, 25u);
  // One byte short is refused, and the count is cleared instead of giving the size needed, unlike
  // the capability query.
  n = 24;
  EXPECT_EQ(t.listCards(1, nullptr, nullptr, 0, list, &n), 0x80100008u);
  EXPECT_EQ(n, 0u);
  n = 25;
  ASSERT_EQ(t.listCards(1, nullptr, nullptr, 0, list, &n), 0u);
  // The explicit length keeps the two closing zeros in the comparison; a plain C string would stop
  // at 23 characters.
  EXPECT_EQ(std::string(list, 25), std::string("GemSAFE Smart Card (8K)\0\0", 25));
  n = 10;
  EXPECT_EQ(SCA_ListCardTypes(1, nullptr, nullptr, 0, list, &n), 0x80100008u);
  EXPECT_EQ(n, 0u);

  uint8_t guid[16];
  std::memset(guid, 0xEE, sizeof guid);
  EXPECT_EQ(t.getProviderId(1, "x", guid), 0x80100022u);
  EXPECT_EQ(SCA_GetProviderId(1, "card", guid), 0x80100022u);
  for (uint8_t b : guid) EXPECT_EQ(b, 0);
  uint32_t count = 3;
  EXPECT_EQ(SCA_ListInterfaces(1, "card", guid, &count), 0x80100022u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(t.locateCards(1, "card", nullptr, 0), 0x80100022u);
  SCA_READER_STATE r{"A", 2, 0, 0, 0x99, {1, 2}, 2};
  EXPECT_EQ(SCA_LocateCards(1, "card\0", &r, 1), 0x80100022u);
  EXPECT_EQ(r.EventState, 0u);
  EXPECT_EQ(r.ATRByteCount, 0u);
}

TEST_F(ScaCalls, ControlCodesComeInTheHostsFormAndSlot19DropsItsSixthArgument) {
  DWORD seen = 0, seenSize = 0;
  ScriptedPcsc pcsc({.control = [&](SCARDHANDLE, DWORD code, const void*, DWORD, void* out, DWORD size,
                                    DWORD* returned) -> LONG {
    seen = code;
    seenSize = size;
    std::memset(out, 0x5A, 2);
    *returned = 2;
    return 0;
  }});
  // The host packs a code as device type << 16 | access << 14 | function << 2 | method, and just
  // the function crosses over. The first row is 0x00313520 with function 3400 and becomes
  // 0x42000D48; the second loses access 1 and method 3, and 2048 becomes 0x42000800.
  struct Case {
    uint32_t host;
    uint32_t rc;
    DWORD pcsc;
  } cases[] = {
      {(0x31u << 16) | (3400u << 2), 0, 0x42000000u + 3400},     // the feature request
      {(0x31u << 16) | (1u << 14) | (2048u << 2) | 3, 0, 0x42000000u + 2048},
      {(0x22u << 16) | (3400u << 2), 0x80100004u, 0},            // not a smart-card device
      {0x42000D48u, 0x80100004u, 0},                             // already pcsc-lite's
  };
  for (const auto& c : cases) {
    // Cleared for each row, so that 0 afterwards proves a refused code did not reach PC/SC.
    seen = 0;
    uint8_t out[258];
    uint32_t count = sizeof out;
    EXPECT_EQ(SCA_Control(3, c.host, nullptr, 0, out, &count), c.rc) << std::hex << c.host;
    EXPECT_EQ(seen, c.pcsc) << std::hex << c.host;
    EXPECT_EQ(count, c.rc ? 0u : 2u);
  }
  using Adapter = uint32_t (*)(uint32_t, uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t*);
  auto adapter = reinterpret_cast<Adapter>(kScaExportTable.entries[19]);
  uint8_t out[258];
  uint32_t count = 258;
  // PC/SC must see 258, the value behind count, as the buffer size; 0xDEAD there would mean the
  // sixth argument had been used.
  EXPECT_EQ(adapter(3, (0x31u << 16) | (3400u << 2), nullptr, 0, out, 0xDEAD, &count), 0u);
  EXPECT_EQ(seenSize, 258u);
  EXPECT_EQ(count, 2u);
}

TEST_F(ScaCalls, StatusMapsTheCardStateAndShortT0CommandsArePadded) {
  DWORD bits = 0, active = 0;
  std::vector<uint8_t> sent;
  ScriptedPcsc pcsc({
      .status =
          [&](SCARDHANDLE, char* names, DWORD* nl, DWORD* st, DWORD* p, BYTE* atr, DWORD* al) -> LONG {
            if (names) std::memcpy(names, "R\0\0", 3);
            *nl = 3;
            *st = bits;
            *p = active;
            atr[0] = 0x3B;
            *al = 1;
            return 0;
          },
      .transmit =
          [&](SCARDHANDLE, const SCARD_IO_REQUEST*, const BYTE* s, DWORD sl, SCARD_IO_REQUEST*, BYTE* r,
              DWORD* rl) -> LONG {
            sent.assign(s, s + sl);
            r[0] = 0x90;
            r[1] = 0x00;
            *rl = 2;
            return 0;
          },
      .connect =
          [&](const char* reader, DWORD* p, SCARDHANDLE* h) -> LONG {
            *h = reader[0] == '0' ? 0x100 : 0x101;
            *p = reader[0] == '0' ? SCARD_PROTOCOL_T0 : SCARD_PROTOCOL_T1;
            return 0;
          },
  });
  // PC/SC reports bits, the host gets a number, and the highest bit decides: 0x34 holds 0x20, 0x10
  // and 0x04 and gives 5. The protocol matters for 0x20, which gives 5 without an active protocol
  // but 6 with one.
  struct StateCase {
    DWORD bits, protocol;
    uint32_t state;
  } states[] = {{0x20, SCARD_PROTOCOL_T1, 6}, {0x20, 0, 5}, {0x34, 0, 5}, {0x40, 0, 6}, {0x10, 0, 4},
                {0x08, 0, 3},                 {0x04, 0, 2}, {0x02, 0, 1}, {0x00, 0, 0}};
  for (const auto& c : states) {
    bits = c.bits;
    active = c.protocol;
    char names[16];
    uint32_t nl = sizeof names, st = 0, p = 0, al = 36;
    uint8_t atr[36];
    ASSERT_EQ(SCA_Status(9, names, &nl, &st, &p, atr, &al), 0u);
    EXPECT_EQ(st, c.state) << std::hex << c.bits;
  }
  char names[16];
  // An ATR buffer of 35 bytes is refused where 36 was accepted above, and the outputs are cleared.
  uint32_t nl = sizeof names, st = 1, p = 1, al = 35;
  uint8_t atr[36];
  EXPECT_EQ(SCA_Status(9, names, &nl, &st, &p, atr, &al), 0x80100004u);
  EXPECT_EQ(nl, 0u);
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(al, 0u);

  uint32_t t0 = 0, t1 = 0, proto = 0;
  ASSERT_EQ(SCA_Connect(1, "0", SCARD_SHARE_SHARED, 3, &t0, &proto), 0u);
  ASSERT_EQ(SCA_Connect(1, "1", SCARD_SHARE_SHARED, 3, &t1, &proto), 0u);
  const uint8_t caseOne[] = {0x00, 0xA4, 0x04, 0x00};
  struct PadCase {
    uint32_t card;
    std::vector<uint8_t> expected;
  } pads[] = {{t0, {0x00, 0xA4, 0x04, 0x00, 0x00}}, {t1, {0x00, 0xA4, 0x04, 0x00}}, {0x555, {0x00, 0xA4, 0x04, 0x00}}};
  for (const auto& c : pads) {
    // The rows share one request record with protocol 1, so the padding follows the protocol noted
    // when the card was connected, not the record. The third handle was never connected and its
    // command goes out as it came.
    SCA_IO_REQUEST pci{1, 8};
    uint8_t r[8];
    uint32_t rl = sizeof r;
    ASSERT_EQ(SCA_Transmit(c.card, &pci, caseOne, sizeof caseOne, nullptr, r, &rl), 0u);
    EXPECT_EQ(sent, c.expected) << c.card;
  }
  SCA_IO_REQUEST pci{1, 8}, back{7, 7};
  uint8_t r[8];
  uint32_t rl = 0;
  EXPECT_EQ(SCA_Transmit(t1, &pci, caseOne, sizeof caseOne, &back, r, &rl), 0x80100004u);
  EXPECT_EQ(back.Protocol, 0u);
  EXPECT_EQ(back.PCIByteCount, 0u);
  // Disconnect clears the variable it is given. The copy keeps t0 for the lookup that shows the
  // noted protocol is forgotten.
  uint32_t h = t0;
  EXPECT_EQ(SCA_Disconnect(&h, SCARD_LEAVE_CARD), 0u);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(get_connect_protocol(t0), 0u);
}

TEST_F(ScaCalls, ReaderStatesCrossWithTheCallersStateAndAtrsByLength) {
  std::vector<DWORD> seenCurrent;
  DWORD event = 0, atrLength = 0;
  ScriptedPcsc pcsc({.getStatusChange = [&](SCARDCONTEXT, DWORD, SCARD_READERSTATE* s, DWORD n) -> LONG {
    seenCurrent.clear();
    for (DWORD i = 0; i < n; ++i) {
      seenCurrent.push_back(s[i].dwCurrentState);
      s[i].dwEventState = event;
      s[i].cbAtr = atrLength;
      // The whole array is filled whatever length is reported, so the lengths 34 and 37 do not
      // make the script itself write past it.
      std::memset(s[i].rgbAtr, 0x3B, sizeof s[i].rgbAtr);
    }
    return 0;
  }});
  // The exclusive bit 0x80 is taken out of the event, so 0xA2 becomes 0x22. An event without the
  // changed bit 0x02 turns into the timeout 0x8010000A although PC/SC returned 0. An ATR longer
  // than 33 bytes is reported with length 0, not cut short.
  struct Case {
    const char* what;
    uint32_t current;
    DWORD event, atr;
    uint32_t rc, eventOut, atrOut;
  } cases[] = {
      {"changed and present", 0, 0x22, 11, 0, 0x22, 11},
      {"exclusive taken out", 0x10, 0xA2, 33, 0, 0x22, 33},
      {"no change", 0x10, 0x10, 0, 0x8010000A, 0x10, 0},
      {"ATR over pcsc-lite's size", 0, 0x22, 34, 0, 0x22, 0},
      {"ATR over the record's size", 0, 0x22, 37, 0, 0x22, 0},
      {"caller already exclusive: not reported", 0x80, 0x22, 0, 0x8010000A, 0, 0},
  };
  for (const auto& c : cases) {
    event = c.event;
    atrLength = c.atr;
    // The event state starts at 0xFFFF, so a bit the layer failed to overwrite would show. The
    // name length 9 counts the closing zero.
    SCA_READER_STATE r{"Reader A", 9, 0, c.current, 0xFFFF, {}, 0};
    EXPECT_EQ(SCA_GetStatusChange(1, 0, &r, 1), c.rc) << c.what;
    EXPECT_EQ(r.EventState, c.eventOut) << c.what;
    EXPECT_EQ(r.ATRByteCount, c.atrOut) << c.what;
    // pcsc-lite sees the caller's state: an added exclusive bit would make it
    // report a change at every poll.
    ASSERT_EQ(seenCurrent.size(), 1u);
    EXPECT_EQ(seenCurrent[0], (c.current & 0x80) ? 0u : c.current) << c.what;
  }
  // Three records go through an allocated array, in order.
  event = 0x22;
  atrLength = 2;
  // The current states differ so that a swapped or repeated record would show in the order seen.
  SCA_READER_STATE three[3] = {{"A", 2, 0, 0x10, 0, {}, 0}, {"B", 2, 0, 0x12, 0, {}, 0}, {"C", 2, 0, 0x14, 0, {}, 0}};
  EXPECT_EQ(SCA_GetStatusChange(1, 0, three, 3), 0u);
  EXPECT_EQ(seenCurrent, (std::vector<DWORD>{0x10, 0x12, 0x14}));
  for (const auto& r : three) EXPECT_EQ(r.ATRByteCount, 2u);
}

// A card answer always ends in a status word: a success without one is the
// removed card when the reader no longer holds it, else a failed exchange.
using ScardRemovalScripted = ScaCalls;
TEST_F(ScardRemovalScripted, ATransmitWithoutAStatusWordIsAnError) {
  DWORD answered = 0, readerState = SCARD_PRESENT;
  LONG statusResult = 0;
  ScriptedPcsc pcsc({
      .status =
          [&](SCARDHANDLE, char*, DWORD* nl, DWORD* st, DWORD* p, BYTE*, DWORD* al) -> LONG {
            *nl = 0;
            *st = readerState;
            *p = SCARD_PROTOCOL_T1;
            *al = 0;
            return statusResult;
          },
      .transmit =
          [&](SCARDHANDLE, const SCARD_IO_REQUEST*, const BYTE*, DWORD, SCARD_IO_REQUEST*, BYTE* r, DWORD* rl) -> LONG {
            // The bytes 90 00 are written in every row, so the length alone can tell the rows
            // apart. A single byte counts as no status word and comes back as length 0.
            r[0] = 0x90;
            r[1] = 0x00;
            *rl = answered;
            return 0;
          },
  });
  // When the follow-up status call succeeds, its present bit decides between removed card and
  // failed exchange. When that call fails, the removed-card code counts as removal, while a
  // missing service gives the failed exchange.
  struct Case {
    DWORD answered, readerState;
    LONG statusResult;
    uint32_t result, length;
  } cases[] = {
      {2, SCARD_PRESENT, 0, 0, 2},
      {0, SCARD_ABSENT, 0, uint32_t(SCARD_W_REMOVED_CARD), 0},
      {1, SCARD_ABSENT, 0, uint32_t(SCARD_W_REMOVED_CARD), 0},
      {0, 0, LONG(SCARD_W_REMOVED_CARD), uint32_t(SCARD_W_REMOVED_CARD), 0},
      {0, SCARD_PRESENT | SCARD_POWERED, 0, uint32_t(SCARD_F_COMM_ERROR), 0},
      {1, SCARD_PRESENT, 0, uint32_t(SCARD_F_COMM_ERROR), 0},
      {0, 0, LONG(SCARD_E_NO_SERVICE), uint32_t(SCARD_F_COMM_ERROR), 0},
  };
  const uint8_t apdu[] = {0x00, 0xB0, 0x00, 0x00, 0x10};
  for (const auto& c : cases) {
    answered = c.answered;
    readerState = c.readerState;
    statusResult = c.statusResult;
    SCA_IO_REQUEST pci{SCARD_PROTOCOL_T1, 8};
    uint8_t r[8];
    uint32_t rl = sizeof r;
    EXPECT_EQ(SCA_Transmit(0x101, &pci, apdu, sizeof apdu, nullptr, r, &rl), c.result) << c.answered << " " << c.readerState;
    EXPECT_EQ(rl, c.length);
  }
}

}  // namespace
