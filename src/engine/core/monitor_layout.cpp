/*
 * Turns the displays of the current source into the arrangement announced to the host, and works
 * out which colour depth and which monitors fit a memory limit. Monitors and work areas are
 * parallel vectors, so each step that drops or swaps an entry does so in both and keeps the
 * primary index on its monitor. A build enumerates, clips, sorts, fits and then shifts to the
 * origin; the fit to the display enumerates afresh and skips clip, sort and shift. The first
 * build's preferred value and clip, and the first fit parameters, are held in file state until the
 * reset.
 */
#include "engine/core/monitor_layout.h"

#include <algorithm>

#include "base/bytes.h"

namespace {

const MonitorSource* gSource = nullptr;

// Two independent latches: built guards preferred and clip, fitSet guards limit, format and allow.
// Later values are ignored until the whole record is reset.
struct Remembered {
  bool built = false;
  uint8_t preferred = 255;
  bool haveClip = false;
  MonitorRect clip{};
  bool fitSet = false;
  uint32_t limit = 0;
  uint32_t format = 0;
  int allow = 0;
};
Remembered g;

MonitorRect fromPal(const PalRect& r) { return {r.left, r.top, r.right, r.bottom}; }

// The edges are half-open, so rectangles that merely touch do not overlap: a monitor ending at
// 1024 is outside a clip starting at 1024.
bool overlaps(const MonitorRect& m, const MonitorRect& c) {
  return m.left < c.right && c.left < m.right && m.top < c.bottom && c.top < m.bottom;
}

// Dropping an entry before the primary moves the primary down one place: with primary 2, removing
// entry 0 leaves it at 1. The caller must not pass the primary itself.
void removeMonitor(MonitorLayout* l, size_t i) {
  l->monitors.erase(l->monitors.begin() + long(i));
  l->workAreas.erase(l->workAreas.begin() + long(i));
  if (l->primary > i) --l->primary;
}

uint32_t formatForDepth(uint32_t bits) {
  switch (bits) {
    case 32: return kPixelFormat32;
    case 24: return kPixelFormat24;
    case 16: return kPixelFormat16;
    case 8: return kPixelFormat8;
    default: return kPixelFormat4;
  }
}

}  // namespace

// An 8-byte header, then 16 bytes for each monitor with its work area, so two monitors take 40
// bytes. The casts keep the bit pattern of negative coordinates.
std::vector<uint8_t> MonitorLayout::bytes() const {
  base::ByteWriter w;
  w.le16(8);
  w.le16(0);
  w.u8(uint8_t(monitors.size()));
  w.u8(primary);
  w.u8(preferred);
  w.u8(1);
  for (size_t i = 0; i < monitors.size(); ++i) {
    for (const MonitorRect& r : {monitors[i], workAreas[i]}) {
      w.le16(uint16_t(r.left));
      w.le16(uint16_t(r.top));
      w.le16(uint16_t(r.right));
      w.le16(uint16_t(r.bottom));
    }
  }
  return w.take();
}

uint32_t MonitorLayout_bitsPerPixel(uint32_t format) {
  switch (format) {
    case kPixelFormat4: return 4;
    case kPixelFormat8: return 8;
    case kPixelFormat16: return 16;
    case kPixelFormat24: return 24;
    case kPixelFormat32: return 32;
    default: return 0;
  }
}

void MonitorLayout_setSource(const MonitorSource* source) { gSource = source; }

bool MonitorLayout_enumerate(MonitorLayout* out) {
  if (!out) return false;
  *out = MonitorLayout{};
  std::vector<std::pair<PalRect, PalRect>> displays;
  if (gSource) {
    displays = gSource->displays;
  } else {
    int c = 0;
    Display_enumStart(&c);
    PalRect r{}, work{};
    while (Display_enumNext(&c, &r, &work)) displays.emplace_back(r, work);
  }
  // Count and primary are single bytes, hence the limit of 255. The output has already been reset,
  // so a failure leaves it empty.
  if (displays.empty() || displays.size() > 255) return false;
  for (const auto& d : displays) {
    out->monitors.push_back(fromPal(d.first));
    out->workAreas.push_back(fromPal(d.second));
  }
  // The primary monitor starts below the system's status area.
  out->monitors[0].top = out->workAreas[0].top;
  out->primary = 0;
  return true;
}

