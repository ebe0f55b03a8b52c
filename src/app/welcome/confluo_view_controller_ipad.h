#pragma once
// The meeting screen (ConfluoViewController_iPad): a meeting number typed in
// groups of three digits ("123-456-789") joins the meeting in the separate
// meeting application through its URL scheme; where that scheme cannot be
// opened, a panel offers the application's store page (a setting). Shown
// in a popover from the launch pad's Meeting button. Main thread only.

#include <memory>
#include <string>

#include "platform/ui/controllers.h"
#include "platform/ui/text.h"

namespace meeting {
inline constexpr const char* kLayout = "ConfluoViewController_iPad";
inline constexpr const char* kJoinPrefix = "Confluo://JXLaunch?Action=Join&MeetingID=";
inline constexpr const char* kProbeURL = "Confluo://JXLaunch?Action=Join&MeetingID=123456789";
inline constexpr const char* kTitleImage = "logo_cfl.png";
// The meeting application's store page; no built-in value.
inline constexpr const char* kStorePageKey = "settings_meeting_app_store_page";
inline constexpr size_t kMaxTextLength = 11;
inline constexpr double kWidth = 628, kHeight = 317, kCornerRadius = 7;
}  // namespace meeting

class ConfluoViewController_iPad : public platform::ui::ViewController, public platform::ui::TextFieldDelegate {
 public:
  std::shared_ptr<platform::ui::View> downloadConfluo;
  std::shared_ptr<platform::ui::TextField> meetingId;
  std::shared_ptr<platform::ui::Label> invalidMeetingId;
  std::shared_ptr<platform::ui::View> groupView;
  std::shared_ptr<platform::ui::Button> joinButton, storeButton;

  ConfluoViewController_iPad();
  ~ConfluoViewController_iPad() override;
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  platform::ui::Size contentSizeForViewInPopoverView() const { return {meeting::kWidth, meeting::kHeight}; }

  void joinMeeting();
  void openAppStore();
  bool shouldChangeCharactersInRange(platform::ui::TextField& f, platform::ui::TextRange range,
                                     const std::string& replacement) override;
  bool handleMeetingIDTextChangeInRange(platform::ui::TextRange range, const std::string& replacement);
};
