#include "platform/main_loop.h"
#include "platform/main_loop_idle.h"

#include <atomic>
#include <future>
#include <memory>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/thread.h"

namespace platform {

namespace {
// A condition another thread changes without wake() is seen within these.
constexpr uint64_t kFirstLookNs = 50'000'000, kLastLookNs = 1'000'000'000;
std::atomic<uint64_t> gLateConditions{0};

uint64_t saturatingDeadline(uint64_t nowNs, uint64_t ms) {
  if (ms > (UINT64_MAX - nowNs) / 1'000'000) return UINT64_MAX;
  return nowNs + ms * 1'000'000;
}
}  // namespace

MainLoop::MainLoop(Clock* clock) : clock_(clock), owner_(std::this_thread::get_id()) {}

MainLoop::MainLoop(Clock* clock, MainTag) : clock_(clock), owner_(mainThreadId()) {}

MainLoop::~MainLoop() {
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void MainLoop::signalLocked() {
  if (wakeFd_ < 0) return;
  uint64_t one = 1;
  ssize_t n = ::write(wakeFd_, &one, sizeof one);
  (void)n;  // a full counter still wakes the poll
}

MainLoop::WatchId MainLoop::addWatch(int fd, short events, WatchHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  if (wakeFd_ < 0) wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  WatchId id = nextWatch_++;
  watches_.emplace(id, std::make_shared<Watch>(Watch{fd, events, std::move(handler)}));
  signalLocked();
  cv_.notify_all();
  return id;
}

bool MainLoop::updateWatch(WatchId id, short events) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = watches_.find(id);
  if (it == watches_.end()) return false;
  it->second->events = events;
  signalLocked();
  return true;
}

bool MainLoop::removeWatch(WatchId id) {
  std::lock_guard<std::mutex> lock(mu_);
  return watches_.erase(id) > 0;
}

size_t MainLoop::activeWatches() const {
  std::lock_guard<std::mutex> lock(mu_);
  return watches_.size();
}

void MainLoop::pollWatches(std::unique_lock<std::mutex>& lock, int timeoutMs) {
  std::vector<pollfd> fds;
  std::vector<WatchId> ids;
  fds.push_back({wakeFd_, POLLIN, 0});
  for (auto& [id, w] : watches_) {
    fds.push_back({w->fd, w->events, 0});
    ids.push_back(id);
  }
  sinceWatchPoll_ = 0;
  lock.unlock();
  int n = ::poll(fds.data(), fds.size(), timeoutMs);
  if (n > 0 && (fds[0].revents & POLLIN)) {
    uint64_t count;
    ssize_t r = ::read(wakeFd_, &count, sizeof count);
    (void)r;
  }
  lock.lock();
  if (n <= 0) return;
  for (size_t i = 1; i < fds.size(); ++i)
    if (fds[i].revents) readyWatches_.emplace_back(ids[i - 1], fds[i].revents);
}

namespace {
MainLoop* gMainLoop = nullptr;
// Kept here rather than in the class: only the main loop has them.
std::atomic<uint64_t> gMainWork{0};
MainLoop::Task gBeforeWait;
}  // namespace

MainLoop& MainLoop::main() {
  static MainLoop* loop = gMainLoop = new MainLoop(nullptr, MainTag{});  // lives for the process
  return *loop;
}

uint64_t MainLoop_workCount() { return gMainWork.load(); }

void MainLoop_notWork() {
  if (MainLoop::main().isLoopThread() && gMainWork.load() > 0) --gMainWork;
}

void MainLoop_setBeforeWait(MainLoop::Task observer) { gBeforeWait = std::move(observer); }

namespace {
std::shared_ptr<MainLoop>& threadLoop() {
  thread_local std::shared_ptr<MainLoop> own;
  if (!own) own = std::make_shared<MainLoop>();
  return own;
}
}  // namespace

MainLoop& MainLoop::current() {
  if (std::this_thread::get_id() == mainThreadId()) return main();
  return *threadLoop();
}

std::weak_ptr<MainLoop> MainLoop::currentHandle() {
  if (std::this_thread::get_id() == mainThreadId()) {
    static std::shared_ptr<MainLoop> mainHandle(&main(), [](MainLoop*) {});
    return mainHandle;
  }
  return threadLoop();
}

void MainLoop::post(Task task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.push_back(std::move(task));
    signalLocked();
  }
  cv_.notify_all();
}

