// The edit-control processor's life and its host records: while the echo
// has drawn over the control, the host's descriptions (which lag behind the
// echo) go to pending copies; once the host has answered every ping the
// echo goes and the pending state is adopted.

#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "channels/zlc/edit/zlc_edit.h"
#include "channels/zlc/zlc_graph.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceZlc = 0x800;
void trace(const char* text) { RXP_TRACE(kTraceZlc, 2, "%s", text); }

// Counts down in ZlcEdit_allocCells: with 3, two allocations succeed, the third returns null, and
// the counter then rests at 0, where nothing fails.
int gFailCountdown = 0;
EditIpState* gLoaded = nullptr;

// Host coordinates far outside any session would overflow the caret's and
// the layout's arithmetic: such a record is dropped.
constexpr int32_t kMaxCoordinate = 1 << 20;
// Accepts values from -1048576 to 1048576 inclusive, so the difference of two accepted coordinates
// is at most 2097152 and fits an int32_t. It does not check that left lies before right or top
// above bottom.
bool saneRect(const GraphRect& r) {
  for (int32_t v : {r.left, r.top, r.right, r.bottom})
    if (v < -kMaxCoordinate || v > kMaxCoordinate) {
      RXP_TRACE(kTraceZlc, 1, "Rectangle coordinate %d is out of range, record dropped", int(v));
      return false;
    }
  return true;
}
// Wire colours are blue, green, red, reserved.
uint32_t wireColour(const uint8_t* p) { return uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16 | 1u << 24; }

// While this holds, the record handlers write to the pending copies and leave the live state the
// echo works on alone. ZLCEditPingTimerProc clears the flag.
bool locked(const EditIpState* s) { return s->fUpdateLocked != 0; }
bool isEditControl(const EditIpState* s) { return s->ControlKind == 1; }

// Resetting the whole struct along with the array keeps the counts from outliving their cells, and
// makes a second call harmless because the pointer is then null.
void freeText(EditTextInfo& t) {
  std::free(t.pEditTxt);
  t = EditTextInfo{};
}

// Values 0 and 1 of hBitmap are markers rather than pointers, so a bitmap is destroyed only for
// code 2 and a larger value. Code itself is left alone, so callers must run this before they
// overwrite Code, or the bitmap is no longer recognised as owned.
void destroyCaretBitmap(EditCaretInfo& c) {
  if (c.Code == 2 && c.hBitmap > 1) {
    auto* bitmap = reinterpret_cast<GBitmap*>(c.hBitmap);
    zlcGraph().bitmapDestroy(&bitmap);
  }
  c.hBitmap = 0;
}

void killPingTimer(EditIpState* s) {
  if (s->hPingTimer) ZlcKillTimer(s->hPingTimer);
  s->hPingTimer = nullptr;
}

void pingTimerProc(void* data, TimerHandle, uint32_t) {
  auto* s = static_cast<EditIpState*>(data);
  // Clearing the handle first keeps killPingTimer, which ZLCEditPingTimerProc calls, from killing
  // a timer that has already expired.
  s->hPingTimer = nullptr;  // one-shot: the service has forgotten it
  ZLCEditPingTimerProc(s);
}

// The handle is overwritten without a look at the old one, so callers first kill the running timer
// or check that there is none. If no timer can be had, the handle stays null and the sync waits
// for another trigger.
void startPingTimer(EditIpState* s, uint32_t ms) {
  s->hPingTimer = ZlcSetTimer(ms, pingTimerProc, s, 0);
  if (!s->hPingTimer) trace("ZlcEditPingAck - ZlcSetTimer returned 0.");
}

// Stands in until the host sends a font. The height is taken from the live caret, so the caret
// rectangle must be set first: a caret from top 4 to bottom 20 gives height 16. Clearing
// ControlFont drops the handle made from the previous log font.
void defaultFont(EditIpState* s) {
  s->ControlFont = 0;
  std::memset(s->LogFont, 0, kZlcLogFontSize);
  base::storeLe32(s->LogFont, uint32_t(s->CaretInfo.bottom - s->CaretInfo.top));
  base::storeLe32(s->LogFont + 16, 400);
  s->LogFont[26] = 1;
  s->fLogFontReady = 1;
}

void setActiveEnd(EditIpState* s, uint32_t flags) {
  // Bit 0x80 wins when both bits are set; with neither, the active end of the selection is
  // recorded as unknown.
  s->ActiveEnd = (flags & 0x80) ? 1 : (flags & 0x100) ? 2 : kActiveEndUnknown;
}

// When adoption fails the live text is still the old one, so ActiveEnd is left matching it.
void adoptEditText(EditIpState* s) {
  if (!ZlcEdit_adoptPendingText(s)) return;
  setActiveEnd(s, s->TextInfo.dwTextFlags);
}

// ------------------------------------------------------------ records

