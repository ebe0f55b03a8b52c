// The edit processor's keystroke hook: a key the echo can reproduce is
// applied to the line model and drawn at once; any other goes to the host
// alone and the control waits for the host's state. Every key reaches the
// host either way.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "channels/zlc/edit/zlc_edit.h"
#include "channels/zlc/zlc_graph.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceZlc = 0x800;
void trace(const char* text) { RXP_TRACE(kTraceZlc, 2, "%s", text); }

enum : uint32_t {
  VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_SHIFT = 16, VK_CONTROL = 17, VK_MENU = 18, VK_ESCAPE = 27,
  VK_PRIOR = 33, VK_NEXT = 34, VK_END = 35, VK_HOME = 36, VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40,
  VK_INSERT = 45, VK_DELETE = 46, VK_NUMLOCK = 144, VK_LMENU = 164, VK_RMENU = 165,
};

// Without a font table each key reads as released, so the Alt and Control tests below let the key
// through.
bool down(uint32_t vk) {
  const OrvFontTable* f = zlcFont();
  return f && f->isVirtualKeyDown(uint8_t(vk));
}

bool isEdit(const EditIpState* s) { return s->ControlKind == 1; }
bool multiLine(const EditIpState* s) { return s->dwStyle & 0x4; }
// ComputeLineAttributes centres the line for bit 0x4 and right-aligns it for bit 0x8. Either way
// each typed cell moves the whole line, so the caret has to be placed afresh instead of stepped
// over one glyph.
bool aligned(const EditIpState* s) { return s->TextInfo.dwTextFlags & 0xC; }
bool altGr(const EditIpState* s) { return s->dwKbdFlags & 1; }
int32_t controlWidth(const EditIpState* s) { return s->Rect.right - s->Rect.left; }
int32_t controlHeight(const EditIpState* s) { return s->Rect.bottom - s->Rect.top; }

// Gives the key up to the host. nLockedLevel takes the count as it stood before this key is
// counted, so that assignment must stay ahead of the increase. With fSyncRequired set,
// ZLCEditProcessChar counts later keys but leaves the model alone. It returns 0 because a handover
// is a normal outcome, not an error.
int32_t handOver(EditIpState* s) {
  trace("Setting fSyncRequired in special_char.");
  s->nLockedLevel = s->nLocalCharCount;
  ZLCEdit_IncreaseLocalCharCount(s);
  s->fSyncRequired = 1;
  s->ActiveEnd = kActiveEndUnknown;
  s->fLineShown = 0;
  return 0;
}

// With altGr set, the right Alt key composes characters and must not count as Alt here.
bool leftAltOrPlainRightAlt(const EditIpState* s) {
  return down(VK_LMENU) || (down(VK_RMENU) && !altGr(s));
}

// Scrolls the control's area {0, top, width, bottom} by dy, making the
// protected surface first when absent.
bool scroll(EditIpState* s, int32_t top, int32_t bottom, int32_t dy) {
  if (!s->hExclusionDC && !ZLCEditProtectClientArea(s)) {
    trace("Error creating exclusion region");
    ZLCEditUnprotectClientArea(s);
    return false;
  }
  int32_t ox = 0, oy = 0;
  GetOffsetPointFromHostId(s->HostWindowId, &ox, &oy);
  GraphRect r{0, top, controlWidth(s), bottom};
  if (!ZLC_ScrollDC(s->hExclusionDC, &r, dy, s->colours.crBk, s->HostWindowId, ox + s->Rect.left,
                    oy + s->Rect.top)) {
    trace("ZLC_ScrollDC returned error");
    ZLCEditUnprotectClientArea(s);
    return false;
  }
  return true;
}

