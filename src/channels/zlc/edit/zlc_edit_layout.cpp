// Laying out and drawing the echo's copy of an edit line: measured with the
// host's fonts, composed off screen in one bitmap of the line's size and
// copied over the control in one transfer, so the control never shows a
// half-drawn line. Tabs, horizontal scrolling and wrap live here too.

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "channels/zlc/edit/zlc_edit.h"
#include "channels/zlc/zlc_graph.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceZlc = 0x800;
void trace(const char* text) { RXP_TRACE(kTraceZlc, 3, "%s", text); }

constexpr uint32_t kHighlightText = 0x010000FF;

bool isEdit(const EditIpState* s) { return s->ControlKind == 1; }
int32_t controlWidth(const EditIpState* s) { return s->Rect.right - s->Rect.left; }
int32_t controlHeight(const EditIpState* s) { return s->Rect.bottom - s->Rect.top; }
// Codes 9 to 13 include the tab, so a tab also ends a word when a line is split.
bool isSpace(uint16_t c) { return c == 32 || (c >= 9 && c <= 13); }

// An index outside the table gives null. Measuring a line then fails, while ZL_GetTextExtentPoint
// counts the cell as 0 wide.
const EditObject* objectOf(const EditIpState* s, const EditCell& c) {
  return c.iObject < kEditMaxObjects ? &s->ObjectInfo.objects[c.iObject] : nullptr;
}

struct Metrics {
  int32_t advance = 0;
  uint32_t ascent = 0, descent = 0;
};
// The font table is looked up by name: callers look it up once per call.
bool glyphDims(const OrvFontTable* f, uint16_t ch, Metrics* m) {
  if (!f) return false;
  uint32_t rows = 0;
  return f->getGlyphDims(ch, &m->advance, &rows, &m->ascent, &m->descent, nullptr, nullptr, nullptr) == 0;
}

// A rich-edit cell's font: its own, else the previous cell's, else one made
// from the control's log font; the choice is stored into the cell.
uint32_t richFont(EditIpState* s, EditCell* cells, uint32_t i) {
  if (cells[i].hFont) return cells[i].hFont;
  if (i > 0 && cells[i - 1].hFont) return cells[i].hFont = cells[i - 1].hFont;
  return cells[i].hFont = ZlcEdit_controlFont(s);
}

bool selectFont(const OrvFontTable* f, uint32_t handle) {
  if (!f || !handle) return false;
  f->selectFont(handle);
  return true;
}

// Owns the off-screen bitmap for one drawing call and releases it at the end of the scope,
// whichever way the scope is left. The handle itself lives in the state's TempBitmap, so two of
// these must not be alive for the same state.
struct TempBitmap {
  EditIpState* s;
  bool made = false;
  bool make(int32_t w, int32_t h) {
    const OrvGraphTable& g = zlcGraph();
    if (!s->TempDC || w <= 0 || h <= 0) return false;
    GBitmapInfo info{w, h, 8, nullptr};
    if (g.bitmapCreate(s->TempDC, &info, nullptr, &s->TempBitmap) != kGraphOk || !s->TempBitmap) {
      trace("Error creating TempBitmap");
      return false;
    }
    // Set before the selection is tried, so that a bitmap that cannot be selected is still
    // destroyed.
    made = true;
    if (g.selectBitmap(s->TempDC, s->TempBitmap) != kGraphOk) {
      trace("Error selecting bitmap into DC");
      return false;
    }
    return true;
  }
  ~TempBitmap() {
    if (!made) return;
    const OrvGraphTable& g = zlcGraph();
    // The bitmap is taken out of the DC before it is destroyed, since a bitmap still selected
    // there is in use.
    g.selectBitmap(s->TempDC, nullptr);
    g.bitmapDestroy(&s->TempBitmap);
    s->TempBitmap = nullptr;
  }
};

void fillCell(HGDC dc, int32_t x, int32_t top, int32_t w, int32_t h, uint32_t colour) {
  if (w > 0 && h > 0) zlcFillSolid(dc, {x, top, x + w, top + h}, colour);
}

// Picks what moves to the next row of an edit control. A trailing space moves alone; otherwise the
// last word moves: "ab cd" keeps "ab " and carries "cd". Without any space just the last cell
// moves, so "abcde" carries "e". The result is 1 in each case, even for an empty line with nothing
// carried.
uint32_t truncateEdit(EditCell* cells, uint32_t* cch, EditCell* carry, uint32_t* n) {
  uint32_t total = *cch;
  *n = 0;
  if (total == 0) return 1;
  if (isSpace(cells[total - 1].wch)) {
    trace("Last char on line was a space");
    carry[0] = cells[total - 1];
    *cch = total - 1;
    *n = 1;
    return 1;
  }
  uint32_t k = total;
  while (k > 0 && !isSpace(cells[k - 1].wch)) --k;
  if (k == 0) {
    carry[0] = cells[total - 1];
    *cch = total - 1;
    *n = 1;
    return 1;
  }
  *n = total - k;
  std::memcpy(carry, cells + k, size_t(*n) * sizeof(EditCell));
  *cch = k;
  return 1;
}

