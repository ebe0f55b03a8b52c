#pragma once
// Stand-in for the engine's window record and screen glue: it keeps the
// primary context, counts back-buffer releases and records changed areas.

#include <vector>

#include "graphics/graph.h"

namespace graphtest {

struct Window {
  HGDC primary = nullptr;
  int releases = 0;
};

struct Dirty {
  HGDC gdc;
  int32_t x, y, w, h;
};

inline std::vector<Dirty>& dirtyLog() {
  static std::vector<Dirty> log;
  return log;
}

inline int32_t& sessionDepth() {
  static int32_t depth = 32;
  return depth;
}

inline int& fontSmoothingPref() {
  static int value = -1;  // -1: absent
  return value;
}

inline void installHost() {
  static const GraphHostServices services{
      [](void* w) { return static_cast<Window*>(w)->primary; },
      [](void* w, HGDC g) { static_cast<Window*>(w)->primary = g; },
      [](int32_t* w, int32_t* h) {
        *w = 1024;
        *h = 768;
        return int32_t(768);
      },
      [] { return sessionDepth(); },
      [](const char* key, int32_t* out) {
        if (fontSmoothingPref() < 0) return 0;
        *out = fontSmoothingPref();
        return 1;
      },
      [](int, int, const char*, const char*) { return 0; },
      [](HGDC g, int32_t x, int32_t y, int32_t w, int32_t h) { dirtyLog().push_back({g, x, y, w, h}); },
      [](void* w) { static_cast<Window*>(w)->releases++; },
  };
  Graph_setHostServices(&services);
}

}  // namespace graphtest
