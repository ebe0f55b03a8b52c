/*
 * Keeps numbered sets of watched sockets and lets a thread wait on one of them. updateReadiness
 * moves reliable-UDP sockets in and out of a set's ready lists and then triggers the clock's
 * event, on which wait sleeps between passes. System sockets have no such push, so wait polls them
 * itself on each pass. One lock guards all the sets, and wait gives it up before sleeping so that
 * updates can get in.
 */
#include "udp/epoll.h"

#include <poll.h>

#include <vector>

#include "udp/clock.h"
#include "udp/trace.h"

namespace {
constexpr const char* kUdtTraceSource = "src/udp/epoll.cpp";
constexpr int kErrBadParam = -20;
constexpr int kErrBadEid = -30;
}  // namespace

int CEPoll::create() {
  std::lock_guard<std::mutex> g(m_EPollLock);
  int id = m_iIDSeed + 1;
  // IDs run from 1 up to 0x7FFFFFFE and then continue at 0, so they never turn negative and cannot
  // be mistaken for an error code.
  if (id == 0x7FFFFFFF) id = 0;
  m_iIDSeed = id;
  CEPollDesc d;
  d.m_iID = id;
  m_mPolls[id] = std::move(d);
  return id;
}

// Null events means both readable and writable. Repeated calls add to what is watched and never
// narrow it. A socket shows up in wait only after a later updateReadiness call enables it.
int CEPoll::add_usock(int eid, int32_t u, const int* events) {
  std::lock_guard<std::mutex> g(m_EPollLock);
  auto p = m_mPolls.find(eid);
  if (p == m_mPolls.end()) {
    UDT_TRACE(kUdtTraceError, "add_usock", "CEPoll::add_usock: find failed on %d", eid);
    return kErrBadEid;
  }
  if (!events) {
    p->second.m_sUDTSocksIn.insert(u);
    p->second.m_sUDTSocksOut.insert(u);
  } else {
    if (*events & kUdtEpollIn) p->second.m_sUDTSocksIn.insert(u);
    if (*events & kUdtEpollOut) p->second.m_sUDTSocksOut.insert(u);
  }
  return 0;
}

// The events argument is ignored: wait chooses what to poll for from the output sets its caller
// passes.
int CEPoll::add_ssock(int eid, int s, const int*) {
  std::lock_guard<std::mutex> g(m_EPollLock);
  auto p = m_mPolls.find(eid);
  if (p == m_mPolls.end()) {
    UDT_TRACE(kUdtTraceError, "add_ssock", "CEPoll::add_ssock: find failed on %d", eid);
    return kErrBadEid;
  }
  p->second.m_sLocals.insert(s);
  return 0;
}

int CEPoll::remove_usock(int eid, int32_t u) {
  std::lock_guard<std::mutex> g(m_EPollLock);
  auto p = m_mPolls.find(eid);
  if (p == m_mPolls.end()) {
    UDT_TRACE(kUdtTraceError, "remove_usock", "CEPoll::remove_usock: find failed on %d", eid);
    return kErrBadEid;
  }
  // Only the watch sets change here. An entry already in a ready set leaves it when
  // updateReadiness is called with enable false.
  p->second.m_sUDTSocksIn.erase(u);
  p->second.m_sUDTSocksOut.erase(u);
  p->second.m_sUDTSocksEx.erase(u);
  return 0;
}

int CEPoll::remove_ssock(int eid, int s) {
  std::lock_guard<std::mutex> g(m_EPollLock);
  auto p = m_mPolls.find(eid);
  if (p == m_mPolls.end()) {
    UDT_TRACE(kUdtTraceError, "remove_ssock", "CEPoll::remove_ssock: find failed on %d", eid);
    return kErrBadEid;
  }
  p->second.m_sLocals.erase(s);
  return 0;
}

