// The session's decode glue with the real decoder on wild bytes: the first
// byte chooses resets, the external display's RGB copy, drawing and the
// frame sizes the channel announces; the rest is cut into frames at every four-byte
// start code, each handed over as the graphics channel does, with the
// renderer's side marking pictures drawn in between.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "channels/tenvex/tw_h264.h"
#include "h264/control/threads.h"
#include "sdk/app_delegate.h"
#include "sdk/callouts.h"
#include "sdk/render/h264_glue.h"
#include "sdk/session_screen.h"

namespace {

// A screen that only answers whether an external display is connected.
class Screen final : public SessionScreen {
 public:
  void setVirtualPlatform(PlatformObject*) override {}
  PlatformObject* virtualPlatform() const override { return nullptr; }
  void setSessionCouldNotConnect(bool) override {}
  void setExitCode(int32_t) override {}
  int32_t exitCode() const override { return 0; }
  void setSessionEnded(bool) override {}
  bool sessionEnded() const override { return false; }
  void setSessionEndedTimer(TAbstractTimer*) override {}
  void deleteSessionEndedTimer() override {}
  void sessionEndedTimerDetectedSessionEnded() override {}
  void disconnectSession() override {}
  void updateLaunchProgressWithTUIStatusMessage(const std::string&) override {}
  bool isExtDisplayConnected() const override { return external; }
  bool external = false;
};

Screen& screen() {
  static Screen* s = [] {
    static Screen one;
    static ZoxSdkAppDelegate delegate;
    // Two workers keep the threaded paths at a fraction of a full machine's
    // start-up cost per input.
    h264d_set_cpu_count(2);
    delegate.setSessionViewController(&one);
    Sdk_calloutSources().appDelegate = [] { return &delegate; };
    return &one;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  screen().external = (mode & 4) != 0;
  ++data, --size;
  std::vector<size_t> cuts{0};
  for (size_t i = 1; i + 4 <= size; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1) cuts.push_back(i);
  cuts.push_back(size);
  std::vector<uint8_t> frameBytes;
  for (size_t n = 0; n + 1 < cuts.size(); ++n) {
    frameBytes.assign(data + cuts[n], data + cuts[n + 1]);
    TwH264Frame frame;
    frame.buffer = frameBytes.data();
    frame.total = uint32_t(frameBytes.size());
    frame.codecKind = 1;
    frame.width = (mode & 0x20) ? 1920 : 64 + 16 * (n & 7);
    frame.height = (mode & 0x20) ? 1080 : 48;
    // Reset on the first frame after every eighth, when asked.
    int reset = (mode & 1) && n % 8 == 7 ? 1 : 0;
    ScreenH264_ReceiveBitmap(&frame, reset);
    if (mode & 2) {
      std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
      if (ScreenH264_frame().state == 1) ScreenH264_frame().state = 2;
    }
  }
  ScreenH264_destroyDecoder();
  return 0;
}