// The rich-edit rule differs at the spaces. A trailing tab is carried, but another trailing space
// is dropped, and the result 0 tells wrap to start an empty row.
uint32_t truncateRich(EditCell* cells, uint32_t* cch, EditCell* carry, uint32_t* n) {
  uint32_t total = *cch;
  *n = 0;
  if (total == 0) return 1;
  uint16_t last = cells[total - 1].wch;
  if (last == 9) {
    trace("Last char was a tab");
    carry[0] = cells[total - 1];
    *cch = total - 1;
    *n = 1;
    return 1;
  }
  if (isSpace(last)) {
    trace("Last char was a space");
    *cch = total - 1;
    return 0;
  }
  uint32_t from = 0;
  // Signed, so that the search can run past index 0 and end at -1 when the line has no space.
  int64_t k = int64_t(total) - 1;
  while (k >= 0 && !isSpace(cells[k].wch)) --k;
  if (k < 0)
    from = 0;
  else if (cells[k].wch != 9)
    from = uint32_t(k) + 1;
  else if (k > 0)
    from = uint32_t(k);
  else
    from = total - 1;
  *n = total - from;
  std::memcpy(carry, cells + from, size_t(*n) * sizeof(EditCell));
  *cch = from;
  RXP_TRACE(kTraceZlc, 3, "Truncate done, removed %d chars, cchBuff1=%d,cchBuffNew=%d", int(*n), int(*cch),
            int(*n));
  return 1;
}

}  // namespace

// The engine answers the same handle for the same log font; asking once per
// log font keeps its range merge out of every measurement.
uint32_t ZlcEdit_controlFont(EditIpState* s) {
  if (!s->fLogFontReady) return 0;
  if (s->ControlFont) return s->ControlFont;
  const OrvFontTable* f = zlcFont();
  s->ControlFont = f ? f->createFontIndirect(s->LogFont, s->LangId, s->FontArg, 0) : 0;
  return s->ControlFont;
}

// ------------------------------------------------------------ measuring

int32_t ComputeLineAttributes(EditIpState* s, EditTextInfo* t, int32_t* xStart, GraphRect* rcLine, int32_t* xCaret) {
  const OrvFontTable* f = zlcFont();
  uint32_t font = 0;
  if (isEdit(s)) {
    if (!s->fLogFontReady) {
      trace("fLogFontReady==0 for Edit IP, call failed.");
      return -1;
    }
    font = ZlcEdit_controlFont(s);
    if (!selectFont(f, font)) {
      trace("error getting global font handle, call failed.");
      return -1;
    }
  }
  // The sums are 64 bits wide, so a long line of wide cells cannot overflow before it is compared
  // with the control.
  int64_t x = 0, caretX = 0;
  int64_t aMax = 0, dMax = 0;
  bool objectTallest = false, objectBottom = false;
  // Notes the x in front of cell i when the active end of the selection lies there. ActiveEnd 1
  // follows start; 2 and the unknown value follow finish.
  auto takeCaret = [&](uint32_t i) {
    if ((t->start == i && s->ActiveEnd == 1) ||
        (t->finish == i && (s->ActiveEnd == 2 || s->ActiveEnd == kActiveEndUnknown)))
      caretX = x;
  };
  uint32_t n = t->pEditTxt ? t->szEditTxt : 0;
  for (uint32_t i = 0; i < n; ++i) {
    takeCaret(i);
    EditCell& c = t->pEditTxt[i];
    int64_t width = 0;
    if (!isEdit(s) && c.wch == 0) {
      const EditObject* o = objectOf(s, c);
      if (!o) return -1;
      width = o->width;
      // An object stands on the baseline, so its whole height counts as ascent. The flags remember
      // whether the tallest thing on the line is an object that sits on the line's bottom edge.
      if (o->height > aMax) {
        aMax = o->height;
        objectTallest = true;
        if (o->flags & 1) objectBottom = true;
      }
    } else if (c.wch == 9) {
      uint32_t w = 0;
      // A tab's width depends on where it begins, so it needs the sum of the cells before it.
      if (!GetTabWidthEdit(s, uint32_t(x), &w)) {
        trace("Error in call to GetTabWidthEdit");
        return -1;
      }
      width = w;
    } else {
      if (!isEdit(s) && !selectFont(f, richFont(s, t->pEditTxt, i))) {
        trace("can not get any font handle, call failed.");
        return -1;
      }
      Metrics m;
      if (!glyphDims(f, c.wch, &m)) {
        trace("ZL_GetGlyphDims Failed");
        return -1;
      }
      width = m.advance;
      // A glyph taller than the objects so far sets the ascent itself, so the correction after the
      // loop must not apply.
      if (!isEdit(s) && int64_t(m.ascent) > aMax) objectTallest = false;
      aMax = std::max<int64_t>(aMax, m.ascent);
      dMax = std::max<int64_t>(dMax, m.descent);
    }
    x += width;
  }
  // A caret behind the last cell is not met inside the loop, so it is taken here with the full
  // width.
  takeCaret(n);
  int32_t W = controlWidth(s);
  bool multi = s->dwStyle & 0x4;
  bool scrolls = (s->dwStyle & 0x84) == 0x80;
  // A line exactly as wide as the control still fits. A single-line control that scrolls may be
  // wider, so it passes this test.
  if (uint64_t(x) > uint64_t(uint32_t(W))) {
    if (multi) {
      trace("Line would wrap 2");
      return kEditNoFit;
    }
    if (!scrolls) {
      trace("Line would wrap 1");
      return kEditNoFit;
    }
  }
  // In a control 100 wide, a line of 60 starts at 20 when centred and at 40 when right-aligned.
  int64_t offset = 0;
  if (t->dwTextFlags & 0x4)
    offset = (W - x) / 2;
  else if (t->dwTextFlags & 0x8)
    offset = W - x;
  if (offset < 0) offset = 0;  // a scrolled line wider than the control starts at its left edge
  // A bottom-aligned object reaches below the baseline by the descent, so that part must not be
  // counted twice. An object 30 high with a descent of 4 gives top -26 and bottom 4, which is 30
  // in all.
  if (objectTallest && objectBottom) aMax -= dMax;
  if (xStart) *xStart = int32_t(offset);
  if (xCaret) *xCaret = int32_t(offset + caretX);
  // A scrolling line gets one control width beyond its text, so that a copy of the control's width
  // can start anywhere in the text and stay inside the bitmap.
  if (rcLine) *rcLine = {0, int32_t(-aMax), scrolls ? int32_t(x + W) : W, int32_t(dMax)};
  return 0;
}

