#pragma once
// The text-echo channel driver "DUZERU " (loaded as "ZLC") and its echo
// engine: the driver shell and packet walk, the bind, the client queue and
// poll, the log-font receive list, echo timers and record copies, the
// input-processor registry with the keyboard hooks of the winstation driver,
// the local XOR caret, protected regions and the Generic1 processor. All of
// it runs on the engine's thread; nothing locks.

#include <cstdint>
#include <vector>

#include "channels/vd/vd_frame.h"
#include "graphics/graph.h"
#include "graphics/render_hooks/render_hooks.h"
#include "runtime/timer.h"

constexpr char kZlcChannelName[] = "DUZERU ";
constexpr uint16_t kZlcMaxPayload = 2048;
constexpr uint32_t kZlcQueueLimit = 990;
constexpr int32_t kZlcStatusResume = 45;
constexpr int32_t kZlcStatusSuspend = 46;
constexpr int32_t kZlcErrorDisabled = 1031;
constexpr size_t kZlcLogFontSize = 92;

// Host and client packet codes.
enum : uint8_t {
  ZLC_BIND_REQUEST = 0x80,
  ZLC_BIND_RESPONSE = 0x81,
  ZLC_BIND_COMMIT = 0x82,
  ZLC_PACKET_IP_START = 0x83,
  ZLC_PACKET_IP_STOP = 0x84,
  ZLC_PACKET_IP_DATA = 0x85,
  ZLC_PACKET_IP_LOGFONT = 0x86,
  ZLC_PACKET_IP_ENABLE_REQUEST = 0x87,
  ZLC_PACKET_IP_ENABLE_RESPONSE = 0x88,
  ZLC_PACKET_IP_DISABLE_REQUEST = 0x89,
  ZLC_PACKET_IP_DISABLE_RESPONSE = 0x8A,
  ZLC_PACKET_PING = 0x8B,
  ZLC_PACKET_PINGACK = 0x8C,
  ZLC_PACKET_IP_INPUTLANGCHANGE = 0x8D,
};

// ------------------------------------------------------------ driver

int32_t ZlcVdLoad(DllLink* link, void*);
extern VdDriverRecord gZlcDriverRecord;

int32_t ZLC_RXPDataArrival(void* driver, void* channel, const uint8_t* data, uint16_t length);
void ZLCNewPacket(const uint8_t* data, uint32_t length);
// False when the packet was dropped (the queue would reach 990 bytes).
bool ZLCAddPacket(uint8_t code, const uint8_t* payload, uint16_t length);
uint16_t ZLCGetNextOPacket(uint8_t* buffer, uint16_t size);
void ZlcRequestEnable(uint32_t on);
void ZlcUpdateEnableRequest(uint32_t on);
int ZlcIsZlModeActive();
// The hot key's toggle (the keyboard layer's weak hook); ZlcToggle answers
// 0, or the keyboard mode's low byte when its bits 0-1 are clear.
void ToggleZlMode();
int32_t ZlcToggle();
void HostEnableResponse();
void HostDisableResponse();
void ZlcReportStatus(int32_t status);

struct ZlcDriverView {
  uint16_t keyboardMode;
  uint32_t enabled;
  uint32_t bound;
  uint32_t lastEnableRequest;
  bool resumeOwed;
  bool engineStarted;
  bool hotKeyRegistered;
  uint16_t channel;
  uint32_t queued;
  uint16_t pending;
  uint16_t logFontListSize;
};
ZlcDriverView Zlc_driverView();
// Every queued packet as the next polls would send them; the queue stays.
std::vector<uint8_t> Zlc_peekQueued();
// Forgets everything but the frame record (tests).
void Zlc_reset();
// The engine's handle given at open (hot key and layout queries).
void* Zlc_engineHandle();

// ------------------------------------------------------------ log fonts, timers, copies

struct ZlcLogFontEntry {
  uint8_t logFont[kZlcLogFontSize];
  uint32_t useCount;
};
extern uint16_t g_zlLFCache;
int ZLInitialiseLogFontRxList();
int ZLAddLogFontToRxList(const uint8_t* logFont, uint32_t index);
ZlcLogFontEntry* ZLGetLogFontFromRxList(uint32_t index);
void ZLCompleteLogFontCache();
uint32_t ZLLogFontListCount();

