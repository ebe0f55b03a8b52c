// The "Multimedia" driver: load, open (the switch, the channel, the hook,
// the instance and its session manager), close, module information, the
// poll that sends one queued packet, the data arrival that dispatches host
// packets, and the packet builders.

#include <atomic>
#include <cstring>

#include "base/bytes.h"
#include "channels/multimedia/mm_vd.h"
#include "channels/multimedia/openal_sound_player.h"
#include "channels/multimedia/quava_log.h"
#include "engine/core/status.h"
#include "runtime/event_source.h"
#include "runtime/log/trace.h"

namespace {

constexpr uint16_t kModuleRecordSize = 52;
std::atomic<const QuavaHostQueries*> gQueries{nullptr};
VdDriverRecord gDriver{};

int32_t loadProc(void*, void* link, void*) { return QuavaLoad(static_cast<DllLink*>(link), nullptr); }

DllProc const kQuavaProcedures[8] = {
    loadProc,         QuavaUnload,     QuavaOpen, QuavaDriverClose, QuavaDriverInfo, QuavaDriverPoll,
    QuavaDriverQueryInformation, QuavaDriverSetInformation,
};

int32_t isMultimediaEnabled() {
  const QuavaHostQueries* q = gQueries;
  return q && q->isMultimediaEnabled ? q->isMultimediaEnabled() : -1;
}

using Handler = int32_t (*)(MmvdInstance*);
const Handler kH2CTable[7] = {MMVD_Cmd_BindRequest,   MMVD_Cmd_BindCommit, MMVD_Cmd_CreateContext,
                              MMVD_Cmd_UpdateContext, MMVD_Cmd_DestroyContext, MMVD_Cmd_Payload,
                              MMVD_Cmd_Control};

MmvdInstance* instanceOf(void* driver) {
  auto* d = static_cast<VdDriverRecord*>(driver);
  return d ? static_cast<MmvdInstance*>(d->instance) : nullptr;
}

int32_t openFailed(const char* fn, int32_t rc) {
  QuavaTrace("%s: Unexpected failure (error = 0x%x)", fn, unsigned(rc));
  return rc;
}

}  // namespace

MmvdInstance::~MmvdInstance() = default;

bool MmvdInstance::skipDiscarded(const char* who) {
  if (!discard) return false;
  if (morePackets())
    QuavaTrace("%s: WARNING: Encountered an error while processing part of an extended sequence. Re-syncing protocol.",
               who);
  else
    discard = 0;
  return true;
}

void Quava_setHostQueries(const QuavaHostQueries* queries) { gQueries = queries; }

int32_t QuavaLoad(DllLink* link, void*) {
  if (!link) return CLIENT_ERROR_BAD_PARAMETER;
  link->ProcCount = 8;
  link->pProcedures = const_cast<DllProc*>(kQuavaProcedures);
  link->pData = &gDriver;
  RXP_TRACE(0x80000, 4, "QuavaLoad: 8 procedures");
  return 0;
}

int32_t QuavaUnload(void*, void* linkArg, void*) {
  if (auto* link = static_cast<DllLink*>(linkArg)) {
    link->ProcCount = 0;
    link->pProcedures = nullptr;
  }
  return 0;
}

int32_t QuavaOpen(void* driverArg, void* openArg, void* size) {
  auto* driver = static_cast<VdDriverRecord*>(driverArg);
  auto* open = static_cast<VdOpenBlock*>(openArg);
  if (driver && open) {
    *driver = VdDriverRecord{};
    driver->winstation = open->winstation;
  }
  int32_t rc = QuavaDriverOpen(driver, open, static_cast<uint16_t*>(size));
  if (driver && open) driver->channelMask = open->channelMask;
  return rc;
}

