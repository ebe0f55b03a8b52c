#pragma once
// The decoder's own thin thread layer: a recursive mutex, a counting
// semaphore, named threads, the CPU count and the row-progress words that
// pictures publish and waiters block on.

#include <atomic>
#include <cstdint>

#include "h264/h264d.h"

H264DecMutex* h264d_mutex_create(H264Decoder* dec);
void h264d_mutex_destroy(H264Decoder* dec, H264DecMutex* m);
void h264d_mutex_lock(H264DecMutex* m);  // null-safe: single-threaded instances have none
void h264d_mutex_unlock(H264DecMutex* m);

H264DecSemaphore* h264d_sem_create(H264Decoder* dec, int32_t count);
void h264d_sem_destroy(H264Decoder* dec, H264DecSemaphore* s);
// 1 when a unit was taken; a non-blocking call takes only one already there.
int h264d_sem_wait(H264DecSemaphore* s, bool block);
void h264d_sem_post(H264DecSemaphore* s, int32_t n);

// A started thread named "name" running fn(arg); null on failure.
H264DecThread* h264d_thread_create(H264Decoder* dec, void (*fn)(void*), void* arg, const char* name);
// Joins and frees; 0 for null.
int h264d_thread_join(H264Decoder* dec, H264DecThread* t);

// Online CPUs (sysconf), or what a test set with h264d_set_cpu_count.
int h264d_cpu_count();
// n > 0 replaces the system's count for instances opened afterwards; 0 restores it.
void h264d_set_cpu_count(int n);
// n low bits set; never shifts by 32 or more.
uint32_t h264d_cpu_mask(int n);

// Row progress: release stores after the rows are written, acquire loads
// before they are read; waiters block on the word itself.
inline void h264d_progress_publish(int32_t* word, int32_t value) {
  std::atomic_ref<int32_t> w(*word);
  w.store(value, std::memory_order_release);
  w.notify_all();
}

inline int32_t h264d_progress_read(int32_t* word) {
  return std::atomic_ref<int32_t>(*word).load(std::memory_order_acquire);
}

// Blocks until *word >= target. False when the instance is closing: the
// caller stops decoding (the rows it would read may be incomplete).
bool h264d_progress_wait(const H264Decoder* dec, int32_t* word, int32_t target);
// Wakes every waiter of the instance for good (close).
void h264d_progress_abort(H264Decoder* dec);
