#include "sdk/session_screen.h"

#include <mutex>
#include <unordered_set>

namespace {

struct Registry {
  std::mutex mu;
  std::unordered_set<const void*> screens;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives screens destroyed at exit
  return *r;
}

}  // namespace

SessionScreen::SessionScreen() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lk(r.mu);
  r.screens.insert(static_cast<const void*>(this));
}

SessionScreen::~SessionScreen() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lk(r.mu);
  r.screens.erase(static_cast<const void*>(this));
}

SessionScreen* SessionScreen::fromHandle(const void* handle) {
  if (!handle) return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> lk(r.mu);
  return r.screens.count(handle) ? static_cast<SessionScreen*>(const_cast<void*>(handle)) : nullptr;
}
