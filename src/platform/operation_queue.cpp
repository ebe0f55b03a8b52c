/*
 * Runs queued operations on worker threads that are started as work arrives. addOperation queues
 * an operation and may start a worker; each worker takes the first ready operation, runs it
 * unlocked, marks it finished and wakes the others. The queue, its counters and its flags live in
 * OperationQueueState under one mutex, and methods ending in Locked need that mutex held.
 * Operations keep only a weak pointer to that state, so cancelling one after its queue is gone
 * touches nothing but its own flag.
 */
#include "platform/operation_queue.h"

#include <algorithm>

#include "platform/thread.h"

namespace platform {

struct OperationQueueState {
  std::mutex mu;
  std::condition_variable cv;       // workers: something may have become ready
  std::condition_variable idle;     // waiters: an operation finished
  std::deque<std::shared_ptr<Operation>> queued;
  int running = 0;
  int idleWorkers = 0;  // workers waiting for work
  bool suspended = false;
  bool stopping = false;
};

namespace {
thread_local OperationQueue* tCurrent = nullptr;
}

void Operation::addDependency(std::shared_ptr<Operation> operation) {
  // An operation that waited on itself could never start, so that is ignored like null.
  if (operation && operation.get() != this) dependencies_.push_back(std::move(operation));
}

void Operation::cancel() {
  cancelled_ = true;
  if (auto q = queue_.lock()) {
    // A queued operation waiting on others may now be dropped.
    std::lock_guard lk(q->mu);
    q->cv.notify_all();
  }
}

// A limit below 1 becomes 1, so that at least one worker can exist.
OperationQueue::OperationQueue(std::string name, int maxConcurrentOperationCount)
    : name_(std::move(name)), max_(std::max(1, maxConcurrentOperationCount)),
      state_(std::make_shared<OperationQueueState>()) {
  threads_.reserve(size_t(max_));
}

OperationQueue::~OperationQueue() {
  cancelAllOperations();
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(state_->mu);
    state_->stopping = true;
    // Once stopping is set no worker is added, so the swapped list is complete. The joins happen
    // outside the lock because workers need it to leave.
    threads.swap(threads_);
  }
  state_->cv.notify_all();
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

OperationQueue* OperationQueue::current() { return tCurrent; }

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
  if (!operation) return;
  operation->queue_ = state_;
  {
    std::lock_guard lk(state_->mu);
    state_->queued.push_back(std::move(operation));
    spawnWorkerLocked();
  }
  state_->cv.notify_all();
}

std::shared_ptr<Operation> OperationQueue::addOperation(Operation::Work work) {
  auto op = std::make_shared<Operation>(std::move(work));
  addOperation(op);
  return op;
}

void OperationQueue::setSuspended(bool suspended) {
  {
    std::lock_guard lk(state_->mu);
    state_->suspended = suspended;
  }
  state_->cv.notify_all();
}

bool OperationQueue::isSuspended() const {
  std::lock_guard lk(state_->mu);
  return state_->suspended;
}

void OperationQueue::cancelAllOperations() {
  {
    std::lock_guard lk(state_->mu);
    // Sets the flag directly: cancel() would lock the same mutex again and deadlock.
    for (auto& op : state_->queued) op->cancelled_ = true;
    dropCancelledLocked();
  }
  state_->cv.notify_all();
  state_->idle.notify_all();
}

void OperationQueue::dropCancelledLocked() {
  auto& q = state_->queued;
  for (auto it = q.begin(); it != q.end();) {
    // A dropped operation counts as finished, which lets its dependants start.
    if ((*it)->cancelled_) {
      (*it)->finished_ = true;
      it = q.erase(it);
    } else {
      ++it;
    }
  }
}

bool OperationQueue::waitUntilAllOperationsAreFinished() {
  // The calling worker's own operation counts as running, so waiting here would never end.
  if (tCurrent == this) return false;
  std::unique_lock lk(state_->mu);
  state_->idle.wait(lk, [this] {
    dropCancelledLocked();
    return state_->queued.empty() && state_->running == 0;
  });
  return true;
}

size_t OperationQueue::operationCount() const {
  std::lock_guard lk(state_->mu);
  return state_->queued.size() + size_t(state_->running);
}

std::shared_ptr<Operation> OperationQueue::takeReadyLocked() {
  dropCancelledLocked();
  if (state_->suspended || state_->running >= max_) return nullptr;
  auto& q = state_->queued;
  // A blocked operation does not hold up those behind it: with A waiting on B and the queue A, B,
  // the worker takes B.
  for (auto it = q.begin(); it != q.end(); ++it) {
    auto& deps = (*it)->dependencies_;
    bool ready = std::all_of(deps.begin(), deps.end(), [](const auto& d) { return d->isFinished(); });
    if (!ready) continue;
    auto op = *it;
    q.erase(it);
    return op;
  }
  return nullptr;
}

void OperationQueue::spawnWorkerLocked() {
  // Workers are made as work arrives, up to the limit; each one that starts
  // work makes the next when more is queued.
  if (state_->stopping || state_->idleWorkers > 0 || threads_.size() >= size_t(max_)) return;
  // Counted as idle before the thread runs, so a quick second add does not start another. With a
  // limit of 2 and two quick adds, the first worker takes one operation, drops the count to 0 and
  // starts the second worker.
  ++state_->idleWorkers;
  threads_.emplace_back([this] { worker(); });
}

void OperationQueue::worker() {
  setCurrentThreadName(name_);
  tCurrent = this;
  std::unique_lock lk(state_->mu);
  for (;;) {
    std::shared_ptr<Operation> op;
    // Stopping is tested first, so op stays null then and the worker leaves.
    state_->cv.wait(lk, [&] { return state_->stopping || (op = takeReadyLocked()) != nullptr; });
    if (!op) return;
    --state_->idleWorkers;
    ++state_->running;
    if (!state_->queued.empty()) spawnWorkerLocked();
    op->executing_ = true;
    // Work runs unlocked, so it may add operations or query the queue.
    lk.unlock();
    if (op->work_) op->work_();
    op->work_ = nullptr;  // lets go of what the work captured
    lk.lock();
    op->executing_ = false;
    op->finished_ = true;
    --state_->running;
    ++state_->idleWorkers;
    // Its dependants may start, and waiters may be done.
    state_->cv.notify_all();
    state_->idle.notify_all();
  }
}

}  // namespace platform
