#include "engine/core/driver_sections.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "engine/core/message_loop.h"
#include "engine/core/status.h"
#include "runtime/config/ini.h"
#include "runtime/library_registry.h"
#include "runtime/log/trace.h"
#include "runtime/driver/engine_calls.h"

namespace {

constexpr int kTraceIni = 0x10;

struct EncryptionRow {
  const char* value;
  const char* key;
};
const EncryptionRow kEncryptionLevels[6] = {{"None", nullptr},
                                            {"Basic", nullptr},
                                            {"EncRC5-0", "RC5 (128 bit - Login Only)"},
                                            {"EncRC5-40", "RC5 (40 bit)"},
                                            {"EncRC5-56", "MS6 (69 ylw)"},
                                            {"EncRC5-128", "RC5 (128 bit)"}};

const char* const kOverrideKeys[16] = {"Username",      "Domain",        "Password",
                                       "ClearPassword", "InitialProgram", "WorkDirectory",
                                       "EncryptionDLL", "Client-Type",   "EncryptionLevelSession",
                                       "DesiredHRES",   "DesiredVRES",   "ScreenPercent",
                                       "ClientAudio",   "DesiredColor",  "UseDefaultSettingForColormap",
                                       "ApproximateColors"};

bool isSecretKey(const char* key) {
  return strcasecmp(key, "Password") == 0 || strcasecmp(key, "ClearPassword") == 0;
}

bool isMissing(const SectionRecord* s) { return !s || std::strcmp(s->name, "recovery") == 0; }

std::string entryValue(const SectionRecord* s, const char* key, const char* def) {
  char buf[kIniLineBuffer];
  bGetPrivateProfileString(s->entries, key, def, buf, sizeof buf);
  return buf;
}

// Merges the named section of a file into target (when present); frees it.
void mergeFrom(SectionRecord* target, const char* file, const char* name, bool onlyWhenPresent) {
  SectionRecord* s = LoadINIFileSection(file, name, 0);
  if (!(onlyWhenPresent && isMissing(s))) {
    std::string keep = target->name;
    MergeSection(target, s);
    if (isMissing(s)) {
      // A missing section must not rename the driver's section "recovery".
      SectionRecord* renamed = NewSection(keep.c_str());
      MergeSection(renamed, target);
      std::swap(*renamed, *target);
      FreeSection(renamed);
    }
  }
  FreeSection(s);
}

std::vector<std::string> splitNames(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == ',' || c == '\t' || c == '\n') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

void setName(SectionRecord* s, const std::string& name) {
  SectionRecord* n = NewSection(name.c_str());
  MergeSection(s, n);  // takes n's name, adds no entries
  FreeSection(n);
}

void loadConfig(EngConnectionConfig& cfg, const std::string& appName) {
  std::vector<CfgOverride> overrides;
  for (const char* key : kOverrideKeys) {
    if (strcasecmp(key, "EncryptionLevelSession") == 0 && !cfg.encryptionLevelOverride.empty()) {
      overrides.push_back({key, cfg.encryptionLevelOverride.c_str()});
      // Secret values never reach a trace record.
      RXP_TRACE(kTraceIni, 1, "LoadConfig: Override key(%s) value(%s)", key,
                isSecretKey(key) ? "(hidden)" : cfg.encryptionLevelOverride.c_str());
    }
  }
  overrides.push_back({nullptr, nullptr});
  cfg.loadResult = CfgIniLoad(nullptr, appName.c_str(), overrides.data(), kConnectionFile, kModuleFile, nullptr,
                              kConfigFile, nullptr);
  RXP_TRACE(kTraceIni, 1, "NCSini:LoadConfig: Return rc: %d.", int(cfg.loadResult));
}

}  // namespace

EngConnectionConfig& Eng_config() {
  static EngConnectionConfig config;
  return config;
}

StackSizeRecord& Eng_stackSize() {
  static StackSizeRecord record{};
  return record;
}

