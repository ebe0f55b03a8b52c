// The text-echo channel driver: open and close, the walk of host transfers,
// dispatch, the bind, the client queue and its poll, enable and disable.

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "channels/zlc/zlc.h"
#include "engine/core/engine_object.h"
#include "engine/core/ncs.h"
#include "engine/core/status.h"
#include "runtime/event_source.h"
#include "runtime/log/trace.h"

namespace {

// Turns host transfers into handler calls and client requests into a byte queue that the frame's
// poll drains. Incoming data passes from ZLC_RXPDataArrival to ZLCNewPacket, which starts the echo
// engine when first needed and hands each accepted packet to dispatch. Outgoing packets enter the
// ring in ZLCAddPacket and leave through ZLCGetNextOPacket into the staging buffer, which zlcPoll
// writes. The shared state sits in gZ; bind, enable and resume flags there decide what is reported
// to the engine and asked of the host.
constexpr int kTraceZlc = 0x800;
// One slot stays empty so that equal positions mean an empty ring; it therefore holds at most 4089
// bytes.
constexpr uint32_t kRingSize = 4090;
constexpr uint16_t kStagingSize = 1000;
constexpr uint16_t kCapListSize = 990;
// Tested before an 8-byte block is added. Sizes run 4, 12, 20 and so on: 972 still accepts a block
// and becomes 980, which is then refused. With its 4-byte packet header such a list takes 984
// bytes and fits the staging buffer.
constexpr uint16_t kCapListFull = 976;
constexpr size_t kQueryTextSize = 50;

struct ZlcDriverState {
  uint16_t keyboardMode = 1;
  uint32_t enabled = 0;
  uint32_t bound = 0;
  // The last wish sent to the host, as opposed to enabled, the state in force here. Starting at 1
  // means that a first ZlcUpdateEnableRequest(1) sends nothing, while a first 0 does.
  uint32_t lastEnableRequest = 1;
  // Set when a resume report is due, and spent by Zlc_resume.
  bool resumeOwed = false;
  bool engineStarted = false;
  VdWriteHookRecord hook{};  // the channel and the winstation's output
  uint8_t ring[kRingSize] = {};
  uint32_t writeAt = 0, readAt = 0, queued = 0;
  uint8_t staging[kStagingSize] = {};
  uint16_t pending = 0;
  uint8_t receive[kZlcMaxPayload] = {};
  char queryText[kQueryTextSize] = {};
} gZ;

void trace(const char* text) { RXP_TRACE(kTraceZlc, 1, "%s", text); }

// ------------------------------------------------------------ capability lists

// The host's block of `id`: its first 8 bytes (the rest of a longer block
// means nothing here), read only inside the list.
bool getCapabilityBlock(const uint8_t* list, uint16_t length, uint16_t id, uint8_t block[8]) {
  // Cleared first so that a missing or shortened block reads as zeros; bindCommit relies on this
  // when it ignores the result.
  std::memset(block, 0, 8);
  if (length < 4) return false;
  // The list opens with the 16-bit offset of its first block and, in byte 2, the number of blocks.
  // Each block starts with a 16-bit id, and the byte at offset 2 gives the step to the next one.
  uint32_t at = base::loadLe16(list);
  uint8_t count = list[2];
  for (uint8_t i = 0; i < count; ++i) {
    if (at + 4 > length) return false;
    uint8_t step = list[at + 2];
    if (base::loadLe16(list + at) == id) {
      std::memcpy(block, list + at, std::min<uint32_t>(8, length - at));
      return true;
    }
    if (step < 4) return false;  // a block that does not move the walk on ends it
    at += step;
  }
  return false;
}

// Builds a list in the layout getCapabilityBlock walks: a 4-byte header, then blocks of 8. Two
// added blocks give used = 20 and a count of 2 in byte 2.
struct CapList {
  uint8_t bytes[kCapListSize] = {};
  uint16_t used = 4;
  CapList() {
    trace("vdInitCapabilityList: Enter");
    base::storeLe16(bytes, 4);
  }
  int32_t add(uint16_t id, const uint8_t block[8]) {
    if (used >= kCapListFull) return CLIENT_ERROR_BUFFER_TOO_SMALL;
    // The id and length are written over the copied block, so a longer host block is announced
    // with the 8 bytes really kept.
    std::memcpy(bytes + used, block, 8);
    base::storeLe16(bytes + used, id);
    base::storeLe16(bytes + used + 2, 8);
    used = uint16_t(used + 8);
    ++bytes[2];
    return 0;
  }
};

// Answers with the blocks the host itself sent: 1, 2 and 3 are returned with their values, the
// others marked as offered. If the list fills up, no response is queued.
void bindRequest(const uint8_t* p, uint16_t n) {
  CapList list;
  uint8_t block[8];
  for (uint16_t id : {1, 2, 3})
    if (getCapabilityBlock(p, n, id, block) && list.add(id, block) != 0) return;
  // Generic2, Generic1, Edit: each offered once, in this order.
  for (uint16_t id : {5, 4, 6}) {
    if (!getCapabilityBlock(p, n, id, block)) continue;
    block[4] = 1;
    base::storeLe16(block + 6, 1);
    if (list.add(id, block) != 0) return;
  }
  ZLCAddPacket(ZLC_BIND_RESPONSE, list.bytes, list.used);
}

void bindCommit(const uint8_t* p, uint16_t n) {
  uint8_t block[8];
  // Remembered here but applied in the last line, so that the fixed size of 50 wins over the size
  // block 2 brings.
  bool compatible = getCapabilityBlock(p, n, 1, block) && block[4] == 1;
  if (getCapabilityBlock(p, n, 2, block)) g_zlLFCache = base::loadLe16(block + 4);
  bool any = false;
  for (uint16_t id : {5, 4, 6}) {
    getCapabilityBlock(p, n, id, block);
    any = any || base::loadLe16(block + 6) == 1;
  }
  gZ.bound = 1;
  if (any) {
    gZ.resumeOwed = true;
    // Mode 2 opens disabled, so the host is asked to stop and a suspend is reported; the resume
    // stays owed until Zlc_resume.
    if (gZ.keyboardMode == 2 && gZ.enabled == 0) {
      ZlcRequestEnable(0);
      ZlcReportStatus(kZlcStatusSuspend);
    }
  } else {
    ZlcReportStatus(kZlcStatusSuspend);
    gZ.bound = 0;
  }
  if (compatible) g_zlLFCache = 50;
}

void dispatch(uint8_t code, const uint8_t* p, uint16_t n) {
  struct Row {
    uint8_t code;
    uint16_t minimum;
  };
  static const Row kMinimum[] = {{ZLC_BIND_REQUEST, 4},     {ZLC_BIND_COMMIT, 4},
                                 {ZLC_PACKET_IP_START, 24}, {ZLC_PACKET_IP_STOP, 4},
                                 {ZLC_PACKET_IP_DATA, 2},   {ZLC_PACKET_IP_LOGFONT, 8},
                                 {ZLC_PACKET_PINGACK, 4},   {ZLC_PACKET_IP_INPUTLANGCHANGE, 8}};
  // Handlers of the listed codes can count on that many bytes: an IP_START of 23 is skipped, one
  // of 24 goes through. Codes without a row are passed on at whatever length, even 0.
  for (const Row& r : kMinimum)
    if (r.code == code && n < r.minimum) {
      RXP_TRACE(kTraceZlc, 1, "Host packet 0x%x of %u bytes is too short, skipped", unsigned(code),
                unsigned(n));
      return;
    }
  switch (code) {
    case ZLC_BIND_REQUEST:
      bindRequest(p, n);
      break;
    case ZLC_BIND_COMMIT:
      bindCommit(p, n);
      break;
    case ZLC_PACKET_IP_START:
      ZlcStartInputProcessor(p, n);
      break;
    case ZLC_PACKET_IP_STOP:
      ZlcStopInputProcessor(p, n);
      break;
    case ZLC_PACKET_IP_DATA:
      ZlcDataPacket(p, n);
      break;
    case ZLC_PACKET_IP_LOGFONT:
      ZlcLogFontPacket(p, n);
      break;
    case ZLC_PACKET_IP_ENABLE_RESPONSE:
      HostEnableResponse();
      break;
    case ZLC_PACKET_IP_DISABLE_REQUEST:
      ZlcStopAllPacket(p, n);
      break;
    case ZLC_PACKET_IP_DISABLE_RESPONSE:
      HostDisableResponse();
      break;
    case ZLC_PACKET_PINGACK:
      ZlcPingAck(p, n);
      break;
    case ZLC_PACKET_IP_INPUTLANGCHANGE:
      ZLC_ChangeInputLocale(p, n);
      break;
    default:
      break;
  }
}

// ------------------------------------------------------------ frame parts

int32_t zlcOpen(VdDriverRecord* record, VdOpenBlock* open) {
  gZ.keyboardMode = uint16_t(EngGetProfileInt("Server", "ZLKeyboardMode", 1));
  // Mode 0 refuses the open before a channel is registered. Of the other modes, 1 alone starts
  // enabled.
  if (gZ.keyboardMode == 0) return kZlcErrorDisabled;
  if (gZ.keyboardMode == 1) gZ.enabled = 1;
  VdWriteHookRecord hook{};
  int32_t rc = VdOpenChannel(record, open, kZlcChannelName, ZLC_RXPDataArrival, &hook);
  RXP_TRACE(kTraceZlc, 1, "VDZLC: writehook ch=%u p=%p rc=%u", unsigned(hook.channel), record, unsigned(rc));
  if (rc != 0) {
    RXP_TRACE(kTraceZlc, 1, "VDZLC: Could not register to the WD. rc %d", int(rc));
    return rc;
  }
  Zlc_attachWd(hook);
  trace("VDZLC: Registered");
  return 0;
}

int32_t zlcClose(VdDriverRecord*) {
  // Without a running engine the font list is what remains to be released. Clearing the flag lets
  // a later packet start the engine anew.
  if (gZ.engineStarted)
    ZlcEngineStop();
  else
    ZLCompleteLogFontCache();
  gZ.engineStarted = false;
  return 0;
}

int32_t zlcInfo(VdDriverRecord* record, ModuleInfoRequest* request) {
  uint16_t have = request->length;
  // The required size is stored before the check, so a caller with too small a block learns how
  // much to supply.
  request->length = kVdModuleHeaderSize;
  if (!request->block || have < kVdModuleHeaderSize) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  VdWriteModuleHeader(request->block, kVdModuleHeaderSize, 1, 1, nullptr, record->channelMask);
  return 0;
}

int32_t zlcPoll(VdDriverRecord*, void*, void*) {
  // New packets are fetched only once nothing is pending; otherwise a staged batch still waiting
  // to be written would be overwritten.
  if (gZ.pending == 0) gZ.pending = ZLCGetNextOPacket(gZ.staging, kStagingSize);
  if (gZ.pending == 0) return CLIENT_STATUS_NO_DATA;
  return VdWriteStaged(gZ.hook, gZ.staging, gZ.pending);
}

int32_t zlcQuery(VdDriverRecord*, VdInformation* info) {
  auto* b = static_cast<uint8_t*>(info->buffer);
  switch (info->VdInformationClass) {
    case 25:
      trace("Get: VdEnableState");
      if (!b || info->length < 4) return CLIENT_ERROR_BAD_PARAMETER;
      base::storeLe32(b, gZ.enabled);
      info->returnedLength = 4;
      return 0;
    case 100: {
      trace("ZLC_Query: Ack Presense");
      static const char kText[] = "Success!";
      if (!b || info->length < 12) return CLIENT_ERROR_BUFFER_TOO_SMALL;
      std::memcpy(b, kText, 8);
      base::storeLe32(b + 8, 0);
      info->returnedLength = 12;
      return 0;
    }
    case 200: {
      trace("ZLC_Query: QueryDummy");
      // The text with its terminator, and never past a short buffer.
      size_t n = strnlen(gZ.queryText, kQueryTextSize - 1) + 1;
      // The needed size is reported even on failure. For a stored text of 3 characters it is 4,
      // and for an empty one 1.
      if (!b || info->length < n) {
        info->returnedLength = uint32_t(n);
        return CLIENT_ERROR_BUFFER_TOO_SMALL;
      }
      std::memcpy(b, gZ.queryText, n);
      info->returnedLength = uint32_t(n);
      return 0;
    }
    default:
      trace("ZLC_Query: default");
      return 0;
  }
}

int32_t zlcSet(VdDriverRecord*, VdInformation* info) {
  const auto* b = static_cast<const uint8_t*>(info->buffer);
  switch (info->VdInformationClass) {
    case 14:
      trace("VdInactivate");
      ZLCOnLostFocus();
      return 0;
    case 22:
      trace("VdWindowSwitch Entry");
      ZLCOnGotFocus();
      return 0;
    case 25:
      trace("Set: VdEnableState");
      if (!b || info->length < 4) return CLIENT_ERROR_BAD_PARAMETER;
      if (base::loadLe32(b) != 0) {
        // The new state applies at once, without waiting for the host, and a request is sent only
        // if it differs from the last one. ZlcToggle instead asks and leaves enabled to the host's
        // reply.
        if (gZ.enabled != 1) {
          ZlcUpdateEnableRequest(1);
          gZ.enabled = 1;
        }
      } else if (gZ.enabled != 0) {
        ZlcUpdateEnableRequest(0);
        gZ.enabled = 0;
      }
      return 0;
    case 200: {
      // At most 49 characters are kept, read no further than the buffer.
      size_t n =
          b ? strnlen(reinterpret_cast<const char*>(b), std::min<size_t>(info->length, kQueryTextSize - 1))
            : 0;
      // n is at most 49, so the terminator always has a place. A null buffer gives n = 0 and
      // empties the text.
      if (n) std::memcpy(gZ.queryText, b, n);
      gZ.queryText[n] = 0;
      RXP_TRACE(kTraceZlc, 1, "VDZLC SetInfo: type(200) (%s)", gZ.queryText);
      return 0;
    }
    default:
      trace("ZLC_SetInfo: default");
      return 0;
  }
}

const VdDriverOps kZlcOps = {zlcOpen, zlcClose, zlcInfo, zlcPoll, zlcQuery, zlcSet};

}  // namespace

