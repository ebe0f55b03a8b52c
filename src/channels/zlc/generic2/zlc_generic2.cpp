// The Generic2 input processor (id 6): for a host window whose text the
// client cannot draw in place. The line being typed is kept here and shown
// in a small echo window of its own (300 x 55, black on white in a fixed
// font), placed over the session view below the host's caret; the host
// window itself is never touched.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "channels/zlc/edit/zlc_edit.h"
#include "channels/zlc/generic2/zlc_generic2.h"
#include "channels/zlc/zlc_graph.h"
#include "engine/core/display.h"
#include "graphics/screen.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceZlc = 0x800;
void trace(const char* text) { RXP_TRACE(kTraceZlc, 2, "%s", text); }

// Cells are laid out from x = 10 and must end before x = 290, which leaves a ten-pixel margin on
// both sides of the 300-wide window.
constexpr int32_t kTextX = 10, kTextY = 5, kBoundary = 290;
constexpr uint32_t kPingTimerMs = 5000, kDestroyCaretMs = 2000;

// One typed character with its measured size in pixels. Width and height both 0 count as not
// measured, and paintWindow then asks the font again.
struct Cell {
  uint16_t wch, width, height;
};

// Everything one loaded processor keeps. It comes from calloc and goes back through free, so zero
// has to be a valid first value for each member, and a member that needs a constructor or
// destructor would not get one. In the line, start is both the insertion point and the first
// selected cell, finish is one past the last selected cell, and start == finish means nothing is
// selected.
struct Generic2State {
  uint32_t fActive;
  uint32_t ipId;
  uint32_t flags;
  uint32_t hostWords[2];
  int32_t pings;
  uint32_t caretReady;
  uint32_t caretVisible;
  GraphRect caret;
  Cell line[kGeneric2MaxCells];
  uint32_t start, finish, count;
  uint32_t lineEditFlag;
  uint32_t colours[4];  // text, selected text, background, selected background
  uint32_t fSyncRequired;
  TimerHandle pingTimer;
  ZlcHookNode* hook;
  uint32_t windowVisible;
  uint32_t windowShown;
  bool windowExists;
  HGDC windowGdc;
  GBitmap* windowSurface;
  uint32_t font;
  uint8_t logFont[kZlcLogFontSize];
  HGDC memoryGdc;
  GBitmap* windowBitmap;
  uint16_t langId;
  uint32_t fontArg;
  uint32_t caretShown;
  HCARET localCaret;
  GraphRect placed;  // where the window last reached the session screen
};

Generic2State* gInstance = nullptr;
// Kept outside the state and started with null user data: the callback finds the state through
// gInstance, so a timer that fires after unload meets null instead of freed memory.
TimerHandle gDestroyCaretTimer = nullptr;

bool keyDown(uint8_t vk) {
  const OrvFontTable* f = zlcFont();
  return f && f->isVirtualKeyDown(vk);
}

// Takes the handle's address so that it is null afterwards; a null handle is skipped, which lets
// callers use this without testing first.
void killTimer(TimerHandle* t) {
  if (*t) ZlcKillTimer(*t);
  *t = nullptr;
}

// The timer does not repeat, so once it has fired its handle is only forgotten here. If it stayed
// set, the next killTimer would be given a timer that has already run out.
void pingTimerProc(void* data, TimerHandle, uint32_t) {
  auto* s = static_cast<Generic2State*>(data);
  trace("Not clearing window");
  trace("Setting ping timer to NULL");
  s->pingTimer = nullptr;
}

void destroyCaretTimerProc(void*, TimerHandle, uint32_t) {
  gDestroyCaretTimer = nullptr;
  if (gInstance) {
    gInstance->caretReady = 0;
    gInstance->caretVisible = 0;
  }
}

// Pings the host and counts the ping as outstanding; stdHookProc takes one off again on event 0.
// With v = 1 later characters are no longer echoed: enterChar then sends each one here before
// showChar can run, and the mark stays until the processor is stopped or started again.
void resync(Generic2State* s, uint32_t v) {
  ZlcPing(0);
  s->fSyncRequired = v;
  s->pings += 1;
  if (s->pingTimer) trace("Calling kill timer in ZLCIPResync_Generic2");
  killTimer(&s->pingTimer);
}

