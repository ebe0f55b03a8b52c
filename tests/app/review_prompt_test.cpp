// The review prompt on a ManualClock: the trigger's counting window per
// version, the rating view's two roads and the feedback mail in the outbox.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/review/review_prompt.h"
#include "app/usage_events.h"
#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/main_loop.h"
#include "platform/mail_composer.h"
#include "platform/ui/snapshot.h"
#include "platform/url_opener.h"
#include "support/temp_dir.h"

namespace {

// Drives the review trigger and the rating view by hand-set time and simulated taps, then reads
// back what they left in preferences, usage events, the URL opener and the mail outbox. The
// trigger is a process-wide singleton, so the fixture clears the preference domains before a test,
// and its count starts from nothing. Time moves only where a test advances clock_. Work the view
// posts to the main loop runs when a test calls runPending, which has to come before its outcome
// is checked.
class ReviewPrompt : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    platform::HostPrefs::resetDomainsForTesting();
    platform::setClock(&clock_);
  }
  void TearDown() override {
    // Queued work runs first, while the manual clock and the temporary directory still exist;
    // clock_ dies with the fixture, so it is then uninstalled.
    platform::MainLoop::main().runPending();
    platform::setClock(nullptr);
    TempDirTest::TearDown();
  }
  static PortivoReviewTrigger& trigger() { return PortivoReviewTrigger::sharedTrigger(); }
  static int64_t count() { return platform::HostPrefs::standard().integer(PortivoReviewTrigger::kCountKey); }
  static constexpr uint64_t kDayMs = 86400000;
  // Flattens the review events to "key=value" strings in recorded order, so front and back are the
  // earliest and latest report.
  static std::vector<std::string> reviewValues() {
    std::vector<std::string> out;
    for (const auto& e : UsageEvents::shared().events())
      if (e.name == "Portivo Review")
        for (const auto& [k, v] : e.attributes) out.push_back(k + "=" + v);
    return out;
  }
  platform::ManualClock clock_;
};

TEST_F(ReviewPrompt, FiveConnectionsWithinAWeekInviteOnce) {
  trigger().setTrigger();
  EXPECT_EQ(count(), 1);  // the first connection ever
  EXPECT_FALSE(trigger().wasTriggerSetOff());
  // Four more connections a day apart: 1 + 4 = 5 on day four, inside the seven-day window.
  for (int i = 0; i < 4; ++i) {
    clock_.advanceMs(kDayMs);
    trigger().setTrigger();
  }
  EXPECT_EQ(count(), 5);
  EXPECT_TRUE(trigger().wasTriggerSetOff());
  // Asking consumes the answer: the first call returned true, so the invitation cannot come twice.
  EXPECT_FALSE(trigger().wasTriggerSetOff());
  trigger().setTrigger();  // given: counting stops
  EXPECT_EQ(count(), 5);
}

TEST_F(ReviewPrompt, AWindowThatPassedShortStartsAgainAndANewVersionCountsTwo) {
  for (int i = 0; i < 3; ++i) trigger().setTrigger();
  EXPECT_EQ(count(), 3);
  // One second past seven days with only three counted: the next connection opens a new window at
  // 1 instead of making 4.
  clock_.advanceMs(7 * kDayMs + 1000);
  trigger().setTrigger();
  EXPECT_EQ(count(), 1);
  // Five that were never asked about stay due after the window.
  for (int i = 0; i < 4; ++i) trigger().setTrigger();
  clock_.advanceMs(8 * kDayMs);
  trigger().setTrigger();
  EXPECT_EQ(count(), 5);
  EXPECT_TRUE(trigger().wasTriggerSetOff());
  // Another version starts over; its first connection leaves 2.
  platform::HostPrefs::standard().setString(PortivoReviewTrigger::kVersionKey, "v0.0.1 (build 1)");
  // The stored version differs from the running one, so counting resumes although this trigger was
  // already given. The count becomes 2, where empty preferences gave 1, and the current version is
  // stored.
  trigger().setTrigger();
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(platform::HostPrefs::standard().string(PortivoReviewTrigger::kVersionKey),
            PortivoReviewTrigger::currentVersion());
}

