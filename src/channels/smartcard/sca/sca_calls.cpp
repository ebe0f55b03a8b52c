// The call table's slots. A timed slot hands its PC/SC call to the global
// queue with private copies of every buffer and waits at most the call
// limit; only a call that finished in time has its outputs copied back, so a
// late answer never reaches the caller's memory. pcsc-lite's 64-bit words
// are narrowed here, and answers that do not fit their buffers are refused.

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channels/smartcard/sca/sca.h"
#include "channels/smartcard/sca/sca_pcsc.h"
#include "channels/smartcard/sca/sca_trace.h"
#include "platform/thread.h"

namespace {

// The largest buffer a private copy gets: an extended APDU and its status.
constexpr uint32_t kMaxCopy = 65548;

// Workers are started whenever a task finds none idle, so a task stuck in
// pcsc-lite never holds up the next call.
class PcscQueue {
 public:
  // The idle count is compared with the whole backlog: one idle worker and one task wakes that
  // worker, but a second task queued before it wakes makes 2 tasks against 1 idle and starts
  // another thread. Workers are detached and never end, so the queue object has to live as long as
  // the process.
  void submit(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    tasks_.push_back(std::move(task));
    if (idle_ < tasks_.size()) std::thread([this] { serve(); }).detach();
    else wake_.notify_one();
  }

  // Waits without a limit until nothing is queued or running. That includes calls whose callers
  // already got a time-out, so one stuck in pcsc-lite keeps this waiting.
  void waitIdle() {
    std::unique_lock lock(mutex_);
    quiet_.wait(lock, [&] { return tasks_.empty() && busy_ == 0; });
  }

