// The screen device context: back buffer, dirty list, flush, the renderer's
// bitmap-data record and session images.

#include "graphics/screen.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/graph_internal.h"
#include "platform/clock.h"
#include "runtime/log/orv_log.h"

namespace graphics {
// Keeps the session's back buffer and brings changed parts of it to the view. Drawing code reports
// rectangles to GA_MacAPI_AddDirtyRect, which merges them into a short list on the context and
// nudges the flusher; Wnd_flushIfDue then empties that list, updates the companion bitmap if there
// is one, and passes view-relative rectangles to the renderer. Separate refresh requests wait in a
// small queue and are drawn in the same flush. The dirty list is guarded by this mutex, the
// refresh queue by its own, and flushing and creating the surface meet on one serial queue. The
// rest answers questions about the surface or turns it into images.
std::recursive_mutex& dirtyListMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}
}  // namespace graphics

namespace {

std::atomic<SessionScreenRenderer*> gRenderer{nullptr};
std::atomic<const ScreenWindowHooks*> gWindowHooks{nullptr};

// Asked anew on each call, since the hook decides which window is current. Without hooks there is
// no window, and callers have to handle null.
ScreenWindow* currentWindow() {
  const ScreenWindowHooks* h = gWindowHooks.load();
  return h && h->current ? h->current() : nullptr;
}
std::atomic<bool> g32BitScreen{false};
std::atomic<bool> gColourOrder{false};
// Until one flush has run, gLastFlushMs is 0 and stands for no real time; this flag lets the first
// flush through whatever the interval.
std::atomic<bool> gFlushedOnce{false};
std::atomic<uint64_t> gLastFlushMs{0};

// Session images are built here first; the buffer grows with the surface.
std::mutex gScratchMutex;
graphics::Scratch gScratch;

// Capacity of a context's dirty list, also used to size the copy taken by the flush.
constexpr int kMaxDirty = 5;

ScreenWindow* windowOf(HGDC gdc) { return gdc ? static_cast<ScreenWindow*>(gdc->window) : nullptr; }

int64_t area(int32_t top, int32_t left, int32_t bottom, int32_t right) {
  return int64_t(bottom - top) * int64_t(right - left);
}

// Trims a new rectangle by a listed one that spans it fully in one direction. With s at rows
// 0..100 and columns 0..200, new rows 50..150 in columns 20..80 shrink to rows 100..150. A
// rectangle wholly inside s ends up inverted, which the caller sees as empty. If s would split it
// in two, it is left alone.
void cutBy(const GShortRect& s, int32_t& top, int32_t& left, int32_t& bottom, int32_t& right) {
  if (s.left <= left && right <= s.right) {
    if (bottom > s.top && bottom <= s.bottom) bottom = s.top;
    if (top >= s.top && top < s.bottom) top = s.bottom;
  }
  if (s.top <= top && bottom <= s.bottom) {
    if (right > s.left && right <= s.right) right = s.left;
    if (left >= s.left && left < s.right) left = s.right;
  }
}

// The surface's pixels as RGBA, rows copied at the surface's own stride.
std::optional<platform::Image> imageFromPixels(const GBitmap* b, const ColourTable* palette) {
  if (!b || !b->pixels || b->width < 1 || b->height < 1) return std::nullopt;
  const size_t stride = size_t(b->rowStride), rows = size_t(b->height);
  // Held through the conversion as well as the copy, because the loop below reads its rows from
  // the shared buffer.
  std::lock_guard lock(gScratchMutex);
  if (!gScratch.reserve(stride * rows)) return std::nullopt;
  std::memcpy(gScratch.data, b->pixels, stride * rows);
  platform::Image image(b->width, b->height);
  const ColourTable* table = b->colours;
  // Palette choice for indexed pixels: the bitmap's own table, then the caller's, then the
  // default. A table whose first entry is not of RGB kind is passed over, since its entries cannot
  // be read as colours.
  if (!table || colourKind(table->entries[0]) != kColourKindRgb) table = palette;
  if (!table || colourKind(table->entries[0]) != kColourKindRgb) table = Graph_defaultPalette();
  for (int32_t y = 0; y < b->height; ++y) {
    const uint8_t* row = gScratch.data + size_t(y) * stride;
    uint8_t* out = image.pixel(0, y);
    for (int32_t x = 0; x < b->width; ++x, out += 4) {
      uint32_t r = 0, g = 0, bl = 0;
      if (b->depth == 32) {
        bl = row[4 * x], g = row[4 * x + 1], r = row[4 * x + 2];
      } else if (b->depth == 16) {
        uint32_t v = uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8;
        // Widens 5 bits to 8 by repeating the top bits, so that 0 stays 0 and 31 becomes 255; 16
        // gives 128 | 4 = 132.
        auto w5 = [](uint32_t c) { return (c << 3) | (c >> 2); };
        r = w5((v >> 10) & 31), g = w5((v >> 5) & 31), bl = w5(v & 31);
      } else if (b->depth <= 8) {
        int64_t bit = int64_t(x) * b->depth;
        // Indices are packed from the high bit down. At depth 4, x = 3 starts at bit 12: byte 1,
        // shift 8 - 4 - 4 = 0, the low nibble. At depth 1, x = 10 is byte 1 with shift 5.
        uint32_t index = (row[bit >> 3] >> (8 - b->depth - (bit & 7))) & ((1u << b->depth) - 1);
        uint32_t e = table->entries[std::min<uint32_t>(index, 255)];
        // Table entries carry red in the lowest byte, whereas the 32-bit pixels above have blue
        // first.
        r = e & 0xFF, g = (e >> 8) & 0xFF, bl = (e >> 16) & 0xFF;
      }
      out[0] = uint8_t(r), out[1] = uint8_t(g), out[2] = uint8_t(bl), out[3] = 255;
    }
  }
  return image;
}

// Copies pixels without blending. The clip is in context coordinates, and the origin is where the
// image's top left pixel lands, which may be negative for a scrolled view; pixels falling outside
// the image leave the context unchanged.
void drawInto(platform::Image& context, const platform::Image& image, const GShortRect& clip, int32_t originX,
              int32_t originY) {
  int32_t top = std::max<int32_t>(clip.top, 0), left = std::max<int32_t>(clip.left, 0);
  int32_t bottom = std::min<int32_t>(clip.bottom, context.height), right = std::min<int32_t>(clip.right, context.width);
  for (int32_t y = top; y < bottom; ++y) {
    int32_t sy = y - originY;
    if (sy < 0 || sy >= image.height) continue;
    for (int32_t x = left; x < right; ++x) {
      int32_t sx = x - originX;
      if (sx < 0 || sx >= image.width) continue;
      std::memcpy(context.pixel(x, y), image.pixel(sx, sy), 4);
    }
  }
}

// Filled by position, so the entries must keep the order of GraphHostServices, the two null slots
// included.
const GraphHostServices kScreenServices{
    [](void* w) { return w ? static_cast<ScreenWindow*>(w)->primary : nullptr; },
    [](void* w, HGDC g) {
      if (w) static_cast<ScreenWindow*>(w)->primary = g;
    },
    Wnd_getSessionSize,
    Wnd_getColorDepth,
    nullptr,
    nullptr,
    [](HGDC g, int32_t x, int32_t y, int32_t w, int32_t h) {
      // The far edges are summed in 64 bits and then clamped to what a GShortRect holds: x = 32000
      // with w = 2000 gives a right edge of 32767 instead of wrapping to a negative one.
      auto s16 = [](int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); };
      GA_MacAPI_AddDirtyRect(g, GShortRect{s16(y), s16(x), s16(int64_t(y) + h), s16(int64_t(x) + w)});
    },
    [](void* w) { GA_MacAPI_ReleaseBackBuffer(static_cast<ScreenWindow*>(w)); },
};

}  // namespace


