#pragma once
// The edit-control input processor (id 1): the model of a host edit or
// rich-edit control with its live and pending copies, the host's records,
// the caret and deletion rules, line layout and off-screen composition,
// tabs, horizontal scrolling and wrap, the keystroke echo and embedded
// objects. Everything runs on the engine's thread.

#include <cstdint>

#include "channels/zlc/zlc.h"

constexpr uint32_t kEditIpId = 1;
constexpr uint16_t kEditStartSize = 50;
constexpr uint32_t kEditMaxTabs = 32;
constexpr uint32_t kEditTabGrid = 40;
constexpr uint32_t kEditMaxObjects = 50;
constexpr uint32_t ZLC_MAX_LINE_LENGTH = 19999;
constexpr uint32_t ZLC_EDIT_MAX_LENGTH = 1000;
constexpr uint32_t kEditFirstBuffer = 80;
constexpr uint32_t kEditGrowth = 10;
constexpr uint32_t kEditCarryCells = 200;
constexpr int32_t kEditNoFit = 10000;
constexpr uint32_t kActiveEndUnknown = 99999;

struct EditCell {
  uint16_t wch;  // 0: an embedded object
  uint32_t hFont;
  uint32_t crText;
  uint32_t crBk;
  uint32_t iObject;
};

struct EditTextInfo {
  uint32_t fPendingReady;
  uint32_t fTextReady;
  EditCell* pEditTxt;
  uint32_t szEditTxt;
  uint32_t szMalloc;
  uint32_t start, finish;
  uint32_t dwTextFlags;
  uint16_t wchPassword;
  int32_t CaretError;
  uint32_t ScreenStartIndex;
  uint32_t ScrollOffset;
};

struct EditCaretInfo {
  uint32_t fReady;
  uint32_t fVisible;
  int32_t left, top, right, bottom;
  uintptr_t hBitmap;  // 0 solid, 1 grey, else a bitmap (owned while Code is 2)
  HCARET hCaret;
  HGDC hCaretDC;
  uint32_t Code;
};

struct EditCustomCaret {
  uint16_t width, height, cbBits;
  uint8_t* pBits;
};

struct EditTabInfo {
  uint32_t NumTabs;
  uint32_t DefTabWidth;
  uint8_t TabRules;
  uint32_t Offset;
  uint32_t TabStops[kEditMaxTabs];
};

struct EditObject {
  uint32_t cp;
  int32_t width, height;
  uint8_t flags;
  int32_t x, y;
  HGDC hDC;
  GBitmap* hBitmap;
};
struct EditObjectInfo {
  uint32_t count;
  EditObject objects[kEditMaxObjects];
};

struct EditColours {
  uint32_t crText, crBk, crSelText, crSelBG, extra1, extra2;
};

struct EditIpState {
  uint32_t fActive;
  uint32_t ProcessorId;
  uint32_t ControlKind;
  uint32_t dwEchoFlags;
  uint32_t dwStyle;
  uint8_t LogFont[kZlcLogFontSize];
  uint8_t PendingLogFont[kZlcLogFontSize];
  uint32_t fLogFontReady, fPendingLogFontReady;
  uint32_t ControlFont;  // the font engine's handle of LogFont, 0 until asked; cleared when LogFont changes
  EditCaretInfo CaretInfo, PendingCaretInfo, LastKnownHostCaret;
  EditCustomCaret CustomCaretInfo;
  EditTabInfo TabInfo, PendingTabInfo;
  uint32_t fTabInfoReady, fPendingTabInfoReady;
  EditObjectInfo ObjectInfo, PendingObjectInfo;
  uint32_t fObjectInfoReady, fPendingObjectInfoReady;
  GraphRect Rect;
  uint32_t fRectReady;
  GraphRect LastLineRect;
  uint32_t fLineShown;
  GraphRect PendingRect;
  uint32_t fPendingRectReady;
  int32_t nLocalCharCount;
  int32_t nLockedLevel;
  uint32_t fSyncRequired;
  uint32_t fUpdateLocked;
  EditColours colours, pendingColours;
  uint32_t fColorsReady, fPendingColorsReady;
  uint32_t ActiveEnd;
  TimerHandle hPingTimer;
  ZlcHookNode* hKeyHook;
  uint16_t LangId;
  uint32_t FontArg;
  uint32_t dwKbdFlags;
  uint32_t HostWindowId;
  EditTextInfo TextInfo, PendingTextInfo;
  uint32_t TextLimit;
  uint32_t nNumberOfChars;
  int32_t BatchLevel;
  uint32_t fControlReady;
  int32_t BaseLine;
  HGDC TempDC;
  GBitmap* TempBitmap;
  HGDC hExclusionDC;
  GraphRegion hExclusionRegion;
};

// The processor's entries (registry row 2; load and unload in zlc.h).
int32_t ZLCIPStart_Edit(void* context, const uint8_t* p, uint16_t n);
int32_t ZLCIPStop_Edit(void* context, const uint8_t* p, uint16_t n);
int32_t ZLCIPData_Edit(void* context, const uint8_t* p, uint16_t n);
int32_t ZLCIPQuery_Edit(void* context, uint32_t code, void* out);
int32_t ZLCStdHook_Edit(void* context, uint32_t event, const void* data);
void ZLCEditSetFont(EditIpState* s, const uint8_t* logFont);
void ZLCEditPingAck(EditIpState* s);
int32_t ZLCEditPingTimerProc(EditIpState* s);
void ZLCEdit_IncreaseLocalCharCount(EditIpState* s);
uintptr_t CreateBitmapFromCustomCaretInfoEdit(EditIpState* s);
// The context of the loaded processor (null when none).
void* Zlc_editContext();

