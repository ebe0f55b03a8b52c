#pragma once
// The audio access mask plug-in channels are told about, and the key
// store's PIN callback, which hands over the PIN the smart-card interface
// holds.

#include <atomic>
#include <cstdint>
#include <mutex>

class RXPVirtualChannelSecurityController {
 public:
  static constexpr uint32_t kDefaultMask = 0x7FFFFFFF;
  static constexpr uint32_t kGrantedMask = 0x017F000F;
  static constexpr int32_t kMaskInformationClass = 18;

  // The mask starts from the stored "AudioSecurityPermission".
  RXPVirtualChannelSecurityController();
  void requestAudioSecurityAccess();
  void resetAudioSecurityAccess();
  // Tells "ORVCAM " and "DADAZ  " (names matched exactly) of the mask.
  void notifyAudioSecurityAccessChange();

  uint32_t audioAccessMask() const { return audioAccessMask_; }
  void setAudioAccessMask(uint32_t mask) { audioAccessMask_ = mask; }
  bool requestingAudioAccess() const { return requestingAudioAccess_; }
  void setRequestingAudioAccess(bool v) { requestingAudioAccess_ = v; }
  std::mutex& audioLock() { return audioLock_; }

 private:
  std::atomic<uint32_t> audioAccessMask_;
  std::atomic<bool> requestingAudioAccess_{false};
  std::mutex audioLock_;
};

// The key store's password callback: a malloc'd UTF-8 copy of the held PIN
// in *out (the key store wipes and frees it), nothing when none is held;
// 0, or 1 when no memory could be had.
int SmartCardKeystorePasswordCb(char** out, void* userData);
