#pragma once
// A page view controller (one page at a time, turned by a swipe or by code,
// with a scroll or curl transition on the loop's clock), the page control's
// dots, and a text layer: a run of text drawn in a box that takes no touches.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controllers.h"
#include "platform/ui/gestures.h"

namespace platform::ui {

class PageControl : public View {
 public:
  PageControl() { setUserInteractionEnabled(false); }
  int numberOfPages() const { return pages_; }
  void setNumberOfPages(int n) { pages_ = n < 0 ? 0 : n; }
  int currentPage() const { return current_; }
  // Kept within the pages.
  void setCurrentPage(int p);
  Color pageIndicatorTintColor = Color::lightGray();
  Color currentPageIndicatorTintColor = Color::black();
  static constexpr double kDotSize = 7, kDotGap = 9;
  void draw(Painter& p) const override;

 private:
  int pages_ = 0, current_ = 0;
};

class TextLayer : public View {
 public:
  TextLayer() { setUserInteractionEnabled(false); }
  std::string string;
  Font font = Font::system(12);
  Color foregroundColor = Color::white();
  TextAlignment alignmentMode = TextAlignment::Left;
  std::string accessibilityLabel() const override { return string; }
  void draw(Painter& p) const override { p.drawText(bounds(), string, font, foregroundColor, alignmentMode); }
};

enum class PageViewTransitionStyle { PageCurl, Scroll };
enum class PageViewNavigationOrientation { Horizontal, Vertical };
enum class PageViewDirection { Forward, Reverse };

class PageViewController;

class PageViewControllerDataSource {
 public:
  virtual ~PageViewControllerDataSource() = default;
  // Null: no page that way.
  virtual std::shared_ptr<ViewController> viewControllerBefore(PageViewController& p, ViewController& vc) = 0;
  virtual std::shared_ptr<ViewController> viewControllerAfter(PageViewController& p, ViewController& vc) = 0;
};

class PageViewControllerDelegate {
 public:
  virtual ~PageViewControllerDelegate() = default;
  virtual void willTransitionToViewControllers(PageViewController& p,
                                               const std::vector<std::shared_ptr<ViewController>>& pending) {}
  virtual void didFinishAnimating(PageViewController& p, bool finished,
                                  const std::vector<std::shared_ptr<ViewController>>& previous,
                                  bool completed) {}
};

class PageViewController : public ViewController {
 public:
  explicit PageViewController(
      PageViewTransitionStyle style = PageViewTransitionStyle::Scroll,
      PageViewNavigationOrientation orientation = PageViewNavigationOrientation::Horizontal)
      : style_(style), orientation_(orientation) {}
  PageViewTransitionStyle transitionStyle() const { return style_; }
  PageViewNavigationOrientation navigationOrientation() const { return orientation_; }
  PageViewControllerDataSource* dataSource() const { return dataSource_; }
  void setDataSource(PageViewControllerDataSource* d) { dataSource_ = d; }
  PageViewControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(PageViewControllerDelegate* d) { delegate_ = d; }

  // The pages shown (one).
  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return shown_; }
  // Shows the pages by code: no data source or delegate is asked; animated,
  // the completion runs once the loop's clock has moved kTransitionMs on.
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs, PageViewDirection direction,
                          bool animated, std::function<void(bool finished)> completion = {});
  // A user's page turn (a swipe towards the start goes forward): asks the
  // data source; without a page that way nothing happens (false). Otherwise
  // will-transition, the pages slide over kTransitionMs (an animation on the
  // loop's clock), then did-finish.
  bool userTurnPage(bool forward);
  bool isTurning() const { return turning_; }

  void loadView() override;
  void viewDidLayoutSubviews() override;
  ViewController* visibleChild() override { return shown_.empty() ? nullptr : shown_.front().get(); }

 private:
  void show(const std::shared_ptr<ViewController>& vc);
  PageViewTransitionStyle style_;
  PageViewNavigationOrientation orientation_;
  PageViewControllerDataSource* dataSource_ = nullptr;
  PageViewControllerDelegate* delegate_ = nullptr;
  std::vector<std::shared_ptr<ViewController>> shown_;
  std::shared_ptr<ViewController> pending_;  // the page coming in
  bool turning_ = false;
  uint64_t turns_ = 0;  // a code change during a turn wins over it
};

}  // namespace platform::ui
