#pragma once
// The engine's questions about the SDK's settings, feature flags, the device
// and the session screen. Each runs on the calling engine thread, reads one
// value and answers a plain integer; callers test for exact values (mostly
// 1), so a missing source gives the answer named per query.

#include <cstdint>

// Settings and feature flags (-1, 0 or 1 without the settings object, as noted).
int32_t IsAudioStreamEnabled();         // -1 without settings
int32_t IsMultimediaEnabled();          // -1 without settings
int32_t IsClientDriveEnabled();         // 0 without settings
int32_t IsCgpEnabled();                 // 1 without settings
int32_t allowUDP();                     // 0 with the Tarsel flag off; 1 without settings
int32_t ShouldReadUdpStackParameters(); // 0 without settings
// The resolution setting as one word: horizontal in the high 16 bits,
// vertical in the low; all bits set without settings.
void GetResolutionSetting(uint32_t* packed);
int32_t UseUnicodeKeyboard();           // 0 without settings
int32_t IsAutomaticKeyboardEnabled();   // 1 only for a stored 1
int32_t IsNativeComboboxEnabled();
int32_t IsEnhancedTdReceiveThreadExitEnabled();
void NotifyProtocolChangedToGallwind();

// Device, delegate and screen.
int32_t isDeviceiPad();
int32_t isDeviceiPad_2();
int32_t currentAppCanShareSession();
int32_t Mac_isActiveApp();
void GetIosVersion(int32_t* major, int32_t* minor, int32_t* patch);
void GetSessionContainerSize(int32_t* width, int32_t* height);
int32_t IsExtDisplayConnected();
int32_t GetSessionResolutionMode();
void GetSessionResolutionSize(int32_t* height, int32_t* width);
// Never 0: the H.264 buffers are sized from them.
uint32_t GetMaxDecodeWidth();
uint32_t GetMaxDecodeHeight();

// The session screen's resolution for the current orientation, in session
// pixels (SessionViewController's getScreenResolutionBasedOnOrientation,
// which EngineBridge_install installs); null restores the main screen's
// bounds in points for the current orientation.
struct SdkScreenSize {
  double width, height;
};
using SdkScreenResolutionProvider = SdkScreenSize (*)();
void Sdk_setScreenResolutionProvider(SdkScreenResolutionProvider provider);
