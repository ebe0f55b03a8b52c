// The Generic1 input processor: echoes typed characters straight into a
// host window that draws its own text, at the host's caret, with the host's
// font and colours, inside a protected area; the echo goes once the host has
// answered every ping sent after the keys.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "channels/zlc/zlc.h"
#include "channels/zlc/zlc_graph.h"
#include "font/zl_engine.h"
#include "runtime/library_registry.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceZlc = 0x800;
void trace(const char* text) { RXP_TRACE(kTraceZlc, 2, "%s", text); }

// The rectangle is relative to the client area's top left corner: changeCaret subtracts the client
// origin and showLocalCaret adds it back. With type 2, a kind above 1 is the address of a bitmap
// that destroyCaretBitmap must release before the field is overwritten.
struct CaretInfo {
  uint32_t ready;
  uint32_t visible;
  GraphRect rect;
  uintptr_t kind;  // 0 solid, 1 grey, else a caret bitmap
  HCARET caret;
  HGDC caretDc;
  uint32_t type;
};

// Allocated once by ZLCIPLoad_Generic1 and reused by each start until unload. The pending fields
// hold what the host sends while the area is locked, so that a burst of keys is drawn with one
// font, one pair of colours and one client rectangle; removeEcho puts them into force.
struct Generic1State {
  uint32_t active;
  uint32_t ipId;
  uint32_t flags;
  uint32_t hostWords[2];
  uint8_t logFont[kZlcLogFontSize];
  uint8_t pendingLogFont[kZlcLogFontSize];
  uint32_t logFontReady;
  uint32_t pendingLogFontSet;
  CaretInfo caret;
  CaretInfo pendingCaret;
  uint32_t pendingCaretSet;
  // The caret as the host last described it, without the moves made by local echo. removeEcho
  // restores the caret from here, so each caret command must keep it current, locked or not.
  CaretInfo snapshot;
  uint16_t customWidth, customHeight, customBytes;
  uint8_t* customData;
  GraphRect client;
  GraphRect pendingClient;
  uint32_t pendingClientSet;
  // How many more answers must come before the echo is removed for a resynchronisation; 0 when no
  // such count is running. pingAck counts it down.
  int32_t syncMark;
  // Pings sent and not yet answered. It also counts pings that drew nothing, so it can differ from
  // chars, which counts the entries in typed.
  int32_t localCharCount;
  uint32_t syncRequired;
  // Set by the first key of a burst and cleared by removeEcho. It can stay set after giveBack has
  // released the protected area, and host updates go on being held back until then.
  uint32_t locked;
  uint32_t textColour, backColour;
  uint32_t pendingText, pendingBack;
  uint32_t pendingColoursSet;
  TimerHandle pingTimer;
  HGDC protectedDc;
  GraphRegion protectedRegion;
  ZlcHookNode* hook;
  uint16_t langId;
  uint32_t fontArgument;
  uint32_t layoutAttributes;
  uint32_t hostWindowId;
  uint16_t typed[kZlcMaxLength];
  int32_t chars;
  // Set once the host has supplied a font, even if that font is still pending; heightCheck then
  // tolerates a larger mismatch.
  uint32_t hostFont;
};

// Shared by every instance, as the module's one value.
int32_t gPreviousTrailing = 0;

// Swaps the lowest and third bytes of the host's colour and sets the top byte to 1: 0x00112233
// becomes 0x01332211.
uint32_t colourWord(uint32_t host) {
  return ((host >> 16) & 0xFF) | (host & 0xFF00) | (host & 0xFF) << 16 | 0x01000000u;
}

// Overwrites the whole log font, so a font the host sent earlier is lost until it sends another.
// The caret height stands in for the text height.
void temporaryLogFont(Generic1State* s, int32_t height) {
  RXP_TRACE(kTraceZlc, 2, "Creating temporary LogFont based on CaretH, H=%i", int(height));
  std::memset(s->logFont, 0, kZlcLogFontSize);
  base::storeLe32(s->logFont, uint32_t(height));
  base::storeLe32(s->logFont + 16, 400);
  s->logFont[26] = 1;
  s->logFontReady = 1;
}

// Replaces the font when its height is too far from the caret's. With a host font the difference
// may reach half the caret height, otherwise a twentieth. For a caret of 20, a host font of 12
// stays (2 * 8 = 16) but one of 9 is replaced (2 * 11 = 22). Magnitudes are compared because a log
// font height may be negative, in 64 bits so that the products can't overflow.
void heightCheck(Generic1State* s) {
  int32_t h = s->caret.rect.bottom - s->caret.rect.top;
  int64_t f = std::abs(int64_t(zlcReadI32(s->logFont)));
  RXP_TRACE(kTraceZlc, 2, "caretH=%i, fontH=%i", int(h), int(f));
  int64_t k = s->hostFont ? 2 : 20;
  if (k * std::abs(int64_t(h) - f) > std::abs(int64_t(h))) temporaryLogFont(s, h);
}

// Kind values 0 and 1 are plain caret styles, not addresses, hence both tests. Clearing kind makes
// a second call harmless. Call it before changing type, or the bitmap is no longer recognised and
// leaks.
void destroyCaretBitmap(CaretInfo& c) {
  if (c.type == 2 && c.kind > 1) {
    auto* bitmap = reinterpret_cast<GBitmap*>(c.kind);
    zlcGraph().bitmapDestroy(&bitmap);
  }
  c.kind = 0;
}