using ZlcTimerProcedure = void (*)(void* userData, TimerHandle timer, uint32_t);
TimerHandle ZlcSetTimer(uint32_t periodMs, ZlcTimerProcedure procedure, void* userData, uint32_t repeating);
int32_t ZlcKillTimer(TimerHandle timer);
void ZlcFreeTimerList();
size_t ZlcTimerCount();

// Copies a 92-byte font record; nothing is written when both name the same
// record.
void ZlcCopyLogFont(const uint8_t* source, uint8_t* destination);

// ------------------------------------------------------------ engine

struct ZlcKeyEvent {
  uint32_t kind;  // 1 a character, 0 a key without one
  uint32_t unit;  // UTF-16 code unit
  uint32_t virtualKey;
  uint32_t unused;
};
using ZlcHookProc = int32_t (*)(void* userData, const ZlcKeyEvent* event, uint32_t size);
struct ZlcHookNode;

struct ZlcIpInitData {
  uint16_t size, engineMajor, engineMinor, ipMajor, ipMinor;
  uint32_t ipId;
  uint32_t reserved1, reserved2;
  uint32_t maxSendSize;
  void* context;
};
struct ZlcIpProcTable {
  int32_t (*start)(void* context, const uint8_t* payload, uint16_t length);
  int32_t (*stop)(void* context, const uint8_t* payload, uint16_t length);
  int32_t (*data)(void* context, const uint8_t* payload, uint16_t length);
  int32_t (*query)(void* context, uint32_t infoClass, void* output);
  int32_t (*set)(void* context, uint32_t infoClass, void* input);
  int32_t (*stdHook)(void* context, uint32_t event, const void* data);
};
using ZlcIpLoadProc = int32_t (*)(ZlcIpInitData* init, const ZlcIpProcTable** table);
using ZlcIpUnloadProc = int32_t (*)(void* context);

int32_t ZlcEngineStart();
int32_t ZlcEngineStop();
int32_t ZlcStartInputProcessor(const uint8_t* payload, uint16_t length);
int32_t ZlcStopInputProcessor(const uint8_t* payload, uint16_t length);
int32_t ZlcStopAllPacket(const uint8_t* payload, uint16_t length);
int32_t ZlcDataPacket(const uint8_t* payload, uint16_t length);
int32_t ZlcLogFontPacket(const uint8_t* payload, uint16_t length);
int32_t ZlcPingAck(const uint8_t* payload, uint16_t length);
int32_t ZLC_ChangeInputLocale(const uint8_t* payload, uint16_t length);
int32_t ZLCOnLostFocus();
int32_t ZLCOnGotFocus();
void ZLC_MainWindowSizeChanged(uint32_t modes, void* userData);

// Winstation hooks: the scan-code hook answers 1 (send *out instead) or 2.
int32_t WdScanCodeHook(void* argument, void* out, const void* record);
int32_t WdUnicodeHook(void* argument, void* out, const void* record);

ZlcHookNode* ZlcRegisterHook(uint32_t type, ZlcHookProc procedure, void* userData);
int32_t ZlcUnregisterHook(uint32_t type, ZlcHookNode* handle);
ZlcHookNode* zlFindHookByHandle(uint32_t type, ZlcHookNode* handle);
int32_t ZlcCallHooks(const ZlcKeyEvent* event);
uint32_t ZlcPing(uint8_t kind);
void ZlcToggleNumLock();
int ZLC_GetStickyKeyStates(uint8_t* keys);
int32_t ZlcSendHotKeyHiliteStatus();
bool ZlcHotKeyHighlight();

