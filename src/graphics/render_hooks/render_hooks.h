#pragma once
// The render-hook layer: a buffering and composition layer over the
// "ORVGRAPH" table. It keeps a local copy of the session (the local video
// buffer, LVB), refreshes it to the screen at once, by a dirty-cell grid on an
// engine timer or scaled into a smaller window, keeps up to three exclusion
// areas and one caret over the session, and repeats drawing into seamless
// application windows. Everything runs on the engine's thread; no locks.

#include <cstdint>

#include "graphics/graph.h"
#include "runtime/timer.h"

// Mode bits of LocalContext::uiSRCCStatusFlag.
enum : uint32_t {
  SRCC_MODE_LVB = 0x1,
  SRCC_MODE_SEAMLESS = 0x2,
  SRCC_MODE_PANNING = 0x4,
  SRCC_MODE_SCALING = 0x8,
  SRCC_MODE_INPUT = 0x10,
  SRCC_MODE_RESERVED20 = 0x20,
  SRCC_MODE_DEFERRED = 0x10000,
  SRCC_MODE_FORCED_LVB = 0x20000,
  SRCC_MODE_USER = 0x80000,
  SRCC_MODE_HELD = 0x100000,
};

// Status codes of the interface procedures.
enum : uint32_t {
  SRCC_OK = 0,
  SRCC_FAIL = 1,
  SRCC_BAD_PARAM = 2,
  SRCC_ALREADY = 3,
  SRCC_NONE = 4,
  SRCC_NO_DC = 5,
  SRCC_LIMIT = 6,
  SRCC_BAD_ARG = 7,
};

constexpr uint32_t kSrccCapabilities = 0x1001F;
constexpr uint32_t kSrccStretchRefused = 0x8FFFFFFF;
constexpr int kSrccMaxExclusions = 4;  // record 0 is the screen

// The layer's attribute cache in a seamless window record; zero in a new one.
struct SrccWindowCache {
  int32_t rop2;
  uint32_t fgColour;
  uint32_t bkColour;
  int32_t brushOriginX, brushOriginY;
  GraphRegion clip;
  uint32_t paletteGeneration;
  uint32_t brushGeneration;
  GBrush* brushCopy;
};

// The seamless channel's window record as the layer reads it.
struct SrccWindow {
  HGDC gdc;
  int32_t left, top, right, bottom;  // session coordinates; right/bottom the last pixel inside
  int32_t visible;
  SrccWindow* next;
  uint32_t hostId;
  uint32_t hostOwnerId;
  int32_t topmost;
  int32_t minimised;
  SrccWindowCache cache;
};

// The seamless channel's context: the window list head comes first.
struct SrccSeamlessContext {
  SrccWindow* head;
};

struct SRCC_EXCLUSION_INFO {
  HGDC gdc;
  GraphRegion region;
  GraphRect box;
  GraphRegion clip;
  GraphRect boxAbove;
  uint32_t callerWords[2];
  uint32_t hostWindowId;
  uint32_t windowRelative;
};

struct SRCC_CARET_INFO {
  uint32_t shown;  // the owner wants the caret visible
  uint32_t drawn;  // the caret is on the screen now
  int32_t left, top, right, bottom;  // relative to the host window
  uint32_t hostWindowId;
  void* userData;
  void (*hide)(void* userData);
  void (*show)(void* userData);
};

// Repaint callback: asks the host to repaint *region. The region is lent for
// the call; the layer frees it afterwards.
using SrccRepaintProc = void (*)(GraphRegion* region);
using SrccResCheckProc = void (*)(int32_t width, int32_t height, uint32_t* result);
using SrccWindowChangeProc = void (*)(uint32_t modes, void* userData);

struct SRCC_WINDOWCHANGE_CALLBACK_INFO {
  int32_t id;
  SrccWindowChangeProc callback;
  void* userData;
  SRCC_WINDOWCHANGE_CALLBACK_INFO* next;
};

struct LocalContext {
  uint32_t uiSRCCStatusFlag;
  SrccSeamlessContext* seamless;
  const OrvGraphTable* graph;
  HGDC hScreenDC;
  HGDC lvbDC;
  GBitmap* lvbBitmap;
  int32_t moveX, moveY;
  uint32_t displayWidth, displayHeight;
  TimerHandle deferredTimer;
  uint32_t lvbUsers;
  uint32_t deferredUsers;
  int32_t viewX, viewY;
  int32_t mainW, mainH;
  int32_t viewW, viewH;
  int32_t sessionW, sessionH;
  uint32_t deferredRefreshMs;
  SRCC_EXCLUSION_INFO exclusions[kSrccMaxExclusions];
  uint32_t exclusionCount;
  SRCC_CARET_INFO* caret;
  HGDC caretDC;
  HGDC caretWorkDC;
  int32_t nCallsWaiting;
  GBrush* screenBrush;
  int32_t screenRop2;
  uint32_t screenFg;
  uint32_t screenBk;
  int32_t screenBrushX, screenBrushY;
  GraphRegion screenClip;
  uint32_t* paletteEntries;
  uint16_t paletteCount;
  uint8_t paletteFirst;
  uint32_t paletteGeneration;
  uint32_t brushGeneration;
  uint32_t sizeLogicDeferred;
  uint32_t autoLvb;
  uint32_t userModes;
};

