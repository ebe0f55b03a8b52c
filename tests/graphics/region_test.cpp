// Regions against pixman: random rectangle lists combined in every mode must
// cover exactly the pixels pixman's region arithmetic covers.

#include <pixman.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "graphics/graph.h"

namespace {

using Rects = std::vector<GraphRect>;
}  // namespace
// It stands outside the unnamed namespace because std::vector's own comparison finds it through
// GraphRect's namespace; ASSERT_EQ on two Rects depends on that.
inline bool operator==(const GraphRect& a, const GraphRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
namespace {

// The caller owns the result and must pass it to Region_destroy. The list must not be empty, since
// Region_create refuses a count of zero; a failure is recorded and the test goes on.
GraphRegion make(const Rects& r) {
  GraphRegion g = nullptr;
  EXPECT_EQ(Region_create(uint32_t(r.size()), r.data(), &g), kGraphOk);
  return g;
}

// Copies the rectangles out, so the list stays usable after the region is overwritten as a
// destination or destroyed.
Rects rectsOf(GraphRegion g) {
  return Rects(g->rects, g->rects + g->count);
}

constexpr int kSpan = 24;

// A valid region list: pixman's banded rectangles, or a random set of
// disjoint rectangles put in region order (not banded).
Rects randomList(std::mt19937& rng, bool banded) {
  // The count may be 0, so callers must cope with an empty list. The largest edge is 23 + 9 = 32,
  // which stays inside the kGrid of 34 that cover() indexes.
  std::uniform_int_distribution<int> pos(0, kSpan - 1), len(1, 9), count(0, 9);
  int n = count(rng);
  if (banded) {
    pixman_region32_t r;
    pixman_region32_init(&r);
    for (int i = 0; i < n; ++i) {
      int x = pos(rng), y = pos(rng);
      pixman_region32_union_rect(&r, &r, x, y, unsigned(len(rng)), unsigned(len(rng)));
    }
    int m = 0;
    pixman_box32_t* b = pixman_region32_rectangles(&r, &m);
    Rects out;
    for (int i = 0; i < m; ++i) out.push_back({b[i].x1, b[i].y1, b[i].x2, b[i].y2});
    pixman_region32_fini(&r);
    return out;
  }
  Rects out;
  // Clashing candidates are dropped without a retry, so twice as many are tried and the result
  // holds at most 18 rectangles.
  for (int i = 0; i < n * 2; ++i) {
    GraphRect c{pos(rng), pos(rng), 0, 0};
    c.right = c.left + len(rng);
    c.bottom = c.top + len(rng);
    // Edges are half-open, so touching rectangles do not clash: one ending at x = 5 and one
    // starting at x = 5 are both kept.
    bool clash = false;
    for (auto& o : out)
      clash |= c.left < o.right && o.left < c.right && c.top < o.bottom && o.top < c.bottom;
    if (!clash) out.push_back(c);
  }
  // Disjoint non-empty rectangles cannot share both top and left, so this order has no ties.
  std::sort(out.begin(), out.end(), [](const GraphRect& a, const GraphRect& b) {
    return a.top < b.top || (a.top == b.top && a.left < b.left);
  });
  return out;
}

using Mask = std::vector<uint8_t>;
constexpr int kGrid = kSpan + 10;

// Counts how often each pixel is covered instead of setting a flag, so overlapping rectangles in a
// result give a 2 where pixman's list gives 1. Pixel (3, 2) is entry 2 * 34 + 3 = 71. Nothing is
// clipped: coordinates must lie within 0 to kGrid.
Mask cover(const Rects& rs) {
  Mask m(kGrid * kGrid, 0);
  for (auto& r : rs)
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) m[y * kGrid + x]++;
  return m;
}

// Initialises `out` itself, so it must not already hold a region; the caller finishes it.
void toPixman(const Rects& rs, pixman_region32_t* out) {
  std::vector<pixman_box32_t> boxes;
  for (auto& r : rs) boxes.push_back({r.left, r.top, r.right, r.bottom});
  pixman_region32_init_rects(out, boxes.data(), int(boxes.size()));
}

// Works from the plain lists, not from GraphRegions, so the answer does not depend on the code
// being tested. A mode outside the four cases is taken as a copy of the first source.
Mask expected(const Rects& a, const Rects& b, uint32_t mode) {
  pixman_region32_t pa, pb, res;
  toPixman(a, &pa);
  toPixman(b, &pb);
  pixman_region32_init(&res);
  switch (mode) {
    case GCL_RGN_UNION: pixman_region32_union(&res, &pa, &pb); break;
    case GCL_RGN_DIFF: pixman_region32_subtract(&res, &pa, &pb); break;
    case GCL_RGN_AND: pixman_region32_intersect(&res, &pa, &pb); break;
    // Exclusive or is built as (a - b) joined with (b - a). For spans 0 to 10 and 5 to 15 that
    // leaves 0 to 5 and 10 to 15.
    case GCL_RGN_XOR: {
      pixman_region32_t ab, ba;
      pixman_region32_init(&ab);
      pixman_region32_init(&ba);
      pixman_region32_subtract(&ab, &pa, &pb);
      pixman_region32_subtract(&ba, &pb, &pa);
      pixman_region32_union(&res, &ab, &ba);
      pixman_region32_fini(&ab);
      pixman_region32_fini(&ba);
      break;
    }
    default: pixman_region32_copy(&res, &pa); break;
  }
  int m = 0;
  // The boxes belong to `res`, so they are copied out before it is finished.
  pixman_box32_t* bx = pixman_region32_rectangles(&res, &m);
  Rects out;
  for (int i = 0; i < m; ++i) out.push_back({bx[i].x1, bx[i].y1, bx[i].x2, bx[i].y2});
  pixman_region32_fini(&pa);
  pixman_region32_fini(&pb);
  pixman_region32_fini(&res);
  return cover(out);
}

// Every result must be a list of disjoint rectangles in region order whose
// box follows the bounding rule.
void expectWellFormed(GraphRegion g) {
  Rects rs = rectsOf(g);
  // The order is strict, so a repeated top-left corner fails too. Overlap is not looked for here;
  // the cover() comparison catches it.
  for (size_t i = 1; i < rs.size(); ++i)
    ASSERT_TRUE(rs[i - 1].top < rs[i].top || (rs[i - 1].top == rs[i].top && rs[i - 1].left < rs[i].left));
  if (rs.empty()) {
    EXPECT_EQ(g->box.left | g->box.top | g->box.right | g->box.bottom, 0);
  } else {
    EXPECT_EQ(g->box.top, rs[0].top);
  }
}

TEST(RegionCombine, MatchesPixmanOnRandomListsInEveryMode) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 10000; ++round) {
    // The divisors 2, 3 and 5 share no factor, so every 30 rounds pair each mode with all four
    // mixes of banded and free sources.
    Rects a = randomList(rng, round % 2 == 0), b = randomList(rng, round % 3 == 0);
    // make() cannot build an empty region, so an empty first list gets one rectangle, before
    // `want` is worked out from it.
    if (a.empty()) a.push_back({1, 1, 5, 5});
    uint32_t mode = uint32_t(round % 5);
    GraphRegion ra = make(a);
    GraphRegion rb = b.empty() ? nullptr : make(b);
    if (!rb) {
      // An empty second source: combine the one-rectangle region with
      // itself under difference to get a true empty region.
      rb = make({{0, 0, 1, 1}});
      ASSERT_EQ(Region_combine(rb, rb, GCL_RGN_DIFF, rb), kGraphOk);
      ASSERT_EQ(rb->count, 0);
    }
    Mask want = expected(a, b, mode);

    GraphRegion fresh = make({{0, 0, 1, 1}});
    ASSERT_EQ(Region_combine(ra, rb, mode, fresh), kGraphOk) << "round " << round;
    Rects got = rectsOf(fresh);
    ASSERT_EQ(cover(got), want) << "round " << round << " mode " << mode;
    expectWellFormed(fresh);

    // The destination may be either source.
    ASSERT_EQ(Region_combine(ra, rb, mode, ra), kGraphOk);
    // Writing over a source must give the same rectangles in the same order, not just the same
    // pixels. `ra` no longer holds `a` afterwards, hence the new `a2` below.
    ASSERT_EQ(rectsOf(ra), got) << "round " << round;
    GraphRegion a2 = make(a);
    ASSERT_EQ(Region_combine(a2, rb, mode, rb), kGraphOk);
    ASSERT_EQ(cover(rectsOf(rb)), want) << "round " << round;

    Region_destroy(&ra);
    Region_destroy(&rb);
    Region_destroy(&a2);
    Region_destroy(&fresh);
  }
}

