#pragma once
// The phone's own services a remote application can ask for: the dialer,
// alert sounds and vibration. Nothing rings, plays or shakes here: each
// records what it was asked, so tests and drives can see it, and answers as
// the device would.

#include <mutex>
#include <string>
#include <vector>

namespace platform {

class PhoneServices {
 public:
  static PhoneServices& shared();

  // Takes "tel://" addresses on the URL opener: each is recorded and
  // answered with whether this device can dial (yes unless set otherwise).
  void installDialer();
  void setCanDial(bool can);
  std::vector<std::string> dialed() const;

  // A system sound made from a bundle resource, or 0 when the bundle has no
  // such file; played sounds are recorded by their file names.
  unsigned createSystemSound(const std::string& name, const std::string& type);
  void disposeSystemSound(unsigned sound);
  void playAlertSound(unsigned sound);
  std::vector<std::string> soundsPlayed() const;

  void vibrate();
  int vibrations() const;

  // Forgets everything recorded (tests).
  void reset();

 private:
  mutable std::mutex mu_;
  bool canDial_ = true;
  std::vector<std::string> dialed_;
  std::vector<std::string> sounds_;     // by id - 1
  std::vector<std::string> played_;
  int vibrations_ = 0;
};

}  // namespace platform
