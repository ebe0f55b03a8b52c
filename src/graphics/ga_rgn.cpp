// Regions: lists of non-overlapping rectangles in region order (top, then
// left), combined by subtraction, merging, intersection and coalescing.

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "graphics/graph.h"
#include "graphics/graph_internal.h"

namespace {

// Lists are resized to an upper bound and then written through a pointer;
// growing one leaves the new entries unwritten instead of zeroing them.
template <class T>
struct NoInitAllocator : std::allocator<T> {
  NoInitAllocator() = default;
  template <class U>
  NoInitAllocator(const NoInitAllocator<U>&) {}  // NOLINT: rebinding
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using RectList = std::vector<GraphRect, NoInitAllocator<GraphRect>>;

bool spansOverlap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
  return (a0 < b0 && a1 > b0) || (b0 < a0 && b1 > a0) || a0 == b0;
}

bool rectsOverlap(const GraphRect& a, const GraphRect& b) {
  return spansOverlap(a.top, a.bottom, b.top, b.bottom) && spansOverlap(a.left, a.right, b.left, b.right);
}

GraphRect bounds(const GraphRect* r, size_t n) {
  if (n == 0) return GraphRect{0, 0, 0, 0};
  GraphRect box = r[0];
  for (size_t i = 1; i < n; ++i) {
    box.left = std::min(box.left, r[i].left);
    box.right = std::max(box.right, r[i].right);
    box.bottom = std::max(box.bottom, r[i].bottom);
  }
  return box;
}

// Region order: top, then left (a comparison object so that sorting
// inlines it).
struct Before {
  bool operator()(const GraphRect& a, const GraphRect& b) const {
    return a.top < b.top || (a.top == b.top && a.left < b.left);
  }
};
inline bool before(const GraphRect& a, const GraphRect& b) { return Before{}(a, b); }

// Same band and touching: the pair is kept as one rectangle.
bool joinable(const GraphRect& a, const GraphRect& b) {
  return a.top == b.top && a.bottom == b.bottom && a.right == b.left;
}

// The combine steps insert one rectangle at a time and join it with its
// neighbours in region order. For disjoint rectangles the outcome of a run
// of such insertions does not depend on their order: it is the sorted set
// with every chain of joinable rectangles made one. The code below builds
// that outcome directly and only touches the rectangles that change.

// Joins each chain of joinable neighbours of a list in region order.
void joinRuns(RectList& list) {
  size_t w = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (w && joinable(list[w - 1], list[i]))
      list[w - 1].right = list[i].right;
    else
      list[w++] = list[i];
  }
  list.resize(w);
}

// A read-only run of rectangles: a source region's array or a list built
// by an earlier step.
struct Span {
  const GraphRect* data = nullptr;
  size_t n = 0;
  Span() = default;
  Span(const GraphRect* d, size_t count) : data(d), n(count) {}
  Span(const RectList& l) : data(l.data()), n(l.size()) {}  // NOLINT: lists read as spans
  size_t size() const { return n; }
  bool empty() const { return n == 0; }
  const GraphRect& operator[](size_t i) const { return data[i]; }
  const GraphRect* begin() const { return data; }
  const GraphRect* end() const { return data + n; }
};

