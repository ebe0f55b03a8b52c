#pragma once
// Records that drivers of one stack pass to each other and that the engine
// passes them: the output buffer, the call-up record that a driver hands to
// the one below, the information record of query and set calls, the open
// blocks of each kind of driver, the winstation and channel drivers'
// information records and the winstation driver's reconnect record.

#include <cstddef>
#include <cstdint>

#include "runtime/module.h"

struct OutBuf {
  OutBuf* pLink;
  void* pParam;
  uint8_t* pMemory;
  uint8_t* pBuffer;     // where the packet's bytes begin
  uint16_t MaxByteCount;
  uint16_t ByteCount;
  // Words the protocol drivers use; the transport keeps a partly written
  // buffer's original pointer and count here.
  uintptr_t Word32;
  uint16_t Word16;
  uint8_t Flags;
  uint8_t Spare[2];
};

using OutBufAllocProc = int32_t (*)(void* context, OutBuf** out);
using OutBufReturnProc = void (*)(void* context, OutBuf* buffer);
using ProcessInputProc = int32_t (*)(void* context, const uint8_t* data, uint16_t count);
using SetInfoUpProc = int32_t (*)(void* context, uint32_t infoClass, void* data, uint16_t length);
using QueryInfoUpProc = int32_t (*)(void* context, uint32_t infoClass, void* data, uint16_t length);

struct PdCallUp {
  void* pContext;
  OutBufAllocProc pOutBufAlloc;
  OutBufReturnProc pOutBufError;
  OutBufReturnProc pOutBufFree;
  ProcessInputProc pProcessInput;
  SetInfoUpProc pSetInfo;
  QueryInfoUpProc pQueryInfo;
};

// Query and set information, both directions.
struct PdInformation {
  uint32_t InfoClass;
  void* pData;
  uint16_t DataLength;
  uint16_t AnswerLength;
};

// Procedure slots of transport and protocol drivers beyond DLLxPOLL.
constexpr uint16_t kPdProcWrite = 6;
constexpr uint16_t kPdProcQueryInformation = 7;
constexpr uint16_t kPdProcSetInformation = 8;

// OutBuf::Flags bit of a buffer the protocol drivers pass down unchanged.
constexpr uint8_t kOutBufRaw = 0x2;

// The argument of a driver's info procedure (DLLxINFO): the caller's buffer
// and its length; the driver writes the size it needs into the length.
struct ModuleInfoRequest {
  uint8_t* block;
  uint16_t length;
};

// The winstation driver's reconnect record (its query and set class 56),
// which the engine's request layer reads and writes. The server's whole
// socket address (128 bytes, the transport's address layout, IPv4 or IPv6)
// rather than 4 IPv4 bytes. The cookie follows the fixed part in the
// caller's buffer.
constexpr size_t kWdReconnectAddressSize = 128;
struct WdReconnectInfo {
  uint32_t valid;
  char hostName[64];
  uint8_t serverAddress[kWdReconnectAddressSize];
  char clientName[64];
  char intermediateAddress[20];
  uint16_t port;
  char tlsGatewayHost[64];
  uint16_t tlsGatewayPort;
  uint16_t cgpServerPort;
  uint16_t cookieLength;
};
constexpr uint16_t kWdReconnectInfoFixed = uint16_t(sizeof(WdReconnectInfo));
inline uint8_t* WdReconnectCookie(WdReconnectInfo* r) { return reinterpret_cast<uint8_t*>(r) + kWdReconnectInfoFixed; }

// Winstation set class 22: the region the host is to repaint, as rectangles
// {left, top, right, bottom}; the driver copies them.
struct WdRect {
  int16_t left, top, right, bottom;
};
struct WdRedrawRegion {
  uint16_t count;
  const WdRect* rects;
};

// --- Opening drivers ---------------------------------------------------------

struct StackSizeRecord {
  uint16_t header;
  uint16_t trailer;
  uint16_t params;
  uint8_t flags;
};

struct PdOpenBlock {
  const char* section;
  const char* moduleDirectory;
  uint16_t headerSize;
  uint16_t trailerSize;
  uint16_t paramSize;
  uint16_t flags;
};
struct WdOpenBlock {
  DllLink* protocolStack;
  uint8_t reserved[8];
  uint16_t headerSize;
  uint16_t trailerSize;
  uint16_t paramSize;
  uint8_t flags;
  uint8_t reserved2;
  uint16_t maxVirtualChannels;
  uint16_t reserved3;
  void* engine;
  int32_t (*statusProc)(void* session, int32_t status);
  const char* section;
};
struct VdOpenBlock {
  const char* section;
  DllLink* winstation;
  uint32_t channelMask;
  int32_t (*pollProc)();
  int32_t (*statusProc)(void* session, int32_t status);
  void* engine;
};
// The length words the open blocks carry, as drivers check them.
constexpr uint16_t kPdOpenBlockLength = 16;
constexpr uint16_t kWdOpenBlockLength = 36;
constexpr uint16_t kVdOpenBlockLength = 24;

// --- Winstation and channel drivers' information ---------------------------

struct WdInformation {
  uint32_t infoClass;
  void* buffer;
  uint16_t length;
  uint16_t returnedLength;
};
struct VdInformation {
  uint32_t VdInformationClass;
  void* buffer;
  uint32_t length;
  uint32_t returnedLength;
};
constexpr uint16_t kWdInfoBlockLength = 12;
constexpr uint16_t kVdQueryBlockLength = 16;
constexpr uint16_t kVdSetBlockLength = 12;
// Procedure indices of winstation and channel drivers.
constexpr uint16_t kWdQueryInformation = 6;
constexpr uint16_t kWdSetInformation = 7;
constexpr uint32_t kTenvexChannel = 9;
constexpr uint32_t kWdChannel = 254;
// Query class of the host's three words from the init handshake (12 bytes);
// the first is non-zero once the host announced its platform and version,
// which is what a launch into the running session waits for.
constexpr uint32_t kWdHostWords = 70;

struct WdKeyRecord {
  uint16_t count;
  const void* codes;
  uint16_t repeat;
};
// Keyboard hooks of winstation set classes 44-47 (Unicode 44/45, scan codes
// 46/47). A hook is called as (argument, out, record) with the key record
// about to be sent; it answers 1 when it wrote a replacement record's address
// through `out` (a WdKeyRecord**), which the winstation driver then sends.
// Unregistering passes the handle in `procedure`; `argument` comes back 0
// when the hook was removed.
using WdInputHookProc = int32_t (*)(void* argument, void* out, const void* record);
struct WdHookRecord {
  void* procedure;
  void* argument;
  uintptr_t handle;
};
struct WdMouseRecord {
  uint16_t count;
  const void* records;
};
struct WdLastErrorRecord {  // the winstation driver's form
  char driverName[12];
  uint32_t errorCode;
  char message[256];
};
