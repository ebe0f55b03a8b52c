// The client-printing channel driver: open and close, the request handlers,
// status updates from the poll, and replies that keep their order through
// the deferred queue when the winstation driver cannot take them.

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "channels/cdm/cdm_types.h"
#include "channels/cpm/cpm.h"
#include "channels/vd/vd_frame.h"
#include "engine/core/ncs.h"
#include "engine/core/status.h"
#include "runtime/driver/code_page.h"
#include "runtime/event_source.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceCpm = 0x200;
constexpr uint16_t kBadHandle = 0x0607, kBadSize = 0xFF07, kBadAccess = 0x0C07, kNoContext = 0xFF01,
                   kNoMore = 0x1208, kTooSmall = 0x1807;
constexpr int32_t kNoOutBuf = 1016;
constexpr int kMaxMetafiles = 5;
constexpr uint32_t kStatusBits = 0x0139;

struct ChannelContext {
  uint8_t state = 1;  // 1 open, 2 close waiting for writes
  uint16_t pendingWindow = 0;
  uint32_t lastStatus = 0;
  uint32_t spoolIndex = 0;
  uint16_t savedError = 0;
  uint8_t closeId = 0;
  uint8_t channel = 0;
};

struct Deferred {
  int kind;  // 1 reply, 2 window marker
  std::vector<uint8_t> bytes;
  uint16_t channel;
  uint16_t length;
};

struct CpmDriver {
  uint16_t channel = 0xFFFF;
  void* wd = nullptr;
  int32_t (*queueWrite)(void*, uint16_t, const void*, uint16_t, int) = nullptr;
  uint16_t maxWindow = 2048, window = 1024;
  bool unicode = true;
  uint32_t blockLimit = 250, maxRetry = 0;
  char windowsPrinter[128] = {};
  std::unique_ptr<ChannelContext> contexts[kCpmContexts];
  std::deque<Deferred> deferred;
} gCpm;

VdDriverRecord gRecord{};

struct Section {
  uint32_t length;
  const uint8_t* data;
};

int32_t writeNow(uint16_t channel, const uint8_t* bytes, uint16_t length) {
  if (!gCpm.queueWrite) return CLIENT_ERROR;
  Section s{length, bytes};
  return gCpm.queueWrite(gCpm.wd, channel, &s, 1, channel == gCpm.channel ? 1 : 0);
}

bool queueDeferred(int kind, const uint8_t* bytes, uint16_t channel, uint16_t length) {
  try {
    gCpm.deferred.push_back({kind, kind == 1 ? std::vector<uint8_t>(bytes, bytes + length) : std::vector<uint8_t>{},
                             channel, length});
  } catch (const std::bad_alloc&) {
    RXP_TRACE(kTraceCpm, 1, "QueueDeferred: No memory, dropping Host reply Type %d, Size %d, Channel %d",
              kind == 1 && length ? int(bytes[0]) : 0, int(length), int(channel));
    return false;
  }
  return true;
}

int32_t CpmWrite(const uint8_t* bytes, uint16_t length) {
  if (!gCpm.deferred.empty()) {
    if (queueDeferred(1, bytes, gCpm.channel, length)) return 0;
    RXP_TRACE(kTraceCpm, 1, "CPM: CpmWrite: Dropped Write, Channel %d, Length %d", int(gCpm.channel), int(length));
    return CLIENT_ERROR_NO_MEMORY;
  }
  if (writeNow(gCpm.channel, bytes, length) == 0) return 0;
  if (queueDeferred(1, bytes, gCpm.channel, length)) return 0;
  RXP_TRACE(kTraceCpm, 1, "CPM: CpmWrite: Dropped Write1, Channel %d, Length %d", int(gCpm.channel), int(length));
  return CLIENT_ERROR_NO_MEMORY;
}

int32_t CpmOpenWindow(uint16_t channel, uint16_t bytes) {
  if (gCpm.deferred.empty()) return 0;
  if (queueDeferred(2, nullptr, channel, bytes)) return 0;
  RXP_TRACE(kTraceCpm, 1, "CPM: CpmOpenWindow: Dropped Ack, Channel %d, WindowSize %d", int(channel), int(bytes));
  return CLIENT_ERROR_NO_MEMORY;
}

struct Reply {
  std::vector<uint8_t> b;
  Reply(uint8_t code, uint8_t id) : b{code, id} {}
  Reply& w16(uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
    return *this;
  }
  Reply& w32(uint32_t v) { return w16(uint16_t(v)).w16(uint16_t(v >> 16)); }
  int32_t send() { return CpmWrite(b.data(), uint16_t(b.size())); }
};