// Working storage of the combine steps, kept per thread from call to call so
// that a combine allocates nothing once the lists have grown to their size.
struct Scratch {
  RectList first, second, merged, cut, pieces;
  std::vector<uint32_t> ends, table, next;
  std::vector<char> continues;
  // Row storage of the subtraction: rows take a list from the pool and give
  // it back (emptied, capacity kept) when they are done.
  std::vector<RectList> pool;
  std::vector<uint32_t> freeLists;
  uint32_t takeList() {
    if (freeLists.empty()) {
      pool.emplace_back();
      return uint32_t(pool.size() - 1);
    }
    uint32_t k = freeLists.back();
    freeLists.pop_back();
    return k;
  }
  void giveBack(uint32_t k) {
    pool[k].clear();
    freeLists.push_back(k);
  }
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Ends of the runs of equal top: ends[i] is one past the last index of the
// run that holds i.
void runEnds(Span list, std::vector<uint32_t>& ends) {
  ends.resize(list.size());
  for (size_t i = list.size(); i-- > 0;)
    ends[i] = (i + 1 < list.size() && list[i + 1].top == list[i].top) ? ends[i + 1] : uint32_t(i + 1);
}

// out := A - B, one rectangle p of B at a time in region order. The part of
// A that the walk has reached is kept as rows of equal top, so that p only
// looks at the rows it spans and, in each, at the rectangles under it; the
// part not reached yet stays in A's list, untouched. Rectangles whose bottom
// lies above every remaining p are retired to the finished list and never
// join anything again.
//
// Each row keeps a gap where its last change was. The rectangles of B that
// share a top come left to right, so their cuts and the pieces they leave
// land at or just past the gap of each row and move nothing but the gap.
class Subtraction {
 public:
  Subtraction(Span a, RectList& finished, Scratch& s) : orig_(a), finished_(finished), s_(s) {
    finished_.clear();
    rows_.clear();
  }

  void run(Span b) {
    for (const GraphRect& p : b) {
      if (live() == 0) break;
      retireAbove(p.top);
      if (live() == 0) break;
      // The rectangles reached for the first time, down to the band that
      // starts at p's bottom. Those under p are cut as they are; the others
      // join their neighbours.
      cut_.clear();
      for (; tail_ < orig_.size() && orig_[tail_].top <= p.bottom; ++tail_) {
        const GraphRect& q = orig_[tail_];
        if (q.top < p.bottom && rectsOverlap(q, p))
          cut_.push_back(q);
        else
          append(q);
      }
      cutUnder(p);
    }
    for (size_t i = head_; i < rows_.size(); ++i) {
      const Row& row = rows_[i];
      const RectList& v = list(row);
      const uint32_t n = size(row);
      if (row.from < row.gap) finished_.insert(finished_.end(), v.begin() + row.from, v.begin() + row.gap);
      uint32_t rest = std::max(row.from, row.gap);
      if (rest < n) finished_.insert(finished_.end(), v.begin() + rest + row.gapLen, v.end());
      s_.giveBack(row.list);
    }
    rows_.clear();
    finished_.insert(finished_.end(), orig_.begin() + tail_, orig_.end());
  }

 private:
  // The rectangles of a row are the list's entries before `gap` and from
  // `gap + gapLen` on; logical indices skip the gap.
  struct Row {
    int32_t top;
    uint32_t list;    // index into the scratch pool
    uint32_t from;    // rectangles before this logical index are retired
    uint32_t gap;     // logical index of the gap
    uint32_t gapLen;  // unused entries at the gap
  };

  RectList& list(const Row& row) { return s_.pool[row.list]; }
  static uint32_t size(const RectList& v, const Row& row) { return uint32_t(v.size()) - row.gapLen; }
  uint32_t size(const Row& row) { return size(list(row), row); }
  static GraphRect& at(RectList& v, const Row& row, uint32_t i) { return v[i < row.gap ? i : i + row.gapLen]; }
  size_t live() const { return reached_ + (orig_.size() - tail_); }

  Row newRow(const GraphRect& r) {
    Row row{r.top, s_.takeList(), 0, 1, 0};
    list(row).push_back(r);
    return row;
  }

  static void moveGap(RectList& v, Row& row, uint32_t k) {
    if (row.gapLen && k != row.gap) {
      if (k < row.gap)
        std::memmove(&v[k + row.gapLen], &v[k], (row.gap - k) * sizeof(GraphRect));
      else
        std::memmove(&v[row.gap], &v[row.gap + row.gapLen], (k - row.gap) * sizeof(GraphRect));
    }
    row.gap = k;
  }

