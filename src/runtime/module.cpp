#include "runtime/module.h"

#include <cstdlib>
#include <cstring>

#include "runtime/log/trace.h"

// The session code page, from the host helpers when they are linked.
uint16_t Host_getSessionCodePage() __attribute__((weak));

namespace {

const DriverTableEntry* gTable = nullptr;
LoadedModuleRecord* gHead = nullptr;
uint32_t gLibMgrWord = 0;

const ModuleProcTable kProcTable = {ModuleLoad, ModuleUnload, ModuleEnum, ModuleCall};

const char* const kProcNames[] = {"DLLxLOAD", "DLLxUNLOAD", "DLLxOPEN", "DLLxCLOSE", "DLLxINFO"};

bool asciiEqualNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
    if (!x) return true;
  }
}

void setName(DllLink* link, const char* name) {
  std::strncpy(link->ModuleName, name, kModuleNameMax);
  link->ModuleName[kModuleNameMax] = '\0';
}

const char* baseName(const char* name, char* scratch, size_t len) {
  std::strncpy(scratch, name, len - 1);
  scratch[len - 1] = '\0';
  for (char* p = scratch; *p; ++p)
    if (*p == '\\') *p = '/';
  const char* slash = std::strrchr(scratch, '/');
  return slash ? slash + 1 : scratch;
}

int32_t failLoad(const char* name, LoadedModuleRecord* rec, int32_t rc) {
  std::free(rec);
  AE_TRACE("MODULE", "ERROR: Load VD DLL %s failed. rc: %d.", name, rc);
  return rc;
}

}  // namespace

// ---- library layer ----

int32_t DLib_loadEmbedded(const char*, uint32_t, uintptr_t* outHandle) {
  if (outHandle) *outHandle = kDLibEmbeddedHandle;
  return 0;
}

int32_t DLib_getVersion(uintptr_t handle, DLibVersion* out) {
  if (handle != kDLibEmbeddedHandle || !out) return MODULE_NOT_FOUND;
  out->date = Module_buildDate();
  out->time = Module_buildTime();
  out->size = 0;
  return 0;
}

int32_t DLib_checkHandle(uintptr_t handle) { return handle == kDLibEmbeddedHandle ? 0 : MODULE_NOT_FOUND; }
int32_t DLib_loadByPath(const char*, uintptr_t* outHandle) {
  if (outHandle) *outHandle = 0;
  return MODULE_NOT_FOUND;
}
// No library is ever loaded from a file here, so no handle has a record.
int32_t DLib_getLoadProc(uintptr_t, DllLoadProc* out) {
  if (out) *out = nullptr;
  return MODULE_NOT_FOUND;
}
int32_t DLib_getModuleVersion(uintptr_t, DLibVersion*) { return MODULE_NOT_FOUND; }
int32_t DLib_destroy(uintptr_t) { return MODULE_NOT_FOUND; }

// ---- build date and time ----

uint16_t Module_dosDateFromText(const char* t) {
  if (!t || std::strlen(t) != 11) return 0;
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  unsigned month = 0;
  for (unsigned i = 0; i < 12; ++i)
    if (std::strncmp(t, kMonths[i], 3) == 0) month = i + 1;
  unsigned day = unsigned(std::atoi(t + 4));
  int year = std::atoi(t + 7);
  unsigned yearBits = year >= 1980 ? unsigned(year - 1980) & 0x7F : 0;
  return uint16_t((yearBits << 9) | ((month & 0xF) << 5) | (day & 0x1F));
}

uint16_t Module_dosTimeFromText(const char* t) {
  if (!t || std::strlen(t) != 8) return 0;
  unsigned h = unsigned(std::atoi(t)), m = unsigned(std::atoi(t + 3)), s = unsigned(std::atoi(t + 6));
  return uint16_t(((h & 0x1F) << 11) | ((m & 0x3F) << 5) | ((s / 2) & 0x1F));
}

uint16_t Module_buildDate() { return Module_dosDateFromText(__DATE__); }
uint16_t Module_buildTime() { return Module_dosTimeFromText(__TIME__); }

