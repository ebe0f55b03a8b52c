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

// Inserts r at its place in region order, joining it with a horizontal
// neighbour of the same band.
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
  out.reserve(a.size() + b.size());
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

// Joins vertically touching rectangles of equal left and right.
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
