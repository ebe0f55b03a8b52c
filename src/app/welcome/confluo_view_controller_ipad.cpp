/*
 * Builds a small form in code, regroups the typed number on each edit and turns a complete one
 * into a URL for another application. loadView creates the views, including a download panel that
 * it leaves out of the view tree. viewWillAppear adds that panel when the probe URL cannot be
 * opened, and joinMeeting adds it when opening the real URL fails. Edits arrive through the text
 * field's delegate call, which viewDidLoad connects once the field exists.
 */
#include "app/welcome/confluo_view_controller_ipad.h"

#include "app/app_log.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "platform/ui/controls.h"
#include "platform/url_opener.h"

namespace ui = platform::ui;

ConfluoViewController_iPad::ConfluoViewController_iPad() {
  setPreferredContentSize(contentSizeForViewInPopoverView());
}

ConfluoViewController_iPad::~ConfluoViewController_iPad() {
  // The field is null if loadView never ran. It is shared and refers to its delegate by plain
  // pointer, so it must not keep pointing here if someone else still holds it.
  if (meetingId) meetingId->setDelegate(nullptr);
}

void ConfluoViewController_iPad::loadView() {
  auto root = std::make_shared<ui::View>(ui::Rect{0, 0, meeting::kWidth, meeting::kHeight});
  root->setBackgroundColor(ui::Color::white());
  root->setAccessibilityIdentifier(meeting::kLayout);
  // Centred across the 628-wide screen: (628 - 400) / 2 = 114. It ends at y 190, above the
  // download panel, which starts at 317 - 100 = 217.
  groupView = std::make_shared<ui::View>(ui::Rect{114, 40, 400, 150});
  auto prompt = std::make_shared<ui::Label>(ui::Rect{0, 0, 400, 30});
  prompt->setText(platform::localizedString("ConfluoMeetingIDPrompt"));
  groupView->addSubview(prompt);
  meetingId = std::make_shared<ui::TextField>();
  meetingId->setFrame({0, 36, 260, 36});
  meetingId->setBorderStyle(ui::TextBorderStyle::RoundedRect);
  meetingId->setAccessibilityIdentifier("meetingId");
  meetingId->setPlaceholder("123-456-789");
  meetingId->traits().keyboardType = ui::KeyboardType::NumberPad;
  groupView->addSubview(meetingId);
  joinButton = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  joinButton->setFrame({270, 36, 130, 36});
  joinButton->setAccessibilityIdentifier("joinMeeting");
  joinButton->setBackgroundColor(ui::Color::rgb(46, 110, 180));
  joinButton->setTitleColor(ui::Color::white());
  joinButton->setCornerRadius(6);
  joinButton->setTitle(platform::localizedString("ConfluoJoinButton"));
  joinButton->addTarget([this](ui::Control&) { joinMeeting(); }, ui::kEventTouchUpInside);
  groupView->addSubview(joinButton);
  invalidMeetingId = std::make_shared<ui::Label>(ui::Rect{0, 80, 400, 24});
  invalidMeetingId->setText(platform::localizedString("ConfluoInvalidMeetingID"));
  invalidMeetingId->setTextColor(ui::Color::rgb(200, 30, 30));
  invalidMeetingId->setAccessibilityIdentifier("invalidMeetingId");
  invalidMeetingId->setHidden(true);
  groupView->addSubview(invalidMeetingId);
  root->addSubview(groupView);
  downloadConfluo = std::make_shared<ui::View>(ui::Rect{0, meeting::kHeight - 100, meeting::kWidth, 100});
  downloadConfluo->setBackgroundColor(ui::Color::lightGray());
  downloadConfluo->setAccessibilityIdentifier("downloadConfluo");
  auto notice = std::make_shared<ui::Label>(ui::Rect{20, 10, 380, 40});
  notice->setText(platform::localizedString("ConfluoNotInstalled"));
  downloadConfluo->addSubview(notice);
  storeButton = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  storeButton->setFrame({420, 20, 180, 40});
  storeButton->setAccessibilityIdentifier("openAppStore");
  storeButton->setBackgroundColor(ui::Color::rgb(46, 110, 180));
  storeButton->setTitleColor(ui::Color::white());
  storeButton->setCornerRadius(6);
  storeButton->setTitle(platform::localizedString("ConfluoDownloadButton"));
  storeButton->addTarget([this](ui::Control&) { openAppStore(); }, ui::kEventTouchUpInside);
  downloadConfluo->addSubview(storeButton);
  setView(root);
}

