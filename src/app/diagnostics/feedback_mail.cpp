#include "app/diagnostics/feedback_mail.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/format_text.h"
#include "platform/device_environment.h"
#include "platform/host_paths.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "runtime/log/orv_log.h"
#include "sdk/device_details.h"

namespace fs = std::filesystem;

#define FEEDBACK_LOG(level, format, ...)                                                           \
  do {                                                                                             \
    if (OrvLogGetLogLevel() >= (level))                                                            \
      OrvLog("FeedbackMail", (level), 1, __FILE__, __func__, __LINE__, format __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

namespace {

std::string text(const std::string& key) { return FeedbackMail::getStringForKey(key, true); }

std::string line(const std::string& key, const std::string& value) { return base::fillFormat(text(key), {value}); }

std::string megabytes(uint32_t mb) { return base::fillFormat(text("EmailBodyMemoryFormat"), {std::to_string(mb)}); }

std::optional<std::vector<uint8_t>> readFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string FeedbackMail::getStringForKey(const std::string& key, bool localized) {
  return localized ? platform::localizedString(key) : getEnglishStringForKey(key);
}

// The bundle ships its English tables only, so both answer the same table.
std::string FeedbackMail::getEnglishStringForKey(const std::string& key) { return platform::localizedString(key); }

fs::path FeedbackMail::logFolder() { return platform::HostPaths::privateFiles() / "OrvaneLogs"; }

std::string FeedbackMail::mainBody() const {
  return text(emailType_ == kHelpRequest ? "RequestHelpFromSupportMailBodyTemplate"
                                         : "SendFeatureIdeasToOrvaneMailBodyTemplate");
}

std::string FeedbackMail::getEmailBody() const {
  std::vector<std::string> lines = {
      mainBody(),
      line("EmailBodyDeviceModel", ZoxSdkDevice::platform()),
      line("EmailBodyOSVersion", platform::DeviceEnvironment::current().systemVersion()),
      line("EmailBodyPortivoVersion", platform::DeviceEnvironment::current().shortVersion()),
      line("EmailBodyIsJailBroken", text(jailBroken_ ? "YesButtonText" : "NoButtonText")),
      line("EmailBodyApplicationMemory", megabytes(ZoxSdkDevice::applicationMemory())),
      line("EmailBodyFreeMemory", megabytes(ZoxSdkDevice::freeMemory())),
      line("EmailBodyTotalMemory", megabytes(ZoxSdkDevice::totalMemory())),
  };
  // One placeholder per line, the main text included, so no device line is dropped.
  return base::fillFormat(
      "%@ <br />  " "%@ <br />  %@  <br /> %@  <br />  %@ <br />  %@ <br />  %@ <br />  %@ <br /> %@ <br />",
                    lines);
}

nlohmann::json FeedbackMail::iOSEmailComponents() const {
  nlohmann::json c = nlohmann::json::object();
  if (emailType_ == kHelpRequest) {
    c["subject"] = text("SettingsRequestHelpFromSupportLabelKey");
  } else {
    c["to"] = nlohmann::json::array(
        {platform::HostPrefs::standard().string(kFeedbackAddressKey, kDefaultFeedbackAddress)});
    c["subject"] = text("EmailSubjectForFeatureIdeasToOrvane");
  }
  c["body"] = getEmailBody();
  return c;
}

void FeedbackMail::attachLogs(platform::MailComposer& composer) const {
  fs::path folder = logFolder();
  std::string zipPath = folder.string() + ".zip";
  std::error_code ec;
  if (OrvLogManager::createZippedLogFiles(fs::is_directory(folder, ec) ? folder.string() : std::string(), zipPath)) {
    if (auto bytes = readFile(zipPath)) {
      FEEDBACK_LOG(4, "Archiving Success");
      composer.addAttachmentData(std::move(*bytes), "application/zip", "Logs.zip");
      return;
    }
  }
  FEEDBACK_LOG(2, "Archiving Failed");
  std::vector<std::string> names;
  if (fs::is_directory(folder, ec))
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  if (names.empty()) return;
  // The plain file goes under its own name: it is no archive.
  if (auto bytes = readFile(folder / names.back()))
    composer.addAttachmentData(std::move(*bytes), "text/plain", names.back());
}

std::unique_ptr<platform::MailComposer> FeedbackMail::feedbackMailComposerWithLogs(bool attachLogs, int emailType) {
  auto composer = std::make_unique<platform::MailComposer>();
  FeedbackMail mail;
  mail.setAttachLogs(attachLogs);
  mail.setEmailType(emailType);
  nlohmann::json c = mail.iOSEmailComponents();
  if (c.contains("to")) composer->setToRecipients(c["to"].get<std::vector<std::string>>());
  composer->setSubject(c["subject"].get<std::string>());
  composer->setMessageBody(c["body"].get<std::string>(), true);
  if (mail.attachLogs()) mail.attachLogs(*composer);
  return composer;
}