ChannelContext* channelContext(uint32_t index) { return index < kCpmContexts ? gCpm.contexts[index].get() : nullptr; }

// ---------------------------------------------------------------- handlers

void srvEnumPrinter(const uint8_t* p, uint16_t n) {
  CpmOpenWindow(gCpm.channel, n);
  if (n != 6) return;
  uint16_t start = base::loadLe16(p + 2), room = base::loadLe16(p + 4);
  std::vector<uint8_t> records(room);
  uint16_t count = 0, bytes = 0;
  uint16_t result = CpmEnumPrinter(start, records.data(), room, &count, &bytes);
  Reply r(0xC0, p[1]);
  if (result == 0 || (result & 0xFF00) == 0x1200) {
    r.w16(result).w16(count).w16(bytes);
    r.b.insert(r.b.end(), records.begin(), records.begin() + bytes);
    RXP_TRACE(kTraceCpm, 1, "Client Printer EnumPrinter: Returned %d printers Index %d", int(count), int(start));
  } else {
    r.w16(result).w16(0).w16(0);
    RXP_TRACE(kTraceCpm, 1, "Client Printer EnumPrinter: Error on Index %d", int(start));
  }
  r.send();
}

void srvOpenPrinter(const uint8_t* p, uint16_t n) {
  CpmOpenWindow(gCpm.channel, n);
  if (n < 4) return;
  Reply r(0xC1, p[1]);
  uint8_t nameLength = p[2], access = p[3];
  auto refuse = [&](uint16_t word) { r.w16(word).w16(0xFFFF).send(); };
  if (n != nameLength + 4u) {
    RXP_TRACE(kTraceCpm, 1, "CpmSrvOpenPrinter: Bad Packet Size %d, SB %d", int(n), int(nameLength + 4));
    return refuse(kBadSize);
  }
  if (!(access & 1)) {
    RXP_TRACE(kTraceCpm, 1, "CpmSrvOpenPrinter: BadAccess Mode 0x%x", unsigned(access));
    return refuse(kBadAccess);
  }
  int slot = -1;
  for (int i = 0; i < kCpmContexts && slot < 0; ++i)
    if (!gCpm.contexts[i]) slot = i;
  if (slot < 0) {
    RXP_TRACE(kTraceCpm, 1, "CpmSrvOpenPrinter: No Free Context entries");
    return refuse(kNoContext);
  }
  std::string name;
  if (gCpm.unicode) {
    std::vector<uint8_t> bytes(nameLength + 1u, 0);
    uint8_t* out = bytes.data();
    for (uint32_t i = 0; i + 1 < nameLength; i += 2) {
      uint16_t unit = base::loadLe16(p + 4 + i);
      if (unit == 0) break;
      MapHighByte(unit, &out);
    }
    name.assign(reinterpret_cast<const char*>(bytes.data()), size_t(out - bytes.data()));
  } else {
    name.assign(reinterpret_cast<const char*>(p + 4), nameLength);
  }
  name = name.substr(0, name.find('\0'));
  RXP_TRACE(kTraceCpm, 1, "CpmSrvOpenPrinter: Calling LptOpenPrinter on Name %s", name.c_str());
  uint32_t spool = 0;
  uint16_t result = CpmOpenPrinter(name.c_str(), &spool);
  if (result != 0) {
    RXP_TRACE(kTraceCpm, 1, "CpmSrvOpenPrinter: Could Not Open Printer %s, Result 0x%x", name.c_str(), unsigned(result));
    return refuse(result);
  }
  auto c = std::make_unique<ChannelContext>();
  c->spoolIndex = spool;
  gCpm.contexts[slot] = std::move(c);
  RXP_TRACE(kTraceCpm, 1, "CpmSrvOpenPrinter: Success, Context %d", slot);
  r.w16(0).w16(uint16_t(slot)).send();
}