HGDC Wnd_getCurrentSurface() {
  ScreenWindow* w = currentWindow();
  return w && w->primary && w->primary->bitmap ? w->primary : nullptr;
}

// Returns the height, and both sizes through the pointers, either of which may be null. Without a
// surface or a desktop hook all of them are 0.
int32_t Wnd_getSessionSize(int32_t* width, int32_t* height) {
  int32_t w = 0, h = 0;
  ScreenWindow* window = currentWindow();
  if (window && window->primary && window->primary->bitmap) {
    w = window->primary->bitmap->width, h = window->primary->bitmap->height;
  } else {
    // No surface yet: the union of the displays.
    const ScreenWindowHooks* hooks = gWindowHooks.load();
    if (hooks && hooks->desktopSize) hooks->desktopSize(&w, &h);
  }
  if (width) *width = w;
  if (height) *height = h;
  return h;
}

// Gives the context's depth, or 0 while there is no window or primary context.
int32_t Wnd_getColorDepth() {
  ScreenWindow* w = currentWindow();
  return w && w->primary ? w->primary->depth : 0;
}

namespace {
constexpr int kMaxPendingRefresh = 4;
// Guards gPending and gPendingCount together. It is not recursive, so it must be released before
// nudging or drawing.
std::mutex gPendingMutex;
GShortRect gPending[kMaxPendingRefresh];
int gPendingCount = 0;  // kMaxPendingRefresh + 1: the whole view

std::atomic<void (*)()> gFlushNudge{nullptr};
void nudgeFlush() {
  if (auto nudge = gFlushNudge.load()) nudge();
}
}  // namespace

