#include "sdk/log_capture.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/system_journal.h"
#include "platform/thread.h"
#include "sdk/sdk_log.h"

namespace {

struct CaptureState {
  std::mutex mu;
  std::thread worker;
  std::filesystem::path file;
  std::function<void(const std::string&)> observer;
  bool saidNoJournal = false;
};
// Never destroyed: a capture still running at exit must not end the process.
CaptureState& state() {
  static CaptureState* s = new CaptureState;
  return *s;
}
std::atomic<bool> gCapturing{false};
std::atomic<uint64_t> gCopied{0};

std::filesystem::path journalFile() {
  CaptureState& s = state();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.file;
}

void copyMessage(const platform::SystemJournal& j) {
  std::string message = j.field("MESSAGE");
  if (message.empty()) return;  // a message without text is skipped
  uint64_t usec = j.realtimeUsec();
  std::string line = "NSLog: " + message + ". Time: " + ZoxSdkAslLogCapture::formatTime(double(usec) / 1e6) + ".";
  OrvLog("PORTIVO", 6, 2, __FILE__, __func__, __LINE__, "%s", line.c_str());
  gCopied.fetch_add(1);
  CaptureState& s = state();
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    observer = s.observer;
  }
  if (observer) observer(line);
}

void captureAslLogs() {
  platform::setCurrentThreadName("ZoxSdkLogCapture");
  platform::SystemJournal j(journalFile());
  if (!j.ok()) {
    CaptureState& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    if (!s.saidNoJournal) {
      s.saidNoJournal = true;
      SDK_LOG(3, "System-log capture: no system journal can be read; nothing is copied.");
    }
    return;
  }
  // Only this process's own messages: other programs' logs are not ours to copy.
  j.matchPid(getpid());
  // From the start second on.
  uint64_t startUsec = uint64_t(std::time(nullptr)) * 1000000;
  j.seekRealtimeUsec(startUsec);
  while (gCapturing.load()) {
    while (gCapturing.load() && j.next()) {
      if (j.realtimeUsec() < startUsec) continue;
      copyMessage(j);
    }
    j.wait(200000);
  }
}

}  // namespace

void ZoxSdkAslLogCapture::start() {
  CaptureState& s = state();
  std::lock_guard<std::mutex> lk(s.mu);
  if (gCapturing.exchange(true)) return;
  if (s.worker.joinable()) s.worker.join();
  gCopied = 0;
  s.worker = std::thread(captureAslLogs);
}

void ZoxSdkAslLogCapture::stop() {
  std::thread worker;
  {
    CaptureState& s = state();
    std::lock_guard<std::mutex> lk(s.mu);
    gCapturing = false;
    worker = std::move(s.worker);
  }
  if (worker.joinable()) worker.join();
}

bool ZoxSdkAslLogCapture::isCapturing() { return gCapturing.load(); }

void ZoxSdkAslLogCapture::setJournalFilesForTesting(const std::filesystem::path& file) {
  std::lock_guard<std::mutex> lk(state().mu);
  state().file = file;
}

void ZoxSdkAslLogCapture::setLineObserverForTesting(std::function<void(const std::string&)> observer) {
  std::lock_guard<std::mutex> lk(state().mu);
  state().observer = std::move(observer);
}

uint64_t ZoxSdkAslLogCapture::copiedCount() { return gCopied.load(); }

std::string ZoxSdkAslLogCapture::formatTime(double seconds) {
  time_t whole = time_t(std::floor(seconds));
  int millis = int((seconds - double(whole)) * 1000);
  tm t{};
  localtime_r(&whole, &t);
  char buf[64];
  std::strftime(buf, sizeof buf, "%m/%d/%Y %I:%M:%S", &t);
  char out[80];
  std::snprintf(out, sizeof out, "%s.%03d", buf, millis);
  return out;
}