// An empty `b` stands for an absent second source and is passed as null.
struct CombineCase {
  const char* name;
  Rects a, b;
  uint32_t mode;
  Rects want;
};

TEST(RegionCombine, GivesTheDocumentedLists) {
  // In the difference case the hole splits the square into bands 0 to 10, 10 to 20 and 20 to 30;
  // the middle one keeps a piece on each side, which makes four rectangles.
  const CombineCase cases[] = {
      {"union side by side", {{0, 0, 10, 10}}, {{10, 0, 20, 10}}, GCL_RGN_UNION, {{0, 0, 20, 10}}},
      {"union stacked", {{0, 0, 10, 10}}, {{0, 10, 10, 20}}, GCL_RGN_UNION, {{0, 0, 10, 20}}},
      {"difference hole",
       {{0, 0, 30, 30}},
       {{10, 10, 20, 20}},
       GCL_RGN_DIFF,
       {{0, 0, 30, 10}, {0, 10, 10, 20}, {20, 10, 30, 20}, {0, 20, 30, 30}}},
      {"intersection apart", {{0, 0, 5, 5}}, {{10, 10, 20, 20}}, GCL_RGN_AND, {}},
      {"xor with itself", {{0, 0, 5, 5}, {7, 0, 9, 5}}, {{0, 0, 5, 5}, {7, 0, 9, 5}}, GCL_RGN_XOR, {}},
      {"copy", {{3, 4, 5, 6}}, {}, GCL_RGN_COPY, {{3, 4, 5, 6}}},
  };
  for (const auto& c : cases) {
    GraphRegion a = make(c.a);
    GraphRegion b = c.b.empty() ? nullptr : make(c.b);
    GraphRegion d = make({{0, 0, 1, 1}});
    ASSERT_EQ(Region_combine(a, b, c.mode, d), kGraphOk) << c.name;
    EXPECT_EQ(rectsOf(d).size(), c.want.size()) << c.name;
    Rects got = rectsOf(d);
    // A size mismatch above does not stop the test, so the shorter length bounds the loop.
    for (size_t i = 0; i < std::min(got.size(), c.want.size()); ++i) {
      EXPECT_EQ(got[i].left, c.want[i].left) << c.name << " #" << i;
      EXPECT_EQ(got[i].top, c.want[i].top) << c.name << " #" << i;
      EXPECT_EQ(got[i].right, c.want[i].right) << c.name << " #" << i;
      EXPECT_EQ(got[i].bottom, c.want[i].bottom) << c.name << " #" << i;
    }
    if (c.want.empty()) {
      // Starts non-zero so that the zeros checked below must come from the call.
      GraphRect box{1, 1, 1, 1};
      Region_getBox(d, &box);
      EXPECT_EQ(box.left | box.top | box.right | box.bottom, 0) << c.name;
    }
    Region_destroy(&a);
    if (b) Region_destroy(&b);
    Region_destroy(&d);
  }
}