// Returns a new bitmap that the caller must store in caret.kind, or 0 on failure, which as a kind
// means a solid caret.
uintptr_t customCaretBitmap(Generic1State* s) {
  if (!s->customData) {
    trace("Custom bitmap data is NULL in CreateBitmapFromCustomCaretInfoEdit");
    return 0;
  }
  if (!s->caret.caretDc) return 0;
  GBitmap* bitmap = zlcCustomCaretBitmap(s->caret.caretDc, s->customWidth, s->customHeight, s->customData,
                                          s->customBytes);
  if (!bitmap) {
    trace("Error creating custom caret bitmap in CreateBitmapFromCustomCaretInfoGeneric1");
    return 0;
  }
  return reinterpret_cast<uintptr_t>(bitmap);
}

// Builds a new caret from the current rectangle and kind, overwriting the old handle. Call
// hideLocalCaret first when a caret exists, or that handle is lost.
void showLocalCaret(Generic1State* s) {
  if (!s->active || !s->caret.ready) {
    trace("pIP->fActive  OR pIP->CaretInfo.fReady is FALSE in ZLCShowLocalCaret_Generic1");
    return;
  }
  if (!s->caret.visible) {
    trace("caret is not visible in ZLCShowLocalCaret_Generic1");
    return;
  }
  const GraphRect& r = s->caret.rect;
  s->caret.caret = Caret_create(s->caret.caretDc, s->caret.kind, r.right - r.left, r.bottom - r.top, 0, 1);
  if (!s->caret.caret) {
    trace("Error creating caret in ZLCShowLocalCaret_Generic1");
    return;
  }
  Caret_setPos(s->caret.caret, r.left + s->client.left, r.top + s->client.top);
  Caret_show(s->caret.caret);
}

// Destroys the caret instead of just hiding it, because its size, place and bitmap may differ at
// the next showLocalCaret. The visible flag is left alone: it records what the host wants.
void hideLocalCaret(Generic1State* s) {
  if (s->caret.caret) Caret_destroy(s->caret.caret);
  s->caret.caret = nullptr;
}

// Does nothing when no area is held, so failure paths, removeEcho and stopProc can all call it.
void giveBack(Generic1State* s) {
  if (s->protectedDc) ZL_UnprotectRegion(s->protectedDc, &s->protectedRegion);
  s->protectedDc = nullptr;
  s->protectedRegion = nullptr;
}

void removeEcho(void* data, TimerHandle, uint32_t);

// Every echoed key ends here. A waiting removal timer is cancelled first, since the echo must now
// last until this new ping is answered too.
void ping(Generic1State* s) {
  if (s->pingTimer) ZlcKillTimer(s->pingTimer);
  s->pingTimer = nullptr;
  ZlcPing(2);
  s->localCharCount += 1;
}

// Gives up local echo until the host has caught up. The mark is taken before the ping raises the
// count: with 3 pings out, the mark is 3 and the count becomes 4. The third answer removes the old
// echo, and the fourth starts the timer whose removeEcho clears syncRequired.
void resynchronise(Generic1State* s) {
  trace("Synchronising...");
  s->syncMark = s->localCharCount;
  ping(s);
  s->syncRequired = 1;
}

// Releases the area at once, so the host can draw there again, and leaves the remaining cleanup to
// removeEcho when the answers arrive.
void fail(Generic1State* s) {
  trace("Going to special char !!!!!");
  giveBack(s);
  resynchronise(s);
}

// Must run before ping raises the count, since it acts only when no answers are outstanding. Later
// keys of a burst therefore reuse the area the first one took.
void lock(Generic1State* s) {
  if (s->localCharCount != 0) return;
  s->locked = 1;
  // The area may still be held here: the last answer has come but the removal timer has not fired.
  // Protecting it again would overwrite the context and region that giveBack needs.
  if (!s->protectedDc) {
    RXP_TRACE(kTraceZlc, 2, "Protecting client area:l=%d,t=%d,r=%d,b=%d", int(s->client.left),
              int(s->client.top), int(s->client.right), int(s->client.bottom));
    s->protectedDc = ZL_ProtectRect(s->hostWindowId, &s->client, &s->protectedRegion);
  }
}

// A font from the log font, at the flags' reduced height when asked.
uint32_t createFont(Generic1State* s, bool reduce) {
  const OrvFontTable* f = zlcFont();
  if (!f) return 0;
  uint8_t lf[kZlcLogFontSize];
  // The reduction works on a copy, so the stored height stays what the host sent and repeated
  // calls don't shrink it further.
  ZlcCopyLogFont(s->logFont, lf);
  if (reduce) {
    // If several flags are set, the first tested wins, so 0x10 with 0x40 gives 90 percent. The
    // sign of the height survives: -20 at 80 percent becomes -16.
    int32_t percent = (s->flags & 0x10) ? 90 : (s->flags & 0x20) ? 80 : (s->flags & 0x40) ? 70 : 100;
    if (percent != 100) {
      RXP_TRACE(kTraceZlc, 2,
                "Reducing font height by %d%% in ZLCShowChar_Generic1 due to server supplied flag",
                int(100 - percent));
      base::storeLe32(lf, uint32_t(int32_t(int64_t(zlcReadI32(lf)) * percent / 100)));
    }
  }
  return f->createFontIndirect(lf, s->langId, s->fontArgument, 0);
}

bool fillRect(HGDC dc, const GraphRect& r, uint32_t colour) {
  return zlcFillSolid(dc, r, colour) == ZlcFill::Ok;
}

