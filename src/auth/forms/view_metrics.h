#pragma once
// Sizes, fonts and colours of the login-form page, in points; the tablet
// gets its own set.

#include "platform/ui/geometry.h"

class KQAuthUIViewMetrics {
 public:
  static double ModalViewFullWidth();
  static double ModalTableViewCellWidth();
  static double TableCellLeftMargin();
  static double TableCellTopMargin();
  static double PlainLabelHight();
  static double HeadingLabelHeight();
  static double TextFieldWidth();
  static double TextFieldHeight();
  static double LabelandIPFieldSeparation();
  static double UIViewVerticalSeparation();
  static double UIViewSideMargin();
  static double UIViewTopMargin();
  static double SectionHeaderMargin();
  static platform::ui::Font PlainLabelFont();
  static platform::ui::Font HeadingLabelFont();
  static platform::ui::Color HeaderLabelColor();
  static platform::ui::Color selectedCellTextColor();
  // The widest label column beside a field on a phone.
  static constexpr double kPhoneLabelColumnMax = 105;
};
