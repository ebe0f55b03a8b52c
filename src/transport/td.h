#pragma once
// The transport driver "TCP": its instance record and procedures.

#include <cstdint>
#include <string>

#include "runtime/driver/driver_calls.h"
#include "runtime/module.h"
#include "transport/socket_stack.h"
#include "transport/td_connection.h"

enum : uint8_t {
  kTdOpen = 0x01,
  kTdConnectedDelivered = 0x02,
  kTdFirstPollDone = 0x04,
  kTdInputFlowing = 0x08,
  kTdWriteAttempted = 0x10,
  kTdHeldReleased = 0x20,
  kTdUseAlternateAddress = 0x40,
};

enum : int { kTdBytesReceived, kTdBytesSent, kTdInputFrames, kTdOutputFrames, kTdInputErrors, kTdOutputErrors };

constexpr int kTdAddrListCount = 15;
constexpr int kTdInfoBlockLength = 60;

struct TdData {
  uint32_t classWord;
  uint16_t headerBytes;
  uint16_t trailerBytes;
  uint16_t OutBufLength;
  uint16_t OutBufCountHost;
  uint16_t OutBufCountClient;
  void* upContext;
  OutBufAllocProc pOutBufAlloc;
  OutBufReturnProc pOutBufError;
  OutBufReturnProc pOutBufFree;
  ProcessInputProc pProcessInput;
  void* storedPointer;
  void (*writeHook)(const uint8_t* data, uint16_t count);
  OutBuf* queueHead;
  OutBuf* queueTail;
  OutBuf* held;
  uint32_t lastError;
  char* savedErrorText;
  char protocolName[10];
  uint8_t flags;
  char* pNrDll;
  char NetBrowserAddress[65];
  uint16_t BrowserRetry;
  uint16_t BrowserTimeout;
  TdConnection* connection;
  uint32_t counters[6];
  char (*AddrList)[65];
  ProxyCfgData proxy;
  TdTlsConfig tls;
};

// Last-error block of query class 1.
struct TdLastErrorBlock {
  char protocolName[10];
  uint32_t errorCode;
  char message[256];
};

// Procedure indexes after the common ones.
enum : uint16_t { kTdProcWrite = 6, kTdProcQueryInfo = 7, kTdProcSetInfo = 8 };

// The load procedure the engine's static driver table names ("TCP").
int32_t TdLoad(DllLink* link, void* zero);
int32_t TdUnload(TdData* td, DllLink* link);
int32_t PdOpen(TdData* td, PdOpenBlock* open, uint16_t* size);
int32_t PdClose(TdData* td);
int32_t TdInfo(TdData* td, void* request, uint16_t* size);
int32_t TdPoll(TdData* td);
int32_t PdWrite(TdData* td, OutBuf** buffer, uint16_t* size);
int32_t PdQueryInformation(TdData* td, PdInformation* info, uint16_t* size);
int32_t PdSetInformation(TdData* td, PdInformation* info, uint16_t* size);
void CancelWrite(TdData* td);
// Records the first error; keeps session-reliability notices and 213, all
// else becomes 1030.
int32_t TdMapSocketError(TdData* td, int32_t code);

// Device layer.
int32_t Td_DeviceOpen(TdData* td, PdOpenBlock* open, uint16_t* size);
int32_t Td_DeviceConnect(TdData* td);
int32_t Td_DeviceWrite(TdData* td, OutBuf* buffer, uint16_t* count);
int32_t Td_DeviceDisconnect(TdData* td);
int32_t Td_DeviceQueryInfo(TdData* td, PdInformation* info);
void TdDeviceClose(TdData* td);
void TdDeviceInfo(TdData* td, uint8_t* block);
// Host and port of a server address text, in place; exposed for tests. The
// host is left empty for a text that is not an address; the answer says why
// (0 for an address, else one of the kinds below).
enum TdAddressFault : int {
  kTdAddressOk = 0,
  kTdAddressMalformed,  // a "[" without its "]" or the other way round
  kTdAddressTooLong,    // a host of more than 64 characters
  kTdAddressBadPort,    // a port that is not a number from 1 to 65535
};
int Td_SplitHostPort(char* server, uint16_t* port);
// The user's text for an address fault, naming the address.
std::string Td_AddressFaultText(int fault, const char* address);

// Receive thread.
int Td_initRecvThread(TdConnection* connection);
void Td_destroyRecvThread(TdConnection* connection);
int32_t RecvThreadDeviceProcessInput(TdData* td);
// Session reliability reconnected on newSocket: restart the receive thread.
int CgpReconnectCallback(int newSocket, TdConnection* connection);
uint32_t TdQueueOldestTime(TdConnection* connection);

// Name resolver.
struct TdAddrInfo {
  int flags, family, socktype, protocol;
  char* canonname;
  int addrlen;
  uint8_t* addr;
  TdAddrInfo* next;
};
int32_t Td_NameToAddress(TdData* td, TdAddrInfo** out);
void Td_FreeAddrInfo(TdAddrInfo* info);

// Name-resolver blocks.
struct NrOpenBlock {
  const char* pNetBrowserAddress;
  uint16_t BrowserRetry;
  uint16_t BrowserTimeout;
  char (*pAddrList)[65];
  ProxyCfgData proxy;
  TdTlsConfig tls;
  uint8_t flags;  // bit 0 alternate address, bit 1 by name and port
};
struct NrNameToAddressBlock {
  TdAddressBlock request;
  int LanaNumber;
  void* pAddressList;
};
struct NrErrorBlock {
  char protocolName[10];
  uint32_t errorCode;
  char message[256];
};
enum : uint16_t { kNrProcNameToAddress = 6, kNrProcErrorLookup = 7 };

// Driver instance, for tests and the engine.
TdData* Td_instance();

// Connection address block of query class 29.
struct TdConnAddressBlock {
  uint32_t one;
  TdAddressBlock address;
  char connectedName[65];
  uint16_t connectedPort;
};

// Whether the reliable-UDP transport may be used; none: it may not.
void Td_setAllowUdpProvider(int (*allowUdp)());
// The feature flag that chooses the receive thread's body at each start: 1
// the joinable body that sees a stop within a slice, else the older
// detached body that blocks in its reads. Without a provider: 1.
void Td_setEnhancedRecvThreadExitProvider(int32_t (*enabled)());