// A negative time-out waits without limit and zero makes a single pass. The result counts entries,
// not sockets: one that is both readable and writable adds 2 when both outputs are given.
int CEPoll::wait(int eid, std::set<int32_t>* readfds, std::set<int32_t>* writefds, int64_t msTimeOut,
                 std::set<int>* lrfds, std::set<int>* lwfds) {
  if (!readfds && !writefds && !lrfds && !lwfds && msTimeOut < 0) {
    UDT_TRACE(kUdtTraceError, "wait", "CEPoll::wait: nothing to wait for and no timeout");
    return kErrBadParam;
  }
  if (readfds) readfds->clear();
  if (writefds) writefds->clear();
  if (lrfds) lrfds->clear();
  if (lwfds) lwfds->clear();
  uint64_t start = CClock::getTime();
  std::vector<pollfd> pfds;
  for (;;) {
    int total = 0;
    {
      std::lock_guard<std::mutex> g(m_EPollLock);
      // Looked up again on each pass, since another thread may release the set while this one
      // sleeps; the wait then ends with -30.
      auto p = m_mPolls.find(eid);
      if (p == m_mPolls.end()) {
        UDT_TRACE(kUdtTraceError, "wait", "CEPoll::wait: find failed on %d", eid);
        return kErrBadEid;
      }
      CEPollDesc& d = p->second;
      // Checked on each pass too, so removing the last socket ends an unlimited wait instead of
      // leaving it asleep.
      if (d.m_sUDTSocksIn.empty() && d.m_sUDTSocksOut.empty() && d.m_sLocals.empty() && msTimeOut < 0) {
        UDT_TRACE(kUdtTraceError, "wait", "CEPoll::wait: nothing to wait for and no timeout #2");
        return kErrBadParam;
      }
      if (readfds && (!d.m_sUDTReads.empty() || !d.m_sUDTExcepts.empty())) {
        *readfds = d.m_sUDTReads;
        readfds->insert(d.m_sUDTExcepts.begin(), d.m_sUDTExcepts.end());
        total += int(d.m_sUDTReads.size() + d.m_sUDTExcepts.size());
      }
      if (writefds && (!d.m_sUDTWrites.empty() || !d.m_sUDTExcepts.empty())) {
        *writefds = d.m_sUDTWrites;
        writefds->insert(d.m_sUDTExcepts.begin(), d.m_sUDTExcepts.end());
        total += int(d.m_sUDTWrites.size() + d.m_sUDTExcepts.size());
      }
      if ((lrfds || lwfds) && !d.m_sLocals.empty()) {
        pfds.clear();
        short ev = short((lrfds ? POLLIN : 0) | (lwfds ? POLLOUT : 0));
        for (int s : d.m_sLocals) pfds.push_back(pollfd{s, ev, 0});
        // An error counts as nothing ready for this pass.
        if (::poll(pfds.data(), nfds_t(pfds.size()), 0) > 0) {
          for (const pollfd& f : pfds) {
            // poll reports hang-ups and errors without being asked, and they count as readable so
            // that a reader wakes for them.
            if (lrfds && (f.revents & (POLLIN | POLLHUP | POLLERR))) {
              lrfds->insert(f.fd);
              ++total;
            }
            if (lwfds && (f.revents & POLLOUT)) {
              lwfds->insert(f.fd);
              ++total;
            }
          }
        }
      }
    }
    if (total > 0) return total;
    // The clock counts microseconds, so a time-out of 10 ms is compared as 10,000. The test
    // follows the readiness check, so ready sockets win over an expired time-out.
    if (msTimeOut >= 0 && CClock::getTime() - start >= uint64_t(msTimeOut) * 1000) return 0;
    CClock::waitForEvent();
  }
}

int CEPoll::release(int eid) {
  std::lock_guard<std::mutex> g(m_EPollLock);
  auto p = m_mPolls.find(eid);
  if (p == m_mPolls.end()) {
    UDT_TRACE(kUdtTraceError, "release", "CEPoll::release: find failed on %d", eid);
    return kErrBadEid;
  }
  m_mPolls.erase(p);
  return 0;
}

namespace {
// Enabling needs the socket to be watched, but disabling always erases, which also clears entries
// left from an earlier watch.
void updateOne(const std::set<int32_t>& watch, std::set<int32_t>& ready, int32_t uid, bool enable) {
  if (!enable) ready.erase(uid);
  else if (watch.count(uid)) ready.insert(uid);
}
}  // namespace

// The caller must not hold m_EPollLock, which is taken here and is not recursive.
int CEPoll::updateReadiness(int32_t uid, std::set<int>& eids, int events, bool enable) {
  std::lock_guard<std::mutex> g(m_EPollLock);
  std::vector<int> gone;
  for (int eid : eids) {
    auto p = m_mPolls.find(eid);
    if (p == m_mPolls.end()) {
      gone.push_back(eid);
      continue;
    }
    CEPollDesc& d = p->second;
    if (events & kUdtEpollIn) updateOne(d.m_sUDTSocksIn, d.m_sUDTReads, uid, enable);
    if (events & kUdtEpollOut) updateOne(d.m_sUDTSocksOut, d.m_sUDTWrites, uid, enable);
    if (events & kUdtEpollErr) updateOne(d.m_sUDTSocksEx, d.m_sUDTExcepts, uid, enable);
  }
  // Erased after the loop, because erasing the current element would invalidate the iterator of
  // the walk over eids.
  for (int eid : gone) eids.erase(eid);
  CClock::triggerEvent();
  return 0;
}
