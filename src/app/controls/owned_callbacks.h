#pragma once
// Callbacks that end with the screen that set them up: later calls on the
// main loop, and notification observers. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/notification_center.h"

namespace controls {

// Calls that run later on the main loop only while their owner lives.
class Deferred {
 public:
  Deferred() : alive_(std::make_shared<bool>(true)) {}
  ~Deferred() { *alive_ = false; }
  void after(uint64_t ms, std::function<void()> f);
  void async(std::function<void()> f) { after(0, std::move(f)); }

 private:
  std::shared_ptr<bool> alive_;
};

// Observers removed with their owner.
class Observers {
 public:
  ~Observers() { clear(); }
  void add(const std::string& name, std::function<void()> f);
  void remove(const std::string& name);
  void clear();

 private:
  std::vector<std::pair<std::string, platform::NotificationCenter::Token>> tokens_;
};

}  // namespace controls