// Moves the caret row to the next line of height h, or scrolls the lines
// above up when it is the last visible row. Answers false on a failed scroll.
bool nextRow(EditIpState* s, int32_t nextTop, int32_t h, bool* scrolledUp) {
  EditCaretInfo& c = s->CaretInfo;
  *scrolledUp = false;
  // The test is strict: a row that would end exactly on the control's bottom edge also scrolls the
  // lines up.
  if (c.bottom + h < controlHeight(s)) {
    if (!scroll(s, nextTop, controlHeight(s), h)) return false;
    c.top = nextTop;
    c.bottom = nextTop + h;
    return true;
  }
  ZLCEditHideLocalCaret(s);
  bool ok = scroll(s, 0, c.bottom, -h);
  ZLCEditShowLocalCaret(s);
  *scrolledUp = true;
  return ok;
}

// Tells whether a cell of the line would cross the control's right edge. Anything that cannot be
// measured answers false, which means no wrap, and the drawing that follows reports its own
// failure. For a control 100 wide with 8-pixel cells from 0, twelve cells reach 96 and fit; a
// thirteenth reaches 104 and answers true.
bool wouldClip(EditIpState* s, int32_t xStart, int32_t xCaret) {
  EditTextInfo& t = s->TextInfo;
  if (t.CaretError + xCaret < 0 || t.CaretError + xStart < 0) return false;
  const OrvFontTable* f = zlcFont();
  if (!f) return false;
  uint32_t font = isEdit(s) ? ZlcEdit_controlFont(s) : 0;
  int64_t x = xStart;
  for (uint32_t i = 0; i < t.szEditTxt; ++i) {
    EditCell& c = t.pEditTxt[i];
    int32_t w = 0;
    if (c.wch == 9) {
      uint32_t tw = 0;
      // Tab stops count from the start of the line, so the alignment offset xStart is taken off
      // first.
      if (!GetTabWidthEdit(s, uint32_t(x - xStart), &tw)) return false;
      w = int32_t(tw);
    } else if (c.wch == 0 && !isEdit(s)) {
      w = c.iObject < kEditMaxObjects ? s->ObjectInfo.objects[c.iObject].width : 0;
    } else {
      uint32_t cf = isEdit(s) ? font : c.hFont;
      if (!cf) return false;
      f->selectFont(cf);
      uint32_t rows = 0;
      if (f->getGlyphDims(c.wch, &w, &rows, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) return false;
    }
    if (x + w > controlWidth(s)) {
      trace("Returning true for WouldLineRequireClipping");
      return true;
    }
    x += w;
  }
  trace("returning false");
  return false;
}

int32_t redraw(EditIpState* s, int32_t baseline, bool advance, bool place, bool ctrlAllowed);

// Splits a line that has outgrown its row: the shortened line is drawn on the old row, the model
// is refilled with the carried tail, and the tail is drawn on the next row with the caret after
// it. From then on the model holds just the new row.
int32_t wrap(EditIpState* s, int32_t baseline) {
  trace("Multiline control supports wrap and would wrap");
  EditTextInfo& t = s->TextInfo;
  uint32_t code = ZlcEdit_controlCode(s->ControlKind);
  uint32_t before = t.szEditTxt;
  // TruncateLine is given no capacity, so the buffer has room for the whole line. The minimum of
  // one cell keeps data() from being null, which TruncateLine refuses.
  std::vector<EditCell> carry(before ? before : 1);
  uint32_t carried = 0;
  int32_t rc = TruncateLine(code, t.pEditTxt, &t.szEditTxt, carry.data(), &carried);
  // The next line takes at most 200 cells; a longer tail is the host's to wrap.
  if (carried > kEditCarryCells) {
    RXP_TRACE(kTraceZlc, 1, "A wrap would carry %u cells, more than 200", unsigned(carried));
    // TruncateLine shortens the count but leaves the cells in place, so restoring the count undoes
    // the split.
    t.szEditTxt = before;
    return handOver(s);
  }
  // The old row must be drawn before the memcpy below overwrites its cells. This call also sets
  // LastLineRect, from which nextTop is taken further down.
  ZLCEditShowLine(s, t.szEditTxt, baseline, false, false);
  // A result of 0 means that a trailing space was dropped and nothing is carried, so the next row
  // starts empty.
  if (rc == 1) {
    std::memcpy(t.pEditTxt, carry.data(), size_t(carried) * sizeof(EditCell));
    t.szEditTxt = t.start = t.finish = carried;
  } else {
    t.szEditTxt = t.start = t.finish = 0;
  }
  s->ActiveEnd = 1;
  s->fLineShown = 0;
  int32_t xStart = 0, xCaret = 0;
  GraphRect line{};
  if (ComputeLineAttributes(s, &t, &xStart, &line, &xCaret) != 0) {
    trace("Call to CLA failed, going to special char");
    return handOver(s);
  }
  EditCaretInfo& c = s->CaretInfo;
  // An empty line has no ascent or descent, so top equals bottom. The caret's height and bottom
  // then stand in for the row's.
  bool empty = line.top == line.bottom;
  int32_t h = empty ? c.bottom - c.top : line.bottom - line.top;
  int32_t nextTop = empty ? c.bottom : s->LastLineRect.bottom;
  s->BaseLine = baseline + h;
  bool up = false;
  if (!nextRow(s, nextTop, h, &up)) return -1;
  int32_t drawAt = up ? baseline : baseline + h;
  if (up) s->BaseLine -= h;
  s->fLineShown = 0;
  RXP_TRACE(kTraceZlc, 2, "baseline=%ld,caret.top=%ld", long(drawAt), long(c.top));
  int32_t r = ZLCEditShowLine(s, t.szEditTxt, drawAt, true, true);
  if (r != 0) {
    trace("Show line failed");
    return handOver(s);
  }
  t.start = t.finish = t.szEditTxt;
  ZLCEdit_IncreaseLocalCharCount(s);
  return 0;
}

// Draws the line after a change to the model and settles the caret. advance says that a cell was
// just put in at start; place asks for the caret to be worked out from the layout. Each refusal
// ends in handOver, so callers can return the result as it is.
int32_t redraw(EditIpState* s, int32_t baseline, bool advance, bool place, bool ctrlAllowed) {
  if (s->nNumberOfChars >= ZLC_EDIT_MAX_LENGTH) {
    trace("Exceeded ZLC_EDIT_MAX_LENGTH in default_processing 1");
    return handOver(s);
  }
  s->nNumberOfChars += 1;
  if (leftAltOrPlainRightAlt(s)) {
    trace("going to special_char , ORV_VK_MENU down in default_processing1");
    return handOver(s);
  }
  if (down(VK_CONTROL) && !ctrlAllowed) {
    trace("Going to special char, ORV_VK_CONTROL down in dp1");
    return handOver(s);
  }
  EditTextInfo& t = s->TextInfo;
  if (aligned(s) && multiLine(s)) {
    place = true;
    // ZLCEditShowLine does not step the caret on aligned lines, so start moves past the new cell
    // before the layout is measured, not after the drawing.
    if (advance) t.start = t.finish = t.start + 1;
  }
  // The wrap test runs where the change is at the line's end. Typing at the end of three cells
  // gives a size of 4 with start still 3, which is size - 1; an aligned line has already moved
  // start to 4.
  if (multiLine(s) && t.szEditTxt > 0 &&
      (t.start == t.szEditTxt - 1 || (t.start == t.szEditTxt && aligned(s)))) {
    bool fontOk = !isEdit(s) || (s->fLogFontReady && ZlcEdit_controlFont(s));
    if (fontOk) {
      int32_t xStart = 0, xCaret = 0;
      GraphRect line{};
      int32_t rc = ComputeLineAttributes(s, &t, &xStart, &line, &xCaret);
      if (rc == kEditNoFit || (rc == 0 && wouldClip(s, xStart, xCaret))) return wrap(s, baseline);
    }
  }
  int32_t r;
  // Bit 0x80 without the multiline bit 0x4 picks the scrolling view; a multiline control wraps
  // instead.
  if ((s->dwStyle & 0x84) == 0x80) {
    trace("Showingline with hScroll");
    r = ZLCEditShowLineWithHScroll(s, baseline, advance, place);
    // start moves after the drawing because the drawing uses it to find the new cell whose width
    // the caret steps over.
    if (r == 0 && advance) t.start = t.finish = t.start + 1;
  } else {
    r = ZLCEditShowLine(s, t.szEditTxt, baseline, advance, place);
    if (r == 0 && advance && !aligned(s)) t.start = t.finish = t.start + 1;
  }
  if (r != 0) {
    trace("Show line failed");
    return handOver(s);
  }
  ZLCEdit_IncreaseLocalCharCount(s);
  return 0;
}

// Puts one character in at the caret, replacing a selection, and hands the line to redraw. The Alt
// and Control tests come before the model is touched, so a key refused there leaves the cells as
// they were. A failed allocation returns -1.
int32_t insert(EditIpState* s, uint16_t ch, int32_t baseline, bool ctrlAllowed) {
  EditTextInfo& t = s->TextInfo;
  if (s->dwEchoFlags & 0x1) {
    trace("This is a  password");
    // The typed character is replaced before anything is stored, so the model holds only the star.
    ch = '*';
  }
  // Windows reports AltGr as Control together with right Alt, so Control must not disqualify the
  // key in that case.
  if (down(VK_RMENU) && altGr(s)) ctrlAllowed = true;
  s->ActiveEnd = 1;
  if (leftAltOrPlainRightAlt(s)) {
    trace("going to special_char with ORV_VK_MENU down");
    return handOver(s);
  }
  if (down(VK_CONTROL) && !ctrlAllowed) {
    trace("Going to special_char since ORV_VK_CONTROL down");
    return handOver(s);
  }
  if (!t.pEditTxt) {
    trace("Allocating 80 character text buffer");
    t.pEditTxt = ZlcEdit_allocCells(kEditFirstBuffer);
    if (!t.pEditTxt) {
      trace("Memory allocation of text buffer failed");
      return -1;
    }
    t.szMalloc = kEditFirstBuffer;
    t.szEditTxt = t.start = t.finish = 0;
  }
  bool place = false;
  if (t.start != t.finish) {
    RXP_TRACE(kTraceZlc, 2, "Cutting text, start = %ld, finish=%ld", long(t.start), long(t.finish));
    // The cut comes before the length tests, so typing over a selection can pass in a full line.
    // With a limit of 10 and 3 of 10 cells selected, 7 remain and the new one makes 8.
    CutText(&t);
    place = true;
  }
  if (t.szEditTxt + 1 > ZLC_MAX_LINE_LENGTH) {
    trace("ZLC_MAX_LINE_LENGTH exceeded");
    return handOver(s);
  }
  // A TextLimit of 0, or one above ZLC_MAX_LINE_LENGTH, sets no limit of its own here.
  if (s->TextLimit >= 1 && s->TextLimit <= ZLC_MAX_LINE_LENGTH && t.szEditTxt + 1 > s->TextLimit) {
    trace("Exceeded text limit .. going to special_char");
    return handOver(s);
  }
  // Growing already when the new size equals szMalloc keeps a spare cell and makes room for the
  // memmove below. The old block goes to std::free, so ZlcEdit_allocCells must return memory that
  // std::free accepts.
  if (t.szEditTxt + 1 >= t.szMalloc) {
    EditCell* a = ZlcEdit_allocCells(t.szMalloc + kEditGrowth);
    if (!a) {
      trace("Error in memory reallocation");
      return -1;
    }
    std::memcpy(a, t.pEditTxt, size_t(t.szEditTxt) * sizeof(EditCell));
    std::free(t.pEditTxt);
    t.pEditTxt = a;
    t.szMalloc += kEditGrowth;
  }
  if (t.start > t.szEditTxt) t.start = t.szEditTxt;
  uint32_t at = t.start;
  // With this flag the cell under the caret is overwritten, and the line grows only at its end.
  // Otherwise the tail moves up by one: inserting at 2 in a line of 3 moves one cell to index 3.
  if (t.dwTextFlags & 0x4000) {
    if (at == t.szEditTxt) t.szEditTxt += 1;
  } else {
    uint32_t from = t.finish < at ? at : t.finish;
    if (from > t.szEditTxt) from = t.szEditTxt;
    std::memmove(t.pEditTxt + from + 1, t.pEditTxt + from, size_t(t.szEditTxt - from) * sizeof(EditCell));
    t.szEditTxt += 1;
  }
  EditCell& cell = t.pEditTxt[at];
  // Before the first local draw the cell takes the control's font and colours and the baseline is
  // measured again. Later a rich cell copies its left neighbour, so typing goes on in the same
  // format. A font of 0 is filled in by the layout code for rich cells and is not used for an edit
  // control.
  if (!s->fUpdateLocked) {
    cell = EditCell{0, ZlcEdit_controlFont(s), s->colours.crText, s->colours.crBk, 0};
    baseline = GetLineBase2(s);
    s->BaseLine = baseline;
  } else if (isEdit(s) || at == 0) {
    cell = EditCell{0, 0, s->colours.crText, s->colours.crBk, 0};
  } else {
    cell = t.pEditTxt[at - 1];
  }
  cell.wch = (t.dwTextFlags & 0x10) ? t.wchPassword : ch;
  RXP_TRACE(kTraceZlc, 3, "Adding character to index %ld", long(at));
  return redraw(s, baseline, true, place, ctrlAllowed);
}

// Splits the line at the caret. With the caret at 5 in "hello world", "hello" is drawn on the old
// row, those 5 cells are cut, and " world" becomes the model with the caret at 0.
int32_t enter(EditIpState* s, int32_t baseline) {
  EditTextInfo& t = s->TextInfo;
  EditCaretInfo& c = s->CaretInfo;
  int32_t xStart = 0, xCaret = 0;
  GraphRect line{};
  if (ComputeLineAttributes(s, &t, &xStart, &line, &xCaret) != 0) return handOver(s);
  int32_t nextTop = line.top == line.bottom ? c.bottom : line.bottom + baseline;
  ZLCEditShowLine(s, t.start, baseline, false, false);
  // The cells before the caret (and any selection) leave the model.
  uint32_t caret = t.start;
  // Setting start to 0 and finish to the far end makes CutText remove the text before the caret
  // and the selection in one cut.
  t.finish = t.finish < caret ? caret : t.finish;
  t.start = 0;
  s->fLineShown = 0;
  CutText(&t);
  s->ActiveEnd = 1;
  if (ComputeLineAttributes(s, &t, &xStart, &line, &xCaret) != 0) return handOver(s);
  bool empty = line.top == line.bottom;
  int32_t h = empty ? c.bottom - c.top : line.bottom - line.top;
  // line.top is minus the ascent, so subtracting it goes from the row's top to its baseline: 40 -
  // (-12) = 52.
  int32_t newBase = empty ? baseline + h : nextTop - line.top;
  if (newBase <= controlHeight(s)) baseline = newBase;
  bool up = false;
  if (!nextRow(s, nextTop, h, &up)) return -1;
  if (up) baseline -= h;
  s->BaseLine = GetLineBase(s);
  return redraw(s, baseline, false, true, false);
}

}  // namespace

