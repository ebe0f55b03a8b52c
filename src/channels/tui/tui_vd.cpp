// The transparent-UI channel: bind exchange, status records, and an
// acknowledgement after every packet.

#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "channels/tui/tui.h"
#include "channels/vd/vd_helpers.h"
#include "engine/core/status.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceTui = 0x1000;
constexpr uint32_t kQueueSize = 19500;
constexpr uint16_t kInfoSize = 50;

struct TuiState {
  uint16_t channel = 0;
  uint16_t maxWriteLess1 = 0;
  VdFramedQueue queue;
  std::vector<uint8_t> hostCapability;
} gTui;

VdDriverRecord gRecord{};
VdDriverRecord* gOpenRecord = nullptr;
VdChannelHelpers gHelpers = [] {
  VdChannelHelpers h;
  h.clampReserve = true;
  h.keepHookEveryOpen = true;
  return h;
}();
void (*gShowStatus)(const char*) = nullptr;

// The host's capability 1 block, at most 8 bytes; empty when absent.
std::vector<uint8_t> capabilityOne(const uint8_t* list, uint16_t length) {
  uint32_t at = base::loadLe16(list);
  for (uint8_t n = 0; n < list[2]; ++n) {
    if (at + 4 > length) break;
    uint8_t blockLength = list[at + 2];
    if (blockLength < 4 || at + blockLength > length) break;
    if (base::loadLe16(list + at) == 1) return std::vector<uint8_t>(list + at, list + at + std::min<uint8_t>(blockLength, 8));
    at += blockLength;
  }
  return {};
}

int32_t bindRequest(const uint8_t* payload, uint16_t length) {
  if (length < 4) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  uint16_t largest = VdHelperLargestPacket(&gHelpers, gOpenRecord);
  gTui.queue.reserveWithVdHeader = true;
  int32_t rc = VdFramedQueueCreate(&gTui.queue, kQueueSize, uint16_t(largest > 4 ? largest - 4 : 1));
  if (rc == CLIENT_ERROR_NO_MEMORY) RXP_TRACE(kTraceTui, kTraceError, "VDCTL: alloc failed in RXPTuiAllocTransmitBuffer");
  if (rc != 0) return rc;
  std::vector<uint8_t> cap = capabilityOne(payload, length);
  uint8_t packet[4 + 12] = {};
  uint16_t listLength = 4;
  packet[4] = 4;
  if (!cap.empty()) {
    packet[6] = 1;
    base::storeLe16(packet + 8, 1);
    packet[10] = 8;
    base::storeLe32(packet + 12, cap.size() > 4 && cap[4] ? 1 : 0);
    listLength = 12;
  }
  base::storeLe16(packet, listLength);
  packet[2] = 0x80;
  rc = VdFramedQueueWrite(&gTui.queue, packet, 4u + listLength);
  if (rc == 0) {
    VdFramedPoll(&gHelpers, &gTui.queue, gTui.channel);
  } else {
    VdFramedQueueDestroy(&gTui.queue);
  }
  return rc;
}

int32_t handle(uint8_t command, const uint8_t* payload, uint16_t length) {
  switch (command) {
    case 0:
      return bindRequest(payload, length);
    case 1:
      if (length < 4) return CLIENT_ERROR_BUFFER_TOO_SMALL;
      gTui.hostCapability = capabilityOne(payload, length);
      return 0;
    case 2: {
      TUICITransformSI record;
      if (record.parse(payload, length) != 0) return 0;  // malformed: nothing shown
      if (gShowStatus)
        gShowStatus(record.statusMessage().c_str());
      else
        RXP_TRACE(kTraceTui, 1, "VDTUI: status with no session interface");
      return 0;
    }
    default:
      return CLIENT_ERROR_BAD_PARAMETER;
  }
}

