// The encrypted datagrams of a reordering path put back in record order:
// whatever reaches the TLS library is never 64 or more records behind the
// newest it took (it would drop that one for good), a record that never
// comes is given up after the learned wait, and what is not one
// application-data record of an epoch past the handshake's goes as it
// comes.

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "udp/record_hold.h"

namespace {

constexpr uint64_t kEpoch1 = uint64_t(1) << 48;
constexpr uint64_t kMs = 1000;  // ticks (one a µs here)

// One datagram of one application-data record (DTLS 1.2) of this key.
std::vector<unsigned char> record(uint64_t key, size_t body = 40, unsigned char type = 23) {
  std::vector<unsigned char> d = {type, 0xFE, 0xFD};
  for (int i = 7; i >= 0; --i) d.push_back(static_cast<unsigned char>(key >> (8 * i)));
  d.push_back(static_cast<unsigned char>(body >> 8));
  d.push_back(static_cast<unsigned char>(body));
  d.resize(d.size() + body, 0x5A);
  return d;
}

struct Arrival {
  uint64_t seq;  // of epoch 1; 0: none, only time passes
  uint64_t at;   // ticks
};

// What reaches the library, in order.
std::vector<uint64_t> run(CRecordHold& hold, const std::vector<Arrival>& arrivals) {
  std::vector<uint64_t> fed;
  sockaddr_in from{};
  for (const Arrival& a : arrivals) {
    if (a.seq != 0) {
      const uint64_t key = kEpoch1 | a.seq;
      std::vector<unsigned char> d = record(key);
      uint64_t parsed = 0;
      EXPECT_TRUE(CRecordHold::keyOf(d.data(), d.size(), &parsed));
      EXPECT_EQ(parsed, key);
      if (hold.arrive(key, d.data(), d.size(), reinterpret_cast<const sockaddr*>(&from), sizeof from, a.at))
        fed.push_back(a.seq);
    }
    CRecordHold::Datagram out;
    while (hold.release(a.at, &out)) fed.push_back(out.key & 0xFFFFFFFFFFFFull);
  }
  return fed;
}

// Every record fed is within the library's window of the newest fed.
void expectInsideTheWindow(const std::vector<uint64_t>& fed) {
  uint64_t newest = 0;
  for (uint64_t k : fed) {
    if (newest > k) EXPECT_LT(newest - k, CRecordHold::kWindow) << "record " << k << " after " << newest;
    newest = std::max(newest, k);
  }
}

std::vector<Arrival> inOrder(uint64_t from, uint64_t to, uint64_t at) {
  std::vector<Arrival> a;
  for (uint64_t s = from; s <= to; ++s) a.push_back({s, at});
  return a;
}

TEST(UdtRecordHold, OnlyOneApplicationRecordOfAnEpochPastTheHandshakesWaits) {
  uint64_t key = 0;
  const std::vector<unsigned char> app = record(kEpoch1 | 7);
  EXPECT_TRUE(CRecordHold::keyOf(app.data(), app.size(), &key));
  EXPECT_EQ(key, kEpoch1 | 7);
  struct Case {
    std::string name;
    std::vector<unsigned char> datagram;
  };
  std::vector<unsigned char> two = record(kEpoch1 | 8);
  const std::vector<unsigned char> second = record(kEpoch1 | 9);
  two.insert(two.end(), second.begin(), second.end());
  std::vector<unsigned char> cut = record(kEpoch1 | 10);
  cut.pop_back();
  const std::vector<Case> cases = {
      {"a handshake record", record(kEpoch1 | 1, 40, 22)},
      {"a change of cipher spec", record(0 | 3, 1, 20)},
      {"application data of epoch 0", record(5)},
      {"two records in one datagram", two},
      {"a record cut short", cut},
      {"a header alone", std::vector<unsigned char>(app.begin(), app.begin() + 12)},
  };
  for (const Case& c : cases) EXPECT_FALSE(CRecordHold::keyOf(c.datagram.data(), c.datagram.size(), &key)) << c.name;
}

TEST(UdtRecordHold, RecordsComeTheLibraryTakesThemInsideItsWindow) {
  struct Case {
    std::string name;
    std::vector<Arrival> arrivals;
    std::vector<uint64_t> fed;  // empty: 1 to 200 in any order
  };
  // 10 comes 70 records late: 74 to 80 wait for it, then follow it.
  std::vector<Arrival> late = inOrder(1, 9, 0);
  for (Arrival a : inOrder(11, 80, 1 * kMs)) late.push_back(a);
  late.push_back({10, 3 * kMs});
  std::vector<uint64_t> lateFed;
  for (uint64_t s = 1; s <= 9; ++s) lateFed.push_back(s);
  for (uint64_t s = 11; s <= 73; ++s) lateFed.push_back(s);
  for (uint64_t s = 10; s <= 10; ++s) lateFed.push_back(s);
  for (uint64_t s = 74; s <= 80; ++s) lateFed.push_back(s);
  // In order, then reversed in runs of 100: each run's first record comes
  // last.
  std::vector<Arrival> reversed = inOrder(1, 100, 0);
  for (uint64_t run = 1; run < 4; ++run)
    for (uint64_t s = 100; s >= 1; --s) reversed.push_back({run * 100 + s, run * kMs});
  const std::vector<Case> cases = {
      {"in order", inOrder(1, 200, 0), {}},
      {"one 70 records late", late, lateFed},
      {"runs of 100 reversed", reversed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRecordHold hold;
    std::vector<uint64_t> fed = run(hold, c.arrivals);
    expectInsideTheWindow(fed);
    if (!c.fed.empty()) {
      EXPECT_EQ(fed, c.fed);
    } else {
      std::vector<uint64_t> sorted = fed;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted.size(), c.arrivals.size());
      EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
    }
    EXPECT_EQ(hold.held(), 0u);
  }
}

// 10 is missing, 11 to 200 came at 1 ms: 74 to 200 wait for it. Its wait
// (the first, 10 ms) is over only once a later record came past it: a path
// that stalled (a router, the peer, this process not scheduled) brings 10
// first when it goes on; a path that goes on without it has lost it. With
// nothing come at all it is given up far later, and never while datagrams
// wait unread.
TEST(UdtRecordHold, AMissingRecordIsGivenUpOnceALaterOneCamePastItsWait) {
  constexpr uint64_t kOver = 1 * kMs + 10 * kMs;     // the gap opened at 1 ms
  constexpr uint64_t kSilent = kOver + 500 * kMs;  // nothing come since
  std::vector<uint64_t> waiting;
  for (uint64_t s = 74; s <= 200; ++s) waiting.push_back(s);
  auto then = [&](std::vector<uint64_t> first, std::vector<uint64_t> last) {
    first.insert(first.end(), waiting.begin(), waiting.end());
    first.insert(first.end(), last.begin(), last.end());
    return first;
  };
  struct Step {
    Arrival arrival;
    std::vector<uint64_t> fed;
    uint64_t due;  // after the step
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"a later record comes past the wait",
       {{{0, 10 * kMs}, {}, kSilent},
        {{201, 10 * kMs}, {}, kSilent},  // before the wait's end: no proof yet
        {{0, kOver}, {}, kSilent},
        {{202, kOver + 1 * kMs}, then({}, {201, 202}), 0}}},
      {"the path stalls, then the missing one comes first",
       {{{0, 40 * kMs}, {}, kSilent}, {{10, 40 * kMs}, then({10}, {}), 0}}},
      {"the path stalls, the missing one never comes",
       {{{0, kSilent - 1}, {}, kSilent}, {{0, kSilent}, waiting, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRecordHold hold;
    std::vector<Arrival> a = inOrder(1, 9, 0);
    for (Arrival x : inOrder(11, 200, 1 * kMs)) a.push_back(x);
    std::vector<uint64_t> fed = run(hold, a);
    EXPECT_EQ(fed.back(), 73u);
    EXPECT_EQ(hold.held(), 200u - 73u);
    EXPECT_EQ(hold.due(), kSilent);
    for (const Step& s : c.steps) {
      SCOPED_TRACE("at " + std::to_string(s.arrival.at) + " us, record " + std::to_string(s.arrival.seq));
      EXPECT_EQ(run(hold, {s.arrival}), s.fed);
      EXPECT_EQ(hold.due(), s.due);
    }
    EXPECT_EQ(hold.held(), 0u);
  }
  // Past the wait and a later record come, but datagrams wait unread: the
  // missing one may be among them.
  CRecordHold hold;
  std::vector<Arrival> a = inOrder(1, 9, 0);
  for (Arrival x : inOrder(11, 200, 1 * kMs)) a.push_back(x);
  run(hold, a);
  sockaddr_in from{};
  const std::vector<unsigned char> d = record(kEpoch1 | 201);
  EXPECT_FALSE(hold.arrive(kEpoch1 | 201, d.data(), d.size(), reinterpret_cast<const sockaddr*>(&from), sizeof from,
                           20 * kMs));
  ASSERT_EQ(hold.held(), 201u - 73u);
  EXPECT_EQ(hold.due(), kOver);
  CRecordHold::Datagram out;
  EXPECT_FALSE(hold.release(30 * kMs, &out, false));
  std::vector<uint64_t> after = run(hold, {{0, 30 * kMs}});
  ASSERT_EQ(after.size(), 201u - 73u);
  EXPECT_EQ(after.front(), 74u);
  EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
  // Should it still come, it goes to the library, which decides.
  EXPECT_EQ(run(hold, {{10, 31 * kMs}}), std::vector<uint64_t>{10});
}

// How late a record came is measured up to the last record before it: a
// stall of the whole path is no reordering, and a wait learned from it
// would hold every later real loss that long.
TEST(UdtRecordHold, AStallOfThePathIsNotLearnedAsLateness) {
  // The wait learned when 10 came, first after 31.
  auto learned = [](uint64_t lastBeforeAt, uint64_t tenAt) {
    CRecordHold hold;
    std::vector<Arrival> a = inOrder(1, 9, 0);
    for (Arrival x : inOrder(11, 30, 1 * kMs)) a.push_back(x);
    a.push_back({31, lastBeforeAt});
    a.push_back({10, tenAt});
    EXPECT_EQ(run(hold, a).size(), 31u);
    return hold.wait();
  };
  struct Case {
    std::string name;
    uint64_t lastBeforeAt, tenAt;
    uint64_t asIfAt;  // the live path's arrival of 10 that teaches the same
  };
  const std::vector<Case> cases = {
      {"3 ms late, then a 40 ms stall", 4 * kMs, 44 * kMs, 4 * kMs},
      {"30 ms late, then a 40 ms stall", 31 * kMs, 71 * kMs, 31 * kMs},
      {"a stall alone", 1 * kMs, 41 * kMs, 1 * kMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(learned(c.lastBeforeAt, c.tenAt), learned(c.asIfAt, c.asIfAt));
    EXPECT_LT(learned(c.lastBeforeAt, c.tenAt), learned(c.tenAt, c.tenAt));
  }
}

// 2 and 41 missing, 66 to 70 wait for 2 and go once it comes (41 is still
// missing then): when 41 comes, nothing waits for 66 to 70 again, and 130
// onwards go at once.
TEST(UdtRecordHold, ARecordLetGoAboveAGapIsNotWaitedForAgain) {
  CRecordHold hold;
  std::vector<Arrival> a = {{1, 0}};
  for (Arrival x : inOrder(3, 40, 0)) a.push_back(x);
  for (Arrival x : inOrder(42, 70, 0)) a.push_back(x);
  EXPECT_EQ(run(hold, a).size(), 1u + 38u + 65u - 42u + 1u);
  EXPECT_EQ(hold.held(), 5u);
  std::vector<uint64_t> two = run(hold, {{2, 1 * kMs}});
  EXPECT_EQ(two, (std::vector<uint64_t>{2, 66, 67, 68, 69, 70}));
  EXPECT_EQ(run(hold, {{41, 2 * kMs}}), std::vector<uint64_t>{41});
  std::vector<Arrival> far = inOrder(71, 140, 2 * kMs);
  EXPECT_EQ(run(hold, far).size(), far.size());
  EXPECT_EQ(hold.held(), 0u);
  EXPECT_EQ(hold.due(), 0u);
}

// More than the hold keeps: the oldest missing record is given up at once.
TEST(UdtRecordHold, NoMoreThanItsCapacityWaits) {
  CRecordHold hold;
  std::vector<Arrival> a = {{1, 0}};
  const uint64_t last = 2 + CRecordHold::kWindow + CRecordHold::kMaxHeld + 10;
  for (Arrival x : inOrder(3, last, 0)) a.push_back(x);
  std::vector<uint64_t> fed = run(hold, a);
  expectInsideTheWindow(fed);
  EXPECT_LE(hold.held(), CRecordHold::kMaxHeld);
  EXPECT_EQ(fed.size(), last - 1);
}

// A key far past the window (a new epoch): it goes at once, and later
// records follow it without waiting for anything of the old epoch.
TEST(UdtRecordHold, ANewEpochStartsAgain) {
  CRecordHold hold;
  EXPECT_EQ(run(hold, inOrder(1, 50, 0)).size(), 50u);
  sockaddr_in from{};
  const uint64_t next = (uint64_t(2) << 48) | 1;
  std::vector<unsigned char> d = record(next);
  EXPECT_TRUE(hold.arrive(next, d.data(), d.size(), reinterpret_cast<const sockaddr*>(&from), sizeof from, kMs));
  d = record(next + 1);
  EXPECT_TRUE(hold.arrive(next + 1, d.data(), d.size(), reinterpret_cast<const sockaddr*>(&from), sizeof from, kMs));
  EXPECT_EQ(hold.held(), 0u);
}

}  // namespace