// The layer's one state record (tests and the layer's own files).
LocalContext& SRCC_localContext();

// Loader.
uint32_t SRCC_GAI_HookLoad();
struct SRCCApiTable;
uint32_t SRCCLoad(const SRCCApiTable** out);
uint32_t SRCCSetUserModes(uint32_t modes);
extern const OrvGraphTable SRCCHookTable;

// The hooks that other code calls directly.
uint32_t SRCC_HOOK_GDC_createCompatible(HGDC source, HGDC* out);

// Local video buffer.
int InitialiseLVB();
int CleanupLVB();
int DestroyLVB();
int ReInitialiseLVB();
void LVB_BitBlt(int32_t xL, int32_t yT, int32_t xR, int32_t yB);
void LVB_HeadlessRenderRequest(int32_t xL, int32_t yT, int32_t xR, int32_t yB);
void LocalBitBlt(int32_t x, int32_t y, int32_t w, int32_t h);
SrccWindow* srccFindWinByHostID(uint32_t id);
int GetCaretScreenRect(GraphRect* out);
void ResetExclusionTable(HGDC dc);
uint32_t SRCCBeforeWinEventNotify();
uint32_t SRCCAfterWinEventNotify();

// Deferred refresh.
constexpr int kLvbGridRowWords = 35;
struct LvbGrid {
  uint32_t cellX = 25;
  uint32_t cellY = 18;
  uint8_t rowsComputed = 0;
  uint32_t rows[kLvbGridRowWords] = {};
  uint32_t numberRows() const { return rowsComputed ? 8 : 34; }
};
LvbGrid& LVBGrid();
int InitialiseDEF();
int CleanupDEF();
int LVBInitialiseCells(int32_t width, int32_t height);
void LVBGridSetRect(int32_t xL, int32_t yT, int32_t xR, int32_t yB);
void SRCCEngTmrDeliver();
uint32_t SRCCDeferredRefreshHold(uint32_t flags);

// Scaling.
struct ScaleParams {
  uint32_t valid;
  uint32_t sourceBytes, scaledBytes;
  uint32_t f, d;     // source and scaled cell height
  uint32_t a, n, c;  // source and scaled cell width, scaled row width
  uint8_t* scaled;
  uint8_t* source;
  GBitmapInfo sourceInfo;
  GBitmapInfo scaledInfo;
};
const ScaleParams& SRCC_scaleParams();
int InitialiseScaleParams();
int CleanupScaleParams();
// 1 when the cell was drawn (or skipped as far outside the view), 0 on failure.
int ScaleBitBlt(int32_t x, int32_t y, int32_t w, int32_t h);
int MapMouseToSession(int32_t* x, int32_t* y);

// The interface.
uint32_t SRCCEnableMode(uint32_t modes);
uint32_t SRCCDisableMode(uint32_t modes);
uint32_t SRCCQueryMode(uint32_t* out);
uint32_t SRCCQueryCapabilities(uint32_t* out);
uint32_t SRCCSetViewOffset(int32_t x, int32_t y);
uint32_t SRCCGetViewOffset(int32_t* x, int32_t* y);
uint32_t SRCCSetViewSize(int32_t w, int32_t h);
uint32_t SRCCGetViewSize(int32_t* w, int32_t* h);
uint32_t SRCCRegisterSeamless(SrccSeamlessContext* context);
uint32_t SRCCUnRegisterSeamless();
uint32_t SRCCRedrawRegion(GraphRegion* region);
uint32_t SRCCSetDeferredRefreshTime(uint32_t ms);
uint32_t SRCCGetDeferredRefreshTime(uint32_t* out);
uint32_t SRCCGetSessionWndSize(int32_t* w, int32_t* h);
uint32_t SRCCSetSessionWndSize(int32_t w, int32_t h);
uint32_t SRCCGetMainWndSize(int32_t* w, int32_t* h);
uint32_t SRCCSetMainWndSize(int32_t w, int32_t h);
uint32_t SRCCExcludeRegion(GraphRegion region, HGDC* out, uint32_t ignored, uint32_t word1, uint32_t word2);
uint32_t SRCCExcludeRegionEx(GraphRegion region, HGDC* out, uint32_t ignored, uint32_t word1, uint32_t word2,
                             uint32_t hostId, uint32_t relative);