int32_t QuavaDriverOpen(VdDriverRecord* driver, VdOpenBlock* open, uint16_t* byteCount) {
  static const char* fn = "QuavaDriverOpen";
  // Every open sweeps what earlier sessions left, whatever follows.
  COrvSessionManager_CleanupAllMovieFiles();
  if (isMultimediaEnabled() != 1) {
    QuavaTraceCatDetail(kQuavaCatVd, "%s: QUAVA disabled", fn);
    return CLIENT_ERROR_VD_NOT_LOADED;
  }
  if (!driver || !open || !byteCount) {
    QuavaTrace("%s: Invalid parameter(s).", fn);
    return openFailed(fn, CLIENT_ERROR_BAD_PARAMETER);
  }
  *byteCount = 24;
  OpenALSoundPlayer_installMovieOutput();
  static const char* kChannelName = "DADAZ  ";
  QuavaTraceCatDetail(kQuavaCatVd, "%s: Opening channel %s.", fn, kChannelName);
  VdWriteHookRecord hook{};
  int32_t rc = VdOpenChannel(driver, open, kChannelName, MMVD_RXPDataArrival, &hook);
  if (rc != 0) {
    // The hook record is filled only once the channel was found.
    if (hook.driverRecord)
      QuavaTrace("%s: Could not register write hook.", fn);
    else
      QuavaTrace("%s: Could not open %s channel.", fn, kChannelName);
    return openFailed(fn, rc);
  }
  auto* inst = new (std::nothrow) MmvdInstance;
  if (!inst) {
    QuavaTrace("%s: Could not allocate %d bytes of memory for the Multimedia VD instance structure.", fn,
               int(sizeof(MmvdInstance)));
    return openFailed(fn, CLIENT_ERROR_NO_MEMORY);
  }
  inst->queueWrite = hook.queueWrite;
  inst->wdData = hook.wdContext;
  inst->statusArg = open->engine;
  inst->statusProc = open->statusProc;
  inst->maxPacketSize = hook.maxOutBufSize ? uint16_t(hook.maxOutBufSize - 1) : 0;
  inst->channel = hook.channel;
  inst->sessionManager = COrvSessionManager_COrvSessionManager();
  if (!inst->sessionManager) {
    delete inst;
    return openFailed(fn, CLIENT_ERROR_NO_MEMORY);
  }
  driver->instance = inst;
  return 0;
}

int32_t QuavaDriverClose(void* driverArg, void*, void*) {
  static const char* fn = "QuavaDriverClose";
  auto* driver = static_cast<VdDriverRecord*>(driverArg);
  if (!driver) {
    QuavaTrace("%s: Invalid parameter(s).", fn);
    QuavaTrace("%s: Unexpected failure. (error = 0x%x)", fn, unsigned(CLIENT_ERROR_BAD_PARAMETER));
    return CLIENT_ERROR_BAD_PARAMETER;
  }
  auto* inst = static_cast<MmvdInstance*>(driver->instance);
  if (!inst) {
    QuavaTrace("%s: Invalid parameter.", fn);
    QuavaTrace("%s: Unexpected failure. (error = 0x%x)", fn, unsigned(CLIENT_ERROR_BAD_PARAMETER));
    return CLIENT_ERROR_BAD_PARAMETER;
  }
  COrvSessionManager_Destructor(inst->sessionManager);
  inst->sessionManager = nullptr;
  delete inst;
  driver->instance = nullptr;
  return 0;
}

int32_t QuavaDriverInfo(void* driverArg, void* requestArg, void* out) {
  static const char* fn = "QuavaDriverInfo";
  auto* driver = static_cast<VdDriverRecord*>(driverArg);
  auto* request = static_cast<ModuleInfoRequest*>(requestArg);
  if (auto* o = static_cast<uint16_t*>(out)) *o = 8;
  if (!driver || !request) {
    QuavaTrace("%s: Invalid parameter.", fn);
    QuavaTrace("%s:Leaving - Unexpected failure. (error = 0x%x)", fn, unsigned(CLIENT_ERROR_BAD_PARAMETER));
    return CLIENT_ERROR_BAD_PARAMETER;
  }
  if (!request->block || request->length < kModuleRecordSize) {
    QuavaTrace("%s: Insufficient Input buffer size: %d bytes. Required buffer size: %d bytes", fn,
               int(request->length), int(kModuleRecordSize));
    request->length = kModuleRecordSize;
    return CLIENT_ERROR_BUFFER_TOO_SMALL;
  }
  request->length = kModuleRecordSize;
  uint8_t* b = request->block;
  // The winstation driver filled the names, date and size before; the rest
  // of the record is ours.
  base::storeLe16(b, kModuleRecordSize);
  b[3] = 3;
  b[4] = 1;
  b[5] = 2;
  base::storeLe32(b + 36, driver->channelMask);
  b[40] = b[41] = 0;
  uint8_t answer[4] = {};
  uint16_t maxData = 0;
  if (VdWdQuery(driver, 16, answer, sizeof answer) == 0) maxData = base::loadLe16(answer + 2);
  uint16_t maxPacket = maxData >= 4 ? uint16_t(maxData - 4) : 0;
  if (auto* inst = static_cast<MmvdInstance*>(driver->instance)) inst->maxPacketSize = maxPacket;
  base::storeLe16(b + 48, maxPacket);
  return 0;
}