// Undoes createLocalWindow, including one that failed halfway, since each handle is tested first.
// The caret was created on windowGdc, so it goes before that context, and the surface is
// deselected before either of the two is destroyed. The flags are cleared last, so a later
// createLocalWindow builds everything anew.
void releaseWindow(Generic2State* s) {
  const OrvGraphTable& g = zlcGraph();
  if (s->localCaret) Caret_destroy(s->localCaret);
  s->localCaret = nullptr;
  if (s->memoryGdc) g.destroy(&s->memoryGdc);
  if (s->windowGdc) {
    g.selectBitmap(s->windowGdc, nullptr);
    g.destroy(&s->windowGdc);
  }
  if (s->windowSurface) g.bitmapDestroy(&s->windowSurface);
  s->memoryGdc = s->windowGdc = nullptr;
  s->windowExists = false;
  s->windowVisible = s->windowShown = 0;
}

// The echo window's surface: an 8-bit context with the default palette. It
// reaches the session view when its dirty area is flushed (below).
void createLocalWindow(Generic2State* s) {
  if (s->windowVisible) {
    trace("ZLCCreateLocalWindow - window is already visible");
    return;
  }
  // stopProc hides the window but keeps its surface, so a restarted processor only has to mark it
  // visible again.
  if (s->windowExists) {
    s->windowShown = s->windowVisible = 1;
    return;
  }
  if (!Wnd_getCurrent()) {
    trace("No session window in ZLC_CalcLocalWindowPosition");
    trace("Error value returned from ZLC_CalcLocalWindowPosition");
    return;
  }
  if (!s->caretReady) {
    trace("CaretInfo not ready in ZLC_CalcLocalWindowPosition");
    trace("Error value returned from ZLC_CalcLocalWindowPosition");
    return;
  }
  const OrvGraphTable& g = zlcGraph();
  const ColourTable* palette = Graph_defaultPalette();
  GBitmapInfo info{kGeneric2Width, kGeneric2Height, 4, palette->entries};
  uint32_t flag = 0;
  // Each step uses the result of the one before, and && stops at the first failure. What was made
  // up to then is still recorded in the state, where releaseWindow finds it.
  bool ok = g.createCompatible(nullptr, &s->windowGdc) == kGraphOk && s->windowGdc &&
            g.bitmapCreate(s->windowGdc, &info, nullptr, &s->windowSurface) == kGraphOk && s->windowSurface &&
            g.selectBitmap(s->windowGdc, s->windowSurface) == kGraphOk &&
            g.setPalette(s->windowGdc, 0, 256, palette->entries, &flag) == kGraphOk;
  if (ok) g.realizePalette(s->windowGdc);
  ok = ok && g.createCompatible(s->windowGdc, &s->memoryGdc) == kGraphOk && s->memoryGdc;
  if (ok) ok = g.setPalette(s->memoryGdc, 0, 256, palette->entries, &flag) == kGraphOk;
  if (!ok) {
    trace("Error creating the local echo window");
    releaseWindow(s);
    return;
  }
  s->colours[0] = 0x01000000;
  s->colours[1] = 0x010000FF;
  s->colours[2] = 0x01FFFFFF;
  s->colours[3] = 0x0100FF00;
  s->windowExists = true;
  s->windowShown = s->windowVisible = 1;
}

// The window reaches the session view below the host's caret, kept inside
// the session.
void flushWindow(Generic2State* s) {
  HGDC screen = Wnd_getCurrentSurface();
  if (!screen) return;
  int32_t sw = 0, sh = 0;
  Wnd_getSessionSize(&sw, &sh);
  // In a 1024 x 768 session a caret with left 900 and bottom 740 gives x = 724 and y = 713, so
  // that the whole window fits. In a session smaller than the window the inner max makes the upper
  // bound 0; a negative one would break std::clamp's rule that low must not exceed high.
  int32_t x = std::clamp(s->caret.left, 0, std::max(0, sw - kGeneric2Width));
  int32_t y = std::clamp(s->caret.bottom, 0, std::max(0, sh - kGeneric2Height));
  GDC_bitBlt(screen, x, y, kGeneric2Width, kGeneric2Height, s->windowGdc, 0, 0, 0xCC, nullptr);
  s->placed = {x, y, x + kGeneric2Width, y + kGeneric2Height};
  GA_MacAPI_FlushDirtyRects(screen, 0);
}

