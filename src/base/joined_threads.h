#pragma once
// Threads of one kind of work (a fetch, a server), each joined: a thread
// that has ended is joined at the next start or wait, so none is ever
// detached and an owner can wait until all have ended, everything they
// held let go.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace base {

class JoinedThreads {
 public:
  JoinedThreads() = default;
  JoinedThreads(const JoinedThreads&) = delete;
  JoinedThreads& operator=(const JoinedThreads&) = delete;
  ~JoinedThreads() { joinAll(); }

  void start(std::function<void()> body) {
    std::list<Slot> ended;
    std::lock_guard<std::mutex> lk(mu_);
    takeEnded(&ended);
    slots_.emplace_back();
    auto it = std::prev(slots_.end());
    it->thread = std::thread([this, it, body = std::move(body)]() mutable {
      body();
      body = nullptr;  // what it held, let go before it counts as ended
      {
        std::lock_guard<std::mutex> l(mu_);
        it->ended = true;
      }
      cv_.notify_all();
    });
    // An ended thread only notifies after marking itself under the lock, so
    // joining it here cannot wait on the lock.
    for (auto& s : ended) s.thread.join();
  }
  // True once none runs; every ended one joined.
  bool idle() {
    std::lock_guard<std::mutex> lk(mu_);
    for (auto& s : slots_)
      if (!s.ended) return false;
    return true;
  }
  void joinAll() { waitFor(std::chrono::hours(24 * 365)); }
  // Waits up to bound for all to end and joins them; false (those still
  // running left running, joinable) at the bound.
  bool waitFor(std::chrono::milliseconds bound) {
    std::list<Slot> ended;
    bool all;
    {
      std::unique_lock<std::mutex> lk(mu_);
      all = cv_.wait_for(lk, bound, [this] {
        for (auto& s : slots_)
          if (!s.ended) return false;
        return true;
      });
      takeEnded(&ended);
    }
    for (auto& s : ended) s.thread.join();
    return all;
  }

 private:
  struct Slot {
    std::thread thread;
    bool ended = false;
  };
  void takeEnded(std::list<Slot>* out) {
    for (auto it = slots_.begin(); it != slots_.end();) {
      auto next = std::next(it);
      if (it->ended) out->splice(out->end(), slots_, it);
      it = next;
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<Slot> slots_;
};

}  // namespace base