// The baseline for a cell typed before the echo has drawn anything: the caret's top plus the
// ascent of 'e' in the control's font. Without a font the caret's bottom stands in.
int32_t GetLineBase2(EditIpState* s) {
  const OrvFontTable* f = zlcFont();
  if (!s) return 0;
  uint32_t font = ZlcEdit_controlFont(s);
  if (!selectFont(f, font)) return s->CaretInfo.bottom;
  Metrics m;
  if (!glyphDims(f, 'e', &m)) return 0;
  return s->CaretInfo.top + int32_t(m.ascent);
}

// Measures the baseline from the text beside the caret, so a rich line in a larger font gets a
// lower baseline than GetLineBase2 would give. It needs a current CaretInfo.top, to which each
// measured ascent is added.
int32_t GetLineBase(EditIpState* s) {
  const OrvFontTable* f = zlcFont();
  if (!s) {
    trace("pIP is NULL");
    return 0;
  }
  EditTextInfo& t = s->TextInfo;
  uint32_t n = t.pEditTxt ? t.szEditTxt : 0;
  if (n == 0 && t.start == 0 && t.finish == 0 && !s->fUpdateLocked) {
    trace("start of the string");
    uint32_t font = ZlcEdit_controlFont(s);
    if (selectFont(f, font)) {
      Metrics m;
      if (!glyphDims(f, 'e', &m)) return 0;
      int32_t base = s->CaretInfo.top + int32_t(m.ascent);
      // For an empty rich line the caret's bottom is reset as well, because later the row height
      // of an empty line is taken from the caret.
      if (!isEdit(s)) s->CaretInfo.bottom = base + int32_t(m.descent);
      return base;
    }
  }
  uint16_t ch = 'e';
  uint32_t font = 0;
  if (n > 0) {
    // Takes the cell before the caret, or the first cell when the caret is at 0. With 5 cells,
    // start 3 picks index 2, and a start beyond the line picks index 4.
    uint32_t i = std::min(t.start > 0 ? t.start - 1 : 0, n - 1);
    const EditCell& c = t.pEditTxt[i];
    if (c.wch == 0 && !isEdit(s)) {
      trace("THIS IS AN EMBEDDED OBEJCT");
      const EditObject* o = objectOf(s, c);
      return s->CaretInfo.top + (o ? o->height : 0);
    }
    font = isEdit(s) ? 0 : c.hFont;
    // The cell's own character is measured only together with its own font; otherwise 'e' in the
    // control's font is used.
    if (font) ch = c.wch;
  }
  if (!font) font = ZlcEdit_controlFont(s);
  if (!selectFont(f, font)) return s->CaretInfo.bottom;
  Metrics m;
  if (!glyphDims(f, ch, &m)) {
    trace("ZL_GetGlyphDims failed");
    return 0;
  }
  return s->CaretInfo.top + int32_t(m.ascent);
}

// Removes the selection and leaves both ends at the cut. The ends may come in either order and may
// lie past the text: in 10 cells, start 7 and finish 3 remove cells 3 to 6, leaving 6 cells and
// both ends at 3. An empty selection changes nothing.
void CutText(EditTextInfo* t) {
  if (!t || !t->pEditTxt || t->start == t->finish) return;
  uint32_t lo = std::min(t->start, t->finish), hi = std::min(std::max(t->start, t->finish), t->szEditTxt);
  if (lo > hi) lo = hi;
  std::memmove(t->pEditTxt + lo, t->pEditTxt + hi, size_t(t->szEditTxt - hi) * sizeof(EditCell));
  t->szEditTxt -= hi - lo;
  t->start = t->finish = lo;
}

// ------------------------------------------------------------ drawing