MonitorRect MonitorLayout_bounds(const MonitorLayout& l) {
  if (l.monitors.empty()) return {};
  // Starting from a real monitor rather than from zero keeps the origin out of the box when no
  // monitor reaches it.
  MonitorRect u = l.monitors[0];
  for (const MonitorRect& m : l.monitors) {
    u.left = std::min(u.left, m.left);
    u.top = std::min(u.top, m.top);
    u.right = std::max(u.right, m.right);
    u.bottom = std::max(u.bottom, m.bottom);
  }
  return u;
}

uint64_t MonitorLayout_need(const MonitorLayout& l, uint32_t format) {
  MonitorRect u = MonitorLayout_bounds(l);
  int64_t width = std::max(0, u.right - u.left), height = std::max(0, u.bottom - u.top);
  // Rows are padded to whole 32-bit words: 1366 pixels at 24 bits are 32784 bits, which round up
  // to 1025 words or 4100 bytes.
  uint64_t stride = (uint64_t(width) * MonitorLayout_bitsPerPixel(format) + 31) / 32 * 4;
  return uint64_t(height) * stride;
}

int MonitorLayout_fit(MonitorLayout* l, uint32_t limit, int allow, uint32_t* format) {
  if (!l || !format) return 0;
  uint32_t bits = MonitorLayout_bitsPerPixel(*format);
  // An unknown format counts as 0 bits and would seem to need no memory at all, so 24 bits takes
  // its place.
  if (bits < 4) {
    *format = kPixelFormat24;
    bits = 24;
  }
  auto over = [&] { return MonitorLayout_need(*l, *format) > limit; };
  // With a limit of 5000000, one 1920x1080 monitor at 32 bits needs 8294400 bytes, at 24 bits
  // 6220800 and at 16 bits 4147200, where this stops.
  if (allow) {
    while (over() && bits > 8) {
      bits = bits == 32 ? 24 : bits == 24 ? 16 : 8;
      *format = formatForDepth(bits);
    }
  }
  while (over() && l->monitors.size() >= 2) {
    MonitorRect u = MonitorLayout_bounds(*l);
    const MonitorRect& p = l->monitors[l->primary];
    size_t victim = l->monitors.size();
    for (size_t i = 0; i < l->monitors.size() && victim == l->monitors.size(); ++i) {
      if (i == l->primary) continue;
      const MonitorRect& m = l->monitors[i];
      // Dropping a monitor can shrink the bounding box only if it holds an outer edge that the
      // primary does not share.
      if ((m.top == u.top && p.top != u.top) || (m.left == u.left && p.left != u.left) ||
          (m.bottom == u.bottom && p.bottom != u.bottom) || (m.right == u.right && p.right != u.right))
        victim = i;
    }
    // No candidate means the primary spans the whole box, so dropping others would save nothing.
    if (victim == l->monitors.size()) break;
    removeMonitor(l, victim);
  }
  // The last resort lowers the depth whatever allow says, and goes down to 4 bits.
  while (over() && bits > 4) {
    bits = bits == 32 ? 24 : bits == 24 ? 16 : bits == 16 ? 8 : 4;
    *format = formatForDepth(bits);
  }
  return over() ? 0 : 1;
}

