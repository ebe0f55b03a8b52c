/*
 * Takes a typed site address from text field to web view. Both the bar button and the Return key
 * end in openWISite, which checks the text with validateUrl, then either pushes a new web view or
 * posts the reload notification, and stores the address. The stored flag is read back by
 * viewDidLoad, which picks the button from it, and the button in turn decides which of the two
 * ways openWISite takes.
 */
#include "app/web/web_address_view_controller.h"

#include <re2/re2.h>

#include "app/application_delegate.h"
#include "app/web/web_log.h"
#include "app/web/web_view_controller.h"
#include "auth/dialogs/dialog_host.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "platform/notification_center.h"
#include "platform/ui/alert.h"
#include "platform/ui/animation.h"

#define WA_LOG(level, category, ...) \
  OrvLog("WebAddressViewController.m", level, category, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace ui = platform::ui;
using namespace weblog;

namespace {

// The pattern with "\w" spelt as the predicate engine's Unicode word
// characters (RE2's own "\w" is ASCII only).
std::string unicodePattern() {
  // Each two-character "\w" becomes the bracketed class, and the search resumes behind the
  // inserted text, so a replacement is not scanned again.
  std::string p = WebAddressViewController::kAddressPattern;
  const std::string word = R"([\p{L}\p{M}\p{Nd}\p{Pc}])";
  for (size_t at = p.find(R"(\w)"); at != std::string::npos; at = p.find(R"(\w)", at + word.size()))
    p.replace(at, 2, word);
  return p;
}

const RE2& addressPattern() {
  // Compiled once, on first use, and kept for the life of the process. The memory limit is 8 MiB;
  // a pattern that fails to compile leaves re.ok() false, and validateUrl then refuses every text.
  static const RE2* re = [] {
    RE2::Options o;
    o.set_log_errors(false);
    o.set_max_mem(8 << 20);
    return new RE2(unicodePattern(), o);
  }();
  return *re;
}

}  // namespace

std::shared_ptr<WebAddressViewController> WebAddressViewController::initWithNibName(const std::string&) {
  auto vc = std::shared_ptr<WebAddressViewController>(new WebAddressViewController());
  vc->setPreferredContentSize({320, 450});
  return vc;
}

bool WebAddressViewController::validateUrl(const std::string& text) {
  const RE2& re = addressPattern();
  return re.ok() && RE2::FullMatch(text, re);
}

// Null when neither source has a navigation controller, so callers test it. Until viewDidLoad sets
// appDelegate_, only the dialog root is tried.
ui::NavigationController* WebAddressViewController::rootNav() const {
  if (appDelegate_ && appDelegate_->nav()) return appDelegate_->nav().get();
  return dynamic_cast<ui::NavigationController*>(dialogRootController());
}

void WebAddressViewController::loadView() {
  auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 450});
  root->setBackgroundColor(ui::Color::groupBackground());
  webAddress_ = std::make_shared<ui::TextField>();
  webAddress_->setFrame({20, 40, 280, 31});
  webAddress_->setPlaceholder("https://");
  webAddress_->setBorderStyle(ui::TextBorderStyle::RoundedRect);
  webAddress_->setDelegate(this);
  root->addSubview(webAddress_);
  setView(root);
}

void WebAddressViewController::viewWillLayoutSubviews() {
  webAddress_->setFrame({20, 40, view().bounds().size.width - 40, 31});
}

void WebAddressViewController::viewDidLoad() {
  appDelegate_ = ApplicationDelegate::sharedInstance();
  setTitle(platform::localizedString("WebAddressTitle"));
  auto open = [this](ui::BarButtonItem& b) { openWISite(&b); };
  auto& prefs = platform::HostPrefs::standard();
  // openWISite sets this flag after the first accepted address. Until then the user gets a titled
  // button, which opens a new web view, and Cancel; afterwards the refresh item, which only asks
  // for a reload.
  if (prefs.boolean(kWebInterfaceKey)) {
    navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Refresh, open));
    view().setBackgroundColor(ui::Color::white());
  } else {
    navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
        platform::localizedString("WebAddressOpenButtonLabel"), ui::BarButtonStyle::Plain, open));
    navigationItem().setLeftBarButtonItem(
        std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Cancel, [this](ui::BarButtonItem&) { dismissView(); }));
  }
  webAddress_->setText(prefs.string(kWebInterfaceUrlKey));
}

bool WebAddressViewController::textFieldShouldReturn(ui::TextField&) {
  openWISite(nullptr);
  return true;
}

bool WebAddressViewController::textViewShouldChangeText(const std::string& replacement) {
  modalInPopover_ = replacement.empty();
  return true;
}

// Invalid text returns before the preferences are touched, so the last accepted address survives a
// typing error. Return passes no sender and therefore takes the reload way.
void WebAddressViewController::openWISite(ui::BarButtonItem* sender) {
  const std::string text = webAddress_->text();
  if (!validateUrl(text)) {
    const std::string message = platform::localizedString("WebAddressInvalidURLMessage");
    WA_LOG(kError, kMessage, "Show alert. message: %@.", message.c_str());
    ui::AlertView::showUntilDismissed(std::make_shared<ui::AlertView>(
        platform::localizedString("WebAddressInvalidURLTitle"), message, nullptr,
        platform::localizedString("DismissButtonText")));
    return;
  }
  // A system item (the refresh button) has no title of its own.
  if (sender && sender->systemItem() == ui::BarButtonSystemItem::None && !sender->title().empty()) {
    dismissView();
    if (auto* nav = rootNav()) {
      auto web = WebViewController::initWithNibName(WebViewController::kLayout);
      web->view().setAlpha(0);
      nav->pushViewController(web, false);
      // The block holds its own reference to the web view, so the view outlives this method while
      // it fades in.
      ui::Animator::animate(ui::kTransitionMs / 1000.0, [web] { web->view().setAlpha(1); });
      web->updateWebSiteWithAddress(text);
    }
  } else {
    platform::NotificationCenter::defaultCenter().post(kReloadNotification, this, {{"object", text}});
  }
  auto& prefs = platform::HostPrefs::standard();
  prefs.setBool(kWebInterfaceKey, true);
  prefs.setString(kWebInterfaceUrlKey, text);
}

void WebAddressViewController::dismissView() {
  if (auto* nav = rootNav()) nav->dismissViewController(true);
}
