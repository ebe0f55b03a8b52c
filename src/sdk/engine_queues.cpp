#include "sdk/engine_queues.h"

#include "engine/core/keyboard.h"
#include "engine/core/message_loop.h"
#include "engine/core/mouse.h"
#include "sdk/sdk_log.h"

namespace {

SdkInputCalls gCalls{PALKbdSendUnicodeKey,  PALKbdSendScanCodeKey, PALKbdReleaseLatchedModifiers,
                     PAL_PostMouseButtonDown, PAL_PostMouseButtonUp, PAL_PostMouseMove,
                     PAL_PostMouseWheel};

// The last argument of every Unicode key call: the character is a key id.
constexpr int kKeyIdMode = 2;

void sendKeyAction(EngineWindow* w, uint16_t character, int32_t scanCode, uint32_t modifiers, uint16_t modifierChar,
                   uint16_t modifierChar2) {
  if (modifierChar) gCalls.sendUnicodeKey(w, modifierChar, 1, kKeyIdMode);
  if (modifierChar2) gCalls.sendUnicodeKey(w, modifierChar2, 1, kKeyIdMode);
  if (character || scanCode) {
    gCalls.sendScanCodeKey(w, character, uint32_t(scanCode), uint16_t(modifiers));
    gCalls.releaseLatchedModifiers(w);
  }
  if (modifierChar2) gCalls.sendUnicodeKey(w, modifierChar2, 0, kKeyIdMode);
  if (modifierChar) gCalls.sendUnicodeKey(w, modifierChar, 0, kKeyIdMode);
}

// False for a type the platform layer has no call for.
bool sendMouseAction(EngineWindow* w, uint32_t type, uint32_t point, double time, int32_t button, int32_t wheel,
                     uint32_t modifiers) {
  int32_t x = int16_t(point >> 16), y = int16_t(point & 0xFFFF);
  switch (type) {
    case kMouseActionDown: gCalls.mouseDown(w, x, y, time, uint16_t(modifiers), button); return true;
    case kMouseActionUp: gCalls.mouseUp(w, x, y, time, button); return true;
    case kMouseActionMove: gCalls.mouseMove(w, x, y); return true;
    case kMouseActionWheel: gCalls.mouseWheel(w, x, y, wheel); return true;
    default: return false;
  }
}

}  // namespace

SdkInputCalls& Sdk_inputCalls() { return gCalls; }

platform::SerialQueue& GetSessionUserAction_dispatch_queue() {
  static platform::SerialQueue* queue = new platform::SerialQueue("com.orvane.portivo.SessionUserAction_dispatch_queue");
  return *queue;
}

void EngineKbmQueueItem::execute() { SDK_LOG(6, "This function is not implemented."); }

void EngineKbQueueItem::execute() {
  if (!myWnd) {
    SDK_LOG(6, "Cannot send character. Have no engine.");
    return;
  }
  sendKeyAction(myWnd, myChar, myScanCode, myModifiers, modifierChar, modifierChar2);
}

void EngineMouseQueueItem::execute() {
  if (!myWnd) {
    SDK_LOG(2, "Cannot send mouse. Have no engine.");
    return;
  }
  // A press sent directly carries no modifiers.
  if (!sendMouseAction(myWnd, uint32_t(myOperation), packedPosition(), myTime, myButton, myWheelData, 0))
    SDK_LOG(2, "Unknown mouse operation. %d.", int(myOperation));
}

void DispatchUserKeyBoardActionToHost(uint16_t character, int32_t scanCode, uint32_t modifiers, uint16_t modifierChar,
                                      uint16_t modifierChar2, EngineWindow* window) {
  if (!window) return;
  if (!character && !scanCode && !modifierChar && !modifierChar2) return;
  GetEngineMessage_dispatch_queue().async([=] {
    sendKeyAction(window, character, scanCode, modifiers, modifierChar, modifierChar2);
  });
}

void DispatchKbQueueItem(const EngineKbQueueItem& item) {
  DispatchUserKeyBoardActionToHost(item.myChar, item.myScanCode, item.myModifiers, item.modifierChar,
                                   item.modifierChar2, item.myWnd);
}

void DispatchUserMouseActionToHost(uint32_t type, uint32_t point, double time, int32_t button, int32_t wheel,
                                   uint32_t modifiers, EngineWindow* window) {
  if (!window || type < kMouseActionDown || type > kMouseActionWheel) return;
  GetSessionUserAction_dispatch_queue().async([=] { sendMouseAction(window, type, point, time, button, wheel, modifiers); });
}
