#include "sdk/callouts.h"

#include "engine/core/host_glue.h"
#include "engine/core/message_loop.h"
#include "platform/main_loop.h"
#include "runtime/log/orv_log.h"
#include "sdk/app_delegate.h"
#include "sdk/session_screen.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_settings.h"

namespace {

ZoxSdkAppDelegate* sdkAppDelegate() {
  ZoxSdkManager* m = ZoxSdkManager::createdInstance();
  return m ? m->zoxSdkAppDelegate() : nullptr;
}

ZoxSdkSettings* sdkSettings() { return ZoxSdkManager::createdInstance() ? &ZoxSdkSettings::sharedInstance() : nullptr; }

SdkCalloutSources gSources{sdkAppDelegate, sdkSettings};

// The delegate's screen at the time the queued request runs; a screen that
// has gone since is not sent to.
void sendToCurrentScreen(ZoxSdkAppDelegate* delegate, const std::function<void(SessionScreen&)>& send) {
  SessionScreen* s = delegate->sessionViewController();
  if (s && SessionScreen::fromHandle(s)) send(*s);
}

}  // namespace

SdkCalloutSources& Sdk_calloutSources() { return gSources; }

ZoxSdkAppDelegate* Callout_appDelegate() { return gSources.appDelegate ? gSources.appDelegate() : nullptr; }
ZoxSdkSettings* Callout_settings() { return gSources.settings ? gSources.settings() : nullptr; }

SessionScreen* Callout_sessionScreen() {
  ZoxSdkAppDelegate* d = Callout_appDelegate();
  return d ? d->sessionViewController() : nullptr;
}

void Callout_logMissing(const char* function, int level, const char* text) {
  if (level >= 0 && OrvLogGetLogLevel() >= level) OrvLog("PORTIVO", level, 1, __FILE__, function, __LINE__, "%s", text);
}

bool Callout_notify(const char* function, std::function<void(SessionScreen&)> send, int level) {
  ZoxSdkAppDelegate* delegate = Callout_appDelegate();
  if (!delegate) {
    Callout_logMissing(function, level);
    return false;
  }
  platform::MainLoop::main().post([delegate, send = std::move(send)] { sendToCurrentScreen(delegate, send); });
  return true;
}

bool Callout_notifyMainAware(const char* function, std::function<void(SessionScreen&)> send, int level) {
  ZoxSdkAppDelegate* delegate = Callout_appDelegate();
  if (!delegate) {
    Callout_logMissing(function, level);
    return false;
  }
  if (platform::MainLoop::main().isLoopThread()) {
    sendToCurrentScreen(delegate, send);
    return true;
  }
  platform::MainLoop::main().post([delegate, send = std::move(send)] { sendToCurrentScreen(delegate, send); });
  return true;
}

bool Callout_ask(const char* function, const std::function<void(SessionScreen&)>& send, bool directWhileMainWaits,
                 int level) {
  ZoxSdkAppDelegate* delegate = Callout_appDelegate();
  if (!delegate) {
    Callout_logMissing(function, level);
    return false;
  }
  platform::MainLoop& main = platform::MainLoop::main();
  if (directWhileMainWaits && !main.isLoopThread() && IsMainThreadWaitingOnEngine()) {
    sendToCurrentScreen(delegate, send);
    return true;
  }
  // On the main thread this runs at once; elsewhere it waits for the main
  // loop, which a main thread inside DispatchSyncOnEngineQueue still serves.
  main.sync([&] { sendToCurrentScreen(delegate, send); });
  return true;
}

SessionScreen* GetSessionViewController() { return SessionScreen::fromHandle(Engine_getSessionController()); }

void AdjustViewportForCaretLocation(float x, float y, float width, float height) {
  if (SessionScreen* s = GetSessionViewController()) s->adjustViewportForCaretLocationX(x, y, width, height, false);
}

void getViewport(int32_t* serverLeft, int32_t* serverTop, int32_t* serverRight, int32_t* serverBottom,
                 int32_t* clientLeft, int32_t* clientTop, int32_t* clientRight, int32_t* clientBottom,
                 int16_t* fieldFlags, int16_t* zoomFactor) {
  struct Field {
    const char* key;
    int32_t* value;
  } fields[] = {{"xServerViewportLeft", serverLeft},   {"yServerViewportTop", serverTop},
                {"xServerViewportRight", serverRight}, {"yServerViewportBottom", serverBottom},
                {"xClientViewportLeft", clientLeft},   {"yClientViewportTop", clientTop},
                {"xClientViewportRight", clientRight}, {"yClientViewportBottom", clientBottom}};
  sdk::RequestDictionary d;
  for (const Field& f : fields) d.set(f.key, f.value ? *f.value : 0);
  d.set("fieldFlags", int16_t(fieldFlags ? *fieldFlags : 0));
  d.set("zoomFactor", int16_t(zoomFactor ? *zoomFactor : 0));
  if (!Callout_ask(__func__, [&](SessionScreen& s) { s.getViewport(d); }, true)) return;
  for (const Field& f : fields) d.readBack(f.key, f.value);
  d.readBack("fieldFlags", fieldFlags);
  d.readBack("zoomFactor", zoomFactor);
}