int32_t ZLCEditShowLine(EditIpState* s, uint32_t cchShow, int32_t yBase, bool advanceCaret, bool placeCaret) {
  const OrvFontTable* f = zlcFont();
  if (!s->fActive) {
    trace("IP not active");
    return 1;
  }
  EditCaretInfo& caret = s->CaretInfo;
  if (!caret.fReady || !caret.fVisible) {
    RXP_TRACE(kTraceZlc, 3, "CaretInfo.fReady=%i, CaretInfo.fVisible=%i, exiting", int(caret.fReady),
              int(caret.fVisible));
    return 1;
  }
  uint32_t font = 0;
  if (isEdit(s)) {
    if (!s->fLogFontReady) {
      trace("The LogFont is not ready for Edit IP");
      return 3;
    }
    font = ZlcEdit_controlFont(s);
    if (!selectFont(f, font)) {
      trace("can not get global font handle.");
      return 4;
    }
  }
  ZLCEditHideLocalCaret(s);
  EditTextInfo& t = s->TextInfo;
  int32_t xStart = 0, xCaret = 0;
  GraphRect line{};
  if (ComputeLineAttributes(s, &t, &xStart, &line, &xCaret) != 0) {
    trace("ComputeLineAttributes returned error code in ZLCEditShowLine");
    return 5;
  }
  if (isEdit(s)) selectFont(f, font);
  // CaretError shifts the text and the caret by the same amount, so they stay together.
  int64_t x = int64_t(xStart) + t.CaretError;
  // An empty line has no height of its own and borrows the caret's rows; any other is moved from
  // baseline-relative to control coordinates.
  if (line.top == line.bottom) {
    line.top = caret.top;
    line.bottom = caret.bottom;
  } else {
    line.top += yBase;
    line.bottom += yBase;
  }
  bool made = false;
  if (!s->hExclusionDC) {
    trace("Creating exclusion region");
    if (!ZLCEditProtectClientArea(s)) {
      trace("Error creating exclusion region");
      ZLCEditUnprotectClientArea(s);
      return 5;
    }
    // Remembers that this call made the surface. A surface that was there before the call is left
    // alone when the drawing fails.
    made = true;
  }
  int32_t result = 0;
  bool drawn = false;
  bool removeSurface = false;
  {
    // The scope ends before the surface may be given up below, so the bitmap has already been
    // released by then.
    TempBitmap bitmap{s};
    int32_t w = line.right - line.left, h = line.bottom - line.top;
    const OrvGraphTable& g = zlcGraph();
    int32_t W = controlWidth(s);
    if (!bitmap.make(w, h)) {
      removeSurface = true;
    } else {
      GraphRect all{0, 0, w, h};
      EraseRectangle(s->TempDC, &all, s->colours.crBk);
      bool ok = true;
      if (placeCaret) {
        // Only the position changes; the caret keeps its width.
        int32_t width = caret.right - caret.left;
        caret.left = xCaret + t.CaretError;
        caret.right = caret.left + width;
        if (caret.left < 0) {
          trace("caret is outside visible area, exiting.");
          result = 5;
          removeSurface = true;
          ok = false;
        }
      }
      if (ok && x < 0) {
        trace("First Char is outside visible area, exiting.");
        result = 5;
        removeSurface = true;
        ok = false;
      }
      if (ok && cchShow == 0) trace("LastChar==0, nothing to display.");
      // Tab stops are measured from the start of the line, so this sum leaves out the alignment
      // offset and CaretError that x contains. It has to match the sum in ComputeLineAttributes
      // for both to give a tab the same width.
      int64_t tabX = 0;
      // cchShow can be less than the line: enter draws just the cells before the caret, while the
      // layout still comes from the whole line.
      for (uint32_t i = 0; ok && i < cchShow && i < t.szEditTxt; ++i) {
        EditCell& c = t.pEditTxt[i];
        bool object = !isEdit(s) && c.wch == 0;
        uint32_t cellFontHandle = font;
        if (!isEdit(s) && !object) {
          // ComputeLineAttributes has already run richFont over the text cells of this line, so
          // the handle is expected to be filled in.
          cellFontHandle = c.hFont;
          if (!selectFont(f, cellFontHandle)) {
            RXP_TRACE(kTraceZlc, 3, "no font handle for character index %ld.", long(i));
            result = 4;
            removeSurface = true;
            ok = false;
            break;
          }
        }
        int64_t width = 0;
        Metrics m;
        const EditObject* o = object ? objectOf(s, c) : nullptr;
        if (object) {
          if (!o) {
            ok = false;
            break;
          }
          width = o->width;
        } else if (c.wch == 9) {
          uint32_t tw = 0;
          if (!GetTabWidthEdit(s, uint32_t(tabX), &tw)) {
            trace("Call to GetTabWidthEdit return FALSE!");
            removeSurface = true;
            ok = false;
            break;
          }
          width = tw;
        } else {
          if (!glyphDims(f, c.wch, &m)) {
            trace("ZL_GetGlyphDims Failed");
            ok = false;
            break;
          }
          width = m.advance;
        }
        // A cell that would cross the right edge stops the whole line: nothing is copied, and the
        // caller gets kEditNoFit.
        if (uint64_t(x + width) > uint64_t(uint32_t(W))) {
          RXP_TRACE(kTraceZlc, 3, "attempt to show caret outside our rect, char index=%ld", long(i));
          result = kEditNoFit;
          removeSurface = true;
          ok = false;
          break;
        }
        // Aligned lines are left out because there a new cell shifts the whole line, and redraw
        // has the caret placed instead.
        if (advanceCaret && i == t.start && !(t.dwTextFlags & 0xC)) {
          trace("Advancing caret");
          caret.left += int32_t(width);
          caret.right += int32_t(width);
        }
        bool selected = i >= t.start && i < t.finish;
        uint32_t fg = selected ? s->colours.crSelText : isEdit(s) ? s->colours.crText : c.crText;
        uint32_t bg = selected ? s->colours.crSelBG : isEdit(s) ? s->colours.crBk : c.crBk;
        if (ZlcHotKeyHighlight()) fg = kHighlightText, bg = s->colours.crBk;
        g.setFgColor(s->TempDC, fg);
        g.setBkColor(s->TempDC, bg);
        // The bitmap was erased to the control's background, so only cells with another background
        // need a fill.
        if (bg != s->colours.crBk) fillCell(s->TempDC, int32_t(x), 0, int32_t(width), h, bg);
        if (object) {
          // An object stands on the line's bottom or on the baseline according to its flag.
          // Subtracting line.top turns this into a bitmap row: baseline 20, top 8 and height 12
          // give row 0.
          int32_t yBottom = (o->flags & 1) ? line.bottom : yBase;
          if (o->hDC)
            g.bitBlt(s->TempDC, int32_t(x), yBottom - line.top - o->height, o->width, o->height, o->hDC, 0, 0, 0xCC,
                     nullptr);
        } else if (c.wch != 9) {
          GraphRect clip{0, 0, w, h};
          // The glyph's top lies one ascent above the baseline, again counted from the bitmap's
          // top: 20 - 10 - 8 = 2.
          if (!f || f->displayGlyphEx(s->TempDC, cellFontHandle, int32_t(x),
                                      yBase - int32_t(m.ascent) - line.top, c.wch, &clip) != 0) {
            trace("ZL_DisplayGlyphEx failed!");
            ok = false;
            break;
          }
        }
        x += width;
        tabX += width;
      }
      if (ok) {
        RXP_TRACE(kTraceZlc, 3, "Outputting Memory Bitmap %ld %ld %ld,%ld", long(line.left), long(line.top), long(w),
                  long(h));
        // The single copy comes after the last cell, so a failure in the loop leaves the control's
        // old picture untouched.
        g.bitBlt(s->hExclusionDC, line.left, line.top, w, h, s->TempDC, 0, 0, 0xCC, nullptr);
        s->LastLineRect = line;
        s->fLineShown = 1;
        drawn = true;
      }
    }
  }
  if (!drawn) s->fLineShown = 0;
  if (result == 0) ZLCEditShowLocalCaret(s);
  if (removeSurface && made) ZLCEditUnprotectClientArea(s);
  // The first surface made here marks the state as drawn by the echo. From then on the stored
  // baseline and CaretError are reused, and new tab records wait.
  if (made) s->fUpdateLocked = 1;
  return result;
}