void Wnd_setFlushNudge(void (*nudge)()) { gFlushNudge.store(nudge); }

namespace {
std::atomic<uint32_t> gHostPings{0};
}  // namespace

// The count goes up before the nudge, so a flusher that wakes at once already sees the new ping.
void Wnd_noteHostPing() {
  gHostPings.fetch_add(1);
  nudgeFlush();
}
uint32_t Wnd_hostPingsTaken() { return gHostPings.load(); }

// The two locks are taken one after the other, not nested, which rules out a lock order conflict
// between them here.
bool Wnd_hasFlushWork() {
  {
    std::lock_guard lock(gPendingMutex);
    if (gPendingCount > 0) return true;
  }
  ScreenWindow* w = currentWindow();
  if (!w || !w->primary) return false;
  std::lock_guard lock(graphics::dirtyListMutex());
  return w->primary->dirtyCount > 0;
}

void Wnd_queueRefresh(GShortRect rect) {
  {
    std::lock_guard lock(gPendingMutex);
    // The first four rectangles are stored. A fifth is not, but still raises the count to 5, where
    // it stays; the flush reads 5 as a request for the whole view, so dropping the rectangle loses
    // nothing.
    if (gPendingCount < kMaxPendingRefresh) gPending[gPendingCount] = rect;
    if (gPendingCount <= kMaxPendingRefresh) ++gPendingCount;
  }
  // Called after the lock is gone, so the nudged code can call Wnd_hasFlushWork, which takes the
  // same mutex.
  nudgeFlush();
}

// Does nothing if the last flush began less than minIntervalMs ago; the rectangles stay queued for
// a later call. Otherwise it returns once the flush has run on the screen queue.
void Wnd_flushIfDue(uint32_t minIntervalMs, int losslessText) {
  uint64_t now = platform::clock().monotonicMs();
  if (gFlushedOnce.load() && now - gLastFlushMs.load() < minIntervalMs) return;
  auto flush = [&] {
    ScreenWindow* w = currentWindow();
    GA_MacAPI_FlushDirtyRects(w ? w->primary : nullptr, losslessText);
    GShortRect pending[kMaxPendingRefresh];
    int count = 0;
    {
      // The queue is copied and emptied under the lock and drawn after it is released. A refresh
      // queued during the drawing therefore waits for the next flush instead of being wiped out.
      std::lock_guard lock(gPendingMutex);
      count = gPendingCount;
      // The count may be 5 while the array holds 4, hence the minimum.
      std::copy(gPending, gPending + std::min(count, kMaxPendingRefresh), pending);
      gPendingCount = 0;
    }
    if (w && count > 0)
      GA_MacAPI_RefreshRects(w, nullptr, count > kMaxPendingRefresh ? nullptr : pending, count, losslessText);
  };
  // The display timer runs on the main thread while the engine may replace
  // the surface: the screen queue keeps the two apart.
  platform::SerialQueue& queue = GA_GetScreenGCD_dispatch_queue();
  // Waiting with sync from the queue's own work would wait for itself, so there the flush runs
  // directly.
  if (queue.isCurrent()) flush();
  else queue.sync(flush);
  // Stores the time taken before the flush, so the interval runs from start to start and a slow
  // flush does not lengthen it.
  gLastFlushMs.store(now);
  gFlushedOnce.store(true);
}