void changeCaret(EditIpState* s, const uint8_t* p) {
  trace("ChangeCaret Entry");
  GraphRect r = zlcReadRect(p + 2);
  if (!saneRect(r)) return;
  uint32_t code = base::loadLe32(p + 18);
  RXP_TRACE(kTraceZlc, 2, "Received caret code = %d", int(code));
  // A custom caret is exempt because its size comes from the stored custom bitmap data and not
  // from this rectangle.
  if (code != 2 && r.top == r.bottom) {
    trace("ZLCEditChangeCaret: Attempt to set Zero caret!");
    return;
  }
  // Caret positions are kept relative to the control: a host left of 110 in a control at 100 is
  // stored as 10. ZLCEditShowLocalCaret adds the origin back.
  int32_t x = r.left - s->Rect.left, y = r.top - s->Rect.top;
  // LastKnownHostCaret is what ZLCEditPingTimerProc restores after the echo, so each pending caret
  // is copied there too. The caret DC comes from the live caret, as the pending one is not given a
  // DC here.
  auto recordPending = [&] {
    s->PendingCaretInfo.fVisible = 1;
    s->PendingCaretInfo.fReady = 1;
    s->LastKnownHostCaret = s->PendingCaretInfo;
    s->LastKnownHostCaret.hCaretDC = s->CaretInfo.hCaretDC;
  };
  EditCaretInfo& c = s->CaretInfo;
  if (code == 2) {
    trace("Entering change caret custom!");
    int32_t w = s->CustomCaretInfo.width, h = s->CustomCaretInfo.height;
    if (locked(s)) {
      trace("Area locked, setting pending caret");
      // No bitmap is built while locked. The pending copy therefore owns nothing, and
      // ZLCEditPingTimerProc creates the bitmap when it adopts code 2.
      s->PendingCaretInfo.hBitmap = 0;
      s->PendingCaretInfo.Code = 2;
      s->PendingCaretInfo.left = x, s->PendingCaretInfo.top = y;
      s->PendingCaretInfo.right = x + w, s->PendingCaretInfo.bottom = y + h;
      recordPending();
      return;
    }
    // The shown caret was created from the current bitmap, so it has to be destroyed before that
    // bitmap is.
    if (c.fReady && c.fVisible) ZLCEditHideLocalCaret(s);
    destroyCaretBitmap(c);
    c.hBitmap = CreateBitmapFromCustomCaretInfoEdit(s);
    // Without a bitmap the caret falls back to code 0 with hBitmap 0, a solid caret of the same
    // size, and destroyCaretBitmap will find nothing to free.
    c.Code = c.hBitmap ? 2 : 0;
    c.left = x, c.top = y, c.right = x + w, c.bottom = y + h;
    c.fVisible = c.fReady = 1;
    s->PendingCaretInfo.fReady = 0;
    s->LastKnownHostCaret = c;
    ZLCEditShowLocalCaret(s);
    if (!s->fLogFontReady) defaultFont(s);
    return;
  }
  if (locked(s)) {
    trace("ChangeCaret - setting pending caret");
    // Any code other than 0 and 2 gives the grey caret; code 1, for instance, stores hBitmap 1 and
    // Code 1.
    s->PendingCaretInfo.hBitmap = code != 0 ? 1 : 0;
    s->PendingCaretInfo.Code = code;
    s->PendingCaretInfo.left = x, s->PendingCaretInfo.top = y;
    s->PendingCaretInfo.right = r.right - s->Rect.left, s->PendingCaretInfo.bottom = r.bottom - s->Rect.top;
    recordPending();
    return;
  }
  if (c.fReady && c.fVisible) ZLCEditHideLocalCaret(s);
  c.left = x, c.top = y, c.right = r.right - s->Rect.left, c.bottom = r.bottom - s->Rect.top;
  c.fVisible = c.fReady = 1;
  if (c.Code == 2) trace("Freeing previous bitmap");
  // Must precede the assignment to Code below, which decides whether the old hBitmap is an owned
  // bitmap.
  destroyCaretBitmap(c);
  c.hBitmap = code != 0 ? 1 : 0;
  c.Code = code;
  s->PendingCaretInfo.fReady = 0;
  // Copied before the caret is shown, so the copy carries no live caret handle.
  s->LastKnownHostCaret = c;
  RXP_TRACE(kTraceZlc, 2, "ChangeCaret - setting active caret,l=%d,t=%d,r=%d,b=%d", int(c.left), int(c.top),
            int(c.right), int(c.bottom));
  ZLCEditShowLocalCaret(s);
  // Comes after the caret rectangle is stored, since the default font takes its height from it.
  if (!s->fLogFontReady) defaultFont(s);
  UpdateEmbeddedObjectLocations(s);
  LoadEmbeddedObjectImagesFromShadowDC(s);
}

void destroyCaret(EditIpState* s) {
  trace("ZLCEditDestroyCaret Entry");
  if (locked(s)) {
    // Ready but not visible is how the pending state says that the host wants no caret. The copy
    // in LastKnownHostCaret makes the next sync leave the caret hidden.
    s->PendingCaretInfo.fVisible = 0;
    s->PendingCaretInfo.fReady = 1;
    s->LastKnownHostCaret = s->PendingCaretInfo;
    s->LastKnownHostCaret.hCaretDC = s->CaretInfo.hCaretDC;
    return;
  }
  EditCaretInfo& c = s->CaretInfo;
  if (c.fReady && c.fVisible) ZLCEditHideLocalCaret(s);
  destroyCaretBitmap(c);
  c.fVisible = 0;
  c.fReady = 1;
  s->PendingCaretInfo.fReady = 0;
  s->LastKnownHostCaret = c;
}

void setColours(EditIpState* s, const uint8_t* p) {
  // The first four values are converted to colours. The last two are kept as raw 32-bit words,
  // with extra1 read from offset 22 and extra2 from offset 18.
  EditColours c{wireColour(p + 2),   wireColour(p + 6),        wireColour(p + 10),
                wireColour(p + 14), base::loadLe32(p + 22), base::loadLe32(p + 18)};
  if (locked(s)) {
    s->pendingColours = c;
    s->fPendingColorsReady = 1;
  } else {
    s->colours = c;
    s->fColorsReady = 1;
  }
}

// Yields 0 when there is no font table, so cells can still be filled without a font engine.
uint32_t cellFont(EditIpState* s) {
  const OrvFontTable* f = zlcFont();
  return f ? f->createFontIndirect(s->LogFont, s->LangId, s->FontArg, 0) : 0;
}

// New cells take the live colours and object index 0. Runs of their own font and colours are laid
// over them later by changeAttr.
void fillCell(EditIpState* s, EditCell& cell, uint16_t ch, uint32_t font) {
  cell = EditCell{ch, font, s->colours.crText, s->colours.crBk, 0};
}

