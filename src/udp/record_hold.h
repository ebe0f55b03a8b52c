#pragma once
// CRecordHold: puts the encrypted datagrams of a reordering path back in
// record order before the TLS library sees them. The library takes a record
// only within 64 of the newest it has taken (its replay window) and drops an
// older one for good; a packet held back behind 64 later ones was lost
// although it came, and its loss report and retransmission followed. A
// record that would push a still-missing one out of that window waits here
// until the missing one comes or is given up: after a wait learned from how
// late the path's records have come (a lost record never comes, and a
// resend is a new record) and once a later record came past that wait, or
// when too many wait. Waits are measured by what arrives, not by the clock
// alone: a path or a receiver that stalls brings the waited-for record
// first when it goes on, and was given up for lost while it stalled.

#include <sys/socket.h>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

class CRecordHold {
 public:
  static constexpr uint64_t kWindow = 64;     // the TLS library's replay window
  static constexpr size_t kMaxHeld = 2048;    // datagrams
  static constexpr uint64_t kFarAhead = 4096;  // a new epoch, or a peer far ahead: start again

  struct Datagram {
    uint64_t key = 0;
    sockaddr_storage from{};
    std::vector<unsigned char> bytes;
  };

  // The record key (epoch and sequence number) of a datagram that is one
  // application-data record of an epoch past the handshake's, else false:
  // those go to the library as they come.
  static bool keyOf(const unsigned char* p, size_t n, uint64_t* key);

  // A datagram of this key has come at now (ticks): true when it may go to
  // the library at once; false when it was taken to wait.
  bool arrive(uint64_t key, const unsigned char* p, size_t n, const sockaddr* from, int fromLen, uint64_t now);
  // The next waiting datagram that may go now (in record order), if any;
  // gives up the oldest missing record once its wait is over, unless told
  // not to (datagrams wait unread: it may be among them), or once too
  // many wait.
  bool release(uint64_t now, Datagram* out, bool mayGiveUp = true);
  // When release next has something to give (0: nothing waits): the end of
  // the oldest missing record's wait once a later record came past it;
  // else, with the path silent since, a bound far past it (an arrival
  // before then makes release due at once).
  uint64_t due() const;
  size_t held() const { return m_Held.size(); }
  // Ticks a missing record is waited for, as learned.
  uint64_t wait() const;
  void setTicksPerUs(uint64_t t) { m_ullTicksPerUs = t ? t : 1; }

 private:
  void advance();
  void giveUpOldest();
  void learn(uint64_t late);
  // When the oldest missing record is given up, as things stand.
  uint64_t giveUpAt() const;
  // When the run of missing records that key belongs to began (0: unknown).
  uint64_t missingSince(uint64_t key) const;

  bool m_bStarted = false;
  uint64_t m_Low = 0;               // the oldest record neither come nor given up
  uint64_t m_Max = 0;               // the newest come
  // Runs of missing records: first key, when a later one came.
  std::deque<std::pair<uint64_t, uint64_t>> m_Gaps;
  std::set<uint64_t> m_Above;       // come, past m_Low
  std::map<uint64_t, Datagram> m_Held;
  uint64_t m_ullLatest = 0;           // how late a record came (ticks), easing back
  bool m_bLearned = false;
  std::deque<std::pair<uint64_t, uint64_t>> m_GivenUp;  // key, missing since
  uint64_t m_ullTicksPerUs = 1;
  uint64_t m_ullLastArrival = 0;    // of any record that waits or might (ticks)
};