  // The first live logical index whose rectangle fails `pred` (a predicate
  // that holds for a prefix of the row), looked for next to the gap first.
  template <class Pred>
  static uint32_t firstFailing(RectList& v, const Row& row, Pred pred) {
    const uint32_t n = size(v, row);
    if (row.gap >= row.from) {
      if (row.gap > row.from && !pred(v[row.gap - 1])) {
        auto b = v.begin() + row.from, e = v.begin() + row.gap - 1;
        return uint32_t(std::partition_point(b, e, pred) - v.begin());
      }
      if (row.gap == n || !pred(v[row.gap + row.gapLen])) return row.gap;
    }
    uint32_t lo = std::max(row.from, row.gap);
    auto b = v.begin() + lo + row.gapLen, e = v.end();
    return uint32_t(std::partition_point(b, e, pred) - v.begin()) - row.gapLen;
  }

  // Puts r at the gap; a used-up gap reopens as wide as the row.
  static void putAtGap(RectList& v, Row& row, const GraphRect& r) {
    if (row.gapLen == 0) {
      if (row.gap == v.size()) {
        v.push_back(r);
        ++row.gap;
        return;
      }
      uint32_t extra = std::max<uint32_t>(16, uint32_t(v.size()));
      v.insert(v.begin() + row.gap, extra, GraphRect{});
      row.gapLen = extra;
    }
    v[row.gap++] = r;
    --row.gapLen;
  }

  void retireAbove(int32_t top) {
    for (;;) {
      while (head_ < rows_.size() && rows_[head_].from >= size(rows_[head_])) {
        s_.giveBack(rows_[head_].list);
        ++head_;
      }
      if (head_ < rows_.size()) {
        Row& row = rows_[head_];
        const GraphRect& r = at(list(row), row, row.from);
        if (r.bottom > top) return;
        finished_.push_back(r);
        ++row.from;
        --reached_;
      } else {
        if (tail_ >= orig_.size() || orig_[tail_].bottom > top) return;
        finished_.push_back(orig_[tail_++]);
      }
    }
  }

  // Newly reached rectangles lie below every row held so far.
  void append(const GraphRect& q) {
    if (head_ == rows_.size() && head_ > 0) {
      rows_.clear();  // every row before head_ gave its list back
      head_ = 0;
    }
    if (head_ < rows_.size() && rows_.back().top == q.top) {
      Row& row = rows_.back();
      RectList& v = list(row);
      const uint32_t n = size(v, row);
      if (n > row.from && joinable(at(v, row, n - 1), q)) {
        at(v, row, n - 1).right = q.right;
        return;
      }
      v.push_back(q);  // the logical end is the list's end, gap or not
      if (row.gap == n && row.gapLen == 0) row.gap = n + 1;
    } else {
      rows_.push_back(newRow(q));
    }
    ++reached_;
  }

  Row& rowFor(int32_t top) {
    // The pieces of one rectangle of B go to the rows of its top and bottom.
    for (size_t h : hints_)
      if (h >= head_ && h < rows_.size() && rows_[h].top == top) return rows_[h];
    // Few rows are live at a time: a short scan beats a search.
    auto it = rows_.begin() + ptrdiff_t(head_);
    if (rows_.size() - head_ <= 8)
      while (it != rows_.end() && it->top < top) ++it;
    else
      it = std::partition_point(it, rows_.end(), [&](const Row& row) { return row.top < top; });
    if (it == rows_.end() || it->top != top) it = rows_.insert(it, Row{top, s_.takeList(), 0, 0, 0});
    hints_[1] = hints_[0];
    hints_[0] = size_t(it - rows_.begin());
    return *it;
  }

  // Insertion with joining into the row of r's top.
  void insert(const GraphRect& r) {
    Row& row = rowFor(r.top);
    RectList& v = list(row);
    moveGap(v, row, firstFailing(v, row, [&](const GraphRect& q) { return q.left < r.left; }));
    insertAtGap(v, row, r);
  }

