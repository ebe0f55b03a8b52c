/*
 * Sets out the contract between the user program, the core and the services loaded into it.
 * CgpCoreLoad takes the user program's UPCallbacks and hands back a CgpCoreInterface.
 * CgpLoadService then gives a service the core's channel and support tables in exchange for its
 * own callbacks, and fails until the core is loaded. Sessions receive their list of services when
 * they are opened or accepted, and the services exchange data over CgpChannel objects. The
 * function tables begin with their size, and calls report a CGPSTATUS whose top bit marks a
 * failure.
 */
#pragma once
// Session-reliability protocol core: a protocol engine without I/O, threads
// or clock. The user program feeds received bytes into CgpDataArrived and
// sends whatever the core hands to UPWriteData; timers run through callbacks.
// All calls for one session must be serialised by the user program.

#include <cstddef>
#include <cstdint>

using CGPSTATUS = uint32_t;

// Bit 31 marks a failure and bit 30 raises it to an error, so values starting with 0x8 are the
// milder kind. Success is 2, not 0, so results should be tested with CgpFailed and not against
// zero. CGP_STATUS_MORE_DATA is not a failure: GetCapabilities answers a size query with it.
enum : CGPSTATUS {
  CGP_STATUS_SUCCESS = 2,
  CGP_STATUS_MORE_DATA = 3,
  CGP_STATUS_FAILURE = 0x80000000u,
  CGP_STATUS_INVALID_PARAMETER = 0x80000001u,
  CGP_STATUS_TABLE_TOO_SMALL = 0x80000002u,
  CGP_STATUS_INVALID_STATE = 0x80000003u,
  CGP_STATUS_SERVICE_LOADED = 0x80000004u,
  CGP_STATUS_INVALID_SERVICE = 0x80000005u,
  CGP_STATUS_ALREADY_LOADED = 0x80000009u,
  CGP_STATUS_INVALID_SERVICE_ID = 0x8000000Au,
  CGP_STATUS_REENTERED = 0x8000000Bu,
  CGP_STATUS_NO_MEMORY_WARN = 0x8000000Cu,
  CGP_STATUS_CHANNEL_CLOSE_INVALID = 0x8000000Du,
  CGP_STATUS_NO_CHANNEL_ID = 0x8000000Fu,
  CGP_STATUS_INTERNAL = 0xC0000000u,
  CGP_STATUS_INVALID_STATE_ERROR = 0xC0000003u,
  CGP_STATUS_INVALID_DATA_FLAGS = 0xC0000006u,
  CGP_STATUS_BAD_SIGNATURE = 0xC0000008u,
  CGP_STATUS_BUSY = 0xC000000Bu,
  CGP_STATUS_NO_MEMORY = 0xC000000Cu,
  CGP_STATUS_PROTOCOL_ERROR = 0xC000000Du,
};

// Only bit 31 counts, so 2 and 3 both pass. CgpPassUp below turns 0x80000003 into 0xC0000003,
// which is CGP_STATUS_INVALID_STATE_ERROR, and leaves 2 as it is.
inline bool CgpFailed(CGPSTATUS s) { return (s & 0x80000000u) != 0; }
// A failure passed up from a callee becomes an error.
inline CGPSTATUS CgpPassUp(CGPSTATUS s) { return CgpFailed(s) ? (s | 0x40000000u) : s; }

constexpr uint32_t kCgpTag = 0x6D1AA7F8u;
// The bitwise complement of kCgpTag, written into a channel when it is freed so that its tag no
// longer matches.
constexpr uint32_t kCgpDeletedChannelTag = 0x92E55807u;
// Also limits what one service may offer: CgpWriteServiceCaps refuses a larger capability size.
constexpr size_t kCgpBindBufferSize = 1408;
constexpr uint32_t kCgpDefaultTimeoutMs = 30000;

// A buffer of the user program. A chain links buffers through next; a
// message may be a header buffer followed by a data buffer.
struct CGP_BUFFER {
  // CgpWriteToChannel resets this on the buffer it is given, so a chain cannot be passed in as
  // payload.
  CGP_BUFFER* next;
  uint32_t kind;  // 0 owns its bytes, 1 refers into another buffer's bytes
  // The storage runs from start to limit and the bytes in use from begin to end. The gap between
  // start and begin is room where a header can be put without copying the payload.
  uint8_t* start;
  uint8_t* limit;
  uint8_t* begin;
  uint8_t* end;
  // Set to 1 on the first buffer of a message and to 0 on a payload buffer linked behind a
  // separate header.
  uint8_t messageStart;
  uint8_t ackWidth;  // 0, 1 or 2
  // Points into the message bytes at the acknowledgement count; null when ackWidth is 0.
  uint8_t* ackPosition;
};

