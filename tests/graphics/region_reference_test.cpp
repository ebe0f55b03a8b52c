// The region combine against a plain reference: the list-walking subtract,
// insert, merge and coalesce steps exactly as first written, one rectangle at
// a time. The library's combine must give the very same rectangle lists, not
// just the same pixels, for every mode and every well-formed region (region
// order, disjoint, non-empty rectangles, touching ones not necessarily
// joined).

#include <pixman.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "graphics/graph.h"

namespace {

using RectList = std::vector<GraphRect>;

namespace reference {

bool spansOverlap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
  return (a0 < b0 && a1 > b0) || (b0 < a0 && b1 > a0) || a0 == b0;
}

bool rectsOverlap(const GraphRect& a, const GraphRect& b) {
  return spansOverlap(a.top, a.bottom, b.top, b.bottom) && spansOverlap(a.left, a.right, b.left, b.right);
}

void insertJoined(RectList& list, const GraphRect& r) {
  auto place = std::lower_bound(list.begin(), list.end(), r, [](const GraphRect& a, const GraphRect& b) {
    return a.top < b.top || (a.top == b.top && a.left < b.left);
  });
  GraphRect* prev = place != list.begin() ? &*(place - 1) : nullptr;
  GraphRect* next = place != list.end() ? &*place : nullptr;
  bool joinPrev = prev && prev->top == r.top && prev->right == r.left && prev->bottom == r.bottom;
  bool joinNext = next && next->top == r.top && next->left == r.right && next->bottom == r.bottom;
  if (joinPrev && joinNext) {
    prev->right = next->right;
    list.erase(place);
  } else if (joinPrev) {
    prev->right = r.right;
  } else if (joinNext) {
    next->left = r.left;
  } else {
    list.insert(place, r);
  }
}

// A := A - B. The rectangles of A not yet reached by the walk are read from
// the original list in place, so each rectangle of B only touches the
// rectangles of A in its own rows.
void subtract(RectList& a, const RectList& b) {
  RectList finished;
  finished.reserve(a.size());
  const RectList orig = std::move(a);
  RectList cur;   // A's changed head, in region order
  size_t head = 0;  // first live element of cur
  size_t tail = 0;  // first element of orig still part of A, after cur
  RectList work;
  auto live = [&] { return (cur.size() - head) + (orig.size() - tail); };
  auto at = [&](size_t i) -> const GraphRect& {
    size_t n = cur.size() - head;
    return i < n ? cur[head + i] : orig[tail + i - n];
  };
  for (const GraphRect& p : b) {
    if (live() == 0) break;
    while (live() && at(0).bottom <= p.top) {
      finished.push_back(at(0));
      if (head < cur.size()) ++head; else ++tail;
    }
    if (live() == 0) break;
    work.clear();
    size_t n = live(), i = 0;
    for (; i < n; ++i) {
      const GraphRect q = at(i);
      if (q.top >= p.bottom) break;
      if (!rectsOverlap(q, p)) {
        insertJoined(work, q);
        continue;
      }
      int32_t t = std::max(q.top, p.top), bt = std::min(q.bottom, p.bottom);
      if (q.top < p.top) insertJoined(work, GraphRect{q.left, q.top, q.right, p.top});
      if (q.left < p.left) insertJoined(work, GraphRect{q.left, t, p.left, bt});
      if (q.right > p.right) insertJoined(work, GraphRect{p.right, t, q.right, bt});
      if (q.bottom > p.bottom) insertJoined(work, GraphRect{q.left, p.bottom, q.right, q.bottom});
    }
    for (; i < n && at(i).top == p.bottom; ++i) insertJoined(work, at(i));
    // Everything from i on stays as it is: the rest of cur is copied, the
    // rest of orig stays in place.
    size_t inCur = cur.size() - head;
    if (i < inCur) {
      work.insert(work.end(), cur.begin() + ptrdiff_t(head + i), cur.end());
    } else {
      tail += i - inCur;
    }
    cur.swap(work);
    head = 0;
  }
  finished.insert(finished.end(), cur.begin() + ptrdiff_t(head), cur.end());
  finished.insert(finished.end(), orig.begin() + ptrdiff_t(tail), orig.end());
  a = std::move(finished);
}

RectList mergeSorted(const RectList& a, const RectList& b) {
  RectList out;
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    const GraphRect* r;
    if (j >= b.size() || (i < a.size() && (a[i].top < b[j].top || (a[i].top == b[j].top && a[i].left < b[j].left))))
      r = &a[i++];
    else
      r = &b[j++];
    if (!out.empty()) {
      GraphRect& last = out.back();
      if (last.top == r->top && last.bottom == r->bottom && last.right == r->left) {
        last.right = r->right;
        continue;
      }
    }
    out.push_back(*r);
  }
  return out;
}

