/*
 * Wraps a pthread mutex in a heap record whose check value is tested before each use. Sync_create
 * hands out the record, enter and leave lock and unlock it, and Sync_destroy frees it. Handles of
 * kind kSyncKindNoop pass through enter and leave without locking. Host errors are traced and
 * turned into the SYNC_ codes.
 */
#include "runtime/sync.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/log/trace.h"

namespace {

// Use the returned pointer, not buf; it may still point into buf, so that must outlive the text.
const char* errText(int err, char* buf, size_t len) {
  // GNU strerror_r may return a static text instead of filling buf.
  return strerror_r(err, buf, len);
}

// A null handle fails silently, a wrong check value with a trace. The op text merely selects the
// message.
bool checked(SyncHandle h, const char* op) {
  if (!h) return false;
  if (h->checkValue != kSyncCheckValue) {
    if (std::strcmp(op, "enter") == 0) {
      RXP_TRACE(kTracePlatform, 1, "Sync_enterCriticalSection: m_Check_value=%#x (should be %#x)", h->checkValue,
                kSyncCheckValue);
    } else if (std::strcmp(op, "leave") == 0) {
      RXP_TRACE(kTracePlatform, 1, "Sync_leaveCriticalSection: m_Check_value=%#x (should be %#x)", h->checkValue,
                kSyncCheckValue);
    } else {
      RXP_TRACE(kTracePlatform, 1, "Sync_destroy: m_Check_value=%#x (should be %#x)", h->checkValue,
                kSyncCheckValue);
    }
    return false;
  }
  return true;
}

}  // namespace

int Sync_create(int32_t kind, SyncHandle* outHandle) {
  if (!outHandle) return SYNC_BAD_HANDLE;
  auto* cs = static_cast<CriticalSection*>(std::calloc(1, sizeof(CriticalSection)));
  if (!cs) return SYNC_NO_RESOURCES;
  // Default attributes give a lock that is not recursive: a thread must not enter it again before
  // leaving.
  int rc = pthread_mutex_init(&cs->mutex, nullptr);
  if (rc != 0) {
    char buf[128];
    RXP_TRACE(kTracePlatform, -1, "pthread_mutex_init failed %d - %s", rc, errText(rc, buf, sizeof buf));
    std::free(cs);
    return SYNC_NO_RESOURCES;
  }
  cs->kind = kind;
  // Set after the mutex is ready; the caller's handle is written only on success.
  cs->checkValue = kSyncCheckValue;
  *outHandle = cs;
  return SYNC_OK;
}

// A non-zero wait blocks until the lock is free; zero tries once and returns SYNC_BUSY if it is
// held.
int Sync_enterCriticalSection(SyncHandle h, int wait) {
  if (!checked(h, "enter")) return SYNC_BAD_HANDLE;
  if (h->kind == kSyncKindNoop) return SYNC_OK;
  char buf[128];
  if (wait) {
    int rc = pthread_mutex_lock(&h->mutex);
    if (rc != 0) {
      RXP_TRACE(kTracePlatform, -1, "pthread_mutex_lock(%p) failed %d - %s", static_cast<void*>(&h->mutex), rc,
                errText(rc, buf, sizeof buf));
      return SYNC_HOST_FAILURE;
    }
    return SYNC_OK;
  }
  int rc = pthread_mutex_trylock(&h->mutex);
  if (rc != 0) {
    RXP_TRACE(kTracePlatform, -1, "pthread_mutex_trylock(%p) failed %d - %s", static_cast<void*>(&h->mutex), rc,
              errText(rc, buf, sizeof buf));
    // The pthread calls return their error code directly, so rc is examined rather than errno.
    return rc == EBUSY ? SYNC_BUSY : SYNC_HOST_FAILURE;
  }
  return SYNC_OK;
}

int Sync_leaveCriticalSection(SyncHandle h) {
  if (!checked(h, "leave")) return SYNC_BAD_HANDLE;
  if (h->kind == kSyncKindNoop) return SYNC_OK;
  int rc = pthread_mutex_unlock(&h->mutex);
  if (rc != 0) {
    char buf[128];
    RXP_TRACE(kTracePlatform, -1, "pthread_mutex_unlock(%p) failed %d - %s", static_cast<void*>(&h->mutex), rc,
              errText(rc, buf, sizeof buf));
    return SYNC_HOST_FAILURE;
  }
  return SYNC_OK;
}

// The record is freed only when SYNC_OK is returned; after that every copy of the handle is
// dangling.
int Sync_destroy(SyncHandle h) {
  if (!checked(h, "destroy")) return SYNC_BAD_HANDLE;
  // glibc's destroy does not notice a held mutex: ask with a try-lock first so
  // that a lock in use is refused as busy and stays valid.
  if (h->kind != kSyncKindNoop) {
    int t = pthread_mutex_trylock(&h->mutex);
    if (t == EBUSY) {
      char buf[128];
      RXP_TRACE(kTracePlatform, -1, "pthread_mutex_destroy(%p) failed %d - %s", static_cast<void*>(&h->mutex), t,
                errText(t, buf, sizeof buf));
      return SYNC_BUSY;
    }
    // Gives back what the try-lock took, since destroying a locked mutex is undefined.
    if (t == 0) pthread_mutex_unlock(&h->mutex);
  }
  // Reached for no-op handles too, because Sync_create initialises their mutex as well.
  int rc = pthread_mutex_destroy(&h->mutex);
  if (rc != 0) {
    char buf[128];
    RXP_TRACE(kTracePlatform, -1, "pthread_mutex_destroy(%p) failed %d - %s", static_cast<void*>(&h->mutex), rc,
              errText(rc, buf, sizeof buf));
    return rc == EBUSY ? SYNC_BUSY : SYNC_HOST_FAILURE;
  }
  std::free(h);
  return SYNC_OK;
}