// Checks whether the echo may act, lines the model up with the host's caret, then dispatches on
// the virtual key. It returns 0 both for a drawn key and for one handed over; -1 comes from a
// failed allocation or a failed scroll to the next row.
int32_t ZLCEditProcessChar(void* context, const ZlcKeyEvent* e, uint32_t size) {
  auto* s = static_cast<EditIpState*>(context);
  if (!s || !e || size <= 12) {
    trace("Invalid parameters");
    return 0;
  }
  if (!s->fActive || !s->CaretInfo.fVisible) {
    trace("IP not active or caret not visible");
    return 0;
  }
  if (s->fSyncRequired) {
    ZLCEdit_IncreaseLocalCharCount(s);
    trace("fSyncRequired flag is true .... bailing");
    return 0;
  }
  EditTextInfo& t = s->TextInfo;
  if (!s->fLogFontReady || !s->fControlReady || !s->CaretInfo.fReady) {
    trace("got to special_char via initial IF.");
    return handOver(s);
  }
  uint16_t ch = e->kind ? uint16_t(e->unit) : 0;
  uint32_t vk = e->virtualKey;
  if (!e->kind && altGr(s) && down(VK_RMENU)) {
    trace("Not dealing with this one");
    return 0;
  }
  if (t.start == t.finish) {
    int32_t xStart = 0, xCaret = 0;
    GraphRect line{};
    if (ComputeLineAttributes(s, &t, &xStart, &line, &xCaret) != 0) {
      trace("failed");
      return handOver(s);
    }
    if (!s->fUpdateLocked) {
      // Keeps the gap between the caret as given and the caret as measured, and drawing adds it to
      // each position. A caret at 43 that measures as 40 gives 3, so the line is drawn 3 pixels
      // further right and meets the text already there.
      t.CaretError = s->CaretInfo.left - xCaret;
      if (t.CaretError < 0 && s->CaretInfo.hBitmap > 1) t.CaretError = 0;
    }
  } else if (!s->fUpdateLocked) {
    if (!(aligned(s) && !(s->dwStyle & 0x2))) t.CaretError = 0;
  }
  // Once the echo has drawn, fUpdateLocked is set and the stored baseline is reused, because wrap
  // and enter move it along with the row.
  int32_t baseline = s->fUpdateLocked ? s->BaseLine : (s->BaseLine = GetLineBase(s));
  uint32_t code = ZlcEdit_controlCode(s->ControlKind);
  bool ctrl = down(VK_CONTROL), shift = down(VK_SHIFT);
  bool legacy = isEdit(s) && ctrl && (s->dwEchoFlags & 0x4000);
  // The helpers change the cells and both selection ends and answer whether they could. Success
  // redraws with the caret placed afresh, and failure hands the key over.
  auto moved = [&](bool ok) { return ok ? redraw(s, baseline, false, true, true) : handOver(s); };
  switch (vk) {
    case VK_BACK:
      if (!t.pEditTxt) return handOver(s);
      if (isEdit(s) && ctrl && !(s->dwEchoFlags & 0x4000)) {
        trace("Control key down with ORV_VK_BACK in edit control");
        return insert(s, 2, baseline, true);
      }
      if (t.finish > t.szEditTxt) t.finish = t.szEditTxt;
      if (legacy)
        return moved(ZLC_Adv_Edit_BackWithCtrlSingleLineLegacy(t.pEditTxt, &t.szEditTxt, &t.start, &t.finish, shift,
                                                              true, &s->ActiveEnd));
      return moved(ZLC_Adv_Edit_MoveCaretBack(code, t.pEditTxt, &t.szEditTxt, &t.start, &t.finish, ctrl, shift,
                                              true, &s->ActiveEnd));
    case VK_TAB:
      if (!s->fTabInfoReady) {
        trace("Tab info not ready, going to special char");
        return handOver(s);
      }
      if (shift) {
        trace("Shift is down in tab processing");
        return handOver(s);
      }
      // Under this rule a plain tab is not text, and Control+Tab is. That is why the insert below
      // allows Control.
      if (s->TabInfo.TabRules == 4 && !ctrl) {
        trace("ORV_VK_CONTROL not down, ignoring tab");
        return handOver(s);
      }
      if (s->TabInfo.TabRules == 1) {
        trace("Ignoring tab for this control");
        return handOver(s);
      }
      return insert(s, 9, baseline, true);
    case VK_RETURN:
      if (multiLine(s)) return enter(s, baseline);
      trace("ORV_VK_RETURN in single line control.Going to special_char");
      return handOver(s);
    // Modifier, Windows and menu keys and Insert change no text, so they are neither counted nor
    // handed over, and the echo keeps running.
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_INSERT:
    case 91:
    case 92:
    case 93:
    case 160:
    case 161:
    case 162:
    case 163:
    case 164:
      return 0;
    case VK_ESCAPE:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_UP:
    case VK_DOWN:
      trace("got to special_char via switch/case");
      return handOver(s);
    case VK_END:
    case VK_HOME: {
      bool ok = vk == VK_END
                    ? ProcessEndKey(t.pEditTxt, t.szEditTxt, &t.start, &t.finish, ctrl, shift, &s->ActiveEnd)
                    : ProcessHomeKey(t.pEditTxt, t.szEditTxt, &t.start, &t.finish, ctrl, shift, &s->ActiveEnd);
      // Control is not allowed here, so Control+Home and Control+End end in a handover inside
      // redraw.
      return ok ? redraw(s, baseline, false, true, false) : handOver(s);
    }
    case VK_LEFT:
      if (!t.pEditTxt) return handOver(s);
      if (t.start == 0) {
        trace("ORV_VK_LEFT - Left border, nothing to do");
        return handOver(s);
      }
      if (legacy)
        return moved(ZLC_Adv_Edit_BackWithCtrlSingleLineLegacy(t.pEditTxt, &t.szEditTxt, &t.start, &t.finish, shift,
                                                              false, &s->ActiveEnd));
      return moved(ZLC_Adv_Edit_MoveCaretBack(code, t.pEditTxt, &t.szEditTxt, &t.start, &t.finish, ctrl, shift,
                                              false, &s->ActiveEnd));
    case VK_RIGHT:
      if (!t.pEditTxt) return handOver(s);
      if (t.finish >= t.szEditTxt) {
        trace("ORV_VK_RIGHT - Right border, nothing to do");
        return handOver(s);
      }
      if (legacy)
        return moved(ZLC_Adv_Edit_ForwardWithCtrlSingleLineLegacy(t.pEditTxt, t.szEditTxt, &t.start, &t.finish,
                                                                 shift, &s->ActiveEnd));
      return moved(ZLC_Adv_Edit_MoveCaretForward(code, t.pEditTxt, &t.szEditTxt, &t.start, &t.finish, ctrl, shift,
                                                 false, &s->ActiveEnd));
    case VK_DELETE:
      if (!t.pEditTxt) return handOver(s);
      if (t.finish > t.szEditTxt) t.finish = t.szEditTxt;
      // The handler's answer is not used: the line is redrawn whatever it did.
      DeleteKeyHandler(code, t.pEditTxt, &t.szEditTxt, &t.start, &t.finish, ctrl, false, &s->ActiveEnd);
      return redraw(s, baseline, false, true, true);
    case VK_NUMLOCK:
      ZlcToggleNumLock();
      return 0;
    case VK_RMENU:
      if (altGr(s)) {
        trace("Right hand Alt key was pressed with AltGr keyboard");
        ZLCEdit_IncreaseLocalCharCount(s);
        return 0;
      }
      trace("Right hand Alt key was pressed with NO AltGr keyboard");
      return handOver(s);
    default:
      // The codes 112 to 135 are F1 to F24.
      if (vk >= 112 && vk <= 135) {
        trace("got to special_char via switch/case");
        return handOver(s);
      }
      return insert(s, ch, baseline, false);
  }
}
