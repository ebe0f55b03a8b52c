#include "sdk/screen/coach_marks.h"

#include <algorithm>

#include "platform/localized_strings.h"
#include "platform/resource_images.h"
#include "sdk/screen/session_view_controller.h"
#include "sdk/zox_sdk_manager.h"

namespace {

namespace ui = platform::ui;

const ui::Color kGreen = ui::Color::rgb(122, 201, 67);  // 0.478, 0.788, 0.263
const ui::Color kDarkGray = ui::Color::rgb(51, 51, 51);
const ui::Color kGray = ui::Color::rgb(102, 102, 102);

std::string localized(const char* text) { return platform::localizedString(text, "ZoxSdk_Localizable"); }

struct PageText {
  const char* green;
  const char* black;
  double blackSize;
  const char* picture;
};
constexpr PageText kPageTexts[CoachMarkPageViewController::kPages] = {
    {"New Feature! New Gestures!", "App Switcher starts automatically when you open a second app.", 16,
     nullptr},
    {nullptr, "Shows one of your running apps", 32, "ZoxSdk_img_gesture_01.png"},
    {nullptr, "Shows all your running apps", 32, "ZoxSdk_img_gesture_02.png"},
    {nullptr, "Closes an app", 32, "ZoxSdk_img_gesture_03.png"},
};

}  // namespace

CoachMarkPageViewController::CoachMarkPageViewController()
    : PageViewController(ui::PageViewTransitionStyle::Scroll, ui::PageViewNavigationOrientation::Horizontal) {
}

void CoachMarkPageViewController::viewDidLoad() {
  setViewControllers({setupPage(0)}, ui::PageViewDirection::Forward, false);
  setDataSource(this);
  setDelegate(this);
  view().setBackgroundColor(ui::Color::rgb(255, 255, 255, 230));
  pageControl_ = std::make_shared<ui::PageControl>();
  pageControl_->setFrame({0, 0, 50, 20});
  view().addSubview(pageControl_);
  pageControl_->setNumberOfPages(kPages);
  pageControl_->pageIndicatorTintColor = ui::Color::lightGray();
  pageControl_->currentPageIndicatorTintColor = ui::Color::black();
  previousOrientation_ = platform::DeviceEnvironment::current().statusBarOrientation();
  isAutoShowed = false;
  reloadSubviews(nullptr);
}

ChildPageViewController* CoachMarkPageViewController::shownPage() const {
  auto& v = viewControllers();
  return v.empty() ? nullptr : dynamic_cast<ChildPageViewController*>(v.front().get());
}

std::shared_ptr<ChildPageViewController> CoachMarkPageViewController::setupPage(int index) {
  for (auto& vc : viewControllers())
    if (auto page = std::dynamic_pointer_cast<ChildPageViewController>(vc); page && page->index == index) {
      reloadSubviews(page.get());
      return page;
    }
  auto page = std::make_shared<ChildPageViewController>();
  page->view().setFrame(isViewLoaded() ? view().frame()
                                       : SessionViewController::getScreenBoundsBasedOnOrientation());
  page->imageView = std::make_shared<ui::ImageView>();
  page->imageView->setContentMode(ui::ContentMode::ScaleAspectFit);
  page->greenLabel = std::make_shared<ui::Label>();
  page->blackLabel = std::make_shared<ui::Label>();
  for (auto* l : {page->greenLabel.get(), page->blackLabel.get()}) l->setBackgroundColor(ui::Color::clear());
  if (index >= 0 && index < kPages) {
    const PageText& t = kPageTexts[index];
    if (t.green) {
      page->greenLabel->setText(localized(t.green));
      page->greenLabel->setTextColor(kGreen);
      page->greenLabel->setFont(ui::Font::system(32));
      page->greenLabel->sizeToFit();
    }
    page->blackLabel->setText(localized(t.black));
    page->blackLabel->setTextColor(kDarkGray);
    page->blackLabel->setFont(ui::Font::system(t.blackSize));
    if (t.picture) page->imageView->setImage(platform::resourceImage(t.picture));
    page->view().addSubview(page->greenLabel);
    page->view().addSubview(page->blackLabel);
    page->view().addSubview(page->imageView);
    if (index == kPages - 1) {
      auto button = [&](const char* title, ui::Color c, void (CoachMarkPageViewController::*action)()) {
        auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom);
        b->setTitle(localized(title));
        b->setTitleColor(ui::Color::white());
        b->setFont(ui::Font::system(16));
        b->setBackgroundColor(c);
        b->setBorderColor(c);
        b->setBorderWidth(1);
        b->addTarget([this, action](ui::Control&) { (this->*action)(); }, ui::kEventTouchUpInside);
        page->view().addSubview(b);
        return b;
      };
      page->remindMeButton =
          button("Remind me next time", kGray, &CoachMarkPageViewController::remindMeButtonClick);
      page->gotItButton = button("Got it", kGreen, &CoachMarkPageViewController::gotItButtonClick);
    }
    if (index == 0) initialPage_ = page;
  }
  page->index = index;
  reloadSubviews(page.get());
  return page;
}

