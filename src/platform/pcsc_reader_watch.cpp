/*
 * Keeps a set of reader names in step with the PC/SC service from a thread of its own. start()
 * opens the context and launches watch(), which lists the readers through update(), reports the
 * differences, then blocks until the plug-and-play reader changes. mutex_ guards readers_ and
 * exited_ between the threads, while the callbacks run without it. stop() cancels the blocked
 * wait, joins the thread and only then releases the context.
 */
#include "platform/pcsc_reader_watch.h"

#include <cstdio>
#include <vector>

#include <PCSC/winscard.h>

#include "platform/thread.h"

namespace platform {

namespace {
// pcsc-lite's reader that changes whenever a reader comes or goes.
constexpr const char* kPnpReader = "\\\\?PnP?\\Notification";
}  // namespace

bool PcscReaderWatch::start(Handler handler, Listed listed) {
  // Still true after the thread has ended by itself, so stop() has to come before a new start.
  if (thread_.joinable()) {
    whyNotStarted_ = "the watch is running";
    return false;
  }
  SCARDCONTEXT context = 0;
  if (LONG rc = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context); rc != SCARD_S_SUCCESS) {
    char code[24];  // "0x", up to 16 digits of a long, the end
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(rc));
    whyNotStarted_ = std::string("SCardEstablishContext: ") + pcsc_stringify_error(rc) + " (" + code + ")";
    return false;
  }
  whyNotStarted_.clear();
  context_ = context;
  handler_ = std::move(handler);
  listed_ = std::move(listed);
  stopping_ = false;
  exited_ = false;
  thread_ = std::thread([this] { watch(); });
  return true;
}

// Must not be called from a callback, since those run on the thread this waits for.
void PcscReaderWatch::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  // pcsc-lite forgets a cancel that comes before the thread's wait has
  // begun, so it is repeated until the thread has ended.
  {
    std::unique_lock lock(mutex_);
    while (!exited_) {
      lock.unlock();
      SCardCancel(context_);
      lock.lock();
      ended_.wait_for(lock, std::chrono::milliseconds(50), [&] { return exited_; });
    }
  }
  thread_.join();
  SCardReleaseContext(context_);
  context_ = 0;
}

bool PcscReaderWatch::ended() const {
  std::lock_guard lock(mutex_);
  return thread_.joinable() && exited_;
}

std::set<std::string> PcscReaderWatch::readers() const {
  std::lock_guard lock(mutex_);
  return readers_;
}

// Lists the readers and reports the difference to the last list.
void PcscReaderWatch::update() {
  std::set<std::string> now;
  DWORD length = 0;
  // The first call asks only for the length, the second fills the buffer. When either fails, now
  // stays empty and the readers known so far are reported gone.
  LONG rc = SCardListReaders(context_, nullptr, nullptr, &length);
  if (rc == SCARD_S_SUCCESS && length > 0) {
    std::vector<char> names(length);
    rc = SCardListReaders(context_, nullptr, names.data(), &length);
    if (rc == SCARD_S_SUCCESS) {
      // The names come as one block, each ended by a zero: A, zero, B, zero, zero yields A and B.
      // The added zero ends the loop even on an empty block.
      names.resize(length);
      names.push_back('\0');
      for (const char* p = names.data(); *p; p += std::char_traits<char>::length(p) + 1) now.insert(p);
    }
  }
  std::set<std::string> before;
  {
    std::lock_guard lock(mutex_);
    before = readers_;
    readers_ = now;
  }
  for (const auto& name : before)
    if (!now.count(name) && handler_) handler_(name, false);
  for (const auto& name : now)
    if (!before.count(name) && handler_) handler_(name, true);
  if (listed_) listed_();
}

void PcscReaderWatch::watch() {
  setCurrentThreadName("pcsc.watch");
  SCARD_READERSTATE pnp{};
  pnp.szReader = kPnpReader;
  pnp.dwCurrentState = SCARD_STATE_UNAWARE;
  while (!stopping_) {
    update();
    LONG rc = SCardGetStatusChange(context_, INFINITE, &pnp, 1);
    if (stopping_ || rc == SCARD_E_CANCELLED) break;
    if (rc != SCARD_S_SUCCESS && rc != SCARD_E_TIMEOUT) {
      // The service went away: its readers with it.
      std::set<std::string> gone;
      {
        std::lock_guard lock(mutex_);
        gone.swap(readers_);
      }
      for (const auto& name : gone)
        if (handler_) handler_(name, false);
      if (listed_) listed_();
      break;
    }
    // The state just seen goes back in as the known one, so the next call waits for a change from
    // it.
    pnp.dwCurrentState = pnp.dwEventState & ~DWORD(SCARD_STATE_CHANGED);
  }
  std::lock_guard lock(mutex_);
  exited_ = true;
  ended_.notify_all();
}

}  // namespace platform
