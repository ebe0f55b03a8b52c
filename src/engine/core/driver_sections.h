#pragma once
// The connection's per-driver sections, the hand-over of the combined
// configuration, and loading, opening, closing and unloading of driver
// modules with the open block of their kind.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/cfg_ini_load.h"
#include "runtime/driver/driver_calls.h"
#include "runtime/config/section.h"
#include "runtime/module.h"

constexpr const char* kConnectionFile = "_Connection_";
constexpr const char* kModuleFile = "_Module_";
constexpr const char* kConfigFile = "_Config_";

// The connection configuration record (the part this module fills).
struct EngConnectionConfig {
  std::string applicationServer;  // set by the bootstrap, may be empty
  SectionRecord* transport = nullptr;
  std::vector<SectionRecord*> protocolDrivers;
  SectionRecord* winstation = nullptr;
  std::vector<SectionRecord*> virtualDrivers;
  std::vector<char> combined;  // the combined buffer, leading NUL included
  int encryptionLevel = 1;
  std::string encryptionDriver = "Encrypt";
  std::string encryptionLevelOverride;
  int32_t loadResult = 0;
  int32_t tlsInUse = 0;  // written by the transport at device open
};

EngConnectionConfig& Eng_config();
// Frees the sections and the combined buffer.
void Eng_freeConfig();

void ReadINIConfig();
int32_t YVEngLoadSession(void* engine, const CfgLoadRecord* record);


// The protocol stack's totals, filled while protocol drivers open.
StackSizeRecord& Eng_stackSize();

int32_t LoadDriver(const char* moduleName, const char* moduleDirectory, DllLink* link);
int32_t LoadPd(const char* section, const char* moduleName, const char* moduleDirectory, void* reserved,
               DllLink* link, StackSizeRecord* stack);
int32_t LoadWd(void* engine, const char* section, const char* moduleName, const char* moduleDirectory,
               DllLink* link, void* reserved, DllLink* pdLink, StackSizeRecord* stack, uint16_t* outMaxChannels,
               int deviceNameFlag);
int32_t LoadVd(void* engine, const char* section, const char* moduleName, const char* moduleDirectory,
               DllLink* wdLink, DllLink** vdLinks, uint32_t count, uint32_t* outLastChannel);
void UnloadDrivers(DllLink* wdLink, DllLink* reducerLink, DllLink* pdLink, DllLink** vdLinks, uint32_t count);
void UnloadVd(DllLink** vdLinks, uint32_t count);
void UnloadRed(DllLink* reducerLink);
void UnloadWd(DllLink* wdLink);
void UnloadPd(DllLink* pdLink);