// ------------------------------------------------------------ tabs

void ZLCEditTabInfo(EditIpState* s, const uint8_t* p, uint16_t n) {
  if (!s->fActive) return;
  uint32_t count = base::loadLe16(p + 2), at = base::loadLe16(p + 4);
  // The state keeps 32 stops (the grid 40): more is a record we cannot hold.
  if (count > kEditMaxTabs) {
    RXP_TRACE(kTraceZlc, 1, "Tab record of %u stops is more than 32, refused", unsigned(count));
    return;
  }
  // With stops at byte 12 and a count of 5 the record must be at least 12 + 20 = 32 bytes long.
  // Without stops the offset is not looked at.
  if (count && at + 4u * count > n) {
    RXP_TRACE(kTraceZlc, 1, "Tab stops at %u run past the %u-byte record, refused", unsigned(at), unsigned(n));
    return;
  }
  // Filled in locally and stored whole at the end, so a refused record leaves the earlier stops in
  // force.
  EditTabInfo info{};
  info.NumTabs = count;
  info.DefTabWidth = base::loadLe16(p + 6);
  info.Offset = base::loadLe16(p + 8);
  info.TabRules = p[10];
  for (uint32_t i = 0; i < count; ++i) info.TabStops[i] = base::loadLe32(p + at + 4 * i);
  RXP_TRACE(kTraceZlc, 3, "NumTabs == %d, TabRules == %d, DefTabWidth == %d, Offset == %d", int(count),
            int(info.TabRules), int(info.DefTabWidth), int(info.Offset));
  // While the echo's own drawing is on screen, new stops would change the width of tabs already
  // drawn, so the record is held as pending.
  if (s->fUpdateLocked) {
    s->PendingTabInfo = info;
    s->fPendingTabInfoReady = 1;
  } else {
    s->TabInfo = info;
    s->fTabInfoReady = 1;
  }
}

