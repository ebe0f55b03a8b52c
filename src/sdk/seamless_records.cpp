/*
 * Sends preview, close and similar requests for host windows through one swappable table of
 * functions, and guards the record fields that two threads share. Turning a preview off also
 * queues the removal of the window's stored preview data on the preview processor's queue. A swipe
 * turns the preview on and leaves a main loop timer to turn it off again, even if the record has
 * gone by then.
 */
#include "sdk/seamless_records.h"

#include <chrono>

#include "platform/clock.h"
#include "platform/main_loop.h"
#include "runtime/log/orv_log.h"
#include "sdk/app_delegate.h"
#include "sdk/callouts.h"
#include "sdk/engine_bridge.h"
#include "sdk/screen/preview_processor.h"
#include "sdk/screen/session_view_controller.h"

namespace {

// 1 January 2001 UTC in Unix seconds.
constexpr double kReferenceDateUnix = 978307200.0;
constexpr double kRefreshThrottleS = 30.0;
constexpr uint64_t kRefreshLengthMs = 1000;

#define RECORD_LOG(format, ...) \
  OrvLog("CMODULE", 5, 1, __FILE__, __func__, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

SeamlessHostRequests bridgeRequests() {
  return {[](uint32_t id, uint16_t enable) { TWIWindowPreviewAsync(id, enable); },
          [](uint32_t id) { TWICloseWindowAsync(id); }, [](uint32_t id) { TWIFocusWindowAsync(id); },
          [](uint32_t v) { TWISetMobileWindowBehaviourAsync(v); }};
}

}  // namespace

double Seamless_now() {
  auto t = platform::clock().wallTime().time_since_epoch();
  return std::chrono::duration<double>(t).count() - kReferenceDateUnix;
}

SeamlessHostRequests& Seamless_hostRequests() {
  // Built on the first call and shared by every record, so a swapped entry takes effect for all
  // windows at once.
  static SeamlessHostRequests requests = bridgeRequests();
  return requests;
}

// Assigns into the same object, so references handed out earlier stay valid.
void Seamless_resetHostRequests() { Seamless_hostRequests() = bridgeRequests(); }

std::string AppWindowInfo::windowName() const {
  std::lock_guard<std::mutex> l(mu_);
  return windowName_;
}
void AppWindowInfo::setWindowName(const std::string& name) {
  std::lock_guard<std::mutex> l(mu_);
  windowName_ = name;
}
AppWindowInfo::ImagePtr AppWindowInfo::previewImage() const {
  std::lock_guard<std::mutex> l(mu_);
  // The returned pointer shares ownership: a reader can go on drawing this picture after a setter
  // has replaced it.
  return previewImage_;
}
void AppWindowInfo::setPreviewImage(ImagePtr image) {
  std::lock_guard<std::mutex> l(mu_);
  previewImage_ = std::move(image);
}
AppWindowInfo::ImagePtr AppWindowInfo::iconImage() const {
  std::lock_guard<std::mutex> l(mu_);
  return iconImage_;
}
void AppWindowInfo::setIconImage(ImagePtr image) {
  std::lock_guard<std::mutex> l(mu_);
  iconImage_ = std::move(image);
}

std::optional<double> AppWindowInfo::previewTimeStamp() const {
  // One load serves both the test and the result, so a concurrent write can't slip the sentinel
  // through as a time.
  double t = previewTimeStamp_.load();
  if (t == kNoTimeStamp) return std::nullopt;
  return t;
}
void AppWindowInfo::setPreviewTimeStamp(std::optional<double> t) { previewTimeStamp_ = t ? *t : kNoTimeStamp; }

bool AppWindowInfo::checkPreviewDiffCounter() {
  int32_t n = previewDiffCount++;
  // n is the count before this one: values 0 to 8 pass, and the tenth call sees 9 and stops the
  // preview.
  if (n < 9) return false;
  stopPreview();
  RECORD_LOG("Preview update counter exceed limit: %d, stop updating preview for window %ld", int(previewDiffCount),
             long(hostID));
  return true;
}

void AppWindowInfo::startPreview() {
  if (auto& f = Seamless_hostRequests().preview) f(hostID, 1);
  RECORD_LOG("Send Preview Control enable to window [%lu]", static_cast<unsigned long>(hostID));
}

void AppWindowInfo::stopPreview() {
  // An empty function skips only the request; the stored data is still dropped below.
  if (auto& f = Seamless_hostRequests().preview) f(hostID, 0);
  RECORD_LOG("Send Preview Control disable to window [%lu]", static_cast<unsigned long>(hostID));
  cleanPreviewDataBuffer();
}

void AppWindowInfo::closeWindow() {
  if (auto& f = Seamless_hostRequests().close) f(hostID);
  RECORD_LOG("Send window close command to window [%lu]", static_cast<unsigned long>(hostID));
}

void AppWindowInfo::cleanPreviewDataBuffer() {
  ZoxSdkAppDelegate* d = Callout_appDelegate();
  auto* screen = d ? dynamic_cast<SessionViewController*>(d->sessionViewController()) : nullptr;
  PreviewProcessor* p = screen ? screen->previewProcessor() : nullptr;
  if (!p) return;
  // The id is copied because the queued task may run after this record is gone.
  uint32_t id = hostID;
  p->getPreviewProcessQueue().async([p, id] { p->cleanCurrentPreviewDataFromDictionary(id); });
}

void AppWindowInfo::swipeToUpdatePreview() {
  double now = Seamless_now();
  std::optional<double> stamp = previewTimeStamp();
  if (!stamp) {
    // With no stamp yet, the throttle starts now. Otherwise a stamp of 100 refuses a swipe at 130,
    // as 30 is not above the limit, and accepts one at 130.5.
    setPreviewTimeStamp(now);
  } else if (!(now - *stamp > kRefreshThrottleS)) {
    return;
  }
  startPreview();
  // A record gone by then still gets its request sent for its id.
  uint32_t id = hostID;
  // A weak pointer keeps the timer from prolonging the record's life.
  std::weak_ptr<AppWindowInfo> weak = weak_from_this();
  platform::MainLoop::main().addTimer(kRefreshLengthMs, [id, weak] {
    if (auto self = weak.lock()) return self->stopPreview();
    if (auto& f = Seamless_hostRequests().preview) f(id, 0);
    RECORD_LOG("Send Preview Control disable to window [%lu]", static_cast<unsigned long>(id));
  });
}