VdDriverRecord gZlcDriverRecord{};

int32_t ZlcVdLoad(DllLink* link, void*) {
  gZlcDriverRecord.ops = &kZlcOps;
  return VdFrameLoad(link, &gZlcDriverRecord);
}

void ZlcReportStatus(int32_t status) {
  if (gZlcDriverRecord.statusProc) gZlcDriverRecord.statusProc(gZlcDriverRecord.engineHandle, status);
}

void* Zlc_engineHandle() { return gZlcDriverRecord.engineHandle; }

int32_t ZLC_RXPDataArrival(void*, void*, const uint8_t* data, uint16_t length) {
  RXP_TRACE(kTraceZlc, 1, "ZLC_RXPDataArrival: uChan %d Len %d", int(gZ.hook.channel), int(length));
  ZLCNewPacket(data, length);
  return 0;
}

void ZLCNewPacket(const uint8_t* data, uint32_t length) {
  if (!data) return;
  uint32_t at = 0;
  // A packet is a 16-bit payload length, a code byte, a byte not looked at here, then the payload.
  // Since n is checked against what remains, at never passes length and the unsigned subtraction
  // cannot wrap.
  while (length - at > 4) {
    uint16_t n = base::loadLe16(data + at);
    uint8_t code = data[at + 2];
    if (n > length - at - 4) break;  // a cut tail is dropped
    uint32_t next = at + 4 + n;
    if (n > kZlcMaxPayload) {
      // Never copied past the receive buffer: the packet goes, the walk goes on.
      RXP_TRACE(kTraceZlc, 1, "Host packet 0x%x of %u bytes is over the receive buffer, dropped",
                unsigned(code), unsigned(n));
      at = next;
      continue;
    }
    std::memcpy(gZ.receive, data + at + 4, n);
    // A failed start drops this packet alone; the flag stays false, so the next packet tries
    // again.
    if (!gZ.engineStarted) {
      if (!ZlcEngineStart()) {
        trace("Error starting ZLC engine for first time");
        at = next;
        continue;
      }
      gZ.engineStarted = true;
      trace("Started the engine");
    }
    dispatch(code, gZ.receive, n);
    at = next;
  }
}