 private:
  void serve() {
    platform::setCurrentThreadName("sca.pcsc");
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      // The condition is tested before sleeping, so a new worker takes a waiting task without
      // needing a wake-up.
      wake_.wait(lock, [&] { return !tasks_.empty(); });
      --idle_;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      ++busy_;
      // Run without the lock, so that others can submit and take tasks during a slow call.
      lock.unlock();
      task();
      // Destroys what the task captured while it still counts as busy, so once waitIdle returns no
      // worker holds a job.
      task = nullptr;
      lock.lock();
      --busy_;
      if (tasks_.empty() && busy_ == 0) quiet_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, quiet_;
  std::deque<std::function<void()>> tasks_;
  size_t idle_ = 0;
  size_t busy_ = 0;
};

PcscQueue& queue() {
  static PcscQueue* q = new PcscQueue;  // workers may outlive static destruction
  return *q;
}

std::mutex gApiMutex;
ScaPcscApi gApi = Sca_systemPcsc();
std::atomic<int64_t> gLimitMs{kScaCallLimit.count()};

// Returns a copy, so a slot uses one set of functions for its whole call even if Sca_setPcsc
// changes the set meanwhile.
ScaPcscApi api() {
  std::lock_guard lock(gApiMutex);
  return gApi;
}

// One call's result cell and completion signal.
struct CallState {
  // Guards finished and result. Waiter and worker each share ownership of the cell, so a worker
  // that ends late still writes to live memory.
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  LONG result = 0;
};

// Runs work on the queue; true when it finished within the limit. work owns
// everything it touches (the caller's memory is never captured).
bool runTimed(std::function<LONG()> work, uint32_t* result) {
  auto state = std::make_shared<CallState>();
  // Fixed before the submit, so the time to start a worker counts against the limit too.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(gLimitMs.load());
  queue().submit([state, work = std::move(work)] {
    LONG r = work();
    std::lock_guard lock(state->mutex);
    state->result = r;
    state->finished = true;
    state->done.notify_all();
  });
  std::unique_lock lock(state->mutex);
  // The condition is tested once more at the deadline, so a call finished by then is in time. On a
  // time-out the result is still the initial 0, which is why the slots test inTime along with r ==
  // 0.
  bool inTime = state->done.wait_until(lock, deadline, [&] { return state->finished; });
  *result = uint32_t(state->result);
  return inTime;
}

// The wrapper's end: time-outs and errors go to the trace.
uint32_t finish(const char* call, bool inTime, uint32_t result) {
  // The result of a call out of time is only the initial 0 and would read as success, so it is
  // replaced.
  if (!inTime) {
    SCA_ERROR("%s timeout error %u", call, unsigned(result));
    result = SCA_E_TIMEOUT;
  }
  if (result != 0) SCA_ERROR("%s Error %u", call, unsigned(result));
  return result;
}

// DWORD is 64 bits wide in pcsc-lite on 64-bit Linux: 0xFFFFFFFF passes, while 0x100000000 is
// refused rather than cut to 0. out stays untouched on a refusal.
bool narrow(DWORD v, uint32_t* out) {
  if (v > std::numeric_limits<uint32_t>::max()) return false;
  *out = uint32_t(v);
  return true;
}
// Handles are signed in pcsc-lite, so a negative one is refused before the unsigned comparison,
// where it would turn into a huge number.
bool narrowHandle(LONG v, uint32_t* out) {
  if (v < 0 || uint64_t(v) > std::numeric_limits<uint32_t>::max()) return false;
  *out = uint32_t(v);
  return true;
}

// Returns the code for the slot to put in place of pcsc-lite's success.
uint32_t badAnswer(const char* call) {
  SCA_ERROR("%s answered a value outside its buffer or word", call);
  return SCA_E_INTERNAL;
}

// A multi-string of n bytes: empty, or ended by two zeros ("\0" alone too).
bool wellEnded(const char* s, size_t n) {
  // Examples: "A\0\0" with n = 3 passes, "A\0" with n = 2 does not, and a single zero with n = 1
  // does.
  if (n == 0) return true;
  if (s[n - 1] != '\0') return false;
  return n == 1 || s[n - 2] == '\0';
}

// Caps the allocation whatever length the caller states: 0xFFFFFFFF gives 65548 bytes, 100 gives
// 100.
uint32_t copySize(uint32_t wanted) { return wanted < kMaxCopy ? wanted : kMaxCopy; }

// ------------------------------------------------------------ slots

uint32_t Orv_SCARD_EstablishContext(uint32_t scope, const void* r1, const void* r2, uint32_t* context) {
  // The slots share this pattern: the job is owned by both the slot and the queued task, so after
  // a time-out the task can still write its outputs there without touching the caller's memory.
  struct Job {
    SCARDCONTEXT handle = 0;
  };
  auto job = std::make_shared<Job>();
  ScaPcscApi a = api();
  uint32_t r = 0;
  bool inTime = runTimed([a, job, scope] { return a.establishContext(scope, nullptr, nullptr, &job->handle); }, &r);
  (void)r1;
  (void)r2;
  if (inTime && r == 0) {
    uint32_t h = 0;
    if (!narrowHandle(job->handle, &h)) {
      // The caller will never learn this handle, so the context is released here.
      a.releaseContext(job->handle);
      r = badAnswer("SCardEstablishContext");
    } else if (context) {
      *context = h;
    }
  }
  return finish("SCardEstablishContext", inTime, r);
}

uint32_t Orv_SCARD_ReleaseContext(uint32_t context) {
  ScaPcscApi a = api();
  uint32_t r = 0;
  // The host's 32-bit handle is widened back to pcsc-lite's type.
  bool inTime = runTimed([a, context] { return a.releaseContext(SCARDCONTEXT(context)); }, &r);
  return finish("SCardReleaseContext", inTime, r);
}

// These three answer at once, without the queue, and leave the outputs untouched.
uint32_t Orv_SCARD_GetProviderId(uint32_t, const char*, uint8_t*) { return SCA_E_UNSUPPORTED_FEATURE; }
uint32_t Orv_SCARD_ListInterfaces(uint32_t, const char*, uint8_t*, uint32_t*) { return SCA_E_UNSUPPORTED_FEATURE; }
uint32_t Orv_SCARD_LocateCards(uint32_t, const char*, SCARD_READERSTATE*, uint32_t) {
  return SCA_E_UNSUPPORTED_FEATURE;
}

// The one card type this platform lists, with its two closing zeros.
uint32_t Orv_SCARD_ListCards(uint32_t, const uint8_t*, const uint8_t*, uint32_t, char* cards, uint32_t* length) {
  // The text has 23 characters, and the zeroed array supplies the two closing zeros: 25 in all.
  char list[25] = {};
  std::snprintf(list, sizeof list, "GemSAFE Smart Card %c8K%c", '(', ')');
  if (!length) return SCA_E_INVALID_PARAMETER;
  // Without a buffer only the size, 25, is reported.
  if (!cards) {
    *length = sizeof list;
    return 0;
  }
  if (*length < sizeof list) {
    *length = 0;
    return SCA_E_INSUFFICIENT_BUFFER;
  }
  *length = sizeof list;
  std::memcpy(cards, list, sizeof list);
  return 0;
}

// List calls share this: a size query without a buffer, else a private
// buffer of the caller's size whose answer must fit and be well ended.
struct ListJob {
  // Its size is the room offered to pcsc-lite; it stays empty for a size query.
  std::vector<char> buffer;
  // Carries the room in and pcsc-lite's answer out.
  DWORD length = 0;
  std::string groups;
  bool hasGroups = false;
};

// Decides what the caller sees. The length is written on success and when the buffer was too
// small, so that the caller can retry with the right size. Other errors and time-outs leave both
// outputs as they were.
uint32_t landList(const char* call, bool inTime, uint32_t r, ListJob& job, char* out, uint32_t* length) {
  if (!inTime) return finish(call, false, r);
  if (r == 0 || r == SCA_E_INSUFFICIENT_BUFFER) {
    uint32_t n = 0;
    if (!narrow(job.length, &n)) return finish(call, true, badAnswer(call));
    if (r == 0 && out) {
      // The bound is the private buffer's size, which is never more than the caller's stated
      // length, so the copy below fits both.
      if (n > job.buffer.size() || !wellEnded(job.buffer.data(), n)) return finish(call, true, badAnswer(call));
      std::memcpy(out, job.buffer.data(), n);
    }
    *length = n;
  }
  return finish(call, true, r);
}

uint32_t Orv_SCARD_ListReaderGroups(uint32_t context, char* groups, uint32_t* length) {
  if (!length) return SCA_E_INVALID_PARAMETER;
  auto job = std::make_shared<ListJob>();
  if (groups) job->buffer.resize(copySize(*length));
  // 0 for a size query, else the capped room.
  job->length = job->buffer.size();
  ScaPcscApi a = api();
  // Noted before the call because the task must not hold the caller's pointer, only the fact that
  // there was one.
  bool withBuffer = groups != nullptr;
  uint32_t r = 0;
  bool inTime = runTimed(
      [a, job, context, withBuffer] {
        return a.listReaderGroups(SCARDCONTEXT(context), withBuffer ? job->buffer.data() : nullptr, &job->length);
      },
      &r);
  return landList("SCardListReaderGroups", inTime, r, *job, groups, length);
}

uint32_t Orv_SCARD_ListReaders(uint32_t context, const char* groups, char* readers, uint32_t* length) {
  if (!length) return SCA_E_INVALID_PARAMETER;
  auto job = std::make_shared<ListJob>();
  if (groups) {
    // A multi-string: up to its double zero.
    const char* p = groups;
    while (*p) p += std::strlen(p) + 1;
    // The extra 1 takes in the closing zero: for "A\0B\0\0" p stops at offset 4 and 5 bytes are
    // copied.
    job->groups.assign(groups, size_t(p - groups) + 1);
    job->hasGroups = true;
  }
  if (readers) job->buffer.resize(copySize(*length));
  job->length = job->buffer.size();
  ScaPcscApi a = api();
  bool withBuffer = readers != nullptr;
  uint32_t r = 0;
  bool inTime = runTimed(
      [a, job, context, withBuffer] {
        // Null groups and an empty multi-string are different requests to pcsc-lite, so hasGroups
        // keeps them apart.
        return a.listReaders(SCARDCONTEXT(context), job->hasGroups ? job->groups.data() : nullptr,
                             withBuffer ? job->buffer.data() : nullptr, &job->length);
      },
      &r);
  return landList("SCardListReaders", inTime, r, *job, readers, length);
}

uint32_t Orv_SCARD_GetStatusChange(uint32_t context, uint32_t timeout, SCARD_READERSTATE* states, uint32_t count) {
  struct Job {
    std::vector<std::string> names;
    std::vector<SCARD_READERSTATE> states;
  };
  // With count 0 a null array is accepted, and the call goes on with no states.
  if (count && !states) return SCA_E_INVALID_PARAMETER;
  auto job = std::make_shared<Job>();
  job->names.reserve(count);
  // Copies the whole records at first, with the caller's pointers still in them; the second loop
  // replaces those.
  job->states.assign(states, states + count);
  for (uint32_t i = 0; i < count; ++i) {
    // One missing name refuses the whole request before anything is queued.
    if (!states[i].szReader) return SCA_E_INVALID_VALUE;
    job->names.emplace_back(states[i].szReader);
  }
  // Pointers are taken only once all names are in place, since a vector that grows can move its
  // strings. The caller's user data is dropped, as the task may outlive it.
  for (uint32_t i = 0; i < count; ++i) {
    job->states[i].szReader = job->names[i].c_str();
    job->states[i].pvUserData = nullptr;
  }
  ScaPcscApi a = api();
  uint32_t r = 0;
  bool inTime = runTimed(
      [a, job, context, timeout] {
        SCA_INFO("Calling scard fet status change with timeout %u", unsigned(timeout));
        // Up to two waits apply: pcsc-lite's own timeout, passed on as given, and the call limit
        // in runTimed.
        return a.getStatusChange(SCARDCONTEXT(context), timeout, job->states.data(), DWORD(job->states.size()));
      },
      &r);
  SCA_INFO("SCardGetStatuschange returned");
  // The states are copied back for any result that came in time, errors included. The caller's own
  // name and user data pointers are never overwritten.
  if (inTime) {
    for (uint32_t i = 0; i < count; ++i) {
      const SCARD_READERSTATE& s = job->states[i];
      states[i].dwCurrentState = s.dwCurrentState;
      states[i].dwEventState = s.dwEventState;
      states[i].cbAtr = s.cbAtr;
      std::memcpy(states[i].rgbAtr, s.rgbAtr, sizeof s.rgbAtr);
    }
  }
  return finish("SCardGetStatusChange", inTime, r);
}

uint32_t Orv_SCARD_Connect(uint32_t context, const char* reader, uint32_t share, uint32_t protocols,
                           uint32_t* card, uint32_t* active) {
  struct Job {
    std::string reader;
    SCARDHANDLE handle = 0;
    DWORD protocol = 0;
  };
  // Tested first, as a std::string cannot be made from a null pointer.
  if (!reader) return SCA_E_INVALID_VALUE;
  auto job = std::make_shared<Job>();
  job->reader = reader;
  ScaPcscApi a = api();
  uint32_t r = 0;
  bool inTime = runTimed(
      [a, job, context, share, protocols] {
        return a.connect(SCARDCONTEXT(context), job->reader.c_str(), share, protocols, &job->handle, &job->protocol);
      },
      &r);
  if (inTime && r == 0) {
    uint32_t h = 0, p = 0;
    // Both values must fit before either is written, so the caller never gets a handle without its
    // protocol.
    if (!narrowHandle(job->handle, &h) || !narrow(job->protocol, &p)) {
      r = badAnswer("SCardConnect");
    } else {
      if (card) *card = h;
      if (active) *active = p;
    }
  }
  return finish("SCardConnect", inTime, r);
}

// The card handle stays the same; only the newly agreed protocol comes back, and only if active is
// given.
uint32_t Orv_SCARD_Reconnect(uint32_t card, uint32_t share, uint32_t protocols, uint32_t init, uint32_t* active) {
  auto protocol = std::make_shared<DWORD>(0);
  ScaPcscApi a = api();
  uint32_t r = 0;
  bool inTime = runTimed(
      [a, protocol, card, share, protocols, init] {
        return a.reconnect(SCARDHANDLE(card), share, protocols, init, protocol.get());
      },
      &r);
  if (inTime && r == 0) {
    uint32_t p = 0;
    if (!narrow(*protocol, &p)) r = badAnswer("SCardReconnect");
    else if (active) *active = p;
  }
  return finish("SCardReconnect", inTime, r);
}

uint32_t Orv_SCARD_Disconnect(uint32_t card, uint32_t disposition) {
  ScaPcscApi a = api();
  uint32_t r = 0;
  bool inTime = runTimed([a, card, disposition] { return a.disconnect(SCARDHANDLE(card), disposition); }, &r);
  return finish("SCardDisconnect", inTime, r);
}

uint32_t Orv_SCARD_Status(uint32_t card, char* names, uint32_t* namesLength, uint32_t* state, uint32_t* protocol,
                          uint8_t* atr, uint32_t* atrLength) {
  struct Job {
    std::vector<char> names;
    DWORD namesLength = 0;
    DWORD state = 0, protocol = 0;
    uint8_t atr[kScaAtrSize] = {};
    DWORD atrLength = 0;
  };
  // Both lengths are read or written later, so they are required even when the buffers are null.
  if (!namesLength || !atrLength) return SCA_E_INVALID_PARAMETER;
  auto job = std::make_shared<Job>();
  if (names) job->names.resize(copySize(*namesLength));
  job->namesLength = job->names.size();
  // The smallest of the caller's room and 36, or 0 without a buffer: a length of 20 gives 20, a
  // length of 64 gives 36.
  uint32_t atrRoom = atr ? (*atrLength < kScaAtrSize ? *atrLength : kScaAtrSize) : 0;
  job->atrLength = atrRoom;
  bool withNames = names != nullptr, withAtr = atr != nullptr;
  ScaPcscApi a = api();
  uint32_t r = 0;
  bool inTime = runTimed(
      [a, job, card, withNames, withAtr] {
        return a.status(SCARDHANDLE(card), withNames ? job->names.data() : nullptr, &job->namesLength, &job->state,
                        &job->protocol, withAtr ? job->atr : nullptr, &job->atrLength);
      },
      &r);
  if (!inTime) return finish("SCardStatus", false, r);
  if (r == 0 || r == SCA_E_INSUFFICIENT_BUFFER) {
    uint32_t n = 0, s = 0, p = 0, al = 0;
    // The largest 32-bit length is refused too, because adding the second zero below would wrap it
    // to 0.
    if (!narrow(job->namesLength, &n) || !narrow(job->state, &s) || !narrow(job->protocol, &p) ||
        !narrow(job->atrLength, &al) || n == std::numeric_limits<uint32_t>::max())
      return finish("SCardStatus", true, badAnswer("SCardStatus"));
    // pcsc-lite ends its one name with a single zero; the caller gets a
    // multi-string, one byte longer.
    bool single = !names || n < 2 || n > job->names.size() || job->names[n - 2] != '\0';
    // "AB\0" has n = 3 and gets size 4; "AB\0\0" has n = 4 and stays 4. A size query has no text
    // to inspect and reports n + 1, so the room is enough for the added zero. An empty answer
    // stays 0.
    uint32_t size = n + (single && n ? 1 : 0);
    if (r == 0) {
      // The name must lie within the private buffer and end in a zero before it is copied.
      if (names && (n > job->names.size() || (n && job->names[n - 1] != '\0')))
        return finish("SCardStatus", true, badAnswer("SCardStatus"));
      if (al > atrRoom) return finish("SCardStatus", true, badAnswer("SCardStatus"));
      // Room for pcsc-lite's single zero may still lack the second: with 3 bytes for "AB\0" the
      // caller is told 4 and gets nothing else.
      if (names && size > *namesLength) {
        *namesLength = size;
        return finish("SCardStatus", true, SCA_E_INSUFFICIENT_BUFFER);
      }
      if (names) {
        std::memcpy(names, job->names.data(), n);
        // The test above guarantees room for this byte.
        if (size > n) names[n] = '\0';
      }
      if (atr) std::memcpy(atr, job->atr, al);
      if (state) *state = s;
      if (protocol) *protocol = p;
      *atrLength = al;
    }
    *namesLength = size;
  }
  return finish("SCardStatus", true, r);
}

uint32_t Orv_SCARD_BeginTransaction(uint32_t card) {
  SCA_INFO("Orv_SCARD_BeginTransaction");
  ScaPcscApi a = api();
  uint32_t r = 0;
  // A transaction held by another program can keep this call waiting inside pcsc-lite; the call
  // limit bounds the caller's wait.
  bool inTime = runTimed([a, card] { return a.beginTransaction(SCARDHANDLE(card)); }, &r);
  return finish("SCardBeginTransaction", inTime, r);
}

uint32_t Orv_SCARD_EndTransaction(uint32_t card, uint32_t disposition) {
  ScaPcscApi a = api();
  uint32_t r = 0;
  bool inTime = runTimed([a, card, disposition] { return a.endTransaction(SCARDHANDLE(card), disposition); }, &r);
  return finish("SCardEndTransaction", inTime, r);
}

uint32_t Orv_SCARD_Transmit(uint32_t card, const SCA_IO_REQUEST* sendPci, const uint8_t* send, uint32_t sendLength,
                            SCA_IO_REQUEST* recvPci, uint8_t* recv, uint32_t* recvLength) {
  struct Job {
    SCARD_IO_REQUEST sendPci{}, recvPci{};
    std::vector<uint8_t> send, recv;
    DWORD recvLength = 0;
  };
  // A null send buffer is accepted only with length 0. The receive buffer may be null, but its
  // length may not.
  if (!sendPci || (!send && sendLength) || !recvLength) return SCA_E_INVALID_PARAMETER;
  auto job = std::make_shared<Job>();
  // The host's record is 8 bytes, pcsc-lite's 16: only the protocol crosses.
  job->sendPci = {sendPci->Protocol, sizeof(SCARD_IO_REQUEST)};
  job->recvPci = {recvPci ? recvPci->Protocol : 0, sizeof(SCARD_IO_REQUEST)};
  if (sendLength) job->send.assign(send, send + sendLength);
  // Without a receive buffer the room is 0, so any answer with data is refused below and recv is
  // never written through.
  job->recv.resize(recv ? copySize(*recvLength) : 0);
  job->recvLength = job->recv.size();
  // The copy always exists, so this flag makes pcsc-lite still get null when the caller gave none.
  bool withRecvPci = recvPci != nullptr;
  ScaPcscApi a = api();
  uint32_t r = 0;
  bool inTime = runTimed(
      [a, job, card, withRecvPci] {
        return a.transmit(SCARDHANDLE(card), &job->sendPci, job->send.data(), DWORD(job->send.size()),
                          withRecvPci ? &job->recvPci : nullptr, job->recv.data(), &job->recvLength);
      },
      &r);
  if (inTime && r == 0) {
    uint32_t n = 0, p = 0;
    // Length and protocol are checked together, before the first write to the caller.
    if (!narrow(job->recvLength, &n) || n > job->recv.size() || !narrow(job->recvPci.dwProtocol, &p)) {
      r = badAnswer("SCardTransmit");
    } else {
      if (n) std::memcpy(recv, job->recv.data(), n);
      *recvLength = n;
      // Reports the size of the host's record, 8, and not that of pcsc-lite's.
      if (recvPci) *recvPci = {p, sizeof(SCA_IO_REQUEST)};
    }
  }
  return finish("SCardTransmit", inTime, r);
}

uint32_t Orv_SCARD_Control(uint32_t card, uint32_t code, const void* in, uint32_t inLength, void* out,
                           uint32_t outSize, uint32_t* returned) {
  struct Job {
    std::vector<uint8_t> in, out;
    DWORD returned = 0;
  };
  // returned is required even for a control code that answers no data.
  if ((!in && inLength) || !returned) return SCA_E_INVALID_PARAMETER;
  auto job = std::make_shared<Job>();
  if (inLength) job->in.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inLength);
  job->out.resize(out ? copySize(outSize) : 0);
  ScaPcscApi a = api();
  uint32_t r = 0;
  bool inTime = runTimed(
      [a, job, card, code] {
        // The code goes to pcsc-lite as it comes in; no conversion happens in this slot.
        return a.control(SCARDHANDLE(card), code, job->in.data(), DWORD(job->in.size()), job->out.data(),
                         DWORD(job->out.size()), &job->returned);
      },
      &r);
  if (inTime && r == 0) {
    uint32_t n = 0;
    // The answer may not exceed the room offered, which also means that n is 0 whenever out is
    // null.
    if (!narrow(job->returned, &n) || n > job->out.size()) {
      r = badAnswer("SCardControl");
    } else {
      if (n) std::memcpy(out, job->out.data(), n);
      *returned = n;
    }
  }
  return finish("SCardControl", inTime, r);
}

uint32_t Orv_SCARD_GetAttrib(uint32_t card, uint32_t id, uint8_t* value, uint32_t* length) {
  struct Job {
    std::vector<uint8_t> value;
    DWORD length = 0;
  };
  if (!length) return SCA_E_INVALID_PARAMETER;
  auto job = std::make_shared<Job>();
  // A null value leaves the room at 0 and turns the call into a size query.
  if (value) job->value.resize(copySize(*length));
  job->length = job->value.size();
  bool withValue = value != nullptr;
  ScaPcscApi a = api();
  uint32_t r = 0;
  bool inTime = runTimed(
      [a, job, card, id, withValue] {
        return a.getAttrib(SCARDHANDLE(card), id, withValue ? job->value.data() : nullptr, &job->length);
      },
      &r);
  // A buffer that was too small still reports the length, so that the caller can ask again with
  // enough room.
  if (inTime && (r == 0 || r == SCA_E_INSUFFICIENT_BUFFER)) {
    uint32_t n = 0;
    // The bound applies only when bytes will be copied; for a size query the length is naturally
    // above the empty buffer's.
    if (!narrow(job->length, &n) || (r == 0 && value && n > job->value.size())) {
      r = badAnswer("SCardGetAttrib");
    } else {
      if (r == 0 && value && n) std::memcpy(value, job->value.data(), n);
      *length = n;
    }
  }
  return finish("SCardGetAttrib", inTime, r);
}

uint32_t Orv_SCARD_SetAttrib(uint32_t card, uint32_t id, const uint8_t* value, uint32_t length) {
  if (!value && length) return SCA_E_INVALID_PARAMETER;
  // The task owns this copy, so the caller may free its value as soon as the slot returns, even
  // after a time-out.
  auto copy = std::make_shared<std::vector<uint8_t>>(value, value + length);
  ScaPcscApi a = api();
  uint32_t r = 0;
  bool inTime = runTimed(
      [a, copy, card, id] { return a.setAttrib(SCARDHANDLE(card), id, copy->data(), DWORD(copy->size())); }, &r);
  return finish("SCardSetAttrib", inTime, r);
}

}  // namespace

