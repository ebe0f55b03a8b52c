#pragma once
// Critical sections: the engine's one lock type. Bad handles and host errors
// come back as small codes, never as an abort.

#include <pthread.h>

#include <cstdint>

constexpr uint32_t kSyncCheckValue = 0xFACE;
constexpr int32_t kSyncKindNoop = 4;

enum : int {
  SYNC_OK = 0,
  SYNC_NO_RESOURCES = 1,
  SYNC_BAD_HANDLE = 2,
  SYNC_HOST_FAILURE = 3,
  SYNC_BUSY = 4,
};

struct CriticalSection {
  uint32_t checkValue;
  int32_t kind;
  pthread_mutex_t mutex;
};
using SyncHandle = CriticalSection*;

int Sync_create(int32_t kind, SyncHandle* outHandle);
int Sync_enterCriticalSection(SyncHandle handle, int wait);
int Sync_leaveCriticalSection(SyncHandle handle);
int Sync_destroy(SyncHandle handle);
