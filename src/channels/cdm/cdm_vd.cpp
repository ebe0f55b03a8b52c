// The client-drive channel driver over the shared frame: settings at open,
// the capability block, the poll that drains the reply ring, information
// classes and close.

#include <cstring>
#include <memory>

#include "base/bytes.h"
#include "channels/cdm/cdm_drives.h"
#include "channels/cdm/cdm_vd.h"
#include "engine/core/driver_table.h"
#include "engine/core/ncs.h"
#include "engine/core/status.h"
#include "runtime/log/trace.h"

namespace {

constexpr int32_t kClosedHandle = 1015;
constexpr uint16_t kLeastRequest = 50;
constexpr uint32_t kSecurityDefault = 0x7FFFFFFF;

// The state of the one driver instance. The transport pointer tells whether it is open: without it
// writeHook drops packets, cdmPoll has no data and cdmClose answers kClosedHandle.
struct CdmDriver {
  uint16_t channel = 0;
  void* wd = nullptr;
  CdmQueueWrite queueWrite = nullptr;
  uint16_t maxWindowSize = 0, maxByteCount = 0, bufferLength = 0, readAheadK = 0, largestIo = 0;
  uint32_t cacheFlags = 0, cacheTimeout = 0, cacheTimeoutHigh = 0, cacheTransferSize = 0;
  bool readOnly = false;
  uint32_t securityAccess = kSecurityDefault;
  // Kept so that cdmSet can change to the small limits later without asking the hook again.
  CdmDriveSettings settings;  // as the open read them
  std::unique_ptr<CdmTransport> transport;
  VdDriverRecord* record = nullptr;
} gCdm;

VdDriverRecord gRecord{};
CdmDriveSettingsHook gSettingsHook = nullptr;

// Packets that arrive while no transport exists (a failed open, after close)
// are dropped here; the hook is also taken back from the winstation driver.
int32_t writeHook(void*, void*, const uint8_t* packet, uint16_t length) {
  if (!gCdm.transport || !packet) return 0;
  CdmWireDataReceive(gCdm.transport.get(), packet, length);
  return 0;
}

// Undoes the registration made by VdOpenChannel, at close and when an open fails after it. The
// channel number must still be the registered one.
void releaseHook(VdDriverRecord* record) {
  if (!record || !record->winstation) return;
  VdWriteHookRecord none{};
  none.channel = gCdm.channel;
  none.driverRecord = record;
  none.hook = nullptr;
  VdWdSet(record, 10, &none, sizeof none);
  gCdm.queueWrite = nullptr;
}

// Registers the channel first and builds the transport afterwards, so each failure after
// VdOpenChannel has to call releaseHook before it returns.
int32_t cdmOpen(VdDriverRecord* record, VdOpenBlock* open) {
  if (!host_CdmIsClientDriveEnabled()) return CLIENT_ERROR;
  const CdmDriveSettings settings = gSettingsHook ? gSettingsHook() : CdmProfileDriveSettings();
  if (!settings.allowed) {
    RXP_TRACE(kTraceCdm, 1, "VDCDM: DriverOpen: CDM allowed = %d", int(settings.allowed));
    return CLIENT_ERROR_VD_NOT_LOADED;
  }
  gCdm.settings = settings;
  gCdm.readOnly = settings.readOnly;
  gCdm.record = record;
  VdWriteHookRecord hook{};
  int32_t rc = VdOpenChannel(record, open, "ORVCDM ", writeHook, &hook);
  if (rc != 0) {
    RXP_TRACE(kTraceCdm, 1, "VDCDM: Could not register to the WD. rc %d", int(rc));
    return rc;
  }
  gCdm.channel = hook.channel;
  gCdm.wd = hook.wdContext;
  gCdm.queueWrite = hook.queueWrite;
  gCdm.maxWindowSize = uint16_t(settings.maxWindowSize);
  gCdm.maxByteCount = uint16_t(settings.maxRequestSize);
  gCdm.readAheadK = settings.readAhead ? uint16_t(settings.maxReadAheadK) : 0;
  gCdm.bufferLength = uint16_t(settings.bufferLength);
  gCdm.largestIo = uint16_t(gCdm.maxByteCount - 20);
  RXP_TRACE(kTraceCdm, 1, "VDCDM: Initial MaxWin = %d, Initial MaxReq = %d, Initial MaxVW = %d, Initial BlkLen = %d",
            int(gCdm.maxWindowSize), int(gCdm.maxByteCount), int(hook.maxOutBufSize), int(gCdm.bufferLength));
  // This must come before the ring size is worked out, as it also rules out a division by zero
  // there.
  if (gCdm.maxByteCount < kLeastRequest) {
    releaseHook(record);
    return CLIENT_ERROR_BAD_PARAMETER;
  }
  // Room for the replies of a full window and three more, plus the read-ahead. The default
  // settings give 62500 / 4116 = 15, so 5000 * 18 + 192 * 1024 = 286608 bytes.
  uint32_t ringCapacity =
      uint32_t(gCdm.bufferLength) * (gCdm.maxWindowSize / gCdm.maxByteCount + 3) + uint32_t(gCdm.readAheadK) * 1024;
  auto transport = std::make_unique<CdmTransport>();
  rc = SetupTransport(transport.get(), ringCapacity, gCdm.bufferLength);
  if (rc != 0) {
    RXP_TRACE(kTraceCdm, 1, "VDCDM: Can't Setup Client Drive Mapping");
    releaseHook(record);
    return rc;
  }
  gCdm.cacheTimeout = uint32_t(settings.cacheTimeout);
  gCdm.cacheTimeoutHigh = uint32_t(settings.cacheTimeoutHigh);
  gCdm.cacheTransferSize = uint32_t(settings.cacheTransferSize);
  gCdm.cacheFlags = (settings.noCache ? 1u : 0u) | (settings.noWriteAllocate ? 2u : 0u);
  gCdm.securityAccess = kSecurityDefault;
  // From here on writeHook passes packets to the dispatcher, so the limits and cache settings are
  // stored before this.
  gCdm.transport = std::move(transport);
  uint8_t list[104];
  uint32_t count = 0;
  CdmDosGetDrives(list, sizeof list, &count);
  return 0;
}

// The hook goes first so that no packet is directed at a transport being torn down. The drive
// table and the session state follow, which leaves nothing of this session for the next open.
int32_t cdmClose(VdDriverRecord* record) {
  if (!gCdm.transport) {
    RXP_TRACE(kTraceCdm, 1, "CdmClose: Called Closed Handle");
    return kClosedHandle;
  }
  releaseHook(record);
  gCdm.transport->state = 0;
  gCdm.transport.reset();
  CdmReleaseDriveTable();
  CdmServerReset();
  RXP_TRACE(kTraceCdm, 1, "CdmClose: Done closing");
  return 0;
}

int32_t cdmInfo(VdDriverRecord* record, ModuleInfoRequest* request) {
  uint32_t drives = 0;
  CdmDosGetDrives(nullptr, 0, &drives);
  // The caller's length is saved before it is overwritten with the size needed. That size is
  // answered on failure too, so a call with a null block serves to ask for it: three drives need
  // 68 + 4 * 3 = 80 bytes.
  uint16_t have = request->length;
  uint16_t need = uint16_t(68 + 4 * drives);
  request->length = need;
  if (!request->block || have < need) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  uint8_t* b = request->block;
  base::storeLe16(b, need);
  b[3] = kVdModuleClass;
  b[4] = 1;
  b[5] = 5;
  base::storeLe32(b + 36, record->channelMask);
  b[40] = 0;
  b[41] = 3;
  base::storeLe16(b + 44, gCdm.maxWindowSize);
  base::storeLe16(b + 46, gCdm.maxByteCount);
  base::storeLe16(b + 48, uint16_t(4 * drives));
  // The offset of the drive list, or 0 when there are no drives.
  base::storeLe16(b + 50, drives ? 68 : 0);
  base::storeLe16(b + 52, uint16_t(gCdm.cacheFlags));
  base::storeLe16(b + 54, uint16_t(gCdm.cacheTimeout));
  base::storeLe16(b + 56, uint16_t(gCdm.cacheTimeoutHigh));
  base::storeLe16(b + 58, uint16_t(gCdm.cacheTransferSize));
  base::storeLe16(b + 62, 0);
  base::storeLe16(b + 64, uint16_t(EngGetProfileInt("Server", "CdmCodePage", 0)));
  uint32_t count = 0;
  // The list gets the room behind the fixed part. The subtraction cannot wrap, since have was
  // checked against need, which is at least 68.
  return CdmDosGetDrives(b + 68, have - 68u, &count);
}

int32_t cdmPoll(VdDriverRecord*, void*, void*) {
  if (!gCdm.transport) return CLIENT_STATUS_NO_DATA;
  return RingBufSend(&gCdm.transport->ring, gCdm.queueWrite, gCdm.wd, gCdm.channel);
}

int32_t cdmQuery(VdDriverRecord*, VdInformation* info) {
  if (info->VdInformationClass == 15) {
    // A missing or short buffer is left alone, while returnedLength still tells the size that is
    // needed.
    if (info->buffer && info->length >= 4) base::storeLe32(static_cast<uint8_t*>(info->buffer), gCdm.securityAccess);
    info->returnedLength = 4;
  } else {
    info->returnedLength = 16;
  }
  return 0;
}

int32_t cdmSet(VdDriverRecord*, VdInformation* info) {
  if (info->VdInformationClass == 16) {
    // A buffer that is missing or not exactly 4 bytes long counts as the value 0.
    uint32_t value = info->length == 4 && info->buffer ? base::loadLe32(static_cast<uint8_t*>(info->buffer)) : 0;
    // A value with bits outside 0x007F000F is replaced by 1. Otherwise it is kept, but a read-only
    // drive loses the bits of 0x007F0000: 0x00010003 becomes 0x00000003.
    if (value & 0xFF80FFF0u)
      gCdm.securityAccess = 1;
    else
      gCdm.securityAccess = gCdm.readOnly ? value & ~0x007F0000u : value;
  } else if (info->VdInformationClass == 29) {
    // A missing or short buffer counts as 0 and so selects the small limits too. With bit 0 set,
    // the limits of the open stay in force.
    uint32_t word = info->buffer && info->length >= 4 ? base::loadLe32(static_cast<uint8_t*>(info->buffer)) : 0;
    if (!(word & 1)) {
      // Only the driver's figures change. The transport keeps the ring and the buffer that cdmOpen
      // gave it, so replies already queued are not lost.
      gCdm.maxWindowSize = uint16_t(gCdm.settings.smallMaxWindowSize);
      gCdm.maxByteCount = uint16_t(gCdm.settings.smallMaxRequestSize);
      gCdm.bufferLength = uint16_t(gCdm.settings.smallBufferLength);
      // No lower limit is checked on this path, so the subtraction is kept from wrapping; the
      // default 1046 gives 1026.
      gCdm.largestIo = uint16_t(gCdm.maxByteCount > 20 ? gCdm.maxByteCount - 20 : 0);
      RXP_TRACE(kTraceCdm, 1, "VDCDM: Final MaxWin = %d, Final MaxReq = %d, Final MaxVW = %d, Final BlkLen = %d",
                int(gCdm.maxWindowSize), int(gCdm.maxByteCount), 0, int(gCdm.bufferLength));
    }
  }
  return 0;
}

const VdDriverOps kCdmOps = {cdmOpen, cdmClose, cdmInfo, cdmPoll, cdmQuery, cdmSet};

}  // namespace

