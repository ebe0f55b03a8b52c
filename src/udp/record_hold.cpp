#include "udp/record_hold.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr size_t kRecordHeader = 13;  // type, version, epoch, sequence number, length
constexpr uint64_t kLeastWaitUs = 2000;
constexpr uint64_t kMostWaitUs = 100000;
// Until the path has shown how late it brings records.
constexpr uint64_t kFirstWaitUs = 10000;
// A wait is over only once a later record came after it: a path that
// brought nothing meanwhile (a stalled router, a peer or this process not
// scheduled) brings the missing record first when it goes on. Past this,
// with nothing come, it is given up all the same.
constexpr uint64_t kSilentMostUs = 500000;
constexpr size_t kGivenUpKept = 256;
}  // namespace

bool CRecordHold::keyOf(const unsigned char* p, size_t n, uint64_t* key) {
  if (n < kRecordHeader || p[0] != 23) return false;
  size_t len = size_t(p[11]) << 8 | p[12];
  if (kRecordHeader + len != n) return false;
  uint64_t k = 0;
  for (int i = 3; i < 11; ++i) k = k << 8 | p[i];
  if ((k >> 48) == 0) return false;  // epoch 0 carries no application data
  *key = k;
  return true;
}

uint64_t CRecordHold::wait() const {
  if (!m_bLearned) return kFirstWaitUs * m_ullTicksPerUs;
  uint64_t w = std::clamp<uint64_t>(2 * m_ullLatest, kLeastWaitUs * m_ullTicksPerUs,
                                    kMostWaitUs * m_ullTicksPerUs);
  return w;
}

uint64_t CRecordHold::missingSince(uint64_t key) const {
  // The last run of missing records that starts at or before key.
  auto it = std::upper_bound(m_Gaps.begin(), m_Gaps.end(), key,
                             [](uint64_t k, const std::pair<uint64_t, uint64_t>& g) { return k < g.first; });
  return it == m_Gaps.begin() ? 0 : std::prev(it)->second;
}

void CRecordHold::advance() {
  for (;;) {
    if (auto a = m_Above.find(m_Low); a != m_Above.end()) {
      m_Above.erase(a);
    } else if (m_Held.count(m_Low) == 0) {
      break;
    }
    ++m_Low;
  }
  while (m_Gaps.size() > 1 && m_Gaps[1].first <= m_Low) m_Gaps.pop_front();
}

void CRecordHold::giveUpOldest() {
  // Kept a while: should it still come, the wait was too short.
  m_GivenUp.emplace_back(m_Low, missingSince(m_Low));
  if (m_GivenUp.size() > kGivenUpKept) m_GivenUp.pop_front();
  ++m_Low;
  advance();
}

void CRecordHold::learn(uint64_t late) {
  // The latest, easing back slowly: most records of a reordering path come
  // only a little late, and a wait that followed them gave up the few that
  // came latest.
  // From the first wait down, not from the first sample: the first few
  // reordered records say little of how late the latest come.
  if (!m_bLearned) m_ullLatest = kFirstWaitUs / 2 * m_ullTicksPerUs;
  m_ullLatest = late > m_ullLatest ? late : m_ullLatest - (m_ullLatest - late) / 64;
  m_bLearned = true;
}

bool CRecordHold::arrive(uint64_t key, const unsigned char* p, size_t n, const sockaddr* from, int fromLen,
                         uint64_t now) {
  // How late a record came is measured up to the last record before it: a
  // silence of the whole path in between is no reordering to wait for.
  const uint64_t before = m_bStarted ? m_ullLastArrival : now;
  m_ullLastArrival = now;
  auto lateBy = [before](uint64_t since) { return before > since ? before - since : 0; };
  if (!m_bStarted) {
    m_bStarted = true;
    m_Low = key + 1;
    m_Max = key;
    return true;
  }
  if (key >= m_Low + kFarAhead) {
    // A new epoch, or a peer far ahead: what waits goes first, then this.
    m_Above.clear();
    m_Gaps.clear();
    m_Low = key - kWindow + 1;
    m_Max = key;
    if (m_Held.empty()) {
      m_Low = key + 1;
      return true;
    }
  } else if (key < m_Low || m_Above.count(key) || m_Held.count(key)) {
    // Given up, or a repeat: the library decides.
    for (auto g = m_GivenUp.begin(); g != m_GivenUp.end(); ++g)
      if (g->first == key) {
        if (g->second != 0) learn(lateBy(g->second));
        m_GivenUp.erase(g);
        break;
      }
    return true;
  } else if (key > m_Max) {
    if (key > m_Max + 1) m_Gaps.emplace_back(m_Max + 1, now);
    m_Max = key;
  } else if (uint64_t since = missingSince(key); since != 0) {
    // A record that had been missing: how late the path brings records.
    learn(lateBy(since));
  }
  if (key < m_Low + kWindow && m_Held.empty()) {
    if (key == m_Low) {
      ++m_Low;
      advance();
    } else {
      m_Above.insert(key);
    }
    return true;
  }
  if (key < m_Low + kWindow && key < m_Held.begin()->first) {
    if (key == m_Low) {
      ++m_Low;
      advance();
    } else {
      m_Above.insert(key);
    }
    return true;
  }
  Datagram& d = m_Held[key];
  d.key = key;
  d.bytes.assign(p, p + n);
  std::memcpy(&d.from, from, std::min<size_t>(size_t(fromLen), sizeof d.from));
  if (key == m_Low) advance();
  return false;
}

bool CRecordHold::release(uint64_t now, Datagram* out, bool mayGiveUp) {
  while (!m_Held.empty()) {
    auto first = m_Held.begin();
    if (first->first < m_Low + kWindow) {
      // Come: not waited for again once m_Low reaches it.
      if (first->first > m_Low) m_Above.insert(first->first);
      *out = std::move(first->second);
      m_Held.erase(first);
      return true;
    }
    if (m_Held.size() <= kMaxHeld && (!mayGiveUp || now < giveUpAt())) return false;
    giveUpOldest();
  }
  return false;
}

uint64_t CRecordHold::due() const {
  if (m_Held.empty()) return 0;
  if (m_Held.begin()->first < m_Low + kWindow || m_Held.size() > kMaxHeld) return 1;
  return giveUpAt();
}

uint64_t CRecordHold::giveUpAt() const {
  const uint64_t over = missingSince(m_Low) + wait();
  return m_ullLastArrival >= over ? over : over + kSilentMostUs * m_ullTicksPerUs;
}
