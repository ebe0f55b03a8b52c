// Regions: lists of non-overlapping rectangles in region order (top, then
// left). A combine of sources whose boxes overlap sweeps both lists once,
// band by band, joining vertically touching rectangles of equal left and
// right on the way; the other combines merge and then join.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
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

// Region order: top, then left.
inline bool before(const GraphRect& a, const GraphRect& b) {
  return a.top < b.top || (a.top == b.top && a.left < b.left);
}

// Same band and touching: the pair is kept as one rectangle.
bool joinable(const GraphRect& a, const GraphRect& b) {
  return a.top == b.top && a.bottom == b.bottom && a.right == b.left;
}

// A read-only run of rectangles: a source region's array or a built list.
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

// A rectangle of a built list that ends at the sweep line, and where it is.
struct OpenRect {
  int32_t left, right;
  uint32_t at;
};

// Working storage, kept per thread from call to call so that a combine
// allocates nothing once the lists have grown to their size.
struct Scratch {
  RectList merged, built, activeA, activeB, fresh, joined;
  std::vector<OpenRect, NoInitAllocator<OpenRect>> open, opened;  // rectangles ending at the line
  std::vector<uint32_t> table, next;
  std::vector<char> continues;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Results past this many rectangles are refused: the count is 32-bit.
size_t gCountLimit = UINT32_MAX;

bool leftOrder(const GraphRect& a, const GraphRect& b) { return a.left < b.left; }

// Field by field: the compiler otherwise builds the rectangle in a vector
// register first.
inline void store(GraphRect* o, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  o->left = left;
  o->top = top;
  o->right = right;
  o->bottom = bottom;
}

// One source as the sweep reads it: the rectangles reached so far whose
// bottom lies below the sweep line, ordered by left. While the list is
// banded (each top brings rectangles of one bottom, left to right, after
// the last band has ended) they are read in place; otherwise they are
// copied into a working list.
class Source {
 public:
  Source(Span list, RectList& active) : list_(list), active_(active) {
    active_.clear();
    next_ = list_.empty() ? INT32_MAX : list_[0].top;
  }

  bool waiting() const { return at_ < list_.size(); }
  // The top of the next rectangle not taken in yet (INT32_MAX for none).
  int32_t nextTop() const { return next_; }

  // Takes in every rectangle whose top the line has reached and drops
  // those it has passed. Returns the nearest bottom still ahead (INT32_MAX
  // for none).
  int32_t moveTo(int32_t y, RectList& fresh, RectList& joined) {
    if (inPlace_) {
      const GraphRect* p = list_.data + at_;
      const GraphRect* end = list_.data + list_.size();
      const bool arriving = p != end && p->top <= y;
      if (b_ != e_) {
        if (bandBottom_ > y) {
          if (!arriving) return bandBottom_;
          return copied(y, fresh, joined);  // a band over another: not banded
        }
        b_ = e_;
      }
      if (!arriving) return INT32_MAX;
      // The next band in place, when it is one: of the line's top, one
      // bottom below it, non-empty, left to right.
      const int32_t bottom = p->bottom;
      int32_t right = INT32_MIN;
      const GraphRect* q = p;
      for (; q != end && q->top == y; ++q) {
        if (q->bottom != bottom || q->left >= q->right || q->left < right) break;
        right = q->right;
      }
      if (q != p && bottom > y && (q == end || q->top > y)) {
        b_ = p;
        e_ = q;
        at_ = size_t(q - list_.data);
        next_ = q != end ? q->top : INT32_MAX;
        bandBottom_ = bottom;
        return bottom;
      }
    }
    return copied(y, fresh, joined);
  }

  const GraphRect* begin() const { return b_; }
  const GraphRect* end() const { return e_; }
  size_t size() const { return size_t(e_ - b_); }

 private:
  // The same for a list that is not banded: its rectangles are copied.
  int32_t copied(int32_t y, RectList& fresh, RectList& joined) {
    if (inPlace_) {
      active_.assign(b_, e_);
      inPlace_ = false;
    }
    const int32_t lowest = take(y, fresh, joined);
    b_ = active_.data();
    e_ = b_ + active_.size();
    return lowest;
  }

