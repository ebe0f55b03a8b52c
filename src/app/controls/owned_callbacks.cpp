#include "app/controls/owned_callbacks.h"

#include "platform/main_loop.h"

namespace controls {

void Deferred::after(uint64_t ms, std::function<void()> f) {
  std::weak_ptr<bool> alive = alive_;
  auto run = [alive, f = std::move(f)] {
    if (auto a = alive.lock(); a && *a) f();
  };
  if (ms == 0) platform::MainLoop::main().post(std::move(run));
  else platform::MainLoop::main().addTimer(ms, std::move(run));
}

void Observers::add(const std::string& name, std::function<void()> f) {
  tokens_.emplace_back(name, platform::NotificationCenter::defaultCenter().addObserver(
                                 name, [f = std::move(f)](const platform::Notification&) { f(); }));
}

void Observers::remove(const std::string& name) {
  for (auto it = tokens_.begin(); it != tokens_.end();) {
    if (it->first == name) {
      platform::NotificationCenter::defaultCenter().removeObserver(it->second);
      it = tokens_.erase(it);
    } else {
      ++it;
    }
  }
}

void Observers::clear() {
  for (auto& [n, t] : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(t);
  tokens_.clear();
}

}  // namespace controls
