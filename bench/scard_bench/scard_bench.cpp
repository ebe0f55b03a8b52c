// One APDU to vicc's card through pcscd and vpcd: the access layer's
// SCA_Transmit, which runs the call on the PC/SC queue with private copies,
// beside pcsc-lite's SCardTransmit called directly, in one run. pcscd and
// vicc are started here and stopped at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "channels/smartcard/sca/sca.h"
#include "support/pcsc_peers.h"

namespace {

// Selecting an absent application: the card answers 6A 82.
const uint8_t kApdu[] = {0x00, 0xA4, 0x04, 0x00, 0x05, 0xA0, 0x00, 0x00, 0x00, 0x01};

struct Peers {
  testsupport::PcscDaemon pcscd;
  testsupport::VirtualCard card;
  SCARDCONTEXT context = 0;
  SCARDHANDLE handle = 0;
  DWORD protocol = 0;
  uint32_t scaContext = 0;
  uint32_t scaCard = 0;
  uint32_t scaProtocol = 0;
  bool ok = false;

  Peers() {
    std::string why = pcscd.start();
    if (why.empty()) why = card.start(pcscd.readerPort());
    if (why.empty() && !pcscd.waitForInsertions(1)) why = "no card";
    if (!why.empty()) {
      std::fprintf(stderr, "scard_bench: %s\n", why.c_str());
      return;
    }
    const char* reader = "Virtual PCD 00 00";
    SCA_Load();
    ok = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) == 0 &&
         SCardConnect(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle,
                      &protocol) == 0 &&
         SCA_EstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &scaContext) == 0 &&
         SCA_Connect(scaContext, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &scaCard,
                     &scaProtocol) == 0;
  }
  ~Peers() {
    if (scaCard) SCA_Disconnect(&scaCard, SCARD_LEAVE_CARD);
    if (scaContext) SCA_ReleaseContext(&scaContext);
    if (handle) SCardDisconnect(handle, SCARD_LEAVE_CARD);
    if (context) SCardReleaseContext(context);
  }
};

// Destroyed at exit, which stops vicc and pcscd.
Peers& peers() {
  static Peers p;
  return p;
}

void BM_DirectSCardTransmit(benchmark::State& state) {
  Peers& p = peers();
  if (!p.ok) return state.SkipWithError("pcscd, vpcd or vicc did not start");
  const SCARD_IO_REQUEST* pci = p.protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
  for (auto _ : state) {
    BYTE recv[258];
    DWORD length = sizeof recv;
    if (SCardTransmit(p.handle, pci, kApdu, sizeof kApdu, nullptr, recv, &length) != 0 || length != 2)
      return state.SkipWithError("SCardTransmit failed");
    benchmark::DoNotOptimize(recv);
  }
}

void BM_QueuedScaTransmit(benchmark::State& state) {
  Peers& p = peers();
  if (!p.ok) return state.SkipWithError("pcscd, vpcd or vicc did not start");
  SCA_IO_REQUEST pci{p.scaProtocol, 8};
  for (auto _ : state) {
    uint8_t recv[258];
    uint32_t length = sizeof recv;
    if (SCA_Transmit(p.scaCard, &pci, kApdu, sizeof kApdu, nullptr, recv, &length) != 0 || length != 2)
      return state.SkipWithError("SCA_Transmit failed");
    benchmark::DoNotOptimize(recv);
  }
}

// Interleaved repetitions so that both meet the same machine load.
BENCHMARK(BM_DirectSCardTransmit)->Repetitions(5)->ReportAggregatesOnly(false)->UseRealTime();
BENCHMARK(BM_QueuedScaTransmit)->Repetitions(5)->ReportAggregatesOnly(false)->UseRealTime();

}  // namespace