int32_t dataArrival(void*, void* channelWord, const uint8_t* data, uint16_t length) {
  if (uint16_t(reinterpret_cast<uintptr_t>(channelWord)) != gTui.channel || !data) return 0;
  uint32_t at = 0;
  while (length - at >= 4) {
    uint16_t payload = base::loadLe16(data + at);
    if (payload > length - at - 4) break;
    std::vector<uint8_t> copy(data + at + 4, data + at + 4 + payload);
    int32_t rc = handle(data[at + 2], copy.data(), payload);
    VdHelperAcknowledge(&gHelpers, gTui.channel, payload);
    if (rc != 0) break;
    at += 4u + payload;
  }
  return 0;
}

int32_t tuiOpen(VdDriverRecord* record, VdOpenBlock* open) {
  gOpenRecord = record;
  open->channelMask = 0;
  int32_t rc = VdHelperOpenChannel(record, open, "ORVTUI", &gTui.channel);
  if (rc != 0) {
    RXP_TRACE(kTraceTui, kTraceError, "VDTUI: Could not open %s. rc=%d.", "ORVTUI", int(rc));
    return rc;
  }
  record->instance = nullptr;
  rc = VdHelperRegisterHook(&gHelpers, record, gTui.channel, dataArrival);
  if (rc != 0) {
    RXP_TRACE(kTraceTui, kTraceError, "VDTUI: Could not register write hook. rc %d", int(rc));
    return rc;
  }
  gTui.maxWriteLess1 = uint16_t(gHelpers.maxWriteSize - 1);
  return 0;
}

int32_t tuiClose(VdDriverRecord*) {
  VdFramedQueueDestroy(&gTui.queue);
  gOpenRecord = nullptr;
  return 0;
}

int32_t tuiInfo(VdDriverRecord* record, ModuleInfoRequest* request) {
  uint16_t have = request->length;
  request->length = kInfoSize;
  if (!request->block || have < kInfoSize) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  VdWriteModuleHeader(request->block, kInfoSize, 0, 1, "VDTUI", record->channelMask);
  base::storeLe16(request->block + 48, gTui.maxWriteLess1);
  return 0;
}

int32_t tuiPoll(VdDriverRecord*, void*, void*) { return VdFramedPoll(&gHelpers, &gTui.queue, gTui.channel); }
int32_t tuiQuery(VdDriverRecord*, VdInformation*) { return 0; }
int32_t tuiSet(VdDriverRecord*, VdInformation*) { return 0; }

const VdDriverOps kTuiOps = {tuiOpen, tuiClose, tuiInfo, tuiPoll, tuiQuery, tuiSet};

}  // namespace

int TUICITransformSI::parse(const uint8_t* r, uint32_t length) {
  if (!r || length <= 43) return 3;
  uint32_t aLength = base::loadLe16(r);
  if (aLength < 20 || aLength + 12 > length) return 3;
  const uint8_t* b = r + aLength;
  uint32_t bLength = base::loadLe16(b);
  if (b[2] != 1 || bLength < 12 || aLength + bLength > length) return 3;
  blockAValue_ = base::loadLe32(r + 4);
  blockAText_.assign(reinterpret_cast<const char*>(r + 20), aLength - 20);
  blockAText_.resize(strnlen(blockAText_.c_str(), blockAText_.size()));
  blockBFirst_ = base::loadLe32(b + 3);
  blockBByte_ = b[7];
  blockBSecond_ = base::loadLe32(b + 8);
  statusMessage_.assign(reinterpret_cast<const char*>(b + 12), bLength - 12);
  statusMessage_.resize(strnlen(statusMessage_.c_str(), statusMessage_.size()));
  uint32_t cAt = aLength + bLength;
  blockC8_ = blockC9_ = blockC11_ = 0;
  if (length - cAt < 3 || r[cAt + 2] != 2) return 0;
  if (length - cAt < 12) return 3;
  blockC8_ = r[cAt + 8];
  blockC9_ = r[cAt + 9];
  blockC11_ = r[cAt + 11];
  return 0;
}

void Tui_setStatusCallout(void (*show)(const char*)) { gShowStatus = show; }

int32_t TuiVdLoad(DllLink* link, void*) {
  gRecord.ops = &kTuiOps;
  return VdFrameLoad(link, &gRecord);
}