void Eng_freeConfig() {
  EngConnectionConfig& c = Eng_config();
  FreeSection(c.transport);
  c.transport = nullptr;
  for (auto* s : c.protocolDrivers) FreeSection(s);
  c.protocolDrivers.clear();
  FreeSection(c.winstation);
  c.winstation = nullptr;
  for (auto* s : c.virtualDrivers) FreeSection(s);
  c.virtualDrivers.clear();
  c.combined.clear();
  c.encryptionLevel = 1;
  c.encryptionDriver = "Encrypt";
  c.encryptionLevelOverride.clear();
  c.loadResult = 0;
}

void ReadINIConfig() {
  EngConnectionConfig& cfg = Eng_config();
  Eng_freeConfig();
  SectionRecord* servers = LoadINIFileSection(kConnectionFile, "ApplicationServers", 0);
  char appName[kIniLineBuffer] = {};
  char value[kIniLineBuffer];
  int index = 0;
  bool haveApp = bGetFirstProfileEntry(servers->entries, appName, sizeof appName, value, sizeof value, &index) >= 0 &&
                 appName[0] != '\0';
  FreeSection(servers);
  if (!haveApp) {
    cfg.winstation = NewSection("");
    ErrorDialog(12, 0x8001, "ApplicationServers", nullptr);
    return;
  }
  RXP_TRACE(kTraceIni, 1, "using first description '%s'", appName);

  SectionRecord* base = LoadINIFileSection(kConnectionFile, appName, 0);
  setName(base, appName);
  mergeFrom(base, kConnectionFile, "RIVorovu", false);
  mergeFrom(base, kConfigFile, "RIVorovu", false);
  setName(base, appName);

  cfg.transport = CopySection(base);
  mergeFrom(cfg.transport, kModuleFile, "TCP/IP", false);
  setName(cfg.transport, "TCP/IP");

  std::string level = entryValue(cfg.transport, "EncryptionLevelSession", "Basic");
  int row = 1;
  for (int i = 0; i < 6; ++i) {
    if (strcasecmp(level.c_str(), kEncryptionLevels[i].value) == 0) {
      row = i;
      if (i >= 2) {
        RXP_TRACE(kTraceIni, 1, "translating value %s -> key %s", level.c_str(), kEncryptionLevels[i].key);
        level = kEncryptionLevels[i].key;
      }
      break;
    }
    if (i >= 2 && strcasecmp(level.c_str(), kEncryptionLevels[i].key) == 0) {
      row = i;
      break;
    }
  }
  cfg.encryptionLevel = row;
  cfg.encryptionDriver = "Encrypt";
  if (row >= 2) {
    char drv[kIniLineBuffer];
    GetPrivateProfileString("EncryptionLevelSession", kEncryptionLevels[row].key, "Encrypt", drv, sizeof drv,
                            kModuleFile);
    cfg.encryptionDriver = drv;
  }

  for (const auto& name : splitNames(entryValue(cfg.transport, "ProtocolSupport", ""))) {
    std::string sectionName = name;
    if (strcasecmp(name.c_str(), "Encrypt") == 0 && strcasecmp(cfg.encryptionDriver.c_str(), "Encrypt") != 0) {
      sectionName = cfg.encryptionDriver;
      SetSectionEntry(cfg.transport, cfg.encryptionDriver.c_str(), "On");
    }
    SectionRecord* pd = CopySection(base);
    mergeFrom(pd, kModuleFile, sectionName.c_str(), false);
    setName(pd, sectionName);
    cfg.protocolDrivers.push_back(pd);
  }

  cfg.winstation = base;
  mergeFrom(cfg.winstation, kModuleFile, "RXP 3.0", false);
  for (const char* extra : {"KeyboardLayout", "KeyboardType", "Hotkey Shift States", "Hotkey Keys"})
    mergeFrom(cfg.winstation, kModuleFile, extra, true);
  setName(cfg.winstation, "RXP 3.0");

  for (const auto& name : splitNames(entryValue(cfg.winstation, "VirtualDriver", ""))) {
    SectionRecord* vd = CopySection(cfg.winstation);
    mergeFrom(vd, kConfigFile, name.c_str(), true);
    mergeFrom(vd, kModuleFile, name.c_str(), false);
    setName(vd, name);
    cfg.virtualDrivers.push_back(vd);
  }

  // new_config: the application name and its encryption level override.
  std::string app = cfg.applicationServer.empty() ? std::string(appName) : cfg.applicationServer;
  if (app.size() > 40) app.resize(40);
  if (!app.empty()) {
    char lvl[38];
    GetPrivateProfileString(app.c_str(), "EncryptionLevelSession", "", lvl, sizeof lvl, kConnectionFile);
    cfg.encryptionLevelOverride = lvl;
  }
  loadConfig(cfg, app);
  FlushLineCache(kConnectionFile);
  FlushLineCache(kModuleFile);
  FlushLineCache(kConfigFile);
}

