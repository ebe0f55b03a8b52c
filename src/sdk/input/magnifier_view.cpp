/*
 * Reads a block of session pixels around the view's centre, enlarges it about its middle with
 * pixman, blanks everything outside a circle and keeps the result for painting. The reading and
 * enlarging happen in drawRect, while draw just paints the stored picture, so a move or a new zoom
 * scale shows up once drawRect has run again.
 */
#include "sdk/input/magnifier_view.h"

#include <pixman.h>

#include <cmath>

#include "graphics/screen.h"
#include "sdk/render/session_eagl_view.h"
#include "sdk/sdk_log.h"
#include "sdk/zox_sdk_settings.h"

namespace ui = platform::ui;

std::optional<platform::Image> Magnifier_readSession(ui::View* magnified, int32_t x, int32_t y, int32_t width,
                                                     int32_t height) {
  // A null or different view, a missing renderer and a failed read all fall through to the
  // graphics layer, which gets the same rectangle.
  if (auto* gl = dynamic_cast<RXPSessionEAGLView*>(magnified))
    if (sdk::render::ES2Renderer* r = gl->renderer())
      if (auto image = r->readFramebufferRect(x, y, width, height)) return image;
  return GA_MacAPI_CreateImageFromGLRect(x, y, width, height);
}

platform::Image Magnifier_enlarge(const platform::Image& block, double factor) {
  platform::Image out(block.width, block.height);
  // Returns before the divisions by factor below.
  if (block.empty() || factor <= 0) return out;
  platform::Image src = block;  // pixman takes the bits as writable
  pixman_image_t* from = pixman_image_create_bits(
      PIXMAN_a8b8g8r8, src.width, src.height, reinterpret_cast<uint32_t*>(src.rgba.data()), src.width * 4);
  pixman_image_t* to = pixman_image_create_bits(PIXMAN_a8b8g8r8, out.width, out.height,
                                                reinterpret_cast<uint32_t*>(out.rgba.data()), out.width * 4);
  if (from && to) {
    // Destination to source: about the centre, by 1 / factor.
    const double cx = src.width / 2.0, cy = src.height / 2.0;
    pixman_transform_t t;
    pixman_transform_init_identity(&t);
    // The output keeps the block's size, so enlarging shows less of it. With 100 pixels and factor
    // 1.5 the offset is 50 - 33.3 = 16.7: output 0 reads source 16.7, output 100 reads 83.3 and
    // the centre stays at 50.
    t.matrix[0][0] = pixman_double_to_fixed(1 / factor);
    t.matrix[0][2] = pixman_double_to_fixed(cx - cx / factor);
    t.matrix[1][1] = pixman_double_to_fixed(1 / factor);
    t.matrix[1][2] = pixman_double_to_fixed(cy - cy / factor);
    pixman_image_set_transform(from, &t);
    pixman_image_set_filter(from, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, out.width, out.height);
  }
  if (from) pixman_image_unref(from);
  if (to) pixman_image_unref(to);
  // The loop is round: nothing shows outside the inscribed circle.
  const double r = std::min(out.width, out.height) / 2.0, ox = out.width / 2.0, oy = out.height / 2.0;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      // Measured from pixel centres: in a 100 × 100 block pixel (0, 0) gives 4900.5 against 2500
      // and is cleared, while (0, 50) gives 2450.5 and stays.
      double dx = x + 0.5 - ox, dy = y + 0.5 - oy;
      if (dx * dx + dy * dy > r * r) std::fill_n(out.pixel(x, y), 4, 0);
    }
  return out;
}

MagnifierView::MagnifierView(const ui::Rect&) : ui::View(ui::Rect{0, 0, kSize, kSize}) {
  setBorderColor(ui::Color::rgb(170, 170, 170));
  setBorderWidth(kRingWidth);
  setCornerRadius(kSize / 2);
  setClipsToBounds(true);
  setUserInteractionEnabled(false);
  addGestureRecognizers();
}

MagnifierView::~MagnifierView() {
  // The recognizer's callback and delegate both point at this object, so it is detached first.
  if (pinch_) removeGestureRecognizer(pinch_.get());
}

void MagnifierView::addGestureRecognizers() {
  pinch_ =
      std::make_shared<ui::PinchGestureRecognizer>([this](ui::GestureRecognizer& g) { changeViewSize(g); });
  pinch_->setDelegate(this);
  addGestureRecognizer(pinch_);
}

void MagnifierView::changeViewSize(ui::GestureRecognizer& r) {
  SDK_LOG(6, "Recognizer: %p state %d", static_cast<void*>(&r), int(r.state()));
}

void MagnifierView::drawRect() {
  ui::Point c;
  if (viewToMagnify_) c = superview() ? superview()->convertPoint(center(), viewToMagnify_) : center();
  uint32_t res = ZoxSdkSettings::sharedInstance().resolution();
  // For these settings the centre is multiplied but the block size is not: at scale 2 a centre of
  // (120, 80) becomes (240, 160), and a 100 × 100 block starts at (190, 110).
  if (res == 1 || res == 6 || res == 7) {
    double s = scale_ ? scale_() : 1.0;
    c = {c.x * s, c.y * s};
  }
  const int32_t w = int32_t(frame().size.width), h = int32_t(frame().size.height);
  std::optional<platform::Image> image =
      Magnifier_readSession(viewToMagnify_, int32_t(c.x - w / 2.0), int32_t(c.y - h / 2.0), w, h);
  if (!image) {
    content_ = {};  // no frame yet: only the ring
    return;
  }
  content_ = Magnifier_enlarge(*image, kZoom * double(viewToMagnifyZoomScale_));
}

void MagnifierView::draw(ui::Painter& p) const {
  if (!content_.empty()) p.drawImage(bounds(), content_);
}
