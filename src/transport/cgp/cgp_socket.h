#pragma once
// The session-reliability layer of the socket-provider stack: socket calls
// with the signatures of the layer beneath that carry the transport's stream
// in the TCP proxy channel of one CGP session, and the reconnect thread that
// resumes the session after a break. One connection per process.

#include <cstdint>

#include "transport/cgp/cgp_core.h"
#include "transport/socket_ops.h"
#include "transport/td_connection.h"

enum : int {
  CGP_STAT_IDLE = 1,
  CGP_STAT_CONNECTED = 3,
  CGP_STAT_DISCON = 4,
  CGP_STAT_RESUMING = 5,
  CGP_STAT_RECON_FAILED = 6,
  CGP_STAT_CLOSING = 7,
  CGP_STAT_CLOSED = 8,
  CGP_STAT_PROXY_FAILED = 9,
};

#include <atomic>

// Set by the session screen at every disconnect: a broken connection then
// starts no reconnection and a running reconnect thread ends. Cleared when
// the layer is set up for a new connection.
extern std::atomic<bool> gCgpStopReconnecting;
// True once the layer has been installed for a connection; never cleared.
extern std::atomic<bool> gSessionReliabilityActive;

// Set-up and stack binding.
int CgpLibInit(const CgpConnectConfig* config);
void CgpSetSocketFunctions(const SocketOps* lower);
void CgpGetSocketFunctions(SocketOps* out);
// Registers the layer with the socket-provider stack; safe to call again.
void CgpRegisterLayer();

int CGPsocket(int family, int type, int protocol);
int CGPconnect(int s, const uint8_t* address, int length);
int CGPbind(int s, const uint8_t* address, int length);
int CGPsend(int s, const void* data, int length, int flags);
int CGPsendto(int s, const void* data, int length, int flags, const uint8_t* address, int addressLength);
int CGPrecv(int s, void* buffer, int length, int flags);
int CGPrecvfrom(int s, void* buffer, int length, int flags, uint8_t* address, int* addressLength);
int CGPclosesocket(int s);

// Queries and notices.
int CGP_GetReliabilityTimeout();
void CGP_NotifyWillEnterBackGround();
void CGP_NotifyWillComeToForeGround(int kill);
int CGPGetDataFromQueue(uint8_t** begin, int* length, CGP_BUFFER** buffer);
// Copies at most capacity bytes of the oldest queued payload into out and
// keeps the rest queued; 0 when nothing is queued or the status is 7.
int CGPReadQueued(uint8_t* out, int capacity);
void CGP_FreeInputBuffer(CGP_BUFFER* buffer);
int CGPFinishWrite();
int CGP_IsOutputBufferOutstanding(const void* address);
void CGP_SetClosing();
void CGP_Reset();
int CGP_Status();

// Glue (the core's user program).
int InitializeCGP();
int Cgp_CheckOutTicket(CgpSecurityTicket* record, uint8_t* buffer, uint16_t capacity);
int Cgp_CheckInTicket(const CgpSecurityTicket* record);

// The keep-alive rules of CGPrecv, exposed for tests: the silence after
// which a would-block read counts as a time-out, and whether a warning is due.
uint32_t CgpKeepAliveMinimum(uint32_t serverIntervalMs, bool resuming);
bool CgpWarningDue(uint32_t warningSeconds, uint32_t lastRead, uint32_t reconnectStart, uint32_t now,
                   uint32_t serverIntervalMs);
