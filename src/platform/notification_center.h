#pragma once
// Named notifications with a user-info dictionary. Observers are added and
// removed by token; once removeObserver returns, the observer is not running
// on another thread and gets no new deliveries, so its owner may go.

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class MainLoop;

using UserInfo = std::map<std::string, std::any>;

struct Notification {
  std::string name;
  const void* sender = nullptr;
  UserInfo userInfo;
};

class NotificationCenter {
 public:
  using Token = uint64_t;
  using Observer = std::function<void(const Notification&)>;

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  static NotificationCenter& defaultCenter();

  // An empty name observes every notification; a non-null sender only that
  // sender's. With deliverOn, the observer runs on that loop instead of the
  // posting thread.
  Token addObserver(const std::string& name, Observer observer, const void* sender = nullptr,
                    MainLoop* deliverOn = nullptr);
  void removeObserver(Token token);

  // Delivers on the calling thread (or the observer's loop).
  void post(const std::string& name, const void* sender = nullptr, UserInfo userInfo = {});
  // Delivers from the main loop.
  void postOnMain(const std::string& name, const void* sender = nullptr, UserInfo userInfo = {});

  size_t observerCount() const;
  // Whether an observer of exactly this name is registered (catch-all
  // observers do not count).
  bool hasObserverNamed(const std::string& name) const;

 private:
  struct Entry {
    std::string name;
    const void* sender;
    MainLoop* loop;
    Observer observer;
    std::atomic<bool> alive{true};
    // Held while the observer runs: a removal from another thread waits for
    // the running call; recursive, so an observer may remove itself.
    std::recursive_mutex calling;
  };
  static void deliver(Entry& entry, const Notification& note);

  mutable std::mutex mu_;
  std::map<Token, std::shared_ptr<Entry>> entries_;
  Token next_ = 1;
};

}  // namespace platform