int32_t Platform_queryInformation(uint32_t infoClass, void* out) {
  if (!out) return 3;
  auto* p = static_cast<uint8_t*>(out);
  if (infoClass == 3) {
    uint16_t d = Module_buildDate(), t = Module_buildTime();
    p[0] = uint8_t(d);
    p[1] = uint8_t(d >> 8);
    p[2] = uint8_t(t);
    p[3] = uint8_t(t >> 8);
    std::memset(p + 4, 0, 4);
    std::memcpy(p + 8, "ui", 3);
    return 0;
  }
  if (infoClass == 4 && Host_getSessionCodePage) {
    uint16_t cp = Host_getSessionCodePage();
    p[0] = uint8_t(cp);
    p[1] = uint8_t(cp >> 8);
    return 0;
  }
  return 3;
}

int32_t Platform_setInformation(uint32_t, void*) { return 0; }

// ---- loader ----

int32_t ModuleInit(DllLink* engineLink, const ModuleProcTable** outTable, DllLoadProc engineLoad,
                   const DriverTableEntry* tableCopy) {
  gTable = tableCopy;
  if (outTable) *outTable = &kProcTable;
  auto* rec = static_cast<LoadedModuleRecord*>(std::calloc(1, sizeof(LoadedModuleRecord)));
  if (!rec) return MODULE_NO_MEMORY;
  if (engineLoad && engineLink) engineLoad(engineLink, nullptr);
  if (engineLink) {
    uint8_t info[11];
    Platform_queryInformation(3, info);
    engineLink->ModuleDate = uint16_t(info[0] | (info[1] << 8));
    engineLink->ModuleTime = uint16_t(info[2] | (info[3] << 8));
    engineLink->ModuleSize = 0;
    setName(engineLink, "ui");
    rec->link = *engineLink;
  } else {
    setName(&rec->link, "ui");
  }
  rec->link.pNext = nullptr;
  rec->libraryHandle = 0;
  gHead = rec;
  return MODULE_OK;
}

int32_t ModuleTerm() {
  while (gHead) {
    LoadedModuleRecord* next = reinterpret_cast<LoadedModuleRecord*>(gHead->link.pNext);
    std::free(gHead);
    gHead = next;
  }
  gTable = nullptr;
  return MODULE_OK;
}

int32_t ModuleLoad(const char* name, DllLink* link) {
  if (!name || !link) return MODULE_NOT_FOUND;
  AE_TRACE("MODULE", "Entry.  Load VD DLL %s.", name);
  auto* rec = static_cast<LoadedModuleRecord*>(std::calloc(1, sizeof(LoadedModuleRecord)));
  if (!rec) return failLoad(name, rec, MODULE_NO_MEMORY);
  link->LibMgrWord = gLibMgrWord;

  char scratch[260];
  const char* base = baseName(name, scratch, sizeof scratch);
  const DriverTableEntry* found = nullptr;
  for (const DriverTableEntry* e = gTable; e && e->name; ++e) {
    if (asciiEqualNoCase(base, e->name)) {
      found = e;
      break;
    }
  }
  uintptr_t handle = 0;
  DLibVersion version{};
  DllLoadProc load = nullptr;
  if (found) {
    if (DLib_loadEmbedded(base, found->reserved, &handle) != 0) return failLoad(name, rec, MODULE_NO_HANDLE);
    if (DLib_getVersion(handle, &version) != 0) {
      DLib_checkHandle(handle);
      return failLoad(name, rec, MODULE_NOT_FOUND);
    }
    load = found->load;
    if (!load) {
      DLib_checkHandle(handle);
      return failLoad(name, rec, MODULE_NO_LOAD_PROC);
    }
    link->DllFlags |= kDllFlagEmbedded;
  } else {
    int32_t rc = DLib_loadByPath(name, &handle);
    if (rc != 0) return failLoad(name, rec, rc);
    if (DLib_getLoadProc(handle, &load) != 0 || !load) {
      DLib_destroy(handle);
      return failLoad(name, rec, MODULE_NO_LOAD_PROC);
    }
    DLib_getModuleVersion(handle, &version);
    link->DllFlags &= ~kDllFlagEmbedded;
  }

  load(link, nullptr);

  setName(link, base);
  link->ModuleDate = version.date;
  link->ModuleTime = version.time;
  link->ModuleSize = version.size;
  link->Segment = 0;
  link->MemoryKind = 0;
  link->pNext = nullptr;
  AE_TRACE("MODULE", "%s: %04X, %lu bytes, (%s), [%x,%x], %s", link->ModuleName, unsigned(link->Segment),
           unsigned(link->ParagraphCount) * 16u, link->MemoryKind ? "heap" : "umb", unsigned(link->ModuleDate),
           unsigned(link->ModuleTime), (link->DllFlags & kDllFlagEmbedded) ? "embedded" : "loadable");

  rec->link = *link;
  rec->link.pNext = reinterpret_cast<DllLink*>(gHead);
  rec->libraryHandle = handle;
  gHead = rec;
  return MODULE_OK;
}

