// The printer spooling layer: printer contexts over the device's printer
// functions, the printer list and its reply records, printer errors as
// result words.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "channels/cdm/cdm_types.h"
#include "channels/cpm/cpm.h"
#include "engine/core/ncs.h"
#include "runtime/driver/code_page.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceCpm = 0x200;
constexpr uint16_t kBadHandle = CdmResult(CDM_ERROR_INVALID, CDM_DOSERROR_INVALIDHANDLE);  // 0x0607
constexpr uint16_t kNoSlot = CdmResult(CDM_ERROR_RESOURCE, CDM_DOSERROR_NOFILES);         // 0x1201
constexpr uint16_t kNoMemory = CdmResult(CDM_ERROR_RESOURCE, CDM_DOSERROR_NOMEM);         // 0x0801
constexpr uint16_t kNoMore = CdmResult(CDM_ERROR_NOTFOUND, CDM_DOSERROR_NOFILES);         // 0x1208
constexpr uint16_t kTooSmall = CdmResult(CDM_ERROR_INVALID, CDM_DOSERROR_BADLENGTH);      // 0x1807
constexpr uint16_t kUnsupported = CdmResult(CDM_ERROR_INVALID, CDM_DOSERROR_INVALIDFUNC);  // 0x0107
constexpr uint16_t kUnknown = CdmResult(CDM_ERROR_RESOURCE, 255);                          // 0xFF01
constexpr const char* kDocumentName = "Tollis Remote Printer";
constexpr size_t kFieldMax = 254;
// A UTF-16 field with its terminator must fit its length byte.
constexpr size_t kUnicodeFieldUnits = 126;

const CpmHostPrinters kEnginePrinters = {host_CpmEnumPrinters,  host_CpmOpenPrinter,       host_CpmOpenPrinterEx,
                                         host_CpmWritePrinter,  host_CpmClosePrinter,      host_EnumMetafileFormats,
                                         host_ActiveMetafileDrivers};
const CpmHostPrinters* gHost = &kEnginePrinters;

int32_t gLastError = 0;

struct SpoolContext {
  void* handle = nullptr;
  int32_t job = 0;
  uint32_t status = 0;
};
std::unique_ptr<SpoolContext> gSlots[kCpmContexts];
int gSlotCount = 0;

struct PrinterList {
  std::vector<uint8_t> buffer;
  uint32_t size = 16384;
  uint32_t records = 0;
  bool valid = false;
  bool limitRead = false;
  uint32_t limitMs = 0;
  uint32_t tick = 0;
} gList;
bool gUnicode = false;

SpoolContext* context(int32_t index) {
  if (index < 0 || index >= gSlotCount) return nullptr;
  return gSlots[index].get();
}

// A host failure as a result word: never success, even when the host
// recorded no error.
uint16_t hostFailure() {
  uint16_t word = CpmMapError(gLastError);
  return word ? word : kUnknown;
}

const char* shown(const char* s) { return s ? s : "<not defined>"; }

// One field of a record: its bytes with the terminator (or cut, without).
std::string field(const char* text, bool firstPortOnly) {
  if (!text) return {};
  std::string s(text);
  if (firstPortOnly) s = s.substr(0, s.find(','));
  if (!gUnicode) {
    if (s.size() > kFieldMax) return s.substr(0, kFieldMax + 1);
    return s + '\0';
  }
  std::u16string units;
  if (!CodePage_toUtf16(CodePage_sessionEncoding(Host_getSessionCodePage()),
                        reinterpret_cast<const uint8_t*>(s.data()), s.size(), &units))
    units.clear();
  if (units.size() > kUnicodeFieldUnits) units.resize(kUnicodeFieldUnits);
  units.push_back(u'\0');
  std::string out;
  for (char16_t u : units) {
    out.push_back(char(u & 0xFF));
    out.push_back(char(u >> 8));
  }
  return out;
}

uint16_t ReturnEnumInfo(const CpmPrinterInfo2& p, uint8_t** position, uint32_t* room, uint16_t* count,
                        uint16_t* bytes) {
  std::string fields[4] = {field(p.printerName, false), field(p.driverName, false), field(p.portName, true),
                           field(p.comment, false)};
  uint32_t need = 10;
  for (const auto& f : fields) need += uint32_t(f.size());
  if (*room < need) {
    RXP_TRACE(kTraceCpm, 1, "ReturnEnumInfo: Arg Structure too small Arg %d, Need %d", int(*room), int(need));
    return kTooSmall;
  }
  uint8_t* w = *position;
  for (int i = 0; i < 4; ++i) w[i] = uint8_t(fields[i].size());
  std::memset(w + 4, 0, 6);
  uint32_t at = 10;
  for (const auto& f : fields) {
    std::memcpy(w + at, f.data(), f.size());
    at += uint32_t(f.size());
  }
  *position += need;
  *room -= need;
  ++*count;
  *bytes = uint16_t(*bytes + need);
  RXP_TRACE(kTraceCpm, 1, "ReturnEnumInfo: pCount(%d)", int(*count));
  return 0;
}

