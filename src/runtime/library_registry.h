#pragma once
// The named-library registry: engine libraries publish their procedure
// tables under short names. It stores pointers only and takes no lock: all
// calls happen on the engine's side in load, open, close and unload order.

#include <cstdint>

using LibNotifyProc = int32_t (*)(int32_t event);

enum : int32_t { LIBREG_OK = 0, LIBREG_NO_MEMORY = 2, LIBREG_NO_OUT = 3, LIBREG_NO_ENTRY = 4 };

struct LibRegistryEntry {
  LibRegistryEntry* next;
  const char* name;  // the caller's text; not copied
  uint32_t version;
  const void* table;
  LibNotifyProc notify;
  uint32_t users;
};

int32_t LibRegistry_register(const char* name, uint32_t version, const void* table, LibNotifyProc notify);
int32_t LibRegistry_find(const char* name, LibRegistryEntry** out);
int32_t LibRegistry_findByTable(const void* table, LibRegistryEntry** out);
int32_t LibRegistry_unregister(const char* name);
int32_t LibRegistry_acquire(const char* name, uint32_t* outVersion, const void** outTable);
int32_t LibRegistry_release(const void* table);
int32_t LibRegistry_get(const char* name, uint32_t* outVersion, const void** outTable, LibNotifyProc* outNotify);
int32_t LibRegistry_replace(const char* name, uint32_t version, const void* table, LibNotifyProc notify);

struct LibRegistryTable {
  decltype(&LibRegistry_register) registerLib;
  decltype(&LibRegistry_unregister) unregisterLib;
  decltype(&LibRegistry_acquire) acquire;
  decltype(&LibRegistry_release) release;
  decltype(&LibRegistry_get) get;
  decltype(&LibRegistry_replace) replace;
};
int32_t LibRegistry_getTable(const LibRegistryTable** out);
