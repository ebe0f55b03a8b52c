#pragma once
// What the seamless tests share: a session screen that is the SDK's current
// one, the host requests its records send, and decoded preview bitmaps.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "platform/main_loop.h"
#include "sdk/app_delegate.h"
#include "sdk/screen/session_view_controller.h"
#include "sdk/seamless_records.h"
#include "sdk/zox_sdk_manager.h"
#include "base/gcc_false_positive.h"

namespace seamless_test {

using Bytes = std::vector<uint8_t>;

// A decoded preview: the 52-byte header (width at 4, height at 8) and the
// pixels as the host sends them (bottom-up, blue-green-red-alpha).
PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
inline Bytes bitmap(uint32_t w, uint32_t h, const Bytes& pixels) {
  Bytes b(52, 0);
  base::storeLe32(b.data() + 4, w);
  base::storeLe32(b.data() + 8, h);
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}
PORTIVO_GCC_STRING_FALSE_POSITIVE_END

// A w × h bitmap whose pixel bytes count up from `seed`.
inline Bytes countingBitmap(uint32_t w, uint32_t h, uint8_t seed) {
  Bytes px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(seed + i);
  return bitmap(w, h, px);
}

class SeamlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZoxSdkManager::sharedInstance();
    screen = std::make_shared<SessionViewController>();
    app().setSessionViewController(screen.get());
    SeamlessHostRequests& r = Seamless_hostRequests();
    r.preview = [this](uint32_t id, uint16_t on) { previews.emplace_back(id, on); };
    r.close = [this](uint32_t id) { closes.push_back(id); };
    r.focus = [this](uint32_t id) { focused.push_back(id); };
    r.mobileWindow = [this](uint32_t v) { mobile.push_back(v); };
  }
  void TearDown() override {
    drainPreviews();
    platform::MainLoop::main().runPending();
    app().setSessionViewController(nullptr);
    Seamless_resetHostRequests();
    screen.reset();
  }
  static ZoxSdkAppDelegate& app() { return *ZoxSdkManager::sharedInstance().zoxSdkAppDelegate(); }
  // Everything queued on the preview queue has run.
  void drainPreviews() {
    if (screen) screen->previewProcessor()->getPreviewProcessQueue().sync([] {});
  }
  // A process-reporting server's primary process with a published name.
  void process(uint32_t pid, const std::string& name = "#Writer", const std::string& path = "C:\\Apps\\writer.exe",
               uint16_t flags = 0) {
    screen->serverSupportsNewTWICommands = true;
    screen->addSharedApplicationWithProcessID(pid, name, path, 1252, flags);
  }
  AppWindowInfoPtr window(uint32_t pid, uint32_t id, const std::string& title = "Doc",
                          uint32_t style = 0x10CF0000, uint32_t exStyle = 0) {
    screen->addApplicationWindowWithProcessID(pid, id, title, style, exStyle, 0);
    return screen->getAppWindowInfo(id);
  }

  std::shared_ptr<SessionViewController> screen;
  std::vector<std::pair<uint32_t, uint16_t>> previews;
  std::vector<uint32_t> closes, focused, mobile;
};

}  // namespace seamless_test