// Stores the pointer without taking ownership, so the renderer has to outlive its use by the
// drawing code.
void GA_setSessionScreenRenderer(SessionScreenRenderer* renderer) { gRenderer.store(renderer); }

void GA_setScreenWindowHooks(const ScreenWindowHooks* hooks) { gWindowHooks = hooks; }

void GA_MacAPI_InstallHostServices() { Graph_setHostServices(&kScreenServices); }

// Created on first use and shared by the flush and GA_MacAPI_InitialiseGDC, so that a surface is
// not replaced while it is being flushed.
platform::SerialQueue& GA_GetScreenGCD_dispatch_queue() {
  static platform::SerialQueue queue("com.orvane.portivo.ScreenGCD_dispatch_queue");
  return queue;
}

bool GA_is32BitScreen() { return g32BitScreen.load(); }
bool GA_colourOrderFlag() { return gColourOrder.load(); }

// Replaces the context's surface and points its clones at the new one. It does no queueing itself,
// so a caller that may run beside a flush has to go through the screen queue as
// GA_MacAPI_InitialiseGDC does.
int32_t GA_MacAPI_CreateBackBuffer(HGDC gdc, int32_t depth, int32_t width, int32_t height) {
  if (!gdc || width < 1 || height < 1) return kGraphErrParam;
  // The surface keeps 24-bit sessions in 32-bit pixels.
  int32_t storage = depth == 24 ? 32 : depth;
  if (storage != 1 && storage != 4 && storage != 8 && storage != 16 && storage != 32) return kGraphErrParam;
  // Kept after the release purely as a value to compare with the clones' pointers; it must not be
  // dereferenced.
  GBitmap* old = gdc->bitmap;
  if (old) graphics::releaseBitmap(&gdc->bitmap);
  // Uses the requested depth, so a 24-bit session counts as a 32-bit screen too.
  g32BitScreen.store(depth > 23);
  gColourOrder.store(false);
  // On a change of depth an indexed surface gets a table of matching size, 16 entries for depth 4,
  // while a direct colour surface gets the default palette's contents back.
  if (storage != gdc->depth) {
    if (!gdc->colours && ColourTable_duplicate(Graph_defaultPalette(), &gdc->colours) != 0) return kGraphErrMemory;
    if (storage <= 8) gdc->colours->count = 1u << storage;
    else ColourTable_copy(Graph_defaultPalette(), gdc->colours);
  }
  gdc->depth = storage;
  static const uint32_t marker = kDevicePaletteMarker;
  GBitmap* surface = nullptr;
  int32_t rc = graphics::allocateBitmap(width, height, storage, true, storage, storage <= 8 ? &marker : nullptr,
                                        &surface);
  // Clones draw into the same surface: they follow it rather than keep the
  // released one.
  for (HGDC c = gdc->nextClone; c; c = c->nextClone)
    if (c->bitmap == old) c->bitmap = surface, c->depth = storage;
  for (HGDC c = gdc->prevClone; c; c = c->prevClone)
    if (c->bitmap == old) c->bitmap = surface, c->depth = storage;
  // Checked after the clones are updated, so that even when allocation fails they no longer point
  // at the released bitmap.
  if (rc != 0) return kGraphErrMemory;
  gdc->bitmap = surface;
  return 0;
}

