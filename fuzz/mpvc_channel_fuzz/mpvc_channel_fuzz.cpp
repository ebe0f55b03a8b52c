// Host bytes on the mobile-device driver, every handler behind a device
// that answers. The input is pieces {u8 kind, u16 length, bytes}: an even
// kind hands the bytes to the driver's write hook, an odd one feeds them to
// a posting entry point chosen by the kind (texts from the bytes); after
// each piece the engine's queue builds what was posted and the poll runs,
// through a winstation driver that refuses every third reservation.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../../tests/support/null_winstation.h"
#include "channels/mpvc/mpvc.h"
#include "channels/vd/vd_frame.h"
#include "engine/core/message_loop.h"

namespace {

// Volatile, so the compiler must keep each read and sum that feeds it. Its low bits also steer
// several callouts in device(), so the answers a handler gets shift with the texts and bytes read
// so far.
volatile uint32_t gSink;

// strlen walks to the terminator, so a text handed over without one is read past its end, where a
// memory checker can see it. Null counts as no text.
void touch(const char* s) {
  if (s) gSink = gSink + uint32_t(std::strlen(s));
}

// The lambdas capture nothing: whatever varies in their answers comes from their arguments or from
// gSink.
MpvcHostCallouts device() {
  MpvcHostCallouts c;
  c.isDeviceiPad = [] { return int32_t(gSink & 1); };
  c.isDeviceiPad_2 = [] { return int32_t(gSink & 2); };
  c.getIosVersion = [](int32_t* a, int32_t* b, int32_t* p) { *a = 17, *b = 1, *p = 2; };
  c.keywordMobile = [] { return (gSink & 4) != 0; };
  c.isAutomaticKeyboardEnabled = [] { return int32_t(1); };
  c.isNativeComboboxEnabled = [] { return int32_t(1); };
  // Fills the caller's buffer to the brim, n - 1 letters and the terminator, so a wrong n shows up
  // as an overrun. n must be at least 1, because n - 1 would wrap at 0. Id 27 gives a buffer of
  // 'b'.
  c.getDeviceInfoString = [](uint16_t id, char* b, size_t n) -> uint32_t {
    std::memset(b, 'a' + id % 26, n - 1);
    b[n - 1] = 0;
    return 0;
  };
  c.getDeviceInfoBool = [](uint16_t id, uint8_t* v) -> uint32_t { return *v = id & 1, 0u; };
  c.getDisplayOrientation = [](int16_t* d, int16_t* a, int16_t* f) { *d = 1, *a = 2, *f = 3; };
  c.setDisplayOrientation = [](int16_t, int16_t) {};
  c.setDisplayOrientationZtbV2 = [](int32_t) {};
  // Both coordinates lie outside the int16_t range of -32768 to 32767, so code that narrows them
  // meets values that do not fit.
  c.getViewportOrigin = [](int32_t* x, int32_t* y, int16_t* f) { *x = -70000, *y = 70000, *f = 1; };
  c.setViewportOrigin = [](int32_t, int32_t, int16_t) {};
  c.getViewport = [](int32_t* a, int32_t* b, int32_t* c2, int32_t* d, int32_t* e, int32_t* f, int32_t* g, int32_t* h,
                     int16_t* i, int16_t* j) { *a = *b = *c2 = *d = *e = *f = *g = *h = 1, *i = *j = 2; };
  c.setViewport = [](int32_t, int32_t, int32_t, int32_t, int16_t, int16_t) {};
  c.getDisplaySettings = [](int16_t* a, int16_t* b, int32_t* c2, int32_t* d, int16_t* e, int32_t* f, int32_t* g,
                            int32_t* h, int32_t* i, int32_t* j) { *a = *b = *e = 1, *c2 = *d = *f = *g = *h = *i = *j = 3; };
  c.getScrollMode = [](int16_t* m) { *m = 2; };
  c.setScrollMode = [](int16_t) {};
  c.getKeyBoardState = [](int32_t* t, int32_t* f, int32_t* a, int32_t* r) { *t = *f = *a = *r = 1; };
  c.showKeyboardWithScroll = [](int32_t t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    return t & 1;
  };
  c.hideKeyboard = [] { return int32_t(gSink & 1); };
  // Reads the first n bytes of items, so a count larger than the block behind it becomes an
  // out-of-bounds read.
  c.showPicker = [](uint32_t n, int32_t, int32_t, int32_t, int32_t, const uint8_t* items, int32_t, int32_t,
                    const char* title) {
    for (uint32_t i = 0; i < n; ++i) gSink = gSink + items[i];
    touch(title);
  };
  c.isPickerVisible = [] { return int32_t(1); };
  c.hidePickerControl = [] { return (gSink & 1) != 0; };
  c.makePhoneCall = [](const char* n, int32_t, int16_t) { touch(n); };
  c.sendSMS = [](const char* n, const char* m, int32_t, int16_t) { touch(n), touch(m); };
  c.sendUserNotification = [](int16_t, const char* m, int32_t) { touch(m); };
  c.getControlsState = [](int16_t* s) -> uint32_t { return *s = 1, 0x110000u; };
  c.hideControls = []() -> uint32_t { return 0x110000u; };
  c.showControls = []() -> uint32_t { return 0x110000u; };
  c.showDeviceCamera = [](uint32_t, int16_t) {};
  // The name is written whichever result is returned; only the id's low bit picks the result, so
  // id 3 gives 0x20000 and id 4 gives 0x20001.
  c.getPictureFilename = [](uint32_t id, char* b, size_t n) -> uint32_t {
    std::memset(b, 'p', n - 1);
    b[n - 1] = 0;
    return id & 1 ? 0x20000u : 0x20001u;
  };
  c.getPictureState = [](uint32_t, int16_t* s, int32_t* n) -> uint32_t { return *s = 1, *n = 9, 0x20000u; };
  c.removeCapturedPicture = [](uint32_t) {};
  c.vdoContextSetRequest = [](int32_t, int16_t, std::vector<uint8_t> b) {
    for (uint8_t x : b) gSink = gSink + x;
  };
  c.capturePicture = [](uint64_t, int16_t, int16_t, int16_t, int32_t, int32_t, int16_t, int16_t, int16_t) {};
  c.captureVideo = [](uint64_t, int16_t, int16_t, int16_t, int32_t, int32_t, int32_t) {};
  c.captureRemove = [](uint64_t) {};
  return c;
}

// Callers pass odd kinds, so the shift drops a bit that is always set: kind 7 selects case 3, and
// kind 21 wraps round to case 0. The default label is case 9.
void postFrom(uint8_t kind, const std::string& s) {
  // Borrowed from s, which is gone before the caller drains the queue, so a posting function that
  // kept the bare pointer would read freed memory. A zero byte in the piece ends the text early.
  const char* t = s.c_str();
  // Little-endian: bytes 01 02 00 00 give 513. A piece shorter than four bytes gives its length
  // instead, so an empty one posts 0. The uint8_t casts keep bytes from 0x80 up from
  // sign-extending over the others.
  uint32_t v = s.size() >= 4 ? uint32_t(uint8_t(s[0]) | uint8_t(s[1]) << 8 | uint8_t(s[2]) << 16 | uint8_t(s[3]) << 24)
                             : uint32_t(s.size());
  switch ((kind >> 1) % 10) {
    case 0: MpvcPostPhoneCallStarted(v, v, t, uint16_t(v)); break;
    case 1: MpvcPostSMSStarted(v, v, t, uint16_t(v)); break;
    case 2: MpvcPostCameraPictureTaken(v, v, uint16_t(v), v, v & 1 ? t : nullptr); break;
    // Bits 0 and 1 of v choose the two optional texts separately: v = 2 passes null for the first
    // and the text for the second.
    case 3: MpvcPostPictureCaptured(v, v, v, 1, 2, v, v, t, v & 1 ? t : nullptr, v & 2 ? t : nullptr); break;
    case 4: MpvcPostVideoCaptured(v, v, v, 1, 2, v, v, v, v & 1 ? t : nullptr); break;
    case 5: MpvcPostViewportChanged(), MpvcPostDisplaySettingsChanged(); break;
    case 6: MpvcPostKeyboardStateChanged(v, 1, 2, 3, 4), MpvcPostPickerControlState(v, 2, 1, v); break;
    case 7: MpvcPostOrientationChanged(1, 2, 3, v), MpvcPostSupportedOrientationsChanged(uint16_t(v), v); break;
    case 8: MpvcPostViewportOriginChanged(int32_t(v), -int32_t(v)), MpvcPostScrollModeChanged(v, 2); break;
    default:
      MpvcPostVdoContextSwitched(v, v, v), MpvcPostCaptureMediaRemoved(v, v), MpvcPostCameraPictureRemoved(v, v),
          MpvcPostUserNotified(v, v);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Registered by address, so the table is static and outlives every call.
  static const MpvcHostCallouts kDevice = device();
  static DllLink link{};
  Mpvc_setHostCallouts(&kDevice);
  // The channel number answered here must match the 9 given to deliver below.
  null_wd::open(link, MpvcVdLoad, {[](const char*) -> uint16_t { return 9; }, true, 2048});
  null_wd::forEachPiece(data, size, [&](uint8_t kind, std::vector<uint8_t>& piece) {
    if (kind % 2 == 0)
      null_wd::deliver(link, 9, piece.data(), uint16_t(piece.size()));
    else
      postFrom(kind, std::string(piece.begin(), piece.end()));
    // The empty block returns once the work queued before it has run, so the poll that follows
    // finds the posted data built.
    GetEngineMessage_dispatch_queue().sync([] {});
    ModuleCall(&link, 5, nullptr, nullptr);
  });
  GetEngineMessage_dispatch_queue().sync([] {});
  ModuleCall(&link, 3, nullptr, nullptr);
  return 0;
}
