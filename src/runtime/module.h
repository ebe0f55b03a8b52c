#pragma once
// Driver modules and the module loader. Every driver is a module: the loader
// finds it by name in the static driver table, runs its load procedure, which
// fills a link record, and all later calls go through the link's procedure
// table by index.

#include <cstddef>
#include <cstdint>

struct DllLink;
// result of (driver instance, first argument, second argument)
using DllProc = int32_t (*)(void* pData, void* arg1, void* arg2);
// result of (link record, 0)
using DllLoadProc = int32_t (*)(DllLink* link, void* zero);

enum : uint16_t {
  DLLxLOAD = 0,
  DLLxUNLOAD = 1,
  DLLxOPEN = 2,
  DLLxCLOSE = 3,
  DLLxINFO = 4,
  DLLxPOLL = 5,
};

constexpr size_t kModuleNameMax = 12;
constexpr uint32_t kDllFlagEmbedded = 0x1;

struct DllLink {
  uint16_t Segment;
  uint16_t ParagraphCount;
  uint16_t ProcCount;
  DllProc* pProcedures;
  void* pData;
  uint32_t MemoryKind;
  char ModuleName[kModuleNameMax + 1];
  uint32_t LibMgrWord;
  uint16_t ModuleDate;
  uint16_t ModuleTime;
  uint32_t ModuleSize;
  DllLink* pNext;
  uint32_t DllFlags;
};

// A copy of the link as it stood after loading, then the library handle.
struct LoadedModuleRecord {
  DllLink link;
  uintptr_t libraryHandle;
};

struct DriverTableEntry {
  const char* name;
  DllLoadProc load;
  uint32_t reserved;
};

enum : int32_t {
  MODULE_OK = 0,
  MODULE_NO_MEMORY = 1001,
  MODULE_NO_PROCEDURE = 1003,
  MODULE_BUFFER_TOO_SMALL = 1004,
  MODULE_NO_LOAD_PROC = 1017,
  MODULE_NO_HANDLE = 1020,
  MODULE_NOT_FOUND = 1107,
};

int32_t ModuleLoad(const char* name, DllLink* link);
int32_t ModuleUnload(DllLink* link);
int32_t ModuleEnum(void* buffer, uint32_t bufferSize, uint16_t* outByteCount);
int32_t ModuleCall(DllLink* link, uint16_t index, void* arg1, void* arg2);
// 1003 unless the link, its table, an index below its count and the slot exist.
int32_t ModuleCallChecked(DllLink* link, uint16_t index, void* arg1, void* arg2);

struct ModuleProcTable {
  decltype(&ModuleLoad) load;
  decltype(&ModuleUnload) unload;
  decltype(&ModuleEnum) enumerate;
  decltype(&ModuleCall) call;
};

// tableCopy: the working copy of the driver table the loader searches, ended
// by an entry whose name is null; it must outlive ModuleTerm. The loader
// names no driver: its caller hands it the table.
int32_t ModuleInit(DllLink* engineLink, const ModuleProcTable** outTable, DllLoadProc engineLoad,
                   const DriverTableEntry* tableCopy);
int32_t ModuleTerm();

// The library layer beneath the loader: built-in modules only.
constexpr uintptr_t kDLibEmbeddedHandle = 0xF1F1F1F1;
struct DLibVersion {
  uint16_t date;
  uint16_t time;
  uint32_t size;
};
int32_t DLib_loadEmbedded(const char* name, uint32_t hint, uintptr_t* outHandle);
int32_t DLib_getVersion(uintptr_t handle, DLibVersion* out);
int32_t DLib_checkHandle(uintptr_t handle);
int32_t DLib_loadByPath(const char* name, uintptr_t* outHandle);
int32_t DLib_getLoadProc(uintptr_t handle, DllLoadProc* out);
int32_t DLib_getModuleVersion(uintptr_t handle, DLibVersion* out);
int32_t DLib_destroy(uintptr_t handle);

// DOS date and time words from the compiler's "Mmm dd yyyy" and "hh:mm:ss"
// texts; a text of the wrong length gives 0.
uint16_t Module_dosDateFromText(const char* text);
uint16_t Module_dosTimeFromText(const char* text);
uint16_t Module_buildDate();
uint16_t Module_buildTime();

// Class 3: build date word, build time word, 32-bit size 0 and "ui";
// class 4: the session code page (16-bit). Others fail with 3.
int32_t Platform_queryInformation(uint32_t infoClass, void* out);
int32_t Platform_setInformation(uint32_t infoClass, void* in);