// Creates the surface on the screen queue and waits for it. The return value is that of the
// creation; the result of the clearing blit is not reported.
int32_t GA_MacAPI_InitialiseGDC(ScreenWindow* window, int32_t depth) {
  if (!window || !window->primary) return kGraphErrParam;
  HGDC gdc = window->primary;
  int32_t rc = kGraphErrParam;
  auto create = [&] { rc = GA_MacAPI_CreateBackBuffer(gdc, depth, window->sessionWidth, window->sessionHeight); };
  platform::SerialQueue& queue = GA_GetScreenGCD_dispatch_queue();
  if (queue.isCurrent()) create();
  else queue.sync(create);
  // Raster code 0x00 yields 0 for any input and needs no source, so the blit clears the new
  // surface, and it does so just in display states 0 and 1.
  if (rc == 0 && (window->displayState == 0 || window->displayState == 1))
    GDC_bitBlt(gdc, 0, 0, gdc->bitmap->width, gdc->bitmap->height, nullptr, 0, 0, 0x00, nullptr);
  return rc;
}

// Reports an error if there is nothing to release, so a second call in a row fails harmlessly
// instead of releasing twice.
int32_t GA_MacAPI_ReleaseBackBuffer(ScreenWindow* window) {
  if (!window || !window->primary || !window->primary->bitmap) return kGraphErrParam;
  graphics::releaseBitmap(&window->primary->bitmap);
  return 0;
}

// Clips the rectangle to the session, removes what the list already covers, and then stores it or
// merges it with an entry. The list thus stays within five entries, at the price of sometimes
// redrawing more than was changed.
void GA_MacAPI_AddDirtyRect(HGDC gdc, GShortRect rect) {
  if (!gdc || gdc->kind == 1) return;
  ScreenWindow* w = windowOf(gdc);
  if (!w || !w->nativeView) return;
  int32_t top = std::max<int32_t>(rect.top, 0), left = std::max<int32_t>(rect.left, 0);
  int32_t bottom = std::min<int32_t>(rect.bottom, w->sessionHeight);
  int32_t right = std::min<int32_t>(rect.right, w->sessionWidth);
  // Nudged after the rectangle is in: the list is read under the same lock.
  struct NudgeAfter {
    ~NudgeAfter() { nudgeFlush(); }
  } nudge;
  // Declared after the nudge object and so destroyed before it: the lock is released first and the
  // nudge follows. Swapping the two would nudge while the list is still locked.
  std::lock_guard lock(graphics::dirtyListMutex());
  int32_t& count = gdc->dirtyCount;
  count = std::clamp(count, 0, kMaxDirty);
  for (;;) {
    for (int i = 0; i < count; ++i) cutBy(gdc->dirty[i], top, left, bottom, right);
    // Nothing is left after trimming, so the listed rectangles already cover the new one.
    if (right <= left || bottom <= top) return;
    int64_t least = 999999999;
    int best = -1;
    for (int i = 0; i < count; ++i) {
      const GShortRect& s = gdc->dirty[i];
      int64_t box = area(std::min<int32_t>(s.top, top), std::min<int32_t>(s.left, left),
                         std::max<int32_t>(s.bottom, bottom), std::max<int32_t>(s.right, right));
      // Waste is the area a merged box would redraw without need. Two 100x100 squares side by side
      // give 20000 - 10000 - 10000 = 0; with a gap of 200 between them the box is 400x100 and the
      // waste 20000.
      int64_t waste = box - area(s.top, s.left, s.bottom, s.right) - area(top, left, bottom, right);
      if (waste < least) least = waste, best = i;
    }
    // Stored separately if there is room and the cheapest merge wastes more than 10000 pixels. An
    // empty list passes too, as least still has its large starting value. A full list has to
    // merge, whatever the waste.
    if (count < kMaxDirty && least > 10000) {
      gdc->dirty[count++] = GShortRect{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)};
      return;
    }
    const GShortRect s = gdc->dirty[best];
    // The chosen entry leaves the list, its slot filled by the last one, and the combined box goes
    // round again, because it may now be covered by or close to other entries. The list shrinks
    // each round, so the loop ends.
    gdc->dirty[best] = gdc->dirty[count - 1];
    --count;
    top = std::min<int32_t>(s.top, top), left = std::min<int32_t>(s.left, left);
    bottom = std::max<int32_t>(s.bottom, bottom), right = std::max<int32_t>(s.right, right);
  }
}