  // r belongs at the row's gap: joined with the rectangle on either side or
  // put there.
  void insertAtGap(RectList& v, Row& row, const GraphRect& r) {
    GraphRect* prev = row.gap > row.from ? &v[row.gap - 1] : nullptr;
    GraphRect* next = row.gap + row.gapLen < v.size() ? &v[row.gap + row.gapLen] : nullptr;
    bool joinPrev = prev && joinable(*prev, r);
    bool joinNext = next && joinable(r, *next);
    if (joinPrev && joinNext) {
      prev->right = next->right;
      ++row.gapLen;
      --reached_;
    } else if (joinPrev) {
      prev->right = r.right;
    } else if (joinNext) {
      next->left = r.left;
    } else {
      putAtGap(v, row, r);
      ++reached_;
    }
  }

  void cutUnder(const GraphRect& p) {
    for (size_t i = head_; i < rows_.size() && rows_[i].top < p.bottom; ++i) {
      Row& row = rows_[i];
      RectList& v = list(row);
      moveGap(v, row, firstFailing(v, row, [&](const GraphRect& q) { return q.right <= p.left; }));
      // Walk on from the gap, carrying the rectangles that stay across it.
      while (row.gap + row.gapLen < v.size()) {
        const GraphRect q = v[row.gap + row.gapLen];
        if (q.left >= p.right) break;
        if (!rectsOverlap(q, p)) {
          v[row.gap++] = q;
          continue;
        }
        ++row.gapLen;
        --reached_;
        // The pieces that stay in this row go where q was. None of them can
        // join a rectangle of this row that p still cuts: the top piece ends
        // at p's top, above every such rectangle's bottom, and the side
        // pieces end at p's edges, which no such rectangle starts at.
        const int32_t bt = std::min(q.bottom, p.bottom);
        if (q.top < p.top) {
          insertAtGap(v, row, GraphRect{q.left, q.top, q.right, p.top});
          if (q.left < p.left) pieces_.push_back(GraphRect{q.left, p.top, p.left, bt});
          if (q.right > p.right) pieces_.push_back(GraphRect{p.right, p.top, q.right, bt});
        } else {
          if (q.left < p.left) insertAtGap(v, row, GraphRect{q.left, q.top, p.left, bt});
          if (q.right > p.right) insertAtGap(v, row, GraphRect{p.right, q.top, q.right, bt});
        }
        if (q.bottom > p.bottom) pieces_.push_back(GraphRect{q.left, p.bottom, q.right, q.bottom});
      }
    }
    // The other rows' pieces go in once every row is cut, so that none joins
    // a rectangle that is still to be cut.
    for (const GraphRect& r : pieces_) insert(r);
    pieces_.clear();
    for (const GraphRect& q : cut_) {
      int32_t t = std::max(q.top, p.top), bt = std::min(q.bottom, p.bottom);
      if (q.top < p.top) insert(GraphRect{q.left, q.top, q.right, p.top});
      if (q.left < p.left) insert(GraphRect{q.left, t, p.left, bt});
      if (q.right > p.right) insert(GraphRect{p.right, t, q.right, bt});
      if (q.bottom > p.bottom) insert(GraphRect{q.left, p.bottom, q.right, q.bottom});
    }
    if (head_ > 64 && head_ * 2 > rows_.size()) {
      rows_.erase(rows_.begin(), rows_.begin() + ptrdiff_t(head_));
      head_ = 0;
    }
  }

  Span orig_;
  size_t tail_ = 0;  // first rectangle of orig_ not reached yet
  RectList& finished_;
  Scratch& s_;
  std::vector<Row>& rows_ = rowStore();
  RectList& cut_ = s_.cut;  // newly reached rectangles that p cuts
  RectList& pieces_ = s_.pieces;
  size_t head_ = 0;     // first row with live rectangles (or none)
  size_t hints_[2] = {0, 0};  // rows of the last insertions
  size_t reached_ = 0;  // live rectangles in rows_

