/*
 * Hands out ids by scanning a fixed table; IdPool_init must run first, because the zeroed entries
 * read as taken.
 */
#include "runtime/id_pool.h"

namespace {
struct Entry {
  int id;
  bool free;
};
Entry gPool[kIdPoolSize];
}  // namespace

void IdPool_init() {
  for (int i = 0; i < kIdPoolSize; ++i) gPool[i] = {i, true};
}

int IdPool_alloc() {
  for (auto& e : gPool) {
    if (e.free) {
      e.free = false;
      return e.id;
    }
  }
  return kIdPoolNone;
}

void IdPool_free(int id) {
  if (id >= 0 && id < kIdPoolSize) gPool[id].free = true;
}