uint16_t CdmLargestIo() { return gCdm.largestIo; }

// The transport pointer in the view belongs to the driver and dangles once cdmClose has run.
CdmDriverView CdmDriverState() {
  return {gCdm.channel,     gCdm.maxWindowSize,  gCdm.maxByteCount,     gCdm.bufferLength,
          gCdm.readAheadK,  gCdm.securityAccess, gCdm.transport.get()};
}

int32_t CdmVdLoad(DllLink* link, void*) {
  // The operations must be in the record before the frame gets it.
  gRecord.ops = &kCdmOps;
  return VdFrameLoad(link, &gRecord);
}

void CdmSetDriveSettingsHook(CdmDriveSettingsHook hook) { gSettingsHook = hook; }

CdmDriveSettings CdmProfileDriveSettings() {
  // Starts from the defaults in CdmDriveSettings and passes each field's own value as the fallback
  // of its key, so the defaults are written down in one place.
  CdmDriveSettings s;
  s.allowed = EngGetProfileBool("RIVorovu", "CDMAllowed", s.allowed) != 0;
  s.readOnly = EngGetProfileBool("ClientDrive", "CDMReadOnly", s.readOnly) != 0;
  s.maxWindowSize = EngGetProfileInt("ClientDrive", "MaxWindowSize2", s.maxWindowSize);
  s.maxRequestSize = EngGetProfileInt("ClientDrive", "MaxRequestSize2", s.maxRequestSize);
  s.readAhead = EngGetProfileBool("ClientDrive", "EnableReadAhead", s.readAhead) != 0;
  s.maxReadAheadK = EngGetProfileInt("ClientDrive", "MaxReadAheadK", s.maxReadAheadK);
  s.bufferLength = EngGetProfileInt("RXP 3.0", "BufferLength2", s.bufferLength);
  s.cacheTimeout = EngGetProfileInt("ClientDrive", "CacheTimeout", s.cacheTimeout);
  s.cacheTimeoutHigh = EngGetProfileInt("ClientDrive", "CacheTimeoutHigh", s.cacheTimeoutHigh);
  s.cacheTransferSize = EngGetProfileInt("ClientDrive", "CacheTransferSize", s.cacheTransferSize);
  s.noCache = EngGetProfileBool("ClientDrive", "CacheDisable", s.noCache) != 0;
  s.noWriteAllocate = EngGetProfileBool("ClientDrive", "CacheWriteAllocateDisable", s.noWriteAllocate) != 0;
  s.smallMaxWindowSize = EngGetProfileInt("ClientDrive", "MaxWindowSize", s.smallMaxWindowSize);
  s.smallMaxRequestSize = EngGetProfileInt("ClientDrive", "MaxRequestSize", s.smallMaxRequestSize);
  s.smallBufferLength = EngGetProfileInt("RXP 3.0", "BufferLength", s.smallBufferLength);
  return s;
}