  static std::vector<Row>& rowStore() {
    thread_local std::vector<Row> rows;
    return rows;
  }
};

void subtract(Span a, Span b, RectList& out, Scratch& s) {
  Subtraction sub(a, out, s);
  sub.run(b);
}

void mergeSorted(Span a, Span b, RectList& out) {
  out.resize(a.size() + b.size());
  GraphRect* o = out.data();
  size_t i = 0, j = 0, w = 0;
  while (i < a.size() || j < b.size()) {
    const GraphRect& r = (j >= b.size() || (i < a.size() && before(a[i], b[j]))) ? a[i++] : b[j++];
    if (w && joinable(o[w - 1], r))
      o[w - 1].right = r.right;
    else
      o[w++] = r;
  }
  out.resize(w);
}

// Every non-empty intersection of a rectangle of B with one of A, joined.
// The pieces are made a row of B against a row of A at a time, each pair of
// rows in one pass by left, so that for most regions they come out in
// region order already and join as they come; when they do not they are
// sorted and joined afterwards (joining part of a chain early leaves the
// outcome the same).
void intersect(Span a, Span b, RectList& out, Scratch& s) {
  out.clear();
  std::vector<uint32_t>& ends = s.ends;
  runEnds(a, ends);
  size_t cursor = 0, w = 0;
  bool sorted = true;
  for (size_t qb = 0; qb < b.size();) {
    const int32_t top = b[qb].top;
    size_t qe = qb;
    int32_t deepest = b[qb].bottom;
    while (qe < b.size() && b[qe].top == top) deepest = std::max(deepest, b[qe++].bottom);
    while (cursor < a.size() && a[cursor].bottom <= top) ++cursor;
    if (cursor >= a.size()) break;
    for (size_t k = cursor; k < a.size() && a[k].top < deepest; k = ends[k]) {
      size_t i = qb, j = k;
      const size_t je = ends[k];
      // One piece at most per step of the pass.
      if (out.size() < w + (qe - qb) + (je - k)) out.resize(std::max(out.size() * 2, w + (qe - qb) + (je - k)));
      GraphRect* o = out.data();
      while (i < qe && j < je) {
        const GraphRect &q = b[i], &r = a[j];
        const GraphRect x{std::max(q.left, r.left), std::max(q.top, r.top), std::min(q.right, r.right),
                          std::min(q.bottom, r.bottom)};
        if (q.right < r.right)
          ++i;
        else
          ++j;
        if (x.left >= x.right || x.top >= x.bottom) continue;
        if (w) {
          GraphRect& last = o[w - 1];
          if (joinable(last, x)) {
            last.right = x.right;
            continue;
          }
          if (x.top < last.top || (x.top == last.top && x.left < last.left)) sorted = false;
        }
        o[w++] = x;
      }
    }
    qb = qe;
  }
  out.resize(w);
  if (!sorted) {
    std::sort(out.begin(), out.end(), Before{});
    joinRuns(out);
  }
}

// Folds each chain of continuations into its first rectangle: next[i] is
// the rectangle that continues i (n for none), continues[j] marks the
// rectangles that continue another.
void foldChains(RectList& list, const std::vector<uint32_t>& next, const std::vector<char>& continues) {
  const size_t n = list.size();
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    if (continues[i]) continue;
    GraphRect r = list[i];
    for (uint32_t k = next[i]; k < n; k = next[k]) r.bottom = list[k].bottom;
    list[w++] = r;
  }
  list.resize(w);
}

// Links i to the rectangle j that starts at its bottom with its left, when
// j also has its right and is not taken yet. Returns whether it linked.
inline bool link(const RectList& list, uint32_t i, uint32_t j, std::vector<uint32_t>& next,
                 std::vector<char>& continues, bool& any) {
  if (list[j].right != list[i].right || j <= i) return false;
  const size_t n = list.size();
  if (!any) {
    next.assign(n, uint32_t(n));
    continues.assign(n, 0);
    any = true;
  }
  if (continues[j]) return false;
  next[i] = j;
  continues[j] = 1;
  return true;
}