// Builds a grid of stops and measures from the caret to the next one. A false answer means that
// tab data is missing or the caret lies past the last stop; ComputeLineAttributes then fails, and
// the key goes to the host.
bool GetTabWidthEdit(EditIpState* s, uint32_t xCaret, uint32_t* width) {
  if (!s->fActive || !s->fTabInfoReady) {
    trace("pIP->fActive is FALSE or pIP->fTabInfoReady is FALSE in GetTabWidthEdit");
    return false;
  }
  const EditTabInfo& t = s->TabInfo;
  uint32_t grid[kEditTabGrid];
  for (uint32_t i = 0; i < kEditTabGrid; ++i) grid[i] = i * t.DefTabWidth;
  uint32_t stops = std::min(t.NumTabs, kEditMaxTabs);
  for (uint32_t i = 0; i < stops; ++i) grid[i] = t.TabStops[i];
  // Default stops that lie before the last explicit one would break the ascending order that the
  // search relies on. With one stop at 100 and a default width of 48, the defaults 48 and 96 are
  // skipped and 144 follows 100.
  if (stops > 0 && stops < kEditTabGrid && grid[stops] < t.TabStops[stops - 1]) {
    trace("Found danger situation");
    uint32_t last = t.TabStops[stops - 1];
    uint32_t to = stops;
    for (uint32_t i = stops; i < kEditTabGrid; ++i) {
      uint32_t d = i * t.DefTabWidth;
      if (d > last) grid[to++] = d;
    }
  }
  uint32_t e = xCaret + t.Offset;
  for (uint32_t i = 0; i < kEditTabGrid; ++i) {
    if (grid[i] < e) continue;
    // A caret exactly on a stop goes on to the next, because the same stop would give the tab no
    // width. With stops every 48 and no offset, a caret at 50 gives 46 and a caret at 48 gives 48.
    if (grid[i] == e && i < kEditTabGrid - 1)
      *width = grid[i + 1] - e;
    else
      *width = grid[i] - e;
    return true;
  }
  return false;
}

// ------------------------------------------------------------ extents and counts

bool ZL_GetTextExtentPoint(EditIpState* s, const EditCell* cells, uint32_t hFont, bool global, uint32_t cch,
                           int32_t* width) {
  const OrvFontTable* f = zlcFont();
  int64_t sum = 0;
  if (global && !selectFont(f, hFont)) return false;
  for (uint32_t i = 0; i < cch; ++i) {
    const EditCell& c = cells[i];
    if (c.wch == 0 && !isEdit(s)) {
      const EditObject* o = objectOf(s, c);
      sum += o ? o->width : 0;
      continue;
    }
    if (!global) {
      RXP_TRACE(kTraceZlc, 3, "hFontThisChar is %X", unsigned(c.hFont));
      if (!selectFont(f, c.hFont)) return false;
    }
    Metrics m;
    if (!glyphDims(f, c.wch, &m)) {
      trace("GetTextExtentPoint : GetGlyphDims FAiled");
      return false;
    }
    sum += m.advance;
  }
  *width = int32_t(std::min<int64_t>(sum, INT32_MAX));
  return true;
}

// Counts how many cells at the end of the run fit into width, not at its beginning, because the
// scrolling view asks how far left of the caret it can start. A failed measurement gives 0; -1 is
// kept for a password glyph without an advance.
int32_t CountCharsInWidth(EditIpState* s, const EditCell* cells, uint32_t cch, int32_t width) {
  const OrvFontTable* f = zlcFont();
  if (cch == 0 || width <= 0 || !cells) {
    trace("Width is less than 0 or char count is 0 in CountCharsInWidth");
    return 0;
  }
  uint32_t font = 0;
  bool global = isEdit(s);
  if (global) {
    font = ZlcEdit_controlFont(s);
    if (!selectFont(f, font)) return 0;
  }
  // Password cells all show the same glyph, so one division replaces the search: 50 pixels with an
  // advance of 8 give 6 cells, or cch if that is fewer.
  if (s->TextInfo.dwTextFlags & 0x10) {
    uint32_t pf = global ? font : cells[0].hFont;
    if (!selectFont(f, pf)) return 0;
    Metrics m;
    if (!glyphDims(f, s->TextInfo.wchPassword, &m)) {
      trace("CountCharsInWidth GetGlyphDims failed!");
      return 0;
    }
    // A password glyph without an advance would divide by zero.
    if (m.advance <= 0) {
      trace("Password character has no advance in CountCharsInWidth");
      return -1;
    }
    return int32_t(std::min<uint32_t>(uint32_t(width) / uint32_t(m.advance), cch));
  }
  uint32_t m = std::min<uint32_t>(cch, 20000);
  // lo is a count known to fit and hi one taken as too many, so hi starts at m + 1 to let the
  // whole run be the answer. For 10 cells of 8 pixels and a width of 50, the search tries 5, 8, 6
  // and 7 and ends at 6.
  uint32_t lo = 0, hi = m + 1;
  while (lo < hi - 1) {
    uint32_t mid = lo + std::max<uint32_t>((hi - lo) / 2, 1);
    int32_t extent = 0;
    if (!ZL_GetTextExtentPoint(s, cells + (m - mid), font, global, mid, &extent)) return 0;
    if (extent > width)
      hi = mid;
    else
      lo = mid;
  }
  return int32_t(lo);
}

// ------------------------------------------------------------ horizontal scrolling

