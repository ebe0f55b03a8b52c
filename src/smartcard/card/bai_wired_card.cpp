#include "smartcard/card/bai_wired_card.h"

#include <cstring>

#include "platform/thread.h"
#include "smartcard/diva/diva_log.h"

namespace {
// SCardCancel calls a stop makes before it takes the context away instead
// (a status call that never wakes is a broken service).
constexpr int kMaxCancels = 200;
}  // namespace

std::vector<std::string> BAIWiredCard::splitReaderNames(const char* names, size_t size) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < size && names[at] != '\0' && out.size() < kMaxReaders) {
    const void* end = std::memchr(names + at, '\0', size - at);
    size_t len = end ? static_cast<const char*>(end) - (names + at) : size - at;
    out.emplace_back(names + at, len);
    at += len + 1;
  }
  return out;
}

bool BAIWiredCard::cardInserted(SCARD_READERSTATE* records, size_t count) {
  bool present = false;
  for (size_t i = 0; i < count; ++i) {
    DWORD event = records[i].dwEventState;
    if (event & SCARD_STATE_PRESENT)
      present = true;
    else if (!(event & SCARD_STATE_EMPTY))
      event = SCARD_STATE_EMPTY;
    // The changed bit is the call's news, not a state to wait from.
    records[i].dwCurrentState = event & ~DWORD(SCARD_STATE_CHANGED);
  }
  return present;
}

bool BAIWiredCard::startMonitoring(CardUpdate cardUpdate, std::function<void()> readerError) {
  static const char* fn = "-[BAIWiredCard startMonitoring:]";
  if (thread_.joinable()) return false;
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
    DIVA_LOG(kDivaLogWarning, fn, "Failed to create smart card context.");
    context_ = 0;
    threadStoppedPolling_ = true;
    return false;
  }
  context_ = context;
  cardUpdate_ = std::move(cardUpdate);
  readerError_ = std::move(readerError);
  threadShouldExit_ = false;
  threadStoppedPolling_ = false;
  thread_ = std::thread([this] { cardStatusCheckRoutine(); });
  return true;
}

bool BAIWiredCard::statusCall(DWORD timeoutMs, SCARD_READERSTATE* records, size_t count, LONG* rc) {
  {
    std::lock_guard lk(mu_);
    if (threadShouldExit_) return false;
    isPolling_ = true;
  }
  *rc = SCardGetStatusChange(context_, timeoutMs, records, static_cast<DWORD>(count));
  std::lock_guard lk(mu_);
  isPolling_ = false;
  cv_.notify_all();
  return true;
}

int BAIWiredCard::initialCardStateCheck(SCARD_READERSTATE* records, size_t count) {
  static const char* fn = "-[BAIWiredCard initialCardStateCheck:numOfReaders:]";
  DIVA_LOG(kDivaLogDetail, fn, "Do initial card state check.");
  int failures = 0;
  for (;;) {
    LONG rc;
    if (!statusCall(1000, records, count, &rc)) return -1;
    if (rc == SCARD_S_SUCCESS) {
      if (cardInserted(records, count)) return 1;
      continue;  // a reader changed state: look again
    }
    if (rc == SCARD_E_TIMEOUT) return 0;
    DIVA_LOG(kDivaLogDetail, fn, "Initial card state check failed, because SCardGetStatusChange returned %d",
             static_cast<int>(rc));
    if (++failures >= kInitialCheckFailures) return -1;
  }
}

void BAIWiredCard::cardStatusCheckRoutine() {
  static const char* fn = "-[BAIWiredCard cardStatusCheckRoutine]";
  platform::setCurrentThreadName("card.presence");
  DWORD size = 0;
  std::vector<char> names;
  bool listed = SCardListReaders(context_, nullptr, nullptr, &size) == SCARD_S_SUCCESS && size > 0;
  if (listed) {
    names.resize(size);
    listed = SCardListReaders(context_, nullptr, names.data(), &size) == SCARD_S_SUCCESS;
  }
  std::vector<std::string> readers;
  if (listed) readers = splitReaderNames(names.data(), std::min<size_t>(size, names.size()));
  bool failed = readers.empty();
  if (!readers.empty()) {
    std::vector<SCARD_READERSTATE> records(readers.size());
    std::memset(records.data(), 0, records.size() * sizeof(SCARD_READERSTATE));
    for (size_t i = 0; i < readers.size(); ++i) records[i].szReader = readers[i].c_str();
    int first = initialCardStateCheck(records.data(), records.size());
    if (first < 0) {
      DIVA_LOG(kDivaLogWarning, fn, "Initial card state check ended without an answer.");
      failed = !threadShouldExit_;
    } else {
      bool last = first == 1;
      if (cardUpdate_) cardUpdate_(last);
      for (;;) {
        DIVA_LOG(kDivaLogDetail, fn, "Start regular card state checks.");
        LONG rc;
        if (!statusCall(INFINITE, records.data(), records.size(), &rc)) {
          DIVA_LOG(kDivaLogDetail, fn, "Polling loop: Exit because _threadShouldExit is true");
          break;
        }
        if (rc != SCARD_S_SUCCESS) {
          if (rc == SCARD_E_CANCELLED)
            DIVA_LOG(kDivaLogDetail, fn,
                     "Polling loop: Exit because SCardGetStatusChange returned SCARD_E_CANCELLED");
          else
            DIVA_LOG(kDivaLogDetail, fn, "Polling loop: Exit because SCardGetStatusChange returned %d",
                     static_cast<int>(rc));
          failed = rc != SCARD_E_CANCELLED && !threadShouldExit_;
          break;
        }
        if (threadShouldExit_) {
          DIVA_LOG(
              kDivaLogDetail, fn,
              "Polling loop: Exit because _threadShouldExit is true after SCardGetStatusChange returned");
          break;
        }
        // Reported when presence changes, not on every event of the reader.
        bool now = cardInserted(records.data(), records.size());
        if (now != last && cardUpdate_) cardUpdate_(now);
        last = now;
      }
    }
  }
  if (failed && readerError_) readerError_();
  std::lock_guard lk(mu_);
  threadStoppedPolling_ = true;
  cv_.notify_all();
}

void BAIWiredCard::stopMonitoring() {
  static const char* fn = "-[BAIWiredCard stopMonitoring]";
  if (!thread_.joinable() && context_ == 0) return;
  threadShouldExit_ = true;
  int cancels = 0;
  {
    std::unique_lock lk(mu_);
    // pcsc-lite forgets a cancel that comes before the call has begun, so
    // it is repeated while the thread still sits in a status call.
    while (!threadStoppedPolling_) {
      if (isPolling_) {
        if (cancels == kMaxCancels) {
          DIVA_LOG(kDivaLogError, fn, "The reader does not answer; releasing its context");
          SCardReleaseContext(context_);
          context_ = 0;
          ++cancels;
        } else if (cancels < kMaxCancels) {
          SCardCancel(context_);
          ++cancels;
        }
      }
      cv_.wait_for(lk, std::chrono::milliseconds(cancels <= 1 ? 1 : 10));
    }
  }
  if (thread_.joinable()) thread_.join();
  cancels_ = cancels;
  if (cancels != 1)
    DIVA_LOG(kDivaLogWarning, fn, "Stopping card state monitoring took %d calls to SCardCancel", cancels);
  DIVA_LOG(kDivaLogDetail, fn, "Card state monitoring stopped, releasing context");
  if (context_ != 0) SCardReleaseContext(context_);
  context_ = 0;
  DIVA_LOG(kDivaLogDetail, fn, "Card state monitoring stopped");
}