void textInfo(EditIpState* s, const uint8_t* p, uint16_t n) {
  trace("ZLCEditTextInfo Entry");
  uint32_t flags = base::loadLe32(p + 2);
  uint16_t count = base::loadLe16(p + 6);
  uint16_t offset = base::loadLe16(p + 22);
  // The text must lie inside the record before anything is taken from it.
  if ((flags & 0x1) && uint32_t(offset) + 2u * count > n) {
    RXP_TRACE(kTraceZlc, 1, "Text of %u characters at %u runs past the %u-byte record, dropped", unsigned(count),
              unsigned(offset), unsigned(n));
    return;
  }
  EditTextInfo& t = s->PendingTextInfo;
  if (flags & 0x1) {
    trace("Text present in packet");
    // An empty text still gets an array of 10 cells, so the pending pointer is non-null and
    // adoption builds a live array as well.
    uint32_t cells = count ? count : 10;
    EditCell* a = ZlcEdit_allocCells(cells);
    if (!a) {
      // The previous pending text stays whole: never a count without cells.
      trace("Memory allocation failed in ZlcEditTextInfo");
      return;
    }
    // Read straight from the record because t.wchPassword still holds the previous value until
    // further down. With flag 0x10 each cell stores this character instead of the real one.
    uint16_t password = base::loadLe16(p + 14);
    uint32_t font = cellFont(s);
    for (uint32_t i = 0; i < count; ++i)
      fillCell(s, a[i], (flags & 0x10) ? password : base::loadLe16(p + offset + 2 * i), font);
    // The old array goes only once the new one is filled, so a failed allocation above loses
    // nothing.
    std::free(t.pEditTxt);
    t.pEditTxt = a;
    t.szMalloc = cells;
    t.szEditTxt = count;
    s->TextLimit = base::loadLe16(p + 8);
  }
  // These fields are taken even when the record has no text: the cells then stay and just the
  // selection, flags and scroll position move. The selection is not checked against the text
  // length here; ZlcEdit_adoptPendingText clamps it.
  t.dwTextFlags = flags;
  t.start = base::loadLe16(p + 10);
  t.finish = base::loadLe16(p + 12);
  t.wchPassword = base::loadLe16(p + 14);
  t.ScreenStartIndex = base::loadLe16(p + 18);
  t.ScrollOffset = base::loadLe16(p + 20);
  t.CaretError = 0;
  RXP_TRACE(kTraceZlc, 2, "Start=%d,Finish=%d,NoChars=%ld", int(t.start), int(t.finish), long(t.szEditTxt));
  // The two kinds use different flags. An edit control's text is complete at once and marked
  // fPendingReady. For other kinds fTextReady says that the text has come, and changeAttr sets
  // fPendingReady when the attributes follow.
  if (locked(s)) {
    trace("Control is locked");
    if (isEditControl(s))
      t.fPendingReady = 1;
    else
      t.fTextReady = 1;
    return;
  }
  if (isEditControl(s)) {
    t.fPendingReady = 1;
    adoptEditText(s);
    return;
  }
  t.fTextReady = 1;
  // The handle is tested first because startPingTimer would overwrite that of a running timer.
  if (t.szEditTxt == 0 && !s->hPingTimer) startPingTimer(s, 200);
}

void positiveDelta(EditIpState* s, const uint8_t* p) {
  trace("ZlcEditPositiveDeltaPacket Entry");
  EditTextInfo& t = s->PendingTextInfo;
  uint16_t ch = base::loadLe16(p + 2);
  uint32_t index = base::loadLe16(p + 4);
  uint32_t flags = base::loadLe32(p + 6);
  bool replace = p[18] != 0;
  // An index equal to the length is valid and means append.
  if (index > t.szEditTxt) {
    RXP_TRACE(kTraceZlc, 1, "Char index %d in packet is out of range, 0 <= Index <= %d", int(index),
              int(t.szEditTxt));
    return;
  }
  // A replacement at the end has no cell to replace: it appends.
  bool grows = !replace || index == t.szEditTxt;
  // Growth starts while there are still fewer than 10 spare cells: 45 characters in 50 cells give
  // 50 < 55, so the array goes to 60. A pending text with no array starts with 10 cells. If the
  // allocation fails, the delta is dropped and the pending text stays as it was.
  if (grows && (!t.pEditTxt || t.szMalloc < t.szEditTxt + kEditGrowth)) {
    uint32_t cells = t.szMalloc + kEditGrowth;
    if (cells < t.szEditTxt + 1) cells = t.szEditTxt + kEditGrowth;
    RXP_TRACE(kTraceZlc, 2, "Allocating memory for %d chars in PositiveDeltaPacket", int(cells));
    EditCell* a = ZlcEdit_allocCells(cells);
    if (!a) {
      trace("Error allocating memory for new buffer in PositiveDeltaPacket");
      return;
    }
    if (t.pEditTxt) std::memcpy(a, t.pEditTxt, size_t(t.szEditTxt) * sizeof(EditCell));
    std::free(t.pEditTxt);
    t.pEditTxt = a;
    t.szMalloc = cells;
  }
  if (grows) {
    // Opens a gap at the index: inserting at 1 in a text of 2 cells moves one cell from 1 to 2.
    // For an append the count is 0 and nothing moves.
    std::memmove(t.pEditTxt + index + 1, t.pEditTxt + index, size_t(t.szEditTxt - index) * sizeof(EditCell));
    t.szEditTxt += 1;
  }
  // This record has no password character of its own, so a masked cell uses the one kept from the
  // last text record.
  fillCell(s, t.pEditTxt[index], (flags & 0x10) ? t.wchPassword : ch, cellFont(s));
  t.start = base::loadLe16(p + 10);
  t.finish = base::loadLe16(p + 12);
  t.dwTextFlags = flags;
  t.ScreenStartIndex = base::loadLe16(p + 14);
  RXP_TRACE(kTraceZlc, 2, "+ve delta, start=%d,finish=%d,flags=%d", int(t.start), int(t.finish), int(flags));
  if (locked(s)) {
    if (isEditControl(s))
      t.fPendingReady = 1;
    else
      t.fTextReady = 1;
  } else if (!isEditControl(s)) {
    // For the other control kinds just the selection goes live at once; the changed cells stay in
    // the pending text.
    s->TextInfo.start = t.start;
    s->TextInfo.finish = t.finish;
  } else {
    t.fPendingReady = 1;
    adoptEditText(s);
  }
}

void negativeDelta(EditIpState* s, const uint8_t* p) {
  trace("ZlcEditNegativeDeltaPacket Entry");
  EditTextInfo& t = s->PendingTextInfo;
  uint32_t index = base::loadLe16(p + 6);
  if (index > t.szEditTxt) {
    trace("Character index is outside range");
    return;
  }
  // Keeps the step below from turning index 0 of an empty text into a huge unsigned value.
  if (t.szEditTxt == 0 || !t.pEditTxt) return;
  // An index one past the end deletes the last cell: with 5 characters, index 5 becomes 4 and the
  // move below then covers 5 - 4 - 1 = 0 cells.
  if (index == t.szEditTxt) index -= 1;
  RXP_TRACE(kTraceZlc, 2, "Character index to delete is %d", int(index));
  std::memmove(t.pEditTxt + index, t.pEditTxt + index + 1, size_t(t.szEditTxt - index - 1) * sizeof(EditCell));
  t.szEditTxt -= 1;
  t.dwTextFlags = base::loadLe32(p + 2);
  t.start = base::loadLe16(p + 8);
  t.finish = base::loadLe16(p + 10);
  t.ScreenStartIndex = base::loadLe16(p + 12);
  t.ScrollOffset = base::loadLe16(p + 14);
  if (locked(s)) {
    if (isEditControl(s))
      t.fPendingReady = 1;
    else
      t.fTextReady = 1;
  } else if (!isEditControl(s)) {
    s->TextInfo.start = t.start;
    s->TextInfo.finish = t.finish;
  } else {
    trace("Copy pending to real");
    t.fPendingReady = 1;
    adoptEditText(s);
  }
}