// Takes the dirty list, converts those parts into the companion bitmap if the surface has one, and
// then draws. For a window that is not shown the list is emptied and the companion updated all the
// same, but nothing is drawn.
void GA_MacAPI_FlushDirtyRects(HGDC gdc, int losslessText) {
  if (!gdc || gdc->kind == 1) return;
  ScreenWindow* w = windowOf(gdc);
  if (!w || !w->nativeView) return;
  GBitmap* surface = gdc->bitmap;
  if (!surface || surface->kind != 1) return;
  GShortRect list[kMaxDirty];
  int count = 0;
  {
    // Taken and emptied in one step, so that a rectangle drawn meanwhile
    // waits in the list for the next flush.
    std::lock_guard lock(graphics::dirtyListMutex());
    count = std::clamp(gdc->dirtyCount, 0, kMaxDirty);
    // With losslessText set the flush goes on even without rectangles, so that the renderer gets
    // to see the flag.
    if (count == 0 && !losslessText) return;
    std::copy_n(gdc->dirty, count, list);
    gdc->dirtyCount = 0;
  }
  if (GBitmap* companion = surface->companion) {
    for (int i = 0; i < count; ++i) {
      const GShortRect& r = list[i];
      // A copy, so that the conversion's own accounting leaves the list alone.
      GdcRecord copy = *gdc;
      GDC_setBits_noclipping(&copy, companion, r.left, r.top, r.right - r.left, r.bottom - r.top, r.left, r.top,
                             surface->pixels, uint32_t(surface->depth), surface->rowStride,
                             gdc->colours ? gdc->colours->entries : nullptr);
    }
  }
  if (w->visible || w->displayState == 1) GA_MacAPI_DrawSessionImage(w, nullptr, gdc, list, count, losslessText);
}

// Draws regardless of the dirty list. Null rects or a count of 0 or less means the whole view,
// expressed in surface coordinates like the rectangles a caller would pass.
void GA_MacAPI_RefreshRects(ScreenWindow* window, platform::Image* context, const GShortRect* rects, int count,
                            int losslessText) {
  if (!window) return;
  HGDC gdc = window->primary ? window->primary : Wnd_getCurrentSurface();
  if (!gdc) return;
  GShortRect whole{int16_t(window->viewY), int16_t(window->viewX),
                   int16_t(window->viewY + window->drawingHeight), int16_t(window->viewX + window->drawingWidth)};
  if (!rects || count <= 0) rects = &whole, count = 1;
  GA_MacAPI_DrawSessionImage(window, context, gdc, rects, count, losslessText);
}