int32_t YVEngLoadSession(void*, const CfgLoadRecord* record) {
  if (!record || !record->text) return CLIENT_ERROR_NULL_MEM_POINTER;
  // Walk the section offsets: a section without entries must not end the copy.
  size_t n = CfgCombinedLength(record->text, record->textLength);
  if (n == 0) n = CfgTextLength(record->text);
  try {
    Eng_config().combined.assign(record->text, record->text + n);
  } catch (const std::bad_alloc&) {
    return CLIENT_ERROR_NO_MEMORY;
  }
  return 0;
}

int32_t LoadDriver(const char* moduleName, const char* moduleDirectory, DllLink* link) {
  std::string path = moduleName ? moduleName : "";
  if (moduleDirectory && *moduleDirectory) path = std::string(moduleDirectory) + "/" + path;
  int32_t rc = ModuleLoad(path.c_str(), link);
  RXP_TRACE(kTraceIni, 1, "LoadDriver: ModuleName %s, DllPath %s, LoadPath %s, rc=%u", moduleName,
            moduleDirectory ? moduleDirectory : "", path.c_str(), unsigned(rc));
  return rc;
}

int32_t LoadPd(const char* section, const char* moduleName, const char* moduleDirectory, void*, DllLink* link,
               StackSizeRecord* stack) {
  if (int32_t rc = LoadDriver(moduleName, moduleDirectory, link)) return rc;
  PdOpenBlock block{section, moduleDirectory, 0, 0, 0, 0};
  uint16_t len = kPdOpenBlockLength;
  int32_t rc = ModuleCall(link, DLLxOPEN, &block, &len);
  if (rc != 0) return rc;
  if (stack) {
    stack->header = uint16_t(stack->header + block.headerSize);
    stack->trailer = uint16_t(stack->trailer + block.trailerSize);
    stack->params = uint16_t(stack->params + block.paramSize);
    stack->flags = uint8_t(stack->flags | (block.flags & 0x3));
  }
  RXP_TRACE(kTraceIni, 1, "LoadPd: Header %u, Trailer %u, Param %u", unsigned(block.headerSize),
            unsigned(block.trailerSize), unsigned(block.paramSize));
  return 0;
}

int32_t LoadWd(void* engine, const char* section, const char* moduleName, const char* moduleDirectory,
               DllLink* link, void*, DllLink* pdLink, StackSizeRecord* stack, uint16_t* outMaxChannels,
               int deviceNameFlag) {
  if (int32_t rc = LoadDriver(moduleName, moduleDirectory, link)) return rc;
  WdOpenBlock block{};
  block.protocolStack = pdLink;
  if (stack) {
    block.headerSize = stack->header;
    block.trailerSize = stack->trailer;
    block.paramSize = stack->params;
    block.flags = uint8_t(stack->flags & 0x3);
  }
  if (deviceNameFlag) block.flags |= 0x4;
  block.engine = engine;
  block.statusProc = &StatusMsgProc;
  block.section = section;
  uint16_t len = kWdOpenBlockLength;
  int32_t rc = ModuleCall(link, DLLxOPEN, &block, &len);
  if (outMaxChannels) *outMaxChannels = block.maxVirtualChannels;
  RXP_TRACE(kTraceIni, 1, "MaxVirtualChannels %u.", unsigned(block.maxVirtualChannels));
  return rc;
}