void srvClosePrinter(const uint8_t* p, uint16_t n) {
  CpmOpenWindow(gCpm.channel, n);
  if (n != 4) return;
  uint16_t index = base::loadLe16(p + 2);
  ChannelContext* c = channelContext(index);
  Reply r(0xC2, p[1]);
  if (!c) {
    r.w16(kBadHandle).send();
    return;
  }
  if (CpmPrinterHasWritesPending(int32_t(c->spoolIndex))) {
    RXP_TRACE(kTraceCpm, 1, "CpmSrvClosePrinter: Close deferred.");
    c->state = 2;
    c->closeId = p[1];
    c->pendingWindow = uint16_t(c->pendingWindow + 4);
    return;
  }
  uint16_t result = CpmClosePrinter(int32_t(c->spoolIndex));
  if (c->savedError) {
    result = c->savedError;
    RXP_TRACE(kTraceCpm, 1, "CpmSrvClosePrinter: Returning deferred error=%u", unsigned(result));
  }
  gCpm.contexts[index].reset();
  RXP_TRACE(kTraceCpm, 1, "CpmSrvClosePrinter: Context %d closed. Returning status=%u", int(index), unsigned(result));
  r.w16(result).send();
}

void srvWritePrinter(const uint8_t* p, uint16_t n) {
  if (n <= 5) {
    CpmOpenWindow(gCpm.channel, n);
    return;
  }
  uint16_t index = base::loadLe16(p + 2), length = base::loadLe16(p + 4);
  Reply r(0xC4, p[1]);
  ChannelContext* c = channelContext(index);
  if (!c) {
    CpmOpenWindow(gCpm.channel, n);
    r.w16(kBadHandle).w16(0).send();
    return;
  }
  // The data lies inside the packet, whatever its length field says.
  uint16_t have = uint16_t(n - 6);
  uint16_t result = 0, written = 0;
  if (length == 0) {
    RXP_TRACE(kTraceCpm, 1, "CpmWrite: 0 Length Write on Context %d", int(index));
  } else {
    result = CpmWritePrinter(int32_t(c->spoolIndex), p + 6, std::min(length, have), &written);
  }
  if (c->savedError) {
    result = c->savedError;
    c->savedError = 0;
  }
  if (CpmPrinterHasWritesPending(int32_t(c->spoolIndex))) {
    if (!c->pendingWindow) c->channel = uint8_t(gCpm.channel);
    c->pendingWindow = uint16_t(c->pendingWindow + n);
    RXP_TRACE(kTraceCpm, 1, "CPM: CpmWritePrinter: We deferred this write");
  } else {
    CpmOpenWindow(gCpm.channel, n);
  }
  r.w16(result).w16(written).send();
}

void srvGetProperties(const uint8_t* p, uint16_t n) {
  CpmOpenWindow(gCpm.channel, n);
  if (n < 10) return;
  uint16_t index = base::loadLe16(p + 2);
  uint32_t level = base::loadLe32(p + 4);
  Reply r(0xC5, p[1]);
  ChannelContext* c = channelContext(index);
  uint16_t result = 0;
  if (!c)
    result = kBadHandle;
  else if (level == 10)
    result = CpmGetPrinterCommonProps(int32_t(c->spoolIndex), nullptr);
  r.w16(result).w32(0).w32(level).w16(0).send();
}

void srvSetProperties(const uint8_t* p, uint16_t n) {
  CpmOpenWindow(gCpm.channel, n);
  if (n < 14) return;
  uint16_t index = base::loadLe16(p + 2);
  uint32_t level = base::loadLe32(p + 8);
  ChannelContext* c = channelContext(index);
  uint16_t result = 0;
  if (!c)
    result = kBadHandle;
  else if (level == 11)
    result = CpmCommonPropsUnsupported(int32_t(c->spoolIndex), p + 14);
  else if (level == 10)
    result = CpmSetPrinterCommonProps(int32_t(c->spoolIndex), p + 14);
  Reply r(0xC6, p[1]);
  r.w16(result).w32(0).w32(level).send();
}

void srvConnect(const uint8_t* p, uint16_t n) {
  CpmOpenWindow(gCpm.channel, n);
  if (n < 10) return;
  RXP_TRACE(kTraceCpm, 1, "CPM: Host Versions Low %d, High %d", int(base::loadLe16(p + 4)), int(base::loadLe16(p + 6)));
}

