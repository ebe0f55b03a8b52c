#pragma once
// Records that drivers of one stack pass to each other: the output buffer, the call-up record that a driver hands to the one below,
// the information record of query and set calls, and the winstation driver's reconnect record.

#include <cstddef>
#include <cstdint>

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
