/*
 * Sizes that differ by device are chosen on each call from the current device environment, with
 * nothing cached; the remaining margins, the fonts and the colours are the same on tablet and
 * phone.
 */
#include "auth/forms/view_metrics.h"

#include <cmath>

#include "platform/device_environment.h"

namespace ui = platform::ui;

namespace {
double pick(double pad, double other) { return platform::DeviceEnvironment::current().isPad() ? pad : other; }
// Maps 0..1 to a byte, rounding to nearest: 0.298 * 255 is 75.99 and gives 76, where a plain cast
// would give 75. Inputs above 1 would not fit the byte.
uint8_t channel(double v) { return uint8_t(std::lround(v * 255)); }
}  // namespace

double KQAuthUIViewMetrics::ModalViewFullWidth() { return pick(540, 320); }
double KQAuthUIViewMetrics::ModalTableViewCellWidth() { return pick(480, 300); }
double KQAuthUIViewMetrics::TableCellLeftMargin() { return pick(20, 5); }
double KQAuthUIViewMetrics::TableCellTopMargin() { return 6; }
double KQAuthUIViewMetrics::PlainLabelHight() { return pick(30, 24); }
double KQAuthUIViewMetrics::HeadingLabelHeight() { return pick(36, 24); }
// On a phone, margin 5, label column up to 105, gap 5 and field 165 make 280, which fits the 300
// cell; widening one means checking this sum.
double KQAuthUIViewMetrics::TextFieldWidth() { return pick(300, 165); }
double KQAuthUIViewMetrics::TextFieldHeight() { return pick(36, 30); }
double KQAuthUIViewMetrics::LabelandIPFieldSeparation() { return pick(10, 5); }
double KQAuthUIViewMetrics::UIViewVerticalSeparation() { return pick(25, 15); }
double KQAuthUIViewMetrics::UIViewSideMargin() { return pick(30, 15); }
double KQAuthUIViewMetrics::UIViewTopMargin() { return pick(15, 8); }
double KQAuthUIViewMetrics::SectionHeaderMargin() { return 3; }
ui::Font KQAuthUIViewMetrics::PlainLabelFont() { return ui::Font::boldSystem(15); }
ui::Font KQAuthUIViewMetrics::HeadingLabelFont() { return ui::Font::boldSystem(17); }
ui::Color KQAuthUIViewMetrics::HeaderLabelColor() {
  return ui::Color::rgb(channel(0.298), channel(0.3373), channel(0.4235));
}
ui::Color KQAuthUIViewMetrics::selectedCellTextColor() { return ui::Color::rgb(channel(0.3), channel(0.35), channel(0.6)); }