TEST(RegionCombine, RefusesBadArguments) {
  GraphRegion a = make({{0, 0, 2, 2}});
  EXPECT_EQ(Region_combine(nullptr, a, GCL_RGN_UNION, a), kGraphInvalid);
  EXPECT_EQ(Region_combine(a, a, GCL_RGN_UNION, nullptr), kGraphInvalid);
  EXPECT_EQ(Region_combine(a, nullptr, GCL_RGN_AND, a), kGraphInvalid);
  EXPECT_EQ(Region_combine(a, a, 5, a), kGraphInvalid);
  // `a` was also the destination of refused calls, so this shows that they left it unchanged.
  EXPECT_EQ(a->count, 1);
  Region_destroy(&a);
}

TEST(Region, CreateBoxOffsetAndEnumeration) {
  GraphRegion r = nullptr;
  EXPECT_EQ(Region_create(0, nullptr, &r), kGraphInvalid);
  EXPECT_EQ(r, nullptr);
  // The second rectangle starts higher than the first, yet the box top is expected to be 5: it
  // follows the first rectangle, not the smallest top.
  r = make({{0, 5, 10, 10}, {20, 0, 30, 5}});
  GraphRect box;
  ASSERT_EQ(Region_getBox(r, &box), kGraphOk);
  EXPECT_EQ(box.top, 5);
  EXPECT_EQ(box.right, 30);
  ASSERT_EQ(Region_offset(r, -5, 7), kGraphOk);
  EXPECT_EQ(r->rects[1].left, 15);
  EXPECT_EQ(r->box.top, 12);

  GraphRegionEnum* e = nullptr;
  ASSERT_EQ(Region_startEnum(r, &e), kGraphOk);
  GraphRect out;
  EXPECT_EQ(Region_enum(e, &out), 1u);
  EXPECT_EQ(Region_enum(e, &out), 1u);
  // An exhausted enumeration stays exhausted, and each further call clears the output rectangle.
  for (int i = 0; i < 2; ++i) {
    out = {1, 1, 1, 1};
    EXPECT_EQ(Region_enum(e, &out), 0u);
    EXPECT_EQ(out.left | out.top | out.right | out.bottom, 0);
  }
  EXPECT_EQ(Region_endEnum(e), kGraphOk);
  EXPECT_EQ(Region_endEnum(nullptr), kGraphBadRegionState);

  GraphRegion c = nullptr;
  ASSERT_EQ(Region_clone(r, &c), kGraphOk);
  EXPECT_EQ(c->capacity, 16);
  EXPECT_EQ(c->count, 2);
  Region_destroy(&c);
  Region_destroy(&r);
  // A second destroy through the same variable must be refused.
  EXPECT_EQ(Region_destroy(&r), kGraphInvalid);
}

