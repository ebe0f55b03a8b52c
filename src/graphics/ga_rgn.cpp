// Regions: lists of non-overlapping rectangles in region order (top, then
// left), combined by subtraction, merging, intersection and coalescing.

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/graph.h"
#include "graphics/graph_internal.h"

namespace {

using RectList = std::vector<GraphRect>;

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

bool before(const GraphRect& a, const GraphRect& b) {
  return a.top < b.top || (a.top == b.top && a.left < b.left);
}

// Same band and touching: the pair is kept as one rectangle.
bool joinable(const GraphRect& a, const GraphRect& b) {
  return a.top == b.top && a.bottom == b.bottom && a.right == b.left;
}

// The combine steps insert one rectangle at a time and join it with its
// neighbours in region order. For disjoint rectangles the outcome of a run
// of such insertions does not depend on their order: it is the sorted set
// with every chain of joinable rectangles made one. The code below builds
// that outcome directly and only touches the rectangles that change.

// Insertion with joining into one row (rectangles of equal top, sorted by
// left) whose live part starts at `from`. Returns the change in count.
int insertIntoRow(RectList& row, size_t from, const GraphRect& r) {
  auto first = row.begin() + ptrdiff_t(from);
  auto place = std::partition_point(first, row.end(), [&](const GraphRect& q) { return q.left < r.left; });
  GraphRect* prev = place != first ? &*(place - 1) : nullptr;
  GraphRect* next = place != row.end() ? &*place : nullptr;
  bool joinPrev = prev && joinable(*prev, r);
  bool joinNext = next && joinable(r, *next);
  if (joinPrev && joinNext) {
    prev->right = next->right;
    row.erase(place);
    return -1;
  }
  if (joinPrev) {
    prev->right = r.right;
    return 0;
  }
  if (joinNext) {
    next->left = r.left;
    return 0;
  }
  row.insert(place, r);
  return 1;
}

// Sorts a set of disjoint rectangles into region order and joins each chain
// of joinable neighbours.
void normalise(RectList& list) {
  std::sort(list.begin(), list.end(), before);
  size_t w = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (w && joinable(list[w - 1], list[i]))
      list[w - 1].right = list[i].right;
    else
      list[w++] = list[i];
  }
  list.resize(w);
}

// Ends of the runs of equal top: ends[i] is one past the last index of the
// run that holds i.
std::vector<uint32_t> runEnds(const RectList& list) {
  std::vector<uint32_t> ends(list.size());
  for (size_t i = list.size(); i-- > 0;)
    ends[i] = (i + 1 < list.size() && list[i + 1].top == list[i].top) ? ends[i + 1] : uint32_t(i + 1);
  return ends;
}

// A := A - B, one rectangle p of B at a time in region order. The part of A
// that the walk has reached is kept as rows of equal top, so that p only
// looks at the rows it spans and, in each, at the rectangles under it; the
// part not reached yet stays in the original list, untouched. Rectangles
// whose bottom lies above every remaining p are retired to the finished list
// and never join anything again.
class Subtraction {
 public:
  explicit Subtraction(RectList&& a) : orig_(std::move(a)) { finished_.reserve(orig_.size()); }

  RectList run(const RectList& b) {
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
    for (size_t i = head_; i < rows_.size(); ++i)
      finished_.insert(finished_.end(), rows_[i].rects.begin() + ptrdiff_t(rows_[i].from), rows_[i].rects.end());
    finished_.insert(finished_.end(), orig_.begin() + ptrdiff_t(tail_), orig_.end());
    return std::move(finished_);
  }

 private:
  struct Row {
    int32_t top;
    size_t from;  // rectangles before this index are retired
    RectList rects;
  };

  size_t live() const { return reached_ + (orig_.size() - tail_); }

