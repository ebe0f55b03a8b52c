/*
 * Keeps a linked list of named procedure tables in registration order, with a use count in each
 * entry. A library registers its table, users acquire it by name and give it back by table
 * pointer, and unregistering frees the entry. Lookups ignore case and take the first match, so an
 * earlier entry hides a later one of the same name.
 */
#include "runtime/library_registry.h"

#include <cstdlib>
#include <strings.h>

namespace {
// Both ends are null for an empty list; otherwise gLast is the entry whose next is null.
LibRegistryEntry* gFirst = nullptr;
LibRegistryEntry* gLast = nullptr;

// A null name matches nothing, so an entry registered without one is found only by its table.
bool sameName(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// Finds the first entry of that name and its predecessor.
LibRegistryEntry* findWithPrev(const char* name, LibRegistryEntry** prev) {
  LibRegistryEntry* p = nullptr;
  for (LibRegistryEntry* e = gFirst; e; p = e, e = e->next) {
    if (sameName(e->name, name)) {
      // Written on a hit only; null means the entry is the first.
      if (prev) *prev = p;
      return e;
    }
  }
  return nullptr;
}

const LibRegistryTable kTable = {LibRegistry_register, LibRegistry_unregister, LibRegistry_acquire,
                                 LibRegistry_release,  LibRegistry_get,        LibRegistry_replace};
}  // namespace

int32_t LibRegistry_register(const char* name, uint32_t version, const void* table, LibNotifyProc notify) {
  auto* e = static_cast<LibRegistryEntry*>(std::calloc(1, sizeof(LibRegistryEntry)));
  if (!e) return LIBREG_NO_MEMORY;
  e->name = name;
  e->version = version;
  e->table = table;
  e->notify = notify;
  if (gLast) gLast->next = e;
  else gFirst = e;
  gLast = e;
  // Called after linking, so the library can already find itself by name. Its result is not used.
  if (notify) notify(1);
  return LIBREG_OK;
}

int32_t LibRegistry_find(const char* name, LibRegistryEntry** out) {
  if (out) *out = nullptr;
  LibRegistryEntry* e = findWithPrev(name, nullptr);
  if (!e) return LIBREG_NO_ENTRY;
  if (out) *out = e;
  return LIBREG_OK;
}

int32_t LibRegistry_findByTable(const void* table, LibRegistryEntry** out) {
  if (out) *out = nullptr;
  for (LibRegistryEntry* e = gFirst; e; e = e->next) {
    if (e->table == table) {
      if (out) *out = e;
      return LIBREG_OK;
    }
  }
  return LIBREG_NO_ENTRY;
}

int32_t LibRegistry_unregister(const char* name) {
  LibRegistryEntry* prev = nullptr;
  LibRegistryEntry* e = findWithPrev(name, &prev);
  if (!e) return LIBREG_NO_ENTRY;
  if (prev) prev->next = e->next;
  else gFirst = e->next;
  // The tail moves back, or becomes null with the only entry. Otherwise the next registration
  // would write into freed memory.
  if (gLast == e) gLast = prev;
  std::free(e);
  return LIBREG_OK;
}

int32_t LibRegistry_acquire(const char* name, uint32_t* outVersion, const void** outTable) {
  // Unlike in LibRegistry_get, the table pointer is required. With an unknown name it is left as
  // it was, while the version reads 0.
  if (!outTable) return LIBREG_NO_OUT;
  if (outVersion) *outVersion = 0;
  LibRegistryEntry* e = findWithPrev(name, nullptr);
  if (!e) return LIBREG_NO_ENTRY;
  if (outVersion) *outVersion = e->version;
  *outTable = e->table;
  // Saturates rather than wrapping back to "no users".
  if (e->users != UINT32_MAX) ++e->users;
  return LIBREG_OK;
}

int32_t LibRegistry_release(const void* table) {
  LibRegistryEntry* e = nullptr;
  // The search goes by table, so a pointer from before a replace is no longer found.
  if (LibRegistry_findByTable(table, &e) != LIBREG_OK) return LIBREG_NO_ENTRY;
  // An unmatched release leaves the count at 0 instead of wrapping to 2^32-1.
  if (e->users) --e->users;
  return LIBREG_OK;
}

// Reads the entry without counting a user, so no release belongs to it.
int32_t LibRegistry_get(const char* name, uint32_t* outVersion, const void** outTable, LibNotifyProc* outNotify) {
  LibRegistryEntry* e = findWithPrev(name, nullptr);
  if (!e) return LIBREG_NO_ENTRY;
  if (outVersion) *outVersion = e->version;
  if (outTable) *outTable = e->table;
  if (outNotify) *outNotify = e->notify;
  return LIBREG_OK;
}

int32_t LibRegistry_replace(const char* name, uint32_t version, const void* table, LibNotifyProc notify) {
  LibRegistryEntry* e = findWithPrev(name, nullptr);
  if (!e) return LIBREG_NO_ENTRY;
  // The name, the place in the list and the use count stay, and the new notify is not called.
  e->version = version;
  e->table = table;
  e->notify = notify;
  return LIBREG_OK;
}

int32_t LibRegistry_getTable(const LibRegistryTable** out) {
  if (out) *out = &kTable;
  return LIBREG_OK;
}