uint32_t SRCCDeleteExclusionRegion(HGDC dc);
uint32_t SRCCChangeExclusionRegion(HGDC dc, GraphRegion region);
uint32_t SRCCRegisterCaret(SRCC_CARET_INFO* caret, HGDC* out);
uint32_t SRCCUnregisterCaret(HGDC dc);
uint32_t SRCCGetGlobalDC(HGDC* out);
uint32_t SRCCSetScreenDC(HGDC dc);
uint32_t SRCCRegisterCallback(SrccRepaintProc proc, uint32_t ignored);
uint32_t SRCCCopyDCAttributes(SrccWindow* window);
uint32_t SRCCAdjustDimensions(int32_t* w, int32_t* h);
uint32_t SRCCGetResourceStatus();
uint32_t SRCCRegisterResCheckCallback(SrccResCheckProc proc, uint32_t ignored);
uint32_t SRCCAskForLVB();
uint32_t SRCCRegisterWindowSizeChangeCallback(SrccWindowChangeProc callback, void* userData, int32_t* outId);
uint32_t SRCCUnregisterWindowSizeChangeCallback(int32_t id);
uint32_t SRCCCreateVisibleRegion(uint32_t hostId, const GraphRect* rect, GraphRegion* out);
uint32_t SRCCCreateObscuredRegion(uint32_t hostId, const GraphRect* rect, GraphRegion* out);
uint32_t SRCCAdjustMouseCoordinates(int32_t* x, int32_t* y);
void SCRRNotifyWindowChangeEvent();
void SRCCGetWindowFromHostId(uint32_t hostId, HGDC* out);

struct SRCCApiTable {
  decltype(&SRCCEnableMode) enableMode;
  decltype(&SRCCDisableMode) disableMode;
  decltype(&SRCCQueryMode) queryMode;
  decltype(&SRCCSetUserModes) setUserModes;
  decltype(&SRCCQueryCapabilities) queryCapabilities;
  decltype(&SRCCSetViewOffset) setViewOffset;
  decltype(&SRCCGetViewOffset) getViewOffset;
  decltype(&SRCCSetViewSize) setViewSize;
  decltype(&SRCCGetViewSize) getViewSize;
  decltype(&SRCCRegisterSeamless) registerSeamless;
  decltype(&SRCCUnRegisterSeamless) unRegisterSeamless;
  decltype(&SRCCRedrawRegion) redrawRegion;
  decltype(&SRCCSetDeferredRefreshTime) setDeferredRefreshTime;
  decltype(&SRCCGetDeferredRefreshTime) getDeferredRefreshTime;
  decltype(&SRCCGetSessionWndSize) getSessionWndSize;
  decltype(&SRCCSetSessionWndSize) setSessionWndSize;
  decltype(&SRCCGetMainWndSize) getMainWndSize;
  decltype(&SRCCSetMainWndSize) setMainWndSize;
  decltype(&SRCCExcludeRegion) excludeRegion;
  decltype(&SRCCExcludeRegionEx) excludeRegionEx;
  decltype(&SRCCDeleteExclusionRegion) deleteExclusionRegion;
  decltype(&SRCCChangeExclusionRegion) changeExclusionRegion;
  decltype(&SRCCRegisterCaret) registerCaret;
  decltype(&SRCCUnregisterCaret) unregisterCaret;
  decltype(&SRCCGetGlobalDC) getGlobalDC;
  decltype(&SRCCBeforeWinEventNotify) beforeWinEventNotify;
  decltype(&SRCCAfterWinEventNotify) afterWinEventNotify;
  decltype(&SRCCSetScreenDC) setScreenDC;
  decltype(&SRCCRegisterCallback) registerCallback;
  decltype(&SRCCCopyDCAttributes) copyDCAttributes;
  decltype(&SRCCAdjustDimensions) adjustDimensions;
  decltype(&SRCCGetResourceStatus) getResourceStatus;
  decltype(&SRCCRegisterResCheckCallback) registerResCheckCallback;
  decltype(&SRCCAskForLVB) askForLVB;
  decltype(&SRCCRegisterWindowSizeChangeCallback) registerWindowSizeChangeCallback;
  decltype(&SRCCUnregisterWindowSizeChangeCallback) unregisterWindowSizeChangeCallback;
  decltype(&SRCCCreateVisibleRegion) createVisibleRegion;
  decltype(&SRCCCreateObscuredRegion) createObscuredRegion;
  decltype(&SRCCAdjustMouseCoordinates) adjustMouseCoordinates;
  decltype(&SCRRNotifyWindowChangeEvent) notifyWindowChangeEvent;
  decltype(&SRCCGetWindowFromHostId) getWindowFromHostId;
};
static_assert(sizeof(SRCCApiTable) == 41 * sizeof(void*), "the interface has 41 slots");
extern const SRCCApiTable SRCCApiTableInstance;
