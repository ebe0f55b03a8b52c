// The about screen (version, the year from the clock, links) and the
// support screen (the support mail with the zipped logs, or the alert
// without a mail account).
#include "settings_fixture.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "app/diagnostics/feedback_mail.h"
#include "app/settings/settings_about_view_controller.h"
#include "base/format_text.h"
#include "platform/mail_composer.h"
#include "platform/url_opener.h"

namespace {

using namespace settingstest;
namespace fs = std::filesystem;

// Both ends of a test touch process-wide state: the TZ variable, which is put back afterwards, and
// the shared URL opener's list of refused URLs, which is emptied before each test so that it holds
// only that test's taps.
class SettingsAboutSupport : public SettingsScreenTest {
 protected:
  void SetUp() override {
    SettingsScreenTest::SetUp();
    const char* tz = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer getenv returned. hadTz keeps
    // an unset TZ apart from an empty one, which both leave savedTz empty.
    savedTz = tz ? tz : "";
    hadTz = tz != nullptr;
    setenv("TZ", "UTC", 1);
    // The C library is made to read the changed TZ now; localtime_r, for one, need not look at it
    // by itself.
    tzset();
    platform::UrlOpener::shared().clearRefusedURLs();
  }
  void TearDown() override {
    if (hadTz) setenv("TZ", savedTz.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    SettingsScreenTest::TearDown();
  }
  // std::tm counts years from 1900 and months from 0, so 2026-12-31 is stored as 126, 11, 31.
  // timegm reads the fields as UTC whatever TZ says, where mktime would apply the local zone.
  static std::chrono::system_clock::time_point utc(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return std::chrono::system_clock::from_time_t(timegm(&t));
  }
  std::shared_ptr<SettingsAboutViewController> showAbout(bool copyrightLabel = true) {
    auto about = std::make_shared<SettingsAboutViewController>();
    // Set before the screen is shown, so the layout choice is in place when its views are built.
    about->layoutHasCopyrightLabel = copyrightLabel;
    show({about});
    return about;
  }
  ui::TableView& supportTable() { return static_cast<SettingsSupportViewController*>(nav->topViewController())->tableView(); }
  std::string savedTz;
  bool hadTz = false;
};

TEST_F(SettingsAboutSupport, VersionFromTheBundleAndTheYearFromTheClock) {
  // Two instants two seconds apart, on either side of the new year. The fixture's UTC matters
  // here: five hours west of it, the second would still fall on 31 December 2026.
  struct Case {
    std::chrono::system_clock::time_point now;
    const char* year;
  } cases[] = {{utc(2026, 12, 31, 23, 59, 59), "2026"}, {utc(2027, 1, 1, 0, 0, 1), "2027"}};
  auto& env = platform::DeviceEnvironment::current();
  // Searching for an empty string succeeds at position 0, so an empty version would let the find
  // below pass on any text.
  ASSERT_FALSE(env.shortVersion().empty());
  for (auto& c : cases) {
    SCOPED_TRACE(c.year);
    clock.setWallTime(c.now);
    auto about = showAbout();
    EXPECT_EQ(about->versionNumber->text(),
              base::fillFormat(settings::text("About Version"), {env.shortVersion(), env.buildVersion()}));
    EXPECT_NE(about->versionNumber->text().find(env.shortVersion()), std::string::npos);
    ASSERT_TRUE(about->copyrightInfoLabel);
    EXPECT_NE(about->copyrightInfoLabel->text().find(c.year), std::string::npos) << about->copyrightInfoLabel->text();
    EXPECT_EQ(about->copyrightInfoLabel->numberOfLines(), 2);
  }
}

TEST_F(SettingsAboutSupport, WithoutACopyrightLabelTheRestStillShowsAndTheLinksOpen) {
  prefs().setString(settings::kLicenseSiteKey, "https://notices.example.test/");
  auto about = showAbout(false);
  EXPECT_FALSE(about->copyrightInfoLabel);
  EXPECT_FALSE(about->versionNumber->text().empty());
  EXPECT_EQ(about->additionalCopyrightLabel->text(), settings::text("SettingsLicensesKey"));
  EXPECT_EQ(about->additionalAgreementLabel->text(), settings::text("SettingsAgreementsKey"));
  ASSERT_TRUE(driver->tap(about->additionalCopyrightLabel.get()));
  ASSERT_TRUE(driver->tap(about->additionalAgreementLabel.get()));
  driver->advance(500);
  // The whole list is compared, so order and count matter: the licence page first, made of the
  // site preference plus "opensourcelicensing", then the agreement.
  EXPECT_EQ(platform::UrlOpener::shared().refusedURLs(),
            (std::vector<std::string>{"https://notices.example.test/opensourcelicensing",
                                      settings::text("UserAgreementsURL")}));
}

TEST_F(SettingsAboutSupport, SupportMailCarriesTheLogsOrTheAlertSaysThereIsNoAccount) {
  struct Case {
    platform::UserInterfaceIdiom idiom;
    bool mail;
    // Null in the mail case, which expects no alert; the trace then uses "mail" instead.
    const char* messageKey;
  } cases[] = {
      {platform::UserInterfaceIdiom::Phone, false, "AddProfileEmailNotAvailableiPhoneMessageKey"},
      {platform::UserInterfaceIdiom::Pad, false, "AddProfileEmailNotAvailableMessageKey"},
      {platform::UserInterfaceIdiom::Pad, true, nullptr},
  };
  tmp.write("Library/Private/OrvaneLogs/Portivo.log", "a log line\n");
  fs::path outbox = platform::MailComposer::outboxDirectory();
  for (auto& c : cases) {
    SCOPED_TRACE(c.messageKey ? c.messageKey : "mail");
    env().setIdiom(c.idiom);
    fs::create_directories(outbox.parent_path());
    // Clears what an earlier case left, file or directory. The parent is created first because
    // ofstream makes no directories, and without the blocking file a no-mail case would find a
    // usable outbox.
    fs::remove_all(outbox);
    // Nothing can be composed where the outbox cannot be made.
    if (!c.mail) std::ofstream(outbox) << "in the way";
    auto support = std::make_shared<SettingsSupportViewController>();
    show({support});
    ASSERT_TRUE(tapRow(1, 0));
    if (!c.mail) {
      EXPECT_FALSE(support->mailComposer());
      ui::AlertView* alert = driver->visibleAlert();
      ASSERT_TRUE(alert);
      EXPECT_EQ(alert->title(), settings::text("AddProfileEmailNotAvailableTitleKey"));
      EXPECT_EQ(alert->message(), settings::text(c.messageKey));
      ASSERT_TRUE(driver->chooseAlertButton(settings::text("DismissButtonText")));
      driver->advance(500);
      fs::remove(outbox);
      continue;
    }
    EXPECT_FALSE(driver->visibleAlert());
    auto* composer = support->mailComposer();
    ASSERT_TRUE(composer);
    ASSERT_EQ(composer->send(), platform::MailComposeResult::Sent);
    // The file is read before the clock advances, since the screen lets go of its composer then
    // and the raw pointer must not be used after that.
    std::ifstream in(composer->outboxFile());
    std::string mail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(mail.find("Logs.zip"), std::string::npos);
    driver->advance(500);
    EXPECT_FALSE(support->mailComposer()) << "the composer closes whatever the outcome";
  }
}

}  // namespace