void srvEnumMetafileFormats(const uint8_t* p, uint16_t n) {
  CpmOpenWindow(gCpm.channel, n);
  if (n != 2) return;
  MetafileFormat formats[kMaxMetafiles] = {};
  int32_t count = Cpm_enumMetafileFormats(formats, kMaxMetafiles);
  Reply r(0xCC, p[1]);
  if (count <= 0) {
    RXP_TRACE(kTraceCpm, 1, "CpmSrvEnumMetafileFormats: No Configured metafile drivers");
    r.w16(kNoMore).w16(0).w16(0).send();
    return;
  }
  std::vector<uint8_t> entries;
  for (int32_t i = 0; i < std::min(count, kMaxMetafiles); ++i) {
    size_t a = strnlen(formats[i].formatName, sizeof formats[i].formatName - 1) + 1;
    size_t b = strnlen(formats[i].driverName, sizeof formats[i].driverName - 1) + 1;
    entries.push_back(uint8_t(a));
    entries.push_back(uint8_t(b));
    entries.push_back(0);
    entries.push_back(formats[i].flags);
    entries.insert(entries.end(), formats[i].formatName, formats[i].formatName + a - 1);
    entries.push_back(0);
    entries.insert(entries.end(), formats[i].driverName, formats[i].driverName + b - 1);
    entries.push_back(0);
  }
  r.w16(0).w16(uint16_t(std::min(count, kMaxMetafiles))).w16(uint16_t(entries.size()));
  r.b.insert(r.b.end(), entries.begin(), entries.end());
  r.b.push_back(0);
  r.send();
}

void srvSetActiveMetafileDrivers(const uint8_t* p, uint16_t n) {
  CpmOpenWindow(gCpm.channel, n);
  if (n <= 5) return;
  uint16_t count = base::loadLe16(p + 2);
  Reply r(0xCD, p[1]);
  // More entries than the host hook's list holds cannot all be honoured.
  if (count > kMaxMetafiles) {
    r.w16(kTooSmall).send();
    return;
  }
  MetafileFormat list[kMaxMetafiles] = {};
  uint32_t at = 6;
  for (uint16_t i = 0; i < count; ++i) {
    if (at + 4 > n) return void(r.w16(kTooSmall).send());
    uint8_t a = p[at], b = p[at + 1];
    if (at + 4u + a + b > n) return void(r.w16(kTooSmall).send());
    std::memcpy(list[i].formatName, p + at + 4, std::min<size_t>(a, sizeof list[i].formatName - 1));
    std::memcpy(list[i].driverName, p + at + 4 + a, std::min<size_t>(b, sizeof list[i].driverName - 1));
    list[i].flags = p[at + 3];
    RXP_TRACE(kTraceCpm, 1, "CpmSrvSetActiveMetafileDrivers: #%d, flags=0x%x, format=%s, driver=%s", int(i),
              unsigned(list[i].flags), list[i].formatName, list[i].driverName);
    at += 4u + a + b;
  }
  r.w16(uint16_t(Cpm_activeMetafileDrivers(list, count))).send();
}

void srvNoEnt(const uint8_t*, uint16_t n) {
  RXP_TRACE(kTraceCpm, 1, "CPMSRV: No ent called! Channel %d, Size %d", int(gCpm.channel), int(n));
  CpmOpenWindow(gCpm.channel, n);
}

using Handler = void (*)(const uint8_t*, uint16_t);
const Handler kHandlers[14] = {srvEnumPrinter,  srvOpenPrinter, srvClosePrinter, srvNoEnt,
                               srvWritePrinter, srvGetProperties, srvSetProperties, srvNoEnt,
                               srvConnect,      srvNoEnt,       srvNoEnt,        srvNoEnt,
                               srvEnumMetafileFormats, srvSetActiveMetafileDrivers};

// ---------------------------------------------------------------- poll

bool processDeferred() {
  if (gCpm.deferred.empty()) return false;
  Deferred& d = gCpm.deferred.front();
  if (d.kind == 1) {
    if (writeNow(d.channel, d.bytes.data(), d.length) != 0) return false;
  } else if (d.kind == 2) {
    RXP_TRACE(kTraceCpm, 1, "Client Printer: Attempting To Send Window Ack %d", int(d.length));
  } else {
    RXP_TRACE(kTraceCpm, 1, "Client Printer: Bad Deferred Reply Type %d for Channel %d", d.kind, int(d.channel));
  }
  RXP_TRACE(kTraceCpm, 1, "Client Printer: Sent deferred reply channel %d, Type %d", int(d.channel), d.kind);
  gCpm.deferred.pop_front();
  return true;
}

// A status update refused for room: the next tick tries it again.
bool gStatusHeldBack = false;

