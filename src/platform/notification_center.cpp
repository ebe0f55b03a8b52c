/*
 * Passes named notifications to registered observers, either on the posting thread or through an
 * observer's own loop. post collects the matching entries under the center's lock, releases it,
 * and only then delivers. Each entry has its own lock and alive flag, which deliver and
 * removeObserver share, so a removal and a running call cannot overlap across threads.
 */
#include "platform/notification_center.h"

#include "platform/main_loop.h"

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  static auto* center = new NotificationCenter;  // lives for the process
  return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Observer observer,
                                                          const void* sender, MainLoop* deliverOn) {
  auto entry = std::make_shared<Entry>();
  entry->name = name;
  entry->sender = sender;
  entry->loop = deliverOn;
  entry->observer = std::move(observer);
  std::lock_guard<std::mutex> lock(mu_);
  Token token = next_++;
  entries_.emplace(token, std::move(entry));
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  std::shared_ptr<Entry> entry;
  {
    // This lock is let go before waiting on the entry: a running observer may itself call the
    // center, and holding both would deadlock.
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(token);
    if (it == entries_.end()) return;
    entry = std::move(it->second);
    entries_.erase(it);
  }
  // A post on another thread may have picked the entry up already.
  std::lock_guard<std::recursive_mutex> calling(entry->calling);
  entry->alive = false;
}

void NotificationCenter::deliver(Entry& entry, const Notification& note) {
  std::lock_guard<std::recursive_mutex> calling(entry.calling);
  // Checked again under the entry's lock, as a removal may have come between the post and a queued
  // delivery.
  if (entry.alive) entry.observer(note);
}

void NotificationCenter::post(const std::string& name, const void* sender, UserInfo userInfo) {
  // The copied pointers keep entries alive while observers add or remove others. Matches come in
  // token order, which is the order of registration.
  std::vector<std::shared_ptr<Entry>> targets;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [token, entry] : entries_) {
      if (!entry->name.empty() && entry->name != name) continue;
      if (entry->sender && entry->sender != sender) continue;
      targets.push_back(entry);
    }
  }
  auto note = std::make_shared<Notification>(Notification{name, sender, std::move(userInfo)});
  for (auto& entry : targets) {
    if (!entry->alive) continue;
    if (entry->loop && !entry->loop->isLoopThread()) {
      // The closure shares the entry and the note, so both last until the loop gets to it.
      entry->loop->post([entry, note] { deliver(*entry, *note); });
    } else {
      deliver(*entry, *note);
    }
  }
}

void NotificationCenter::postOnMain(const std::string& name, const void* sender, UserInfo userInfo) {
  MainLoop::main().post([this, name, sender, info = std::move(userInfo)]() mutable {
    post(name, sender, std::move(info));
  });
}

size_t NotificationCenter::observerCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

bool NotificationCenter::hasObserverNamed(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [token, entry] : entries_)
    if (entry->name == name) return true;
  return false;
}

}  // namespace platform