// The glyph cell: the area is copied out of the protected context, filled
// with the background, the glyph drawn into it and the cell copied back.
bool drawCell(Generic1State* s, const OrvFontTable* f, uint32_t handle, uint16_t ch, int32_t advance,
              int32_t rows) {
  const OrvGraphTable& g = zlcGraph();
  const GraphRect& c = s->caret.rect;
  // A negative trailing value means the previous glyph reaches past its advance, so the background
  // starts after that overhang. With the caret at 50, a trailing of -3 and an advance of 10, the
  // cell spans 50 to 63 and only 53 to 63 is filled.
  int32_t x0 = c.left + (gPreviousTrailing < 0 ? -gPreviousTrailing : 0);
  int32_t left = std::min(c.left, x0), right = std::max(c.left + advance, x0 + advance);
  int32_t width = right - left, height = rows;
  // A glyph without width or height counts as drawn, so showChar still sends its ping.
  if (width <= 0 || height <= 0) return true;
  HGDC cell = nullptr;
  GBitmap* bitmap = nullptr;
  GBitmapInfo info{width, height, 8, nullptr};
  bool ok = g.createCompatible(nullptr, &cell) == kGraphOk && cell &&
            g.bitmapCreate(cell, &info, nullptr, &bitmap) == kGraphOk && bitmap &&
            g.selectBitmap(cell, bitmap) == kGraphOk;
  // The existing pixels are fetched first because the strip left of x0 is not filled; without them
  // the overhang of the previous glyph would be lost on copying back.
  if (ok) ok = g.bitBlt(cell, 0, 0, width, height, s->protectedDc, left, c.top, 0xCC, nullptr) == kGraphOk;
  uint32_t fg = ZlcHotKeyHighlight() ? 0x010000FFu : s->textColour;
  if (ok && (g.setFgColor(cell, fg) != kGraphOk || g.setFgColor(s->protectedDc, fg) != kGraphOk)) {
    trace("Error setting FG color in ZLCShowChar_Generic1");
    ok = false;
  }
  if (ok && (g.setBkColor(cell, s->backColour) != kGraphOk ||
             g.setBkColor(s->protectedDc, s->backColour) != kGraphOk)) {
    trace("Error setting BG color in ZLCShowChar_Generic1");
    ok = false;
  }
  if (ok && !fillRect(cell, {x0 - left, 0, x0 - left + advance, height}, s->backColour)) {
    trace("Error creating solid brush in ZLCShowChar_Generic1");
    ok = false;
  }
  if (ok) {
    // The client area expressed in cell coordinates, so a glyph can't spill past the host's
    // rectangle. With a client width of 300 and the cell at 50, the right limit is 250.
    GraphRect clip{0 - (c.left - left), 0, s->client.right - s->client.left - left,
                   s->client.bottom - s->client.top - c.top};
    RXP_TRACE(kTraceZlc, 2, "Drawing glyph to 0x%x : X=%d,Y=%d: Width = %d,Height = %d",
              unsigned(uintptr_t(s->protectedDc)), int(c.left), int(c.top), int(advance), int(rows));
    f->displayGlyphEx(cell, handle, c.left - left, 0, ch, &clip);
    ok = g.bitBlt(s->protectedDc, left, c.top, width, height, cell, 0, 0, 0xCC, nullptr) == kGraphOk;
  }
  // Reached on success and failure alike. The bitmap is deselected before the context goes, and
  // destroyed last.
  if (cell) {
    g.selectBitmap(cell, nullptr);
    g.destroy(&cell);
  }
  if (bitmap) g.bitmapDestroy(&bitmap);
  return ok;
}

// Returns false whenever the key can't be echoed, and processChar then calls fail. On success the
// caret has moved by the glyph's advance and one more ping is outstanding.
bool showChar(Generic1State* s, uint16_t ch) {
  if (!s->active) {
    trace("ZLCShowChar_Generic1, IP not active");
    return false;
  }
  if (!s->caret.ready || !s->caret.visible) {
    trace("CaretInfo is not ready OR the Caret is not visible");
    return false;
  }
  if (s->chars >= kZlcMaxLength) {
    trace("pIP->nNumberOfChars >= ZLC_MAX_LENGTH  in ZLCShowChar_Generic1");
    return false;
  }
  // Recorded before drawing, so that eraseLast can later measure the same character. If drawing
  // fails the entry stays until removeEcho resets the count.
  s->typed[s->chars++] = ch;
  if (!s->logFontReady) {
    trace("The LogFont is not ready in ZLCShowChar_Generic1");
    return false;
  }
  const OrvFontTable* f = zlcFont();
  uint32_t handle = createFont(s, true);
  if (!f || !handle) {
    trace("Can not create the Font in ZLCShowChar_Generic1");
    return false;
  }
  f->selectFont(handle);
  // Deselects the font on each return below, including the early ones.
  struct Unselect {
    const OrvFontTable* f;
    uint32_t h;
    ~Unselect() { f->unselectFont(h); }
  } unselect{f, handle};
  int32_t advance = 0, trailing = 0;
  uint32_t rows = 0;
  if (f->getGlyphDims(ch, &advance, &rows, nullptr, nullptr, &trailing, nullptr, nullptr) != 0) {
    trace("Error getting glyph size in ZLCShowChar_Generic1");
    return false;
  }
  int32_t clientWidth = s->client.right - s->client.left;
  // Both sides are relative to the client area. Echo never wraps: with a width of 300, a caret
  // ending at 292 and an advance of 10, the glyph would need 302 and the key is left to the host.
  if (int64_t(clientWidth) < int64_t(s->caret.rect.right) + advance) {
    RXP_TRACE(kTraceZlc, 1, "Trying to draw outside rect! X=%d, width=%d", int(s->caret.rect.right),
              int(clientWidth));
    return false;
  }
  trace("Hiding caret");
  // The caret stands where the glyph goes, so it is removed before drawing and created again at
  // the new place. On a failure below it stays gone until removeEcho.
  hideLocalCaret(s);
  trace("Hid caret");
  if (!s->protectedDc) {
    trace("Error setting FG color in ZLCShowChar_Generic1");
    return false;
  }
  if (!drawCell(s, f, handle, ch, advance, int32_t(rows))) return false;
  // Kept only once the glyph is on screen, for the next drawCell to spare its overhang.
  gPreviousTrailing = trailing;
  s->caret.rect.left += advance;
  s->caret.rect.right += advance;
  showLocalCaret(s);
  ping(s);
  return true;
}