// Turns surface rectangles into view rectangles, cut to the part of the surface that is showing.
// The coordinates handed to the renderer are therefore relative to the view, not to the session.
void GA_MacAPI_DrawSessionImage(ScreenWindow* window, platform::Image* context, HGDC gdc, const GShortRect* rects,
                                int count, int losslessText) {
  if (!window || !gdc || !gdc->bitmap) return;
  const GBitmap* s = gdc->bitmap;
  int32_t x0 = std::max(window->viewX, 0), x1 = std::min(s->width, window->viewX + window->visibleWidth);
  int32_t y0 = std::max(window->viewY, 0), y1 = std::min(s->height, window->viewY + window->visibleHeight);
  std::vector<GShortRect> cut;
  for (int i = 0; rects && i < count; ++i) {
    auto inView = [](int32_t v, int32_t lo, int32_t hi, int32_t origin, int32_t size) {
      // With viewX = 100 and a visible width of 800 on a wide enough surface, columns 50..300 are
      // first limited to 100..300 and then shifted to 0..200.
      return int16_t(std::clamp(std::clamp(v, lo, hi) - origin, 0, std::max(size, 0)));
    };
    GShortRect r{inView(rects[i].top, y0, y1, window->viewY, window->visibleHeight),
                 inView(rects[i].left, x0, x1, window->viewX, window->visibleWidth),
                 inView(rects[i].bottom, y0, y1, window->viewY, window->visibleHeight),
                 inView(rects[i].right, x0, x1, window->viewX, window->visibleWidth)};
    // Rectangles outside the view collapse to zero size and are dropped.
    if (r.bottom > r.top && r.right > r.left) cut.push_back(r);
  }
  if (context && !cut.empty()) {
    if (auto image = GA_MacAPI_CreateImageFromBitmap(s))
      drawInto(*context, *image, cut.front(), -window->viewX, -window->viewY);
  }
  // Called even when no rectangle is left, so a renderer must accept a count of 0.
  if (SessionScreenRenderer* renderer = gRenderer.load())
    renderer->redrawSessionScreen(window->nativeView, cut.data(), int(cut.size()), losslessText);
}

// Prefers the companion bitmap, which the flush keeps converted. Its contents are as recent as the
// last flush, whereas the surface itself is read as it is now, with the primary context's table as
// fallback.
std::optional<platform::Image> GA_MacAPI_CreateImageFromBitmap(const GBitmap* surface) {
  if (!surface) return std::nullopt;
  if (surface->companion) return imageFromPixels(surface->companion, nullptr);
  ScreenWindow* w = currentWindow();
  return imageFromPixels(surface, w && w->primary ? w->primary->colours : nullptr);
}

std::optional<platform::Image> GA_MacAPI_CreateSessionImage() {
  HGDC gdc = Wnd_getCurrentSurface();
  if (!gdc) return std::nullopt;
  return GA_MacAPI_CreateImageFromBitmap(gdc->bitmap);
}

// Converts the whole surface and cuts the rectangle out of it, so the cost depends on the
// session's size and not on that of the rectangle.
std::optional<platform::Image> GA_MacAPI_CreateImageFromGLRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  HGDC gdc = Wnd_getCurrentSurface();
  if (!gdc || width <= 0 || height <= 0) return std::nullopt;
  std::optional<platform::Image> whole = GA_MacAPI_CreateImageFromBitmap(gdc->bitmap);
  if (!whole) return std::nullopt;
  // Parts outside the surface read as transparent black, as a read-back does.
  platform::Image out(width, height);
  for (int32_t row = 0; row < height; ++row) {
    int32_t sy = y + row;
    if (sy < 0 || sy >= whole->height) continue;
    // The part of the row that exists on the surface. For x = -10 and width = 50 on a wide surface
    // it is 0..40, written from column 10 of the result.
    int32_t from = std::max(x, 0), to = std::min(x + width, whole->width);
    if (from >= to) continue;
    std::memcpy(out.pixel(from - x, row), whole->pixel(from, sy), size_t(to - from) * 4);
  }
  return out;
}

// Callers share one object, so its pointer can be compared for identity.
std::shared_ptr<const DeviceColourSpace> GA_MacAPI_GetDeviceRGB() {
  static const std::shared_ptr<const DeviceColourSpace> space = std::make_shared<DeviceColourSpace>(DeviceColourSpace{"DeviceRGB"});
  return space;
}

// Returns 0 when there is no window, -50 when the hook is absent, and otherwise whatever the hook
// returns.
int32_t GA_MacAPI_RefreshSessionWindowFromServer() {
  ScreenWindow* w = currentWindow();
  if (!w) {
    OrvLog("ZoxSdkOrvGraph", 2, 1, "ga_macapi.c", __func__, __LINE__,
           "ga_macapi:GA_MacAPI_RefreshSessionWindowFromServer: ERROR: No current session window.");
    return 0;
  }
  const ScreenWindowHooks* hooks = gWindowHooks.load();
  return hooks && hooks->invalidateAll ? hooks->invalidateAll(w) : -50;
}