const ScaPcscApi& Sca_systemPcsc() {
  // Filled by position, so the order must match the members of ScaPcscApi.
  static const ScaPcscApi api = {SCardEstablishContext, SCardReleaseContext, SCardListReaderGroups,
                                 SCardListReaders,      SCardGetStatusChange, SCardConnect,
                                 SCardReconnect,        SCardDisconnect,      SCardStatus,
                                 SCardBeginTransaction, SCardEndTransaction,  SCardTransmit,
                                 SCardControl,          SCardGetAttrib,       SCardSetAttrib};
  return api;
}

// Null brings back the system's functions. Calls already started keep the set they copied.
void Sca_setPcsc(const ScaPcscApi* a) {
  std::lock_guard lock(gApiMutex);
  gApi = a ? *a : Sca_systemPcsc();
}

// Takes effect for calls started afterwards; a wait in progress keeps its deadline.
void Sca_setCallLimit(std::chrono::milliseconds limit) { gLimitMs = limit.count(); }
std::chrono::milliseconds Sca_callLimit() { return std::chrono::milliseconds(gLimitMs.load()); }
void Sca_waitForIdleQueue() { queue().waitIdle(); }

// Sets only the function pointers; the reserved word, the two support flags and available are for
// the table's owner to set.
ScaCallTable* SCA_InitCallTable(ScaCallTable* t) {
  if (!t) return t;
  t->establishContext = Orv_SCARD_EstablishContext;
  t->releaseContext = Orv_SCARD_ReleaseContext;
  t->getProviderId = Orv_SCARD_GetProviderId;
  t->listCards = Orv_SCARD_ListCards;
  t->listInterfaces = Orv_SCARD_ListInterfaces;
  t->listReaderGroups = Orv_SCARD_ListReaderGroups;
  t->listReaders = Orv_SCARD_ListReaders;
  t->getStatusChange = Orv_SCARD_GetStatusChange;
  t->locateCards = Orv_SCARD_LocateCards;
  t->connect = Orv_SCARD_Connect;
  t->reconnect = Orv_SCARD_Reconnect;
  t->disconnect = Orv_SCARD_Disconnect;
  t->status = Orv_SCARD_Status;
  t->beginTransaction = Orv_SCARD_BeginTransaction;
  t->endTransaction = Orv_SCARD_EndTransaction;
  t->transmit = Orv_SCARD_Transmit;
  t->control = Orv_SCARD_Control;
  t->getAttrib = Orv_SCARD_GetAttrib;
  t->setAttrib = Orv_SCARD_SetAttrib;
  return t;
}