bool pollAllPorts() {
  bool moved = false;
  gStatusHeldBack = false;
  for (int i = 0; i < kCpmContexts; ++i) {
    ChannelContext* c = gCpm.contexts[i].get();
    if (!c) continue;
    uint32_t status = 0;
    if (uint16_t e = CpmPrinterStatus(int32_t(c->spoolIndex), &status); e != 0) {
      RXP_TRACE(kTraceCpm, 1, "CPM: CpmPollAllPorts: Context %d - Error in CpmPollPrinter %d", i, int(e));
      continue;
    }
    if ((status ^ c->lastStatus) & kStatusBits) {
      uint8_t update[8] = {0xC7, 0};
      base::storeLe16(update + 2, uint16_t(i));
      base::storeLe32(update + 4, status);
      RXP_TRACE(kTraceCpm, 1, "CPMSERV: Sending Status Update 0x%x, Context %d", unsigned(status), i);
      int32_t rc = writeNow(gCpm.channel, update, sizeof update);
      moved = true;
      if (rc == 0)
        c->lastStatus = status;
      else if (rc == kNoOutBuf) {
        RXP_TRACE(kTraceCpm, 1, "CPMSTATUSUPDATE: No OutBuf, Deferring");
        gStatusHeldBack = true;
      }
      else
        RXP_TRACE(kTraceCpm, 1, "CPMSTATUSUPDATE: General Error %d", int(rc));
    }
    if (CpmPrinterHasWritesPending(int32_t(c->spoolIndex))) {
      RXP_TRACE(kTraceCpm, 1, "CPM: CpmPollAllPorts: Context %d - This printer is active", i);
      if ((status & 0x90) == 0x90) {
        RXP_TRACE(kTraceCpm, 1, "CPM: CpmPollAllPorts: This printer is ready for more data");
        if (uint16_t e = CpmDoPendingWrites(int32_t(c->spoolIndex), nullptr); e != 0) c->savedError = e;
        moved = true;
      }
      continue;
    }
    if (c->pendingWindow || c->state == 2) {
      RXP_TRACE(kTraceCpm, 1, "CpmPollAllPorts: Printer %d (handle %d) gone idle", i, int(c->spoolIndex));
      bool closing = c->state == 2;
      if (closing) {
        RXP_TRACE(kTraceCpm, 1, "CpmPollAllPorts: Doing Deferred Close for Printer %d (handle %d)", i,
                  int(c->spoolIndex));
        uint16_t result = CpmClosePrinter(int32_t(c->spoolIndex));
        Reply r(0xC2, c->closeId);
        r.w16(c->savedError ? c->savedError : result).send();
      }
      CpmOpenWindow(gCpm.channel, c->pendingWindow);
      c->pendingWindow = 0;
      moved = true;
      if (closing) gCpm.contexts[i].reset();
    }
  }
  return moved;
}

// ---------------------------------------------------------------- frame parts

void readWindows(bool small) {
  gCpm.maxWindow = uint16_t(EngGetProfileInt("ClientPrinterQueue", small ? "MaxWindowSize" : "MaxWindowSize2",
                                             small ? 1024 : 62500));
  gCpm.window = uint16_t(EngGetProfileInt("ClientPrinterQueue", small ? "WindowSize" : "WindowSize2", small ? 512 : 4102));
}

int32_t cpmOpen(VdDriverRecord* record, VdOpenBlock* open) {
  if (!EngGetProfileBool("RIVorovu", "VSLAllowed", 1)) return CLIENT_ERROR_VD_NOT_LOADED;
  int32_t limit = EngGetProfileInt("ClientPrinterPort", "PrintBlockLimit", 0);
  gCpm.blockLimit = limit ? uint32_t(limit) : 250;
  gCpm.maxRetry = uint32_t(EngGetProfileInt("ClientPrinterPort", "PrintMaxRetry", 0));
  readWindows(false);
  gCpm.unicode = EngGetProfileInt("ClientPrinterQueue", "UnicodeEnabled", 1) != 0;
  Cpm_setUnicodeRecords(gCpm.unicode);
  GetWindowsPrinterName(gCpm.windowsPrinter, sizeof gCpm.windowsPrinter);
  host_SplPrinterNameHook(gCpm.windowsPrinter);
  VdChannelQuery query{"ORVCPM ", -1};
  int32_t rc = VdWdQuery(record, 33, &query, sizeof query);
  if (rc != 0 || query.number < 0 || query.number >= 32) return rc ? rc : CLIENT_ERROR_OUT_OF_VC;
  gCpm.channel = uint16_t(query.number);
  VdWriteHookRecord hook{};
  hook.channel = gCpm.channel;
  hook.driverRecord = record;
  hook.hook = CpmWireDataReceive;
  rc = VdWdSet(record, 10, &hook, sizeof hook);
  if (rc != 0) {
    RXP_TRACE(kTraceCpm, 1, "VDSPL: Could not register to the WD. rc %d, Channel %d", int(rc), int(gCpm.channel));
  } else {
    gCpm.wd = hook.wdContext;
    gCpm.queueWrite = hook.queueWrite;
  }
  open->channelMask |= 1u << gCpm.channel;
  return 0;
}

