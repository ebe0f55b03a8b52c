#pragma once
// The frame every virtual-channel driver shares: the link record at load,
// the eight procedures with their common bookkeeping, the calls into the
// winstation driver (channel by name, write hook) and the module-information
// header of the init response. A driver supplies its own part through
// VdDriverOps and keeps one VdDriverRecord for the life of the process.

#include <cstddef>
#include <cstdint>

#include "engine/core/driver_sections.h"
#include "engine/core/request_layer.h"
#include "runtime/driver/driver_calls.h"
#include "runtime/module.h"

struct VdDriverRecord;

// The driver's own part of each frame procedure. Any entry may be null
// (open: success, info: nothing to write, poll: nothing done, classes: 0).
struct VdDriverOps {
  int32_t (*open)(VdDriverRecord* record, VdOpenBlock* open);
  int32_t (*close)(VdDriverRecord* record);
  int32_t (*info)(VdDriverRecord* record, ModuleInfoRequest* request);
  int32_t (*poll)(VdDriverRecord* record, void* arg1, void* arg2);
  int32_t (*query)(VdDriverRecord* record, VdInformation* info);
  int32_t (*set)(VdDriverRecord* record, VdInformation* info);
};

// One per driver; the link's pData. VdOpen clears the first four members.
struct VdDriverRecord {
  uint32_t channelMask;   // bit n: this driver owns channel n
  DllLink* winstation;    // the winstation driver's link, from the open block
  uint32_t lastError;     // query class 0
  void* instance;         // the driver's private state
  // Kept across opens.
  uintptr_t libraryWord;  // copied from the link at load
  const VdDriverOps* ops;
  // The open block's engine words ("module variables").
  int32_t (*engineProc)();
  int32_t (*statusProc)(void* session, int32_t status);
  void* engineHandle;
};

// Fills the link (8 procedures, pData = record); always 0.
int32_t VdFrameLoad(DllLink* link, VdDriverRecord* record);
// The shared procedure table (index = ModuleCall procedure number).
extern DllProc const kVdFrameProcedures[8];

// Calls procedure `proc` (6 query, 7 set information) of the winstation
// driver named by the record's link, as proc(wd data, block, size).
int32_t VdCallWd(VdDriverRecord* record, uint16_t proc, WdInformation* block, uint16_t* size);
// Query and set through VdCallWd with the 12-byte call block.
int32_t VdWdQuery(VdDriverRecord* record, uint32_t infoClass, void* buffer, uint16_t length);
int32_t VdWdSet(VdDriverRecord* record, uint32_t infoClass, void* buffer, uint16_t length);

// Winstation query class 33: the buffer. `number` is written by the WD.
struct VdChannelQuery {
  const char* name;  // at most 7 characters
  int16_t number;    // out; negative when none was assigned
};

// Winstation set class 10 (write hook). In: channel, driver record, hook.
// Out: the WD's context and output procedures. The WD fills queueWrite
// only when the length given covers it (kVdWriteHookQueueWriteLength).
using VdWriteHookProc = int32_t (*)(void* driverRecord, void* unused, const uint8_t* packet, uint16_t length);
struct VdWriteHookRecord {
  uint16_t channel;
  void* driverRecord;
  VdWriteHookProc hook;
  void* wdContext;
  int32_t (*outBufReserve)(void* wd, uint16_t byteCount);
  int32_t (*outBufAppend)(void* wd, const uint8_t* bytes, uint16_t length);
  int32_t (*outBufWrite)(void* wd);
  int32_t (*appendVdHeader)(void* wd, uint16_t channel, uint16_t dataLength);
  uint16_t maxOutBufSize;
  // sections: the WD's VwSection array {u32 length; const uint8_t* data}.
  int32_t (*queueWrite)(void* wd, uint16_t channel, const void* sections, uint16_t count, int moreFollows);
};
constexpr uint16_t kVdWriteHookQueueWriteLength =
    uint16_t(offsetof(VdWriteHookRecord, queueWrite) + sizeof(void*));

// Writes the `pending` bytes of `staging` as one packet on the hook's
// channel: reserve, channel header, bytes, write. Without the output
// procedures nothing is written (CLIENT_STATUS_NO_DATA); a refused
// reservation keeps the bytes and asks for a poll on the next tick. Once
// written, pending is 0.
int32_t VdWriteStaged(const VdWriteHookRecord& hook, const uint8_t* staging, uint16_t& pending);

// Open steps 5 to 7: channel by name, the mask bit in the open block, the
// hook. Without a channel number no bit is claimed and no hook registered:
// the result is CLIENT_ERROR_OUT_OF_VC (or the WD's error).
int32_t VdOpenChannel(VdDriverRecord* record, VdOpenBlock* open, const char* name, VdWriteHookProc hook,
                      VdWriteHookRecord* out);

// Module-information header (offsets 0..47 of the init-response block).
constexpr uint16_t kVdModuleHeaderSize = 48;
constexpr uint8_t kVdModuleClass = 3;
void VdWriteModuleHeader(uint8_t* block, uint16_t byteCount, uint8_t lowVersion, uint8_t highVersion,
                         const char* hostModuleName, uint32_t channelMask);

// Query class 0 needs this many bytes.
constexpr uint32_t kVdLastErrorSize = 260;
