// Reader-state tracking: the host's records become pcsc-lite's and back.
// pcsc-lite keeps 33 ATR bytes where the host's record holds 36, so an ATR
// is copied by its length and only when it fits both.

#include <cstring>
#include <memory>
#include <new>

#include "channels/smartcard/sca/sca_frame.h"

namespace {

// The channel polls one or two readers: those need no allocation.
constexpr uint32_t kOnStack = 2;
// More than this many records is not a reader list but a bad count.
constexpr uint32_t kMaxReaderStates = 4096;

uint32_t fail(const char* op, uint32_t rc) {
  SCA_ERROR("%s failed. rc = 0x%lx", op, scaHex(rc));
  return rc;
}

// The PC/SC array: on the stack for up to two records.
class PcscStates {
 public:
  explicit PcscStates(uint32_t count) {
    if (count <= kOnStack) data_ = local_;
    else if (count <= kMaxReaderStates) {
      heap_.reset(new (std::nothrow) SCARD_READERSTATE[count]());
      data_ = heap_.get();
    }
  }
  bool ok() const { return data_ != nullptr; }
  SCARD_READERSTATE* data() { return data_; }
  bool allocated() const { return bool(heap_); }

 private:
  SCARD_READERSTATE local_[kOnStack]{};
  std::unique_ptr<SCARD_READERSTATE[]> heap_;
  SCARD_READERSTATE* data_ = nullptr;
};

void clearRecord(SCA_READER_STATE& r) {
  r.EventState = 0;
  std::memset(r.ATR, 0, sizeof r.ATR);
  r.ATRByteCount = 0;
}

void copyAtr(SCA_READER_STATE& r, const SCARD_READERSTATE& s) {
  DWORD n = s.cbAtr;
  if (n >= 1 && n <= MAX_ATR_SIZE) {
    std::memcpy(r.ATR, s.rgbAtr, n);
    r.ATRByteCount = uint32_t(n);
  } else if (n > MAX_ATR_SIZE && n <= kScaAtrSize) {
    SCA_ERROR("Exceeds max ATR size ");
  }
}

}  // namespace

uint32_t SCA_GetStatusChange(uint32_t hRMContext, uint32_t Timeout, SCA_READER_STATE* pReaderStateBlocks,
                             uint32_t ReaderStateBlocksCount) {
  SCA_INFO("SCA_GetStatusChange: Entry");
  SCA_INFO("hRMContext: 0x%lx, Timeout: 0x%lx, pReaderStateBlocks: 0x%lx, ReaderStateBlocksCount: %d",
           scaHex(hRMContext), scaHex(Timeout), scaPtr(pReaderStateBlocks), int(ReaderStateBlocksCount));
  if (!SCA_REQUIRE_TABLE("MS Windows")) return fail("SCA_GetStatusChange", SCA_E_INVALID_VALUE);
  if (!hRMContext || !pReaderStateBlocks || !ReaderStateBlocksCount) {
    SCA_INVALID_PARAMETER();
    return fail("SCA_GetStatusChange", SCA_E_INVALID_PARAMETER);
  }
  PcscStates states(ReaderStateBlocksCount);
  if (!states.ok()) {
    SCA_ERROR("Could not allocate %d bytes of memory for the MS Windows reader-state structures",
              int(uint64_t(ReaderStateBlocksCount) * sizeof(SCARD_READERSTATE)));
    return fail("SCA_GetStatusChange", SCA_E_NO_MEMORY);
  }
  SCARD_READERSTATE* s = states.data();
  // Records whose current state lacks the exclusive bit are told their event
  // state without it. pcsc-lite gets the caller's state as it is: told an
  // exclusive bit the reader does not have, it would report a change at once,
  // at every poll.
  std::unique_ptr<bool[]> marked(new bool[ReaderStateBlocksCount]());
  for (uint32_t i = 0; i < ReaderStateBlocksCount; ++i) {
    SCA_READER_STATE& r = pReaderStateBlocks[i];
    s[i].szReader = r.pReaderName;
    SCA_INFO("----reader is %s", r.pReaderName ? r.pReaderName : "(null)");
    if (!(r.CurrentState & SCARD_STATE_EXCLUSIVE)) {
      s[i].dwCurrentState = r.CurrentState;
      marked[i] = true;
    }
    clearRecord(r);
    s[i].cbAtr = 0;
  }
  uint32_t rc = Sca_callTable().getStatusChange(hRMContext, Timeout, s, ReaderStateBlocksCount);
  if (rc == SCA_E_TIMEOUT) {
    SCA_INFO("SCA_GetStatusChange: Exit");
    return SCA_E_TIMEOUT;
  }
  if (rc != 0 && rc != SCA_NOT_PROVIDED) {
    SCA_ERROR("SCAMS_GetStatusChange call failed");
    return fail("SCA_GetStatusChange", rc);
  }
  if (rc == SCA_NOT_PROVIDED) RXP_TRACE(kTraceSca, kScaInfo, "SCA:(Stub test not actual change) There has been a status change");
  else SCA_INFO("There has been a status change");
  uint32_t changed = 0;
  for (uint32_t i = 0; i < ReaderStateBlocksCount; ++i) {
    SCA_READER_STATE& r = pReaderStateBlocks[i];
    if (marked[i]) {
      DWORD e = s[i].dwEventState & ~DWORD(SCARD_STATE_EXCLUSIVE);
      // pcsc-lite keeps its event counter in the upper half of 32 bits;
      // anything above is not a state.
      r.EventState = e > 0xFFFFFFFFu ? 0 : uint32_t(e);
    }
    copyAtr(r, s[i]);
    if (r.EventState & SCARD_STATE_CHANGED) ++changed;
  }
  if (changed == 0) {
    SCA_INFO("No readers changed state: Report timout");
    rc = SCA_E_TIMEOUT;
  } else {
    rc = 0;
  }
  SCA_INFO("SCA_GetStatusChange: Exit");
  return rc;
}