void changeAttr(EditIpState* s, const uint8_t* p, uint16_t n) {
  uint32_t runs = p[2];
  uint32_t at = base::loadLe16(p + 4);
  RXP_TRACE(kTraceZlc, 2, "ZLCEditChangeAttr %d", int(runs));
  // Each run takes 108 bytes, so 2 runs at offset 8 need a record of at least 8 + 216 = 224 bytes.
  if (at + runs * 108u > n) {
    RXP_TRACE(kTraceZlc, 1, "%u attribute runs at %u run past the %u-byte record, dropped", unsigned(runs),
              unsigned(at), unsigned(n));
    return;
  }
  // An unlocked edit control has already had its text adopted, so its live cells are changed
  // directly. In the other cases the runs go to the pending text and reach the screen model by
  // adoption.
  EditTextInfo& t = (!locked(s) && isEditControl(s)) ? s->TextInfo : s->PendingTextInfo;
  const OrvFontTable* f = zlcFont();
  for (uint32_t r = 0; r < runs; ++r) {
    const uint8_t* run = p + at + 108 * r;
    uint32_t first = base::loadLe16(run + 102), last = base::loadLe16(run + 104);
    // Both ends of a run are inclusive, so last must be below the length. A run that does not fit
    // the current text is skipped on its own and the remaining runs still apply.
    if (!t.pEditTxt || first >= t.szEditTxt || first > last || last >= t.szEditTxt) continue;
    uint8_t lf[kZlcLogFontSize];
    ZlcCopyLogFont(run, lf);
    uint32_t font = f ? f->createFontIndirect(lf, s->LangId, s->FontArg, 0) : 0;
    for (uint32_t i = first; i <= last; ++i) {
      // Font and colours change but the character and object index of the cell are kept.
      t.pEditTxt[i].hFont = font;
      t.pEditTxt[i].crText = wireColour(run + 92);
      t.pEditTxt[i].crBk = wireColour(run + 96);
    }
  }
  s->PendingTextInfo.fPendingReady = 1;
  if (isEditControl(s)) return;
  if (locked(s)) {
    trace("ZLCEditChangeAttr - fUpdateLocked, PingTimer will copy data.");
    return;
  }
  // Attributes complete a text that was sent before them; without that text there is nothing to
  // adopt.
  if (!s->PendingTextInfo.fTextReady) {
    trace("ZLCEditChangeAttr - framing error, fTextReady==FALSE for RichEdit control.");
    return;
  }
  ZlcEdit_adoptPendingText(s);
}

void customCaret(EditIpState* s, const uint8_t* p, uint16_t n) {
  trace("ZLCEdit_NewCustomCaretBitmap Entry");
  uint16_t width = base::loadLe16(p + 2), height = base::loadLe16(p + 4), bytes = base::loadLe16(p + 6);
  EditCustomCaret& c = s->CustomCaretInfo;
  // Width and height are kept, so a later custom caret still has its old size, but with no bits
  // CreateBitmapFromCustomCaretInfoEdit returns 0 and the caret is drawn solid.
  if (bytes == 0) {
    trace("Error, data byte count in custom caret bmp packet is 0");
    std::free(c.pBits);
    c.pBits = nullptr;
    c.cbBits = 0;
    return;
  }
  // Rows stay inside the record and the allocation, and a row's pixels inside
  // its 16-bit word: a record that breaks any of them is dropped whole.
  if (8u + 4u * height > n || uint32_t(bytes) < 2u * height || width > kZlcCustomCaretMaxWidth) {
    RXP_TRACE(kTraceZlc, 1, "Custom caret of %ux%u and %u bytes does not fit its %u-byte record, dropped",
              unsigned(width), unsigned(height), unsigned(bytes), unsigned(n));
    return;
  }
  // Zeroed memory matters when the byte count exceeds two per row, as the loop below does not
  // write the rest.
  auto* bits = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (!bits) {
    trace("host_malloc returned NULL in ZLCEdit_NewCustomCaretBitmap");
    return;
  }
  std::free(c.pBits);
  c.pBits = bits;
  c.width = width, c.height = height, c.cbBits = bytes;
  RXP_TRACE(kTraceZlc, 2, "New bitmap, width=%d, height=%d, ByteCount=%d", int(width), int(height), int(bytes));
  for (uint32_t r = 0; r < height; ++r) {
    // Rows are stored in reverse order and cut to their low 16 bits. With 16 rows, wire row 0
    // lands at byte 30 and row 15 at byte 0. The visible caret does not change here; its bitmap is
    // built from these bits at the next custom caret or sync.
    uint32_t word = base::loadLe32(p + 8 + 4 * r);
    base::storeLe16(bits + 2 * (height - 1 - r), uint16_t(word));
  }
}

// The smallest record of each type: its fixed fields.
uint16_t recordSize(uint8_t type) {
  // Indexed by record type; 0 marks a type that ZLCIPData_Edit refuses. The handlers read their
  // fixed fields without further length checks, so one that reads further needs a larger entry
  // here: type 6 reads p[18] and therefore needs 19 bytes.
  static const uint16_t kSizes[14] = {0, 22, 2, 18, 26, 24, 19, 16, 11, 6, 6, 2, 2, 8};
  return type < 14 ? kSizes[type] : 0;
}

// ------------------------------------------------------------ procedures

int32_t setProc(void*, uint32_t, void*) {
  trace("ZLCIPSet_Edit Entry");
  // Nothing can be set on this processor; 4 is also what ZLCIPQuery_Edit returns for a code it
  // does not know.
  return 4;
}

const ZlcIpProcTable kEditProcs = {ZLCIPStart_Edit, ZLCIPStop_Edit, ZLCIPData_Edit,
                                   ZLCIPQuery_Edit, setProc,        ZLCStdHook_Edit};

}  // namespace

void ZlcEdit_failAllocation(int countdown) { gFailCountdown = countdown; }

