/*
 * Records dial, sound and vibration requests in memory under one mutex. Dialed addresses arrive
 * through the URL opener once the handler is installed, while sounds are named by the number
 * returned when they were made. The getters return copies, so a caller can go through one while
 * other threads add more.
 */
#include "platform/phone_services.h"

#include <filesystem>

#include "platform/localized_strings.h"
#include "platform/url_opener.h"

namespace platform {

PhoneServices& PhoneServices::shared() {
  static PhoneServices services;
  return services;
}

void PhoneServices::installDialer() {
  UrlOpener::shared().registerScheme("tel", [this](const std::string& url) {
    std::lock_guard<std::mutex> lock(mu_);
    dialed_.push_back(url);
    return canDial_;
  });
}

void PhoneServices::setCanDial(bool can) {
  std::lock_guard<std::mutex> lock(mu_);
  canDial_ = can;
}

std::vector<std::string> PhoneServices::dialed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dialed_;
}

unsigned PhoneServices::createSystemSound(const std::string& name, const std::string& type) {
  std::error_code ec;
  std::filesystem::path file = LocalizedStrings::main().resourceDirectory() / "sounds" / (name + "." + type);
  // The error_code overload turns a filesystem error into 0 instead of an exception.
  if (!std::filesystem::is_regular_file(file, ec)) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  sounds_.push_back(file.filename().string());
  // The id is the new length: the first sound gets 1, and 0 stays free for failure.
  return unsigned(sounds_.size());
}

void PhoneServices::disposeSystemSound(unsigned sound) {
  std::lock_guard<std::mutex> lock(mu_);
  // Blanked, not erased: after disposing 1 of two sounds, id 2 still finds its name at index 1.
  if (sound >= 1 && sound <= sounds_.size()) sounds_[sound - 1].clear();
}

void PhoneServices::playAlertSound(unsigned sound) {
  std::lock_guard<std::mutex> lock(mu_);
  if (sound >= 1 && sound <= sounds_.size() && !sounds_[sound - 1].empty()) played_.push_back(sounds_[sound - 1]);
}

std::vector<std::string> PhoneServices::soundsPlayed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return played_;
}

void PhoneServices::vibrate() {
  std::lock_guard<std::mutex> lock(mu_);
  ++vibrations_;
}

int PhoneServices::vibrations() const {
  std::lock_guard<std::mutex> lock(mu_);
  return vibrations_;
}

// sounds_ is kept, so ids handed out earlier still work.
void PhoneServices::reset() {
  std::lock_guard<std::mutex> lock(mu_);
  canDial_ = true;
  dialed_.clear();
  played_.clear();
  vibrations_ = 0;
}

}  // namespace platform