// Draws the whole line into a temporary bitmap on memoryGdc, copies it to windowGdc in one go,
// puts the caret back and then sends the result to the session. Any change to the line or the
// caret therefore needs just one call here. Without a font, or while inactive or hidden, nothing
// is drawn.
void paintWindow(Generic2State* s) {
  if (!s->fActive || !s->windowVisible || !s->font) {
    trace("local window isn't visible in ZLCPaintWindow() or font not ready");
    return;
  }
  const OrvGraphTable& g = zlcGraph();
  const OrvFontTable* f = zlcFont();
  if (!f) return;
  int32_t lfHeight = zlcReadI32(s->logFont);
  if (!s->localCaret) {
    if (!s->windowGdc) trace("hGDC is NULL in ZLCPaintWindow()");
    // The caret is one pixel wide and as high as the font record says. Heights in such a record
    // may be negative, hence the absolute value, taken in 64 bits because INT32_MIN has no
    // positive counterpart in 32.
    s->localCaret = Caret_create(s->windowGdc, 0, 1, int32_t(std::min<int64_t>(std::abs(int64_t(lfHeight)), INT32_MAX)), 1, 0);
  }
  // The caret is drawn by XOR, so it must be off the surface before the copy below replaces the
  // pixels under it; otherwise its next toggle would draw a caret where it meant to remove one.
  if (s->caretShown && s->localCaret) {
    trace("Hiding caret...");
    Caret_hide(s->localCaret);
  }
  s->caretShown = 0;
  GBitmapInfo info{kGeneric2Width, kGeneric2Height, 4, nullptr};
  if (g.bitmapCreate(s->memoryGdc, &info, nullptr, &s->windowBitmap) != kGraphOk || !s->windowBitmap) {
    trace("Error creating bitmap in ZLCPaintWindow()");
    s->windowBitmap = nullptr;
    return;
  }
  // Runs on each return from here on, so the early exits below need no cleanup of their own. The
  // bitmap is deselected before it is destroyed.
  struct Release {
    Generic2State* s;
    ~Release() {
      zlcGraph().selectBitmap(s->memoryGdc, nullptr);
      zlcGraph().bitmapDestroy(&s->windowBitmap);
      s->windowBitmap = nullptr;
    }
  } release{s};
  if (g.selectBitmap(s->memoryGdc, s->windowBitmap) != kGraphOk) {
    trace("Error selecing bitmap");
    return;
  }
  ZlcFill fill = zlcFillSolid(s->memoryGdc, {0, 0, kGeneric2Width, kGeneric2Height}, s->colours[2]);
  if (fill != ZlcFill::Ok) {
    trace(fill == ZlcFill::Brush    ? "Error in Brush_createSolid in ZLCPaintWindow()"
          : fill == ZlcFill::Select ? "Error selecting brush"
                                    : "Error filling rect");
    return;
  }
  f->selectFont(s->font);
  int32_t x = kTextX, caretX = kTextX;
  GraphRect clip{0, 0, kGeneric2Width, kGeneric2Height};
  for (uint32_t i = 0; i < s->count; ++i) {
    Cell& c = s->line[i];
    // The size found is stored in the cell, so later paints and the width sums in showChar use the
    // same numbers. If the font cannot measure the glyph, it takes no room in this pass.
    if (c.width == 0 && c.height == 0) {
      int32_t adv = 0;
      uint32_t rows = 0;
      if (f->getGlyphDims(c.wch, &adv, &rows, nullptr, nullptr, nullptr, nullptr, nullptr) == 0) {
        c.width = uint16_t(std::max(adv, 0));
        c.height = uint16_t(rows);
      }
    }
    bool selected = s->start <= i && i < s->finish;
    uint32_t fg = selected ? s->colours[1] : s->colours[0];
    uint32_t bg = selected ? s->colours[3] : s->colours[2];
    g.setFgColor(s->memoryGdc, fg);
    g.setBkColor(s->memoryGdc, bg);
    // Only selected cells need a band of their own, because the fill above already gave the rest
    // their background.
    if (selected) zlcFillSolid(s->memoryGdc, {x, kTextY, x + c.width, kTextY + c.height}, bg);
    f->displayGlyphEx(s->memoryGdc, s->font, x, kTextY, c.wch, &clip);
    x += c.width;
    // The caret stands at the right edge of the cell before start. With widths 8 and 6 and start =
    // 1 it lands at 10 + 8 = 18; with start = 0 it keeps the initial 10.
    if (i + 1 == s->start) caretX = x;
  }
  g.bitBlt(s->windowGdc, 0, 0, kGeneric2Width, kGeneric2Height, s->memoryGdc, 0, 0, 0xCC, nullptr);
  if (s->localCaret) {
    Caret_setPos(s->localCaret, caretX, kTextY);
    Caret_show(s->localCaret);
    s->caretShown = 1;
  }
  flushWindow(s);
}