EditCell* ZlcEdit_allocCells(uint32_t count) {
  if (gFailCountdown > 0 && --gFailCountdown == 0) return nullptr;
  // At least one cell is requested, so a null result means failure and never just an empty text.
  return static_cast<EditCell*>(std::calloc(count ? count : 1, sizeof(EditCell)));
}

bool ZlcEdit_adoptPendingText(EditIpState* s) {
  const EditTextInfo& p = s->PendingTextInfo;
  EditCell* a = nullptr;
  if (p.pEditTxt) {
    // The live text gets its own array with the pending capacity, because the echo and the host's
    // deltas go on changing their copies independently.
    a = ZlcEdit_allocCells(p.szMalloc);
    if (!a) {
      // The live text stays as it was; nothing is echoed over it until a
      // later adoption succeeds.
      trace("Error allocating memory");
      s->fSyncRequired = 1;
      return false;
    }
    std::memcpy(a, p.pEditTxt, size_t(p.szEditTxt) * sizeof(EditCell));
  }
  std::free(s->TextInfo.pEditTxt);
  // For a moment both structs point to the pending array. The next line must follow at once, or
  // the same memory would be freed twice.
  s->TextInfo = p;
  s->TextInfo.pEditTxt = a;
  if (!a) s->TextInfo.szEditTxt = s->TextInfo.szMalloc = 0;
  // Brings the host's selection into the text and into order. With 3 characters, start 7 and
  // finish 5 both become 3; with 10 characters, start 8 and finish 5 become 5 and 5.
  if (s->TextInfo.start > s->TextInfo.szEditTxt) s->TextInfo.start = s->TextInfo.szEditTxt;
  if (s->TextInfo.finish > s->TextInfo.szEditTxt) s->TextInfo.finish = s->TextInfo.szEditTxt;
  if (s->TextInfo.start > s->TextInfo.finish) s->TextInfo.start = s->TextInfo.finish;
  RXP_TRACE(kTraceZlc, 2, "New LiveText buffer has szMalloc=%d,szEditTxt=%d", int(s->TextInfo.szMalloc),
            int(s->TextInfo.szEditTxt));
  return true;
}

int32_t ZLCIPLoad_Edit(ZlcIpInitData* init, const ZlcIpProcTable** table) {
  trace("Entering ZLCIPLoad_Edit");
  if (!init || !table) return -1;
  init->ipMajor = 1;
  init->ipMinor = 0;
  // Engines up to 1.1 are accepted, including any 0.x; 1.2 and 2.0 are refused. The processor's
  // own version has been written by then, so the caller gets it even on refusal.
  if (init->engineMajor > 1 || (init->engineMajor == 1 && init->engineMinor > 1)) return -1;
  trace("About to allocate private data");
  // Zeroed memory is the idle state: not active, no arrays, no handles. The stop and free paths
  // depend on null meaning that nothing is held.
  auto* s = static_cast<EditIpState*>(std::calloc(1, sizeof(EditIpState)));
  if (!s) {
    trace("Error allocating memory for edit control IP in Load");
    return -1;
  }
  trace("About to assign call table addr");
  init->context = s;
  init->ipId = kEditIpId;
  *table = &kEditProcs;
  gLoaded = s;
  return 0;
}

int32_t ZLCIPUnload_Edit(void* context) {
  trace("ZLCIPUnload_Edit Entry");
  auto* s = static_cast<EditIpState*>(context);
  if (!s) return 0;
  // An unload without a stop releases what a stop would have.
  if (s->fActive) ZLCIPStop_Edit(s, nullptr, 0);
  freeText(s->TextInfo);
  freeText(s->PendingTextInfo);
  // Needed even after a stop, since ZLCIPData_Edit accepts custom caret records while the
  // processor is inactive.
  std::free(s->CustomCaretInfo.pBits);
  // A context loaded later may have taken this place and must stay reachable.
  if (gLoaded == s) gLoaded = nullptr;
  std::free(s);
  return 0;
}

void* Zlc_editContext() { return gLoaded; }

int32_t ZLCIPStart_Edit(void* context, const uint8_t* p, uint16_t n) {
  auto* s = static_cast<EditIpState*>(context);
  if (!s) {
    trace("pIP is NULL in parameter to ZLCIPStart_Edit");
    return -1;
  }
  trace("ZLCIPStart_Edit Entry");
  // The processor reads 50 bytes; a shorter start is refused.
  if (!p || n < kEditStartSize) {
    RXP_TRACE(kTraceZlc, 1, "Edit start of %u bytes is shorter than 50, refused", unsigned(n));
    return -1;
  }
  // The checks come before the stop below, so a refused start leaves a running control as it was.
  if (!saneRect(zlcReadRect(p + 32))) return -1;
  // A second start without a stop first releases the hook, timer, caret and DCs of the running
  // control, whose handles would be overwritten below.
  if (s->fActive) ZLCIPStop_Edit(s, nullptr, 0);
  s->ProcessorId = base::loadLe16(p + 2);
  RXP_TRACE(kTraceZlc, 2, "At activate Processor ID == %d", int(s->ProcessorId));
  s->dwEchoFlags = base::loadLe32(p + 4);
  s->HostWindowId = base::loadLe32(p + 8);
  s->LangId = uint16_t(base::loadLe32(p + 12));
  s->FontArg = base::loadLe32(p + 20);
  s->dwStyle = base::loadLe32(p + 24);
  s->Rect = zlcReadRect(p + 32);
  s->ControlKind = base::loadLe16(p + 48);
  s->fRectReady = 1;
  s->fPendingRectReady = s->fLogFontReady = s->fPendingLogFontReady = 0;
  std::memset(s->LogFont, 0, kZlcLogFontSize);
  std::memset(s->PendingLogFont, 0, kZlcLogFontSize);
  s->ControlFont = 0;
  s->colours = s->pendingColours = EditColours{};
  s->fColorsReady = s->fPendingColorsReady = 0;
  freeText(s->TextInfo);
  freeText(s->PendingTextInfo);
  s->TextLimit = 0;
  s->CaretInfo.fReady = s->PendingCaretInfo.fReady = 0;
  s->nLocalCharCount = s->nLockedLevel = 0;
  s->fSyncRequired = s->fUpdateLocked = 0;
  s->LastKnownHostCaret = EditCaretInfo{};
  // The hook is given this state as its context, so ZLCIPStop_Edit has to unregister it before the
  // state can be freed.
  s->hKeyHook = ZlcRegisterHook(1, ZLCEditProcessChar, s);
  const OrvGraphTable& g = zlcGraph();
  // Set to null beforehand so that a failed creation leaves a value that ZLCIPStop_Edit skips.
  s->TempDC = nullptr;
  g.createCompatible(nullptr, &s->TempDC);
  RXP_TRACE(kTraceZlc, 2, "pIP->TempDC = 0x%x in start", unsigned(uintptr_t(s->TempDC)));
  s->TempBitmap = nullptr;
  s->hExclusionDC = nullptr;
  s->hExclusionRegion = nullptr;
  // Registered once for each start and kept through every caret change and sync; HostWindowId must
  // already be set.
  s->CaretInfo.hCaretDC = Caret_RegisterSRCC(s->HostWindowId);
  s->nNumberOfChars = 0;
  // The start itself counts as one open batch. Record 11 raises the level and record 12 lowers it,
  // so a single record 12 straight after the start brings it to 0.
  s->BatchLevel = 1;
  s->fTabInfoReady = s->fPendingTabInfoReady = 0;
  s->fObjectInfoReady = s->fPendingObjectInfoReady = 0;
  s->fControlReady = 1;
  s->fActive = 1;
  s->ActiveEnd = kActiveEndUnknown;
  s->fLineShown = 0;
  FreeEmbeddedObjects(s, false);
  trace("Exiting ZLCIPStart_Edit");
  return 0;
}

