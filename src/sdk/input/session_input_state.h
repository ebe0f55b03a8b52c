#pragma once
// Process-wide inputs of the session input: the session screen's scroll mode
// (0 normal, 1 scroll, 2 drag, 3 pan), its scrolling-off flag, and the
// keyword-mobile flag of the launch. The session screen and the launch set
// them; the input objects read them at every use.

#include <atomic>
#include <cstdint>

extern std::atomic<uint16_t> gScrollMode;
extern std::atomic<bool> gScrollingOff;
extern std::atomic<bool> gKeywordMobile;
// 1 while one-finger drags scroll the remote application (the phone menu's
// scroll toggle), 0 otherwise; the session screen clears it at creation.
extern std::atomic<int> isWheelScrollMode;
