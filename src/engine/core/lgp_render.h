#pragma once
// The engine's side of the UDP display protocol's frames: the first frame
// shows the session view, finished frames are uploaded into it on the main
// thread, and a host that resumes a paused stream restarts the handshake.
// The session SDK installs how the view is reached.

#include <atomic>
#include <cstdint>

struct LgpViewCallouts {
  // Shows the session view at the desktop's size; the view object, or null.
  void* (*showSession)(int32_t width, int32_t height);
  // Main thread: uploads BGRA pixels (width × height, rows packed) into the
  // view's texture, whose id lives at textureId, and redraws.
  void (*redrawScreen)(void* view, const uint8_t* pixels, uint32_t* textureId, int32_t width, int32_t height);
  // Main thread: clears the view's UDP display texture.
  void (*clearScreen)(void* view);
  // The display protocol is now the UDP display protocol.
  void (*protocolChanged)();
};
// Null removes them: frames are then not shown.
void Lgp_setViewCallouts(const LgpViewCallouts* callouts);

// What the reset asks of the channel driver; driver is its own argument.
struct LgpResetCalls {
  void* driver = nullptr;
  void (*writeData)(void* driver, const uint8_t* data, uint32_t length) = nullptr;
  int32_t (*redirectInput)(void* driver, uint16_t channel) = nullptr;
  void (*setConnectionActive)(void* driver, uint8_t active) = nullptr;
};

// Tells the session SDK that the display protocol changed.
void LgpNotifyProtocolChanged();
// The connection's first frame: the render view it keeps (null without a view).
void* LgpFirstRenderCallback(const void* connection, int32_t width, int32_t height);
// Returns at once; on the main queue the connection's block goes back to
// the host, input goes back to the winstation driver and the view is cleared.
void LgpDispatchMainCallback(const void* connection, const LgpResetCalls& calls, const uint8_t block[128],
                             void* view);
// Waits while the main thread uploads the frame, if the connection is still
// active; nothing without a render view.
void LgpUpdateScreenCallback(void* view, const void* connection, const std::atomic<bool>* active,
                             const uint8_t* pixels, int32_t width, int32_t height, uint32_t* textureId);
