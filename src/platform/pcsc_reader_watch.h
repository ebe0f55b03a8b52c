#pragma once
// Watches the readers of the system's PC/SC service (pcscd) through its
// plug-and-play reader and reports each reader that comes or goes, by name,
// on the watch's own thread. Readers present at the start count as come.
// After each listing (and when the service goes away) the optional listed
// call follows the reports, so a user learns "no reader" as well.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace platform {

class PcscReaderWatch {
 public:
  using Handler = std::function<void(const std::string& reader, bool attached)>;
  using Listed = std::function<void()>;

  PcscReaderWatch() = default;
  ~PcscReaderWatch() { stop(); }
  PcscReaderWatch(const PcscReaderWatch&) = delete;
  PcscReaderWatch& operator=(const PcscReaderWatch&) = delete;

  // False when pcscd does not answer; the watch then does not run, and
  // whyNotStarted() names pcsc-lite's answer.
  bool start(Handler handler, Listed listed = {});
  std::string whyNotStarted() const { return whyNotStarted_; }
  // Ends the watch and waits for its thread; no report follows. Safe twice.
  void stop();
  bool running() const { return thread_.joinable(); }
  // The watch's thread has ended by itself (the service went away).
  bool ended() const;
  // The readers reported attached and not yet detached.
  std::set<std::string> readers() const;

 private:
  void watch();
  void update();

  Handler handler_;
  Listed listed_;
  long context_ = 0;  // pcsc-lite's SCARDCONTEXT
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool exited_ = false;
  std::set<std::string> readers_;
  std::string whyNotStarted_;
};

}  // namespace platform
