#include "sdk/device_callouts.h"

#include <functional>

#include "platform/main_loop.h"
#include "sdk/app_delegate.h"
#include "sdk/callouts.h"
#include "sdk/input/session_keyboard_manager.h"
#include "sdk/request_dictionary.h"
#include "sdk/session_screen.h"

namespace {

// The manager and the screen that owns it, found at the call.
struct KeyboardTarget {
  SessionScreen* screen = nullptr;
  SessionKeyboardManager* manager = nullptr;
};

// The delegate's screen and its manager ("No ZoxDelegate!" without the delegate).
KeyboardTarget currentKeyboard(const char* function) {
  KeyboardTarget t;
  ZoxSdkAppDelegate* d = Callout_appDelegate();
  if (!d) {
    Callout_logMissing(function, kCalloutLogError, "No ZoxDelegate!");
    return t;
  }
  SessionScreen* s = d->sessionViewController();
  if (s && SessionScreen::fromHandle(s)) {
    t.screen = s;
    t.manager = s->keyboardManager();
  }
  return t;
}

KeyboardTarget keyboardTarget(const char* function) {
  KeyboardTarget t = currentKeyboard(function);
  if (!t.manager) Callout_logMissing(function, kCalloutLogDebug1, "No SessionKeyboardManager!");
  return t;
}

// Runs send on the main thread for the manager found at the call; a screen
// closed since, or one with a new manager, is not sent to.
void toKeyboard(const KeyboardTarget& t, bool mainAware, std::function<void(SessionScreen&, SessionKeyboardManager&)> send) {
  auto run = [t, send = std::move(send)] {
    SessionScreen* s = SessionScreen::fromHandle(t.screen);
    if (s && s->keyboardManager() == t.manager) send(*s, *t.manager);
  };
  platform::MainLoop& main = platform::MainLoop::main();
  if (mainAware && main.isLoopThread()) run();
  else main.post(std::move(run));
}

bool keyboardNotice(const char* function, std::function<void(SessionKeyboardManager&)> send) {
  KeyboardTarget t = keyboardTarget(function);
  if (!t.manager) return false;
  toKeyboard(t, true, [send = std::move(send)](SessionScreen&, SessionKeyboardManager& k) { send(k); });
  return true;
}

}  // namespace

SessionKeyboardManager* GetKeyboardManager() { return currentKeyboard(__func__).manager; }

void setKeyboardType(int32_t type) {
  keyboardNotice(__func__, [type](SessionKeyboardManager& k) { k.setKeyboardType(type); });
}

void setAutoCapitalizationType(int32_t type) {
  keyboardNotice(__func__, [type](SessionKeyboardManager& k) { k.setAutoCapitalizationType(type); });
}

void setReturnKeyType(int32_t type) {
  keyboardNotice(__func__, [type](SessionKeyboardManager& k) { k.setReturnKeyType(type); });
}

void setEditField(int32_t height, int32_t left) {
  keyboardNotice(__func__, [height, left](SessionKeyboardManager& k) {
    sdk::RequestDictionary d{{"height", height}, {"left", left}};
    k.setEditField(&d);
  });
}

void setKeyboardFlags(int32_t flags) {
  keyboardNotice(__func__, [flags](SessionKeyboardManager& k) { k.setKeyboardFlags(flags); });
}

void ShowKeyboard() {
  KeyboardTarget t = keyboardTarget(__func__);
  if (t.manager) toKeyboard(t, false, [](SessionScreen&, SessionKeyboardManager& k) { k.showKeyboard(); });
}

int32_t ShowKeyboardWithScroll(int32_t type, int32_t flags, int32_t autoCap, int32_t returnKey, int32_t top,
                               int32_t left, int32_t bottom, int32_t right) {
  KeyboardTarget t = keyboardTarget(__func__);
  if (!t.manager) return 0;
  sdk::RequestDictionary d{{"kybdtype", type}, {"kybdflags", flags}, {"kybdautocap", autoCap},
                           {"kybdreturnkey", returnKey}, {"left", left}, {"top", top},
                           {"right", right}, {"bottom", bottom}};
  toKeyboard(t, false, [d](SessionScreen&, SessionKeyboardManager& k) { k.showKeyboardwithScroll(&d); });
  return 1;
}

int32_t HideKeyboard() {
  KeyboardTarget t = keyboardTarget(__func__);
  if (!t.manager) return 0;
  if (!t.manager->bluetoothKeyboardPresent())
    toKeyboard(t, false, [](SessionScreen& s, SessionKeyboardManager& k) {
      s.cleanKeyboardCache();
      k.hideKeyboard();
    });
  return 1;
}

void GetKeyBoardState(int32_t* type, int32_t* flags, int32_t* caps, int32_t* returnKey) {
  KeyboardTarget t = keyboardTarget(__func__);
  if (!t.manager) return;
  // Main-aware question: at once on the main thread, else waited for.
  platform::MainLoop::main().sync([&] {
    SessionScreen* s = SessionScreen::fromHandle(t.screen);
    if (s && s->keyboardManager() == t.manager) t.manager->getKeyboardState(type, flags, caps, returnKey);
  });
}