// Takes back the last locally echoed character by painting over it. Text the host drew itself is
// not in typed, so Backspace at the start of a burst goes through fail.
void eraseLast(Generic1State* s) {
  lock(s);
  if (s->localCharCount == 0 || s->chars == 0 || !s->caret.ready || !s->logFontReady) {
    RXP_TRACE(kTraceZlc, 2,
              "IP Not ready for key back processing,pIP->nLocalCharCount = %d,pIP->nNumberOfChars=%d,"
              "pIP->CaretInfo.fReady=%d,pIP->fLogFontReady=%d",
              int(s->localCharCount), int(s->chars), int(s->caret.ready), int(s->logFontReady));
    fail(s);
    return;
  }
  // Lowering the count first makes typed[chars] the character being removed.
  s->chars -= 1;
  const OrvFontTable* f = zlcFont();
  uint32_t handle = createFont(s, false);
  if (!f || !handle) {
    trace("ZLCProcessKeyBack_Generic1 - Can not create the Font\n");
    fail(s);
    return;
  }
  f->selectFont(handle);
  int32_t width = 0;
  bool measured =
      f->getGlyphDims(s->typed[s->chars], &width, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 0;
  if (!measured) {
    trace("ZLCProcessKeyBack_Generic1 - Can not get char size");
    f->unselectFont(handle);
    fail(s);
    return;
  }
  // The caret would land left of the client area. The character is put back in the count because
  // nothing was erased.
  if (s->caret.rect.left < width) {
    trace("ZLCProcessKeyBack_Generic1 - the caret position appears to be incorrect\n");
    s->chars += 1;
    f->unselectFont(handle);
    fail(s);
    return;
  }
  trace("Moving back caret");
  hideLocalCaret(s);
  // The fill runs to the old right edge so that it also covers the place the caret occupied. A
  // caret at 50 to 52 moved back by 10 gives a fill from 40 to 52.
  int32_t oldRight = s->caret.rect.right;
  s->caret.rect.left -= width;
  s->caret.rect.right -= width;
  uint32_t colour = ZlcHotKeyHighlight() ? kZlcHighlightColour : s->backColour;
  GraphRect r{s->caret.rect.left, s->caret.rect.top, oldRight, s->caret.rect.bottom};
  if (!s->protectedDc || !fillRect(s->protectedDc, r, colour)) {
    trace("Brush_createSolid returned error code in ZLCProcessKeyBack_Generic1");
    f->unselectFont(handle);
    fail(s);
    return;
  }
  showLocalCaret(s);
  f->unselectFont(handle);
  ping(s);
}

// Decides for each key whether it can be echoed, is ignored, or forces a resynchronisation. It
// returns 0 in every case, so the outcome shows only in the state.
int32_t processChar(void* data, const ZlcKeyEvent* e, uint32_t size) {
  auto* s = static_cast<Generic1State*>(data);
  if (!s || !e || size <= 12) {
    trace("Invalid parameters to ZLCProcessChar_Gen1");
    return 0;
  }
  if (!s->active || !s->caret.visible) {
    trace("Caret is not visible or IP not active in ZLCProcessChar_Gen1");
    return 0;
  }
  // Keys typed while waiting are not drawn but still pinged. The count thus reaches zero only
  // after the host has answered these as well, and echo can't resume in the middle of them.
  if (s->syncRequired) {
    trace("Sync required is true in Processchar!");
    ping(s);
    return 0;
  }
  if (!s->logFontReady || !s->caret.ready) {
    trace("LogFont not ready or Sync Required in ZLCProcessChar_Gen1");
    resynchronise(s);
    return 0;
  }
  uint32_t vk = e->virtualKey;
  const OrvFontTable* f = zlcFont();
  auto down = [&](uint8_t key) { return f && f->isVirtualKeyDown(key); };
  // Windows virtual key codes such as Tab, Enter, Escape, the arrows, Insert, Delete and the
  // function keys. Their effect on the text or caret depends on the host application, so it can't
  // be predicted here.
  bool special = vk == 9 || vk == 13 || vk == 27 || (vk >= 35 && vk <= 40) || vk == 45 || vk == 46 ||
                 (vk >= 112 && vk <= 135) || (vk >= 162 && vk <= 164) || vk == 246;
  if (vk == 8) {
    // With a modifier held, Backspace may do something other than remove one character, so the
    // result is left to the host.
    if (down(0x10) || down(0x11) || down(0x12)) {
      trace("SHIFT || CONTROL || ALT Key was down in ZLCProcessChar_Gen1");
      resynchronise(s);
    } else {
      eraseLast(s);
    }
  } else if (special) {
    trace("Entering special_char case by fallthrough from char");
    resynchronise(s);
  } else if (vk == 144) {
    ZlcToggleNumLock();
  } else if (vk == 165) {
    // On a layout with AltGr this key only helps to compose the next character, so the echo may
    // continue. Elsewhere it is a plain Alt, which can open a menu.
    if (s->layoutAttributes & 1) {
      trace("Right hand Alt key was pressed with AltGr keyboard");
      ping(s);
    } else {
      trace("Right hand Alt key was pressed with NO AltGr keyboard");
      resynchronise(s);
    }
  } else {
    trace("Standard processing!");
    // The key yields no character. It leaves the echo as it is and sends no ping.
    if (e->kind == 0) {
      trace("nConv is 0 in ZLCProcessChar_Gen1");
      return 0;
    }
    // The asterisk itself is what showChar stores in typed, so a later Backspace measures the
    // glyph that was drawn and not the hidden character.
    uint16_t ch = (s->flags & 0x01) ? uint16_t('*') : uint16_t(e->unit);
    lock(s);
    if (!showChar(s, ch)) fail(s);
  }
  return 0;
}

// Ends a burst: drops the echo, returns the area and puts the host's latest state into force. It
// runs from the timer after the last answer, or directly from pingAck when a resynchronisation
// mark runs out.
void removeEcho(void* data, TimerHandle, uint32_t) {
  auto* s = static_cast<Generic1State*>(data);
  s->pingTimer = nullptr;
  if (!s->active) {
    trace("IP not active in ZLCGeneric1PingTimerProc");
    return;
  }
  // When the mark runs out, the ping sent by resynchronise is still unanswered, so the flag
  // survives that first removal and is cleared by a later one.
  if (s->localCharCount == 0) s->syncRequired = 0;
  if (s->caret.visible) hideLocalCaret(s);
  s->chars = 0;
  giveBack(s);
  s->locked = 0;
  // Must come before the snapshot is copied in, which would overwrite the only address used to
  // release the bitmap.
  destroyCaretBitmap(s->caret);
  HGDC dc = s->caret.caretDc;
  s->caret = s->snapshot;
  // The registered context is kept across the copy, because the snapshot may be an empty record
  // that has none.
  s->caret.caretDc = dc;
  s->caret.caret = nullptr;
  // The snapshot's kind is 0 or the address of a bitmap just destroyed, so a custom caret is
  // always rebuilt from the stored rows.
  if (s->caret.type == 2) s->caret.kind = customCaretBitmap(s);
  s->pendingCaretSet = 0;
  if (s->pendingLogFontSet) {
    std::memcpy(s->logFont, s->pendingLogFont, kZlcLogFontSize);
    s->logFontReady = 1;
    s->pendingLogFontSet = 0;
  }
  if (s->pendingColoursSet) {
    s->textColour = s->pendingText;
    s->backColour = s->pendingBack;
    s->pendingColoursSet = 0;
  }
  if (s->pendingClientSet) {
    s->client = s->pendingClient;
    s->pendingClientSet = 0;
  }
  if (!s->caret.ready)
    heightCheck(s);
  else if (!s->logFontReady)
    temporaryLogFont(s, s->caret.rect.bottom - s->caret.rect.top);
  if (s->caret.visible) {
    trace("Calling show local caret in ping timer proc");
    showLocalCaret(s);
  }
  trace("Through ping timer proc");
}

// Only answers to the kind that ping sends are counted. The count stops at zero if extra answers
// arrive.
void pingAck(Generic1State* s, uint8_t kind) {
  if (kind != 2) return;
  s->localCharCount = s->localCharCount < 1 ? 0 : s->localCharCount - 1;
  int32_t before = s->syncMark;
  s->syncMark = std::max(s->syncMark - 1, 0);
  if (s->pingTimer) ZlcKillTimer(s->pingTimer);
  s->pingTimer = nullptr;
  // The last key sent before the resynchronisation has been answered, so the old echo goes at once
  // instead of waiting for the timer.
  if (before == 1) {
    removeEcho(s, nullptr, 0);
    return;
  }
  if (s->localCharCount != 0) return;
  // The delay lets a key typed just after the last answer extend the burst: its ping cancels this
  // timer and the area stays protected.
  s->pingTimer = ZlcSetTimer(200, removeEcho, s, 0);
  if (!s->pingTimer) trace("ZlcGeneric1PingAck - ZlcSetTimer returned 0.");
}

// ------------------------------------------------------------ data commands

void changeCaret(Generic1State* s, const uint8_t* p) {
  GraphRect r = zlcReadRect(p + 2);
  uint32_t type = base::loadLe32(p + 18);
  // A custom caret passes with zero height because its size comes from the stored bitmap, not from
  // the packet.
  if (type != 2 && r.top == r.bottom) {
    trace("ZLCEditChangeCaret: Attempt to set Zero caret!");
    return;
  }
  // From here on the rectangle is relative to the client area: a left edge of 120 in a client area
  // starting at 100 becomes 20.
  r.left -= s->client.left, r.right -= s->client.left;
  r.top -= s->client.top, r.bottom -= s->client.top;
  RXP_TRACE(kTraceZlc, 2, "New caret pos in device coordinates is l=%d,t=%d,r=%d,b=%d", int(r.left),
            int(r.top), int(r.right), int(r.bottom));
  if (type == 2) {
    r.right = r.left + s->customWidth;
    r.bottom = r.top + s->customHeight;
    if (s->locked) {
      trace("Area locked, setting pending caret");
      // Kind stays 0 while locked; removeEcho builds the bitmap when it installs the snapshot.
      s->pendingCaret = CaretInfo{1, 1, r, 0, nullptr, s->caret.caretDc, 2};
      s->pendingCaretSet = 1;
      s->snapshot = s->pendingCaret;
      return;
    }
    // The live caret was created from the bitmap, so it goes before the bitmap does.
    if (s->caret.ready && s->caret.visible) hideLocalCaret(s);
    destroyCaretBitmap(s->caret);
    s->caret.kind = customCaretBitmap(s);
    // Without a bitmap the caret falls back to a solid one of the same size.
    s->caret.type = s->caret.kind ? 2 : 0;
  } else {
    uintptr_t kind = type == 0 ? 0 : 1;
    if (s->locked) {
      trace("ChangeCaret - setting pending caret");
      s->pendingCaret = CaretInfo{1, 1, r, kind, nullptr, s->caret.caretDc, type};
      s->pendingCaretSet = 1;
      s->snapshot = s->pendingCaret;
      return;
    }
    if (s->caret.ready && s->caret.visible) {
      trace("Hiding local caret.....");
      hideLocalCaret(s);
    }
    destroyCaretBitmap(s->caret);
    s->caret.kind = kind;
    s->caret.type = type;
  }
  s->caret.rect = r;
  s->caret.visible = 1;
  s->caret.ready = 1;
  s->pendingCaretSet = 0;
  // Taken before showLocalCaret, so the snapshot doesn't hold a live caret handle.
  s->snapshot = s->caret;
  showLocalCaret(s);
  // A custom bitmap need not be as tall as the text, so its height is not held against an existing
  // font.
  if (s->logFontReady && type != 2)
    heightCheck(s);
  else if (!s->logFontReady)
    temporaryLogFont(s, r.bottom - r.top);
}

void destroyCaret(Generic1State* s) {
  // The echo's own caret stays on screen for the rest of the burst; removeEcho then installs the
  // invisible one. Once visible is 0, processChar ignores keys.
  if (s->locked) {
    s->pendingCaret.visible = 0;
    s->pendingCaret.ready = 1;
    s->pendingCaret.caretDc = s->caret.caretDc;
    s->pendingCaretSet = 1;
    s->snapshot = s->pendingCaret;
    return;
  }
  if (s->caret.ready && s->caret.visible) hideLocalCaret(s);
  s->caret.visible = 0;
  s->caret.ready = 1;
  s->pendingCaretSet = 0;
  s->snapshot = s->caret;
  destroyCaretBitmap(s->caret);
}

void newCustomCaret(Generic1State* s, const uint8_t* p, uint16_t n) {
  // The old rows go first, so a refused packet leaves no custom caret data at all.
  std::free(s->customData);
  s->customData = nullptr;
  s->customBytes = 0;
  uint16_t width = base::loadLe16(p + 2), height = base::loadLe16(p + 4), bytes = base::loadLe16(p + 6);
  if (bytes == 0) {
    trace("Error, data byte count in custom caret bmp packet is 0 in ZLCGeneric1_NewCustomCaretBitmap");
    return;
  }
  // Rows are bounded by the byte count and by the payload: a packet row is
  // four bytes, a stored row two.
  uint32_t rows = std::min<uint32_t>({height, uint32_t(bytes) / 4, uint32_t(n - 8) / 4});
  // A row's pixels are the low 16 bits of its word: a wider caret would be
  // read past its rows.
  if (uint32_t(height) * 2 > bytes || rows < height || width > kZlcCustomCaretMaxWidth) {
    RXP_TRACE(kTraceZlc, 1, "Custom caret of %ux%u does not fit %u bytes in a %u-byte packet, refused",
              unsigned(width), unsigned(height), unsigned(bytes), unsigned(n));
    return;
  }
  RXP_TRACE(kTraceZlc, 2, "New bitmap, width=%d, height=%d, ByteCount=%d", int(width), int(height),
            int(bytes));
  s->customData = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (!s->customData) {
    trace("host_calloc returned NULL in ZLCEdit_NewCustomCaretBitmap");
    return;
  }
  s->customWidth = width;
  s->customHeight = height;
  s->customBytes = bytes;
  // Rows are stored in reverse order and narrowed to 16 bits: with a height of 3, packet row 0
  // goes to offset 4 and row 2 to offset 0.
  for (uint32_t k = 0; k < height; ++k)
    base::storeLe16(s->customData + 2 * (height - 1 - k), uint16_t(base::loadLe32(p + 8 + 4 * k)));
}

// Each command's fields must lie in the payload.
uint16_t commandSize(uint8_t command) {
  // Each size is the end of the last field read; command 1 ends with the type word at 18, hence
  // 22. For command 5 it covers just the header, and newCustomCaret subtracts those 8 bytes from
  // the length.
  switch (command) {
    case 1:
      return 22;
    case 2:
      return 2;
    case 3:
      return 18;
    case 4:
      return 10;
    case 5:
      return 8;
    case 6:
      return 6;
    default:
      return 0;
  }
}

// ------------------------------------------------------------ procedures

int32_t stopProc(void* context, const uint8_t*, uint16_t);

int32_t startProc(void* context, const uint8_t* p, uint16_t n) {
  auto* s = static_cast<Generic1State*>(context);
  if (!s) return -1;
  // Generic1 reads its fields up to byte 47: a shorter record is refused.
  if (!p || n < kGeneric1StartSize) {
    RXP_TRACE(kTraceZlc, 1, "Generic1 start of %u bytes is shorter than 48, refused", unsigned(n));
    return -1;
  }
  // A second start must first release the hook, timer, caret context and area of the running
  // session, whose handles are overwritten below.
  if (s->active) stopProc(s, nullptr, 0);
  s->ipId = base::loadLe16(p + 2);
  s->flags = base::loadLe32(p + 4);
  s->hostWindowId = base::loadLe32(p + 8);
  s->langId = uint16_t(base::loadLe32(p + 12));
  s->fontArgument = base::loadLe32(p + 20);
  s->hostWords[0] = base::loadLe32(p + 24);
  s->hostWords[1] = base::loadLe32(p + 28);
  s->client = zlcReadRect(p + 32);
  std::memset(s->logFont, 0, kZlcLogFontSize);
  std::memset(s->pendingLogFont, 0, kZlcLogFontSize);
  s->logFontReady = s->pendingLogFontSet = 0;
  s->caret.ready = 0;
  s->pendingCaretSet = 0;
  s->snapshot = CaretInfo{};
  s->textColour = s->backColour = s->pendingText = s->pendingBack = 0;
  s->pendingColoursSet = s->pendingClientSet = 0;
  s->syncMark = s->localCharCount = 0;
  s->syncRequired = s->locked = 0;
  s->hostFont = 0;
  s->protectedDc = nullptr;
  s->protectedRegion = nullptr;
  s->caret.caret = nullptr;
  s->hook = ZlcRegisterHook(1, processChar, s);
  s->caret.caretDc = Caret_RegisterSRCC(s->hostWindowId);
  s->active = 1;
  return 0;
}

// Also called by startProc and ZLCIPUnload_Generic1. The caret is destroyed before its context is
// unregistered, and its bitmap only after the caret.
int32_t stopProc(void* context, const uint8_t*, uint16_t) {
  auto* s = static_cast<Generic1State*>(context);
  if (!s) return -1;
  if (s->caret.visible) {
    hideLocalCaret(s);
    s->caret.visible = 0;
  }
  giveBack(s);
  if (s->caret.caretDc) Caret_UnregisterSRCC(s->caret.caretDc);
  s->caret.caretDc = nullptr;
  destroyCaretBitmap(s->caret);
  std::free(s->customData);
  s->customData = nullptr;
  s->customBytes = 0;
  s->logFontReady = s->active = s->pendingCaretSet = s->syncRequired = 0;
  s->hostWindowId = 0;
  s->snapshot = CaretInfo{};
  // The timer and the key hook both hold this state as their argument, so they must be gone before
  // unload frees it.
  if (s->pingTimer) ZlcKillTimer(s->pingTimer);
  s->pingTimer = nullptr;
  if (s->hook) ZlcUnregisterHook(1, s->hook);
  s->hook = nullptr;
  return 0;
}

int32_t dataProc(void* context, const uint8_t* p, uint16_t n) {
  auto* s = static_cast<Generic1State*>(context);
  if (!s) return -1;
  if (!p || n == 0) {
    trace("Packet length is 0 in ZLCIPData_Generic1");
    return -1;
  }
  uint8_t command = n >= 2 ? p[1] : 0;
  uint16_t need = commandSize(command);
  if (need == 0) {
    trace("Unknown data packet type in ZLCIPData_Generic1");
    return -1;
  }
  if (n < need) {
    RXP_TRACE(kTraceZlc, 1, "Generic1 command %u of %u bytes is shorter than its %u, refused",
              unsigned(command), unsigned(n), unsigned(need));
    return -1;
  }
  // Commands 5 and 6 are accepted without an active session; the others change what is on screen
  // and need one.
  switch (command) {
    case 1:
      if (s->active) changeCaret(s, p);
      break;
    case 2:
      if (!s->active)
        trace("IP not active in ZLCDestroyCaret_Gen1");
      else
        destroyCaret(s);
      break;
    case 3:
      if (!s->active) {
        trace("IP is not active in ZLCSetRect_Gen1");
      } else if (s->locked) {
        // The protected region and the echo's coordinates rest on the current rectangle, so a new
        // one waits for removeEcho.
        s->pendingClient = zlcReadRect(p + 2);
        s->pendingClientSet = 1;
      } else {
        s->client = zlcReadRect(p + 2);
      }
      break;
    case 4: {
      if (!s->active) {
        trace("IP is not active in ZLCSetTextColors_Gen1");
        break;
      }
      uint32_t text = colourWord(base::loadLe32(p + 2)), back = colourWord(base::loadLe32(p + 6));
      if (s->locked) {
        RXP_TRACE(kTraceZlc, 2, "zlcSetTextColor Locked FCol %lx  BkCol %lx", (unsigned long)text,
                  (unsigned long)back);
        s->pendingText = text;
        s->pendingBack = back;
        s->pendingColoursSet = 1;
      } else {
        RXP_TRACE(kTraceZlc, 2, "zlcSetTextColor FCol %lx  BkCol %lx", (unsigned long)text,
                  (unsigned long)back);
        s->textColour = text;
        s->backColour = back;
      }
      break;
    }
    case 5:
      newCustomCaret(s, p, n);
      break;
    case 6:
      s->flags = base::loadLe32(p + 2);
      break;
  }
  return 0;
}

// Class 1 answers even when inactive. The output size is not passed in, so the caller must provide
// enough room: 16 bytes for classes 2 and 3, kZlcLogFontSize for class 5.
int32_t queryProc(void* context, uint32_t infoClass, void* output) {
  auto* s = static_cast<Generic1State*>(context);
  if (!s) {
    trace("IP Pointer is NULL in ZLCIPQuery_Generic1");
    return -1;
  }
  auto* out = static_cast<uint8_t*>(output);
  if (!out) return -1;
  if (infoClass == 1) {
    base::storeLe32(out, s->active);
    return 0;
  }
  if (infoClass < 2 || infoClass > 6) return 4;
  if (!s->active) return -1;
  auto rect = [&](const GraphRect& r) {
    base::storeLe32(out, uint32_t(r.left));
    base::storeLe32(out + 4, uint32_t(r.top));
    base::storeLe32(out + 8, uint32_t(r.right));
    base::storeLe32(out + 12, uint32_t(r.bottom));
  };
  switch (infoClass) {
    case 2:
      rect(s->client);
      break;
    case 3:
      // This rectangle is relative to the client area, unlike the one returned for class 2.
      rect(s->caret.rect);
      break;
    case 4:
      base::storeLe32(out, s->caret.visible);
      break;
    case 5:
      std::memcpy(out, s->logFont, kZlcLogFontSize);
      break;
    case 6:
      base::storeLe32(out, uint32_t(s->localCharCount));
      break;
  }
  return 0;
}

// No class can be set; 4 is also what queryProc returns for a class it doesn't know.
int32_t setProc(void*, uint32_t, void*) { return 4; }

int32_t stdHookProc(void* context, uint32_t event, const void* data) {
  auto* s = static_cast<Generic1State*>(context);
  if (!s) return -1;
  switch (event) {
    case 0:
      if (!data) return -1;
      pingAck(s, *static_cast<const uint8_t*>(data));
      break;
    case 1:
      if (!data) return -1;
      if (!s->active) {
        trace("IP is not active in ZLCSetFont_Gen1");
        break;
      }
      // Changing the font in the middle of a burst would make eraseLast measure earlier characters
      // with the wrong widths.
      if (s->locked) {
        std::memcpy(s->pendingLogFont, data, kZlcLogFontSize);
        s->pendingLogFontSet = 1;
      } else {
        std::memcpy(s->logFont, data, kZlcLogFontSize);
        s->logFontReady = 1;
      }
      s->hostFont = 1;
      break;
    // Events 2 and 3 show and hide the existing caret without destroying it, and leave the visible
    // flag unchanged.
    case 2:
      if (s->caret.caret) Caret_show(s->caret.caret);
      break;
    case 3:
      if (s->caret.caret) Caret_hide(s->caret.caret);
      break;
    case 4:
      if (data) s->layoutAttributes = *static_cast<const uint32_t*>(data);
      break;
    case 5:
      if (data) s->langId = uint16_t(*static_cast<const uint32_t*>(data));
      break;
    default:
      break;
  }
  return 0;
}

const ZlcIpProcTable kGeneric1Procs = {startProc, stopProc, dataProc, queryProc, setProc, stdHookProc};

}  // namespace

