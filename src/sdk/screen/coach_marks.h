#pragma once
// The app switcher's first-use guide: four pages over the session screen
// that introduce the switcher and its gestures. "Got it" on the last page
// hides the guide for good ("APP_SWITCHER_FTU" becomes YES in the host's
// settings store); "Remind me next time" only hides it. Main thread.

#include <memory>

#include "platform/device_environment.h"
#include "platform/ui/controls.h"
#include "platform/ui/page_view.h"

class ChildPageViewController : public platform::ui::ViewController {
 public:
  int index = 0;
  std::shared_ptr<platform::ui::ImageView> imageView;
  std::shared_ptr<platform::ui::Label> greenLabel, blackLabel;
  std::shared_ptr<platform::ui::Button> remindMeButton, gotItButton;
};

class CoachMarkPageViewController : public platform::ui::PageViewController,
                                    public platform::ui::PageViewControllerDataSource,
                                    public platform::ui::PageViewControllerDelegate {
 public:
  static constexpr int kPages = 4;
  CoachMarkPageViewController();

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  std::shared_ptr<platform::ui::ViewController> viewControllerBefore(
      platform::ui::PageViewController& p, platform::ui::ViewController& vc) override;
  std::shared_ptr<platform::ui::ViewController> viewControllerAfter(
      platform::ui::PageViewController& p, platform::ui::ViewController& vc) override;
  void willTransitionToViewControllers(
      platform::ui::PageViewController& p,
      const std::vector<std::shared_ptr<platform::ui::ViewController>>& pending) override;
  void didFinishAnimating(platform::ui::PageViewController& p, bool finished,
                          const std::vector<std::shared_ptr<platform::ui::ViewController>>& previous,
                          bool completed) override;
  // Lays a page out for the current orientation; null: the page shown.
  void reloadSubviews(ChildPageViewController* page);
  void viewDidRotate();
  void remindMeButtonClick();
  void gotItButtonClick();
  // Page 0 again (the dots keep what they showed until the next turn).
  void resetCoachingMarks();

  bool isAutoShowed = false;
  platform::ui::PageControl* pageControl() const { return pageControl_.get(); }
  ChildPageViewController* shownPage() const;

 private:
  std::shared_ptr<ChildPageViewController> setupPage(int index);
  platform::InterfaceOrientation previousOrientation_ = platform::InterfaceOrientation::LandscapeRight;
  std::shared_ptr<ChildPageViewController> initialPage_;
  std::shared_ptr<platform::ui::PageControl> pageControl_;
};