  int32_t take(int32_t y, RectList& fresh, RectList& joined) {
    int32_t lowest = INT32_MAX;
    const size_t from = at_;
    while (at_ < list_.size() && list_[at_].top <= y) ++at_;
    next_ = at_ < list_.size() ? list_[at_].top : INT32_MAX;
    size_t w = 0;
    for (const GraphRect& r : active_)
      if (r.bottom > y) {
        active_[w++] = r;
        lowest = std::min(lowest, r.bottom);
      }
    active_.resize(w);
    if (from == at_) return lowest;
    // A well-formed list brings its rectangles of one top left to right.
    fresh.clear();
    bool sorted = true;
    for (size_t i = from; i < at_; ++i) {
      const GraphRect& r = list_[i];
      if (r.bottom <= y || r.left >= r.right) continue;
      if (!fresh.empty() && r.left < fresh.back().left) sorted = false;
      fresh.push_back(r);
      lowest = std::min(lowest, r.bottom);
    }
    if (!sorted) std::sort(fresh.begin(), fresh.end(), leftOrder);
    if (active_.empty()) {
      active_.swap(fresh);
    } else if (!fresh.empty()) {
      joined.resize(active_.size() + fresh.size());
      std::merge(active_.begin(), active_.end(), fresh.begin(), fresh.end(), joined.begin(), leftOrder);
      active_.swap(joined);
    }
    return lowest;
  }

