#pragma once
// Event sets: one thread waits until any watched reliable-UDP socket turns
// readable or writable, or a watched system socket does. The connection
// cores push their readiness in (updateReadiness); system sockets are
// polled with poll(), so any descriptor number works.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>

constexpr int kUdtEpollIn = 1;
constexpr int kUdtEpollOut = 4;
constexpr int kUdtEpollErr = 8;

struct CEPollDesc {
  int m_iID = 0;
  std::set<int32_t> m_sUDTSocksOut, m_sUDTSocksIn, m_sUDTSocksEx;
  int m_iLocalID = 0;
  std::set<int> m_sLocals;
  std::set<int32_t> m_sUDTWrites, m_sUDTReads, m_sUDTExcepts;
};

class CEPoll {
 public:
  int create();
  int add_usock(int eid, int32_t u, const int* events = nullptr);
  int add_ssock(int eid, int s, const int* events = nullptr);
  int remove_usock(int eid, int32_t u);
  int remove_ssock(int eid, int s);
  // Ready entries (>= 1), 0 on time-out, -20 or -30. Outputs may be null.
  int wait(int eid, std::set<int32_t>* readfds, std::set<int32_t>* writefds, int64_t msTimeOut,
           std::set<int>* lrfds, std::set<int>* lwfds);
  int release(int eid);
  // eids is the core's own list, guarded by this set's lock; IDs of sets
  // no longer there are dropped from it.
  int updateReadiness(int32_t uid, std::set<int>& eids, int events, bool enable);

  std::mutex m_EPollLock;
  // Tests only: the seed, to see the wrap.
  void setSeedForTest(int seed) {
    std::lock_guard<std::mutex> g(m_EPollLock);
    m_iIDSeed = seed;
  }

 private:
  int m_iIDSeed = 0;
  std::map<int, CEPollDesc> m_mPolls;
};
