#include "app/settings/settings_about_view_controller.h"

#include <ctime>

#include "app/app_log.h"
#include "app/application_delegate.h"
#include "app/diagnostics/feedback_mail.h"
#include "app/settings/settings_logs_view_controller.h"
#include "base/format_text.h"
#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/main_loop.h"
#include "platform/ui/alert.h"
#include "platform/ui/gestures.h"
#include "platform/url_opener.h"
#include "sdk/app_delegate.h"

namespace ui = platform::ui;

namespace {

bool isPad() { return platform::DeviceEnvironment::current().isPad(); }

std::string currentYear() {
  std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().wallTime());
  std::tm local{};
  localtime_r(&now, &local);
  return std::to_string(local.tm_year + 1900);
}

// A label that reads as a link: tinted and taking taps.
void makeLink(ui::Label& label, const std::string& text, std::function<void()> tap) {
  label.setText(text);
  label.setTextColor(ui::Color::tint());
  label.setUnderlined(true);
  label.setUserInteractionEnabled(true);
  label.addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([tap = std::move(tap)](ui::GestureRecognizer& g) {
    if (g.state() == ui::GestureState::Ended) tap();
  }));
}

}  // namespace

// --- SettingsAboutViewController

void SettingsAboutViewController::loadView() {
  auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 400});
  root->setBackgroundColor(ui::Color::white());
  root->setAccessibilityIdentifier("AboutViewController");
  auto label = [&root](double y, double h) {
    auto l = std::make_shared<ui::Label>(ui::Rect{20, y, 280, h});
    l->setTextAlignment(ui::TextAlignment::Center);
    root->addSubview(l);
    return l;
  };
  versionNumber = label(40, 30);
  if (layoutHasCopyrightLabel) copyrightInfoLabel = label(90, 50);
  additionalCopyrightLabel = label(170, 30);
  additionalAgreementLabel = label(220, 30);
  setView(root);
}

void SettingsAboutViewController::viewDidLoad() {
  auto& env = platform::DeviceEnvironment::current();
  versionNumber->setText(base::fillFormat(settings::text("About Version"),
                                          {env.infoValue(platform::bundle_key::kShortVersion),
                                           env.infoValue(platform::bundle_key::kVersion)}));
  if (copyrightInfoLabel) {
    copyrightInfoLabel->setText(base::fillFormat(settings::text("About Copyright"), {currentYear()}));
    copyrightInfoLabel->setNumberOfLines(2);
  }
  makeLink(*additionalCopyrightLabel, settings::text("SettingsLicensesKey"),
           [this] { handleAdditionalCopyrightLabelTapEvent(); });
  makeLink(*additionalAgreementLabel, settings::text("SettingsAgreementsKey"),
           [this] { handleAdditionalAgreementLabelTapEvent(); });
}

void SettingsAboutViewController::sizePopover(bool logMissing) {
  if (popoverController) popoverController->setPopoverContentSize({320, 400});
  else {
    if (logMissing && isPad()) APP_LOG(6, "ERROR: popoverController is nil.");
    setPreferredContentSize({320, 400});
  }
}

void SettingsAboutViewController::viewWillAppear(bool) { sizePopover(true); }

void SettingsAboutViewController::viewDidAppear(bool) {
  if (isPad()) sizePopover(false);
}

bool SettingsAboutViewController::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) {
  int n = o == platform::InterfaceOrientation::Portrait             ? 1
          : o == platform::InterfaceOrientation::PortraitUpsideDown ? 2
          : o == platform::InterfaceOrientation::LandscapeRight     ? 3
                                                                    : 4;
  return ZoxSdkAppDelegate::sharedInstance().shouldAutorotateToInterfaceOrientation(n);
}

void SettingsAboutViewController::cancel() { dismissViewController(true); }

