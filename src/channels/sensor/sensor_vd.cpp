// The sensor channel: bind, the host's commands, the outgoing queue shared
// with the main thread's glue, and the poll that drains it.

#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "channels/sensor/sensor.h"
#include "channels/vd/vd_helpers.h"
#include "engine/core/status.h"
#include "runtime/log/trace.h"

namespace {

// Trace group passed with each RXP_TRACE of this driver.
constexpr int kTraceSens = 0x2000;

// The queue is written by both threads and drained by the poll: under the lock.
VdLockedChannel gSens;

// Only the pointer is kept, not a copy, so the table handed to Sens_setHostCallouts has to stay
// alive while it is set.
const SensHostCallouts* gCallouts = nullptr;

// With no table set this gives one whose entries are all null, so callers test the entry they want
// and never the table itself.
const SensHostCallouts& C() {
  static const SensHostCallouts kNone{};
  return gCallouts ? *gCallouts : kNone;
}

// The host's 6-byte block {length, id, value} of `id` in the list at 4.
bool hostValue(const uint8_t* p, uint16_t size, uint16_t id, uint16_t* value) {
  // The list's offset and count take bytes 4 to 7, so a shorter record has no list.
  if (size < 8) return false;
  // The offset counts from byte 4: an offset of 4 puts the first block at 8. 32 bits keep 4 +
  // 65535 from wrapping.
  uint32_t at = 4u + base::loadLe16(p + 4);
  uint16_t count = base::loadLe16(p + 6);
  for (uint16_t n = 0; n < count; ++n) {
    // Tested first, so that size - at below cannot go under zero.
    if (at + 6 > size) return false;
    uint16_t length = base::loadLe16(p + at);
    if (length < 6 || length > size - at) return false;
    if (base::loadLe16(p + at + 2) == id) {
      *value = base::loadLe16(p + at + 4);
      return true;
    }
    at += length;
  }
  return false;
}

// The answer has the layout hostValue reads: length 20, command 2, list offset 4, two blocks, then
// {6, 1, 1} and {6, 2, second}. False, given only when the queue cannot be made, ends the walk.
bool bindRequest(const uint8_t* p, uint16_t size) {
  int32_t rc = VdLockedQueueCreate(&gSens, kSensQueueSize);
  if (rc != 0) {
    RXP_TRACE(kTraceSens, kTraceError, "VDSENS: no queue for the bind, rc=%d", int(rc));
    return false;
  }
  // Version 1; the host's second value echoed (0 when it sent none).
  uint16_t second = 0;
  // The result is not needed: second stays 0 when the block is missing.
  hostValue(p, size, 2, &second);
  base::ByteWriter w;
  for (uint16_t v : {uint16_t(20), uint16_t(2), uint16_t(4), uint16_t(2), uint16_t(6), uint16_t(1), uint16_t(1),
                     uint16_t(6), uint16_t(2), second})
    w.le16(v);
  std::vector<uint8_t> b = w.take();
  if (SensQueueWrite(b.data(), uint32_t(b.size())) != 0) RXP_TRACE(kTraceSens, kTraceError, "VDSENS: bind response not queued");
  return true;
}

// Builds an 8-byte packet of four little-endian words, its own length first. A full queue only
// leaves a trace.
void queueSmall(uint16_t command, uint16_t a, uint16_t b) {
  base::ByteWriter w;
  for (uint16_t v : {uint16_t(8), command, a, b}) w.le16(v);
  std::vector<uint8_t> p = w.take();
  if (SensQueueWrite(p.data(), uint32_t(p.size())) != 0) RXP_TRACE(kTraceSens, kTraceError, "VDSENS: answer %d not queued", int(command));
}

// False ends the walk.
bool dispatch(const uint8_t* p, uint16_t size) {
  // The command is read without a size test, so the caller must pass at least 4 bytes.
  switch (base::loadLe16(p + 2)) {
    case 1:
      return bindRequest(p, size);
    case 3:
      if (C().bindCommit) C().bindCommit();
      return true;
    case 4:
      // A known command that is too short is skipped, and the walk goes on to the next record.
      if (size < 5) return true;
      if (p[4] & 0x3) {
        if (C().locationRequest) C().locationRequest();
      } else {
        SensSendPermission(0);
      }
      return true;
    case 6:
      if (size == 4 && C().sendLocationOnce) C().sendLocationOnce();
      return true;
    case 8:
      if (size == 4 && C().sendAddressOnce) C().sendAddressOnce();
      return true;
    // Answers with command 11: types 1 and 2 give the glue's state, or 2 without a glue, types 3
    // to 10 give 8, others 0.
    case 10: {
      if (size < 6) return true;
      uint16_t type = base::loadLe16(p + 4);
      uint16_t state = 0;
      if (type == 1 || type == 2)
        state = C().locationState ? C().locationState() : 2;
      else if (type >= 3 && type <= 10)
        state = 8;
      queueSmall(11, type, state);
      return true;
    }
    case 14:
      if (size < 9) return true;
      // Milliseconds to whole seconds: 2500 becomes 2, and anything under 1000 becomes 0, which
      // means off.
      if ((p[4] == 1 || p[4] == 2) && C().setInterval) C().setInterval(p[4], base::loadLe32(p + 5) / 1000);
      return true;
    case 15:
      if (size < 6) return true;
      if (C().setAccuracyMode) C().setAccuracyMode(p[5]);
      return true;
    default:
      return false;
  }
}

int32_t dataArrival(void*, void* channelWord, const uint8_t* data, uint16_t length) {
  // The channel number is the low 16 bits of the pointer-sized word.
  if (uint16_t(reinterpret_cast<uintptr_t>(channelWord)) != gSens.channel || !data) return 0;
  // A bad record or a refused one ends the walk; the host is told nothing.
  VdForEachSizedRecord(data, length, 4, [](uint8_t* r, uint16_t size) -> int32_t { return dispatch(r, size) ? 0 : 1; });
  return 0;
}

constexpr char kChannelName[] = "ORVSENS";
using SensDriver = VdLockedDriver<gSens, kChannelName, dataArrival, 1>;

// The driver is closed first, then both periodic sends are turned off before the glue is released.
int32_t sensClose(VdDriverRecord* record) {
  SensDriver::close(record);
  if (C().setInterval) {
    C().setInterval(1, 0);
    C().setInterval(2, 0);
  }
  if (C().close) C().close();
  return 0;
}

int32_t sensQuery(VdDriverRecord*, VdInformation* info) {
  return info->VdInformationClass == 27 ? 0 : CLIENT_ERROR_BAD_PARAMETER;
}

// Only class 27 of the usual queries.
const VdDriverOps kSensOps = {SensDriver::open, sensClose, SensDriver::info,
                              SensDriver::poll, sensQuery, SensDriver::set};

}  // namespace

int32_t SensQueueWrite(const uint8_t* packet, uint32_t size) {
  return VdLockedQueueWrite(&gSens, packet, size);
}

void SensSendPermission(uint16_t result) { queueSmall(5, result, 0); }

// Null goes back to the empty table in C().
void Sens_setHostCallouts(const SensHostCallouts* callouts) { gCallouts = callouts; }

int32_t SensVdLoad(DllLink* link, void*) { return VdLockedLoad(&gSens, link, &kSensOps); }
