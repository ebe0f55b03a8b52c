// The "appIcon" text of the shared suite as the widget shows it: the input
// as the stored text (Base64, then an image file) and, Base64-encoded, as
// the image file itself. An icon that decodes is shown at its size; one
// that does not leaves the image view as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/base64.h"
#include "widget/today_view_controller.h"

namespace {

void showOne(widget::TodayViewController& c, const std::string& text) {
  auto before = c.AppIcon()->image();
  auto decoded = widget::decodeAppIcon(text);
  c.showAppInfo("Desktop", text);
  if (c.AppName()->text() != "Desktop") std::abort();
  auto after = c.AppIcon()->image();
  if (!decoded) {
    if (after != before) std::abort();
    return;
  }
  if (!after || after->width != decoded->width || after->height != decoded->height || after->rgba != decoded->rgba)
    std::abort();
  if (after->rgba.size() != size_t(after->width) * size_t(after->height) * 4) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* controller = [] {
    auto* c = new widget::TodayViewController;
    c->view();
    return c;
  }();
  showOne(*controller, std::string(reinterpret_cast<const char*>(data), size));
  showOne(*controller, base::base64Encode({data, size}));
  return 0;
}