int32_t QuavaDriverPoll(void* driverArg, void*, void*) {
  static const char* fn = "QuavaDriverPoll";
  MmvdInstance* inst = instanceOf(driverArg);
  if (!inst) {
    QuavaTrace("%s: Invalid parameter.", fn);
    return CLIENT_ERROR_BAD_PARAMETER;
  }
  if (inst->fatalError) {
    QuavaTraceCatVerbose(kQuavaCatVd, "%s: A fatal error has been previously registered. (error=0x%X)", fn,
                         unsigned(inst->fatalError));
    return inst->fatalError;
  }
  COrvClientDynamicQueue* queue = COrvSessionManager_GetOutboundQueue(inst->sessionManager);
  if (!queue) return MMVD_NOTHING_TO_DO;
  auto sent = queue->sendFront([inst](const std::vector<uint8_t>& packet) {
    if (!inst->queueWrite) return false;
    struct {
      uint32_t length;
      const uint8_t* data;
    } section{uint32_t(packet.size()), packet.data()};
    return inst->queueWrite(inst->wdData, inst->channel, &section, 1, 0) == 0;
  });
  // One packet a poll: what is left asks for the next one (two packets
  // queued together, such as a context's two end-of-stream statuses, left
  // the second waiting for unrelated traffic).
  if (sent == COrvClientDynamicQueue::SendResult::kSent && queue->size() > 0) Thrd_requestPoll();
  return sent == COrvClientDynamicQueue::SendResult::kRefused ? MMVD_OUTPUT_REFUSED : MMVD_NOTHING_TO_DO;
}

int32_t QuavaDriverQueryInformation(void* driver, void* request, void* out) {
  if (!driver || !request || !out) {
    QuavaTrace("%s: Invalid parameter.", "QuavaDriverQueryInformation");
    return CLIENT_ERROR_BAD_PARAMETER;
  }
  *static_cast<uint16_t*>(out) = 16;
  return 0;
}

int32_t QuavaDriverSetInformation(void*, void*, void*) { return 0; }

int32_t MMVD_RXPDataArrival(void* driverArg, void*, const uint8_t* data, uint16_t length) {
  static const char* fn = "MMVD_RXPDataArrival";
  if (!driverArg) {
    QuavaTrace("%s: Invalid parameter.", fn);
    return 0;
  }
  MmvdInstance* inst = instanceOf(driverArg);
  if (!inst) {
    QuavaTrace("%s: Invalid parameter.", fn);
    return 0;
  }
  if (!data || length < 4 || length > uint32_t(inst->maxPacketSize) - 4u || inst->maxPacketSize < 4) {
    QuavaTrace("%s: Invalid parameter.", fn);
    inst->fatalError = CLIENT_ERROR_BAD_PARAMETER;
    return 0;
  }
  inst->packet = data;
  inst->packetLength = length;
  uint8_t code = data[2];
  int32_t rc = code < 7 ? kH2CTable[code](inst) : CLIENT_ERROR_BAD_PARAMETER;
  inst->packet = nullptr;
  inst->packetLength = 0;
  if (rc != 0) {
    QuavaTrace("%s: Could not dispatch H2C command.", fn);
    inst->fatalError = rc;
  }
  return 0;
}

std::vector<std::vector<uint8_t>> MMVD_BuildPacketChain(uint64_t payload, uint16_t maxPacket, uint8_t command) {
  std::vector<std::vector<uint8_t>> chain;
  // A packet must carry at least one byte beyond its header.
  if (maxPacket <= kMmvdPacketHeaderSize || payload > 0xFFFFFFFF) return chain;
  uint64_t left = payload;
  for (;;) {
    uint64_t chunk = std::min<uint64_t>(left + 4, maxPacket);
    bool last = chunk == left + 4;
    std::vector<uint8_t> packet(size_t(chunk), 0);
    nuxi_out_packet_header(uint16_t(chunk), command, last ? 0 : kMmvdMorePackets, packet.data());
    chain.push_back(std::move(packet));
    if (last) break;
    left -= chunk - 4;
  }
  return chain;
}

uint64_t MMVD_ElementBytes(const std::vector<MmaElement>& elements) {
  uint64_t n = 0;
  for (const MmaElement& e : elements) n += e.data.size() + 8;
  return n;
}

void MmvdChainWriter::elements(const std::vector<MmaElement>& elements) {
  for (const MmaElement& e : elements) {
    le32(uint32_t(e.data.size() + 8));
    le32(e.type);
    write(e.data.data(), e.data.size());
  }
}

void MmvdChainWriter::write(const uint8_t* bytes, size_t n) {
  while (n > 0 && packet_ < chain_.size()) {
    std::vector<uint8_t>& p = chain_[packet_];
    size_t room = p.size() - at_;
    size_t k = std::min(room, n);
    if (k) std::memcpy(p.data() + at_, bytes, k);
    bytes += k;
    n -= k;
    at_ += k;
    if (at_ == p.size()) {
      ++packet_;
      at_ = kMmvdPacketHeaderSize;
    }
  }
}
void MmvdChainWriter::le16(uint16_t v) {
  uint8_t b[2];
  base::storeLe16(b, v);
  write(b, 2);
}
void MmvdChainWriter::le32(uint32_t v) {
  uint8_t b[4];
  base::storeLe32(b, v);
  write(b, 4);
}

void MMVD_QueueChain(MmvdInstance* inst, std::vector<std::vector<uint8_t>> chain) {
  for (auto& p : chain) COrvSessionManager_QueueOutboundItem(inst ? inst->sessionManager : nullptr, std::move(p));
}
