// The mobile-device channel driver: open and close, the receive walk, the
// bind exchange, the outgoing queue and the poll that drains it.

#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "channels/mpvc/mpvc_internal.h"
#include "channels/vd/vd_helpers.h"
#include "engine/core/message_loop.h"
#include "engine/core/status.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceMpvc = 0x2000;
constexpr size_t kMaxClientList = 511;

// Written by blocks on the engine's queue, drained by the poll and freed by
// the close: all under the transmit-buffer lock.
VdLockedChannel gMpvc;

const MpvcHostCallouts* gCallouts = nullptr;
const MpvcHostCallouts kNoCallouts{};

// The host's block of `id` in the list at packet offset 6; only blocks
// wholly inside the packet are read.
bool hostHasCapability(const uint8_t* packet, uint16_t size, uint16_t id) {
  if (size < 10) return false;
  const uint8_t* list = packet + 6;
  uint32_t listLength = size - 6u;
  uint32_t at = base::loadLe16(list);
  uint16_t count = base::loadLe16(list + 2);
  for (uint16_t n = 0; n < count; ++n) {
    if (at + 4 > listLength) return false;
    uint16_t blockLength = base::loadLe16(list + at);
    if (blockLength < 4 || blockLength > listLength - at) return false;
    if (base::loadLe16(list + at + 2) == id) return true;
    at += blockLength;
  }
  return false;
}

struct Capability {
  uint16_t id;
  std::vector<uint8_t> data;  // after the 4-byte head
  bool offered;
};

std::vector<uint8_t> u16s(std::initializer_list<uint16_t> values) {
  base::ByteWriter w;
  for (uint16_t v : values) w.le16(v);
  return w.take();
}

std::vector<Capability> clientCapabilities() {
  const MpvcHostCallouts& c = mpvc::callouts();
  bool tablet = c.isDeviceiPad && c.isDeviceiPad() != 0;
  bool phone = !tablet;
  bool wide = phone || (c.isDeviceiPad_2 && c.isDeviceiPad_2() != 0);
  int32_t major = 0, minor = 0, patch = 0;
  if (c.getIosVersion) c.getIosVersion(&major, &minor, &patch);
  uint16_t scroll = c.keywordMobile && c.keywordMobile() ? 2 : 3;
  std::vector<uint8_t> display;
  mpvc::appendDisplaySettings(display);
  base::ByteWriter b20;
  for (uint16_t v : {uint16_t(0x00BF), uint16_t(0), scroll, uint16_t(1), uint16_t(1), uint16_t(2)}) b20.le16(v);
  b20.le32(0);
  b20.le32(0);
  b20.le16(7);
  b20.le16(100);
  b20.zeros(32);
  for (uint16_t v : {2, 0, 0, 1, 15}) b20.le16(v);
  return {
      {1, u16s({1, 0x01FF, 0x0101, 0x01FF}), true},
      {2, display, true},
      {3, u16s({2, uint16_t(major), uint16_t(minor), uint16_t(patch), 0, uint16_t(tablet ? 2 : 1)}), true},
      {5, u16s({0x033F}), true},
      {6, u16s({7, scroll}), true},
      {8, u16s({1}), true},
      {9, {}, true},
      {10, u16s({1}), true},
      {11, {}, phone},
      {12, {}, phone},
      {14, u16s({3}), wide},
      {15, u16s({uint16_t(phone ? 0x000E : 0x000C)}), true},
      {16, u16s({0}), true},
      {17, u16s({0xFFFF}), true},
      {18, u16s({1}), true},
      {19, u16s({3, 0, 0, 0, 0x001F, 3, 0, 12, 2, 0}), wide},
      {20, b20.take(), true},
      {21, u16s({15}), true},
  };
}

bool bindRequest(const uint8_t* packet, uint16_t size) {
  // A second bind replaces the first buffer and queue.
  int32_t rc = VdLockedQueueCreate(&gMpvc, kMpvcQueueSize);
  if (rc == CLIENT_ERROR_NO_MEMORY)
    RXP_TRACE(kTraceMpvc, kTraceError, "VDMPVC: host_malloc failed in MPVCAllocTransmitBuffer");
  if (rc != 0) return false;
  std::vector<uint8_t> list = {4, 0, 0, 0};
  uint16_t count = 0;
  for (const Capability& cap : clientCapabilities()) {
    if (!cap.offered || !hostHasCapability(packet, size, cap.id)) continue;
    size_t length = 4 + cap.data.size();
    if (list.size() + length > kMaxClientList) {
      VdLockedQueueDestroy(&gMpvc);
      return false;
    }
    base::ByteWriter head;
    head.le16(uint16_t(length));
    head.le16(cap.id);
    std::vector<uint8_t> h = head.take();
    list.insert(list.end(), h.begin(), h.end());
    list.insert(list.end(), cap.data.begin(), cap.data.end());
    ++count;
  }
  base::storeLe16(list.data() + 2, count);
  RXP_TRACE(kTraceMpvc, 1, "Sending MPVC_BIND_RESPONSE");
  base::ByteWriter w;
  w.le16(uint16_t(list.size() + kMpvcHeaderSize));
  w.le16(2);
  w.le16(0);
  w.bytes(list.data(), list.size());
  mpvc::queuePacket(w.take(), "MPVCProcessBindRequest");
  return true;
}

int32_t dataArrival(void*, void* channelWord, const uint8_t* data, uint16_t length) {
  if (uint16_t(reinterpret_cast<uintptr_t>(channelWord)) != gMpvc.channel || !data) return 0;
  // A bad record or a refused one ends the walk; the host is told nothing.
  VdForEachSizedRecord(data, length, kMpvcHeaderSize, [](uint8_t* r, uint16_t size) -> int32_t {
    bool goOn = base::loadLe16(r + 2) == 1 ? bindRequest(r, size) : mpvc::dispatch(r, size);
    return goOn ? 0 : 1;
  });
  return 0;
}

constexpr char kChannelName[] = "ORVMOB";
using MpvcDriver = VdLockedDriver<gMpvc, kChannelName, dataArrival, 2>;

}  // namespace

namespace mpvc {

const MpvcHostCallouts& callouts() { return gCallouts ? *gCallouts : kNoCallouts; }

void post(std::function<void()> block) { GetEngineMessage_dispatch_queue().async(std::move(block)); }

void queuePacket(const std::vector<uint8_t>& packet, const char* sender) {
  int32_t rc = VdLockedQueueWrite(&gMpvc, packet.data(), uint32_t(packet.size()));
  if (rc != 0) RXP_TRACE(kTraceMpvc, kTraceError, "VDMPVC: Send Packet failed in %s", sender);
}

}  // namespace mpvc

void Mpvc_setHostCallouts(const MpvcHostCallouts* callouts) { gCallouts = callouts; }

int32_t MpvcVdLoad(DllLink* link, void*) {
  gMpvc.helpers.headerSize = kMpvcHeaderSize;
  return VdLockedLoad(&gMpvc, link, &MpvcDriver::kOps);
}