struct ZlcEngineView {
  int32_t activeRow;    // -1 none
  uint32_t activeIpId;  // 0 none
  uint8_t providerId;
  uint32_t layoutHandle;
  uint32_t layoutId;
  uint32_t numLock;
  uint32_t pingSequence;
  bool renderModesSetUp;
  uintptr_t scanHookHandle, unicodeHookHandle;
  size_t hooks;  // type-1 hooks
};
ZlcEngineView Zlc_engineView();
// The registry's rows: Generic1, Generic2, Edit. Tests may put their own
// processor in a row.
void Zlc_setRegistryRow(int row, ZlcIpLoadProc load, ZlcIpUnloadProc unload);
void Zlc_resetRegistry();

// ------------------------------------------------------------ caret

struct ZlcCaret;
using HCARET = ZlcCaret*;
HCARET Caret_create(HGDC gdc, uintptr_t bitmap, int32_t width, int32_t height, int cloneDc, int atOrigin);
int Caret_destroy(HCARET caret);
int Caret_freeAll();
int Caret_show(HCARET caret);
int Caret_hide(HCARET caret);
int Caret_setPos(HCARET caret, int32_t x, int32_t y);
uint32_t Caret_GetBlinkTime();
int Caret_SetBlinkTime(uint32_t periodMs);
HGDC Caret_RegisterSRCC(uint32_t hostWindowId);
int Caret_UnregisterSRCC(HGDC caretDc);
void Caret_HideCallback(void* userData);
void Caret_ShowCallback(void* userData);
HCARET FindCaretByHandle(HCARET caret);
TimerHandle Caret_blinkTimer();

// ------------------------------------------------------------ protected regions

HGDC ZL_ProtectRect(uint32_t hostWindowId, const GraphRect* rect, GraphRegion* region);
int ZL_UnprotectRegion(HGDC handle, GraphRegion* region);
int ZLC_ScrollDC(HGDC dc, const GraphRect* rect, int32_t dy, uint32_t background, uint32_t hostWindowId,
                 int32_t ox, int32_t oy);
int EraseRectangle(HGDC dc, const GraphRect* rect, uint32_t colour);
constexpr uint32_t kZlcHighlightColour = 0x01FFFF00;
// A seamless host window's rectangle (winstation query class 43, answered
// by the seamless channel); 0 and an empty rectangle when it cannot say.
int ZLCGetWindowRectFromHostId(uint32_t hostWindowId, GraphRect* rect);
// Its top-left corner, (0, 0) for a window nobody knows; 0 without a point.
int GetOffsetPointFromHostId(uint32_t hostWindowId, int32_t* x, int32_t* y);

// ------------------------------------------------------------ Generic1

int32_t ZLCIPLoad_Generic1(ZlcIpInitData* init, const ZlcIpProcTable** table);
int32_t ZLCIPUnload_Generic1(void* context);
constexpr uint32_t kGeneric1Id = 5;
constexpr size_t kGeneric1StartSize = 48;
constexpr int kZlcMaxLength = 80;

struct Generic1View {
  bool active;
  uint32_t flags;
  GraphRect client;
  GraphRect caret;
  bool caretReady, caretVisible;
  uint32_t caretType;
  int32_t localCharCount;
  int32_t syncMark;
  bool syncRequired;
  bool locked;
  bool protectedArea;
  int32_t chars;
  uint32_t textColour, backColour;
  int32_t logFontHeight;
  bool logFontReady;
  uint16_t customBytes;
  std::vector<uint16_t> customRows;
};
Generic1View Generic1_view(void* context);
// The context of the loaded Generic1 processor (null when none).
void* Zlc_generic1Context();

// The other rows' processors (edit/ and generic2/ hold them).
int32_t ZLCIPLoad_Generic2(ZlcIpInitData* init, const ZlcIpProcTable** table);
int32_t ZLCIPUnload_Generic2(void* context);
int32_t ZLCIPLoad_Edit(ZlcIpInitData* init, const ZlcIpProcTable** table);
int32_t ZLCIPUnload_Edit(void* context);

// Between the driver and its engine.
void Zlc_resume();     // a resume owed: status 45, enabled
void Zlc_oweResume();  // the next successful start resumes
bool Zlc_hotKeyAttached();

// Tests: what open would have read and what the winstation driver would
// have handed over at the write hook.
void Zlc_setKeyboardMode(uint16_t mode);
void Zlc_attachWd(const VdWriteHookRecord& hook);