struct CgpSession;
struct CgpChannel;
struct CgpLoadedService;
using CGPSESSIONHANDLE = CgpSession*;
using CgpServiceHandle = CgpLoadedService*;

struct CgpSecurityTicket {
  uint32_t eTicketType;
  uint16_t usTicketDataLength;
  const uint8_t* data;
};

struct CgpDestinationEndpoint {
  uint32_t addressType;  // 0..3
  uint16_t length;
  const uint8_t* address;
};

struct CgpReliabilityParams {
  uint16_t usMessagesPerACKForClientToServerData;
  uint16_t usMessagesPerACKForServerToClientData;
  uint32_t nextExpectedSequence;
  uint8_t reconnectTicketVersion;
  uint16_t reconnectTicketLength;
  uint8_t reconnectTicket[256];
  uint8_t hasParameters;  // a Reliability Parameters block was present
  uint16_t reliabilityTimeout;
  uint16_t uiFlags;
  uint16_t uiDimmingPercentage;
  uint16_t fourthValue;
};

struct CgpKeepAlive {
  uint32_t clientIntervalMs;
  uint32_t serverIntervalMs;
};

struct CgpCreateParams {
  uint16_t size;
  uint32_t bindTimeoutMs;
  uint32_t finishTimeoutMs;
};

enum : uint32_t { CGP_SESSION_SERVER = 0, CGP_SESSION_FORWARDING_CLIENT = 1, CGP_SESSION_CLIENT = 2 };

using CgpTimerCallback = void (*)(void* argument);

struct UPCallbacks {
  uint32_t size;
  CGPSTATUS (*UPCancelTimer)(CGPSESSIONHANDLE, void* timer);
  CGPSTATUS (*UPForwardedSessionOpened)(CGPSESSIONHANDLE, const CgpSecurityTicket*);
  CGPSTATUS (*UPForwardedSessionOpenRequest)(CGPSESSIONHANDLE, const CgpSecurityTicket*,
                                             const CgpDestinationEndpoint*);
  // The buffer needs at least size bytes between begin and limit. CgpWriteToChannel checks this
  // for a header buffer and fails the session if there is less.
  CGPSTATUS (*UPGetBuffer)(CGPSESSIONHANDLE, uint32_t kind, uint32_t size, CGP_BUFFER** out);
  // Handed on to services through CgpServiceSupport, together with UPBufferRelease and UPTrace.
  CGPSTATUS (*UPBufferAddRef)(CGPSESSIONHANDLE, CGP_BUFFER*);
  CGPSTATUS (*UPBufferRelease)(CGPSESSIONHANDLE, CGP_BUFFER*);
  CGPSTATUS (*UPSessionClosed)(CGPSESSIONHANDLE, uint8_t closeType);
  CGPSTATUS (*UPSessionClosing)(CGPSESSIONHANDLE, uint8_t closeType, uint8_t* agreedCloseType, uint8_t argument);
  CGPSTATUS (*UPSessionAccepted)(CGPSESSIONHANDLE, const CgpSecurityTicket*, const CgpReliabilityParams*,
                                 const CgpKeepAlive*, uint32_t serviceCount, CgpServiceHandle* services);
  CGPSTATUS (*UPSessionOpenRequest)(CGPSESSIONHANDLE, const CgpSecurityTicket*, const CgpReliabilityParams*,
                                    const CgpKeepAlive*, uint32_t serviceCount, CgpServiceHandle* services);
  CGPSTATUS (*UPSessionResumed)(CGPSESSIONHANDLE, const CgpSecurityTicket*, const CgpReliabilityParams*);
  CGPSTATUS (*UPSessionResumeRequest)(CGPSESSIONHANDLE, const CgpSecurityTicket*, const CgpReliabilityParams*);
  CGPSTATUS (*UPStartTimer)(CGPSESSIONHANDLE, uint32_t ms, CgpTimerCallback, void* argument, void** timer);
  CGPSTATUS (*UPTrace)(CGPSESSIONHANDLE, const char* text);
  CGPSTATUS (*UPWriteData)(CGPSESSIONHANDLE, CGP_BUFFER* chain);
  CGPSTATUS (*UPWriteKeepAlive)(CGPSESSIONHANDLE, CGP_BUFFER* buffer);  // optional, unused here
};