int32_t ZLCIPLoad_Generic1(ZlcIpInitData* init, const ZlcIpProcTable** table) {
  if (!init || !table) return -1;
  init->ipMajor = 1;
  init->ipMinor = 0;
  if (init->engineMajor > 1 || (init->engineMajor == 1 && init->engineMinor >= 2)) {
    trace("Version compatibility check failed in ZLCIPLoad_Generic1");
    return -1;
  }
  // Zeroed memory is relied on: the instance starts inactive, and its null handles make the
  // cleanup tests skip what was never created. The context belongs to the caller until
  // ZLCIPUnload_Generic1 frees it.
  auto* s = static_cast<Generic1State*>(std::calloc(1, sizeof(Generic1State)));
  if (!s) {
    trace("host_calloc returned error code in ZLCIPLoad_Generic1");
    return -1;
  }
  RXP_TRACE(kTraceZlc, 2, "MaxSendSize %u", unsigned(init->maxSendSize));
  init->context = s;
  init->ipId = kGeneric1Id;
  *table = &kGeneric1Procs;
  return 0;
}

int32_t ZLCIPUnload_Generic1(void* context) {
  auto* s = static_cast<Generic1State*>(context);
  if (!s) return 0;
  if (s->active) stopProc(s, nullptr, 0);
  // Needed when a custom caret arrived but no session was active, since stopProc has not run then.
  // After stopProc the pointer is null and this does nothing.
  std::free(s->customData);
  std::free(s);
  return 0;
}

// Copies the state out for inspection without changing it; a null context gives an all-zero view.
Generic1View Generic1_view(void* context) {
  Generic1View v{};
  auto* s = static_cast<Generic1State*>(context);
  if (!s) return v;
  v.active = s->active;
  v.flags = s->flags;
  v.client = s->client;
  v.caret = s->caret.rect;
  v.caretReady = s->caret.ready;
  v.caretVisible = s->caret.visible;
  v.caretType = s->caret.type;
  v.localCharCount = s->localCharCount;
  v.syncMark = s->syncMark;
  v.syncRequired = s->syncRequired;
  v.locked = s->locked;
  v.protectedArea = s->protectedDc != nullptr;
  v.chars = s->chars;
  v.textColour = s->textColour;
  v.backColour = s->backColour;
  v.logFontHeight = zlcReadI32(s->logFont);
  v.logFontReady = s->logFontReady;
  v.customBytes = s->customBytes;
  // Rows come out in stored order, the reverse of the packet's.
  for (uint16_t k = 0; s->customData && k < s->customHeight; ++k)
    v.customRows.push_back(base::loadLe16(s->customData + 2 * k));
  return v;
}