void dropList() {
  gList.buffer.clear();
  gList.buffer.shrink_to_fit();
  gList.valid = false;
  gList.records = 0;
}

uint16_t enumerate() {
  try {
    gList.buffer.assign(gList.size, 0);
  } catch (const std::bad_alloc&) {
    RXP_TRACE(kTraceCpm, 1, "CpmEnumPrinter: Alloc failure, Printer not found for Index %d", 0);
    return kNoMemory;
  }
  uint32_t needed = 0, records = 0;
  gLastError = 0;
  int32_t ok = gHost->enumPrinters(6, nullptr, 2, gList.buffer.data(), gList.size, &needed, &records);
  if (!ok && gLastError == 122 && needed > gList.size) {
    try {
      gList.buffer.assign(needed, 0);
    } catch (const std::bad_alloc&) {
      dropList();
      RXP_TRACE(kTraceCpm, 1, "CpmEnumPrinter: Alloc failure, Printer not found for index %d", 0);
      return kNoMore;
    }
    gList.size = needed;
    gLastError = 0;
    ok = gHost->enumPrinters(6, nullptr, 2, gList.buffer.data(), gList.size, &needed, &records);
  }
  if (!ok) {
    RXP_TRACE(kTraceCpm, 1, "CpmEnumPrinter: Error in EnumPrinters %d", int(gLastError));
    dropList();
    return kNoMore;
  }
  // The records must lie inside the buffer the host filled.
  if (uint64_t(records) * sizeof(CpmPrinterInfo2) > gList.buffer.size()) records = 0;
  gList.records = records;
  gList.valid = true;
  RXP_TRACE(kTraceCpm, 1, "CpmEnumPrinter: %d printers returned", int(records));
  return 0;
}

}  // namespace

void Cpm_setHostPrinters(const CpmHostPrinters* printers) { gHost = printers ? printers : &kEnginePrinters; }
int32_t Cpm_enumMetafileFormats(MetafileFormat* list, int32_t maximum) {
  return gHost->enumMetafileFormats(list, maximum);
}
int32_t Cpm_activeMetafileDrivers(const MetafileFormat* list, int32_t count) {
  return gHost->activeMetafileDrivers(list, count);
}
void Cpm_setLastError(int32_t error) { gLastError = error; }
int32_t Cpm_lastError() { return gLastError; }
void Cpm_setUnicodeRecords(bool on) { gUnicode = on; }

void Cpm_resetSpooler() {
  for (auto& s : gSlots) s.reset();
  gSlotCount = 0;
  dropList();
  gList.size = 16384;
  gList.limitRead = false;
  gLastError = 0;
}

uint16_t CpmMapError(int32_t e) {
  uint16_t word;
  switch (e) {
    case 0: word = 0; break;
    case 2: case 3: case 123: case 3002: word = 0x0208; break;
    case 21: word = 0x1501; break;
    case 28: word = 0x1C01; break;
    case 61: word = 0x3D01; break;
    case 62: word = 0x3E01; break;
    case 63: word = 0x3F01; break;
    default: word = kUnknown; break;
  }
  RXP_TRACE(kTraceCpm, 1, "CpmMapError: Win32 %d, CPMWIRE 0x%x", int(e), unsigned(word));
  return word;
}

uint16_t CpmOpenPrinter(const char* name, uint32_t* outIndex) {
  RXP_TRACE(kTraceCpm, 1, "CpmPrinterOpen: open %s", name);
  int slot = -1;
  for (int i = 0; i < gSlotCount; ++i)
    if (!gSlots[i]) {
      slot = i;
      break;
    }
  if (slot < 0) {
    if (gSlotCount >= kCpmContexts) return kNoSlot;
    slot = gSlotCount;
  }
  auto c = std::make_unique<SpoolContext>();
  CpmPrinterDefaults defaults{nullptr, nullptr, 8};
  gLastError = 0;
  if (!gHost->openPrinter(name, &c->handle, &defaults)) {
    RXP_TRACE(kTraceCpm, 1, "CpmPrinterOpen: Error opening printer %s, Error %d", name, int(gLastError));
    return hostFailure();
  }
  CpmPrinterContext pc{c->handle};
  CpmDocumentInfo doc{kDocumentName, nullptr, nullptr};
  gLastError = 0;
  c->job = gHost->openPrinterEx(&pc, 1, &doc);
  if (c->job == 0) {
    RXP_TRACE(kTraceCpm, 1, "CpmPrinterOpen: Error in StartDoc %d", int(gLastError));
    return hostFailure();
  }
  c->status = 0x90;
  if (slot == gSlotCount) ++gSlotCount;
  gSlots[slot] = std::move(c);
  *outIndex = uint32_t(slot);
  RXP_TRACE(kTraceCpm, 1, "CpmPrinterOpen: Printer %s opened successfully", name);
  return 0;
}

