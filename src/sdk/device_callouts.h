#pragma once
// The host's requests of the device's keyboard, orientation, viewport,
// display metrics and scroll mode, from the mobile-device and control
// channels (engine queue) and from the screen's video-context replay (main
// thread). Shapes as in callouts.h; out parameters keep the caller's values
// when nothing answers.

#include <cstdint>

class SessionKeyboardManager;

// The current screen's keyboard manager; null (and "No ZoxDelegate!")
// without the delegate.
SessionKeyboardManager* GetKeyboardManager();

// Keyboard (without a keyboard manager: "No SessionKeyboardManager!" at
// DEBUG1 and nothing more). A queued request goes to the manager found at
// the call, and only while that manager's screen lives.
void setKeyboardType(int32_t type);
void setAutoCapitalizationType(int32_t type);
void setReturnKeyType(int32_t type);
// -4096 keeps a value.
void setEditField(int32_t height, int32_t left);
void setKeyboardFlags(int32_t flags);
void ShowKeyboard();
// 1 when queued, 0 without a keyboard manager.
int32_t ShowKeyboardWithScroll(int32_t type, int32_t flags, int32_t autoCap, int32_t returnKey, int32_t top,
                               int32_t left, int32_t bottom, int32_t right);
// 1 with a keyboard manager (a hardware keyboard leaves everything as it
// is), else 0.
int32_t HideKeyboard();
void GetKeyBoardState(int32_t* type, int32_t* flags, int32_t* caps, int32_t* returnKey);

// Orientation, viewport, display, scroll mode (getViewport is in callouts.h).
void getDisplayOrientation(int16_t* deviceOrientation, int16_t* applicationOrientation, int16_t* orientationFlag);
void setDisplayOrientation(int16_t applicationOrientation, int16_t orientationFlags);
void setDisplayOrientationZtbV2(int32_t value);
void getViewportOrigin(int32_t* x, int32_t* y, int16_t* flags);
void setViewportOrigin(int32_t x, int32_t y, int16_t flags);
void setViewport(int32_t serverLeft, int32_t serverTop, int32_t serverRight, int32_t serverBottom, int16_t fieldFlags,
                 int16_t zoomFactor);
void getDisplaySettings(int16_t* metricsFlags, int16_t* orientation, int32_t* pixelWidth, int32_t* pixelHeight,
                        int16_t* colorDepth, int32_t* widthMilliInches, int32_t* heightMilliInches,
                        int32_t* pixelsPerInch, int32_t* horizontalPixelsPerInch, int32_t* verticalPixelsPerInch);
void getScrollMode(int16_t* mode);
void setScrollMode(int16_t mode);