// The line in the form of the edit rules: width and height ride along.
void lineEdit(Generic2State* s, int op, bool ctrl, bool shift, bool erase) {
  EditCell cells[kGeneric2MaxCells];
  for (uint32_t i = 0; i < s->count; ++i)
    cells[i] = EditCell{s->line[i].wch, s->line[i].width, 0, 0, s->line[i].height};
  uint32_t activeEnd = s->lineEditFlag;
  if (op == 0)
    ZLC_Adv_Edit_MoveCaretBack(2, cells, &s->count, &s->start, &s->finish, ctrl, shift, erase, &activeEnd);
  else if (op == 1)
    ZLC_Adv_Edit_MoveCaretForward(2, cells, &s->count, &s->start, &s->finish, ctrl, shift, false, &activeEnd);
  else
    DeleteKeyHandler(2, cells, &s->count, &s->start, &s->finish, ctrl, false, &activeEnd);
  s->lineEditFlag = activeEnd;
  for (uint32_t i = 0; i < s->count; ++i)
    s->line[i] = Cell{cells[i].wch, uint16_t(cells[i].hFont), uint16_t(cells[i].iObject)};
}

// Inserts one character at start, replacing a selection if there is one, trims the line to the
// window, repaints and pings the host. The caret must be ready and visible; after the host's
// destroy command, typing is not echoed until a new caret arrives.
void showChar(Generic2State* s, uint16_t unit) {
  if (!s->fActive || !s->caretReady || !s->caretVisible) {
    trace("IP is not ready in ZLCShowChar_Generic2");
    return;
  }
  // With flag bit 0 set, the cell stores the asterisk itself, so the typed character is never kept
  // in the line and the widths are those of the asterisk.
  uint16_t ch = (s->flags & 1) ? uint16_t('*') : unit;
  const OrvFontTable* f = zlcFont();
  // A second chance for the font when startProc could not create it.
  if (!s->font && f) {
    s->font = f->createFontIndirect(s->logFont, s->langId, s->fontArg, 0);
    if (s->font) f->selectFont(s->font);
  }
  if (!s->font || !f) {
    trace("hFont is NULL in ZLCGetNumberOfVisibleChars");
    return;
  }
  if (s->start != s->finish) {
    lineEdit(s, 2, false, false, false);
  }
  f->selectFont(s->font);
  int32_t width = 0;
  uint32_t height = 0;
  if (f->getGlyphDims(ch, &width, &height, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) return;
  width = std::max(width, 0);
  // Only typing at the end scrolls the line; an insertion further left is trimmed on the right
  // further down.
  if (s->start == s->count) {
    int64_t sum = kTextX;
    for (uint32_t i = 0; i < s->count; ++i) sum += s->line[i].width;
    RXP_TRACE(kTraceZlc, 3, "sizeSoFar with new char = %d, boundary = %d", int(sum + width), kBoundary);
    // With 27 cells of width 10 the sum is 280, and another 10 makes 290, above 289. Cells leave
    // from the front until more than the new width is freed: 10 is not more than 10, so a second
    // one goes too. 25 cells remain, and the new one ends at 270.
    if (sum + width > kBoundary - 1) {
      uint32_t drop = 0;
      int64_t dropped = 0;
      while (drop < s->count && dropped <= width) dropped += s->line[drop++].width;
      RXP_TRACE(kTraceZlc, 3, "Moving everything down %d chars", int(drop));
      std::memmove(s->line, s->line + drop, size_t(s->count - drop) * sizeof(Cell));
      s->count -= drop;
      // start equals count in this branch and drop is at most count, so the unsigned subtraction
      // cannot wrap.
      s->start -= drop;
    }
  }
  // Glyphs without width never reach the boundary: the line's cells do.
  if (s->count >= kGeneric2MaxCells) {
    trace("The local line is full, the key goes to the host");
    resync(s, 1);
    return;
  }
  // Opens a gap at start. The check above guarantees room for one more cell, and memmove is needed
  // because the ranges overlap.
  std::memmove(s->line + s->start + 1, s->line + s->start, size_t(s->count - s->start) * sizeof(Cell));
  s->line[s->start] = Cell{ch, uint16_t(width), uint16_t(height)};
  RXP_TRACE(kTraceZlc, 3, "Adding char to position %d", int(s->start));
  s->start += 1;
  s->count += 1;
  uint32_t visible = 0;
  int64_t x = kTextX;
  while (visible < s->count && x + s->line[visible].width < kBoundary) x += s->line[visible++].width;
  RXP_TRACE(kTraceZlc, 3, "NumChars = %ld, NumCharsVisible = %ld", long(s->count), long(visible));
  // Cells that no longer fit are cut from the right. With 27 cells of width 10 and one more
  // inserted at position 3, the last would end at 290, which is not below the boundary, so count
  // returns to 27 and the insertion point stays at 4.
  if (visible < s->count) {
    uint32_t excess = s->count - visible;
    bool atEnd = s->start == s->count;
    s->count = visible;
    if (atEnd) s->start -= excess;
    if (s->start > s->count) s->start = s->count;
  }
  s->finish = s->start;
  // Must come before the paint, which does nothing while the window is not visible.
  createLocalWindow(s);
  paintWindow(s);
  resync(s, 0);
}

// Decides whether a character may be echoed. Key events without a character are dropped. With Alt
// (0x12) or Ctrl (0x11) down the key is likely a command and not text, so the local line gives up
// and asks for a resync.
void enterChar(Generic2State* s, const ZlcKeyEvent* e, uint16_t unit) {
  if (e->kind == 0) return;
  if (keyDown(0x12)) {
    trace("Resync 1");
    resync(s, 1);
    return;
  }
  if (keyDown(0x11)) {
    trace("Resync 2");
    resync(s, 1);
    return;
  }
  if (s->fSyncRequired) {
    trace("Resync 3");
    resync(s, 1);
    return;
  }
  showChar(s, unit);
}

// The keyboard hook registered by startProc; it answers 0 on every path. The three fields it reads
// take up the first 12 bytes of the event, so a record of 12 bytes or less is ignored. Editing
// keys change the line and repaint without a ping; characters go through enterChar.
int32_t processChar(void* data, const ZlcKeyEvent* e, uint32_t size) {
  auto* s = static_cast<Generic2State*>(data);
  if (!s || !s->fActive || !e || size <= 12) return 0;
  uint32_t vk = e->virtualKey;
  RXP_TRACE(kTraceZlc, 3, "Entering ZLCProcessChar, nConv=%i, vk=%i", int(e->kind), int(vk));
  bool ctrl = keyDown(0x11), shift = keyDown(0x10);
  switch (vk) {
    case 8:
      lineEdit(s, 0, ctrl, shift, true);
      paintWindow(s);
      return 0;
    case 37:
      lineEdit(s, 0, ctrl, shift, false);
      paintWindow(s);
      return 0;
    case 39:
      // At the end there is nowhere to move, so Right only collapses the selection.
      if (s->start == s->count)
        s->finish = s->start;
      else
        lineEdit(s, 1, ctrl, shift, false);
      paintWindow(s);
      return 0;
    case 46:
      lineEdit(s, 2, ctrl, false, false);
      paintWindow(s);
      return 0;
    // Tab, Escape, End, Home, the vertical arrows, Insert and the Ctrl keys leave line, caret and
    // sync state as they are.
    case 9: case 27: case 35: case 36: case 38: case 40: case 45: case 162: case 163: case 246:
      return 0;
    case 144:
      ZlcToggleNumLock();
      return 0;
    case 164:
    case 165:
      resync(s, 1);
      return 0;
    case 13:
      // Enter is echoed as a space, since the window has a single line.
      enterChar(s, e, 0x20);
      return 0;
    default:
      // The function keys F1 to F23 have no text to echo.
      if (vk >= 112 && vk <= 134) return 0;
      enterChar(s, e, uint16_t(e->unit));
      return 0;
  }
}

int32_t stopProc(void* context, const uint8_t*, uint16_t);

// Reads the start packet, little-endian: id at 2, flags at 4, language at 12, font argument at 20,
// two host words at 24 and 28, the caret rectangle at 32 to 47 and its visibility at 48. It then
// registers the hook, empties the line, and makes the font and the window.
int32_t startProc(void* context, const uint8_t* p, uint16_t n) {
  auto* s = static_cast<Generic2State*>(context);
  if (!s) return -1;
  // Generic2 reads its fields up to byte 48: a shorter start is refused.
  if (!p || n < kGeneric2StartSize) {
    RXP_TRACE(kTraceZlc, 1, "Generic2 start of %u bytes is shorter than 49, refused", unsigned(n));
    return -1;
  }
  // A second start without a stop would overwrite the hook handle and leave the first hook
  // registered.
  if (s->fActive) stopProc(s, nullptr, 0);
  s->ipId = base::loadLe16(p + 2);
  s->flags = base::loadLe32(p + 4);
  s->langId = uint16_t(base::loadLe32(p + 12));
  s->fontArg = base::loadLe32(p + 20);
  s->hostWords[0] = base::loadLe32(p + 24);
  s->hostWords[1] = base::loadLe32(p + 28);
  s->caret = zlcReadRect(p + 32);
  s->caretVisible = p[48];
  s->caretReady = 1;
  s->pings = 0;
  s->fSyncRequired = 0;
  s->font = 0;
  s->pingTimer = nullptr;
  s->hook = ZlcRegisterHook(1, processChar, s);
  s->fActive = 1;
  s->count = s->start = s->finish = 0;
  std::memset(s->logFont, 0, kZlcLogFontSize);
  // The height is at offset 0, where paintWindow reads it back for the caret.
  base::storeLe32(s->logFont, 15);
  base::storeLe32(s->logFont + 16, 400);
  s->logFont[26] = 1;
  const OrvFontTable* f = zlcFont();
  s->font = f ? f->createFontIndirect(s->logFont, s->langId, s->fontArg, 0) : 0;
  // Still answers 0: the processor stays active and hooked, and showChar tries for the font and
  // the window again at the next character.
  if (!s->font) {
    trace("Error creating font in StartGeneric2");
    return 0;
  }
  f->selectFont(s->font);
  s->caretShown = 0;
  s->lineEditFlag = 1;
  createLocalWindow(s);
  trace("Start complete of generic2");
  return 0;
}

// Also called by startProc and the unload with no payload, which it does not read. The window's
// surface survives for the next start; only releaseWindow frees it.
int32_t stopProc(void* context, const uint8_t*, uint16_t) {
  auto* s = static_cast<Generic2State*>(context);
  if (!s) return -1;
  trace("Killing destory caret timer in stop IP");
  killTimer(&gDestroyCaretTimer);
  s->caretVisible = 0;
  s->fActive = 0;
  s->fSyncRequired = 0;
  s->font = 0;
  killTimer(&s->pingTimer);
  if (s->hook) ZlcUnregisterHook(1, s->hook);
  s->hook = nullptr;
  s->windowVisible = 0;
  return 0;
}

// The command is the second byte; a one-byte packet yields 0 and is refused like any unknown
// command. Known commands for an inactive processor are ignored with 0, not reported as errors.
int32_t dataProc(void* context, const uint8_t* p, uint16_t n) {
  auto* s = static_cast<Generic2State*>(context);
  if (!s) return -1;
  if (!p || n == 0) {
    trace("Packet length is 0 in ZLCIPData_Generic2");
    return -1;
  }
  uint8_t command = n >= 2 ? p[1] : 0;
  if (command == 1) {
    trace("About to call ZLCSetCaret");
    // Two bytes of header and a 16-byte rectangle.
    if (n < 18) {
      RXP_TRACE(kTraceZlc, 1, "Generic2 caret command of %u bytes is shorter than 18, refused", unsigned(n));
      return -1;
    }
    if (!s->fActive) return 0;
    GraphRect r = zlcReadRect(p + 2);
    // A caret without height is ignored, and the previous one stays in force.
    if (r.top == r.bottom) {
      trace("Attempt to set Zero caret!");
      return 0;
    }
    s->caret = r;
    s->caretVisible = s->caretReady = 1;
    if (gDestroyCaretTimer) trace("Killing destroy caret timer in change caret");
    // A new caret within the two seconds cancels the pending destroy, which would otherwise mark
    // this caret as gone.
    killTimer(&gDestroyCaretTimer);
    createLocalWindow(s);
    paintWindow(s);
    return 0;
  }
  if (command == 2) {
    trace("About to call ZLCDestroyCaret");
    if (!s->fActive) return 0;
    // Echoing stops at once through caretVisible, but caretReady falls only when the timer fires.
    // A repeated destroy does not extend a wait that is already running.
    if (!gDestroyCaretTimer) {
      trace("Setting zlc destroy caret time proc");
      gDestroyCaretTimer = ZlcSetTimer(kDestroyCaretMs, destroyCaretTimerProc, nullptr, 0);
    }
    s->caretVisible = 0;
    s->caretReady = 1;
    return 0;
  }
  return -1;
}

// Class 1 is answered at any time, the others only while active. The caller's buffer must hold 4
// bytes, or 16 for the caret rectangle of class 3. An unknown class gives 4, the same answer
// setProc gives to everything.
int32_t queryProc(void* context, uint32_t infoClass, void* out) {
  auto* s = static_cast<Generic2State*>(context);
  if (!s || !out) return -1;
  switch (infoClass) {
    case 1: std::memcpy(out, &s->fActive, 4); return 0;
    case 3:
      if (!s->fActive) return -1;
      std::memcpy(out, &s->caret, 16);
      return 0;
    case 4:
      if (!s->fActive) return -1;
      std::memcpy(out, &s->caretVisible, 4);
      return 0;
    case 6:
      if (!s->fActive) return -1;
      std::memcpy(out, &s->pings, 4);
      return 0;
    default: return 4;
  }
}

int32_t setProc(void*, uint32_t, void*) { return 4; }

int32_t stdHookProc(void* context, uint32_t event, const void* data) {
  auto* s = static_cast<Generic2State*>(context);
  if (!s) return -1;
  switch (event) {
    case 0:
      if (!data) return -1;
      // Never falls below 0, so an acknowledgement without a matching ping does no harm to the
      // count.
      s->pings = s->pings < 1 ? 0 : s->pings - 1;
      trace("Killing old timer");
      killTimer(&s->pingTimer);
      trace("Setting new timer");
      s->pingTimer = ZlcSetTimer(kPingTimerMs, pingTimerProc, s, 0);
      return 0;
    // Events 2 and 3 change only windowShown; paintWindow tests windowVisible and is not affected.
    case 2: s->windowShown = 1; return 0;
    case 3: s->windowShown = 0; return 0;
    default: return 0;
  }
}

// Filled by position, so the order must match ZlcIpProcTable.
const ZlcIpProcTable kGeneric2Procs = {startProc, stopProc, dataProc, queryProc, setProc, stdHookProc};

}  // namespace