RectList intersect(const RectList& a, const RectList& b) {
  RectList out;
  size_t cursor = 0;
  for (const GraphRect& q : b) {
    while (cursor < a.size() && a[cursor].bottom <= q.top) ++cursor;
    if (cursor >= a.size()) break;
    for (size_t k = cursor; k < a.size() && a[k].top < q.bottom; ++k) {
      const GraphRect& r = a[k];
      GraphRect x{std::max(q.left, r.left), std::max(q.top, r.top), std::min(q.right, r.right),
                  std::min(q.bottom, r.bottom)};
      if (x.left < x.right && x.top < x.bottom) insertJoined(out, x);
    }
  }
  return out;
}

void coalesce(RectList& list) {
  if (list.size() < 2) return;
  std::vector<char> removed(list.size(), 0);
  for (size_t i = 0; i < list.size(); ++i) {
    if (removed[i]) continue;
    GraphRect& r = list[i];
    for (size_t k = i + 1; k < list.size() && list[k].top <= r.bottom; ++k) {
      if (removed[k]) continue;
      const GraphRect& s = list[k];
      if (s.top == r.bottom && s.left == r.left && s.right == r.right) {
        r.bottom = s.bottom;
        removed[k] = 1;
      }
    }
  }
  size_t w = 0;
  for (size_t i = 0; i < list.size(); ++i)
    if (!removed[i]) list[w++] = list[i];
  list.resize(w);
}

// The list the destination ends up with (empty when it is emptied); `b` and
// `boxB` are null for an absent second source.
RectList combine(RectList la, const GraphRect& boxA, const RectList* b, const GraphRect* boxB, uint32_t mode) {
  RectList lb = b ? *b : RectList{};
  bool boxesOverlap = b && rectsOverlap(boxA, *boxB);
  switch (mode) {
    case GCL_RGN_UNION:
      if (la.empty()) return lb;
      if (lb.empty()) return la;
      if (boxesOverlap) subtract(la, lb);
      la = mergeSorted(la, lb);
      coalesce(la);
      return la;
    case GCL_RGN_DIFF:
      if (la.empty()) return {};
      if (!lb.empty() && boxesOverlap) {
        subtract(la, lb);
        coalesce(la);
      }
      return la;
    case GCL_RGN_AND: {
      if (la.empty() || lb.empty() || !boxesOverlap) return {};
      RectList out = intersect(la, lb);
      coalesce(out);
      return out;
    }
    case GCL_RGN_XOR:
      if (la.empty()) return lb;
      if (lb.empty()) return la;
      if (boxesOverlap) {
        RectList c = la;
        subtract(la, lb);
        subtract(lb, c);
      }
      la = mergeSorted(la, lb);
      coalesce(la);
      return la;
    default:
      return la;
  }
}

}  // namespace reference