// Bits of ulCurrentUPCallbacks, in table order.
enum : uint32_t {
  // The first function of UPCallbacks has bit 0x0001 and the sixteenth, UPWriteKeepAlive, 0x8000.
  // A function added in the middle of the table would shift the bits after it.
  UPCB_CANCEL_TIMER = 0x0001, UPCB_FWD_OPENED = 0x0002, UPCB_FWD_OPEN_REQUEST = 0x0004,
  UPCB_GET_BUFFER = 0x0008, UPCB_ADDREF = 0x0010, UPCB_RELEASE = 0x0020, UPCB_CLOSED = 0x0040,
  UPCB_CLOSING = 0x0080, UPCB_ACCEPTED = 0x0100, UPCB_OPEN_REQUEST = 0x0200, UPCB_RESUMED = 0x0400,
  UPCB_RESUME_REQUEST = 0x0800, UPCB_START_TIMER = 0x1000, UPCB_TRACE = 0x2000, UPCB_WRITE = 0x4000,
  UPCB_WRITE_KEEPALIVE = 0x8000,
};

struct CgpCoreInit {
  uint16_t traceLevel;
  const UPCallbacks* callbacks;
};

struct CgpCoreInterface {
  uint32_t size;
  CGPSTATUS (*AcceptResumedSession)(CGPSESSIONHANDLE, const CgpSecurityTicket*, const CgpReliabilityParams*);
  CGPSTATUS (*AcceptSession)(CGPSESSIONHANDLE, const CgpSecurityTicket*, const CgpReliabilityParams*,
                             const CgpKeepAlive*, uint32_t, CgpServiceHandle*);
  CGPSTATUS (*ConnectForwardedSession)(CGPSESSIONHANDLE, const CgpSecurityTicket*);
  CGPSTATUS (*CreateSession)(uint32_t, const CgpCreateParams*, CGPSESSIONHANDLE*);
  CGPSTATUS (*CloseSession)(CGPSESSIONHANDLE, uint8_t, uint8_t);
  CGPSTATUS (*DataArrived)(CGPSESSIONHANDLE, CGP_BUFFER*);
  CGPSTATUS (*DestroySession)(CGPSESSIONHANDLE);
  CGPSTATUS (*ForwardSession)(CGPSESSIONHANDLE, CGPSESSIONHANDLE, const CgpSecurityTicket*,
                              const CgpDestinationEndpoint*);
  CGPSTATUS (*LoadService)(void*, CgpServiceHandle*, void**);
  CGPSTATUS (*OpenSession)(CGPSESSIONHANDLE, const CgpSecurityTicket*, const CgpReliabilityParams*,
                           const CgpKeepAlive*, const CgpDestinationEndpoint*, uint32_t, CgpServiceHandle*);
  CGPSTATUS (*ResumeSession)(CGPSESSIONHANDLE, const CgpSecurityTicket*, const CgpReliabilityParams*);
  CGPSTATUS (*SuspendSession)(CGPSESSIONHANDLE);
};

// ---- services and channels ----

struct CgpServiceCallbacks {
  // Must equal sizeof(CgpServiceCallbacks), or CgpLoadService refuses the service.
  uint32_t size;
  // closeNow and serviceStatus are null if this side sent its close first. Otherwise a nonzero
  // closeNow answers the peer at once with serviceStatus, and 0 leaves the answer to a later
  // CgpCloseChannel.
  CGPSTATUS (*ChannelClosed)(CGPSESSIONHANDLE, CgpChannel*, uint16_t closeType, uint16_t peerServiceStatus,
                             uint8_t* closeNow, uint16_t* serviceStatus);
  CGPSTATUS (*ChannelDataArrived)(CGPSESSIONHANDLE, CgpChannel*, CGP_BUFFER*);
  // A responseStatus of 0 accepts the channel. The response parameters are copied only after the
  // callback has returned, so they must not point to its local variables.
  CGPSTATUS (*ChannelOpenRequest)(CGPSESSIONHANDLE, CgpChannel*, uint16_t channelId, uint16_t paramLength,
                                  const uint8_t* params, uint16_t* responseStatus, uint16_t* serviceStatus,
                                  uint16_t* responseParamLength, const uint8_t** responseParams);
  // Called for a refusal as well as for an acceptance. The parameters point into the received
  // message, or are null when paramLength is 0, so a service should copy what it needs later.
  CGPSTATUS (*ChannelOpenResponse)(CGPSESSIONHANDLE, CgpChannel*, uint16_t responseStatus, uint16_t serviceStatus,
                                   uint16_t paramLength, const uint8_t* params);
  // Called first with a null buffer to learn the size, then again with a buffer of that size. The
  // second call should set size to the number of bytes written.
  CGPSTATUS (*GetCapabilities)(CGPSESSIONHANDLE, uint32_t* size, uint8_t* buffer);
  CGPSTATUS (*SessionClosed)(CGPSESSIONHANDLE);
  CGPSTATUS (*SessionClosing)(CGPSESSIONHANDLE);
  CGPSTATUS (*SessionCreated)(CGPSESSIONHANDLE);
  CGPSTATUS (*SessionDestroyed)(CGPSESSIONHANDLE);
  CGPSTATUS (*SessionOpened)(CGPSESSIONHANDLE);
  // This callback and SessionSuspended may be null; CgpLoadService requires the others.
  CGPSTATUS (*SessionResumed)(CGPSESSIONHANDLE);
  CGPSTATUS (*SessionSuspended)(CGPSESSIONHANDLE);
  CGPSTATUS (*SetCapabilities)(CGPSESSIONHANDLE, uint32_t size, const uint8_t* entries);
};