// Allocates the state and hands it out as the context, which the caller must give back to
// ZLCIPUnload_Generic2. gInstance points to the latest one loaded.
int32_t ZLCIPLoad_Generic2(ZlcIpInitData* init, const ZlcIpProcTable** table) {
  if (!init || !table) return -1;
  init->ipMajor = 1;
  init->ipMinor = 0;
  // Either number at 2 or above is refused: 1.1 loads, 1.2 does not. The processor's own version
  // is already filled in by then.
  if (init->engineMajor >= 2 || init->engineMinor >= 2) return -1;
  auto* s = static_cast<Generic2State*>(std::calloc(1, sizeof(Generic2State)));
  if (!s) return -1;
  init->context = s;
  init->ipId = kGeneric2Id;
  gInstance = s;
  *table = &kGeneric2Procs;
  trace("Load complete of generic2");
  return 0;
}

int32_t ZLCIPUnload_Generic2(void* context) {
  auto* s = static_cast<Generic2State*>(context);
  if (!s) return 0;
  // Stopping first removes the hook, whose user data is this state, before the memory is freed.
  if (s->fActive) stopProc(s, nullptr, 0);
  releaseWindow(s);
  if (gInstance == s) gInstance = nullptr;
  std::free(s);
  return 0;
}

// The window is identified by its drawing context. The null test keeps a null argument from
// matching a context that was never created.
bool ZLCIsGen2LocalWindow(const void* window) {
  return gInstance && gInstance->windowVisible && window && window == gInstance->windowGdc;
}

