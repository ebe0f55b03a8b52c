// Caret movement and deletion on the echo's copy of a host edit line: the
// echo must land where the host control will, so each control kind keeps
// its own word rules. A move answers false when it cannot say, and then has
// changed nothing; the key goes to the host.

#include <cstring>

#include "channels/zlc/edit/zlc_edit.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceZlc = 0x800;
void trace(const char* text) { RXP_TRACE(kTraceZlc, 3, "%s", text); }

// The C locale's classes: the program never sets a locale.
bool isSpace(uint16_t c) { return c == 32 || (c >= 9 && c <= 13); }
bool isAlnum(uint16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isOther(uint16_t c) { return !isSpace(c) && !isAlnum(c); }
constexpr uint16_t kTab = 9;
constexpr uint16_t kApostrophe = 0x27;

void removeCells(EditCell* cells, uint32_t* sz, uint32_t at, uint32_t n) {
  if (at > *sz) return;
  if (n > *sz - at) n = *sz - at;
  std::memmove(cells + at, cells + at + n, size_t(*sz - at - n) * sizeof(EditCell));
  *sz -= n;
}

uint32_t legacyBack(const EditCell* c, uint32_t p) {
  while (p > 0 && !isAlnum(c[p - 1].wch)) --p;
  while (p > 0 && isAlnum(c[p - 1].wch)) --p;
  return p;
}

// One run from p; *newKind tells whether it ended on a character of another kind.
uint32_t skipCurrentRun(const EditCell* c, uint32_t sz, uint32_t p, bool* newKind) {
  *newKind = false;
  if (p >= sz) return p;
  if (isAlnum(c[p].wch)) {
    while (p < sz && isAlnum(c[p].wch)) ++p;
    while (p < sz && isSpace(c[p].wch)) ++p;
    if (p < sz && !isAlnum(c[p].wch)) *newKind = true;
    return p;
  }
  while (p < sz && !isAlnum(c[p].wch)) ++p;
  *newKind = p < sz;
  return p;
}

uint32_t legacyForward(const EditCell* c, uint32_t sz, uint32_t p) {
  while (p < sz && isSpace(c[p].wch)) ++p;
  if (p >= sz) {
    trace("At end of line after white space scan..");
    return p;
  }
  bool newKind = false;
  p = skipCurrentRun(c, sz, p, &newKind);
  if (newKind) {
    trace("Reached new run type, skipping next run");
    p = skipCurrentRun(c, sz, p, &newKind);
  }
  return p;
}

uint32_t backStep(uint32_t code, const EditCell* c, uint32_t sz, uint32_t p, bool ctrl) {
  return ctrl ? ZlcEdit_wordBack(code, c, sz, p) : p - 1;
}
uint32_t forwardStep(uint32_t code, const EditCell* c, uint32_t sz, uint32_t p, bool ctrl) {
  if (ctrl) return ZlcEdit_wordForward(code, c, sz, p);
  return p < sz ? p + 1 : sz;
}

bool moveBackNoSelection(uint32_t code, EditCell* c, uint32_t* sz, uint32_t* start, uint32_t* finish, bool ctrl,
                         bool shift, bool erase, uint32_t* ae) {
  trace("MoveBack_Backspace_WithNoSelection Entry");
  uint32_t p = *start;
  if (p == 0) return false;
  uint32_t n = ctrl ? p - ZlcEdit_wordBack(code, c, *sz, p) : 1;
  *start = p - n;
  *finish = (shift && !erase) ? p : p - n;
  *ae = 1;
  if (erase) removeCells(c, sz, p - n, n);
  return true;
}

bool backspaceWithSelection(uint32_t code, EditCell* c, uint32_t* sz, uint32_t* start, uint32_t* finish, bool ctrl,
                            uint32_t* ae) {
  *ae = 1;
  if (code == 3 || !ctrl) {
    removeCells(c, sz, *start, *finish - *start);
    *finish = *start;
    return true;
  }
  if (*start == 0) return true;
  uint32_t q = ZlcEdit_wordBack(code, c, *sz, *start);
  removeCells(c, sz, q, *start - q);
  *start = *finish = q;
  return true;
}

bool moveBackWithSelection(uint32_t code, const EditCell* c, uint32_t sz, uint32_t* start, uint32_t* finish,
                           bool ctrl, bool shift, uint32_t* ae) {
  trace("MoveBack_WithSelection Entry");
  if (*ae != 1 && *ae != 2) {
    trace("Unknown active end");
    return false;
  }
  if (shift && *ae == 1) {
    if (*start == 0) return false;
    *start = backStep(code, c, sz, *start, ctrl);
    return true;
  }
  if (shift) {
    if (*finish == 0) return false;
    uint32_t q = backStep(code, c, sz, *finish, ctrl);
    if (q < *start) {
      *finish = *start;
      *start = q;
      *ae = 1;
    } else {
      *finish = q;
    }
    return true;
  }
  if (code == 3) {
    uint32_t caret = *ae == 1 ? *start : *finish;
    if (caret == 0) return false;
    *start = *finish = backStep(code, c, sz, caret, ctrl);
    *ae = 1;
    return true;
  }
  if (!ctrl) {
    *finish = *start;
  } else {
    if (*start == 0) return false;
    *start = *finish = ZlcEdit_wordBack(code, c, sz, *start);
  }
  *ae = 1;
  return true;
}

uint32_t moveForwardNoSelection(uint32_t code, const EditCell* c, uint32_t sz, uint32_t* start, uint32_t* finish,
                                bool ctrl, bool shift, uint32_t* ae) {
  trace("MoveForward_NoSelection Entry");
  uint32_t p = *start;
  uint32_t q = forwardStep(code, c, sz, p, ctrl);
  *finish = q;
  if (!shift) *start = q;
  *ae = 2;
  return q - p;
}

bool moveForwardWithSelection(uint32_t code, const EditCell* c, uint32_t sz, uint32_t* start, uint32_t* finish,
                              bool ctrl, bool shift, uint32_t* ae) {
  if (*ae != 1 && *ae != 2) {
    trace("Unknown active end");
    *ae = 1;
    return false;
  }
  if (code == 3) {
    if (shift && *ae == 1) {
      uint32_t q = forwardStep(code, c, sz, *start, ctrl);
      if (q > *finish) {
        *start = *finish;
        *finish = q;
        *ae = 2;
      } else {
        *start = q;
      }
    } else if (shift) {
      *finish = forwardStep(code, c, sz, *finish, ctrl);
    } else {
      uint32_t caret = *ae == 1 ? *start : *finish;
      *start = *finish = forwardStep(code, c, sz, caret, ctrl);
      *ae = 2;
    }
    return true;
  }
  if (!shift && !ctrl) {
    *start = *finish;
    *ae = 1;
  } else if (!shift) {
    *start = *finish = ZlcEdit_wordForward(code, c, sz, *finish);
    *ae = 1;
  } else if (*ae == 2) {
    *finish = forwardStep(code, c, sz, *finish, ctrl);
  } else {
    uint32_t q = forwardStep(code, c, sz, *start, ctrl);
    if (q <= *finish) {
      *start = q;
    } else {
      *start = *finish;
      *finish = q;
      *ae = 2;
    }
  }
  return true;
}

}  // namespace

