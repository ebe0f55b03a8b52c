#pragma once
// A queue of operations run on named worker threads, at most N at once.
// An operation starts when the queue is not suspended and every operation it
// depends on has finished (run or cancelled). Cancelling never interrupts
// running work: an operation cancelled before it started finishes without
// running; one already running runs to its end.
//
// Dependencies are between operations of the same queue.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class OperationQueue;

class Operation {
 public:
  using Work = std::function<void()>;
  explicit Operation(Work work) : work_(std::move(work)) {}
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Before the operation is added to a queue.
  void addDependency(std::shared_ptr<Operation> operation);
  // Marks it cancelled; one that has not started will not run.
  void cancel();
  bool isCancelled() const { return cancelled_.load(); }
  bool isExecuting() const { return executing_.load(); }
  bool isFinished() const { return finished_.load(); }

 private:
  friend class OperationQueue;
  Work work_;
  std::vector<std::shared_ptr<Operation>> dependencies_;
  std::atomic<bool> cancelled_{false}, executing_{false}, finished_{false};
  std::weak_ptr<struct OperationQueueState> queue_;
};

class OperationQueue {
 public:
  // Worker threads, made as work arrives up to the limit, carry the queue's
  // name (cut to 15 characters).
  OperationQueue(std::string name, int maxConcurrentOperationCount);
  // Cancels what has not started, waits for running work, joins the threads.
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  void addOperation(std::shared_ptr<Operation> operation);
  std::shared_ptr<Operation> addOperation(Operation::Work work);

  // While suspended nothing new starts; running work goes on.
  void setSuspended(bool suspended);
  bool isSuspended() const;
  // Every operation still queued is cancelled and removed without running.
  void cancelAllOperations();
  // Blocks until nothing is queued or running (a suspended queue with work
  // queued never gets there). Refused from one of the queue's own threads.
  bool waitUntilAllOperationsAreFinished();
  // Queued and running operations.
  size_t operationCount() const;
  int maxConcurrentOperationCount() const { return max_; }
  const std::string& name() const { return name_; }
  // The queue whose worker thread is calling, or nullptr.
  static OperationQueue* current();

 private:
  void worker();
  // Under the state's lock: the first queued operation that may start.
  std::shared_ptr<Operation> takeReadyLocked();
  void dropCancelledLocked();
  void spawnWorkerLocked();

  std::string name_;
  int max_;
  std::shared_ptr<OperationQueueState> state_;
  std::vector<std::thread> threads_;  // under the state's lock
};

}  // namespace platform