TEST(Region, NextRectAndCopyOrder) {
  uint32_t index = 0;
  // A non-null marker, never dereferenced, so that the null written by the call can be seen.
  GraphRect* p = reinterpret_cast<GraphRect*>(1);
  // A null region yields one pass with a null rectangle, then ends; both calls must share `index`.
  EXPECT_EQ(Region_nextRect(nullptr, &index, &p), 1);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(Region_nextRect(nullptr, &index, &p), 0);

  // Bit 0 of the direction reverses the order within a row and bit 1 reverses the rows, so 3 gives
  // the list fully backwards.
  struct Case {
    int direction;
    Rects want;
  } cases[] = {
      {0, {{0, 0, 10, 5}, {20, 0, 30, 5}, {0, 5, 10, 10}}},
      {1, {{20, 0, 30, 5}, {0, 0, 10, 5}, {0, 5, 10, 10}}},
      {2, {{0, 5, 10, 10}, {0, 0, 10, 5}, {20, 0, 30, 5}}},
      {3, {{0, 5, 10, 10}, {20, 0, 30, 5}, {0, 0, 10, 5}}},
  };
  for (const auto& c : cases) {
    // Ordering rearranges the region in place, so each direction starts from a new one.
    GraphRegion r = make({{0, 0, 10, 5}, {20, 0, 30, 5}, {0, 5, 10, 10}});
    ASSERT_EQ(Region_orderForCopy(r, c.direction), 0);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(r->rects[i].left, c.want[i].left) << c.direction;
      EXPECT_EQ(r->rects[i].top, c.want[i].top) << c.direction;
    }
    Region_destroy(&r);
  }
}

}  // namespace