void getDisplayOrientation(int16_t* deviceOrientation, int16_t* applicationOrientation, int16_t* orientationFlag) {
  sdk::RequestDictionary d{{"deviceorientation", int16_t(deviceOrientation ? *deviceOrientation : 0)},
                           {"applicationorientation", int16_t(applicationOrientation ? *applicationOrientation : 0)},
                           {"orientationflag", int16_t(orientationFlag ? *orientationFlag : 0)}};
  if (!Callout_ask(__func__, [&](SessionScreen& s) { s.getDisplayOrientation(d); })) return;
  // Read back as int, kept in 16 bits.
  for (auto [key, out] : {std::pair{"deviceorientation", deviceOrientation},
                          std::pair{"applicationorientation", applicationOrientation},
                          std::pair{"orientationflag", orientationFlag}})
    if (out) *out = int16_t(d.number<int32_t>(key, *out));
}

void setDisplayOrientation(int16_t applicationOrientation, int16_t orientationFlags) {
  sdk::RequestDictionary d{{"apporientation", applicationOrientation}, {"orientationflags", orientationFlags}};
  Callout_notifyMainAware(__func__, [d](SessionScreen& s) { s.setDisplayOrientation(d); });
}

void setDisplayOrientationZtbV2(int32_t value) {
  Callout_notifyMainAware(__func__, [value](SessionScreen& s) { s.setDisplayOrientationZtbV2(value); });
}

void getViewportOrigin(int32_t* x, int32_t* y, int16_t* flags) {
  sdk::RequestDictionary d{{"xleft", x ? *x : 0}, {"ytop", y ? *y : 0}, {"viewportflags", int16_t(flags ? *flags : 0)}};
  if (!Callout_ask(__func__, [&](SessionScreen& s) { s.getViewportOrigin(d); })) return;
  d.readBack("xleft", x);
  d.readBack("ytop", y);
  if (flags) *flags = int16_t(d.number<int32_t>("viewportflags", *flags));
}

void setViewportOrigin(int32_t x, int32_t y, int16_t flags) {
  sdk::RequestDictionary d{{"xleft", x}, {"ytop", y}, {"viewportflags", flags}};
  Callout_notifyMainAware(__func__, [d](SessionScreen& s) { s.setViewportOrigin(d); });
}

void setViewport(int32_t serverLeft, int32_t serverTop, int32_t serverRight, int32_t serverBottom, int16_t fieldFlags,
                 int16_t zoomFactor) {
  sdk::RequestDictionary d{{"xServerViewportLeft", serverLeft}, {"yServerViewportTop", serverTop},
                           {"xServerViewportRight", serverRight}, {"yServerViewportBottom", serverBottom},
                           {"fieldFlags", fieldFlags}, {"zoomFactor", zoomFactor}};
  Callout_notify(__func__, [d](SessionScreen& s) { s.setViewport(d); });
}

void getDisplaySettings(int16_t* metricsFlags, int16_t* orientation, int32_t* pixelWidth, int32_t* pixelHeight,
                        int16_t* colorDepth, int32_t* widthMilliInches, int32_t* heightMilliInches,
                        int32_t* pixelsPerInch, int32_t* horizontalPixelsPerInch, int32_t* verticalPixelsPerInch) {
  struct Short {
    const char* key;
    int16_t* value;
  } shorts[] = {{"metricsflags", metricsFlags}, {"orientation", orientation}, {"colordepth", colorDepth}};
  struct Int {
    const char* key;
    int32_t* value;
  } ints[] = {{"pixelwidth", pixelWidth},
              {"pixelheight", pixelHeight},
              {"widthmilliInches", widthMilliInches},
              {"heightmilliInches", heightMilliInches},
              {"pixelsperInch", pixelsPerInch},
              {"horizontalpixelsperinch", horizontalPixelsPerInch},
              {"verticalpixelsperinch", verticalPixelsPerInch}};
  sdk::RequestDictionary d;
  for (const Short& f : shorts) d.set(f.key, int16_t(f.value ? *f.value : 0));
  for (const Int& f : ints) d.set(f.key, f.value ? *f.value : 0);
  if (!Callout_ask(__func__, [&](SessionScreen& s) { s.getDisplaySettings(d); })) return;
  for (const Short& f : shorts) d.readBack(f.key, f.value);
  for (const Int& f : ints) d.readBack(f.key, f.value);
}

void getScrollMode(int16_t* mode) {
  sdk::RequestDictionary d{{"scrollmode", int16_t(mode ? *mode : 0)}};
  if (!Callout_ask(__func__, [&](SessionScreen& s) { s.getScrollMode(d); })) return;
  d.readBack("scrollmode", mode);
}

void setScrollMode(int16_t mode) {
  sdk::RequestDictionary d{{"scrollmode", mode}};
  Callout_notifyMainAware(__func__, [d](SessionScreen& s) { s.setScrollMode(d); });
}