int32_t LoadVd(void* engine, const char* section, const char* moduleName, const char* moduleDirectory,
               DllLink* wdLink, DllLink** vdLinks, uint32_t count, uint32_t* outLastChannel) {
  auto* link = static_cast<DllLink*>(std::calloc(1, sizeof(DllLink)));
  if (!link) return CLIENT_ERROR_NO_MEMORY;
  if (int32_t rc = LoadDriver(moduleName, moduleDirectory, link)) {
    std::free(link);
    return rc;
  }
  VdOpenBlock block{section, wdLink, 0, &EngPollOnce, &StatusMsgProc, engine};
  uint16_t len = kVdOpenBlockLength;
  int32_t rc = ModuleCall(link, DLLxOPEN, &block, &len);
  if (rc != 0) {
    RXP_TRACE(kTraceIni, kTraceError, "ERROR: Loading module %s. rc=%u", moduleName, unsigned(rc));
    ModuleUnload(link);
    std::free(link);
    return rc;
  }
  for (uint32_t n = 0; n < count && n < 32; ++n) {
    if (!(block.channelMask & (1u << n))) continue;
    vdLinks[n] = link;
    if (outLastChannel) *outLastChannel = n;
    RXP_TRACE(kTraceIni, 1, "Channel %d allocated by VD ModuleName: %s.", int(n), moduleName);
  }
  bool stored = false;
  for (uint32_t n = 0; n < count; ++n) stored = stored || vdLinks[n] == link;
  if (!stored) {
    // A driver that takes no channel would otherwise be lost unclosed.
    uint16_t closeLen = 4;
    ModuleCall(link, DLLxCLOSE, nullptr, &closeLen);
    ModuleUnload(link);
    std::free(link);
  }
  return 0;
}

void UnloadVd(DllLink** vdLinks, uint32_t count) {
  if (!vdLinks) return;
  for (uint32_t i = 0; i < count; ++i) {
    DllLink* link = vdLinks[i];
    if (!link) continue;
    if (link->pProcedures) {
      uint16_t len = 4;
      if (int32_t rc = ModuleCall(link, DLLxCLOSE, nullptr, &len))
        RXP_TRACE(kTraceIni, kTraceError, "ERROR: from VD DLLxClose: ModuleName %s. rc: %d.", link->ModuleName,
                  int(rc));
      if (int32_t rc = ModuleUnload(link))
        RXP_TRACE(kTraceIni, kTraceError, "ERROR: from VD unload: ModuleName %s. rc: %d.", link->ModuleName,
                  int(rc));
    }
    for (uint32_t j = i; j < count; ++j)
      if (vdLinks[j] == link) vdLinks[j] = nullptr;
    std::free(link);
  }
}

void UnloadRed(DllLink* link) {
  if (!link || !link->pProcedures) return;
  uint16_t len = 4;
  ModuleCall(link, DLLxCLOSE, nullptr, &len);
  LibRegistry_unregister("ORVREDUCER");
  ModuleUnload(link);
}

void UnloadWd(DllLink* link) {
  if (!link || !link->pProcedures) return;
  uint16_t len = 4;
  ModuleCall(link, DLLxCLOSE, nullptr, &len);
  RXP_TRACE(kTraceIni, 1, "Call WD ModuleUnload.");
  ModuleUnload(link);
}

void UnloadPd(DllLink* link) {
  // Unloading the top driver uncovers the one beneath it.
  for (int guard = 0; link && link->pProcedures && guard < 64; ++guard) {
    uint16_t len = 4;
    ModuleCall(link, DLLxCLOSE, nullptr, &len);
    DllProc* before = link->pProcedures;
    ModuleUnload(link);
    if (link->pProcedures == before) break;
  }
}

void UnloadDrivers(DllLink* wdLink, DllLink* reducerLink, DllLink* pdLink, DllLink** vdLinks, uint32_t count) {
  UnloadVd(vdLinks, count);
  UnloadRed(reducerLink);
  UnloadWd(wdLink);
  UnloadPd(pdLink);
}

namespace {
// The transport tells the connection configuration that TLS is in use.
const bool kEngineCallsInstalled = [] {
  EngineCalls& c = Eng_calls();
  c.tellTlsInUse = [] { Eng_config().tlsInUse = 1; };
  return true;
}();
}  // namespace