uint32_t MonitorLayout_build(MonitorLayout* out, uint8_t preferred, const MonitorRect* clip) {
  if (!out) return 0;
  if (!g.built) {
    g.built = true;
    g.preferred = preferred;
    g.haveClip = clip != nullptr;
    if (clip) g.clip = *clip;
  }
  MonitorLayout l;
  if (!MonitorLayout_enumerate(&l)) return 0;
  if (g.haveClip) {
    MonitorLayout kept;
    kept.primary = 0;
    bool primaryKept = false;
    for (size_t i = 0; i < l.monitors.size(); ++i) {
      if (!overlaps(l.monitors[i], g.clip)) continue;
      if (i == l.primary) {
        kept.primary = uint8_t(kept.monitors.size());
        primaryKept = true;
      }
      kept.monitors.push_back(l.monitors[i]);
      kept.workAreas.push_back(l.workAreas[i]);
    }
    // A clip that misses every monitor keeps the primary alone, so the list is not empty when its
    // first entry is read below.
    if (kept.monitors.empty()) {
      kept.monitors = {l.monitors[l.primary]};
      kept.workAreas = {l.workAreas[l.primary]};
      kept.primary = 0;
    } else if (!primaryKept) {
      kept.primary = 0;
    }
    l = std::move(kept);
  }
  // Stable insertion sort by top, then left; the primary moves with its monitor.
  for (size_t i = 1; i < l.monitors.size(); ++i) {
    for (size_t j = i; j > 0; --j) {
      const MonitorRect &a = l.monitors[j - 1], &b = l.monitors[j];
      // Stopping on equal positions is what keeps the sort stable.
      if (a.top < b.top || (a.top == b.top && a.left <= b.left)) break;
      std::swap(l.monitors[j - 1], l.monitors[j]);
      std::swap(l.workAreas[j - 1], l.workAreas[j]);
      if (l.primary == j) l.primary = uint8_t(j - 1);
      else if (l.primary == j - 1) l.primary = uint8_t(j);
    }
  }
  if (g.fitSet) {
    // The fit lowers a local copy of the format; what carries over into the layout is the dropped
    // monitors.
    uint32_t format = g.format;
    MonitorLayout_fit(&l, g.limit, g.allow, &format);
  }
  // The origin comes from the monitors alone and work areas move by the same amount: monitors at
  // -1024 and 0 end up at 0 and 1024.
  int16_t minLeft = l.monitors[0].left, minTop = l.monitors[0].top;
  for (const MonitorRect& m : l.monitors) {
    minLeft = std::min(minLeft, m.left);
    minTop = std::min(minTop, m.top);
  }
  auto shift = [&](MonitorRect& r) {
    r.left = int16_t(r.left - minLeft);
    r.right = int16_t(r.right - minLeft);
    r.top = int16_t(r.top - minTop);
    r.bottom = int16_t(r.bottom - minTop);
  };
  for (auto& m : l.monitors) shift(m);
  for (auto& m : l.workAreas) shift(m);
  l.preferred = g.preferred;
  *out = std::move(l);
  return uint32_t(8 + 16 * out->monitors.size());
}

// The return value tells whether displays were found; whether they fit goes to fits. A nonzero
// limit wins over the remembered one, and with neither the layout is measured unreduced. The
// bounds stay in display coordinates.
int MonitorLayout_fitToDisplay(uint32_t limit, uint32_t* format, MonitorRect* bounds, int* fits, int allow) {
  if (bounds) *bounds = {0, 0, 700, 900};
  if (fits) *fits = 1;
  MonitorLayout l;
  if (!MonitorLayout_enumerate(&l)) return 0;
  int result = 1;
  uint32_t scratch = format ? *format : kPixelFormat24;
  uint32_t* f = format ? format : &scratch;
  if (limit) result = MonitorLayout_fit(&l, limit, allow, f);
  else if (g.fitSet) result = MonitorLayout_fit(&l, g.limit, g.allow, f);
  if (bounds) *bounds = MonitorLayout_bounds(l);
  if (fits) *fits = result;
  return 1;
}

void MonitorLayout_setFitParameters(uint32_t limit, uint32_t format, int allow) {
  if (g.fitSet) return;
  g.fitSet = true;
  g.limit = limit;
  g.format = format;
  g.allow = allow;
}

void MonitorLayout_reset() { g = Remembered{}; }
