#include "store/counting_gate.h"

#include "store/store_log.h"

bool CountingGate::take() {
  std::unique_lock lk(mu_);
  auto self = std::this_thread::get_id();
  if (records_ && std::find(holders_.begin(), holders_.end(), self) != holders_.end()) {
    STORE_LOG(2, "ERROR: %s taken again by the thread that holds it; refused", name_);
    return false;
  }
  while (count_ == 0) wait(lk);
  --count_;
  if (records_) holders_.push_back(self);
  return true;
}

void CountingGate::release() {
  {
    std::lock_guard lk(mu_);
    if (records_) {
      auto it = std::find(holders_.begin(), holders_.end(), std::this_thread::get_id());
      if (it == holders_.end()) {
        STORE_LOG(2, "ERROR: %s released by a thread that does not hold it; refused", name_);
        return;
      }
      holders_.erase(it);
    }
    ++count_;
  }
  cv_.notify_all();
}

bool CountingGate::heldByCurrentThread() const {
  std::lock_guard lk(mu_);
  return std::find(holders_.begin(), holders_.end(), std::this_thread::get_id()) != holders_.end();
}
