#pragma once
// Records that drivers of one stack pass to each other: the output buffer, the call-up record that a driver hands to the one below,
// and the information record of query and set calls.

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

// Winstation set class 22: the region the host is to repaint, as rectangles
// {left, top, right, bottom}; the driver copies them.
struct WdRect {
  int16_t left, top, right, bottom;
};
struct WdRedrawRegion {
  uint16_t count;
  const WdRect* rects;
};