int32_t ZLCEditShowLineWithHScroll(EditIpState* s, int32_t yBase, bool advanceCaret, bool placeCaret) {
  const OrvFontTable* f = zlcFont();
  if (!s) return 1;
  EditCaretInfo& caret = s->CaretInfo;
  if (!s->fActive || !caret.fReady || !caret.fVisible) {
    RXP_TRACE(kTraceZlc, 3,
              "ERROR in ZLCEditShowLineWithHScroll : pIP->fActive=%d,pIP->CaretInfo.fReady=%d,"
              "pIP->CaretInfo.fVisible=%d",
              int(s->fActive), int(caret.fReady), int(caret.fVisible));
    return 1;
  }
  uint32_t font = 0;
  if (isEdit(s)) {
    if (!s->fLogFontReady) {
      trace("LogFont is not ready");
      return -1;
    }
    font = ZlcEdit_controlFont(s);
    if (!selectFont(f, font)) {
      trace("Error creating font");
      return -1;
    }
  }
  ZLCEditHideLocalCaret(s);
  EditTextInfo& t = s->TextInfo;
  int32_t xStart = 0, xCaret = 0;
  GraphRect line{};
  if (ComputeLineAttributes(s, &t, &xStart, &line, &xCaret) != 0) {
    trace("Call to ComputeLineAttributes failed");
    return 2;
  }
  if (line.top == line.bottom) {
    line.top = caret.top;
    line.bottom = caret.bottom;
  } else {
    line.top += yBase;
    line.bottom += yBase;
  }
  if (!s->hExclusionDC && !ZLCEditProtectClientArea(s)) {
    trace("Error creating exclusion region in ZLCEditShowLineWithHScroll");
    ZLCEditUnprotectClientArea(s);
    return 1;
  }
  int32_t W = controlWidth(s), H = controlHeight(s);
  // An edit control shows the view from its first visible cell: only the
  // control's width of the line is ever copied, so only that is composed.
  int32_t w = line.right - line.left, h = line.bottom - line.top;
  if (isEdit(s)) w = std::min(w, W);
  const OrvGraphTable& g = zlcGraph();
  int32_t result = 0;
  {
    TempBitmap bitmap{s};
    if (!bitmap.make(w, h)) {
      trace("Error creating offscreen bitmap in ZLCEditShowLineWithHScroll");
      ZLCEditUnprotectClientArea(s);
      return 1;
    }
    GraphRect all{0, 0, w, h};
    uint32_t n = t.pEditTxt ? t.szEditTxt : 0;
    uint32_t sourceX = 0;
    if (isEdit(s)) {
      uint32_t P = (s->ActiveEnd == 1 || s->ActiveEnd == kActiveEndUnknown) ? t.start : t.finish;
      if (P > n) P = n;
      // Counts the cell just typed as well, so the view is chosen to hold the caret after it has
      // moved.
      uint32_t P2 = advanceCaret ? P + 1 : P;
      if (P2 > n) P2 = n;
      uint32_t start = std::min(t.ScreenStartIndex, n);
      uint32_t next = start;
      if (start < P) {
        int32_t fit = CountCharsInWidth(s, t.pEditTxt + start, P2 - start, W);
        if (fit < 0) {
          ZLCEditUnprotectClientArea(s);
          return 1;
        }
        // Fewer cells fit than lie between the view's start and the caret, so the caret would be
        // outside. The new start leaves about three quarters of a view before it: P2 = 40 with 20
        // fitting gives 40 - 15 = 25.
        if (uint32_t(fit) < P2 - start) {
          next = P2 - (3 * uint32_t(fit)) / 4;
          int32_t k = CountCharsInWidth(s, t.pEditTxt + start, n - start, W);
          if (k < 0) {
            ZLCEditUnprotectClientArea(s);
            return 1;
          }
          // Holds the start back so that the end of the line does not leave empty room on the
          // right. With 42 cells of which the last 20 fit, 22 replaces 25.
          if (n - uint32_t(k) < next) next = n - uint32_t(k);
        }
      } else {
        // The caret is at or before the first visible cell, so the view moves back until about a
        // quarter of its width lies before the caret. With P = 30 and 5 cells fitting in that
        // quarter, it starts at 25.
        int32_t q = CountCharsInWidth(s, t.pEditTxt, P, W / 4);
        if (q < 0) {
          ZLCEditUnprotectClientArea(s);
          return 1;
        }
        RXP_TRACE(kTraceZlc, 3, "scroll amount is %d", int(q));
        next = P - uint32_t(q);
      }
      RXP_TRACE(kTraceZlc, 3, "New screen start index is %d", int(next));
      t.ScreenStartIndex = next;
      int32_t offset = 0;
      if (next && !ZL_GetTextExtentPoint(s, t.pEditTxt, font, true, next, &offset)) offset = 0;
      t.ScrollOffset = uint32_t(offset);
      if (placeCaret) {
        int32_t left = 0;
        if (P > next) ZL_GetTextExtentPoint(s, t.pEditTxt + next, font, true, P - next, &left);
        int32_t width = caret.right - caret.left;
        caret.left = left;
        caret.right = left + width;
        RXP_TRACE(kTraceZlc, 3, "positioning caret to %d", int(left));
      }
      EraseRectangle(s->TempDC, &all, s->colours.crBk);
      selectFont(f, font);
      int64_t x = xStart;
      for (uint32_t i = next; i < n; ++i) {
        EditCell& c = t.pEditTxt[i];
        Metrics m;
        if (!glyphDims(f, c.wch, &m)) {
          trace("ZLCEditShowLineWithHScroll : GetGlyphDims failed");
          result = 1;
          break;
        }
        bool selected = i >= t.start && i < t.finish;
        uint32_t fg = selected ? s->colours.crSelText : s->colours.crText;
        uint32_t bg = selected ? s->colours.crSelBG : s->colours.crBk;
        if (ZlcHotKeyHighlight()) fg = kHighlightText, bg = s->colours.crBk;
        g.setFgColor(s->TempDC, fg);
        g.setBkColor(s->TempDC, bg);
        if (bg != s->colours.crBk) fillCell(s->TempDC, int32_t(x), 0, m.advance, h, bg);
        // Cells that begin beyond the bitmap are measured but not drawn.
        if (x < w && f &&
            f->displayGlyphEx(s->TempDC, font, int32_t(x), yBase - int32_t(m.ascent) - line.top, c.wch, &all) != 0) {
          trace("ZLCEditShowLineWithHScroll : DisplayGlyph failed");
          result = 1;
          break;
        }
        // The caret steps over the typed cell only while it stays within the control. The unsigned
        // comparison also refuses a negative position.
        if (advanceCaret && i == P && uint32_t(caret.left + m.advance) <= uint32_t(W)) {
          caret.left += m.advance;
          caret.right += m.advance;
          RXP_TRACE(kTraceZlc, 3, "newCaretx=%d,right=%d", int(caret.left), int(caret.right));
        }
        x += m.advance;
      }
      // The bitmap already begins at the first visible cell, so the copy starts at its left edge.
      sourceX = 0;
    } else {
      EraseRectangle(s->TempDC, &all, s->colours.crBk);
      int32_t offset = int32_t(t.ScrollOffset);
      if (placeCaret) {
        int32_t width = caret.right - caret.left;
        // xCaret counts from the start of the line; subtracting the scroll offset turns it into a
        // position in the view.
        caret.left = xCaret - offset;
        caret.right = caret.left + width;
      }
      int64_t x = xStart;
      for (uint32_t i = 0; i < n && result == 0; ++i) {
        EditCell& c = t.pEditTxt[i];
        int32_t width = 0;
        Metrics m;
        const EditObject* o = c.wch == 0 ? objectOf(s, c) : nullptr;
        uint32_t cf = 0;
        if (c.wch == 0) {
          width = o ? o->width : 0;
        } else {
          cf = richFont(s, t.pEditTxt, i);
          if (!selectFont(f, cf) || !glyphDims(f, c.wch, &m)) {
            trace("ZLCEditShowLineWithHScroll GetGlyphDimss failed");
            result = 1;
            break;
          }
          width = m.advance;
        }
        if (advanceCaret && i == t.start && !(t.dwTextFlags & 0xC)) {
          trace("Advancing caret");
          caret.left += width;
          caret.right += width;
        }
        bool selected = i >= t.start && i < t.finish;
        uint32_t fg = selected ? s->colours.crSelText : c.crText;
        uint32_t bg = selected ? s->colours.crSelBG : c.crBk;
        if (ZlcHotKeyHighlight()) fg = kHighlightText, bg = s->colours.crBk;
        g.setFgColor(s->TempDC, fg);
        g.setBkColor(s->TempDC, bg);
        if (bg != s->colours.crBk) fillCell(s->TempDC, int32_t(x), 0, width, h, bg);
        if (c.wch != 0 && c.wch != 9 && f &&
            f->displayGlyphEx(s->TempDC, cf, int32_t(x), yBase - int32_t(m.ascent) - line.top, c.wch, &all) != 0) {
          trace("ZL_DisplayGlyphEx failed in ZLCEditShowLineWithHScroll");
          result = 1;
          break;
        }
        x += width;
      }
      RXP_TRACE(kTraceZlc, 3, "Caret l=%d,r=%d, control l=%d,r=%d", int(caret.left), int(caret.right),
                int(s->Rect.left), int(s->Rect.right));
      // A caret left of the view scrolls back by up to a third of the width, but not past the
      // line's start: with W = 90, offset 50 and caret -10, the step is 30, giving caret 20 and
      // offset 20. On the right the view moves just far enough: a caret ending at 97 adds 7 to the
      // offset.
      if (caret.left < 0) {
        int32_t sc = std::min(offset, W / 3);
        caret.left += sc;
        caret.right += sc;
        offset -= sc;
      } else if (caret.right > W) {
        int32_t d = caret.right - W;
        caret.left -= d;
        caret.right = W;
        offset += d;
      }
      t.ScrollOffset = uint32_t(std::max(offset, 0));
      sourceX = t.ScrollOffset;
    }
    if (result == 0)
      g.bitBlt(s->hExclusionDC, 0, line.top, W, std::min(h, H), s->TempDC, int32_t(sourceX), 0, 0xCC, nullptr);
  }
  // A failed draw returns with the caret still hidden and without setting fUpdateLocked.
  if (result != 0) return result;
  ZLCEditShowLocalCaret(s);
  s->fUpdateLocked = 1;
  return 0;
}

// ------------------------------------------------------------ wrap

int32_t TruncateLine(uint32_t code, EditCell* cells, uint32_t* cchOrig, EditCell* carry, uint32_t* cchTrunc) {
  if (!cells || !cchOrig || !carry || !cchTrunc) {
    trace("NULL POINTER PASSED IN");
    return 2;
  }
  if (code == 3) return int32_t(truncateEdit(cells, cchOrig, carry, cchTrunc));
  if (code == 1 || code == 2) return int32_t(truncateRich(cells, cchOrig, carry, cchTrunc));
  return 2;
}