// Protected area and local caret.
int ZLCEditProtectClientArea(EditIpState* s);
void ZLCEditUnprotectClientArea(EditIpState* s);
void ZLCEditShowLocalCaret(EditIpState* s);
void ZLCEditHideLocalCaret(EditIpState* s);

// Cell arrays. Tests make the next allocations fail (countdown: the n-th
// from now fails, 0 none).
EditCell* ZlcEdit_allocCells(uint32_t count);
void ZlcEdit_failAllocation(int countdown);
// Copies every field of the pending text into the live one over a new array;
// false (live text unchanged) when the array cannot be had.
bool ZlcEdit_adoptPendingText(EditIpState* s);

// Caret and deletion rules.
bool ProcessHomeKey(const EditCell* cells, uint32_t sz, uint32_t* start, uint32_t* finish, bool ctrl, bool shift,
                    uint32_t* activeEnd);
bool ProcessEndKey(const EditCell* cells, uint32_t sz, uint32_t* start, uint32_t* finish, bool ctrl, bool shift,
                   uint32_t* activeEnd);
bool ZLC_Adv_Edit_MoveCaretBack(uint32_t code, EditCell* cells, uint32_t* sz, uint32_t* start, uint32_t* finish,
                                bool ctrl, bool shift, bool erase, uint32_t* activeEnd);
bool ZLC_Adv_Edit_MoveCaretForward(uint32_t code, EditCell* cells, uint32_t* sz, uint32_t* start, uint32_t* finish,
                                   bool ctrl, bool shift, bool unused, uint32_t* activeEnd);
bool DeleteKeyHandler(uint32_t code, EditCell* cells, uint32_t* sz, uint32_t* start, uint32_t* finish, bool ctrl,
                      bool unused, uint32_t* activeEnd);
bool ZLC_Adv_Edit_BackWithCtrlSingleLineLegacy(EditCell* cells, uint32_t* sz, uint32_t* start, uint32_t* finish,
                                              bool shift, bool erase, uint32_t* activeEnd);
bool ZLC_Adv_Edit_ForwardWithCtrlSingleLineLegacy(const EditCell* cells, uint32_t sz, uint32_t* start,
                                                 uint32_t* finish, bool shift, uint32_t* activeEnd);
// The word positions the moves use (control codes 1, 2, 3; 0 the legacy
// single-line rule).
uint32_t ZlcEdit_wordBack(uint32_t code, const EditCell* cells, uint32_t sz, uint32_t p);
uint32_t ZlcEdit_wordForward(uint32_t code, const EditCell* cells, uint32_t sz, uint32_t p);
// Control code of a control kind: 1 → 3, 2 → 1, other → 2.
uint32_t ZlcEdit_controlCode(uint32_t kind);

// Layout and drawing.
int32_t ComputeLineAttributes(EditIpState* s, EditTextInfo* text, int32_t* xStart, GraphRect* rcLine,
                              int32_t* xCaret);
int32_t GetLineBase(EditIpState* s);
int32_t GetLineBase2(EditIpState* s);
int32_t ZLCEditShowLine(EditIpState* s, uint32_t cchShow, int32_t yBaseLine, bool advanceCaret, bool placeCaret);
void CutText(EditTextInfo* text);

// Tabs, extents, scrolling and wrap.
void ZLCEditTabInfo(EditIpState* s, const uint8_t* p, uint16_t n);
bool GetTabWidthEdit(EditIpState* s, uint32_t xCaret, uint32_t* width);
bool ZL_GetTextExtentPoint(EditIpState* s, const EditCell* cells, uint32_t hFont, bool useGlobalFont,
                           uint32_t cch, int32_t* width);
// Cells at the end of the run that fit; -1 when the password glyph has no
// advance (the caller hands the key over).
int32_t CountCharsInWidth(EditIpState* s, const EditCell* cells, uint32_t cch, int32_t width);
int32_t ZLCEditShowLineWithHScroll(EditIpState* s, int32_t yBaseLine, bool advanceCaret, bool placeCaret);
int32_t TruncateLine(uint32_t code, EditCell* cells, uint32_t* cchOrig, EditCell* carry, uint32_t* cchTrunc);
// The font made from the control's log font (0 when none).
uint32_t ZlcEdit_controlFont(EditIpState* s);

// Embedded objects.
void ZLCEditOleInfo(EditIpState* s, const uint8_t* p, uint16_t n);
int AddOleInfoToString(EditIpState* s);
int UpdateEmbeddedObjectLocations(EditIpState* s);
int LoadEmbeddedObjectImagesFromShadowDC(EditIpState* s);
int FreeEmbeddedObjects(EditIpState* s, bool fFree);

// The keystroke hook.
int32_t ZLCEditProcessChar(void* context, const ZlcKeyEvent* event, uint32_t size);