int32_t ZLCIPStop_Edit(void* context, const uint8_t*, uint16_t) {
  auto* s = static_cast<EditIpState*>(context);
  if (!s) {
    trace("pIP is NULL in ZLCIPStop_Edit");
    return -1;
  }
  trace("Entering ZLCIPStop_Edit");
  // The caret goes first because it was created on the caret DC and perhaps from the custom
  // bitmap, and both are released further down.
  if (s->CaretInfo.fVisible) {
    trace("Hiding local caret");
    ZLCEditHideLocalCaret(s);
  }
  ZLCEditUnprotectClientArea(s);
  std::free(s->CustomCaretInfo.pBits);
  s->CustomCaretInfo.pBits = nullptr;
  s->CustomCaretInfo.cbBits = 0;
  s->fLogFontReady = s->fActive = s->PendingCaretInfo.fReady = s->fSyncRequired = 0;
  s->HostWindowId = 0;
  s->fTabInfoReady = s->fPendingTabInfoReady = s->fObjectInfoReady = s->fPendingObjectInfoReady = 0;
  s->LastKnownHostCaret = EditCaretInfo{};
  // The timer carries a pointer to this state; left running, it could fire after ZLCIPUnload_Edit
  // has freed it.
  killPingTimer(s);
  if (s->hKeyHook) ZlcUnregisterHook(1, s->hKeyHook);
  s->hKeyHook = nullptr;
  freeText(s->TextInfo);
  freeText(s->PendingTextInfo);
  FreeEmbeddedObjects(s, true);
  const OrvGraphTable& g = zlcGraph();
  if (s->TempDC) {
    // The bitmap is taken out of the DC before either is destroyed, as a bitmap should not be
    // deleted while it is selected.
    g.selectBitmap(s->TempDC, nullptr);
    g.destroy(&s->TempDC);
  }
  if (s->TempBitmap) g.bitmapDestroy(&s->TempBitmap);
  s->TempDC = nullptr;
  s->TempBitmap = nullptr;
  s->fLineShown = 0;
  RXP_TRACE(kTraceZlc, 2, "Unregistering caret DC = 0x%x", unsigned(uintptr_t(s->CaretInfo.hCaretDC)));
  if (s->CaretInfo.hCaretDC) Caret_UnregisterSRCC(s->CaretInfo.hCaretDC);
  s->CaretInfo.hCaretDC = nullptr;
  s->CaretInfo.fVisible = 0;
  destroyCaretBitmap(s->CaretInfo);
  return 0;
}

int32_t ZLCIPData_Edit(void* context, const uint8_t* p, uint16_t n) {
  auto* s = static_cast<EditIpState*>(context);
  if (!s) {
    trace("pIP is NULL in parameter to ZLCIPData_Edit");
    return -1;
  }
  if (!p || n == 0) {
    trace("Packet length was 0 in ZLCIPData_Edit");
    return -1;
  }
  trace("Entering ZLCIPData_Edit");
  // A one-byte record has no type and is treated as type 0, which is refused with -1.
  uint8_t type = n >= 2 ? p[1] : 0;
  uint16_t need = recordSize(type);
  if (need == 0) return -1;
  // A known type that is too short is dropped with 0, so it counts as handled; an unknown type
  // returns -1.
  if (n < need) {
    RXP_TRACE(kTraceZlc, 1, "Edit record %u of %u bytes is shorter than its %u, dropped", unsigned(type),
              unsigned(n), unsigned(need));
    return 0;
  }
  // Tab, object and custom caret records are let through even when no control is active.
  if (!s->fActive && type != 8 && type != 9 && type != 13) {
    RXP_TRACE(kTraceZlc, 2, "IP is not active for record %u", unsigned(type));
    return 0;
  }
  switch (type) {
    case 1: changeCaret(s, p); break;
    case 2: destroyCaret(s); break;
    case 3:
      trace("ZLCEditSetRect Entry");
      if (!saneRect(zlcReadRect(p + 2))) break;
      // The stored caret is relative to Rect, and the protected area is taken from it, so a new
      // rectangle waits until the echo has gone.
      if (locked(s)) {
        s->PendingRect = zlcReadRect(p + 2);
        s->fPendingRectReady = 1;
      } else {
        s->Rect = zlcReadRect(p + 2);
        s->fRectReady = 1;
      }
      break;
    case 4: setColours(s, p); break;
    case 5: textInfo(s, p, n); break;
    case 6: positiveDelta(s, p); break;
    case 7: negativeDelta(s, p); break;
    case 8: ZLCEditTabInfo(s, p, n); break;
    case 9: ZLCEditOleInfo(s, p, n); break;
    case 10: changeAttr(s, p, n); break;
    case 11: s->BatchLevel += 1; break;
    case 12:
      // The level stops at 0, so surplus end records cannot make it negative and a later record 11
      // still counts from 0.
      if (s->BatchLevel > 0) s->BatchLevel -= 1;
      if (s->BatchLevel == 0) s->fControlReady = 1;
      break;
    case 13: customCaret(s, p, n); break;
  }
  return 0;
}