uint32_t SCA_LocateCards(uint32_t hRMContext, const char* pCardTypes, SCA_READER_STATE* pReaderStateBlocks,
                         uint32_t ReaderStateBlocksCount) {
  SCA_INFO("SCA_LocateCards: Entry");
  SCA_INFO("hRMContext: 0x%lx, pCardTypes: %s, pReaderStateBlocks: 0x%lx, ReaderStateBlocksCount: %d",
           scaHex(hRMContext), pCardTypes ? pCardTypes : "(null)", scaPtr(pReaderStateBlocks),
           int(ReaderStateBlocksCount));
  if (!SCA_REQUIRE_TABLE("MS Windows")) return fail("SCA_LocateCards", SCA_E_INVALID_VALUE);
  if (!hRMContext || !pCardTypes || !pReaderStateBlocks || !ReaderStateBlocksCount) {
    SCA_INVALID_PARAMETER();
    return fail("SCA_LocateCards", SCA_E_INVALID_PARAMETER);
  }
  PcscStates states(ReaderStateBlocksCount);
  if (!states.ok()) {
    SCA_ERROR("Could not allocate %d bytes of memory for the MS Windows reader-state structures",
              int(uint64_t(ReaderStateBlocksCount) * sizeof(SCARD_READERSTATE)));
    return fail("SCA_LocateCards", SCA_E_NO_MEMORY);
  }
  SCARD_READERSTATE* s = states.data();
  for (uint32_t i = 0; i < ReaderStateBlocksCount; ++i) {
    SCA_READER_STATE& r = pReaderStateBlocks[i];
    s[i].szReader = r.pReaderName;
    s[i].dwCurrentState = r.CurrentState;
    clearRecord(r);
  }
  uint32_t rc = Sca_callTable().locateCards(hRMContext, pCardTypes, s, ReaderStateBlocksCount);
  if (rc != 0) {
    SCA_ERROR("SCAMS_LocateCards call failed");
    return fail("SCA_LocateCards", rc);
  }
  for (uint32_t i = 0; i < ReaderStateBlocksCount; ++i) {
    DWORD e = s[i].dwEventState;
    pReaderStateBlocks[i].EventState = e > 0xFFFFFFFFu ? 0 : uint32_t(e);
    copyAtr(pReaderStateBlocks[i], s[i]);
  }
  SCA_INFO("SCA_LocateCards: Exit");
  return 0;
}