  Span list_;
  size_t at_ = 0;
  int32_t next_;  // the top at at_
  RectList& active_;
  bool inPlace_ = true;
  const GraphRect* b_ = nullptr;
  const GraphRect* e_ = nullptr;
  int32_t bandBottom_ = 0;
};

// The columns one source covers in a band, as joined runs left to right
// (rectangles that touch or, in a malformed list, overlap make one run).
struct Runs {
  const GraphRect* p;
  const GraphRect* e;
  int32_t left = 0, right = 0;
  bool valid = false;
  Runs(const GraphRect* b, const GraphRect* end) : p(b), e(end) { load(); }
  void load() {
    if (p == e) {
      valid = false;
      return;
    }
    left = p->left;
    right = p->right;
    for (++p; p != e && p->left <= right; ++p) right = std::max(right, p->right);
    valid = true;
  }
};

enum class Op { Union, Subtract, Intersect, Xor };

// Writes one band's runs of the combination to o as rectangles, joined,
// and returns how many it wrote (at most one more than the two sources'
// rectangles together).
template <Op op>
size_t combineBand(const Source& a, const Source& b, GraphRect* o, int32_t top, int32_t bottom) {
  size_t w = 0;
  // A band that only one source crosses is that source's runs.
  if (op != Op::Intersect && (b.size() == 0 || (op != Op::Subtract && a.size() == 0))) {
    const Source& only = b.size() == 0 ? a : b;
    const GraphRect* p = only.begin();
    const GraphRect* const e = only.end();
    int32_t l = p->left, r = p->right;
    for (++p; p != e; ++p) {
      const int32_t pl = p->left, pr = p->right;
      if (pl <= r) {
        r = std::max(r, pr);
      } else {
        store(o + w++, l, top, r, bottom);
        l = pl;
        r = pr;
      }
    }
    store(o + w++, l, top, r, bottom);
    return w;
  }
  if constexpr (op == Op::Union) {
    // Both sources' rectangles by left, each extending the run it reaches.
    const GraphRect *pa = a.begin(), *pb = b.begin();
    const GraphRect *const ea = a.end(), *const eb = b.end();
    int32_t l, r;
    if (pa->left <= pb->left) {
      l = pa->left;
      r = pa->right;
      ++pa;
    } else {
      l = pb->left;
      r = pb->right;
      ++pb;
    }
    while (pa != ea && pb != eb) {
      const GraphRect* q = pa->left <= pb->left ? pa++ : pb++;
      const int32_t ql = q->left, qr = q->right;
      if (ql <= r) {
        r = std::max(r, qr);
      } else {
        store(o + w++, l, top, r, bottom);
        l = ql;
        r = qr;
      }
    }
    const GraphRect* p = pa != ea ? pa : pb;
    const GraphRect* const e = pa != ea ? ea : eb;
    for (; p != e; ++p) {
      const int32_t pl = p->left, pr = p->right;
      if (pl <= r) {
        r = std::max(r, pr);
      } else {
        store(o + w++, l, top, r, bottom);
        l = pl;
        r = pr;
      }
    }
    store(o + w++, l, top, r, bottom);
    return w;
  } else {
    if constexpr (op == Op::Intersect || op == Op::Subtract) {
      // Runs are kept in locals: the stores to o could otherwise be the
      // sources' rectangles for all the compiler knows. Neither combine
      // makes touching rectangles (each run of a source is whole), so they
      // are written without a join.
      const GraphRect *pa = a.begin(), *pb = b.begin();
      const GraphRect *const ea = a.end(), *const eb = b.end();
      int32_t al, ar, bl, br;
      auto run = [](const GraphRect*& p, const GraphRect* e, int32_t& l, int32_t& r) {
        if (p == e) return false;
        l = p->left;
        r = p->right;
        for (++p; p != e && p->left <= r; ++p) r = std::max(r, p->right);
        return true;
      };
      bool hb = run(pb, eb, bl, br);
      if constexpr (op == Op::Intersect) {
        bool ha = run(pa, ea, al, ar);
        while (ha && hb) {
          const int32_t l = std::max(al, bl), r = std::min(ar, br);
          if (l < r) store(o + w++, l, top, r, bottom);
          if (ar < br)
            ha = run(pa, ea, al, ar);
          else
            hb = run(pb, eb, bl, br);
        }
      } else {
        while (run(pa, ea, al, ar)) {
          int32_t l = al;
          while (hb && br <= l) hb = run(pb, eb, bl, br);
          // Cut the run of A by every run of B that starts inside it.
          while (hb && bl < ar) {
            if (bl > l) store(o + w++, l, top, bl, bottom);
            l = std::max(l, br);
            if (br > ar) break;
            hb = run(pb, eb, bl, br);
          }
          if (l < ar) store(o + w++, l, top, ar, bottom);
        }
      }
    } else {
      Runs ra(a.begin(), a.end()), rb(b.begin(), b.end());
      auto put = [&](int32_t l, int32_t r) {
        if (w && o[w - 1].right == l)
          o[w - 1].right = r;
        else
          store(o + w++, l, top, r, bottom);
      };
      // Walk the edges of both: a column is in the result when exactly one
      // source covers it.
      bool inA = false, inB = false, on = false;
      int32_t start = 0;
      while (ra.valid || rb.valid) {
        int32_t ea = ra.valid ? (inA ? ra.right : ra.left) : 0;
        int32_t eb = rb.valid ? (inB ? rb.right : rb.left) : 0;
        int32_t x = !ra.valid ? eb : !rb.valid ? ea : std::min(ea, eb);
        if (ra.valid && ea == x) {
          if (inA) ra.load();
          inA = !inA;
        }
        if (rb.valid && eb == x) {
          if (inB) rb.load();
          inB = !inB;
        }
        bool now = inA != inB;
        if (now != on) {
          if (now)
            start = x;
          else
            put(start, x);
          on = now;
        }
      }
    }
  }
  return w;
}

// The vertical join of one band, written at o[w, w + n), to the rectangles
// that end at its top (prev(k) gives the k-th by left): a rectangle equal
// to one of them in left and right extends it, and the others close up.
// Returns the band's rectangles that are left in place; when any joined,
// `now` lists every rectangle that now ends at the band's bottom.
template <class Prev>
size_t joinBand(GraphRect* o, size_t w, size_t n, Prev prev, size_t count, int32_t bottom, OpenRect* now,
                bool& joined) {
  size_t i = 0, k = 0;
  auto match = [&](const GraphRect& r) {
    while (k < count && prev(k).left < r.left) ++k;
    return k < count && prev(k).left == r.left && prev(k).right == r.right;
  };
  for (; i < n; ++i)
    if (match(o[w + i])) break;
  joined = i < n;
  if (!joined) return n;
  for (size_t j = 0; j < i; ++j) now[j] = OpenRect{o[w + j].left, o[w + j].right, uint32_t(w + j)};
  size_t kept = w + i;
  for (; i < n; ++i) {
    const GraphRect r = o[w + i];
    if (match(r)) {
      const OpenRect p = prev(k++);
      o[p.at].bottom = bottom;
      now[i] = p;
    } else {
      o[kept] = r;
      now[i] = OpenRect{r.left, r.right, uint32_t(kept++)};
    }
  }
  return kept - w;
}

// The combination of A and B as bands: the sweep line moves from one edge
// of either source to the next, and each band between two such lines gets
// the runs of the combination, reading only the rectangles that cross it.
// A run equal to a rectangle that ends where the band starts extends that
// rectangle instead, which is the vertical join of a banded list (in one,
// each rectangle continues at most one other). Returns false when the
// result would pass the count limit.
template <Op op>
bool sweep(Span la, Span lb, RectList& out, GraphRect& box, Scratch& s) {
  Source a(la, s.activeA), b(lb, s.activeB);
  size_t w = 0;
  int32_t least = INT32_MAX, most = INT32_MIN;  // of lefts and rights
  // The rectangles that end at the line: the last band written, in place
  // (from openStart), or listed in `open` when some of them joined.
  auto* open = &s.open;
  auto* opened = &s.opened;
  size_t openCount = 0, openStart = 0;
  bool openListed = false;
  int32_t openBottom = 0;
  if (!a.waiting() && !b.waiting()) {
    out.clear();
    box = GraphRect{0, 0, 0, 0};
    return true;
  }
  int32_t y = std::min(a.nextTop(), b.nextTop());
  for (;;) {
    const int32_t lowest = std::min(a.moveTo(y, s.fresh, s.joined), b.moveTo(y, s.fresh, s.joined));
    const size_t na = a.size(), nb = b.size();
    const int32_t next = std::min(a.nextTop(), b.nextTop());
    if (na == 0 && nb == 0) {
      // Nothing crosses the line: on to the next top. Every top up to y
      // is in, so the line moves down.
      if (!a.waiting() && !b.waiting()) break;
      y = next;
      continue;
    }
    // Every bottom up to y is out, so the band is not empty.
    const int32_t bottom = std::min(lowest, next);
    // Bands that give nothing are passed over, and the sweep ends where
    // nothing more can come.
    if (op == Op::Intersect || op == Op::Subtract) {
      const bool aNone = na == 0, bNone = op == Op::Intersect && nb == 0;
      if ((aNone && !a.waiting()) || (bNone && !b.waiting())) break;
      if (aNone || bNone) {
        y = bottom;
        continue;
      }
    }
    const size_t room = na + nb + 1;
    if (out.size() < w + room) out.resize(std::max(out.size() * 2, w + room + 64));
    GraphRect* o = out.data();
    const size_t n = combineBand<op>(a, b, o + w, y, bottom);
    if (n == 0) {
      y = bottom;
      continue;
    }
    least = std::min(least, o[w].left);
    most = std::max(most, o[w + n - 1].right);
    size_t kept = n;
    bool joined = false;
    if (openCount && openBottom == y) {
      if (opened->size() < n) opened->resize(std::max(opened->size() * 2, n));
      if (openListed) {
        const OpenRect* l = open->data();
        kept = joinBand(
            o, w, n, [l](size_t k) { return l[k]; }, openCount, bottom, opened->data(), joined);
      } else {
        const GraphRect* l = o + openStart;
        kept = joinBand(
            o, w, n,
            [l, openStart](size_t k) {
              return OpenRect{l[k].left, l[k].right, uint32_t(openStart + k)};
            },
            openCount, bottom, opened->data(), joined);
      }
    }
    if (joined) std::swap(open, opened);
    openListed = joined;
    openStart = w;
    openCount = n;
    openBottom = bottom;
    w += kept;
    if (w > gCountLimit) return false;
    y = bottom;
  }
  out.resize(w);
  // The box by the rule of a region: the first top, the least left, the
  // greatest right and bottom (the last band's).
  box = w ? GraphRect{least, out[0].top, most, openBottom} : GraphRect{0, 0, 0, 0};
  return true;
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
uint32_t updateRegion(GraphRegion r, Span list, const GraphRect* box = nullptr) {
  // A result that does not fit the count is refused, never cut.
  if (list.size() > gCountLimit) return kGraphNoMemory;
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
  r->capacity = r->count = uint32_t(list.size());
  r->box = box ? *box : bounds(r->rects, r->count);
  return 0;
}

// The combination of two sources whose boxes overlap, banded and joined
// vertically.
template <Op op>
bool combineOverlapping(Span a, Span b, GraphRect& box, Scratch& s) {
  return sweep<op>(a, b, s.built, box, s);
}

uint32_t combine(GraphRegion a, GraphRegion b, uint32_t mode, GraphRegion dest) {
  // The sources are only read; every built list lives in the scratch, so
  // the destination may be either source.
  Span la(a->rects, a->count), lb;
  if (b) lb = Span(b->rects, b->count);
  bool boxesOverlap = b && rectsOverlap(a->box, b->box);
  Scratch& s = scratch();
  Span result;
  bool fits = true, swept = false;
  GraphRect box{0, 0, 0, 0};
  switch (mode) {
    case GCL_RGN_UNION:
    case GCL_RGN_XOR:
      if (la.empty() && lb.empty()) return emptyRegion(dest);
      if (la.empty()) {
        result = lb;
      } else if (lb.empty()) {
        result = la;
      } else if (!boxesOverlap) {
        mergeSorted(la, lb, s.merged);
        coalesce(s.merged, s);
        result = s.merged;
      } else {
        fits = mode == GCL_RGN_UNION ? combineOverlapping<Op::Union>(la, lb, box, s)
                                     : combineOverlapping<Op::Xor>(la, lb, box, s);
        result = s.built;
        swept = true;
      }
      break;
    case GCL_RGN_DIFF:
      if (la.empty()) return emptyRegion(dest);
      result = la;
      if (!lb.empty() && boxesOverlap) {
        fits = combineOverlapping<Op::Subtract>(la, lb, box, s);
        result = s.built;
        swept = true;
      }
      break;
    case GCL_RGN_AND:
      if (la.empty() || lb.empty() || !boxesOverlap) return emptyRegion(dest);
      fits = combineOverlapping<Op::Intersect>(la, lb, box, s);
      result = s.built;
      swept = true;
      break;
    default:
      result = la;
      break;
  }
  if (!fits) {
    GRAPH_TRACE("GCL_Region_combine failed, rc=%u", unsigned(kGraphNoMemory));
    return kGraphNoMemory;
  }
  return updateRegion(dest, result, swept ? &box : nullptr);
}

}  // namespace

uint32_t Region_create(uint32_t count, const GraphRect* rects, GraphRegion* out) {
  if (!out) return kGraphInvalid;
  *out = nullptr;
  if (count == 0 || !rects) return kGraphInvalid;
  auto* r = static_cast<GraphRegion>(graphics::allocZeroed(sizeof(GraphRegionRecord)));
  if (!r) return kGraphNoMemory;
  r->rects = static_cast<GraphRect*>(graphics::allocRaw(size_t(count) * sizeof(GraphRect)));
  if (!r->rects) {
    graphics::release(r);
    return kGraphNoMemory;
  }
  std::memcpy(r->rects, rects, size_t(count) * sizeof(GraphRect));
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
  try {
    return combine(a, b, mode, dest);
  } catch (const std::bad_alloc&) {
    // The working lists could not grow; the destination is unchanged.
    GRAPH_TRACE("GCL_Region_combine failed, rc=%u", unsigned(kGraphNoMemory));
    return kGraphNoMemory;
  }
}

uint32_t Region_offset(GraphRegion region, int32_t dx, int32_t dy) {
  if (!region) return kGraphInvalid;
  if (region->count == 0) return kGraphOk;
  for (uint32_t i = 0; i < region->count; ++i) {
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
    const uint32_t capacity =
        uint32_t(std::min<uint64_t>((uint64_t(source->count) + 15) / 16 * 16, UINT32_MAX));
    r->rects = static_cast<GraphRect*>(graphics::allocRaw(size_t(capacity) * sizeof(GraphRect)));
    if (!r->rects) {
      graphics::release(r);
      return kGraphNoMemory;
    }
    std::memcpy(r->rects, source->rects, size_t(source->count) * sizeof(GraphRect));
    r->capacity = capacity;
    r->count = source->count;
  }
  r->box = source->box;
  *out = r;
  return kGraphOk;
}

int32_t Region_orderForCopy(GraphRegion region, int direction) {
  if (!region || direction == 0 || region->count < 2) return 0;
  auto* fresh = static_cast<GraphRect*>(graphics::allocRaw(size_t(region->capacity) * sizeof(GraphRect)));
  if (!fresh) return kGraphErrMemory;
  GraphRect* src = region->rects;
  const uint32_t n = region->count;
  if (direction == 3) {
    for (uint32_t i = 0; i < n; ++i) fresh[i] = src[n - 1 - i];
  } else {
    // Rows: runs of equal top.
    std::vector<std::pair<uint32_t, uint32_t>> rows;
    for (uint32_t i = 0; i < n;) {
      uint32_t k = i;
      while (k < n && src[k].top == src[i].top) ++k;
      rows.emplace_back(i, k);
      i = k;
    }
    uint32_t w = 0;
    if (direction == 1) {
      for (auto [s, e] : rows)
        for (uint32_t i = e; i > s; --i) fresh[w++] = src[i - 1];
    } else {
      for (size_t r = rows.size(); r > 0; --r)
        for (uint32_t i = rows[r - 1].first; i < rows[r - 1].second; ++i) fresh[w++] = src[i];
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

namespace graphics {

void setRegionCountLimit(size_t most) { gCountLimit = std::min<size_t>(most, UINT32_MAX); }

}  // namespace graphics
