#pragma once
// The smart-card channel driver "Smartcard" (channel "VOZOVOR"): the host's
// PC/SC requests answered through the access layer, and reader and
// resource-manager events polled on engine timers. Everything runs on the
// engine's queue; nothing here takes a lock.

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "base/bytes.h"
#include "channels/smartcard/sca/sca.h"
#include "channels/vd/vd_frame.h"
#include "runtime/timer.h"

int32_t SCardVdLoad(DllLink* link, void*);

// Engine codes of this driver beside status.h's.
enum : int32_t {
  SCVD_NOTHING_TO_DO = 21,
  SCVD_NO_LONGER_QUERYABLE = 23,
  SCVD_NO_OUTBUF = 30,
  SCVD_NO_NATIVE_SUPPORT = 1029,
  SCVD_PROTOCOL_ERROR = 1031,
};

enum : uint8_t {
  SCVD_STATE_CMD_UNBOUND = 0,
  SCVD_STATE_CMD_CAP_NEGOTIATION = 1,
  SCVD_STATE_CMD_BLOCKED = 2,
  SCVD_STATE_CMD_READY = 4,
};

enum : uint8_t {
  kScvdReplyPending = 0x01,
  kScvdNotifyPending = 0x02,
  kScvdReadersEvent = 0x04,
  kScvdResMngrEvent = 0x08,
};

constexpr uint32_t kScvdInvalidHandle = 0x80100003;  // SCARD_E_INVALID_HANDLE
// Requests held while a reply waits; more than this is a host that does not
// read its answers.
constexpr size_t kScvdMaxHeldRequests = 32;

// What the channel asks the session SDK; the SDK installs them. Without them
// the channel is not allowed.
struct ScardHostQueries {
  bool (*isCurrentStoreUsingSmartCard)();
  bool (*useSmartCardInsideSession)();
};
void Scard_setHostQueries(const ScardHostQueries* queries);

struct SCardVDInst {
  VdWriteHookRecord wd{};
  uint16_t maxWrite = 0;  // the WD's maximum write less one
  uint16_t channel = 0;
  const uint8_t* request = nullptr;
  uint32_t requestLength = 0;
  std::vector<uint8_t> reply;  // capacity maxWrite - 4
  uint32_t replyLength = 0;
  uint32_t replySent = 0;
  uint32_t nativeSupport = 0;
  uint8_t encoding[8] = {};
  uint32_t codePage() const { return base::loadLe32(encoding + 4); }
  std::vector<SCA_READER_STATE> readers;
  std::vector<char> readerNames;
  uint32_t monitorContext = 0;
  TimerHandle readersTimer = nullptr;
  uint32_t readersTimerActive = 0;
  TimerHandle resMngrTimer = nullptr;
  uint32_t resMngrTimerActive = 0;
  uint8_t flags = 0;
  uint8_t state = SCVD_STATE_CMD_UNBOUND;
  int32_t fatalError = 0;
  // What this host was given: its contexts, its cards (with their context)
  // and the cards inside a transaction it began.
  std::set<uint32_t> hostContexts;
  std::map<uint32_t, uint32_t> hostCards;
  std::set<uint32_t> transactions;
  std::deque<std::vector<uint8_t>> held;
  uint32_t replyCapacity() const { return uint32_t(reply.size()); }
};

// The pieces, reachable for the tests and the fuzz target.
int32_t SCardRXPDataArrival(void* driverRecord, void* unused, const uint8_t* data, uint16_t length);
int32_t SCVD_DispatchH2CCommand(SCardVDInst* inst);
int32_t SCVD_QueryAndDispatchC2HCommand(SCardVDInst* inst);
int32_t SCVD_QueryAndQueueEvent_ReadersStatus(SCardVDInst* inst);
int32_t SCVD_QueryAndQueueEvent_ResMngrRunning(SCardVDInst* inst);
void SCVD_TimerQueryEvent_ReadersStatus(void* inst, EngineTimer*);
void SCVD_TimerQueryEvent_ResMngrRunning(void* inst, EngineTimer*);
// The 0x82 message into the reply buffer; 0 or 1031 when it does not fit.
int32_t SCVD_BuildReadersStatus(SCardVDInst* inst);
// Ends the host's transactions, disconnects its cards, releases its contexts.
void SCVD_ReleaseHostHandles(SCardVDInst* inst);

using ScvdHandler = int32_t (*)(SCardVDInst*);
extern const ScvdHandler ScardH2CTable[34];
// The open driver's instance, or null.
SCardVDInst* Scard_instance();
