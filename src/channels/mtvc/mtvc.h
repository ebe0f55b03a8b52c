#pragma once
// The multi-touch channel driver "MTVC" (channel "ORVMTCH"): the device's
// raw finger positions for the host.

#include <cstdint>

#include "runtime/module.h"

int32_t MtvcVdLoad(DllLink* link, void*);

// One raw touch record as the gesture view hands it (22 bytes on the wire).
struct MtvcTouch {
  int16_t x = 0, y = 0;
  uint32_t elapsedMs = 0;
  uint16_t id = 0;
  uint16_t state = 0;  // 1 down or moving, 2 lifted or cancelled
};
constexpr uint16_t kMtvcTouchRecordSize = 22;
constexpr uint32_t kMtvcQueueSize = 4096;
constexpr uint32_t kMtvcMaxPoints = (kMtvcQueueSize - 8) / kMtvcTouchRecordSize;  // 185

// Always 0. Runs on the main thread; the queue it writes is locked.
int32_t MTVCSendRawTouch(const MtvcTouch* records, uint32_t count);

// What the driver asks of the session SDK (installed by EngineBridge_install).
struct MtvcHostCallouts {
  void (*enableMultiTouchGestureMode)();
  uint8_t (*emulFlag)();  // input routed to the UDP display channel
};
void Mtvc_setHostCallouts(const MtvcHostCallouts* callouts);
// The UDP display channel's touch sender; while the routing flag is set,
// batches go here, and are dropped with a trace while the slot is empty.
using MtvcTouchSender = void (*)(const MtvcTouch* records, uint32_t count);
void Mtvc_setUdpTouchSender(MtvcTouchSender sender);