void ConfluoViewController_iPad::viewDidLoad() {
  navigationItem().hidesBackButton = true;
  auto logo = std::make_shared<ui::ImageView>();
  logo->setFrame({0, 0, 120, 30});
  logo->setAccessibilityIdentifier(meeting::kTitleImage);
  navigationItem().titleView = logo;
  view().setCornerRadius(meeting::kCornerRadius);
  // The download panel reaches the bottom corners; without clipping, its square corners would
  // cover the rounded ones.
  view().setClipsToBounds(true);
  meetingId->setDelegate(this);
}

void ConfluoViewController_iPad::viewWillAppear(bool) {
  if (!platform::UrlOpener::shared().canOpenURL(meeting::kProbeURL) && !downloadConfluo->superview())
    view().addSubview(downloadConfluo);
}

bool ConfluoViewController_iPad::shouldChangeCharactersInRange(ui::TextField& f, ui::TextRange range,
                                                              const std::string& replacement) {
  if (&f != meetingId.get()) return true;
  return handleMeetingIDTextChangeInRange(range, replacement);
}

// Writes the regrouped text itself and returns false, so that the field does not apply the same
// edit again on top of it. For "123-456" with "7" typed at the end, would is "123-4567", digits is
// "1234567" and the field gets "123-456-7". An edit that leaves nothing returns true, and the
// field clears itself.
bool ConfluoViewController_iPad::handleMeetingIDTextChangeInRange(ui::TextRange range, const std::string& replacement) {
  if (!invalidMeetingId->hidden()) invalidMeetingId->setHidden(true);
  std::string would = ui::utf8Replace(meetingId->text(), range, replacement);
  if (would.empty()) return true;
  // Counted with the hyphens: a tenth digit typed after "123-456-789" would make 12 characters and
  // is refused.
  if (ui::utf8Length(would) > meeting::kMaxTextLength) return false;
  // A deletion has an empty replacement, which passes this check.
  if (replacement.find_first_not_of("0123456789-") != std::string::npos) return false;
  std::string digits;
  for (char c : would)
    if (c != '-') digits += c;
  // Groups of three from the left: "123-456-789", the rest after the second hyphen.
  if (digits.size() > 6) {
    // The later hyphen goes in first: inserting at 3 first would shift the rest and put the second
    // hyphen one place too early.
    digits.insert(6, "-");
    digits.insert(3, "-");
  } else if (digits.size() > 3) {
    digits.insert(3, "-");
  }
  meetingId->setText(digits);
  return false;
}

void ConfluoViewController_iPad::joinMeeting() {
  const std::string& text = meetingId->text();
  // Text regrouped by the edit handler has 11 characters exactly when it holds nine digits, so the
  // length alone shows a complete number: "123-456-789" goes into the URL as "123456789". The
  // message stays up until the next edit hides it.
  if (ui::utf8Length(text) != meeting::kMaxTextLength) {
    invalidMeetingId->setHidden(false);
    return;
  }
  std::string digits;
  for (char c : text)
    if (c != '-') digits += c;
  std::string url = meeting::kJoinPrefix + digits;
  APP_LOG(4, "Joining the meeting: %s.", url.c_str());
  if (platform::UrlOpener::shared().openURL(url)) return;
  // Nothing took the meeting's URL: the way to the application shows.
  APP_LOG(4, "No application opens %s.", url.c_str());
  // viewWillAppear may have added the panel already.
  if (!downloadConfluo->superview()) view().addSubview(downloadConfluo);
}

void ConfluoViewController_iPad::openAppStore() {
  std::string page = platform::HostPrefs::standard().string(meeting::kStorePageKey);
  if (page.empty()) {
    APP_LOG(3, "No store page of the meeting application is set.");
    return;
  }
  platform::UrlOpener::shared().openURL(page);
}
