#pragma once
// The core's private records, shared by its source files.

#include <cstdarg>
#include <list>
#include <string>
#include <vector>

#include "transport/cgp/cgp_core.h"
#include "transport/cgp/cgp_wire.h"

struct CgpLoadedService {
  std::string name;
  const CgpServiceCallbacks* callbacks;
};

struct CgpCapEntry {
  uint16_t capabilityId;
  std::vector<uint8_t> bytes;
};

struct CgpBinding {
  CgpLoadedService* service;
  uint16_t serviceId = 0;
  uint8_t state = 0;  // 0 loaded, 1 offered, 2 bound
  std::vector<CgpCapEntry> receivedCaps;
  void* userHandle = nullptr;
};

struct CgpSession;
struct CgpTimerSlot {
  CgpSession* owner = nullptr;
  void* handle = nullptr;
  bool active = false;
};

struct CgpSession {
  uint32_t tag = 0;
  int state = 0;
  uint8_t server = 0;
  uint32_t type = 0;
  std::list<CgpBinding> bindings;
  std::list<CgpChannel*> channels;
  uint16_t openChannels = 0;
  uint16_t nextChannelId = 0;
  uint32_t ulCurrentUPCallbacks = 0;
  uint32_t serviceCallbacks = 0;
  uint8_t closeType = 0;
  CgpSession* paired = nullptr;
  uint16_t extraCapCount = 0;
  std::vector<uint8_t> extraCaps;
  std::vector<uint8_t> extraProtocol;
  uint8_t reliable = 0;
  uint8_t ticketVersion = 0;
  uint16_t ticketLength = 0;
  uint8_t ticket[256] = {};
  uint16_t messagesPerAck = 5;
  uint32_t keepAliveMs = 0;
  uint32_t bindTimeoutMs = kCgpDefaultTimeoutMs;
  uint32_t finishTimeoutMs = kCgpDefaultTimeoutMs;
  CgpTimerSlot keepAliveTimer, bindTimer, finishTimer;
  uint16_t savedCount = 0;
  std::vector<uint8_t> saved;  // at most kCgpBindBufferSize

  // receive frame
  int frame = 0;
  uint32_t remaining = 7;
  uint32_t signatureRead = 0;
  uint8_t command = 0;
  std::vector<uint8_t> rxBuf;
  uint32_t collected = 0;
  uint32_t extRemaining = 0;  // extension bytes still to come (with a length)
  bool extHasLength = false;
  bool extReliability = false;
  uint8_t lenFirst = 0;
  bool msgReliable = false;
  uint8_t ackFirst = 0;
  uint8_t dataFlags = 0;
  uint8_t chanFirst = 0;
  uint16_t channelId = 0;
  CgpChannel* current = nullptr;
  bool payloadStarted = false;
  bool discarding = false;
  // a finished payload held for batching
  CgpChannel* heldChannel = nullptr;
  uint8_t* heldBegin = nullptr;
  uint8_t* heldEnd = nullptr;
  CGP_BUFFER* heldChain = nullptr;  // reference buffers appended behind the held range
  CGP_BUFFER* heldTail = nullptr;
  uint32_t rxSeq = 1;
  uint16_t pendingAcks = 0;
  CGP_BUFFER* rtHead = nullptr;
  CGP_BUFFER* rtTail = nullptr;
  uint32_t txSeq = 1;
  uint16_t missingAtSuspend = 0;
  bool missingSet = false;
  uint16_t skip = 0;
  bool readSignatureThisCall = false;
  bool inDataArrived = false;
  bool destroying = false;
};

struct CgpCoreGlobals {
  bool loaded = false;
  const UPCallbacks* up = nullptr;
  uint16_t traceLevel = 0;
  std::list<CgpLoadedService> services;
  CgpServiceSupport support{};
  bool supportFilled = false;
  void (*diag)(CGPSESSIONHANDLE, const char*) = nullptr;
};
CgpCoreGlobals& cgpCore();

void CgpDiag(CgpSession* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool CgpValid(const CgpSession* s);
CGPSTATUS CgpFailSession(CgpSession* s, CGPSTATUS status);

// Calls into the user program with the callback bit set.
CGPSTATUS UpGetBuffer(CgpSession* s, uint32_t kind, uint32_t size, CGP_BUFFER** out);
void UpRelease(CgpSession* s, CGP_BUFFER* b);
void UpReleaseChain(CgpSession* s, CGP_BUFFER* b);
CGPSTATUS UpAddRef(CgpSession* s, CGP_BUFFER* b);
CGPSTATUS CgpStartTimer(CgpSession* s, CgpTimerSlot* slot, uint32_t ms, CgpTimerCallback cb);
void CgpCancelTimer(CgpSession* s, CgpTimerSlot* slot);

// Service callbacks with the session's service-callback bit set.
template <typename F, typename... A>
CGPSTATUS CgpCallService(CgpSession* s, uint32_t bit, F fn, A... args) {
  if (!fn) return CGP_STATUS_SUCCESS;
  uint32_t before = s->serviceCallbacks;
  s->serviceCallbacks |= bit;
  CGPSTATUS r = fn(s, args...);
  s->serviceCallbacks = before;
  return r;
}
// Calls a session-level service callback on bindings in the given states.
CGPSTATUS CgpEachService(CgpSession* s, uint32_t bit, int slot, bool boundOnly);
enum { SVC_CLOSED, SVC_CLOSING, SVC_OPENED, SVC_RESUMED, SVC_SUSPENDED };

// Message building and sending.
// Writes the header extension (at most 5 bytes) into out; sets the offset and
// width of an acknowledgement count written there (width 0: none).
size_t CgpExtension(CgpSession* s, bool reliableMessage, bool carriesAcks, uint8_t* out, size_t* ackOffset,
                    uint8_t* ackWidth);
struct CgpMsg {
  CGP_BUFFER* buffer = nullptr;
  uint8_t* body = nullptr;  // where the body goes
};
CGPSTATUS CgpBuildMessage(CgpSession* s, uint8_t command, bool reliableMessage, bool carriesAcks, uint32_t bodyLength,
                          CgpMsg* out);
CGPSTATUS CgpSend(CgpSession* s, CGP_BUFFER* chain, bool reliableMessage);
CGPSTATUS CgpSendKeepAlive(CgpSession* s);
CGPSTATUS CgpApplyAcks(CgpSession* s, uint32_t count);
CGPSTATUS CgpRetransmit(CgpSession* s, uint32_t nextExpected);
void CgpReleaseQueue(CgpSession* s);
void CgpResetFrame(CgpSession* s, bool expectSignature);

// Bind processing (session file) and channel processing (channel file).
CGPSTATUS CgpProcessBind(CgpSession* s, uint8_t command, const uint8_t* body, uint32_t length, CGP_BUFFER* input,
                         uint8_t* inputPos);
CGPSTATUS CgpProcessFinish(CgpSession* s, uint8_t command, const uint8_t* body, uint32_t length);
CGPSTATUS CgpProcessChannelMessage(CgpSession* s, uint8_t command, const uint8_t* body, uint32_t length);
CGPSTATUS CgpWriteServiceCaps(CgpSession* s, CgpBinding& b, CgpBindWriter& w);
void CgpDeleteChannel(CgpSession* s, CgpChannel* c);
CgpChannel* CgpFindChannel(CgpSession* s, uint16_t id);
CgpBinding* CgpFindBinding(CgpSession* s, const CgpLoadedService* service);