enum : uint32_t {
  // The bits follow the order of CgpServiceCallbacks. Channel calls test them to limit calls from
  // inside a callback: with only 0x0002 set, CgpCloseChannel is allowed and CgpWriteToChannel is
  // refused.
  SVCB_CHANNEL_CLOSED = 0x0001, SVCB_DATA = 0x0002, SVCB_OPEN_REQUEST = 0x0004, SVCB_OPEN_RESPONSE = 0x0008,
  SVCB_GET_CAPS = 0x0010, SVCB_SESSION_CLOSED = 0x0020, SVCB_SESSION_CLOSING = 0x0040,
  SVCB_SESSION_CREATED = 0x0080, SVCB_SESSION_DESTROYED = 0x0100, SVCB_SESSION_OPENED = 0x0200,
  SVCB_SESSION_RESUMED = 0x0400, SVCB_SESSION_SUSPENDED = 0x0800, SVCB_SET_CAPS = 0x1000,
};

struct CgpChannelInterface {
  uint32_t size;
  // Takes the address of the handle because a channel that the peer has already closed is deleted
  // during the call and its handle set to null.
  CGPSTATUS (*CloseChannel)(CGPSESSIONHANDLE, CgpChannel** channel, uint16_t serviceStatus);
  CGPSTATUS (*AbandonChannel)(CGPSESSIONHANDLE, CgpChannel*);
  CGPSTATUS (*GetServiceSessionHandle)(CGPSESSIONHANDLE, const char* name, void** handle);
  CGPSTATUS (*OpenChannel)(CGPSESSIONHANDLE, CgpServiceHandle, uint8_t priority, uint8_t framing,
                           uint16_t paramLength, const uint8_t* params, CgpChannel** out, uint16_t* outId);
  CGPSTATUS (*SetServiceSessionHandle)(CGPSESSIONHANDLE, const char* name, void* handle);
  CGPSTATUS (*WriteToChannel)(CGPSESSIONHANDLE, CgpChannel*, uint32_t flag, CGP_BUFFER*);
};

struct CgpServiceSupport {
  uint32_t size;
  CGPSTATUS (*UPTrace)(CGPSESSIONHANDLE, const char*);
  CGPSTATUS (*UPBufferAddRef)(CGPSESSIONHANDLE, CGP_BUFFER*);
  CGPSTATUS (*UPBufferRelease)(CGPSESSIONHANDLE, CGP_BUFFER*);
};

struct CgpServiceLoadRecord {
  uint16_t traceLevel;
  const CgpChannelInterface* channels;
  const CgpServiceSupport* support;
};

struct CgpServiceDescriptor {
  // The core copies the name, so it needs to last only until CgpLoadService returns.
  const char* name;
  // Kept by pointer, so the table must stay in place while the service is loaded.
  const CgpServiceCallbacks* callbacks;
  void* entryPoint;  // the service's own entry for the user program
};

using CgpServiceLoadFn = CGPSTATUS (*)(CgpServiceHandle, const CgpServiceLoadRecord*, CgpServiceDescriptor*);