// Describes the back buffer without copying it: pixels points into the live surface and is valid
// only until that surface is released or replaced. Depths other than 8 and 16 are reported as 32
// bits.
std::unique_ptr<SessionBitmapData> GA_MacAPI_CreateBitMapDataFromSessionBackBuffer() {
  ScreenWindow* w = currentWindow();
  if (!w || !w->primary || !w->primary->bitmap || !w->primary->bitmap->pixels) return nullptr;
  HGDC gdc = w->primary;
  const GBitmap* s = gdc->bitmap;
  auto data = std::make_unique<SessionBitmapData>();
  data->width = uint32_t(s->width);
  data->height = uint32_t(s->height);
  data->format = s->depth == 8 ? 2 : s->depth == 16 ? 5 : 8;
  data->bitsPerPixel = s->depth == 8 ? 8 : s->depth == 16 ? 16 : 32;
  data->stride = uint32_t(s->rowStride);
  data->pixels = s->pixels;
  data->colourOrder = gColourOrder.load() ? 1 : 0;
  // Rectangles recorded after the last flush have not reached the view yet:
  // they stay for the next flush instead of being dropped with the reset.
  std::lock_guard lock(graphics::dirtyListMutex());
  if (gdc->dirtyCount == 0) GDC_resetDirty(gdc);
  return data;
}

// Writes four bytes for each index, so the destination needs 4 * count bytes, and returns the
// position just past them, which lets a caller convert row after row. An 8-bit index cannot exceed
// the 256 entries.
uint8_t* GA_ConvertIndexedToRGBA(uint8_t* destination, const uint8_t* indices, size_t count) {
  const ColourTable* p = Graph_defaultPalette();
  // The four bytes of each entry once, then one store a pixel.
  uint8_t rgba[256][4];
  for (int i = 0; i < 256; ++i) {
    uint32_t e = p->entries[i];
    rgba[i][0] = uint8_t(e), rgba[i][1] = uint8_t(e >> 8), rgba[i][2] = uint8_t(e >> 16), rgba[i][3] = 255;
  }
  for (size_t i = 0; i < count; ++i, destination += 4) std::memcpy(destination, rgba[indices[i]], 4);
  return destination;
}

// Unlike Wnd_getSessionSize it does not fall back to the desktop: without a surface it returns 0
// and leaves both outputs untouched.
int GA_MacAPI_GetSessionSize(int32_t* width, int32_t* height) {
  HGDC gdc = Wnd_getCurrentSurface();
  if (!gdc) return 0;
  if (width) *width = gdc->bitmap->width;
  if (height) *height = gdc->bitmap->height;
  return 1;
}

// Signals a missing surface with -1, where Wnd_getColorDepth gives 0.
int32_t GA_MacAPI_GetSessionColorDepth() {
  HGDC gdc = Wnd_getCurrentSurface();
  return gdc ? gdc->bitmap->depth : -1;
}

// Without a window or native view the result is a fixed placeholder rectangle. Otherwise it starts
// at 0,0 and has the session's size, limited to 32767 so that it fits the 16-bit fields.
void GA_MacAPI_GetSessionWindowRect(GShortRect* out, const ScreenWindow* window) {
  if (!out) return;
  if (!window || !window->nativeView) {
    *out = GShortRect{40, 40, 200, 200};
    return;
  }
  *out = GShortRect{0, 0, int16_t(std::clamp(window->sessionHeight, 0, 32767)),
                    int16_t(std::clamp(window->sessionWidth, 0, 32767))};
}

void* GA_MacAPI_PassHandle(void* handle) { return handle; }

// Also writes the native view if asked, as null when there is no window, so the caller need not
// preset it.
ScreenWindow* GA_MacAPI_GetCurrentSessionWindow(void** nativeView) {
  ScreenWindow* w = currentWindow();
  if (nativeView) *nativeView = w ? w->nativeView : nullptr;
  return w;
}