MainLoop::TimerId MainLoop::addTimer(uint64_t delayMs, Task task, uint64_t repeatMs) {
  TimerId id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = nextTimer_++;
    uint64_t deadline = saturatingDeadline(clk().monotonicNs(), delayMs);
    timers_.emplace(id, Timer{deadline, repeatMs * 1'000'000, std::move(task)});
    schedule_.emplace(std::make_pair(deadline, id), id);
    signalLocked();
  }
  cv_.notify_all();
  return id;
}

bool MainLoop::cancelTimer(TimerId id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  schedule_.erase(std::make_pair(it->second.deadlineNs, id));
  timers_.erase(it);
  return true;
}

void MainLoop::sync(const Task& task) {
  if (isLoopThread()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  post([&] {
    try {
      task();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  finished.get();
}

uint64_t MainLoop::nextDeadlineLocked() const {
  return schedule_.empty() ? UINT64_MAX : schedule_.begin()->first.first;
}

bool MainLoop::runOne() {
  Task task;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (!watches_.empty() && readyWatches_.empty() && ++sinceWatchPoll_ >= 16) pollWatches(lock, 0);
    while (!readyWatches_.empty()) {
      auto [id, revents] = readyWatches_.front();
      readyWatches_.pop_front();
      auto it = watches_.find(id);
      if (it == watches_.end()) continue;
      // A copy: the handler may remove its own watch.
      std::shared_ptr<Watch> watch = it->second;
      lock.unlock();
      watch->handler(revents);
      return true;
    }
    if (!takeReadyLocked(task)) return false;
  }
  task();
  return true;
}

size_t MainLoop::dueTimersLocked() const {
  const uint64_t now = clk().monotonicNs();
  size_t n = 0;
  for (auto it = schedule_.begin(); it != schedule_.end() && it->first.first <= now; ++it) ++n;
  return n;
}

void MainLoop::takeTaskLocked(Task& task) {
  task = std::move(tasks_.front());
  tasks_.pop_front();
  if (this == gMainLoop) ++gMainWork;
}

bool MainLoop::takeDueTimerLocked(Task& task) {
  if (schedule_.empty() || schedule_.begin()->first.first > clk().monotonicNs()) return false;
  auto first = schedule_.begin();
  TimerId id = first->second;
  schedule_.erase(first);
  auto& timer = timers_.at(id);
  if (timer.repeatNs == 0) {
    task = std::move(timer.task);
    timers_.erase(id);
    if (this == gMainLoop) ++gMainWork;
  } else {
    // Missed periods are coalesced into one firing.
    uint64_t now = clk().monotonicNs();
    uint64_t next = timer.deadlineNs + timer.repeatNs;
    if (next <= now) next = now + timer.repeatNs;
    timer.deadlineNs = next;
    schedule_.emplace(std::make_pair(next, id), id);
    task = timer.task;  // a copy: the callback may cancel its own timer
  }
  return true;
}

// A round takes the tasks queued when it began, then the timers due when
// those are done; what is posted or falls due meanwhile waits for the next
// round. So neither a stream of posts nor one of timers starves the other.
bool MainLoop::takeReadyLocked(Task& task) {
  for (int pass = 0; pass < 2; ++pass) {
    if (!roundBegun_) {
      roundBegun_ = true;
      roundTasks_ = tasks_.size();
      roundTimersCounted_ = false;
    }
    if (roundTasks_ > 0 && !tasks_.empty()) {
      --roundTasks_;
      takeTaskLocked(task);
      return true;
    }
    roundTasks_ = 0;
    if (!roundTimersCounted_) {
      roundTimers_ = dueTimersLocked();
      roundTimersCounted_ = true;
    }
    if (roundTimers_ > 0 && takeDueTimerLocked(task)) {
      --roundTimers_;
      return true;
    }
    roundBegun_ = false;
  }
  return false;
}

size_t MainLoop::runPending() {
  size_t ran = 0;
  // Bound the pass so that a task that reposts itself cannot keep it going.
  size_t budget;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (!watches_.empty()) pollWatches(lock, 0);
    budget = tasks_.size() + schedule_.size() + readyWatches_.size() + 1;
  }
  while (ran < budget && runOne()) ++ran;
  return ran;
}

bool MainLoop::runUntil(const std::function<bool()>& cond, uint64_t timeoutMs) {
  ++depth_;
  const uint64_t deadline = saturatingDeadline(clk().monotonicNs(), timeoutMs);
  bool result = false;
  // How long a wait goes before cond() is looked at again: short while work
  // comes, doubling while nothing does, so that a loop at rest sleeps.
  uint64_t lookNs = kFirstLookNs;
  // Set when the last wait ended only because its look span ran out: a
  // condition true then changed without a wake and was seen late.
  bool lookedAgain = false;
  for (;;) {
    if (cond()) {
      if (lookedAgain) gLateConditions.fetch_add(1, std::memory_order_relaxed);
      result = true;
      break;
    }
    lookedAgain = false;
    if (runOne()) {
      lookNs = kFirstLookNs;
      continue;
    }
    if (this == gMainLoop && gBeforeWait) {
      // A copy: the observer may replace itself.
      Task observer = gBeforeWait;
      observer();
      if (cond()) {
        result = true;
        break;
      }
      if (runOne()) continue;
    }
    std::unique_lock<std::mutex> lock(mu_);
    uint64_t wake = std::min(deadline, nextDeadlineLocked());
    if (clk().monotonicNs() >= deadline && tasks_.empty()) {
      lock.unlock();
      result = cond();
      break;
    }
    // Wake for a posted task, a due timer or the time-out; cond() may also be
    // changed by another thread without a wake(), so look again now and then.
    auto woken = [&] { return !tasks_.empty() || quit_ || wakeRequested_; };
    if (!watches_.empty()) {
      // Descriptors are waited on by poll; the wake descriptor stands for the
      // condition variable. A manual clock is looked at every millisecond.
      int timeoutMs = 1;
      uint64_t lookEnd = 0;
      if (!clk().isManual() && !woken()) {
        uint64_t now = clk().monotonicNs();
        uint64_t until = std::min(wake, now + lookNs);
        if (now + lookNs < wake) lookEnd = until;
        timeoutMs = until <= now ? 0 : int((until - now + 999'999) / 1'000'000);
      } else if (woken()) {
        timeoutMs = 0;
      }
      pollWatches(lock, timeoutMs);
      lookedAgain = lookEnd && !woken() && clk().monotonicNs() >= lookEnd;
    } else if (clk().isManual()) {
      // Manual time moves only when a test says so; look again after a short
      // real slice so that timers and cond() see the new time promptly.
      cv_.wait_for(lock, std::chrono::milliseconds(1), woken);
    } else {
      uint64_t slice = clk().monotonicNs() + lookNs;
      clk().waitUntil(cv_, lock, std::min(wake, slice), woken);
      lookedAgain = slice < wake && !woken() && clk().monotonicNs() >= slice;
    }
    if (!woken()) lookNs = std::min(lookNs * 2, kLastLookNs);
    wakeRequested_ = false;
  }
  --depth_;
  return result;
}

void MainLoop::run() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = false;
  }
  runUntil(
      [this] {
        std::lock_guard<std::mutex> lock(mu_);
        return quit_;
      },
      UINT64_MAX);
  std::lock_guard<std::mutex> lock(mu_);
  quit_ = false;
}

uint64_t MainLoop::lateConditions() { return gLateConditions.load(std::memory_order_relaxed); }

void MainLoop::wake() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    wakeRequested_ = true;
    signalLocked();
  }
  cv_.notify_all();
}

void MainLoop::quit() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
    signalLocked();
  }
  cv_.notify_all();
}

size_t MainLoop::pendingTasks() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tasks_.size();
}

size_t MainLoop::activeTimers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return timers_.size();
}

}  // namespace platform