bool same(const GraphRect& a, const GraphRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool sameList(const RectList& a, const RectList& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

std::string show(const RectList& l) {
  std::string s;
  for (auto& r : l)
    s += "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + "}";
  return s;
}

RectList listOf(GraphRegion g) { return RectList(g->rects, g->rects + g->count); }

GraphRegion make(const RectList& r) {
  GraphRegion g = nullptr;
  EXPECT_EQ(Region_create(uint16_t(r.size()), r.data(), &g), kGraphOk);
  return g;
}

// A region with no rectangles, as a combine leaves it.
GraphRegion makeEmpty() {
  GraphRegion g = make({{0, 0, 1, 1}});
  EXPECT_EQ(Region_combine(g, g, GCL_RGN_DIFF, g), kGraphOk);
  return g;
}

GraphRegion makeAny(const RectList& r) { return r.empty() ? makeEmpty() : make(r); }

void sortRegionOrder(RectList& l) {
  std::sort(l.begin(), l.end(), [](const GraphRect& a, const GraphRect& b) {
    return a.top < b.top || (a.top == b.top && a.left < b.left);
  });
}

// Well-formed lists of several shapes, on a small grid so that edges meet
// often: banded lists, free disjoint rectangles, and either of those with
// rectangles split into touching pieces that are left unjoined.
RectList randomList(std::mt19937& rng, int span = 24, int most = 8) {
  std::uniform_int_distribution<int> pos(0, span - 1), len(1, 9), count(0, most), kind(0, 3);
  int n = count(rng), k = kind(rng);
  RectList out;
  if (k == 0 || k == 2) {
    pixman_region32_t r;
    pixman_region32_init(&r);
    for (int i = 0; i < n; ++i)
      pixman_region32_union_rect(&r, &r, pos(rng), pos(rng), unsigned(len(rng)), unsigned(len(rng)));
    int m = 0;
    pixman_box32_t* b = pixman_region32_rectangles(&r, &m);
    for (int i = 0; i < m; ++i) out.push_back({b[i].x1, b[i].y1, b[i].x2, b[i].y2});
    pixman_region32_fini(&r);
  } else {
    for (int i = 0; i < n * 2; ++i) {
      GraphRect c{pos(rng), pos(rng), 0, 0};
      c.right = c.left + len(rng);
      c.bottom = c.top + len(rng);
      bool clash = false;
      for (auto& o : out) clash |= c.left < o.right && o.left < c.right && c.top < o.bottom && o.top < c.bottom;
      if (!clash) out.push_back(c);
    }
  }
  if (k >= 2) {
    RectList split;
    for (const GraphRect& r : out) {
      int w = r.right - r.left, h = r.bottom - r.top;
      if (w > 1 && rng() % 2) {
        int x = r.left + 1 + int(rng() % unsigned(w - 1));
        split.push_back({r.left, r.top, x, r.bottom});
        split.push_back({x, r.top, r.right, r.bottom});
      } else if (h > 1 && rng() % 3 == 0) {
        int y = r.top + 1 + int(rng() % unsigned(h - 1));
        split.push_back({r.left, r.top, r.right, y});
        split.push_back({r.left, y, r.right, r.bottom});
      } else {
        split.push_back(r);
      }
    }
    out.swap(split);
  }
  sortRegionOrder(out);
  return out;
}

// Runs one combine both ways and compares the destination's list, for a
// fresh destination and for a destination that is source 1 or source 2.
void expectSameAsReference(const RectList& a, const RectList* b, uint32_t mode, const std::string& what) {
  GraphRegion ra = makeAny(a);
  GraphRegion rb = b ? makeAny(*b) : nullptr;
  RectList want = reference::combine(a, ra->box, b, rb ? &rb->box : nullptr, mode);
  ASSERT_LE(want.size(), 0xFFFFu) << what;

  GraphRegion fresh = make({{0, 0, 1, 1}});
  ASSERT_EQ(Region_combine(ra, rb, mode, fresh), kGraphOk) << what;
  ASSERT_TRUE(sameList(listOf(fresh), want))
      << what << " mode " << mode << "\n a " << show(a) << "\n b " << (b ? show(*b) : "absent") << "\n got  "
      << show(listOf(fresh)) << "\n want " << show(want);
  GraphRect box;
  ASSERT_EQ(Region_getBox(fresh, &box), kGraphOk);
  if (want.empty()) {
    EXPECT_EQ(box.left | box.top | box.right | box.bottom, 0) << what;
  } else {
    EXPECT_EQ(box.top, want[0].top) << what;
  }

  GraphRegion a2 = makeAny(a);
  ASSERT_EQ(Region_combine(a2, rb, mode, a2), kGraphOk) << what;
  ASSERT_TRUE(sameList(listOf(a2), want)) << what << " (destination is source 1)";
  if (rb) {
    ASSERT_EQ(Region_combine(ra, rb, mode, rb), kGraphOk) << what;
    ASSERT_TRUE(sameList(listOf(rb), want)) << what << " (destination is source 2)";
    Region_destroy(&rb);
  }
  Region_destroy(&ra);
  Region_destroy(&a2);
  Region_destroy(&fresh);
}

TEST(RegionReference, SameListsOnRandomRegionsInEveryMode) {
  std::mt19937 rng(7331);
  RectList carried;
  for (int round = 0; round < 6000; ++round) {
    RectList a = randomList(rng), b = randomList(rng);
    // Results of earlier combines are inputs too: they hold the joined and
    // coalesced shapes that callers pass back in.
    if (round % 4 == 3) a = carried;
    uint32_t mode = uint32_t(round % 5);
    expectSameAsReference(a, &b, mode, "round " + std::to_string(round));
    if (HasFatalFailure()) return;
    GraphRegion ra = makeAny(a), rb = makeAny(b), d = makeEmpty();
    ASSERT_EQ(Region_combine(ra, rb, uint32_t(rng() % 4), d), kGraphOk);
    carried = listOf(d);
    Region_destroy(&ra);
    Region_destroy(&rb);
    Region_destroy(&d);
  }
}

// Long rows of many rectangles, where one band of the second source cuts
// many rectangles of each row of the first one after the other.
TEST(RegionReference, SameListsOnLargeRandomRegions) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 400; ++round) {
    RectList a = randomList(rng, 160, 120), b = randomList(rng, 160, 120);
    expectSameAsReference(a, &b, uint32_t(round % 4), "large round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

TEST(RegionReference, SameListsForEmptyAndAbsentSources) {
  const RectList some{{0, 0, 4, 4}, {4, 0, 8, 4}, {2, 4, 6, 9}};
  const RectList none;
  for (uint32_t mode = 0; mode <= GCL_RGN_COPY; ++mode) {
    expectSameAsReference(none, &none, mode, "both empty");
    expectSameAsReference(some, &none, mode, "second empty");
    expectSameAsReference(none, &some, mode, "first empty");
    expectSameAsReference(some, &some, mode, "equal sources");
  }
  expectSameAsReference(some, nullptr, GCL_RGN_COPY, "copy without second source");
}

// Banded lists whose bands are cut into touching bands, so that the
// vertical join has whole rows to rejoin; beside them lists that are banded
// only for a while, or not at all, so that the join starts on bands and
// must give up on them part-way.
RectList cutBands(const RectList& list, std::mt19937& rng) {
  RectList out;
  for (size_t i = 0; i < list.size();) {
    size_t e = i;
    int lowest = list[i].bottom;
    while (e < list.size() && list[e].top == list[i].top) lowest = std::min(lowest, list[e++].bottom);
    int top = list[i].top;
    int cut = lowest - top > 1 && rng() % 2 ? top + 1 + int(rng() % unsigned(lowest - top - 1)) : lowest;
    for (size_t k = i; k < e; ++k) {
      out.push_back({list[k].left, top, list[k].right, cut});
      if (cut < list[k].bottom) out.push_back({list[k].left, cut, list[k].right, list[k].bottom});
    }
    i = e;
  }
  sortRegionOrder(out);
  return out;
}

TEST(RegionReference, SameListsOnCutBandsAndPartlyBandedLists) {
  std::mt19937 rng(2718);
  for (int round = 0; round < 3000; ++round) {
    RectList a = randomList(rng), b;
    // Kinds 0 and 2 of randomList are banded before their split; kind 0
    // stays banded and is cut here.
    pixman_region32_t r;
    pixman_region32_init(&r);
    for (const GraphRect& g : randomList(rng))
      pixman_region32_union_rect(&r, &r, g.left, g.top, unsigned(g.right - g.left), unsigned(g.bottom - g.top));
    int m = 0;
    pixman_box32_t* boxes = pixman_region32_rectangles(&r, &m);
    for (int i = 0; i < m; ++i) b.push_back({boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2});
    pixman_region32_fini(&r);
    b = cutBands(b, rng);
    if (round % 2) std::swap(a, b);
    // Now and then one source lies below the other, so that the merged list
    // is banded down to where the lower one starts.
    if (round % 5 == 4)
      for (GraphRect& g : b) g.top += 30, g.bottom += 30;
    expectSameAsReference(a, &b, uint32_t(round % 4), "cut bands round " + std::to_string(round));
    if (HasFatalFailure()) return;
    expectSameAsReference(cutBands(a, rng), &a, uint32_t(round % 4), "cut self round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

// Larger regions with many rows, where the walk retires rectangles and works
// on several rows at once.
TEST(RegionReference, SameListsOnShiftedGrids) {
  auto grid = [](int side, int cell, int offset, int gap) {
    RectList r;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x)
        r.push_back({x * cell + offset, y * cell + offset, x * cell + offset + cell - gap,
                     y * cell + offset + cell - gap});
    return r;
  };
  for (uint32_t mode = 0; mode < GCL_RGN_COPY; ++mode)
    for (int offset : {0, 1, 3, 5})
      for (int gap : {0, 2}) {
        RectList a = grid(12, 7, 0, gap), b = grid(11, 8, offset, 2 - gap);
        expectSameAsReference(a, &b, mode, "grid offset " + std::to_string(offset) + " gap " + std::to_string(gap));
        if (HasFatalFailure()) return;
      }
}

// A result past 65535 rectangles is refused and the destination is kept.
TEST(RegionReference, RefusesResultsPastTheCountLimit) {
  RectList columns, lines;
  for (int i = 0; i < 260; ++i) {
    columns.push_back({i * 3, 0, i * 3 + 2, 3000});
    lines.push_back({0, i * 3, 3000, i * 3 + 2});
  }
  sortRegionOrder(columns);
  GraphRegion a = make(columns), b = make(lines), d = make({{5, 6, 7, 8}});
  EXPECT_GT(reference::combine(columns, a->box, &lines, &b->box, GCL_RGN_AND).size(), 0xFFFFu);
  EXPECT_EQ(Region_combine(a, b, GCL_RGN_AND, d), kGraphNoMemory);
  ASSERT_EQ(d->count, 1);
  EXPECT_TRUE(same(d->rects[0], GraphRect{5, 6, 7, 8}));

  // Just inside the limit the same intersection is accepted.
  RectList fewer(lines.begin(), lines.begin() + 252);
  GraphRegion c = make(fewer);
  ASSERT_EQ(Region_combine(a, c, GCL_RGN_AND, d), kGraphOk);
  EXPECT_EQ(d->count, 260u * 252u);
  EXPECT_TRUE(sameList(listOf(d), reference::combine(columns, a->box, &fewer, &c->box, GCL_RGN_AND)));

  // A union of two large disjoint regions too.
  RectList left, right;
  for (int i = 0; i < 40000; ++i) {
    left.push_back({0, i * 2, 5, i * 2 + 1});
    right.push_back({10, i * 2, 15, i * 2 + 1});
  }
  GraphRegion l = make(left), r = make(right);
  EXPECT_EQ(Region_combine(l, r, GCL_RGN_UNION, d), kGraphNoMemory);
  EXPECT_EQ(d->count, 260u * 252u);
  for (GraphRegion* g : {&a, &b, &c, &d, &l, &r}) Region_destroy(g);
}

// Lists that break the region rules (unsorted, overlapping, empty
// rectangles) give some list, never a fault.
TEST(RegionReference, MalformedListsAreSafe) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> v(-4, 20), count(1, 10);
  for (int round = 0; round < 2000; ++round) {
    RectList a(size_t(count(rng))), b(size_t(count(rng)));
    for (auto* l : {&a, &b})
      for (auto& r : *l) r = {v(rng), v(rng), v(rng), v(rng)};
    if (round % 2) sortRegionOrder(a);
    GraphRegion ra = make(a), rb = make(b), d = makeEmpty();
    EXPECT_EQ(Region_combine(ra, rb, uint32_t(round % 5), d), kGraphOk);
    Region_destroy(&ra);
    Region_destroy(&rb);
    Region_destroy(&d);
  }
}

}  // namespace