int32_t ModuleCallChecked(DllLink* link, uint16_t index, void* arg1, void* arg2) {
  if (!link || !link->pProcedures || index >= link->ProcCount || !link->pProcedures[index])
    return MODULE_NO_PROCEDURE;
  return link->pProcedures[index](link->pData, arg1, arg2);
}

int32_t ModuleCall(DllLink* link, uint16_t index, void* arg1, void* arg2) {
  if (!link || !link->pProcedures) return MODULE_NOT_FOUND;
  DllProc proc = link->pProcedures[index];
  if (!proc) return MODULE_NOT_FOUND;
  if (index <= DLLxINFO) {
    AE_TRACE("MODULE", "Call VD function %s for ModuleName: %s.", kProcNames[index], link->ModuleName);
    int32_t rc = proc(link->pData, arg1, arg2);
    AE_TRACE("MODULE", "VD function %s for ModuleName %s returned %d.", kProcNames[index], link->ModuleName, rc);
    return rc;
  }
  return proc(link->pData, arg1, arg2);
}

int32_t ModuleUnload(DllLink* link) {
  if (!link) return MODULE_OK;
  char name[kModuleNameMax + 1];
  std::memcpy(name, link->ModuleName, sizeof name);
  name[kModuleNameMax] = '\0';
  uint16_t len = uint16_t(sizeof(LoadedModuleRecord));
  ModuleCall(link, DLLxUNLOAD, link, &len);
  LoadedModuleRecord** pp = &gHead;
  while (*pp) {
    if (std::strcmp((*pp)->link.ModuleName, name) == 0) {
      LoadedModuleRecord* rec = *pp;
      *pp = reinterpret_cast<LoadedModuleRecord*>(rec->link.pNext);
      if (rec->libraryHandle == kDLibEmbeddedHandle) DLib_checkHandle(rec->libraryHandle);
      else DLib_destroy(rec->libraryHandle);
      std::free(rec);
      break;
    }
    pp = reinterpret_cast<LoadedModuleRecord**>(&(*pp)->link.pNext);
  }
  return MODULE_OK;
}

int32_t ModuleEnum(void* buffer, uint32_t bufferSize, uint16_t* outByteCount) {
  size_t count = 0;
  for (LoadedModuleRecord* r = gHead; r; r = reinterpret_cast<LoadedModuleRecord*>(r->link.pNext)) ++count;
  size_t bytes = count * sizeof(LoadedModuleRecord);
  // The byte count is a 16-bit word: a list that does not fit it is reported
  // as 0xFFFF and refused, never as a wrapped small size.
  if (outByteCount) *outByteCount = bytes > 0xFFFF ? 0xFFFF : uint16_t(bytes);
  if (!buffer || bufferSize < bytes || bytes > 0xFFFF) return MODULE_BUFFER_TOO_SMALL;
  auto* out = static_cast<uint8_t*>(buffer);
  for (LoadedModuleRecord* r = gHead; r; r = reinterpret_cast<LoadedModuleRecord*>(r->link.pNext)) {
    std::memcpy(out, r, sizeof *r);
    out += sizeof *r;
  }
  return MODULE_OK;
}