bool ZLCAddPacket(uint8_t code, const uint8_t* payload, uint16_t length) {
  // Refuses a packet as a whole, because put drops single bytes when the ring is full. This keeps
  // packets intact as long as kZlcQueueLimit does not exceed kRingSize.
  if (gZ.queued + uint32_t(length) + 4 >= kZlcQueueLimit || (length && !payload)) return false;
  auto put = [](uint8_t v) {
    if ((gZ.writeAt + 1) % kRingSize == gZ.readAt) return;
    gZ.ring[gZ.writeAt] = v;
    gZ.writeAt = (gZ.writeAt + 1) % kRingSize;
    ++gZ.queued;
  };
  put(uint8_t(length));
  put(uint8_t(length >> 8));
  put(code);
  put(0);
  for (uint16_t i = 0; i < length; ++i) put(payload[i]);
  RXP_TRACE(kTraceZlc, 2, "ZLAddPacket Head:%lx  Tail:%lx Buf0:%lx ", (unsigned long)gZ.writeAt,
            (unsigned long)gZ.readAt, (unsigned long)gZ.queued);
  return true;
}

uint16_t ZLCGetNextOPacket(uint8_t* buffer, uint16_t size) {
  if (gZ.queued < 4 || !buffer) return 0;
  uint16_t used = 0;
  while (gZ.queued >= 4) {
    uint16_t n = uint16_t(gZ.ring[gZ.readAt] | gZ.ring[(gZ.readAt + 1) % kRingSize] << 8);
    // Only whole packets are taken. With size 1000 and payloads of 600 and 500 queued, the first
    // uses 604 bytes, the second needs 504 of the remaining 396 and waits, and 604 is returned.
    if (uint32_t(n) + 4 > uint32_t(size - used) || uint32_t(n) + 4 > gZ.queued) break;
    for (uint32_t i = 0; i < uint32_t(n) + 4; ++i) {
      buffer[used++] = gZ.ring[gZ.readAt];
      gZ.readAt = (gZ.readAt + 1) % kRingSize;
      --gZ.queued;
    }
  }
  return used;
}