uint32_t ZlcEdit_controlCode(uint32_t kind) { return kind == 1 ? 3 : kind == 2 ? 1 : 2; }

uint32_t ZlcEdit_wordBack(uint32_t code, const EditCell* c, uint32_t sz, uint32_t p) {
  if (p > sz) p = sz;
  if (code == 0) return legacyBack(c, p);
  if (code == 3) {
    while (p > 0 && isSpace(c[p - 1].wch)) --p;
    while (p > 0 && !isSpace(c[p - 1].wch)) --p;
    return p;
  }
  while (p > 0 && isSpace(c[p - 1].wch) && c[p - 1].wch != kTab) --p;
  if (p == 0) return 0;
  uint16_t ch = c[p - 1].wch;
  if (ch == kTab) {
    --p;
    if (code == 1)
      while (p > 0 && c[p - 1].wch == kTab) --p;
  } else if (isAlnum(ch)) {
    while (p > 0 && (isAlnum(c[p - 1].wch) || c[p - 1].wch == kApostrophe)) --p;
  } else {
    while (p > 0 && isOther(c[p - 1].wch)) --p;
  }
  return p;
}

uint32_t ZlcEdit_wordForward(uint32_t code, const EditCell* c, uint32_t sz, uint32_t p) {
  if (p >= sz) return sz;
  if (code == 0) return legacyForward(c, sz, p);
  if (code == 3) {
    while (p < sz && isSpace(c[p].wch)) ++p;
    while (p < sz && !isSpace(c[p].wch)) ++p;
    while (p < sz && isSpace(c[p].wch)) ++p;
    return p;
  }
  auto spacesToTab = [&] {
    while (p < sz && isSpace(c[p].wch) && c[p].wch != kTab) ++p;
  };
  uint16_t ch = c[p].wch;
  if (ch == kTab) {
    if (code == 2) return p + 1;
    while (p < sz && isSpace(c[p].wch)) ++p;
  } else if (isSpace(ch)) {
    spacesToTab();
  } else if (isAlnum(ch)) {
    while (p < sz && (isAlnum(c[p].wch) || c[p].wch == kApostrophe)) ++p;
    spacesToTab();
  } else {
    trace("Skipping non alpha");
    while (p < sz && isOther(c[p].wch)) ++p;
    spacesToTab();
  }
  return p;
}