std::shared_ptr<ui::ViewController> CoachMarkPageViewController::viewControllerBefore(
    ui::PageViewController&, ui::ViewController& vc) {
  auto* page = dynamic_cast<ChildPageViewController*>(&vc);
  if (!page || page->index == 0) return nullptr;
  return setupPage(page->index - 1);
}

std::shared_ptr<ui::ViewController> CoachMarkPageViewController::viewControllerAfter(ui::PageViewController&,
                                                                                     ui::ViewController& vc) {
  auto* page = dynamic_cast<ChildPageViewController*>(&vc);
  if (!page) return nullptr;
  if (page->index >= kPages - 1) return nullptr;
  return setupPage(page->index + 1);
}

void CoachMarkPageViewController::willTransitionToViewControllers(
    ui::PageViewController&, const std::vector<std::shared_ptr<ui::ViewController>>& pending) {
  if (!pending.empty()) reloadSubviews(dynamic_cast<ChildPageViewController*>(pending.front().get()));
}

void CoachMarkPageViewController::didFinishAnimating(ui::PageViewController&, bool,
                                                     const std::vector<std::shared_ptr<ui::ViewController>>&,
                                                     bool completed) {
  if (!completed) return;
  if (ChildPageViewController* page = shownPage(); page && pageControl_)
    pageControl_->setCurrentPage(page->index);
}

void CoachMarkPageViewController::reloadSubviews(ChildPageViewController* page) {
  if (!page) page = shownPage();
  ui::Rect m = platform::DeviceEnvironment::current().screenBounds();
  ui::Rect o = SessionViewController::getScreenBoundsBasedOnOrientation();
  double ow = o.size.width, oh = o.size.height;
  if (page) {
    page->view().setFrame({0, 0, ow, oh});
    double b = std::min(m.size.width * 0.75, ow * 0.95);
    page->blackLabel->setFrame({(ow - b) / 2, oh * 0.02, b, oh * 0.2});
    page->greenLabel->setFrame({(ow - b) / 2, oh * 0.3, b, oh * 0.2});
    for (auto* l : {page->blackLabel.get(), page->greenLabel.get()}) {
      l->setNumberOfLines(0);
      l->setTextAlignment(ui::TextAlignment::Center);
    }
    double p = std::min(m.size.width * 0.75, ow);
    page->imageView->setFrame({(ow - p) / 2, oh * 0.18, p, oh * 0.65});
    if (page->remindMeButton && page->gotItButton) {
      double c = std::min(ow * 0.45, 200.0), g = std::min(ow * 0.01667, 10.0);
      page->remindMeButton->setFrame({ow / 2 - c - g, oh * 0.83, c, 50});
      page->gotItButton->setFrame({ow / 2 + g, oh * 0.83, c, 50});
    }
  }
  if (pageControl_) pageControl_->setCenter({ow / 2, oh * 0.94});
}

void CoachMarkPageViewController::viewDidLayoutSubviews() {
  PageViewController::viewDidLayoutSubviews();
  viewDidRotate();
}

void CoachMarkPageViewController::viewDidRotate() {
  platform::InterfaceOrientation o = platform::DeviceEnvironment::current().statusBarOrientation();
  if (platform::isLandscape(o) == platform::isLandscape(previousOrientation_)) return;
  previousOrientation_ = o;
  reloadSubviews(nullptr);
}

void CoachMarkPageViewController::remindMeButtonClick() { view().setHidden(true); }

void CoachMarkPageViewController::gotItButtonClick() {
  view().setHidden(true);
  ZoxSdkManager::sharedInstance().setSettingsBool(true, "APP_SWITCHER_FTU");
}

void CoachMarkPageViewController::resetCoachingMarks() {
  if (!initialPage_) initialPage_ = setupPage(0);
  setViewControllers({initialPage_}, ui::PageViewDirection::Forward, false);
  reloadSubviews(initialPage_.get());
}