void SettingsAboutViewController::handleAdditionalCopyrightLabelTapEvent() {
  APP_LOG(4, "Entry.");
  std::string site = platform::HostPrefs::standard().string(settings::kLicenseSiteKey, settings::kDefaultLicenseSite);
  while (!site.empty() && site.back() == '/') site.pop_back();
  platform::UrlOpener::shared().openURL(site + "/opensourcelicensing");
}

void SettingsAboutViewController::handleAdditionalAgreementLabelTapEvent() {
  APP_LOG(4, "Entry.");
  platform::UrlOpener::shared().openURL(settings::text("UserAgreementsURL"));
}

// --- SettingsSupportViewController

void SettingsSupportViewController::viewDidLoad() { appDelegate_ = ApplicationDelegate::sharedInstance(); }

void SettingsSupportViewController::viewWillAppear(bool) {
  bool landscape = platform::isLandscape(platform::DeviceEnvironment::current().statusBarOrientation());
  auto* nav = navigationController();
  double bar = nav ? nav->navigationBar().frame().size.height : 0;
  setPreferredContentSize({landscape ? 375.0 : 320.0, bar + 300});
}

bool SettingsSupportViewController::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) {
  return o == platform::InterfaceOrientation::Portrait;
}

ui::Size SettingsSupportViewController::contentSizeForViewInPopoverView() {
  if (isPad() && popoverController) {
    // One point larger and back: the popover lays itself out again.
    ui::Size s = popoverController->popoverContentSize();
    popoverController->setPopoverContentSize({s.width + 1, s.height + 1});
    popoverController->setPopoverContentSize(s);
    return s;
  }
  return {320, 320};
}

std::shared_ptr<ui::TableViewCell> SettingsSupportViewController::cellForRow(ui::TableView&, ui::IndexPath ip) {
  auto cell = makeCell();
  cell->setSelectionStyle(ui::CellSelectionStyle::None);
  static const char* const kRows[] = {"SettingsSupportVisit", "SettingsRequestHelpFromSupportLabelKey",
                                      "SettingsLogOptionsTitleKey"};
  if (ip.section < 0 || ip.section > 2) return cell;
  cell->textLabel().setText(settings::text(kRows[ip.section]));
  if (ip.section == 2) cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
  return cell;
}

void SettingsSupportViewController::didSelectRow(ui::TableView& t, ui::IndexPath ip) {
  if (ip.section == 0) {
    if (auto* app = ApplicationDelegate::sharedInstance()) app->openHelp();
  } else if (ip.section == 1) {
    composeEmail();
  } else if (ip.section == 2) {
    auto logs = std::make_shared<SettingsLogsViewController>();
    logs->setTitle(settings::text("SettingsLogOptionsTitleKey"));
    logs->popoverController = popoverController;
    if (auto* nav = navigationController()) nav->pushViewController(logs, true);
  }
  t.deselectRow(ip, true);
}

void SettingsSupportViewController::composeEmail() {
  if (platform::MailComposer::canSendMail()) {
    composer_ = FeedbackMail::feedbackMailComposerWithLogs(true, FeedbackMail::kHelpRequest);
    composer_->setMailComposeDelegate(this);
    return;
  }
  std::string message =
      settings::text(isPad() ? "AddProfileEmailNotAvailableMessageKey" : "AddProfileEmailNotAvailableiPhoneMessageKey");
  APP_LOG(2, "Display alert. message: %@.", message.c_str());
  auto alert = std::make_shared<ui::AlertView>(settings::text("AddProfileEmailNotAvailableTitleKey"), message, nullptr,
                                               settings::text("DismissButtonText"));
  ui::AlertView::showUntilDismissed(alert);
}

// Whatever the outcome, the composer closes.
void SettingsSupportViewController::mailComposeControllerDidFinish(platform::MailComposer& composer,
                                                                   platform::MailComposeResult, const base::Error*) {
  if (composer_.get() != &composer) return;
  composer.setMailComposeDelegate(nullptr);
  platform::MainLoop::main().post([keep = std::shared_ptr<platform::MailComposer>(std::move(composer_))] {});
}
