#pragma once
// The engine's own driver module: the user-interface information block that
// the winstation driver sends to the host (keyboard, sound, logon, program
// and naming settings), and the reading of the hot-key settings.

#include <cstdint>
#include <vector>

#include "engine/core/engine_object.h"
#include "runtime/driver/driver_calls.h"
#include "runtime/module.h"

// Fixed part of the block; texts follow from here.
constexpr uint16_t kUiTextStart = 106;
constexpr uint16_t kUiHeaderSize = 36;

// Field offsets of the block.
enum : uint16_t {
  kUiFlags = 36,
  kUiKeyboardLayout = 40,
  kUiScrambled = 44,
  kUiSeed = 45,
  kUiDomain = 46,
  kUiUser = 48,
  kUiPassword = 50,
  kUiWorkDirectory = 54,
  kUiInitialProgram = 56,
  kUiBuild = 66,
  kUiClientName = 68,
  kUiScrambleStart = 70,
  kUiScrambleLength = 72,
  kUiClientSN = 74,
  kUiTextForm = 76,
  kUiKeyboardType = 80,
  kUiKeyboardSubtype = 82,
  kUiFunctionKeys = 83,
  kUiImeFile = 84,
  kUiAppVersion = 90,
  kUiSeamless = 92,
  kUiLaunchReference = 93,
  kUiHundred = 95,
  kUiMagic = 100,
  kUiFontSmoothing = 104,
};

enum : uint32_t { kUiFlagNoSound = 0x1, kUiFlagNoCtrlAltDel = 0x4, kUiFlagSeamless = 0x10, kUiFlagAlways = 0x20 };

int32_t MainLoad(DllLink* link, void* zero);
int32_t UiOpen();
int32_t UiInfo(DllLink* link, ModuleInfoRequest* request);
int32_t UiUnload(DllLink* link, void* request);
// Whether the host announced Unicode user names (the winstation driver's init
// request sets it before SwitchUiToUnicode reads it).
void Ui_setHostTakesUnicodeNames(bool on);
// Turns the block's texts from the session code page into UTF-16, packed after
// the fixed part, and puts the keyboard layer in Unicode mode. Returns 0.
int32_t SwitchUiToUnicode();
// The block as UiOpen built it (tests); empty before an open.
const std::vector<uint8_t>& Ui_block();

// Fills the 21-entry block (504 bytes) from the configuration and registers
// each hot key with the keyboard layer. Returns 0.
int32_t RegisterHotKeys(HotkeyEntry* block, uint32_t length);
// Modifier set of a shift text ("Control+Shift"), and the key code of a key
// name ("F1"), -1 when unknown.
uint16_t Ui_parseShiftText(const char* text);
int32_t Ui_keyCodeForName(const char* text);
