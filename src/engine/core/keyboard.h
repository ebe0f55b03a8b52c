#pragma once
// The keyboard layer: host key input to the engine's keyboard records. Keeps
// the modifier set the server was last told about, the latched key, the
// Option-Escape prefix, the hot-key table, the lock keys and the keyboard
// module's mode. All calls come from the engine queue.

#include <cstddef>
#include <cstdint>

#include "engine/core/window_event.h"

struct EngineWindow;

// Modifier bits of the host's modifier set.
enum : uint16_t {
  kModCommand = 0x100,
  kModShift = 0x200,
  kModCapsLock = 0x400,
  kModAlt = 0x800,
  kModControl = 0x1000,
  kModRightShift = 0x2000,
  kModRightAlt = 0x4000,
  kModRightControl = 0x8000,
  kModAnyShift = kModShift | kModRightShift,
  kModAnyAlt = kModAlt | kModRightAlt,
  kModAnyControl = kModControl | kModRightControl,
};

// Flags byte of a keyboard record.
enum : uint8_t { kKeyRelease = 0x1, kKeyIsKeyId = 0x2, kKeyIsUnicode = 0x4 };

constexpr uint16_t kKbdUnloadedMode = 2;
constexpr int32_t kKbdErrorUnloaded = 1015;

// The engine key id of a host key code, or -1 when the key goes by its character.
int32_t Kbd_keyIdForKeyCode(uint32_t keyCode);
// The key id of backspace, tab, carriage return, escape and space, or -1.
int32_t Kbd_keyIdForCharacter(uint32_t character);

void PALKbdSendUnicodeKey(EngineWindow* window, uint16_t code, int pressed, int mode);
// Hands the key to the window's input callback as a Unicode-mode event (the
// flags are its key-state byte). The modifier set is not part of it: the
// modifier keys went to the host as keys of their own.
void PAL_SendKeyboardInput(EngineWindow* window, uint8_t flags, uint16_t code, uint16_t count, uint16_t repeat,
                           uint16_t modifiers);
void PALKbdSendScanCodeKey(EngineWindow* window, uint16_t character, uint32_t keyCode, uint16_t modifiers);
void PALKbdReleaseLatchedModifiers(EngineWindow* window);
void PALKbdSendKeyId(EngineWindow* window, uint16_t keyId, int pressed);
void PALKbdUnicodeKey(EngineWindow* window, uint16_t character, uint32_t keyCode, uint16_t modifiers, int pressed);
void PAL_sendModifierChanges(EngineWindow* window, uint16_t newSet);
void PAL_syncModifierKeys(EngineWindow* window, uint16_t modifiers);
void PAL_resetModifierState();
void PAL_setModifierPassThrough(int flag);
uint16_t PAL_getModifierState();
void PAL_setLockKeyState(int numLock, int ignored, int scrollLock);
void PAL_getLockKeyState(int* numLock, int* capsLock, int* scrollLock);
int32_t KbdSetLeds(uint8_t leds);
int32_t KbdGetLeds(uint8_t* leds);
int32_t Wnd_getKeyboardState(uint8_t* bits);

// Set while an Alt-Tab hot key is being sent; the mouse layer swallows the next click.
bool Kbd_altTabActive();
void Kbd_clearAltTab();
// The session accepts Unicode keyboard input (the status handling turns it
// on), and the SDK's Unicode-keyboard setting.
void Kbd_setUnicodeSession(bool on);
void Kbd_setUseUnicodeKeyboard(bool on);

// The keyboard module's procedure table, in the order its loader hands it out:
// mode, four empty slots, LEDs, four more, LEDs read back.
struct KeyboardProcs {
  int32_t (*getMode)(uint16_t* mode);
  int32_t (*setMode)(uint16_t mode);
  int32_t (*reserved2)();
  int32_t (*reserved3)();
  int32_t (*reserved4)();
  int32_t (*reserved5)();
  int32_t (*setLeds)(uint8_t leds);
  int32_t (*reserved7)();
  int32_t (*reserved8)();
  int32_t (*reserved9)();
  int32_t (*reserved10)();
  int32_t (*getLeds)(uint8_t* leds);
};
// Loads the module (its input-method settings) and hands out its table; the
// engine loads it this way and unloads it (mode 2) with itself.
int32_t KbdLoad(const KeyboardProcs** out);
int32_t KbdUnload();
int32_t KbdGetMode(uint16_t* mode);
int32_t KbdSetMode(uint16_t mode);
int32_t KbdQueryState(uint16_t* out);
int32_t KbdCheckReady();
void KbdLoadImeSettings();
int KbdGetHotkeyFlags();
int KbdGetImeMode();
void KbdGetImeFileName(char* out, size_t size);

uint32_t Host_getKeyboardLayout();
uint32_t Host_getKeyboardType();
uint32_t Host_getKeyboardSubtype();
uint32_t Host_getKeyboardFunctionKeys();
uint32_t UiUnloadHook(uint32_t keyboardState);

// New number of hot keys; a key code of 128 or more is refused (the id comes
// back and nothing is added).
uint32_t KbdAddHotkey(uint32_t id, uint32_t keyCode, uint16_t modifiers);
uint32_t KbdCheckHotkey(uint32_t keyCode, uint16_t modifiers);
// Forgets every hot key, the modifier set, the latch and the prefix (engine end, tests).
void Kbd_resetState();

// Local text echo; linked in by the text-echo layer.
int ZlcIsZlModeActive() __attribute__((weak));
void ToggleZlMode() __attribute__((weak));