  void retireAbove(int32_t top) {
    for (;;) {
      while (head_ < rows_.size() && rows_[head_].from >= rows_[head_].rects.size()) {
        RectList().swap(rows_[head_].rects);
        ++head_;
      }
      if (head_ < rows_.size()) {
        Row& row = rows_[head_];
        if (row.rects[row.from].bottom > top) return;
        finished_.push_back(row.rects[row.from++]);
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
      rows_.clear();
      head_ = 0;
    }
    if (head_ < rows_.size() && rows_.back().top == q.top) {
      Row& row = rows_.back();
      if (row.rects.size() > row.from && joinable(row.rects.back(), q)) {
        row.rects.back().right = q.right;
        return;
      }
      row.rects.push_back(q);
    } else {
      rows_.push_back(Row{q.top, 0, RectList{q}});
    }
    ++reached_;
  }

  void insert(const GraphRect& r) {
    auto it = std::partition_point(rows_.begin() + ptrdiff_t(head_), rows_.end(),
                                   [&](const Row& row) { return row.top < r.top; });
    if (it == rows_.end() || it->top != r.top) {
      rows_.insert(it, Row{r.top, 0, RectList{r}});
      ++reached_;
      return;
    }
    reached_ = size_t(ptrdiff_t(reached_) + insertIntoRow(it->rects, it->from, r));
  }

  void cutUnder(const GraphRect& p) {
    for (size_t i = head_; i < rows_.size() && rows_[i].top < p.bottom; ++i) {
      RectList& v = rows_[i].rects;
      auto first = v.begin() + ptrdiff_t(rows_[i].from);
      auto k = std::partition_point(first, v.end(), [&](const GraphRect& q) { return q.right <= p.left; });
      auto w = k;
      for (; k != v.end() && k->left < p.right; ++k) {
        if (rectsOverlap(*k, p))
          cut_.push_back(*k);
        else
          *w++ = *k;
      }
      if (w != k) {
        reached_ -= size_t(k - w);
        v.erase(w, k);
      }
    }
    // Cut everything first so that no piece joins a rectangle that is still
    // to be cut.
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

  RectList orig_;
  size_t tail_ = 0;  // first rectangle of orig_ not reached yet
  std::vector<Row> rows_;
  size_t head_ = 0;     // first row with live rectangles (or none)
  size_t reached_ = 0;  // live rectangles in rows_
  RectList finished_;
  RectList cut_;
};

void subtract(RectList& a, const RectList& b) {
  Subtraction s(std::move(a));
  a = s.run(b);
}

RectList mergeSorted(const RectList& a, const RectList& b) {
  RectList out;
  out.reserve(a.size() + b.size());
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    const GraphRect* r;
    if (j >= b.size() || (i < a.size() && before(a[i], b[j])))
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

// Every non-empty intersection of a rectangle of B with one of A that the
// walk meets, joined. Within a row of A only the rectangles under q are
// looked at.
RectList intersect(const RectList& a, const RectList& b) {
  RectList out;
  std::vector<uint32_t> ends = runEnds(a);
  size_t cursor = 0;
  for (const GraphRect& q : b) {
    while (cursor < a.size() && a[cursor].bottom <= q.top) ++cursor;
    if (cursor >= a.size()) break;
    for (size_t s = cursor; s < a.size() && a[s].top < q.bottom; s = ends[s]) {
      auto first = a.begin() + ptrdiff_t(s), last = a.begin() + ptrdiff_t(ends[s]);
      auto k = std::partition_point(first, last, [&](const GraphRect& r) { return r.right <= q.left; });
      for (; k != last && k->left < q.right; ++k) {
        const GraphRect& r = *k;
        GraphRect x{std::max(q.left, r.left), std::max(q.top, r.top), std::min(q.right, r.right),
                    std::min(q.bottom, r.bottom)};
        if (x.left < x.right && x.top < x.bottom) out.push_back(x);
      }
    }
  }
  normalise(out);
  return out;
}

// Joins vertically touching rectangles of equal left and right: each kept
// rectangle absorbs the chain of rectangles that continue it downwards. The
// rectangle that continues t starts at t's bottom with t's left, so it sits
// in the row whose top is t's bottom; the rectangles ending on each row's
// top are gathered per row and matched against the row by left in one pass.
void coalesce(RectList& list) {
  const size_t n = list.size();
  if (n < 2) return;
  std::vector<uint32_t> rowBegin;  // plus n at the end
  for (uint32_t i = 0; i < n; ++i)
    if (i == 0 || list[i].top != list[i - 1].top) rowBegin.push_back(i);
  const size_t rows = rowBegin.size();
  rowBegin.push_back(uint32_t(n));
  auto rowTop = [&](size_t j) { return list[rowBegin[j]].top; };

  // Row whose top is each rectangle's bottom (rows when there is none).
  std::vector<uint32_t> target(n);
  std::vector<uint32_t> bucketEnd(rows + 1, 0);
  size_t lastRow = rows;
  int32_t lastBottom = 0;
  for (size_t i = 0; i < n; ++i) {
    int32_t bottom = list[i].bottom;
    if (i == 0 || bottom != lastBottom) {
      size_t lo = 0, hi = rows;
      while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (rowTop(mid) < bottom)
          lo = mid + 1;
        else
          hi = mid;
      }
      lastRow = (lo < rows && rowTop(lo) == bottom) ? lo : rows;
      lastBottom = bottom;
    }
    target[i] = uint32_t(lastRow);
    ++bucketEnd[lastRow];
  }
  for (size_t j = 1; j <= rows; ++j) bucketEnd[j] += bucketEnd[j - 1];
  std::vector<uint32_t> bucket(n);
  for (size_t i = n; i-- > 0;) bucket[--bucketEnd[target[i]]] = uint32_t(i);
  // bucketEnd[j] now holds the start of row j's bucket.

  std::vector<uint32_t> next(n, uint32_t(n));
  std::vector<char> continues(n, 0);
  for (size_t j = 0; j < rows; ++j) {
    auto first = bucket.begin() + bucketEnd[j], last = bucket.begin() + bucketEnd[j + 1];
    if (first == last) continue;
    auto byLeft = [&](uint32_t x, uint32_t y) { return list[x].left < list[y].left; };
    if (!std::is_sorted(first, last, byLeft)) std::sort(first, last, byLeft);
    uint32_t k = rowBegin[j], end = rowBegin[j + 1];
    for (auto t = first; t != last && k < end;) {
      const GraphRect& above = list[*t];
      const GraphRect& below = list[k];
      if (below.left < above.left) {
        ++k;
      } else if (above.left < below.left) {
        ++t;
      } else {
        if (above.right == below.right && k > *t) {
          next[*t] = k;
          continues[k] = 1;
        }
        ++t;
        ++k;
      }
    }
  }
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    if (continues[i]) continue;
    GraphRect r = list[i];
    for (uint32_t k = next[i]; k < n; k = next[k]) r.bottom = list[k].bottom;
    list[w++] = r;
  }
  list.resize(w);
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

uint32_t updateRegion(GraphRegion r, const RectList& list) {
  // Counts are 16-bit: a result that does not fit is refused, not cut.
  if (list.size() > 0xFFFF) return kGraphNoMemory;
  uint32_t rc = emptyRegion(r);
  if (rc) return rc;
  if (list.empty()) return 0;
  r->rects = static_cast<GraphRect*>(graphics::allocRaw(list.size() * sizeof(GraphRect)));
  if (!r->rects) return kGraphNoMemory;
  std::memcpy(r->rects, list.data(), list.size() * sizeof(GraphRect));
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
  RectList la(a->rects, a->rects + a->count);
  RectList lb;
  if (b) lb.assign(b->rects, b->rects + b->count);
  bool boxesOverlap = b && rectsOverlap(a->box, b->box);
  RectList result;
  switch (mode) {
    case GCL_RGN_UNION:
      if (la.empty() && lb.empty()) return emptyRegion(dest);
      if (la.empty()) {
        result = std::move(lb);
      } else if (lb.empty()) {
        result = std::move(la);
      } else {
        if (boxesOverlap) subtract(la, lb);
        result = mergeSorted(la, lb);
        coalesce(result);
      }
      break;
    case GCL_RGN_DIFF:
      if (la.empty()) return emptyRegion(dest);
      if (!lb.empty() && boxesOverlap) {
        subtract(la, lb);
        coalesce(la);
      }
      result = std::move(la);
      break;
    case GCL_RGN_AND:
      if (la.empty() || lb.empty() || !boxesOverlap) return emptyRegion(dest);
      result = intersect(la, lb);
      coalesce(result);
      break;
    case GCL_RGN_XOR:
      if (la.empty() && lb.empty()) return emptyRegion(dest);
      if (la.empty()) {
        result = std::move(lb);
      } else if (lb.empty()) {
        result = std::move(la);
      } else {
        if (boxesOverlap) {
          RectList c = la;
          subtract(la, lb);
          subtract(lb, c);
        }
        result = mergeSorted(la, lb);
        coalesce(result);
      }
      break;
    default:
      result = std::move(la);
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
