#include "mpvc_fixture.h"

#include <cstring>

#include "base/bytes.h"
#include "engine/core/message_loop.h"
#include "engine/core/status.h"

namespace mpvc_test {

Device gDevice;

Bytes u16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes u64(uint64_t v) { return cat({u32(uint32_t(v)), u32(uint32_t(v >> 32))}); }
Bytes text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

namespace {

void log(const std::string& s) { gDevice.calls.push_back(s); }
std::string str(std::initializer_list<long long> v) {
  std::string s;
  for (long long x : v) s += " " + std::to_string(x);
  return s;
}
void fill(char* buffer, size_t size, const char* value) {
  std::strncpy(buffer, value, size - 1);
  buffer[size - 1] = 0;
}

MpvcHostCallouts makeDevice() {
  MpvcHostCallouts c;
  c.isDeviceiPad = [] { return int32_t(gDevice.tablet); };
  c.isDeviceiPad_2 = [] { return int32_t(gDevice.tablet2); };
  c.getIosVersion = [](int32_t* a, int32_t* b, int32_t* p) { *a = 17, *b = 4, *p = 0; };
  c.keywordMobile = [] { return gDevice.mobileKeyword; };
  c.isAutomaticKeyboardEnabled = [] { return gDevice.automaticKeyboard; };
  c.isNativeComboboxEnabled = [] { return gDevice.nativeCombobox; };
  c.getDeviceInfoString = [](uint16_t id, char* b, size_t n) -> uint32_t {
    log("deviceString" + str({id}));
    if (id == 1) return fill(b, n, "Maker"), 0u;
    if (id == 7) return fill(b, n, std::string(300, 'x').c_str()), 0u;
    return fill(b, n, "Unknown"), kMpvcDeviceInfoUnknown;
  };
  c.getDeviceInfoBool = [](uint16_t id, uint8_t* v) -> uint32_t {
    if (id == 4097) return *v = 1, 0u;
    return *v = 0, kMpvcDeviceInfoUnknown;
  };
  c.getDisplayOrientation = [](int16_t* d, int16_t* a, int16_t* f) { *d = 3, *a = 4, *f = 1; };
  c.setDisplayOrientation = [](int16_t a, int16_t f) { log("setDisplayOrientation" + str({a, f})); };
  c.setDisplayOrientationZtbV2 = [](int32_t m) { log("setSupportedOrientations" + str({m})); };
  c.getViewportOrigin = [](int32_t* x, int32_t* y, int16_t* f) { *x = gDevice.originX, *y = gDevice.originY, *f = 2; };
  c.setViewportOrigin = [](int32_t x, int32_t y, int16_t f) { log("setViewportOrigin" + str({x, y, f})); };
  c.getViewport = [](int32_t* sl, int32_t* st, int32_t* sr, int32_t* sb, int32_t* cl, int32_t* ct, int32_t* cr,
                     int32_t* cb, int16_t* ff, int16_t* z) {
    log("getViewport");
    *sl = 10, *st = 20, *sr = 1034, *sb = 788, *cl = 0, *ct = 0, *cr = 1024, *cb = 768, *ff = 5, *z = 2;
  };
  c.setViewport = [](int32_t l, int32_t t, int32_t r, int32_t b, int16_t ff, int16_t z) {
    log("setViewport left" + str({l}) + " top" + str({t}) + " right" + str({r}) + " bottom" + str({b}) + str({ff, z}));
  };
  c.getDisplaySettings = [](int16_t* mf, int16_t* o, int32_t* w, int32_t* h, int16_t* d, int32_t* wm, int32_t* hm,
                            int32_t* ppi, int32_t* hp, int32_t* vp) {
    *mf = 7, *o = 3, *w = 2048, *h = 1536, *d = 32, *wm = 7760, *hm = 5820, *ppi = 264, *hp = 263, *vp = 262;
  };
  c.getScrollMode = [](int16_t* m) { *m = 3; };
  c.setScrollMode = [](int16_t m) { log("setScrollMode" + str({m})); };
  c.getKeyBoardState = [](int32_t* t, int32_t* f, int32_t* cp, int32_t* r) { *t = 11, *f = 12, *cp = 13, *r = 14; };
  c.showKeyboardWithScroll = [](int32_t t, int32_t f, int32_t a, int32_t r, int32_t top, int32_t left, int32_t bottom,
                                int32_t right) {
    log("showKeyboard" + str({t, f, a, r}) + " top" + str({top}) + " left" + str({left}) + " bottom" + str({bottom}) +
        " right" + str({right}));
    return gDevice.keyboardShown;
  };
  c.hideKeyboard = [] {
    log("hideKeyboard");
    return gDevice.keyboardHidden;
  };
  c.showPicker = [](uint32_t n, int32_t l, int32_t t, int32_t r, int32_t b, const uint8_t* items, int32_t id,
                    int32_t current, const char* title) {
    gDevice.pickerItems.assign(items, items + n);
    log("showPicker" + str({id, l, t, r, b, current}) + " '" + title + "'");
  };
  c.isPickerVisible = [] { return gDevice.pickerVisible; };
  c.hidePickerControl = [] {
    log("hidePicker");
    return gDevice.pickerHidden;
  };
  c.makePhoneCall = [](const char* n, int32_t id, int16_t t) { log(std::string("call ") + n + str({id, t})); };
  c.sendSMS = [](const char* n, const char* m, int32_t id, int16_t t) {
    log(std::string("sms ") + n + " '" + m + "'" + str({id, t}));
  };
  c.sendUserNotification = [](int16_t f, const char* m, int32_t id) {
    log("notify" + str({f}) + " '" + m + "'" + str({id}));
  };
  c.getControlsState = [](int16_t* s) -> uint32_t { return *s = 1, 0x110000u; };
  c.hideControls = []() -> uint32_t { return log("hideControls"), 0x110000u; };
  c.showControls = []() -> uint32_t { return log("showControls"), 0x110000u; };
  c.showDeviceCamera = [](uint32_t id, int16_t f) { log("camera" + str({id, f})); };
  c.getPictureFilename = [](uint32_t id, char* b, size_t n) -> uint32_t {
    if (id != 7) return 0x20001;
    fill(b, n, "7.PNG");
    return kMpvcPictureTaken;
  };
  c.getPictureState = [](uint32_t, int16_t* s, int32_t* n) -> uint32_t { return *s = 2, *n = 1234, kMpvcPictureTaken; };
  c.removeCapturedPicture = [](uint32_t id) { log("removePicture" + str({id})); };
  c.vdoContextSetRequest = [](int32_t id, int16_t type, std::vector<uint8_t> ctx) {
    log("videoContext" + str({id, type, (long long)ctx.size()}));
  };
  c.capturePicture = [](uint64_t id, int16_t q, int16_t e, int16_t cam, int32_t w, int32_t h, int16_t tt, int16_t tw,
                        int16_t th) { log("capturePicture" + str({(long long)id, q, e, cam, w, h, tt, tw, th})); };
  c.captureVideo = [](uint64_t id, int16_t q, int16_t e, int16_t cam, int32_t w, int32_t h, int32_t d) {
    log("captureVideo" + str({(long long)id, q, e, cam, w, h, d}));
  };
  c.captureRemove = [](uint64_t id) { log("captureRemove" + str({(long long)id})); };
  return c;
}

}  // namespace

const MpvcHostCallouts& ScriptedDevice() {
  static const MpvcHostCallouts kDevice = makeDevice();
  return kDevice;
}

void MpvcFixture::SetUp() {
  gWd = {.name = "ORVMOB", .number = 17, .largestWrite = 2050};
  gDevice = Device{};
  Mpvc_setHostCallouts(&ScriptedDevice());
  recording_wd::attach(wdLink);
  ASSERT_EQ(MpvcVdLoad(&link, nullptr), 0);
  VdOpenBlock block{};
  block.winstation = &wdLink;
  uint16_t size = 0;
  ASSERT_EQ(ModuleCall(&link, 2, &block, &size), 0);
  ASSERT_NE(gWd.hook, nullptr);
}

void MpvcFixture::TearDown() {
  settle();
  ModuleCall(&link, 3, nullptr, nullptr);
  Mpvc_setHostCallouts(nullptr);
}

void MpvcFixture::arrive(const Bytes& b) {
  gWd.hook(link.pData, reinterpret_cast<void*>(uintptr_t(17)), b.data(), uint16_t(b.size()));
}

void MpvcFixture::settle() {
  // Blocks never post again, so one pass of the queue builds them all.
  GetEngineMessage_dispatch_queue().sync([] {});
}

void MpvcFixture::bind() {
  arrive(testhost::mpvc::BindRequest({}));
  settle();
  ASSERT_EQ(poll(), 0);
  gWd.stream.clear();
}

std::vector<Bytes> MpvcFixture::sent() {
  settle();
  poll();
  std::vector<Bytes> packets;
  EXPECT_TRUE(testhost::mpvc::SplitPackets(gWd.stream, &packets));
  gWd.stream.clear();
  return packets;
}

}  // namespace mpvc_test