bool ProcessHomeKey(const EditCell*, uint32_t, uint32_t* start, uint32_t* finish, bool ctrl, bool shift,
                    uint32_t* ae) {
  trace("ProcessHomeKey Entry");
  if (ctrl) return false;
  if (!shift) {
    *start = *finish = 0;
    *ae = 1;
    return true;
  }
  if (*ae == 1) {
    *start = 0;
  } else if (*ae == 2) {
    *finish = *start;
    *start = 0;
    *ae = 1;
  } else {
    return false;
  }
  return true;
}

bool ProcessEndKey(const EditCell*, uint32_t sz, uint32_t* start, uint32_t* finish, bool ctrl, bool shift,
                   uint32_t* ae) {
  trace("ProcessEndKey Entry");
  if (ctrl) return false;
  if (!shift) {
    *start = *finish = sz;
    *ae = 1;
    return true;
  }
  if (*ae == 1) {
    *start = *finish;
    *finish = sz;
    *ae = 2;
  } else if (*ae == 2) {
    *finish = sz;
  } else {
    return false;
  }
  return true;
}

bool ZLC_Adv_Edit_MoveCaretBack(uint32_t code, EditCell* c, uint32_t* sz, uint32_t* start, uint32_t* finish,
                                bool ctrl, bool shift, bool erase, uint32_t* ae) {
  trace("ZLC_Adv_Edit_MoveCaretBack Entry");
  if (!c || !sz || !start || !finish || !ae || *finish > *sz || *start > *finish) {
    trace("NULL IN parameter to ZLC_Adv_Edit_MoveCaretBack");
    return false;
  }
  if (*start == *finish) return moveBackNoSelection(code, c, sz, start, finish, ctrl, shift, erase, ae);
  if (erase) return backspaceWithSelection(code, c, sz, start, finish, ctrl, ae);
  return moveBackWithSelection(code, c, *sz, start, finish, ctrl, shift, ae);
}

