// Loss lists against a plain model (a std::set of numbers) over seeded
// random operations that cross the sequence wrap, plus the listed cases.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "udp/list.h"
#include "udp/packet.h"

namespace {

// Numbers are kept in the model as offsets from an origin just before the
// wrap, so that the set's order is the sequence order.
constexpr int32_t kOrigin = 0x7FFFFE00;
int32_t seqAt(int64_t off) { return seqAdd(kOrigin, int32_t(off)); }

TEST(UdtLossLists, SenderInsertIntoRangeMerges) {
  CSndLossList l(64);
  EXPECT_EQ(l.insert(7, 12), 6);
  EXPECT_EQ(l.insert(5, 9), 2);
  EXPECT_EQ(l.getLossLength(), 8);
  for (int32_t s = 5; s <= 12; ++s) EXPECT_EQ(l.getLostSeq(), s);
  EXPECT_EQ(l.getLostSeq(), -1);
}

TEST(UdtLossLists, SenderCases) {
  CSndLossList l(64);
  EXPECT_EQ(l.insert(0x7FFFFFFE, 1), 4);  // across the wrap
  EXPECT_EQ(l.insert(0, 0), 0);
  EXPECT_EQ(l.insert(3, 3), 1);
  EXPECT_EQ(l.insert(2, 2), 1);  // touching singles stay apart but count
  EXPECT_EQ(l.insert(0x7FFFFFFC, 4), 3);  // before the head, over everything
  EXPECT_EQ(l.getLossLength(), 9);
  l.remove(0x7FFFFFFF);  // cuts the range: next is 0
  EXPECT_EQ(l.getLossLength(), 5);
  EXPECT_EQ(l.getLostSeq(), 0);
  l.remove(3);
  EXPECT_EQ(l.getLostSeq(), 4);
  EXPECT_EQ(l.getLostSeq(), -1);
  EXPECT_EQ(l.getLossLength(), 0);
}

// A report far beyond the list's window would put two starts on one index:
// it is refused and what is listed stays.
TEST(UdtLossLists, NumbersOutsideTheWindowAreRefused) {
  CSndLossList s(16);
  EXPECT_EQ(s.insert(100, 105), 6);
  EXPECT_EQ(s.insert(116, 116), 0);
  EXPECT_EQ(s.insert(89, 99), 0);  // 89..105 is 17 wide
  EXPECT_EQ(s.insert(0, 0x7FFFFFFF), 0);
  EXPECT_EQ(s.insert(106, 115), 10);
  EXPECT_EQ(s.getLossLength(), 16);
  for (int32_t i = 100; i <= 115; ++i) EXPECT_EQ(s.getLostSeq(), i);

  CRcvLossList r(16);
  r.insert(100, 105);
  r.insert(120, 120);
  EXPECT_EQ(r.getLossLength(), 6);
  r.insert(110, 115);
  EXPECT_EQ(r.getLossLength(), 12);
  r.insert(107, 108);  // not after what is listed
  EXPECT_EQ(r.getLossLength(), 12);
  EXPECT_FALSE(r.remove(200));
}

TEST(UdtLossLists, SenderAgreesWithAModel) {
  std::mt19937 rng(147);
  for (int round = 0; round < 20; ++round) {
    CSndLossList l(1024);
    std::set<int64_t> model;
    int64_t base = 0;  // nothing below base is ever inserted
    for (int op = 0; op < 2000; ++op) {
      int kind = int(rng() % 10);
      if (kind < 5) {
        int64_t a = base + rng() % 400, b = a + (rng() % 3 == 0 ? 0 : rng() % 40);
        int fresh = 0;
        for (int64_t i = a; i <= b; ++i) fresh += model.insert(i).second;
        ASSERT_EQ(l.insert(seqAt(a), seqAt(b)), fresh) << "insert " << a << " " << b;
      } else if (kind < 7) {
        int64_t s = base + rng() % 60;
        model.erase(model.begin(), model.upper_bound(s));
        l.remove(seqAt(s));
        base = s + 1;
      } else {
        int32_t got = l.getLostSeq();
        if (model.empty()) {
          ASSERT_EQ(got, -1);
        } else {
          ASSERT_EQ(got, seqAt(*model.begin()));
          model.erase(model.begin());
        }
      }
      ASSERT_EQ(l.getLossLength(), int(model.size())) << "op " << op;
    }
    while (!model.empty()) {
      ASSERT_EQ(l.getLostSeq(), seqAt(*model.begin()));
      model.erase(model.begin());
    }
    EXPECT_EQ(l.getLostSeq(), -1);
  }
}

TEST(UdtLossLists, ReceiverRemovesAcrossTheWrap) {
  CRcvLossList l(64);
  l.insert(0x7FFFFFFC, 3);
  EXPECT_EQ(l.getLossLength(), 8);
  EXPECT_TRUE(l.remove(0x7FFFFFFE, 1));
  EXPECT_EQ(l.getLossLength(), 4);
  int32_t words[8];
  int n = 0;
  l.getLossArray(words, n, 8);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(uint32_t(words[0]), 0x80000000u | 0x7FFFFFFC);
  EXPECT_EQ(words[1], 0x7FFFFFFD);
  EXPECT_EQ(uint32_t(words[2]), 0x80000002u);
  EXPECT_EQ(words[3], 3);
  EXPECT_FALSE(l.remove(0x7FFFFFFE));
  EXPECT_TRUE(l.find(0x7FFFFFFD, 0x7FFFFFFF));
  EXPECT_FALSE(l.find(0x7FFFFFFE, 1));
}

TEST(UdtLossLists, ReceiverReportLimitsAndSingles) {
  CRcvLossList l(64);
  l.insert(10, 10);
  l.insert(11, 11);  // a single tail is not extended
  l.insert(20, 25);
  l.insert(26, 30);  // a range tail is
  int32_t words[8];
  int n = -1;
  l.getLossArray(words, n, 1);
  EXPECT_EQ(n, 0);
  l.getLossArray(words, n, 3);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(words[0], 10);
  EXPECT_EQ(words[1], 11);
  l.getLossArray(words, n, 8);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(uint32_t(words[2]), 0x80000000u | 20);
  EXPECT_EQ(words[3], 30);
  EXPECT_EQ(l.getFirstLostSeq(), 10);
  EXPECT_TRUE(l.remove(10));
  EXPECT_EQ(l.getFirstLostSeq(), 11);
  EXPECT_FALSE(l.remove(5));
  EXPECT_FALSE(l.remove(15));
}

TEST(UdtLossLists, ReceiverWideDropRequestWalksOnlyWhatIsListed) {
  CRcvLossList l(64);
  l.insert(100, 110);
  EXPECT_TRUE(l.remove(50, 49));  // names every number but one
  EXPECT_EQ(l.getLossLength(), 0);
  EXPECT_EQ(l.getFirstLostSeq(), -1);
}

std::vector<int64_t> decode(const int32_t* w, int n) {
  std::vector<int64_t> out;
  for (int i = 0; i < n; ++i) {
    if (uint32_t(w[i]) & 0x80000000u) {
      int32_t a = int32_t(uint32_t(w[i]) & 0x7FFFFFFF), b = w[++i];
      for (int32_t s = a;; s = seqIncrement(s)) {
        out.push_back(seqOffset(kOrigin, s));
        if (s == b) break;
      }
    } else {
      out.push_back(seqOffset(kOrigin, w[i]));
    }
  }
  return out;
}

TEST(UdtLossLists, ReceiverAgreesWithAModel) {
  std::mt19937 rng(23);
  for (int round = 0; round < 20; ++round) {
    CRcvLossList l(1024);
    std::set<int64_t> model;
    int64_t next = 0;  // inserts only ever go beyond
    for (int op = 0; op < 2000; ++op) {
      int kind = int(rng() % 10);
      int64_t low = model.empty() ? next : *model.begin();
      if (kind < 3 && next - low < 900) {
        int64_t a = next + rng() % 5, b = a + (rng() % 2 ? 0 : rng() % 20);
        for (int64_t i = a; i <= b; ++i) model.insert(i);
        l.insert(seqAt(a), seqAt(b));
        next = b + 1;
      } else if (kind < 7) {
        int64_t s = low + int64_t(rng() % 40) - 5;
        bool had = model.erase(s) > 0;
        ASSERT_EQ(l.remove(seqAt(s)), had) << "remove " << s;
      } else if (kind < 8) {
        int64_t a = low + rng() % 30, b = a + rng() % 10;
        bool had = false;
        for (int64_t i = a; i <= b; ++i) had |= model.erase(i) > 0;
        ASSERT_EQ(l.remove(seqAt(a), seqAt(b)), had);
      } else {
        int64_t a = low + rng() % 30, b = a + rng() % 10;
        auto it = model.lower_bound(a);
        ASSERT_EQ(l.find(seqAt(a), seqAt(b)), it != model.end() && *it <= b);
      }
      ASSERT_EQ(l.getLossLength(), int(model.size()));
      ASSERT_EQ(l.getFirstLostSeq(), model.empty() ? -1 : seqAt(*model.begin()));
      std::vector<int32_t> words(4096);
      int n = 0;
      l.getLossArray(words.data(), n, int(words.size()));
      ASSERT_EQ(decode(words.data(), n), std::vector<int64_t>(model.begin(), model.end())) << "op " << op;
    }
  }
}

}  // namespace
