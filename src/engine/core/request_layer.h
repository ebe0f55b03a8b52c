#pragma once
// The engine's requests to its winstation driver and channel drivers: each
// checks the engine's driver-state flags, fills an information block and
// calls the driver's query- or set-information procedure.

#include <cstdint>

#include "runtime/driver/driver_calls.h"
#include "runtime/module.h"

struct EngLastError {  // the engine's form
  char driverName[13];
  uint32_t errorCode;
  char message[256];
};
struct VdInfoRecord {
  uint32_t channel;
  uint32_t infoClass;
  uint32_t length;
  uint8_t data[1];  // `length` bytes follow
};

int32_t EngWdQueryInformation(WdInformation* block, uint16_t* size);
int32_t wdSetProductID(void* buffer, uint16_t length);
int32_t wdGetSeamlessInfo(void* buffer, uint16_t length);
struct WdRedrawRegion;
// Set class 22: the host is to repaint these rectangles.
int32_t wdSetRedraw(const WdRedrawRegion* region);
int32_t wdSetInfoPassthru(uint32_t infoClass);
int32_t wdSetFocus();
int32_t wdKillFocus();
int32_t wdWindowSwitch();
int32_t wdInactivate();
int32_t wdVdAddress();
int32_t wdConnect(void* window);
int32_t wdInitWindow(void* window);
int32_t wdDisconnect();
int32_t wdCharCode(const void* codes, uint16_t count, uint16_t repeat);
int32_t wdScanCode(const void* codes, uint16_t count, uint16_t repeat);
int32_t wdUnicodeCode(const void* codes, uint16_t count, uint16_t repeat);
int32_t wdMouseData(const void* records, uint16_t count);
int32_t wdAddReadHook(void* hook);
int32_t wdRemoveReadHook();
int32_t wdLastError(EngLastError* out, uint32_t length);
int32_t vdTenvexCache(void* buffer, uint32_t length);
int32_t vdGetDisplayCaps(void* record);
int32_t vdSetDisplayCaps(void* record);
int32_t wdDestroyWindow(void* window);
int32_t wdGetIOStatus(void* record, uint16_t length);
int32_t wdPnLogoff();
int32_t wdHostVersionInit(void* buffer, uint16_t length);
int32_t vdInfo(VdInfoRecord* record, int set);
int32_t WdGetInfoForId(const char id[8], char* out, uint16_t length, uint16_t* outLength);
int32_t wdGetServerName(char* out, uint16_t length);
int32_t wdGetDomainName(char* out, uint16_t length);
int32_t wdGetUserName(char* out, uint16_t length);
int32_t wdGetDesktopInfo(void* buffer, uint16_t length);
int32_t wdFullScreenMode(uint32_t* out);
int32_t wdFullScreenPaint();
int32_t wdGetTerminateInfo(uint32_t* out);
int32_t SetTWMonitorLayout(void* buffer, uint32_t length);
int32_t wdSetInfo42(void* buffer, uint16_t length);
int32_t wdSetInfo63(void* buffer, uint16_t length);
int AddPingListener(void* callback, void* context);

// Reconnect information. The query hands over a record of the winstation
// driver's form (cookie included) that the caller frees with std::free; on
// failure none. The set copies the engine's record into that form.
struct WdReconnectInfo;
struct EngReconnectInfo {
  uint32_t valid;
  char hostName[65];
  const uint8_t* serverAddress;  // kWdReconnectAddressSize bytes, or none
  char clientName[65];
  char intermediateAddress[21];
  uint16_t port;
  char tlsGatewayHost[65];
  uint16_t tlsGatewayPort;
  uint16_t cgpServerPort;
  uint16_t cookieLength;
  const uint8_t* cookie;
};
int32_t wdGetReconnectInfo(WdReconnectInfo** out);
int32_t wdSetReconnectInfo(const EngReconnectInfo* record);

// Engine query class 40: the reconnect record into the caller's buffers.
// cookieLength is the caller's cookie space going in and the cookie's length
// coming out; when the space is too small it holds the length needed and the
// answer is 1004. The other fields are filled only when the record is valid.
struct EngReconnectAnswer {
  uint32_t valid;
  char hostName[65];
  uint8_t* serverAddress;  // kWdReconnectAddressSize bytes, or none
  char clientName[65];
  char intermediateAddress[21];
  uint16_t port;
  char tlsGatewayHost[65];
  uint16_t tlsGatewayPort;
  uint16_t cgpServerPort;
  uint16_t cookieLength;
  uint8_t* cookie;
};
int32_t Eng_queryReconnectInfo(EngReconnectAnswer* answer);
// Engine set class 40: wdSetReconnectInfo with its failure traced.
int32_t Eng_setReconnectInfo(const EngReconnectInfo* record);

// The script driver: loaded by name over the winstation driver, polled, and
// unloaded. A script that ends with an error (a poll result of 2 or more)
// leaves its last-error record for the next wdLastError, reports 1030 and
// stops polling.
struct SdOpenBlock {
  const char* scriptFile;
  DllLink* wdLink;
};
bool sdLoad(const char* scriptFile, const char* driverName);
bool sdPoll();
void sdUnload();

// Cleared when the engine unloads its drivers.
void Eng_clearAddressesSent();
// Bit 0 of the last desktop information's flags: the host allows display changes.
void Eng_setDisplayChangeAllowed(bool allowed);