const void* ZLCGetGen2LocalWindow(const void* window) {
  return ZLCIsGen2LocalWindow(window) ? gInstance->windowGdc : nullptr;
}

int32_t ZLCCountCharsInWidth_Generic2(void* context, uint32_t first, int32_t limit, uint32_t* count,
                                      int32_t* width) {
  auto* s = static_cast<Generic2State*>(context);
  if (!s || !count || !width) return 0;
  uint32_t n = 0;
  int64_t w = 0;
  // The sum is tested before each cell is added, so the cell that passes the limit is counted too:
  // widths 8, 8, 8 with limit 10 give count 2 and width 16. A first index past the end gives 0 and
  // 0, still with result 1.
  for (uint32_t i = first; i < s->count && w <= limit; ++i, ++n) w += s->line[i].width;
  *count = n;
  *width = int32_t(w);
  return 1;
}

void* Zlc_generic2Context() { return gInstance; }

// A snapshot for inspection; a null context gives a view of zeros. The text shows what the cells
// hold, so masked input appears as asterisks. windowGdc is the live handle and not a copy, valid
// only until the window is released.
Generic2View Generic2_view(void* context) {
  Generic2View v{};
  auto* s = static_cast<Generic2State*>(context);
  if (!s) return v;
  v.active = s->fActive;
  v.caretReady = s->caretReady;
  v.caretVisible = s->caretVisible;
  v.caret = s->caret;
  v.pings = s->pings;
  v.syncRequired = s->fSyncRequired;
  v.windowVisible = s->windowVisible;
  v.windowShown = s->windowShown;
  v.start = s->start;
  v.finish = s->finish;
  for (uint32_t i = 0; i < s->count; ++i) {
    v.text.push_back(s->line[i].wch);
    v.widths.push_back(s->line[i].width);
  }
  v.placed = s->placed;
  v.pingTimer = s->pingTimer != nullptr;
  v.destroyTimer = gDestroyCaretTimer != nullptr;
  if (s->windowGdc && s->windowGdc->bitmap) {
    const GBitmap* b = s->windowGdc->bitmap;
    v.depth = b->depth;
  }
  v.windowGdc = s->windowGdc;
  return v;
}