void ZlcRequestEnable(uint32_t on) {
  ZLCAddPacket(on ? ZLC_PACKET_IP_ENABLE_REQUEST : ZLC_PACKET_IP_DISABLE_REQUEST, nullptr, 0);
  gZ.lastEnableRequest = on ? 1 : 0;
}

void ZlcUpdateEnableRequest(uint32_t on) {
  if ((on ? 1u : 0u) != gZ.lastEnableRequest) ZlcRequestEnable(on);
}

// Tells whether the mode is available, not whether it is on: enabled plays no part.
int ZlcIsZlModeActive() { return gZ.bound && (gZ.keyboardMode & 3) != 0; }

int32_t ZlcToggle() {
  if (!gZ.bound) return 0;
  if ((gZ.keyboardMode & 3) == 0) return gZ.keyboardMode & 0xFF;
  // Only a request is sent. HostDisableResponse later clears enabled; after HostEnableResponse it
  // is Zlc_resume that sets it.
  if (gZ.enabled) {
    trace("ZL ON REQUESTING DISABLE");
    ZlcRequestEnable(0);
  } else {
    trace("ZL OFF REQUESTING ENABLE");
    ZlcRequestEnable(1);
  }
  return 0;
}

void ToggleZlMode() { ZlcToggle(); }

