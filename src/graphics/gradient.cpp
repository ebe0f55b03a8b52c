// Gradient fills on 16- and 32-bit surfaces: two-colour rectangles and
// three-colour triangles, rasterised here.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/graph.h"
#include "graphics/graph_internal.h"
#include "graphics/screen.h"

namespace {

struct Box {
  int32_t left, top, right, bottom;
  bool empty() const { return right <= left || bottom <= top; }
};

Box intersect(const Box& a, const Box& b) {
  return Box{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
}

// 8-bit channels as the surface's pixel bytes (4 or 2 of them).
void pixelBytes(int32_t depth, uint32_t r, uint32_t g, uint32_t b, uint8_t* out) {
  if (depth == 32) {
    uint32_t v = r << 16 | g << 8 | b;
    std::memcpy(out, &v, 4);
  } else {
    auto five = [](uint32_t c) { return (c * 31 + 127) / 255; };
    uint32_t v = five(r) << 10 | five(g) << 5 | five(b);
    out[0] = uint8_t(v);
    out[1] = uint8_t(v >> 8);
  }
}

void putPixel(GBitmap* s, int32_t x, int32_t y, uint32_t r, uint32_t g, uint32_t b) {
  uint8_t* row = s->pixels + ptrdiff_t(y) * s->rowStride;
  pixelBytes(s->depth, r, g, b, row + ptrdiff_t(x) * (s->depth / 8));
}

// The areas a drawing may touch: the surface, cut by each clip rectangle.
std::vector<Box> clipBoxes(HGDC gdc) {
  Box bounds{0, 0, gdc->bitmap->width, gdc->bitmap->height};
  std::vector<Box> out;
  if (!gdc->clip) {
    out.push_back(bounds);
    return out;
  }
  for (uint32_t i = 0; i < gdc->clip->count; ++i) {
    const GraphRect& r = gdc->clip->rects[i];
    Box b = intersect(bounds, Box{r.left, r.top, r.right, r.bottom});
    if (!b.empty()) out.push_back(b);
  }
  return out;
}

struct Changed {
  bool any = false;
  Box box{};
  void add(const Box& b) {
    if (b.empty()) return;
    if (!any) box = b, any = true;
    else box = Box{std::min(box.left, b.left), std::min(box.top, b.top), std::max(box.right, b.right),
                   std::max(box.bottom, b.bottom)};
  }
};

void fillRectangle(GBitmap* s, const std::vector<Box>& clips, const GraphVertex& a, const GraphVertex& b,
                   bool vertical, Changed& changed) {
  Box target{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  // The gradient runs from a to b along one axis and stops at its ends.
  const double start = vertical ? a.y : a.x, span = vertical ? double(b.y) - a.y : double(b.x) - a.x;
  auto channel = [](uint16_t ca, uint16_t cb, double t) {
    double v = (ca + (double(cb) - ca) * t) / 65535.0;
    return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
  };
  // The colour depends on one coordinate only: it is worked out once per
  // column (or row) of the area, not per pixel.
  auto colourAt = [&](int32_t v) {
    double t = span == 0 ? 0 : std::clamp((v + 0.5 - start) / span, 0.0, 1.0);
    return channel(a.red, b.red, t) << 16 | channel(a.green, b.green, t) << 8 | channel(a.blue, b.blue, t);
  };
  Changed here;
  // One row of the area's pixel bytes: made once for a horizontal gradient,
  // once per row for a vertical one, and copied into each row.
  const size_t bpp = size_t(s->depth / 8);
  std::vector<uint8_t> line;
  auto put = [&](size_t i, uint32_t v) { pixelBytes(s->depth, v >> 16, (v >> 8) & 0xFF, v & 0xFF, &line[i * bpp]); };
  for (const Box& c : clips) {
    Box area = intersect(target, c);
    if (area.empty()) continue;
    here.add(area);
    const size_t n = size_t(area.right - area.left);
    line.resize(n * bpp);
    if (!vertical)
      for (int32_t x = area.left; x < area.right; ++x) put(size_t(x - area.left), colourAt(x));
    for (int32_t y = area.top; y < area.bottom; ++y) {
      if (vertical) {
        put(0, colourAt(y));
        for (size_t i = 1; i < n; ++i) std::memcpy(&line[i * bpp], &line[0], bpp);
      }
      std::memcpy(s->pixels + ptrdiff_t(y) * s->rowStride + ptrdiff_t(area.left) * ptrdiff_t(bpp), line.data(),
                  n * bpp);
    }
  }
  if (here.any) changed.add(here.box);
}

// Twice the signed area of (p, q, (x, y)).
double edgeFunction(double px, double py, double qx, double qy, double x, double y) {
  return (qx - px) * (y - py) - (qy - py) * (x - px);
}

void fillTriangle(GBitmap* s, const std::vector<Box>& clips, const GraphVertex& P, const GraphVertex& Q,
                  const GraphVertex& R, Changed& changed) {
  Box box{std::min({P.x, Q.x, R.x}), std::min({P.y, Q.y, R.y}), std::max({P.x, Q.x, R.x}),
          std::max({P.y, Q.y, R.y})};
  if (box.empty() || box.right < 0 || box.bottom < 0) return;
  const double pqx = double(Q.x) - P.x, pqy = double(Q.y) - P.y;
  const double qrx = double(R.x) - Q.x, qry = double(R.y) - Q.y;
  const double rpx = double(P.x) - R.x, rpy = double(P.y) - R.y;
  const double A = std::fabs(pqx * qry - pqy * qrx) / 2;
  if (A == 0) return;
  auto weight = [](double sx, double sy, double ex, double ey, double x, double y) {
    return std::fabs((sx - x) * ey - (sy - y) * ex) / 2;
  };
  const double orientation = edgeFunction(P.x, P.y, Q.x, Q.y, R.x, R.y) > 0 ? 1 : -1;
  for (const Box& c : clips) {
    Box area = intersect(box, c);
    for (int32_t y = area.top; y < area.bottom; ++y)
      for (int32_t x = area.left; x < area.right; ++x) {
        // The path clip takes the pixels whose centres lie inside.
        double cx = x + 0.5, cy = y + 0.5;
        if (orientation * edgeFunction(P.x, P.y, Q.x, Q.y, cx, cy) < 0 ||
            orientation * edgeFunction(Q.x, Q.y, R.x, R.y, cx, cy) < 0 ||
            orientation * edgeFunction(R.x, R.y, P.x, P.y, cx, cy) < 0)
          continue;
        double wP = weight(Q.x, Q.y, qrx, qry, x, y), wQ = weight(R.x, R.y, rpx, rpy, x, y),
               wR = weight(P.x, P.y, pqx, pqy, x, y);
        auto channel = [&](uint16_t cP, uint16_t cQ, uint16_t cR) {
          double v = (wP * cP + wQ * cQ + wR * cR) / (A * 65535.0) * 255.0;
          return uint32_t(std::clamp(v, 0.0, 255.0));
        };
        putPixel(s, x, y, channel(P.red, Q.red, R.red), channel(P.green, Q.green, R.green),
                 channel(P.blue, Q.blue, R.blue));
      }
  }
  changed.add(box);
}

}  // namespace

int16_t LimitCoordinateValuesToShort(int32_t value) {
  if (value > 32767) {
    GRAPH_TRACE("LimitCoordinateValuesToShort: ERROR: Value limited to 32767: %ld.", long(value));
    return 32767;
  }
  if (value < -32768) {
    GRAPH_TRACE("LimitCoordinateValuesToShort: ERROR: Value limited to -32768: %ld.", long(value));
    return -32768;
  }
  return int16_t(value);
}

uint32_t GDC_gradientFill(HGDC gdc, const GraphVertex* vertices, uint32_t vertexCount, const void* mesh,
                          uint32_t meshCount, uint32_t mode) {
  if (!gdc) {
    GRAPH_TRACE("GDC_gradientFill exit: Invalid parameters: dest=%lx", 0ul);
    return kGraphInvalid;
  }
  if (!vertices) {
    GRAPH_TRACE("GDC_gradientFill exit: Invalid parameters: pVertex=%lx", 0ul);
    return kGraphInvalid;
  }
  if (vertexCount == 0) {
    GRAPH_TRACE("GDC_gradientFill exit: Invalid parameters: nVertex=%lx", 0ul);
    return kGraphInvalid;
  }
  int32_t maxX = vertices[0].x, maxY = vertices[0].y;
  for (uint32_t i = 1; i < vertexCount; ++i) maxX = std::max(maxX, vertices[i].x), maxY = std::max(maxY, vertices[i].y);
  if (maxX < 0 || maxY < 0) return kGraphOk;
  GDC_flush(gdc);
  GBitmap* s = gdc->bitmap;
  if (!s || !s->pixels || (s->depth != 16 && s->depth != 32)) {
    GRAPH_TRACE("GDC_gradientFill: Error creating bitmap context");
    return kGraphDecodeFailed;
  }
  const std::vector<Box> clips = clipBoxes(gdc);
  const auto* indices = static_cast<const uint32_t*>(mesh);
  Changed changed;
  // Elements naming a vertex that is not there are skipped.
  auto valid = [&](uint32_t i) { return i < vertexCount; };
  for (uint32_t m = 0; indices && m < meshCount; ++m) {
    if (mode == 0 || mode == 1) {
      uint32_t a = indices[2 * m], b = indices[2 * m + 1];
      if (valid(a) && valid(b)) fillRectangle(s, clips, vertices[a], vertices[b], mode == 1, changed);
    } else if (mode == 2) {
      uint32_t p = indices[3 * m], q = indices[3 * m + 1], r = indices[3 * m + 2];
      if (valid(p) && valid(q) && valid(r)) fillTriangle(s, clips, vertices[p], vertices[q], vertices[r], changed);
    }
  }
  if (changed.any) {
    const Box& b = changed.box;
    GShortRect rect{LimitCoordinateValuesToShort(b.top), LimitCoordinateValuesToShort(b.left),
                    LimitCoordinateValuesToShort(int32_t(b.bottom + 0.5)),
                    LimitCoordinateValuesToShort(int32_t(b.right + 0.5))};
    GA_MacAPI_AddDirtyRect(gdc, rect);
  }
  return kGraphOk;
}
