// Thread layer over the standard library, and the CPU count.
#include "h264/control/threads.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>

#include "h264/control/control.h"

struct H264DecMutex {
  std::recursive_mutex m;
};

struct H264DecSemaphore {
  std::mutex m;
  std::condition_variable cv;
  int32_t count;
};

struct H264DecThread {
  std::thread t;
};

namespace {

std::atomic<int> g_cpu_override{0};

template <typename T, typename... Args>
T* makeRecord(H264Decoder* dec, Args&&... args) {
  void* p = h264d_alloc(dec, sizeof(T));
  if (!p) return nullptr;
  return new (p) T{std::forward<Args>(args)...};
}

template <typename T>
void dropRecord(H264Decoder* dec, T* p) {
  if (!p) return;
  p->~T();
  h264d_free(dec, p);
}

}  // namespace

H264DecMutex* h264d_mutex_create(H264Decoder* dec) { return makeRecord<H264DecMutex>(dec); }
void h264d_mutex_destroy(H264Decoder* dec, H264DecMutex* m) { dropRecord(dec, m); }
void h264d_mutex_lock(H264DecMutex* m) {
  if (m) m->m.lock();
}
void h264d_mutex_unlock(H264DecMutex* m) {
  if (m) m->m.unlock();
}

H264DecSemaphore* h264d_sem_create(H264Decoder* dec, int32_t count) {
  H264DecSemaphore* s = makeRecord<H264DecSemaphore>(dec);
  if (s) s->count = count;
  return s;
}
void h264d_sem_destroy(H264Decoder* dec, H264DecSemaphore* s) { dropRecord(dec, s); }

int h264d_sem_wait(H264DecSemaphore* s, bool block) {
  std::unique_lock lock(s->m);
  if (block) s->cv.wait(lock, [s] { return s->count > 0; });
  if (s->count <= 0) return 0;
  --s->count;
  return 1;
}

void h264d_sem_post(H264DecSemaphore* s, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    {
      std::lock_guard lock(s->m);
      ++s->count;
    }
    s->cv.notify_one();
  }
}

H264DecThread* h264d_thread_create(H264Decoder* dec, void (*fn)(void*), void* arg, const char* name) {
  H264DecThread* t = makeRecord<H264DecThread>(dec);
  if (!t) return nullptr;
  // The name is copied: the caller's buffer may be gone before the thread runs.
  std::array<char, 16> own{};
  std::snprintf(own.data(), own.size(), "%s", name);
  try {
    t->t = std::thread([fn, arg, own] {
      pthread_setname_np(pthread_self(), own.data());
      fn(arg);
    });
  } catch (...) {
    dropRecord(dec, t);
    return nullptr;
  }
  return t;
}

int h264d_thread_join(H264Decoder* dec, H264DecThread* t) {
  if (!t) return 0;
  if (t->t.joinable()) t->t.join();
  dropRecord(dec, t);
  return 1;
}

int h264d_cpu_count() {
  int n = g_cpu_override.load(std::memory_order_relaxed);
  if (n > 0) return n;
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online > 1024 ? 1024 : online) : 0;
}

void h264d_set_cpu_count(int n) { g_cpu_override.store(n > 0 ? n : 0, std::memory_order_relaxed); }

uint32_t h264d_cpu_mask(int n) {
  if (n <= 0) return 0;
  if (n >= 32) return 0xFFFFFFFFu;
  return (uint32_t{1} << n) - 1;
}

bool h264d_progress_wait(const H264Decoder* dec, int32_t* word, int32_t target) {
  std::atomic_ref<int32_t> w(*word);
  std::atomic_ref<const int32_t> stop(dec->abort);
  for (;;) {
    // The abort first: closing marks every picture in flight done, finished
    // or not, and no caller may read one then.
    if (stop.load(std::memory_order_acquire)) return false;
    int32_t v = w.load(std::memory_order_acquire);
    if (v >= target) return true;
    w.wait(v, std::memory_order_acquire);
  }
}