int32_t ZLCIPQuery_Edit(void* context, uint32_t code, void* out) {
  auto* s = static_cast<EditIpState*>(context);
  if (!s || !out) return -1;
  auto* o = static_cast<uint8_t*>(out);
  // Whether the processor is active can be asked at any time; codes 2 to 6 need an active one and
  // otherwise return -1. The caller's buffer must hold 4 bytes for codes 1, 4 and 6, 16 for the
  // rectangles and kZlcLogFontSize for the font.
  if (code == 1) {
    std::memcpy(o, &s->fActive, 4);
    return 0;
  }
  if (code < 2 || code > 6) return 4;
  if (!s->fActive) return -1;
  switch (code) {
    case 2: std::memcpy(o, &s->Rect, 16); break;
    case 3: {
      // Relative to the control's rectangle, unlike code 2, which returns host coordinates.
      int32_t r[4] = {s->CaretInfo.left, s->CaretInfo.top, s->CaretInfo.right, s->CaretInfo.bottom};
      std::memcpy(o, r, 16);
      break;
    }
    case 4: std::memcpy(o, &s->CaretInfo.fVisible, 4); break;
    case 5: std::memcpy(o, s->LogFont, kZlcLogFontSize); break;
    case 6: std::memcpy(o, &s->nLocalCharCount, 4); break;
  }
  return 0;
}

int32_t ZLCStdHook_Edit(void* context, uint32_t event, const void* data) {
  auto* s = static_cast<EditIpState*>(context);
  if (!s) {
    trace("pIP is NULL in pointer to ZLCStdHook_Edit");
    return -1;
  }
  switch (event) {
    case 0: ZLCEditPingAck(s); break;
    case 1:
      if (data) ZLCEditSetFont(s, static_cast<const uint8_t*>(data));
      break;
    case 2:
      // Shows or hides the existing caret without creating or destroying it, and leaves fVisible
      // unchanged.
      if (s->CaretInfo.hCaret) Caret_show(s->CaretInfo.hCaret);
      break;
    case 3:
      if (s->CaretInfo.hCaret) Caret_hide(s->CaretInfo.hCaret);
      break;
    case 4:
      if (data) std::memcpy(&s->dwKbdFlags, data, 4);
      break;
    case 5:
      if (data) {
        uint32_t v = 0;
        std::memcpy(&v, data, 4);
        s->LangId = uint16_t(v);
        // Fonts are made for a language, so the handle cached for the old one is dropped.
        s->ControlFont = 0;
      }
      break;
    default: trace("Unknown hookCode in ZLCStdHook_Edit");
  }
  return 0;
}

void ZLCEditSetFont(EditIpState* s, const uint8_t* lf) {
  trace("ZLCEditSetFont      Entry");
  if (!s->fActive) {
    trace("IP is not active in ZLCEditSetFont");
    return;
  }
  if (locked(s)) {
    trace("LOCKED -- Setting pending logfont");
    // Copied, because the caller's buffer need not outlive the call. A second font during the same
    // lock replaces the first.
    ZlcCopyLogFont(lf, s->PendingLogFont);
    s->fPendingLogFontReady = 1;
    return;
  }
  trace("Unlocked == setting logfont");
  ZlcCopyLogFont(lf, s->LogFont);
  s->ControlFont = 0;
  // The returned handle is not kept here; ControlFont stays 0 until the control's font is asked
  // for.
  if (const OrvFontTable* f = zlcFont()) f->createFontIndirect(s->LogFont, s->LangId, s->FontArg, 0);
  s->fLogFontReady = 1;
}

void ZLCEdit_IncreaseLocalCharCount(EditIpState* s) {
  RXP_TRACE(kTraceZlc, 2, "Entering ZLCEdit_IncreaseLocalCharCount, nLocalCharCount=%i", int(s->nLocalCharCount));
  // Echoing another key puts off the sync: a timer left from an earlier ack could remove the echo
  // before the host has answered the new ping.
  killPingTimer(s);
  ZlcPing(0);
  // One count for each ping sent; ZLCEditPingAck takes it off again.
  s->nLocalCharCount += 1;
}

void ZLCEditPingAck(EditIpState* s) {
  RXP_TRACE(kTraceZlc, 2,
            "Entering ZLCEditPingAck, nLocalCharCount=%i, nLockedLevel=%i, fSyncRequired=%i, fUpdateLocked=%i",
            int(s->nLocalCharCount), int(s->nLockedLevel), int(s->fSyncRequired), int(s->fUpdateLocked));
  // The counters stop at 0, so an ack without a matching local key does no harm.
  if (s->nLocalCharCount > 0) s->nLocalCharCount -= 1;
  if (s->nLockedLevel > 0) s->nLockedLevel -= 1;
  killPingTimer(s);
  // A required sync runs at once when the last lock level is gone, without the delay used below.
  if (s->nLockedLevel == 0 && s->fSyncRequired) {
    ZLCEditPingTimerProc(s);
    return;
  }
  // With 2 keys echoed, the first ack leaves 1 and starts nothing; the second reaches 0 and starts
  // the timer. The delay grows with nNumberOfChars: 10 gives 200 ms, 15 gives 400, 30 gives 600
  // and 31 gives 800.
  if (s->nLocalCharCount == 0) {
    uint32_t n = s->nNumberOfChars;
    uint32_t delay = n <= 10 ? 200 : n <= 20 ? 400 : n <= 30 ? 600 : 800;
    RXP_TRACE(kTraceZlc, 2, "ZlcEditPingAck - nNumberOfChars=%i, uTimerDelay=%i", int(n), int(delay));
    startPingTimer(s, delay);
  }
}

