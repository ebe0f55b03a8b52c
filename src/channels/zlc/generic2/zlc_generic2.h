#pragma once
// The Generic2 input processor (id 6, registry row 1): a local line shown in
// an echo window of its own over the session view.

#include <cstdint>
#include <string>
#include <vector>

#include "channels/zlc/zlc.h"

constexpr uint32_t kGeneric2Id = 6;
constexpr uint16_t kGeneric2StartSize = 49;
constexpr int32_t kGeneric2Width = 300, kGeneric2Height = 55;
constexpr uint32_t kGeneric2MaxCells = 1000;

// Load and unload are declared in zlc.h.
// Window lookups for the platform's window layer.
bool ZLCIsGen2LocalWindow(const void* window);
const void* ZLCGetGen2LocalWindow(const void* window);
int32_t ZLCCountCharsInWidth_Generic2(void* context, uint32_t first, int32_t limit, uint32_t* count,
                                      int32_t* width);

struct Generic2View {
  bool active, caretReady, caretVisible;
  GraphRect caret;
  int32_t pings;
  bool syncRequired;
  bool windowVisible, windowShown;
  uint32_t start, finish;
  std::u16string text;
  std::vector<uint16_t> widths;
  GraphRect placed;  // the window's place on the session screen
  bool pingTimer, destroyTimer;
  int32_t depth;
  HGDC windowGdc;
};
Generic2View Generic2_view(void* context);
void* Zlc_generic2Context();
