// The multi-touch channel: bind request, enable, and touch batches queued
// from the main thread and written by the engine's poll.

#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "channels/mtvc/mtvc.h"
#include "channels/vd/vd_helpers.h"
#include "engine/core/status.h"
#include "runtime/id_pool.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceMtvc = 0x2000;
constexpr int32_t kUnknownPacket = 0x00100001;

// The queue's ring is shared with the main thread: under the lock.
VdLockedChannel gMtvc;

const MtvcHostCallouts* gCallouts = nullptr;
MtvcTouchSender gUdpSender = nullptr;

// The host's capability block of `id`, walking the blocks by their lengths.
bool hasCapability(const uint8_t* packet, uint16_t size, uint32_t id) {
  if (size < 8) return false;
  const uint8_t* list = packet + 4;
  uint32_t listLength = size - 4u;
  uint32_t at = base::loadLe16(list);
  uint16_t count = base::loadLe16(list + 2);
  for (uint16_t n = 0; n < count; ++n) {
    if (at + 8 > listLength) return false;
    uint32_t blockLength = base::loadLe32(list + at);
    if (base::loadLe32(list + at + 4) == id) return true;
    if (blockLength < 8 || blockLength > listLength - at) return false;
    at += blockLength;
  }
  return false;
}

int32_t bindRequest(const uint8_t* packet, uint16_t size) {
  if (size < 8) return CLIENT_ERROR_BAD_PARAMETER;
  int32_t rc = VdLockedQueueCreate(&gMtvc, kMtvcQueueSize);
  if (rc == CLIENT_ERROR_NO_MEMORY) RXP_TRACE(kTraceMtvc, kTraceError, "VDMTVC: host_malloc failed in MTVCAllocTransmitBuffer");
  if (rc != 0) return rc;
  IdPool_init();
  uint8_t response[20] = {8, 0, 0x80, 0, 4, 0, 0, 0};
  uint16_t length = 8;
  if (hasCapability(packet, size, 1)) {
    length = 20;
    response[0] = 20;
    response[6] = 1;
    base::storeLe32(response + 8, 12);
    base::storeLe32(response + 12, 1);
    base::storeLe16(response + 16, 1);
    base::storeLe16(response + 18, 10);
  }
  if (VdLockedQueueWrite(&gMtvc, response, length) != 0)
    RXP_TRACE(kTraceMtvc, kTraceError, "VDMTVC: bind response not queued");
  return 0;
}

int32_t dispatch(const uint8_t* packet, uint16_t size) {
  switch (packet[2]) {
    case 0:
      return bindRequest(packet, size);
    case 1:
      if (size < 8) return CLIENT_ERROR_BAD_PARAMETER;
      if (gCallouts && gCallouts->enableMultiTouchGestureMode)
        gCallouts->enableMultiTouchGestureMode();
      else
        RXP_TRACE(kTraceMtvc, 1, "VDMTVC: enable with no session interface");
      return 0;
    default:
      return kUnknownPacket;
  }
}

int32_t dataArrival(void*, void* channelWord, const uint8_t* data, uint16_t length) {
  if (uint16_t(reinterpret_cast<uintptr_t>(channelWord)) != gMtvc.channel || !data) return 0;
  return VdForEachSizedRecord(data, length, 4, [](uint8_t* r, uint16_t size) { return dispatch(r, size); });
}

constexpr char kChannelName[] = "ORVMTCH";
using MtvcDriver = VdLockedDriver<gMtvc, kChannelName, dataArrival, 1>;

}  // namespace

int32_t MTVCSendRawTouch(const MtvcTouch* records, uint32_t count) {
  if (!records || count == 0) return 0;
  if (gCallouts && gCallouts->emulFlag && gCallouts->emulFlag()) {
    if (gUdpSender)
      gUdpSender(records, count);
    else
      RXP_TRACE(kTraceMtvc, 1, "VDMTVC: touch batch dropped: no UDP display touch sender");
    return 0;
  }
  uint64_t size = uint64_t(kMtvcTouchRecordSize) * count + 8;
  if (size > kMtvcQueueSize) {
    RXP_TRACE(kTraceMtvc, kTraceError, "%s: ERROR: Dropping Touch Input due to RXP packet size limit.\n", __func__);
    return 0;
  }
  std::vector<uint8_t> packet(size_t(size), 0);
  base::storeLe16(packet.data(), uint16_t(size));
  packet[2] = 0x81;
  base::storeLe16(packet.data() + 4, 4);
  base::storeLe16(packet.data() + 6, uint16_t(count));
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* r = packet.data() + 8 + size_t(i) * kMtvcTouchRecordSize;
    base::storeLe32(r, kMtvcTouchRecordSize);
    base::storeLe32(r + 4, 1);
    base::storeLe16(r + 8, uint16_t(records[i].x));
    base::storeLe16(r + 10, uint16_t(records[i].y));
    base::storeLe32(r + 12, records[i].elapsedMs);
    base::storeLe16(r + 16, records[i].id);
    base::storeLe16(r + 18, records[i].state);
  }
  if (VdLockedQueueWrite(&gMtvc, packet.data(), uint32_t(packet.size())) != 0)
    RXP_TRACE(kTraceMtvc, 1, "VDMTVC: touch batch not queued");
  return 0;
}

void Mtvc_setHostCallouts(const MtvcHostCallouts* callouts) { gCallouts = callouts; }
void Mtvc_setUdpTouchSender(MtvcTouchSender sender) { gUdpSender = sender; }

int32_t MtvcVdLoad(DllLink* link, void*) { return VdLockedLoad(&gMtvc, link, &MtvcDriver::kOps); }