int32_t ZLCEditPingTimerProc(EditIpState* s) {
  trace("ZLCEditPingTimerProc Entry");
  if (!s->fActive) {
    trace("IP is not active in ZLCEditPingTimerProc");
    return 0;
  }
  killPingTimer(s);
  // The need for a sync remains while pings are still unanswered, so a later ack can trigger
  // another one.
  if (s->nLocalCharCount == 0) s->fSyncRequired = 0;
  s->fUpdateLocked = 0;
  // The caret is destroyed while its bitmap and position are still the old ones; both are replaced
  // below.
  if (s->CaretInfo.fVisible) ZLCEditHideLocalCaret(s);
  s->nNumberOfChars = 0;
  ZLCEditUnprotectClientArea(s);
  // Saved because LastKnownHostCaret may hold an older DC or none, while the one registered at
  // start has to stay for ZLCIPStop_Edit to unregister.
  HGDC caretDc = s->CaretInfo.hCaretDC;
  destroyCaretBitmap(s->CaretInfo);
  s->CaretInfo = s->LastKnownHostCaret;
  s->CaretInfo.hCaretDC = caretDc;
  s->CaretInfo.hCaret = nullptr;
  s->PendingCaretInfo.fReady = 0;
  // The copied hBitmap may be the handle just destroyed above, so code 2 needs a new bitmap. If
  // that fails, code 0 with hBitmap 0 gives a solid caret.
  if (s->CaretInfo.Code == 2) {
    s->CaretInfo.hBitmap = CreateBitmapFromCustomCaretInfoEdit(s);
    if (!s->CaretInfo.hBitmap) s->CaretInfo.Code = 0;
  }
  if (s->fPendingLogFontReady) {
    ZlcCopyLogFont(s->PendingLogFont, s->LogFont);
    s->ControlFont = 0;
    s->fPendingLogFontReady = 0;
    s->fLogFontReady = 1;
  }
  if (s->fPendingColorsReady) {
    s->colours = s->pendingColours;
    s->fPendingColorsReady = 0;
    s->fColorsReady = 1;
  }
  // Must come before the caret is shown again, since its screen position is computed from Rect.
  if (s->fPendingRectReady) {
    s->Rect = s->PendingRect;
    s->fPendingRectReady = 0;
    s->fRectReady = 1;
  }
  if (s->PendingTextInfo.fPendingReady) {
    trace("PINGTIMERPROC : Pending info is ready!");
    // On failure the old live text and its ActiveEnd stay, and fSyncRequired, set again by the
    // failed adoption, asks for another attempt.
    if (ZlcEdit_adoptPendingText(s)) setActiveEnd(s, s->TextInfo.dwTextFlags);
  }
  // fVisible now holds the host's last word, so a caret the host destroyed during the echo is not
  // brought back.
  if (s->CaretInfo.fVisible) ZLCEditShowLocalCaret(s);
  if (s->fPendingTabInfoReady) {
    s->TabInfo = s->PendingTabInfo;
    s->fPendingTabInfoReady = 0;
    s->fTabInfoReady = 1;
  }
  if (s->fPendingObjectInfoReady) {
    // The current objects are released before the assignment overwrites the struct that refers to
    // them.
    FreeEmbeddedObjects(s, true);
    s->ObjectInfo = s->PendingObjectInfo;
    s->fPendingObjectInfoReady = 0;
    s->fObjectInfoReady = 1;
  }
  // Runs after the text adoption, which has replaced the live cells and with them whatever was
  // entered there for objects.
  if (s->fObjectInfoReady) {
    AddOleInfoToString(s);
    LoadEmbeddedObjectImagesFromShadowDC(s);
  }
  return 1;
}

uintptr_t CreateBitmapFromCustomCaretInfoEdit(EditIpState* s) {
  trace("CreateBitmapFromCustomCaretInfoEdit Entry");
  const EditCustomCaret& c = s->CustomCaretInfo;
  if (!c.pBits) {
    trace("Custom bitmap data is NULL in CreateBitmapFromCustomCaretInfoEdit");
    return 0;
  }
  if (!s->CaretInfo.hCaretDC) return 0;
  // The caller becomes owner of the bitmap and must store it with Code 2, or destroyCaretBitmap
  // will not free it. A result of 0 reads as a solid caret.
  GBitmap* bitmap = zlcCustomCaretBitmap(s->CaretInfo.hCaretDC, c.width, c.height, c.pBits, c.cbBits);
  if (!bitmap) {
    trace("Error creating custom caret bitmap in CreateBitmapFromCustomCaretInfoEdit");
    return 0;
  }
  return reinterpret_cast<uintptr_t>(bitmap);
}

// ------------------------------------------------------------ protected area and caret

int ZLCEditProtectClientArea(EditIpState* s) {
  if (!s) {
    trace("pIP is NULL IN parameter to ZLCEditProtectClientArea");
    return 0;
  }
  // The DC and region belong together and stay in the state until ZLCEditUnprotectClientArea gives
  // them back. Returns 0 when the area could not be protected.
  s->hExclusionDC = ZL_ProtectRect(s->HostWindowId, &s->Rect, &s->hExclusionRegion);
  return s->hExclusionDC ? 1 : 0;
}

void ZLCEditUnprotectClientArea(EditIpState* s) {
  if (!s) {
    trace("pIP is NULL IN parameter to ZLCEditUnprotectClientArea");
    return;
  }
  // Clearing both handles afterwards lets the stop and the sync call this whether or not an area
  // is protected.
  if (s->hExclusionDC) ZL_UnprotectRegion(s->hExclusionDC, &s->hExclusionRegion);
  s->hExclusionDC = nullptr;
  s->hExclusionRegion = nullptr;
}

void ZLCEditShowLocalCaret(EditIpState* s) {
  if (!s) return;
  const EditCaretInfo& c = s->CaretInfo;
  if (!s->fActive || !c.fReady || !c.fVisible) {
    trace("IP not active, caret information not ready or caret not visible in ZLCEditShowLocalCaret");
    return;
  }
  if (!c.hCaretDC) {
    trace("hCaretDC is NULL in ZLCEditShowLocalCaret");
    return;
  }
  // The previous handle is overwritten, so a shown caret must be hidden first, as the callers in
  // the caret and sync paths do.
  s->CaretInfo.hCaret = Caret_create(c.hCaretDC, c.hBitmap, c.right - c.left, c.bottom - c.top, 0, 1);
  if (!s->CaretInfo.hCaret) {
    trace("Caret_create returned error in ZLCEditShowLocalCaret");
    return;
  }
  // Turns the stored position back into host coordinates: left 10 in a control at 100 is placed at
  // 110.
  Caret_setPos(s->CaretInfo.hCaret, c.left + s->Rect.left, c.top + s->Rect.top);
  Caret_show(s->CaretInfo.hCaret);
}

void ZLCEditHideLocalCaret(EditIpState* s) {
  if (!s) return;
  // Destroys the caret but leaves fVisible as it is, so that ZLCEditShowLocalCaret can create it
  // again from the same state.
  if (s->CaretInfo.hCaret) Caret_destroy(s->CaretInfo.hCaret);
  s->CaretInfo.hCaret = nullptr;
}
