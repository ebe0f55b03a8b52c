#pragma once
// The frame every protocol driver is built on: load over the shared link,
// the nine procedures, the call-up record passed down, the connected-status
// relay and the module record of the init response. A driver kind supplies
// its sizes, its state and its two transformations.

#include <cstdint>

#include "runtime/driver/driver_calls.h"
#include "runtime/module.h"

struct PdInstance;

struct PdDriverKind {
  const char* traceName;
  uint32_t pdClass;
  uint16_t outHeader;
  uint16_t outTrailer;
  uint16_t recordSize;  // bytes of the module record
  uint8_t versionLow;
  uint8_t versionHigh;
  const char* hostModuleName;  // 8 characters
  bool readyAtOpen;
  int32_t (*createState)(PdInstance* pd);
  void (*freeState)(PdInstance* pd);
  int32_t (*deviceWrite)(PdInstance* pd, OutBuf* buffer);
  int32_t (*deviceProcessInput)(PdInstance* pd, const uint8_t* data, uint16_t count);
  void (*setInformation)(PdInstance* pd, const PdInformation* info);  // driver-specific classes, may be null
};

enum : uint8_t {
  kPdOpen = 0x01,
  kPdHostInitialised = 0x02,
  kPdEnabled = 0x04,
  kPdHostDetected = 0x08,
  kPdLowerConnected = 0x10,
  kPdReady = 0x20,
  kPdConnectedReported = 0x40,
};

struct PdInstance {
  uint32_t pdClass;
  uint16_t OutHeader;
  uint16_t OutBufTrailer;
  uint16_t OutBufLength;
  uint16_t OutBufCountHost;
  uint16_t OutBufCountClient;
  PdCallUp up;  // the layer above
  uint8_t flags;
  uint16_t status;
  void* state;
  // Frame bookkeeping (not part of the wire or the engine's view).
  const PdDriverKind* kind;
  DllLink savedLower;
  bool passThrough;
};

// Load over a link that describes the driver below; 1029 when there is none.
int32_t PdFrameLoad(DllLink* link, PdInstance* instance, const PdDriverKind* kind);

// Calls into the driver below through the saved link.
int32_t PdCallLower(PdInstance* pd, uint16_t proc, void* arg1, void* arg2);
int32_t PdWriteLower(PdInstance* pd, OutBuf* buffer);
// Hands a buffer that cannot be sent back to the layer above.
void PdReturnBuffer(PdInstance* pd, OutBuf* buffer);
// Passes input to the layer above.
int32_t PdInputUp(PdInstance* pd, const uint8_t* data, uint16_t count);

constexpr int32_t kPdNoLowerDriver = 1029;
constexpr int32_t kPdBadCallUpLength = 1013;