// Joins vertically touching rectangles of equal left and right: each kept
// rectangle absorbs the chain of rectangles that continue it downwards. The
// rectangle that continues t starts at t's bottom with t's left.
//
// A list whose rectangles are in order by bottom and left as well as by top
// and left (every banded list is) finds them in one pass of two cursors;
// other lists find them through an open-addressed table by top and left.
// Either way the rectangle found is the first of the list with that top and
// left.
void coalesce(RectList& list, Scratch& s) {
  const size_t n = list.size();
  if (n < 2) return;
  std::vector<uint32_t>& next = s.next;
  std::vector<char>& continues = s.continues;
  bool any = false;
  {
    // The order is checked on the way; links made before a rectangle out
    // of order turns up are dropped and the table finds them all again.
    const GraphRect* l = list.data();
    uint32_t j = 0;
    bool twoWays = true;
    for (uint32_t i = 0; i < n; ++i) {
      const int32_t t = l[i].top, b = l[i].bottom, x = l[i].left;
      if (i && (t < l[i - 1].top || (t == l[i - 1].top && x < l[i - 1].left) || b < l[i - 1].bottom ||
                (b == l[i - 1].bottom && x < l[i - 1].left))) {
        twoWays = false;
        break;
      }
      // The first rectangle whose top and left reach i's bottom and left is
      // the one a search by that key finds first.
      while (j < n && (l[j].top < b || (l[j].top == b && l[j].left < x))) ++j;
      if (j < n && l[j].top == b && l[j].left == x) link(list, i, j, next, continues, any);
    }
    if (twoWays) {
      if (any) foldChains(list, next, continues);
      return;
    }
    any = false;
  }
  int bits = 4;
  while ((size_t(1) << bits) < 2 * n) ++bits;
  const size_t mask = (size_t(1) << bits) - 1;
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  auto slotOf = [&](int32_t top, int32_t left) {
    uint64_t key = uint64_t(uint32_t(top)) << 32 | uint32_t(left);
    return size_t((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
  };
  std::vector<uint32_t>& table = s.table;
  table.assign(mask + 1, kNone);
  for (uint32_t i = 0; i < n; ++i) {
    size_t k = slotOf(list[i].top, list[i].left);
    while (table[k] != kNone) k = (k + 1) & mask;
    table[k] = i;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const GraphRect& t = list[i];
    for (size_t k = slotOf(t.bottom, t.left); table[k] != kNone; k = (k + 1) & mask) {
      const uint32_t j = table[k];
      const GraphRect& below = list[j];
      if (below.top != t.bottom || below.left != t.left) continue;
      link(list, i, j, next, continues, any);
      break;
    }
  }
  // Nothing continues anything: the list stays as it is.
  if (any) foldChains(list, next, continues);
}

uint32_t emptyRegion(GraphRegion r) {
  if (r->count && !r->rects) {
    GRAPH_TRACE("GCL_INT_Region_empty failed, rc=%u", unsigned(kGraphBadRegionState));
    return kGraphBadRegionState;
  }
  graphics::release(r->rects);
  r->rects = nullptr;
  r->capacity = r->count = 0;
  r->box = GraphRect{0, 0, 0, 0};
  return 0;
}

// The list may be (part of) the destination's own array: it is copied out
// before that array is freed.
uint32_t updateRegion(GraphRegion r, Span list) {
  // Counts are 16-bit: a result that does not fit is refused, not cut.
  if (list.size() > 0xFFFF) return kGraphNoMemory;
  if (r->count && !r->rects) return emptyRegion(r);
  GraphRect* fresh = nullptr;
  if (!list.empty()) {
    fresh = static_cast<GraphRect*>(graphics::allocRaw(list.size() * sizeof(GraphRect)));
    if (fresh) std::memcpy(fresh, list.data, list.size() * sizeof(GraphRect));
  }
  emptyRegion(r);
  if (list.empty()) return 0;
  if (!fresh) return kGraphNoMemory;
  r->rects = fresh;
  r->capacity = r->count = uint16_t(list.size());
  r->box = bounds(r->rects, r->count);
  return 0;
}

}  // namespace

uint32_t Region_create(uint16_t count, const GraphRect* rects, GraphRegion* out) {
  if (!out) return kGraphInvalid;
  *out = nullptr;
  if (count == 0 || !rects) return kGraphInvalid;
  auto* r = static_cast<GraphRegion>(graphics::allocZeroed(sizeof(GraphRegionRecord)));
  if (!r) return kGraphNoMemory;
  r->rects = static_cast<GraphRect*>(graphics::allocRaw(count * sizeof(GraphRect)));
  if (!r->rects) {
    graphics::release(r);
    return kGraphNoMemory;
  }
  std::memcpy(r->rects, rects, count * sizeof(GraphRect));
  r->capacity = r->count = count;
  r->box = bounds(r->rects, count);
  *out = r;
  return kGraphOk;
}

uint32_t Region_destroy(GraphRegion* region) {
  if (!region || !*region) {
    GRAPH_TRACE("Region_destroy failed: invalid parameter");
    return kGraphInvalid;
  }
  graphics::release((*region)->rects);
  graphics::release(*region);
  *region = nullptr;
  return kGraphOk;
}

uint32_t Region_getBox(GraphRegion region, GraphRect* box) {
  if (!region || !box) return kGraphInvalid;
  *box = region->box;
  return kGraphOk;
}

uint32_t Region_combine(GraphRegion a, GraphRegion b, uint32_t mode, GraphRegion dest) {
  if (!a || !dest || mode > 4 || (!b && mode != GCL_RGN_COPY)) {
    GRAPH_TRACE("GCL_Region_combine failed: invalid parameter");
    return kGraphInvalid;
  }
  if (a->count && !a->rects) return kGraphBadRegionState;
  if (b && b->count && !b->rects) return kGraphBadRegionState;
  // The sources are only read; every built list lives in the scratch, so
  // the destination may be either source.
  Span la(a->rects, a->count), lb;
  if (b) lb = Span(b->rects, b->count);
  bool boxesOverlap = b && rectsOverlap(a->box, b->box);
  Scratch& s = scratch();
  Span result;
  switch (mode) {
    case GCL_RGN_UNION:
      if (la.empty() && lb.empty()) return emptyRegion(dest);
      if (la.empty()) {
        result = lb;
      } else if (lb.empty()) {
        result = la;
      } else {
        if (boxesOverlap) {
          subtract(la, lb, s.first, s);
          la = s.first;
        }
        mergeSorted(la, lb, s.merged);
        coalesce(s.merged, s);
        result = s.merged;
      }
      break;
    case GCL_RGN_DIFF:
      if (la.empty()) return emptyRegion(dest);
      result = la;
      if (!lb.empty() && boxesOverlap) {
        subtract(la, lb, s.first, s);
        coalesce(s.first, s);
        result = s.first;
      }
      break;
    case GCL_RGN_AND:
      if (la.empty() || lb.empty() || !boxesOverlap) return emptyRegion(dest);
      intersect(la, lb, s.first, s);
      coalesce(s.first, s);
      result = s.first;
      break;
    case GCL_RGN_XOR:
      if (la.empty() && lb.empty()) return emptyRegion(dest);
      if (la.empty()) {
        result = lb;
      } else if (lb.empty()) {
        result = la;
      } else {
        if (boxesOverlap) {
          subtract(la, lb, s.first, s);
          subtract(lb, la, s.second, s);
          la = s.first;
          lb = s.second;
        }
        mergeSorted(la, lb, s.merged);
        coalesce(s.merged, s);
        result = s.merged;
      }
      break;
    default:
      result = la;
      break;
  }
  return updateRegion(dest, result);
}

uint32_t Region_offset(GraphRegion region, int32_t dx, int32_t dy) {
  if (!region) return kGraphInvalid;
  if (region->count == 0) return kGraphOk;
  for (uint16_t i = 0; i < region->count; ++i) {
    GraphRect& r = region->rects[i];
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
  }
  region->box.left += dx;
  region->box.right += dx;
  region->box.top += dy;
  region->box.bottom += dy;
  return kGraphOk;
}

uint32_t Region_startEnum(GraphRegion region, GraphRegionEnum** out) {
  if (!out) return kGraphInvalid;
  *out = nullptr;
  if (!region) return kGraphInvalid;
  auto* e = static_cast<GraphRegionEnum*>(graphics::allocZeroed(sizeof(GraphRegionEnum)));
  if (!e) return kGraphNoMemory;
  e->region = region;
  *out = e;
  return kGraphOk;
}

uint32_t Region_enum(GraphRegionEnum* state, GraphRect* out) {
  if (!state || !state->region || state->next >= state->region->count) {
    if (out) *out = GraphRect{0, 0, 0, 0};
    return 0;
  }
  if (out) *out = state->region->rects[state->next];
  ++state->next;
  return 1;
}

uint32_t Region_endEnum(GraphRegionEnum* state) {
  if (!state) {
    GRAPH_TRACE("GCL_Region_end_enum called with null pointer");
    return kGraphBadRegionState;
  }
  graphics::release(state);
  return kGraphOk;
}

uint32_t Region_clone(GraphRegion source, GraphRegion* out) {
  if (!out) return kGraphInvalid;
  *out = nullptr;
  if (!source) return kGraphInvalid;
  auto* r = static_cast<GraphRegion>(graphics::allocZeroed(sizeof(GraphRegionRecord)));
  if (!r) return kGraphNoMemory;
  if (source->count) {
    uint32_t capacity = std::min<uint32_t>((source->count + 15u) / 16u * 16u, 0xFFFF);
    r->rects = static_cast<GraphRect*>(graphics::allocRaw(capacity * sizeof(GraphRect)));
    if (!r->rects) {
      graphics::release(r);
      return kGraphNoMemory;
    }
    std::memcpy(r->rects, source->rects, source->count * sizeof(GraphRect));
    r->capacity = uint16_t(capacity);
    r->count = source->count;
  }
  r->box = source->box;
  *out = r;
  return kGraphOk;
}

int32_t Region_orderForCopy(GraphRegion region, int direction) {
  if (!region || direction == 0 || region->count < 2) return 0;
  auto* fresh = static_cast<GraphRect*>(graphics::allocRaw(region->capacity * sizeof(GraphRect)));
  if (!fresh) return kGraphErrMemory;
  GraphRect* src = region->rects;
  uint16_t n = region->count;
  if (direction == 3) {
    for (uint16_t i = 0; i < n; ++i) fresh[i] = src[n - 1 - i];
  } else {
    // Rows: runs of equal top.
    std::vector<std::pair<uint16_t, uint16_t>> rows;
    for (uint16_t i = 0; i < n;) {
      uint16_t k = i;
      while (k < n && src[k].top == src[i].top) ++k;
      rows.emplace_back(i, k);
      i = k;
    }
    uint16_t w = 0;
    if (direction == 1) {
      for (auto [s, e] : rows)
        for (uint16_t i = e; i > s; --i) fresh[w++] = src[i - 1];
    } else {
      for (size_t r = rows.size(); r > 0; --r)
        for (uint16_t i = rows[r - 1].first; i < rows[r - 1].second; ++i) fresh[w++] = src[i];
    }
  }
  graphics::release(region->rects);
  region->rects = fresh;
  return 0;
}

int Region_nextRect(GraphRegion region, uint32_t* index, GraphRect** out) {
  if (!region) {
    if (*index == 0) {
      *index = 1;
      *out = nullptr;
      return 1;
    }
    return 0;
  }
  if (*index < region->count) {
    *out = &region->rects[*index];
    ++*index;
    return 1;
  }
  return 0;
}