int32_t cpmClose(VdDriverRecord* record) {
  RXP_TRACE(kTraceCpm, 1, "CPM: Closing All Contexts (Disconnect/Unload)");
  for (auto& c : gCpm.contexts) {
    if (!c) continue;
    CpmClosePrinter(int32_t(c->spoolIndex));
    c.reset();
  }
  // The hook goes with the driver: no packet reaches a closed one.
  if (gCpm.queueWrite && record && record->winstation) {
    VdWriteHookRecord none{};
    none.channel = gCpm.channel;
    none.driverRecord = record;
    VdWdSet(record, 10, &none, sizeof none);
  }
  gCpm.queueWrite = nullptr;
  gCpm.deferred.clear();
  host_CpmServerHook(nullptr);
  RXP_TRACE(kTraceCpm, 1, "CpmClose: Done closing...");
  return 0;
}

int32_t cpmInfo(VdDriverRecord* record, ModuleInfoRequest* request) {
  uint16_t have = request->length;
  request->length = 56;
  if (!request->block || have < 56) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  uint8_t* b = request->block;
  base::storeLe16(b, 56);
  b[3] = kVdModuleClass;
  b[4] = 4;
  b[5] = 6;
  uint8_t answer[4] = {};
  if (VdWdQuery(record, 57, answer, sizeof answer) != 0 || base::loadLe32(answer) == 0) {
    gCpm.maxWindow = std::min<uint16_t>(gCpm.maxWindow, 2048);
    gCpm.window = std::min<uint16_t>(gCpm.window, 1024);
  }
  base::storeLe32(b + 36, record->channelMask);
  b[40] = 0;
  b[41] = 0;
  base::storeLe16(b + 44, gCpm.maxWindow);
  base::storeLe16(b + 46, gCpm.window);
  base::storeLe16(b + 48, 0);
  base::storeLe16(b + 50, gCpm.unicode ? 1 : 0);
  base::storeLe16(b + 52, 0);
  base::storeLe16(b + 54, CpmHostPrinterVersion());
  return 0;
}

int32_t cpmPoll(VdDriverRecord*, void*, void*) {
  bool moved = processDeferred();
  moved = pollAllPorts() || moved;
  // A port's status and pending writes change only through the requests
  // this poll follows, so an open port waits for no time. Output refused
  // for room is tried again on the next tick.
  if (!gCpm.deferred.empty() || gStatusHeldBack) Thrd_pollDueIn(1);
  return moved ? 0 : CLIENT_STATUS_NO_DATA;
}

int32_t cpmQuery(VdDriverRecord*, VdInformation* info) {
  info->returnedLength = 16;
  return 0;
}

int32_t cpmSet(VdDriverRecord*, VdInformation* info) {
  if (info->VdInformationClass == 29) {
    uint8_t first = info->buffer && info->length ? static_cast<uint8_t*>(info->buffer)[0] : 0;
    if (!(first & 0x02)) readWindows(true);
  }
  return 0;
}

const VdDriverOps kCpmOps = {cpmOpen, cpmClose, cpmInfo, cpmPoll, cpmQuery, cpmSet};

}  // namespace

int32_t CpmWireDataReceive(void*, void* channelWord, const uint8_t* data, uint16_t length) {
  uint32_t channel = uint32_t(reinterpret_cast<uintptr_t>(channelWord));
  if (channel > 31 || !data) return 0;
  if (length <= 1) {
    RXP_TRACE(kTraceCpm, 1, "CPMSERV: Short Packet! %d bytes", int(length));
    CpmOpenWindow(gCpm.channel, length);
    return 0;
  }
  if (data[0] < 0x40 || data[0] > 0x4D) {
    RXP_TRACE(kTraceCpm, 1, "CPMSERV: Type > DispTable, %d", int(data[0]));
    CpmOpenWindow(gCpm.channel, length);
    return 0;
  }
  // Type and size only: write requests carry the user's documents.
  RXP_TRACE(kTraceCpm, 1, "CPMSERV: Dispatching Request %d, Size %d", int(data[0]), int(length));
  kHandlers[data[0] - 0x40](data, length);
  return 0;
}

int32_t SplVdLoad(DllLink* link, void*) {
  gRecord.ops = &kCpmOps;
  return VdFrameLoad(link, &gRecord);
}
