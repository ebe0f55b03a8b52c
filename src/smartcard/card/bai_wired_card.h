#pragma once
// Card presence in the attached readers, watched on a thread of its own with
// SCardGetStatusChange and stopped with SCardCancel. The callback runs on
// that thread after the first check and after every change.

#include <winscard.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The records are pcsc-lite's own, unpacked on Linux (80 bytes on 64-bit):
// the layout the library reads is the compiler's, never a packed copy.
static_assert(offsetof(SCARD_READERSTATE, rgbAtr) == 2 * sizeof(void*) + 3 * sizeof(DWORD) &&
                  sizeof(SCARD_READERSTATE) % alignof(void*) == 0 &&
                  sizeof(SCARD_READERSTATE) - offsetof(SCARD_READERSTATE, rgbAtr) - MAX_ATR_SIZE <
                      alignof(void*),
              "SCARD_READERSTATE is not the unpacked Linux record");

class BAIWiredCard {
 public:
  using CardUpdate = std::function<void(bool cardPresent)>;
  // Readers beyond these are not watched.
  static constexpr size_t kMaxReaders = 10;
  // The first check gives up after this many failed 1000 ms status calls.
  static constexpr int kInitialCheckFailures = 5;

  BAIWiredCard() = default;
  ~BAIWiredCard() { stopMonitoring(); }
  BAIWiredCard(const BAIWiredCard&) = delete;
  BAIWiredCard& operator=(const BAIWiredCard&) = delete;

  // readerError runs on the thread when it ends on a reader error (no
  // list, a first check that gave up, a failed status call), not on a stop.
  bool startMonitoring(CardUpdate cardUpdate, std::function<void()> readerError = {});
  // Ends the thread and releases the context; returns when both are done.
  void stopMonitoring();
  // The thread has ended (or never ran).
  bool threadStoppedPolling() const { return threadStoppedPolling_.load(); }
  // The thread sits in (or is entering) a status call.
  bool isPolling() {
    std::lock_guard lk(mu_);
    return isPolling_;
  }
  // SCardCancel calls the last stop took.
  int lastCancelCount() const { return cancels_; }

  // The reader names of SCardListReaders' multi-string (at most
  // kMaxReaders; a missing final terminator ends the last name at size).
  static std::vector<std::string> splitReaderNames(const char* names, size_t size);
  // Whether any record holds a card; each record's current state becomes
  // its event state (one neither present nor empty counts as empty).
  static bool cardInserted(SCARD_READERSTATE* records, size_t count);

 private:
  void cardStatusCheckRoutine();
  // Empty when the first check failed past its bound or was stopped.
  int initialCardStateCheck(SCARD_READERSTATE* records, size_t count);
  // One status call, marked as polling so a stop can cancel it; false when
  // a stop came first.
  bool statusCall(DWORD timeoutMs, SCARD_READERSTATE* records, size_t count, LONG* rc);

  SCARDCONTEXT context_ = 0;
  CardUpdate cardUpdate_;
  std::function<void()> readerError_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> threadShouldExit_{false};
  bool isPolling_ = false;
  std::atomic<bool> threadStoppedPolling_{true};
  int cancels_ = 0;
  std::thread thread_;
};
