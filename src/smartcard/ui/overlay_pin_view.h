#pragma once
// The overlay of everything a card log-on asks or tells: the reader and card
// prompts, the bad, wrong and blocked card messages, PIN entry, the PIN
// check and the wrong-PIN alert. A message line, a details text, a secure
// digits-only PIN field, a spinner and the base's OK and cancel buttons.
// The card UI sets every text once when it makes the view.

#include <memory>
#include <optional>
#include <string>

#include "base/secure.h"
#include "platform/ui/text.h"
#include "smartcard/ui/overlay_view.h"

class OrvOverlayPinView : public OrvOverlayView, public platform::ui::TextFieldDelegate {
 public:
  using CancelAction = std::function<void()>;
  enum SpinnerPosition : int32_t {
    kSpinnerSeparate = 0,
    kSpinnerRightOfPIN = 1,
    kSpinnerLeftOfOK = 2,
    kSpinnerRightOfOK = 3
  };

  OrvOverlayPinView();
  ~OrvOverlayPinView() override;

  void setMessage(const std::string& m);
  void setDetails(const std::string& d);
  const std::string& message() const { return message_; }
  const std::string& details() const { return details_; }
  void setMessageFont(platform::ui::Font f);
  void setDetailsFont(platform::ui::Font f);
  void setPadding(double p) {
    padding_ = p;
    setNeedsLayout();
  }
  void setPinEntryGapFromSides(double g) {
    pinEntryGapFromSides_ = g;
    setNeedsLayout();
  }
  void setDisplaySpinner(bool on);
  bool displaySpinner() const { return indicator_ != nullptr; }
  void setDisplayPinEntry(bool on);
  bool displayPinEntry() const { return displayPinEntry_; }
  void setPinPlaceHolder(const std::string& p);
  void setSpinnerPositionSeparate() { spinnerPosition_ = kSpinnerSeparate; }
  void setSpinnerPositionRightOfPIN() { spinnerPosition_ = kSpinnerRightOfPIN; }
  void setSpinnerPositionLeftOfOK() { spinnerPosition_ = kSpinnerLeftOfOK; }
  void setSpinnerPositionRightOfOK() { spinnerPosition_ = kSpinnerRightOfOK; }

  // The typed PIN, wiped from the field's text once taken.
  base::SecretString pinString() const;
  platform::ui::TextField* pinEntry() const { return pinEntry_.get(); }
  platform::ui::ActivityIndicatorView* indicator() const { return indicator_.get(); }
  // Overwrites the PIN the field holds.
  void wipePin();

  void resetUIElements() override;
  void showPINEntryWithCancel(bool cancel, int attempts, bool clearPIN);
  void showCheckingPINWithCancel(bool cancel, int attempts);
  void showWrongPINAlertWithAttempts(int attempts);
  void showConnectReaderWithCancel(bool cancel, CancelAction action);
  void showInsertCardWithCancel(bool cancel, CancelAction action);
  void showBadCardWithCancel(bool cancel, CancelAction action);
  void showWrongCardWithCancel(bool cancel, CancelAction action);
  void showBlockedCardWithCancel(bool cancel, CancelAction action);

  void okButtonPressed() override;
  void cancelButtonPressed() override;
  bool shouldChangeCharactersInRange(platform::ui::TextField& f, platform::ui::TextRange range,
                                     const std::string& replacement) override;
  bool textFieldShouldReturn(platform::ui::TextField& f) override;

  void layoutSubviews() override;
  // The PIN field while PIN entry is shown, else the view.
  bool becomeFirstResponder() override;

  // The texts, set by the card UI.
  struct Prompt {
    std::string noCancelMessage, noCancelDetails, cancelDetails, cancelButton;
  };
  Prompt connectReader, insertCard, badCard, wrongCard, blockedCard;
  std::string enterPINMessageString, checkingPINMessageString, enterPINattemptsFormatString,
      enterPINoneAttemptString;
  int32_t enterPINAttemptsForMessage = 0;
  std::string enterPINPlaceHolderString, wrongPINalertMessageString, cancelButtonTitleString,
      okButtonTitleString;
  std::string cardBlockedString, cardBlockedHelpString;
  std::optional<platform::ui::Font> defaultButtonFont, otherButtonFont;

 private:
  void updateMessageLabel();
  void updateDetailsLabel();
  void updatePinEntry();
  void showPrompt(const Prompt& p, bool cancel, CancelAction action);
  void showPinItemsWithCancel(bool cancel, int attempts);
  std::string attemptsText(int attempts) const;
  std::shared_ptr<platform::ui::Label> styled(std::shared_ptr<platform::ui::Label> l, const std::string& text,
                                              platform::ui::Font f);

  std::shared_ptr<platform::ui::Label> messageLabel_, detailsLabel_;
  std::shared_ptr<platform::ui::TextField> pinEntry_;
  int32_t spinnerPosition_ = kSpinnerSeparate;
  double padding_ = 4;
  platform::ui::Color textColor_ = platform::ui::Color::black();
  std::shared_ptr<platform::ui::ActivityIndicatorView> indicator_;
  bool displayPinEntry_ = false;
  std::string message_, details_, pinPlaceHolder_;
  double pinEntryGapFromSides_ = 15;
  platform::ui::Font messageFont_ = platform::ui::Font::boldSystem(17);
  platform::ui::Font detailsFont_ = platform::ui::Font::boldSystem(16);
};