TEST_F(ReviewPrompt, LowRatingsOfferFeedbackAndHighOnesTheStore) {
  struct Case {
    int rating;
    const char* title;
    const char* image5;
  } cases[] = {{3, "Tell Us How to Improve", "EmptyStar"}, {4, "Rate Portivo in the Store", "EmptyStar"},
               {5, "Rate Portivo in the Store", "FilledStar"}};
  auto vc = std::make_shared<PortivoReviewViewController>();
  // Selects the "(Pop-up)" wording of the reported events; the feedback test leaves it unset and
  // gets "(Navigation)".
  vc->popUp = true;
  vc->view();
  EXPECT_TRUE(vc->btRateUsOrHateUs()->hidden());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rating);
    vc->starButton(c.rating)->sendActions(platform::ui::kEventTouchUpInside);
    EXPECT_EQ(vc->rating(), c.rating);
    EXPECT_EQ(vc->btRateUsOrHateUs()->titleForState(platform::ui::kStateNormal), c.title);
    EXPECT_FALSE(vc->btRateUsOrHateUs()->hidden());
    // Stars fill up to the rating: at 3 or 4 the fifth stays empty, at 5 it is filled too. The
    // cases end on 5, which the store tap further down relies on.
    EXPECT_EQ(vc->starImageName(c.rating), "FilledStar");
    EXPECT_EQ(vc->starImageName(5), c.image5);
  }
  if (const char* dir = std::getenv("PORTIVO_SCREENS")) {
    platform::ui::Window window;
    window.setRootViewController(vc);
    window.makeKeyAndVisible();
    window.layoutPass();
    platform::ui::writeSnapshot(window, std::string(dir) + "/rating.png");
  }
  // Rating sets the trigger off for this version.
  EXPECT_TRUE(platform::HostPrefs::standard().boolean(PortivoReviewTrigger::kSetOffKey));
  // Five stars: the store's page, which the opener records and refuses here.
  platform::UrlOpener::shared().clearRefusedURLs();
  vc->btRateUsOrHateUs()->sendActions(platform::ui::kEventTouchUpInside);
  EXPECT_EQ(platform::UrlOpener::shared().refusedURLs(),
            std::vector<std::string>{PortivoReviewViewController::kDefaultReviewPage});
  auto values = reviewValues();
  // Three ratings and one dismissal make at least four values; the assertion also guards the
  // indexing below.
  ASSERT_GE(values.size(), 4u);
  EXPECT_EQ(values[0], "Rating (Pop-up)=3 Star Rating");
  EXPECT_EQ(values.back(), "Dismissal (Pop-up)=Going to AppStore Review");
}

TEST_F(ReviewPrompt, TheFeedbackMailCarriesTheDeviceInformation) {
  auto vc = std::make_shared<PortivoReviewViewController>();
  vc->view();
  // Two stars is below the store's threshold of 4, so the button opens a mail composer.
  vc->setRatingTo(2);
  // Cancelling reports nothing.
  vc->btRateUsOrHateUs()->sendActions(platform::ui::kEventTouchUpInside);
  ASSERT_TRUE(vc->mailComposer());
  EXPECT_TRUE(vc->sendingEmail());
  size_t before = reviewValues().size();
  vc->mailComposer()->cancel();
  // The composer's result reaches the view through the main loop; until this runs, sendingEmail is
  // not expected to have cleared.
  platform::MainLoop::main().runPending();
  EXPECT_EQ(reviewValues().size(), before);
  EXPECT_FALSE(vc->sendingEmail());

  // After a cancel the same button must offer a composer again.
  vc->btRateUsOrHateUs()->sendActions(platform::ui::kEventTouchUpInside);
  ASSERT_TRUE(vc->mailComposer());
  ASSERT_EQ(vc->mailComposer()->send(), platform::MailComposeResult::Sent);
  platform::MainLoop::main().runPending();
  EXPECT_EQ(reviewValues().back(), "Dismissal (Navigation)=Sending Feedback");
  std::vector<std::filesystem::path> mails;
  for (const auto& e : std::filesystem::directory_iterator(platform::MailComposer::outboxDirectory()))
    mails.push_back(e.path());
  // Exactly one file: the sent mail is there and the cancelled one left nothing.
  ASSERT_EQ(mails.size(), 1u);
  std::ifstream in(mails[0], std::ios::binary);
  std::string eml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // These searches run on the raw message, so the attachment name, address and rating must appear
  // in it as plain text.
  EXPECT_NE(eml.find("Device Information.txt"), std::string::npos) << eml;
  EXPECT_NE(eml.find("text/plain"), std::string::npos);
  EXPECT_NE(eml.find("portivo-feedback@orvane.com"), std::string::npos);
  EXPECT_NE(eml.find("(2 stars)"), std::string::npos);
}

}  // namespace
