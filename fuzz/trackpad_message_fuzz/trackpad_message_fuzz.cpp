// The phone's trackpad messages from arbitrary bytes: the first byte sets
// tap feedback and trackpad mode, the rest is cut into messages of any
// length (the next byte says how long). The pointer must stay inside the
// session input view, 0 <= x < 1024 and 0 <= y < 768, whatever the deltas
// (NaN and infinities included): a move at or past an edge stops on the
// last point, and one that ends short of the edge stays where it ends.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/ui/controllers.h"
#include "sdk/input/session_input_view.h"
#include "sdk/input/wireless_trackpad.h"
#include "sdk/zox_sdk_settings.h"

namespace {

struct Link : TrackpadPeerLink {
  int startAdvertisingService() override { return 0; }
  int stopAdvertisingService() override { return 0; }
  void disconnectSession() override {}
  void setDelegate(std::shared_ptr<ZoxSdkSingleConnectionManagerDelegate>) override {}
};

class Screen : public RXPSessionInputViewDelegate {
 public:
  SessionKeyboardManager* keyboardManager() override { return nullptr; }
  RXPSessionInputView* sessionInputView() override { return view; }
  double containerViewWidth() const override { return 1024; }
  double containerViewHeight() const override { return 768; }
  RXPSessionInputView* view = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Lives for the process: its views' animations end with it.
  static platform::ui::Window& window = *new platform::ui::Window({1024, 768});
  static bool shown = [] {
    window.makeKeyAndVisible();
    SessionInput_trackpadPeerFactory() = [](auto, const std::string&) { return std::make_shared<Link>(); };
    return true;
  }();
  (void)shown;
  Screen screen;
  auto view = std::make_shared<RXPSessionInputView>(platform::ui::Rect{0, 0, 1024, 768});
  screen.view = view.get();
  view->setDelegate(&screen);
  window.addSubview(view);
  ZoxSdkSettings::sharedInstance().setTapFeedback(data[0] & 1);
  if (data[0] & 2) view->showTrackpad();
  view->showBluetooth();
  view->connectedToPeer("Phone");
  size_t at = 1;
  while (at < size) {
    size_t n = std::min<size_t>(data[at] % 20, size - at - 1);
    ++at;
    view->receiveDataFromConnectedPeer(std::vector<uint8_t>(data + at, data + at + n));
    at += n;
    platform::ui::Point c = view->mousePointerView()->center();
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || c.x < 0 || c.y < 0 || c.x >= 1024 || c.y >= 768) std::abort();
  }
  if (data[0] & 4) view->disconnectedFromPeer("Phone");
  view->disconnectBluetooth();
  view->removeFromSuperview();
  return 0;
}
