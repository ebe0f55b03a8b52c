#pragma once
// Moments in a session's life that change what the session screen shows:
// the engine window turning visible, the first screen update after a launch,
// the control channel's bind commit, the multi-touch channel's start and the
// winstation driver's emulation information.

#include <cstdint>

class SessionScreen;

// Notify: shows the session at that size when window is the registered
// session screen; otherwise nothing.
void Mac_SetWindowVisible(void* window, int32_t width, int32_t height);
// Direct: the session screen for a window handle, null for none.
SessionScreen* IsSessionWindow(void* window);
void Mac_ctlBindCommit();
// Direct, from the Tenvex parser on each drawing command.
void Mac_armUiForAutoSwitchToSessionView();
// Direct, then Notify: after each Tenvex end of frame.
void Mac_signalUiFlushedToScreen();
// The multi-touch channel's start; the switch runs on the main loop.
void EnableMultiTouchGestureMode();
// The emulation flag (0 until the winstation driver first reports).
void Mac_setEmulFlag(uint8_t value);
uint8_t Mac_getEmulFlag();
void Mac_notifyEmulInfo(uint8_t value);
