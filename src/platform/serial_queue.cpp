#include "platform/serial_queue.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>

#include "platform/thread.h"

namespace platform {

namespace {
thread_local SerialQueue* tCurrent = nullptr;
}

SerialQueue::SerialQueue(std::string name, Clock* clock) : name_(std::move(name)), clock_(clock) {
  thread_ = std::thread([this] { loop(); });
}

SerialQueue::SerialQueue(std::string name, Task afterEach)
    : name_(std::move(name)), clock_(nullptr), afterEach_(std::move(afterEach)) {
  thread_ = std::thread([this] { loop(); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    if (parked_) kick();
  }
  cv_.notify_all();
  if (isCurrent()) {
    // The loop would go on using members of a destroyed object.
    std::fprintf(stderr, "SerialQueue %s destroyed from its own thread\n", name_.c_str());
    std::abort();
  }
  if (thread_.joinable()) thread_.join();
  if (epollFd_ >= 0) ::close(epollFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void SerialQueue::kick() {
  uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

void SerialQueue::watchReadable(int fd, std::function<bool()> onReadable) {
  std::unique_lock<std::mutex> lock(mu_);
  if (fd >= 0 && epollFd_ < 0) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    // Edge-triggered: every kick is an edge of its own, so the waiting
    // thread need not read the count back (one system call less a wake-up).
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.fd = wakeFd_;
    if (wakeFd_ < 0 || epollFd_ < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0) {
      if (epollFd_ >= 0) ::close(epollFd_);
      if (wakeFd_ >= 0) ::close(wakeFd_);
      epollFd_ = wakeFd_ = -1;
    }
  }
  // A closed descriptor has left the set by itself.
  if (watchFd_ >= 0) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, watchFd_, nullptr);
  watchFd_ = -1;
  if (fd >= 0 && epollFd_ >= 0) {
    // Exclusive: of the threads that wait on it so, one is woken per arrival,
    // the earliest added first while it waits.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.fd = fd;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) == 0) watchFd_ = fd;
  }
  // Without a set the queue only waits on its condition.
  onReadable_ = watchFd_ >= 0 ? std::move(onReadable) : nullptr;
  const uint64_t gen = ++watchGen_;
  watchPaused_ = false;
  if (parked_) kick();
  cv_.notify_all();
  if (isCurrent()) return;
  // The descriptor may be closed once this returns: the thread must be out
  // of any wait on it and out of its callback (a later watch may be on).
  cv_.wait(lock, [&] { return !(parked_ && parkedGen_ < gen) && !(watchRunning_ && runningGen_ < gen); });
}

void SerialQueue::waitOnWatch(std::unique_lock<std::mutex>& lock) {
  const int fd = watchFd_;
  const uint64_t gen = watchGen_;
  parked_ = true;
  parkedGen_ = gen;
  lock.unlock();
  epoll_event events[2];
  int n = ::epoll_wait(epollFd_, events, 2, -1);
  bool readable = false;
  for (int i = 0; i < n; ++i) readable = readable || events[i].data.fd == fd;
  lock.lock();
  parked_ = false;
  const bool current = gen == watchGen_ && watchFd_ >= 0 && !stopping_;
  // Read even with tasks queued meanwhile: the exclusive wake-up came to
  // this thread alone, and a delayed task next would keep it off the
  // descriptor while no other waiter was told.
  if (readable && current) {
    std::function<bool()> fn = onReadable_;
    watchRunning_ = true;
    runningGen_ = gen;
    lock.unlock();
    const bool took = fn();
    fn = nullptr;
    lock.lock();
    watchRunning_ = false;
    if (!took && gen == watchGen_) watchPaused_ = true;
  }
  cv_.notify_all();  // a watchReadable caller may wait for this
}

SerialQueue* SerialQueue::current() { return tCurrent; }

void SerialQueue::async(Task task) {
  bool parked;
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.push_back(std::move(task));
    parked = parked_;
  }
  // Kicked outside the lock: the woken thread's first step is to take it,
  // and kicked under it, it woke only to wait for the poster again. The task
  // is queued already, so a thread about to park sees it first.
  if (parked) kick();
  cv_.notify_all();
}

bool SerialQueue::sync(const Task& task) {
  if (isCurrent()) return false;
  const bool fromMain = isMainThread();
  if (fromMain) ++mainWaiters_;
  std::promise<void> done;
  auto finished = done.get_future();
  async([&] {
    try {
      task();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  finished.wait();
  if (fromMain) --mainWaiters_;
  finished.get();
  return true;
}

void SerialQueue::after(uint64_t delayMs, Task task) {
  bool parked;
  {
    std::lock_guard<std::mutex> lock(mu_);
    delayed_.emplace(clk().monotonicNs() + delayMs * 1'000'000, std::move(task));
    parked = parked_;
  }
  if (parked) kick();  // outside the lock, as for async
  cv_.notify_all();
}

void SerialQueue::loop() {
  setCurrentThreadName(name_);
  tCurrent = this;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // Delayed tasks that fell due join the FIFO in deadline order. The clock
    // is read only while one waits: a test's clock may go as soon as its last
    // task has run, and the thread would still be on its way here.
    if (!delayed_.empty()) {
      uint64_t now = clk().monotonicNs();
      while (!delayed_.empty() && delayed_.begin()->first <= now) {
        tasks_.push_back(std::move(delayed_.begin()->second));
        delayed_.erase(delayed_.begin());
      }
    }
    if (!tasks_.empty()) {
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // release captures outside the lock
      if (afterEach_) afterEach_();
      lock.lock();
      watchPaused_ = false;
      continue;
    }
    if (stopping_) break;
    uint64_t wake = delayed_.empty() ? UINT64_MAX : delayed_.begin()->first;
    if (wake == UINT64_MAX && watchFd_ >= 0 && !watchPaused_) {
      waitOnWatch(lock);
    } else if (wake == UINT64_MAX) {
      cv_.wait(lock, [&] {
        return stopping_ || !tasks_.empty() || !delayed_.empty() || (watchFd_ >= 0 && !watchPaused_);
      });
    } else {
      size_t delayedCount = delayed_.size();
      clk().waitUntil(cv_, lock, wake,
                      [&] { return stopping_ || !tasks_.empty() || delayed_.size() != delayedCount; });
    }
  }
  tCurrent = nullptr;
}

}  // namespace platform
