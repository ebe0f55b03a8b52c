// The region combine against a plain reference: pixman's banded form of
// the combination, then the vertical join one rectangle at a time as first
// written, or the merge and join where the boxes do not overlap. The
// library's combine must give the very same rectangle lists, not just the
// same pixels, for every mode and every well-formed region (region order,
// disjoint, non-empty rectangles, touching ones not necessarily joined).

#include <pixman.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "graphics/graph.h"
#include "graphics/graph_internal.h"

namespace {

using RectList = std::vector<GraphRect>;

namespace reference {

bool spansOverlap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
  return (a0 < b0 && a1 > b0) || (b0 < a0 && b1 > a0) || a0 == b0;
}

bool rectsOverlap(const GraphRect& a, const GraphRect& b) {
  return spansOverlap(a.top, a.bottom, b.top, b.bottom) && spansOverlap(a.left, a.right, b.left, b.right);
}

// The banded form of the combination, from pixman: bands split at every
// edge of either source, each band's runs joined, equal touching bands made
// one.
RectList pixmanBands(const RectList& a, const RectList& b, uint32_t mode) {
  auto load = [](const RectList& l, pixman_region32_t* out) {
    std::vector<pixman_box32_t> boxes;
    for (const GraphRect& r : l) boxes.push_back({r.left, r.top, r.right, r.bottom});
    pixman_region32_init_rects(out, boxes.data(), int(boxes.size()));
  };
  pixman_region32_t pa, pb, res, ab, ba;
  load(a, &pa);
  load(b, &pb);
  pixman_region32_init(&res);
  pixman_region32_init(&ab);
  pixman_region32_init(&ba);
  switch (mode) {
    case GCL_RGN_UNION: pixman_region32_union(&res, &pa, &pb); break;
    case GCL_RGN_DIFF: pixman_region32_subtract(&res, &pa, &pb); break;
    case GCL_RGN_AND: pixman_region32_intersect(&res, &pa, &pb); break;
    default:
      pixman_region32_subtract(&ab, &pa, &pb);
      pixman_region32_subtract(&ba, &pb, &pa);
      pixman_region32_union(&res, &ab, &ba);
      break;
  }
  int m = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(&res, &m);
  RectList out;
  for (int i = 0; i < m; ++i) out.push_back({boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2});
  for (pixman_region32_t* r : {&pa, &pb, &res, &ab, &ba}) pixman_region32_fini(r);
  return out;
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
// `boxB` are null for an absent second source. Sources whose boxes overlap
// give the banded form with vertically touching rectangles of equal left
// and right joined; the other cases keep the sources' own rectangles.
RectList combine(RectList la, const GraphRect& boxA, const RectList* b, const GraphRect* boxB, uint32_t mode) {
  RectList lb = b ? *b : RectList{};
  bool boxesOverlap = b && rectsOverlap(boxA, *boxB);
  auto banded = [&] {
    RectList out = pixmanBands(la, lb, mode);
    coalesce(out);
    return out;
  };
  switch (mode) {
    case GCL_RGN_UNION:
    case GCL_RGN_XOR:
      if (la.empty()) return lb;
      if (lb.empty()) return la;
      if (boxesOverlap) return banded();
      la = mergeSorted(la, lb);
      coalesce(la);
      return la;
    case GCL_RGN_DIFF:
      if (la.empty()) return {};
      if (!lb.empty() && boxesOverlap) return banded();
      return la;
    case GCL_RGN_AND:
      if (la.empty() || lb.empty() || !boxesOverlap) return {};
      return banded();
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
  EXPECT_EQ(Region_create(uint32_t(r.size()), r.data(), &g), kGraphOk);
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

// Shapes chosen to break a band sweep: staircases whose every rectangle
// starts a band of its own, one band of many rectangles against one tall
// rectangle, sources that contain or equal each other, touching splits
// left unjoined, lists that are banded for a while and then not, and
// coordinates at the ends of the 32-bit range.
TEST(RegionReference, SameListsOnAdversarialShapes) {
  const int32_t lo = INT32_MIN, hi = INT32_MAX;
  auto staircase = [](int n, int step, int width) {
    RectList r;
    for (int i = 0; i < n; ++i) r.push_back({i * width, i * step, i * width + width, i * step + 50});
    return r;
  };
  auto row = [](int n, int top, int bottom, int gap) {
    RectList r;
    for (int i = 0; i < n; ++i) r.push_back({i * (4 + gap), top, i * (4 + gap) + 4, bottom});
    return r;
  };
  RectList nested{{0, 0, 100, 100}}, inner{{10, 10, 20, 20}, {30, 10, 40, 20}, {10, 30, 90, 31}};
  RectList splits{{0, 0, 5, 10},   {5, 0, 10, 10},  {10, 0, 20, 10},
                  {0, 10, 20, 15}, {0, 15, 10, 16}, {10, 15, 20, 16}};
  RectList partly = row(6, 0, 10, 0);
  for (const GraphRect& g : staircase(5, 3, 7))
    partly.push_back({g.left, g.top + 10, g.right, g.bottom + 10});
  sortRegionOrder(partly);
  struct Case {
    const char* what;
    RectList a, b;
  } cases[] = {
      {"staircase against its mirror", staircase(40, 2, 3), staircase(40, 3, 2)},
      {"staircase against one tall rectangle", staircase(60, 1, 5), {{7, -5, 200, 400}}},
      {"one wide band against many columns", {{0, 0, 1000, 10}}, row(200, -5, 20, 1)},
      {"one rectangle against a band of touching splits", row(1, 0, 1, 0), row(300, 0, 1, 0)},
      {"a source inside the other", nested, inner},
      {"equal sources", inner, inner},
      {"touching splits against their union", splits, {{0, 0, 20, 16}}},
      {"touching splits against a cut", splits, {{3, 5, 12, 12}}},
      {"banded, then not", partly, row(8, 5, 30, 2)},
      {"the whole plane less a hole", {{lo, lo, hi, hi}}, {{-3, -3, 3, 3}}},
      {"edges at the ends of the range", {{lo, lo, 0, 0}, {0, 0, hi, hi}}, {{lo, -1, hi, 1}}},
      {"a sliver at the bottom of the range", {{lo, hi - 1, hi, hi}}, {{0, lo, 1, hi}}},
  };
  for (const Case& c : cases)
    for (uint32_t mode = 0; mode < GCL_RGN_COPY; ++mode) {
      expectSameAsReference(c.a, &c.b, mode, c.what);
      if (HasFatalFailure()) return;
      expectSameAsReference(c.b, &c.a, mode, std::string(c.what) + " (swapped)");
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

// Counts are 32-bit: results past 65,535 and 65,536 rectangles come out
// whole, and only a result past the count's limit is refused, leaving the
// destination as it was. The limit is lowered here to reach it.
TEST(RegionReference, CountsPastSixteenBitsAndTheCountLimit) {
  RectList columns, lines;
  for (int i = 0; i < 260; ++i) {
    columns.push_back({i * 3, 0, i * 3 + 2, 3000});
    lines.push_back({0, i * 3, 3000, i * 3 + 2});
  }
  sortRegionOrder(columns);
  GraphRegion a = make(columns), b = make(lines), d = make({{5, 6, 7, 8}});
  ASSERT_EQ(Region_combine(a, b, GCL_RGN_AND, d), kGraphOk);
  EXPECT_EQ(d->count, 260u * 260u);
  EXPECT_TRUE(sameList(listOf(d), reference::combine(columns, a->box, &lines, &b->box, GCL_RGN_AND)));

  // Exactly 65,536 rectangles.
  RectList fewer(lines.begin(), lines.begin() + 256);
  RectList fewerColumns(columns.begin(), columns.begin() + 256);
  GraphRegion c = make(fewer), e = make(fewerColumns);
  ASSERT_EQ(Region_combine(e, c, GCL_RGN_AND, d), kGraphOk);
  EXPECT_EQ(d->count, 65536u);
  GraphRegionEnum* it = nullptr;
  ASSERT_EQ(Region_startEnum(d, &it), kGraphOk);
  GraphRect r;
  uint32_t seen = 0;
  while (Region_enum(it, &r)) ++seen;
  EXPECT_EQ(seen, 65536u);
  Region_endEnum(it);

  // A union of two large disjoint regions, merged without a sweep.
  RectList left, right;
  for (int i = 0; i < 40000; ++i) {
    left.push_back({0, i * 2, 5, i * 2 + 1});
    right.push_back({10, i * 2, 15, i * 2 + 1});
  }
  GraphRegion l = make(left), rr = make(right);
  ASSERT_EQ(Region_combine(l, rr, GCL_RGN_UNION, d), kGraphOk);
  EXPECT_EQ(d->count, 80000u);

  // At the limit the result is taken; one past it is an error, in every
  // mode and whether the sweep or the merge built it.
  struct Case {
    GraphRegion x, y;
    uint32_t mode;
    size_t count;
  } cases[] = {{a, b, GCL_RGN_AND, 260u * 260u}, {l, rr, GCL_RGN_UNION, 80000u}, {a, b, GCL_RGN_DIFF, 0},
               {a, b, GCL_RGN_UNION, 0},         {a, b, GCL_RGN_XOR, 0}};
  for (Case& k : cases) {
    if (k.count == 0) {
      ASSERT_EQ(Region_combine(k.x, k.y, k.mode, d), kGraphOk);
      k.count = d->count;
    }
    GraphRegion keep = make({{5, 6, 7, 8}});
    graphics::setRegionCountLimit(k.count);
    EXPECT_EQ(Region_combine(k.x, k.y, k.mode, keep), kGraphOk) << k.mode;
    EXPECT_EQ(keep->count, k.count) << k.mode;
    graphics::setRegionCountLimit(k.count - 1);
    ASSERT_EQ(Region_combine(k.x, k.y, k.mode, keep), kGraphNoMemory) << k.mode;
    EXPECT_EQ(keep->count, k.count) << "destination kept, mode " << k.mode;
    graphics::setRegionCountLimit(SIZE_MAX);
    Region_destroy(&keep);
  }
  for (GraphRegion* g : {&a, &b, &c, &d, &e, &l, &rr}) Region_destroy(g);
}

// Shifted grids of up to 16,384 rectangles each, the sizes of the
// benchmark.
TEST(RegionReference, SameListsOnLargeShiftedGrids) {
  auto grid = [](int n, int offset) {
    int side = 1;
    while (side * side < n) ++side;
    int cell = 1800 / side;
    RectList r;
    for (int y = 0; y < side && int(r.size()) < n; ++y)
      for (int x = 0; x < side && int(r.size()) < n; ++x)
        r.push_back({x * cell + offset, y * cell + offset, x * cell + offset + cell - 2, y * cell + offset + cell - 2});
    return r;
  };
  for (int n : {16, 256, 4096, 16384})
    for (uint32_t mode = 0; mode < GCL_RGN_COPY; ++mode) {
      const RectList a = grid(n, 0), b = grid(n, 3);
      expectSameAsReference(a, &b, mode, "grid of " + std::to_string(n));
      if (HasFatalFailure()) return;
    }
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
