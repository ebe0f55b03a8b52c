#pragma once
// The seamless-window channel "ORVTWI" (driver "TWI"): host packets about
// the start of seamless mode, windows, processes, icons and previews go to
// the session screen (twi_screen.h); the client's requests go back as
// packets queued in a small ring and sent at each poll. Every record on the
// wire is {type u8; length u16 LE; payload}. Everything runs on the
// engine's thread; nothing here locks.

#include <cstddef>
#include <cstdint>

#include "channels/vd/vd_frame.h"
#include "engine/core/engine_object.h"
#include "graphics/render_hooks/render_hooks.h"

// Status codes of the channel's own.
enum : int32_t {
  TWI_STATUS_NO_SUCH_WINDOW = 1021,
  TWI_STATUS_NOT_READY = 1045,  // not registered, or no context
  TWI_STATUS_RESUME_NOT_STARTED = 2100,
  TWI_STATUS_START_APP_NOT_STARTED = 2101,
  TWI_STATUS_FIRST_LOGIN_AWAITED = 2102,
  TWI_STATUS_START_APP_TOO_SOON = 2103,
};

constexpr const char* kTwiChannelName = "ORVTWI";
constexpr size_t kTwiRingSize = 4080;
constexpr size_t kTwiSendBufferSize = 1000;
constexpr uint32_t kTwiQueueLimit = 990;  // queued + payload + 4 must stay below
constexpr size_t kTwiInfoStringSize = 50;
constexpr size_t kTwiStartRecordSize = 17;
constexpr size_t kTwiMaxAppName = 497;  // the record's name buffer is 498 bytes with the NUL
constexpr size_t kTwiTitleSize = 256;
constexpr uint32_t kTwiStartAppGuardMs = 10000;
constexpr uint32_t kTwiIconMaxLength = 4408;

// Engine status reported when the seamless login has succeeded.
constexpr int32_t kTwiStatusSeamlessLogin = 52;

// One listed window. Begins with the render-hook layer's view of it so the
// layer can walk the list through the registered context.
struct TWIWindow {
  SrccWindow srcc;  // window DC, rectangle, visible, next, ids, topmost, minimised, attribute cache
  TWIWindow* prev;
  int32_t second[4];
  int32_t caption[4];
  int32_t inner[4];
  uint32_t sizeBox[4];
  int32_t borders[8][4];  // corners TL, TR, BL, BR, then edges left, right, top, bottom
  int32_t sizeBoxValid;
  int32_t captionValid;
  uint32_t style;
  uint32_t extendedStyle;
  char title[kTwiTitleSize];
  int32_t beingDestroyed;
  int32_t raising;
  int32_t exported;
  uint16_t extraFlags;
  int32_t menu;
};

struct TwiHotkeySave {
  int overridden;
  HotkeyEntry record;
};

struct TWIContext {
  SrccSeamlessContext srcc;  // window list head: must stay first
  uint32_t windowCount;
  void* engineContext;
  int32_t workArea[4];
  int32_t workSize[2];
  uint32_t foregroundWindow;
  int16_t metrics[22];
  int32_t hostSetFocus;
  int32_t paused;
  char titleSuffix[12];
  int32_t started;
  uint8_t startRecord[kTwiStartRecordSize];
  int32_t twiMode;
  int32_t seamlessEnabled;
  int32_t loaded;
  uint32_t pendingLogins;
  int32_t awaitingFirstLogin;
  uint32_t codePage;
  uint32_t savedRenderMode;
  int32_t keyboardMode;
  int32_t sessionSharing;
  // Start-application guard; a separate flag because the tick may be 0.
  int32_t startAppRequestSet;
  uint32_t startAppRequestTime;
  TimerHandle loginTimer;
  TwiHotkeySave hotkeys[3];  // slots 2, 6, 7
  int32_t ignoreWorkArea;
  int32_t shrinkWorkArea;
  uint8_t* monitorLayout;  // {count u32; count × 32 bytes}
  int32_t clientFlag;      // set-information commands 35 and 36
  uint32_t setInfo23Value;
};

// The channel's process-wide state.
struct TwiChannel {
  int registered;
  VdDriverRecord* record;
  uint16_t channel;
  uint32_t channelMask;
  void* wdHandle;
  int32_t (*queueWrite)(void* wd, uint16_t channel, const void* sections, uint16_t count, int moreFollows);
  void* engineHandle;
  int32_t (*statusProc)(void* session, int32_t status);
  TWIContext* context;
  uint8_t ring[kTwiRingSize];
  uint32_t writePos, readPos, queued;
  uint8_t sendBuffer[kTwiSendBufferSize];
  uint32_t pending;
  char info[kTwiInfoStringSize];
};
TwiChannel& Twi_channel();
// Frees the context and clears the whole channel state (tests, unload).
void Twi_resetForTest();

// Driver procedures (the frame's table reaches them through the ops; the
// frame's own unload clears the link).
int32_t TwiVdLoad(DllLink* link, void* zero);
int32_t TwiDriverOpen(VdDriverRecord* record, VdOpenBlock* open);
int32_t TwiDriverClose(VdDriverRecord* record);
int32_t TwiDriverInfo(VdDriverRecord* record, ModuleInfoRequest* request);
int32_t TwiDriverPoll(VdDriverRecord* record, void* arg1, void* arg2);
int32_t TwiDriverQueryInformation(VdDriverRecord* record, VdInformation* info);
int32_t TwiDriverSetInformation(VdDriverRecord* record, VdInformation* info);
extern VdDriverRecord gTwiDriverRecord;