uint16_t CpmClosePrinter(int32_t index) {
  SpoolContext* c = context(index);
  if (!c) return kBadHandle;
  gLastError = 0;
  uint16_t word = 0;
  if (gHost->closePrinter(c->handle, c->job)) {
    RXP_TRACE(kTraceCpm, 1, "CpmPrinterClose: Successfull EndDocPrinter");
  } else {
    word = hostFailure();
    RXP_TRACE(kTraceCpm, 1, "CpmPrinterClose: Error in EndDocPrinter %d", int(gLastError));
  }
  gSlots[index].reset();
  return word;
}

uint16_t CpmWritePrinter(int32_t index, const uint8_t* data, uint32_t length, uint16_t* outWritten) {
  *outWritten = 0;
  SpoolContext* c = context(index);
  if (!c) return kBadHandle;
  uint32_t written = 0;
  gLastError = 0;
  int32_t ok = gHost->writePrinter(c->handle, data, length, &written);
  *outWritten = uint16_t(written);
  if (!ok || written == 0) {
    RXP_TRACE(kTraceCpm, 1, "CpmPrinterWrite: Error in WritePrinter %d, AmountWrote %d", int(gLastError), int(written));
    return hostFailure();
  }
  return 0;
}

uint16_t CpmPrinterStatus(int32_t index, uint32_t* outStatus) {
  SpoolContext* c = context(index);
  if (!c) return kBadHandle;
  *outStatus = c->status;
  return 0;
}

bool ValidForClientPrinting(const CpmPrinterInfo2& p) {
  if (!p.printerName) {
    RXP_TRACE(kTraceCpm, 1, "ValidForClientPrinting: NULL PrinterName");
    return false;
  }
  if (std::strcmp(p.printerName, "Rendering Subsystem") == 0 || std::strcmp(p.printerName, "Microsoft Fax") == 0) {
    RXP_TRACE(kTraceCpm, 1, "ValidForClientPrinting: Not Valid %s", p.printerName);
    return false;
  }
  RXP_TRACE(kTraceCpm, 1, "ValidForClientPrinting: Valid %s", p.printerName);
  return true;
}

uint16_t CpmEnumPrinter(uint16_t start, uint8_t* buffer, uint16_t room, uint16_t* outCount, uint16_t* outBytes) {
  *outCount = 0;
  *outBytes = 0;
  uint32_t now = Time_getEngineTicks();
  if (!gList.limitRead) {
    gList.limitRead = true;
    gList.limitMs = uint32_t(EngGetProfileInt("RIVorovu", "PrinterQueryRefreshTime", 60)) * 1000u;
    gList.tick = now;
    RXP_TRACE(kTraceCpm, 1, "CpmEnumPrinter: QueryLimit set to %ld ms", long(gList.limitMs));
  } else if (gList.limitMs && now - gList.tick > gList.limitMs) {
    gList.tick = now;
    gList.valid = false;
    RXP_TRACE(kTraceCpm, 1, "CpmEnumPrinter: QueryLimit has elapsed");
  }
  if (!gList.valid)
    if (uint16_t rc = enumerate(); rc != 0) return rc;
  const auto* records = reinterpret_cast<const CpmPrinterInfo2*>(gList.buffer.data());
  uint32_t valid = 0, index = start, left = room;
  uint8_t* at = buffer;
  bool full = false;
  for (uint32_t i = 0; i < gList.records; ++i) {
    const CpmPrinterInfo2& p = records[i];
    RXP_TRACE(kTraceCpm, 1, "%d: pPrinterName %s", int(i), shown(p.printerName));
    RXP_TRACE(kTraceCpm, 1, "%d: pDriverName %s", int(i), shown(p.driverName));
    RXP_TRACE(kTraceCpm, 1, "%d: pComment %s", int(i), shown(p.comment));
    RXP_TRACE(kTraceCpm, 1, "%d: pPortName %s", int(i), shown(p.portName));
    if (!ValidForClientPrinting(p)) continue;
    ++valid;
    if (full || valid <= index) continue;
    if (ReturnEnumInfo(p, &at, &left, outCount, outBytes) != 0) {
      if (*outCount == 0) {
        dropList();
        return kTooSmall;
      }
      full = true;
      continue;
    }
    ++index;
  }
  if (valid && *outCount && *outCount < valid - std::min<uint32_t>(start, valid)) return 0;
  return kNoMore;
}

uint16_t CpmDoPendingWrites(int32_t, void*) { return 0; }
int CpmPrinterHasWritesPending(int32_t) { return 0; }
uint16_t CpmGetPrinterCommonProps(int32_t, void*) { return kUnsupported; }
uint16_t CpmSetPrinterCommonProps(int32_t, const void*) { return kUnsupported; }
uint16_t CpmCommonPropsUnsupported(int32_t, const void*) { return kUnsupported; }
uint16_t CpmHostPrinterVersion() { return 4; }
