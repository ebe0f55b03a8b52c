#pragma once
// The system's events an application hears on a tablet, from this desktop's
// sources, watched on the main loop: the screen locked and unlocked
// (logind's Lock and Unlock of this login session on the system bus), the
// memory running short (the kernel's pressure stall information for memory)
// and the wall clock set (a timer the kernel cancels when the clock is set).

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct SystemEventHandlers {
  std::function<void()> locked;
  std::function<void()> unlocked;
  std::function<void()> memoryWarning;
  std::function<void()> timeChanged;
};

class SystemEvents {
 public:
  // Starts every source it can have; the main loop must run.
  explicit SystemEvents(SystemEventHandlers handlers);
  ~SystemEvents();
  SystemEvents(const SystemEvents&) = delete;
  SystemEvents& operator=(const SystemEvents&) = delete;

  // The sources it could not have, each with why ("logind: ...").
  const std::vector<std::string>& missing() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