void HostEnableResponse() { gZ.resumeOwed = true; }

void HostDisableResponse() {
  gZ.enabled = 0;
  ZlcReportStatus(kZlcStatusSuspend);
}

// What the engine of the echo reads and sets of the driver.
void Zlc_resume() {
  if (!gZ.resumeOwed) return;
  // Cleared before the report, so a nested call from the status procedure does not report a second
  // time.
  gZ.resumeOwed = false;
  ZlcReportStatus(kZlcStatusResume);
  gZ.enabled = 1;
}
void Zlc_oweResume() { gZ.resumeOwed = true; }

ZlcDriverView Zlc_driverView() {
  return {gZ.keyboardMode,      gZ.enabled, gZ.bound,  gZ.lastEnableRequest, gZ.resumeOwed, gZ.engineStarted,
          Zlc_hotKeyAttached(), gZ.hook.channel, gZ.queued, gZ.pending,           g_zlLFCache};
}

std::vector<uint8_t> Zlc_peekQueued() {
  std::vector<uint8_t> out;
  // Copies the queued bytes in sending order and leaves the read position and count alone.
  for (uint32_t i = 0, at = gZ.readAt; i < gZ.queued; ++i, at = (at + 1) % kRingSize)
    out.push_back(gZ.ring[at]);
  return out;
}

void Zlc_reset() {
  // The engine must be stopped before gZ is replaced, since the flag saying that it runs is lost
  // with it. The attached hook is reset as well.
  if (gZ.engineStarted) ZlcEngineStop();
  ZLCompleteLogFontCache();
  gZ = ZlcDriverState{};
  g_zlLFCache = 0;
}

void Zlc_setKeyboardMode(uint16_t mode) {
  gZ.keyboardMode = mode;
  gZ.enabled = mode == 1 ? 1 : 0;
}

void Zlc_attachWd(const VdWriteHookRecord& hook) {
  gZ.hook = hook;
}