bool ZLC_Adv_Edit_MoveCaretForward(uint32_t code, EditCell* c, uint32_t* sz, uint32_t* start, uint32_t* finish,
                                   bool ctrl, bool shift, bool, uint32_t* ae) {
  if (!c || !sz || !start || !finish || !ae || *finish > *sz || *start > *finish) return false;
  if (*start != *finish) return moveForwardWithSelection(code, c, *sz, start, finish, ctrl, shift, ae);
  moveForwardNoSelection(code, c, *sz, start, finish, ctrl, shift, ae);
  return true;
}

bool DeleteKeyHandler(uint32_t code, EditCell* c, uint32_t* sz, uint32_t* start, uint32_t* finish, bool ctrl, bool,
                      uint32_t* ae) {
  if (!c || !sz || !start || !finish || !ae || *start > *finish || *finish > *sz) return false;
  if (*start == *sz) {
    trace("Can't delete past end of line");
    return false;
  }
  uint32_t lo = *start, hi = *finish;
  uint32_t n;
  if (!ctrl)
    n = hi > lo ? hi - lo : 1;
  else if (code != 3)
    n = ZlcEdit_wordForward(code, c, *sz, lo) - lo;
  else
    n = hi > lo ? hi - lo : *sz - lo;
  removeCells(c, sz, lo, n);
  *start = *finish = lo;
  *ae = 1;
  return true;
}

bool ZLC_Adv_Edit_BackWithCtrlSingleLineLegacy(EditCell* c, uint32_t* sz, uint32_t* start, uint32_t* finish,
                                              bool shift, bool erase, uint32_t* ae) {
  if (!c || !sz || !start || !finish || !ae || *start > *finish || *finish > *sz) {
    trace("NULL in parameter to ZLC_Adv_Edit_BackWithCtrlSingleLineLegacy");
    return false;
  }
  bool selection = *start != *finish;
  if (erase && selection) {
    trace("Control + BACKSPACE with selection not allowed in ZLC_Adv_Edit_BackWithCtrlSingleLineLegacy");
    return true;
  }
  if (shift && *ae != 1 && *ae != 2) {
    trace("Unknown active end in ZLC_Adv_Edit_BackWithCtrlSingleLineLegacy");
    return false;
  }
  uint32_t i = *ae == 1 ? *start : *finish;
  uint32_t q = legacyBack(c, i);
  if (erase) {
    RXP_TRACE(kTraceZlc, 3, "Deleting %d chars", int(i - q));
    removeCells(c, sz, q, i - q);
    *start = *finish = q;
    *ae = 1;
  } else if (shift && !selection) {
    *start = q;
    *finish = i;
    *ae = 1;
  } else if (shift && *ae == 1) {
    *start = q;
  } else if (shift) {
    if (q > *start) {
      *finish = q;
      *ae = 2;
    } else if (q == *start) {
      *ae = 1;
    } else {
      *finish = *start;
      *start = q;
      *ae = 1;
    }
  } else {
    *start = *finish = q;
    *ae = 1;
  }
  return true;
}

bool ZLC_Adv_Edit_ForwardWithCtrlSingleLineLegacy(const EditCell* c, uint32_t sz, uint32_t* start, uint32_t* finish,
                                                 bool shift, uint32_t* ae) {
  if (!c || !start || !finish || !ae || *start > *finish || *finish > sz) {
    trace("NULL IN parameter to ZLC_Adv_Edit_ForwardWithCtrlSingleLineLegacy");
    return false;
  }
  uint32_t i = *ae == 1 ? *start : *finish;
  uint32_t q = legacyForward(c, sz, i);
  if (!shift) {
    *start = *finish = q;
    *ae = 1;
  } else if (*start == *finish) {
    *start = i;
    *finish = q;
    *ae = 2;
  } else if (*ae == 1) {
    if (q < *finish) {
      *start = q;
    } else {
      *start = *finish;
      *finish = q;
      *ae = 2;
    }
  } else {
    *finish = q;
    *ae = 2;
  }
  return true;
}
