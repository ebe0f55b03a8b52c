#pragma once
// The feedback mail: a help request to support (type 1) or feature ideas
// (any other type), with the device lines in an HTML body and, on request,
// the log folder zipped as "Logs.zip". The support and store-editing screens
// present the composer it fills in.

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/mail_composer.h"

class FeedbackMail {
 public:
  static constexpr int kHelpRequest = 1;
  static constexpr int kFeatureIdeas = 2;
  // The feature-ideas recipient is this setting (standard preferences).
  static constexpr const char* kFeedbackAddressKey = "settings_feedback_address";
  static constexpr const char* kDefaultFeedbackAddress = "portivo-feedback@orvane.com";

  static std::unique_ptr<platform::MailComposer> feedbackMailComposerWithLogs(bool attachLogs, int emailType);
  // The main table's text of key; the English one when localized is false.
  static std::string getStringForKey(const std::string& key, bool localized);
  static std::string getEnglishStringForKey(const std::string& key);
  // Library/Private/OrvaneLogs.
  static std::filesystem::path logFolder();

  bool attachLogs() const { return attachLogs_; }
  void setAttachLogs(bool on) { attachLogs_ = on; }
  int emailType() const { return emailType_; }
  void setEmailType(int type) { emailType_ = type; }
  // The device-integrity answer the application delegate supplies.
  void setJailBroken(bool jailBroken) { jailBroken_ = jailBroken; }

  // "to" (feature ideas only), "subject", "body".
  nlohmann::json iOSEmailComponents() const;
  std::string getEmailBody() const;
  std::string mainBody() const;
  // Adds the zipped log folder to composer.
  void attachLogs(platform::MailComposer& composer) const;

 private:
  bool attachLogs_ = false;
  int emailType_ = kHelpRequest;
  bool jailBroken_ = false;
};