// Channel object; the service keeps its own record in serviceContext.
struct CgpChannel {
  // Null in a new channel; the channel functions neither read nor free it.
  void* serviceContext;
  uint32_t tag;
  // Below 32768. Channels opened by the server have odd ids and those opened by the client even
  // ones.
  uint16_t id;
  uint8_t openedHere;
  CgpLoadedService* service;
  // Moves from 0 to 1 on acceptance, then to 2 if this side closes first or to 3 if the peer does.
  // Only channels in state 1 count towards the session's openChannels.
  uint8_t state;  // 0 opening, 1 open, 2 closing, 3 closed by the peer
  // Either 0 or 1; only 0 can use the short realtime messages.
  uint8_t framing;
  // From 0 to 2, sent as flag bits in ordinary data messages.
  uint8_t priority;
  // Owned by the channel and freed with it; null if no copy was kept.
  uint8_t* openRequest;  // copy as sent, reliable sessions only
  uint16_t openRequestLength;
};

// ---- entry points ----

CGPSTATUS CgpCoreLoad(const CgpCoreInit* init, const CgpCoreInterface** out);
void CgpCoreReset();
// The core's diagnostic hook; this system installs none.
void CgpSetDiagnosticHook(void (*hook)(CGPSESSIONHANDLE, const char* text));

CGPSTATUS CgpCreateSession(uint32_t type, const CgpCreateParams* params, CGPSESSIONHANDLE* out);
CGPSTATUS CgpOpenSession(CGPSESSIONHANDLE, const CgpSecurityTicket*, const CgpReliabilityParams*,
                         const CgpKeepAlive*, const CgpDestinationEndpoint*, uint32_t serviceCount,
                         CgpServiceHandle* services);
CGPSTATUS CgpAcceptSession(CGPSESSIONHANDLE, const CgpSecurityTicket*, const CgpReliabilityParams*,
                           const CgpKeepAlive*, uint32_t serviceCount, CgpServiceHandle* services);
CGPSTATUS CgpForwardSession(CGPSESSIONHANDLE forwardingClient, CGPSESSIONHANDLE server, const CgpSecurityTicket*,
                            const CgpDestinationEndpoint*);
CGPSTATUS CgpConnectForwardedSession(CGPSESSIONHANDLE server, const CgpSecurityTicket*);
CGPSTATUS CgpCloseSession(CGPSESSIONHANDLE, uint8_t closeType, uint8_t closeArgument);
CGPSTATUS CgpSuspendSession(CGPSESSIONHANDLE);
CGPSTATUS CgpResumeSession(CGPSESSIONHANDLE, const CgpSecurityTicket*, const CgpReliabilityParams*);
CGPSTATUS CgpAcceptResumedSession(CGPSESSIONHANDLE, const CgpSecurityTicket*, const CgpReliabilityParams*);
CGPSTATUS CgpDataArrived(CGPSESSIONHANDLE, CGP_BUFFER* buffer);
CGPSTATUS CgpDestroySession(CGPSESSIONHANDLE);
// Returns CGP_STATUS_INVALID_STATE until the core is loaded. A second service whose name differs
// only in case is refused.
CGPSTATUS CgpLoadService(void* loadFunction, CgpServiceHandle* outHandle, void** outEntryPoint);

// Priority runs from 0 to 2 and framing from 0 to 1. outId may be null, but out may not.
CGPSTATUS CgpOpenChannel(CGPSESSIONHANDLE, CgpServiceHandle, uint8_t priority, uint8_t framing,
                         uint16_t paramLength, const uint8_t* params, CgpChannel** out, uint16_t* outId);
CGPSTATUS CgpCloseChannel(CGPSESSIONHANDLE, CgpChannel** channel, uint16_t serviceStatus);
CGPSTATUS CgpAbandonChannel(CGPSESSIONHANDLE, CgpChannel*);
// A nonzero flag sets a bit in ordinary data messages; realtime messages have no place for it.
CGPSTATUS CgpWriteToChannel(CGPSESSIONHANDLE, CgpChannel*, uint32_t flag, CGP_BUFFER*);
CGPSTATUS CgpGetServiceSessionHandle(CGPSESSIONHANDLE, const char* name, void** handle);
// Finds the service by name without regard to case and fails if this session has no binding for
// it.
CGPSTATUS CgpSetServiceSessionHandle(CGPSESSIONHANDLE, const char* name, void* handle);

// Read-only views for the user program and tests.
int CgpSessionState(CGPSESSIONHANDLE);
int CgpSessionIsReliable(CGPSESSIONHANDLE);
uint32_t CgpSessionSendSequence(CGPSESSIONHANDLE);
uint32_t CgpSessionReceiveSequence(CGPSESSIONHANDLE);
uint32_t CgpSessionQueuedMessages(CGPSESSIONHANDLE);
// The text belongs to the service record, so the caller must not free it.
const char* CgpServiceName(CgpServiceHandle);