// Channel operations.
int32_t TwiDataArrival(void* driverData, void* channel, const uint8_t* bytes, uint16_t length);
int32_t TWINewPacket(TWIContext* ctx, uint8_t type, uint16_t length, const uint8_t* payload);
// Queues one client packet; false (and nothing queued) when it does not fit.
bool TWIAddPacket(uint8_t type, const uint8_t* payload, uint16_t length);
uint32_t TwiDrainOutput(uint8_t* sendBuffer);
void TwiResetOutput();

// Entries for the session screen and SDK (engine thread).
void TWI_SendLogoff();
void TWI_BringWindowToFront(uint32_t hostWindowId);
void TWI_CloseWindow(uint32_t hostWindowId);
void TWI_SendPacket14(uint32_t hostWindowId);
void TWI_SendPreviewControl(uint32_t hostWindowId, uint16_t enable);
void TWI_SendMobileWindowBehavior(uint32_t value);
void TWISendFocus(TWIContext* ctx, uint32_t hostWindowId);
int32_t TWI_SendStartApplication(TWIContext* ctx, const char* name, size_t nameLength, uint32_t value);

// Seamless state.
int SeamlessLoad(TWIContext** ctx, void* engineContext, int twiMode);
int SeamlessUnload(TWIContext** ctx);
void TWIStart(TWIContext* ctx, const uint8_t* record);
void TWIOpen(TWIContext* ctx);
void TWIClose(TWIContext* ctx);
void TWILoginSucceeded(TWIContext* ctx);
void TWI_SendPause(TWIContext* ctx);
void TWI_SendResume(TWIContext* ctx);
void TWI_TogglePause();
int TWI_ReportSeamlessOpen(TWIContext* ctx, uint32_t openValue);
int TWI_ReportSeamlessRequest(TWIContext* ctx, uint32_t requestValue);
// Clears the process-wide once flag of the first-login wait (tests).
void TWI_resetFirstLoginOnceForTest();

// Windows, processes, icons.
void TWINewWindow(TWIContext* ctx, const uint8_t* p, uint16_t length, int menu);
void TWINewWindowV2(TWIContext* ctx, const uint8_t* p, uint16_t length);
void TWIDestroyWindow(TWIContext* ctx, const uint8_t* p, uint16_t length);
void TWIChangeWindow(TWIContext* ctx, const uint8_t* p, uint16_t length);
void TWISysinfo(TWIContext* ctx, const uint8_t* p, uint16_t length);
void TWIChangeIcon(TWIContext* ctx, const uint8_t* p, uint16_t length);
void TWIChangeIconV2(TWIContext* ctx, const uint8_t* p, uint16_t length);
void TWISetForegroundWindow(TWIContext* ctx, const uint8_t* p, uint16_t length);
void TWISetSizeBox(TWIContext* ctx, const uint8_t* p, uint16_t length);
void TWIStartPublishedApp(TWIContext* ctx, const uint8_t* p, uint16_t length);
void TWIWindowRegion(TWIContext* ctx, const uint8_t* p, uint16_t length);
void TWIFlashWindow(TWIContext* ctx, const uint8_t* p, uint16_t length);
void TWICreateProcess(TWIContext* ctx, const uint8_t* p, uint16_t length);
void TWIDeleteProcess(TWIContext* ctx, const uint8_t* p, uint16_t length);
void TWISendSysColors(TWIContext* ctx);

TWIWindow* ExtFindWinByHostID(TWIContext* ctx, uint32_t hostWindowId);
TWIWindow* FindWinByHostOwner(TWIWindow* list, uint32_t ownerId);
void TWIDestroyAll(TWIContext* ctx);
int TWIDestroyLocalWindow(TWIContext* ctx, TWIWindow* window);
// Appends a zeroed record to the list (the list's owner frees it).
TWIWindow* TWI_AddWindowRecord(TWIContext* ctx, uint32_t hostWindowId);
uint32_t TWI_FindWindowByTitle(TWIContext* ctx, const char* title, size_t length);
void RecalcCF(TWIContext* ctx, uint32_t style, uint32_t extendedStyle, TWIWindow* w, int32_t l, int32_t t, int32_t r,
              int32_t b);
int ExtExportWinList(TWIContext* ctx, uint8_t* buffer, uint32_t length, uint32_t* written);
int ExtExportWinInfo(TWIContext* ctx, TWIWindow* w, uint32_t infoClass, uint8_t* buffer, uint32_t length,
                     uint32_t* written);

// Previews.
void TWIUpdatePreview(TWIContext* ctx, const uint8_t* p, uint16_t length);
// Records {count u8; pixel 4 bytes} give count + 1 copies of the pixel's
// bytes (a short last record: of those it has). Presized from one pass over
// the counts. 1 on success; 0 when memory ran out or the picture would pass
// 4 GB (nothing returned). The caller frees *out with std::free.
int TWI_ExpandPreviewRLE(const uint8_t* coded, uint32_t count, uint8_t** out, uint32_t* outCount);
// The expanded size of a coded preview.
uint64_t TWI_ExpandedPreviewSize(const uint8_t* coded, uint32_t count);
