// The mobile-device channel's messages: the host's requests, the client's
// answers and events, the event filter and the posting entry points.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "channels/mpvc/mpvc_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The packet under construction: header first, size patched at the end.
class Packet {
 public:
  // Writes the six header bytes: a size placeholder, the command and the transaction. Body fields
  // therefore start at offset 6, and the text offsets sent in packets count from the start of this
  // header.
  explicit Packet(uint16_t command, uint16_t transaction = 0) {
    w_.le16(0);
    w_.le16(command);
    w_.le16(transaction);
  }
  base::ByteWriter& w() { return w_; }
  // Call it once, after the body is complete, since the size it patches in covers the header and
  // everything written so far. That field has 16 bits, so builders with variable text must keep
  // the whole packet within 65,535 bytes.
  Bytes take() {
    Bytes b = w_.take();
    base::storeLe16(b.data(), uint16_t(b.size()));
    return b;
  }

 private:
  base::ByteWriter w_;
};

// --- The event filter: 25 {command, flag} entries for the process.
struct FilterEntry {
  uint16_t command;
  // Atomic because a filter request stores it while handling an arrival, whereas event builders
  // read it later on the engine's queue. The command beside it is not changed after start-up.
  std::atomic<uint16_t> flag;
};
// A command that is not listed here is ignored by setFilter and passes eventWanted. The six {0, 0}
// rows at the end name no event sent here.
FilterEntry gFilter[25] = {{0xF800, 0}, {0xF801, 0}, {0xF802, 0}, {0xF803, 0}, {0xF804, 0}, {0xF806, 0}, {0xF807, 0},
                           {0xF808, 0}, {0xF809, 0}, {0xF80B, 0}, {0xF80C, 0}, {0xF80D, 0}, {0xF810, 0}, {0xF811, 0},
                           {0xF812, 0}, {0xF815, 0}, {0xF816, 0}, {0xF818, 0}, {0xF805, 0}, {0, 0},      {0, 0},
                           {0, 0},      {0, 0},      {0, 0},      {0, 0}};

// 0xFFFF addresses the whole table. Otherwise only the matching row changes, and an unknown
// command is dropped silently.
void setFilter(uint16_t command, uint16_t flag) {
  if (command == 0xFFFF) {
    for (FilterEntry& e : gFilter) e.flag = flag;
    return;
  }
  for (FilterEntry& e : gFilter)
    if (e.command == command) {
      e.flag = flag;
      return;
    }
}

// Builds and queues an event unless the host filtered it out.
template <typename Build>
void sendEvent(uint16_t command, const char* sender, Build build) {
  // The filter is read when the posted task runs, not when the event was posted. An event already
  // waiting in the queue is therefore still suppressed if the host switches it off in the
  // meantime.
  if (!mpvc::eventWanted(command)) return;
  Packet p(command);
  build(p.w());
  mpvc::queuePacket(p.take(), sender);
}

// Differs from sendEvent only in skipping the filter: a reply to an explicit request goes out
// whatever the host has switched off.
template <typename Build>
void sendAnswer(uint16_t command, const char* sender, Build build) {
  Packet p(command);
  build(p.w());
  mpvc::queuePacket(p.take(), sender);
}

// A text up to its first NUL or `limit`, whichever comes first.
std::string boundedText(const uint8_t* p, size_t count) {
  // The search is limited to count, so a field the host sent without a NUL is not read past its
  // end. With count 5 and the bytes "12", NUL, "xx" the result is "12"; with count 0 it is empty.
  const void* nul = std::memchr(p, 0, count);
  return std::string(reinterpret_cast<const char*>(p), nul ? static_cast<const uint8_t*>(nul) - p : count);
}

// {u16 length with NUL, u16 offset} then the text later: the caller appends it.
std::string capped(const char* s, size_t max) {
  // Null and empty both become an empty string here, so a caller that must tell them apart has to
  // test the pointer itself. strnlen reads at most max bytes, which also covers a buffer that was
  // filled without a terminator.
  if (!s) return {};
  return std::string(s, strnlen(s, max));
}

// --- Display answers and events.
struct Viewport {
  // These defaults are what the host is told when no callout fills them in: empty rectangles and a
  // zoom of 1.
  int32_t sl = 0, st = 0, sr = 0, sb = 0, cl = 0, ct = 0, cr = 0, cb = 0;
  int16_t fieldFlags = 0, zoom = 1;
};
Viewport readViewport() {
  Viewport v;
  if (auto f = mpvc::callouts().getViewport) f(&v.sl, &v.st, &v.sr, &v.sb, &v.cl, &v.ct, &v.cr, &v.cb, &v.fieldFlags, &v.zoom);
  return v;
}
// Adds 36 bytes: two 16-bit words, then the server rectangle and the client rectangle, each as
// left, top, right, bottom. The get answer and the change event share this, so a change here
// alters both.
void appendViewport(base::ByteWriter& w, const Viewport& v) {
  w.le16(uint16_t(v.fieldFlags));
  w.le16(uint16_t(v.zoom));
  for (int32_t x : {v.sl, v.st, v.sr, v.sb, v.cl, v.ct, v.cr, v.cb}) w.le32(uint32_t(x));
}

void sendViewportChanged() {
  // Read when the event is built, so it says where the viewport is now.
  if (!mpvc::eventWanted(0xF805)) return;
  // The check above spares the session a query for an event nobody wants. sendEvent tests the
  // filter a second time.
  Viewport v = readViewport();
  sendEvent(0xF805, "SendEventViewportChanged", [&](base::ByteWriter& w) {
    w.le32(kMpvcDisplay);
    appendViewport(w, v);
  });
}

void sendDisplaySettingsChanged() {
  sendEvent(0xF801, "SendEventDisplaySettingsChanged", [](base::ByteWriter& w) {
    Bytes record;
    // Queried inside the builder, so the record describes the display at the moment the event is
    // built, and nothing is queried when the event is filtered out.
    mpvc::appendDisplaySettings(record);
    w.bytes(record.data(), record.size());
  });
}

struct KeyboardState {
  uint16_t type = 0, flags = 0, caps = 0, returnKey = 0;
};
KeyboardState readKeyboardState() {
  int32_t t = 0, f = 0, c = 0, r = 0;
  if (auto g = mpvc::callouts().getKeyBoardState) g(&t, &f, &c, &r);
  // The callout reports 32-bit values but the packets carry 16-bit ones, so only the low half of
  // each is kept.
  return {uint16_t(t), uint16_t(f), uint16_t(c), uint16_t(r)};
}
void sendKeyboardEvent(KeyboardState k, uint32_t status) {
  sendEvent(0xF804, "SendEventKeyboardStateChanged", [&](base::ByteWriter& w) {
    w.le16(k.type);
    w.le16(k.flags);
    w.le16(k.caps);
    w.le16(k.returnKey);
    // The event puts the 16 zero bytes between the state and the status, while the 0x88 answer
    // starts with the status and ends with the zeros. The two layouts cannot share one writer.
    w.zeros(16);
    w.le32(status);
  });
}

void sendPickerState(uint32_t controlId, uint16_t state, uint32_t status, uint16_t index) {
  sendEvent(0xF80C, "SendEventPickerControlStateChanged", [&](base::ByteWriter& w) {
    w.le32(controlId);
    w.le16(state);
    w.le32(status);
    w.le16(index);
  });
}

// Phone-call and text-message events share one layout.
void sendStarted(uint16_t command, const char* sender, uint32_t status, uint32_t uniqueId, const std::string& number,
                 uint16_t transaction) {
  // Tests the filter itself instead of going through sendEvent, because it builds its own Packet
  // to carry the request's transaction in the header.
  if (!mpvc::eventWanted(command)) return;
  Packet p(command, transaction);
  // The limit keeps the size field from overflowing: 18 fixed bytes + 65,516 of text + 1 NUL =
  // 65,535, the largest 16-bit value.
  std::string n = number.substr(0, std::min<size_t>(number.size(), 65516));
  // Cuts at an embedded NUL so the length sent below matches the text a reader sees.
  n = n.substr(0, strnlen(n.c_str(), n.size()));
  p.w().le32(uniqueId);
  // The length counts the NUL, so an empty number is sent as length 1 and a single zero byte, 19
  // bytes in total.
  p.w().le16(uint16_t(n.size() + 1));
  // Offset of the text from the packet start: 6 header bytes + 4 + 2 + 2 + 4. It must change with
  // the fields around it.
  p.w().le16(18);
  p.w().le32(status);
  p.w().bytes(n.c_str(), n.size() + 1);
  mpvc::queuePacket(p.take(), sender);
}

// --- Request handlers. Each returns true: only the bind and unknown
// commands end an arrival's walk. A packet too short for its fields is
// dropped here.
using Handler = void (*)(const uint8_t* p, uint16_t size);
// Looks the table up at each use, and an entry may be empty, so handlers test the one they need
// before calling it.
const MpvcHostCallouts& C() { return mpvc::callouts(); }
// These readers do no bounds check, and their offsets include the header. Each handler must first
// compare size with the end of its last fixed field.
uint16_t u16(const uint8_t* p, size_t at) { return base::loadLe16(p + at); }
uint32_t u32(const uint8_t* p, size_t at) { return base::loadLe32(p + at); }
int32_t i32(const uint8_t* p, size_t at) { return int32_t(base::loadLe32(p + at)); }

void pictureTake(const uint8_t* p, uint16_t size) {
  // 12 is the end of the last field read: 6 header bytes, a 32-bit id and a 16-bit format. The
  // size tests in the other handlers are formed the same way.
  if (size < 12) return;
  if (C().showDeviceCamera) C().showDeviceCamera(u32(p, 6), int16_t(u16(p, 10)));
}

void pictureFilename(const uint8_t* p, uint16_t size) {
  if (size < 10) return;
  uint32_t id = u32(p, 6);
  char name[100] = {};
  // The session is asked here, while the packet is being handled, and only the answer is posted.
  // The task therefore captures values and not the packet pointer, which it must not rely on
  // later.
  uint32_t status = C().getPictureFilename ? C().getPictureFilename(id, name, sizeof name) : 0;
  // The buffer counts only when the status is exactly kMpvcPictureTaken. With any other status the
  // host gets an empty name, whatever the callout left in the buffer.
  std::string n = status == kMpvcPictureTaken ? capped(name, 99) : std::string();
  mpvc::post([status, id, n] {
    sendAnswer(0x29, "SendCameraPictureFilenameGetResponse", [&](base::ByteWriter& w) {
      w.le32(status);
      w.le32(id);
      w.le16(uint16_t(n.size() + 1));
      // Where the name starts: 6 header bytes + 4 + 4 + 2 + 2.
      w.le16(18);
      w.bytes(n.c_str(), n.size() + 1);
    });
  });
}

void pictureState(const uint8_t* p, uint16_t size) {
  if (size < 10) return;
  uint32_t id = u32(p, 6);
  int16_t state = 0;
  int32_t bytes = 0;
  uint32_t status = C().getPictureState ? C().getPictureState(id, &state, &bytes) : 0;
  mpvc::post([=] {
    sendAnswer(0x2A, "SendCameraPictureStateGetResponse", [&](base::ByteWriter& w) {
      w.le32(status);
      w.le32(id);
      w.le16(uint16_t(state));
      w.le32(uint32_t(bytes));
    });
  });
}

void pictureRemove(const uint8_t* p, uint16_t size) {
  if (size < 10) return;
  if (C().removeCapturedPicture) C().removeCapturedPicture(u32(p, 6));
}

void controlsState(const uint8_t*, uint16_t) {
  int16_t state = 0;
  // Without the callout the host still gets an answer, with this fallback status and a state of 0,
  // so its request does not stay open.
  uint32_t status = C().getControlsState ? C().getControlsState(&state) : 0x110003;
  mpvc::post([=] {
    sendAnswer(0x38, "SendPortivoControlsGetResponse", [&](base::ByteWriter& w) {
      w.le32(status);
      w.le16(uint16_t(state));
    });
  });
}

void controlsHideOrShow(bool show) {
  // The change is made before the event is posted, so the event can carry its result. A missing
  // callout still produces an event, with the fallback status.
  uint32_t status = show ? (C().showControls ? C().showControls() : 0x110001)
                         : (C().hideControls ? C().hideControls() : 0x110001);
  mpvc::post([=] {
    sendEvent(0xF808, "SendEventControlStateChanged", [&](base::ByteWriter& w) {
      w.le16(show ? 1 : 0);
      w.le32(status);
    });
  });
}
void controlsHide(const uint8_t*, uint16_t) { controlsHideOrShow(false); }
void controlsShow(const uint8_t*, uint16_t) { controlsHideOrShow(true); }

void deviceString(const uint8_t* p, uint16_t size) {
  if (size < 8) return;
  uint16_t id = u16(p, 6);
  char text[256] = {};
  uint32_t status = C().getDeviceInfoString ? C().getDeviceInfoString(id, text, sizeof text) : kMpvcDeviceInfoUnknown;
  // One byte less than the buffer, so the text and its NUL never need more than the 256 bytes
  // reserved for them.
  std::string s = capped(text, 255);
  mpvc::post([=] {
    sendAnswer(0x48, "SendDeviceStringResponse", [&](base::ByteWriter& w) {
      w.le32(status);
      w.le16(id);
      w.le16(uint16_t(s.size() + 1));
      // Where the text starts: 6 header bytes + 4 + 2 + 2 + 2. The echoed id ties the answer to
      // the request.
      w.le16(16);
      w.bytes(s.c_str(), s.size() + 1);
    });
  });
}

void deviceBool(const uint8_t* p, uint16_t size) {
  if (size < 8) return;
  uint8_t value = 0;
  uint32_t status = C().getDeviceInfoBool ? C().getDeviceInfoBool(u16(p, 6), &value) : kMpvcDeviceInfoUnknown;
  mpvc::post([=] {
    sendAnswer(0x49, "SendDeviceBoolResponse", [&](base::ByteWriter& w) {
      w.le32(status);
      w.le16(0);
      w.le16(value ? 1 : 0);
    });
  });
}

void orientationGet(const uint8_t*, uint16_t) {
  int16_t device = 0, application = 0, flags = 0;
  // Read at once, so the answer describes the state when the request arrived, even if the
  // orientation changes before the posted task runs.
  if (C().getDisplayOrientation) C().getDisplayOrientation(&device, &application, &flags);
  mpvc::post([=] {
    sendAnswer(0x60, "SendDisplayOrientationResponse", [&](base::ByteWriter& w) {
      w.le32(kMpvcDisplay);
      w.le16(uint16_t(device));
      w.le16(uint16_t(application));
      w.le16(uint16_t(flags));
    });
  });
}

void orientationSet(const uint8_t* p, uint16_t size) {
  if (size < 10) return;
  if (C().setDisplayOrientation) C().setDisplayOrientation(int16_t(u16(p, 6)), int16_t(u16(p, 8)));
}

void scrollModeGet(const uint8_t*, uint16_t) {
  int16_t mode = 0;
  if (C().getScrollMode) C().getScrollMode(&mode);
  mpvc::post([=] {
    sendAnswer(0x61, "SendDisplayScrollModeGetResponse", [&](base::ByteWriter& w) {
      w.le32(kMpvcDisplay);
      w.le16(uint16_t(mode));
    });
  });
}

void scrollModeSet(const uint8_t* p, uint16_t size) {
  if (size < 8) return;
  if (C().setScrollMode) C().setScrollMode(int16_t(u16(p, 6)));
}

void displaySettingsGet(const uint8_t*, uint16_t) {
  Bytes record;
  // Unlike the change event, the answer takes its record now and carries a copy into the task. It
  // also puts a status word before the record, which the event does not.
  mpvc::appendDisplaySettings(record);
  mpvc::post([record] {
    sendAnswer(0x62, "SendDisplaySettingsResponse", [&](base::ByteWriter& w) {
      w.le32(kMpvcDisplay);
      w.bytes(record.data(), record.size());
    });
  });
}

void viewportOriginGet(const uint8_t*, uint16_t) {
  int32_t x = 0, y = 0;
  int16_t flags = 0;
  if (C().getViewportOrigin) C().getViewportOrigin(&x, &y, &flags);
  mpvc::post([=] {
    sendAnswer(0x63, "SendDisplayViewportOriginResponse", [&](base::ByteWriter& w) {
      w.le32(kMpvcDisplay);
      // The whole 32-bit origin: cutting it to 16 bits garbles wide and
      // negative origins.
      w.le32(uint32_t(x));
      w.le32(uint32_t(y));
      w.le16(uint16_t(flags));
    });
  });
}

void viewportOriginSet(const uint8_t* p, uint16_t size) {
  if (size < 16) return;
  int32_t x = i32(p, 6), y = i32(p, 10);
  // Without the callout nothing moved, so no change event is posted either.
  if (!C().setViewportOrigin) return;
  C().setViewportOrigin(x, y, int16_t(u16(p, 14)));
  // Reports the coordinates the host asked for; they are not read back from the session.
  MpvcPostViewportOriginChanged(x, y);
}

void viewportGet(const uint8_t*, uint16_t) {
  // A snapshot taken when the request is handled, whereas sendViewportChanged reads the viewport
  // only when its event is built.
  Viewport v = readViewport();
  mpvc::post([v] {
    sendAnswer(0x64, "SendDisplayViewportResponse", [&](base::ByteWriter& w) {
      w.le32(kMpvcDisplay);
      appendViewport(w, v);
    });
  });
}

void viewportSet(const uint8_t* p, uint16_t size) {
  if (size < 26) return;
  if (!C().setViewport) return;
  // Bottom comes before right in this request.
  C().setViewport(i32(p, 10), i32(p, 14), i32(p, 22), i32(p, 18), int16_t(u16(p, 6)), int16_t(u16(p, 8)));
  // Carries no values: the event reads the viewport later, so the host learns what the session
  // reports and not an echo of its request.
  MpvcPostViewportChanged();
}

void supportedGet(const uint8_t*, uint16_t) {
  mpvc::post([] {
    sendAnswer(0x65, "SendSupportedOrientationSupportedGetResponse", [](base::ByteWriter& w) {
      w.le32(kMpvcDisplay);
      // The answer is a constant: no callout is asked, and a mask set through supportedSet does
      // not alter it.
      w.le16(15);
    });
  });
}

void supportedSet(const uint8_t* p, uint16_t size) {
  if (size < 8) return;
  // The mask is widened without a sign, so 0xFFFF reaches the callout as 65535 and not as -1.
  if (C().setDisplayOrientationZtbV2) C().setDisplayOrientationZtbV2(u16(p, 6));
}

void keyboardStateGet(const uint8_t*, uint16_t) {
  KeyboardState k = readKeyboardState();
  mpvc::post([k] {
    sendAnswer(0x88, "SendKeyBoardStateGetResponse", [&](base::ByteWriter& w) {
      w.le32(0);
      w.le16(k.type);
      w.le16(k.flags);
      w.le16(k.caps);
      w.le16(k.returnKey);
      w.zeros(16);
    });
  });
}

// Only the value 1 counts as enabled, and a missing callout counts as disabled. nativeCombobox
// below accepts any nonzero value instead.
bool automaticKeyboard() { return C().isAutomaticKeyboardEnabled && C().isAutomaticKeyboardEnabled() == 1; }

void keyboardShow(const uint8_t* p, uint16_t size) {
  // With the automatic keyboard off the request is dropped without an event, so the host gets no
  // failure status in that case.
  if (!automaticKeyboard() || size < 30) return;
  KeyboardState asked{u16(p, 6), u16(p, 8), u16(p, 10), u16(p, 12)};
  int32_t left = i32(p, 14), top = i32(p, 18), right = i32(p, 22), bottom = i32(p, 26);
  // The packet holds left, top, right, bottom, but the callout takes top, left, bottom, right. All
  // of these are plain integers, so the compiler would not notice a swap.
  int32_t shown = C().showKeyboardWithScroll
                      ? C().showKeyboardWithScroll(asked.type, asked.flags, asked.caps, asked.returnKey, top, left,
                                                   bottom, right)
                      : 0;
  // After success the state is read back, since the session may report something other than what
  // was asked. After failure the event repeats the requested values beside the not-shown status.
  KeyboardState k = shown == 1 ? readKeyboardState() : asked;
  uint32_t status = shown == 1 ? kMpvcKeyboardDone : kMpvcKeyboardNotShown;
  mpvc::post([k, status] { sendKeyboardEvent(k, status); });
}

void keyboardHide(const uint8_t*, uint16_t) {
  if (!automaticKeyboard()) return;
  int32_t hidden = C().hideKeyboard ? C().hideKeyboard() : 0;
  // A failed hide reports an all-zero state, so the status is what tells the host that the
  // keyboard is still there.
  KeyboardState k = hidden == 1 ? readKeyboardState() : KeyboardState{};
  uint32_t status = hidden == 1 ? kMpvcKeyboardDone : kMpvcKeyboardNotHidden;
  mpvc::post([k, status] { sendKeyboardEvent(k, status); });
}

void textMessage(const uint8_t* p, uint16_t size) {
  if (size < 18) return;
  uint16_t transaction = u16(p, 4);
  uint32_t uniqueId = u32(p, 6);
  uint32_t numberCount = u16(p, 10), textCount = u16(p, 14);
  // The sum is done in 32 bits and cannot wrap: at most 18 + 65,535 + 65,535. A packet of 30 bytes
  // with a number of 8 and a text of 4 just fits; one byte more in either count drops it.
  if (18u + numberCount + textCount > size) return;
  if (numberCount == 0) {
    // Without a number it is answered as a phone request would be.
    mpvc::post([=] { sendStarted(0xF809, "SendEventSMSStarted", kMpvcPhoneNoNumber, uniqueId, "", transaction); });
    return;
  }
  std::string number = boundedText(p + 18, numberCount);
  // The text is taken from directly behind the number's full declared count, even when the number
  // itself ended earlier at a NUL.
  std::string text = boundedText(p + 18 + numberCount, textCount);
  // No event is queued here. The unique id and the transaction are passed along because
  // MpvcPostSMSStarted needs both to report the outcome.
  if (C().sendSMS) C().sendSMS(number.c_str(), text.c_str(), int32_t(uniqueId), int16_t(transaction));
}

void phoneCall(const uint8_t* p, uint16_t size) {
  if (size < 14) return;
  uint16_t transaction = u16(p, 4);
  uint32_t uniqueId = u32(p, 6);
  uint32_t count = u16(p, 10);
  // The count is the host's claim, so it is checked against the real packet size before any of the
  // number is read.
  if (14u + count > size) return;
  if (count == 0) {
    mpvc::post([=] {
      sendStarted(0xF80B, "SendEventPhoneCallStarted", kMpvcPhoneNoNumber, uniqueId, "", transaction);
    });
    return;
  }
  std::string number = boundedText(p + 14, count);
  if (C().makePhoneCall) C().makePhoneCall(number.c_str(), int32_t(uniqueId), int16_t(transaction));
}

bool nativeCombobox() { return C().isNativeComboboxEnabled && C().isNativeComboboxEnabled() != 0; }

void pickerShow(const uint8_t* p, uint16_t size) {
  if (!nativeCombobox() || size < 36) return;
  uint32_t itemCount = u16(p, 28), titleCount = u16(p, 32);
  // Covers the items and the title together, so both reads below stay inside the packet.
  if (36u + itemCount + titleCount > size) return;
  std::string title = boundedText(p + 36 + itemCount, titleCount);
  // The items are passed as a pointer into the packet, without a copy, so the callout must not
  // keep it after returning. The title is likewise valid only during the call.
  if (C().showPicker)
    C().showPicker(itemCount, i32(p, 10), i32(p, 14), i32(p, 18), i32(p, 22), p + 36, i32(p, 6), u16(p, 30),
                   title.c_str());
}

void pickerHide(const uint8_t* p, uint16_t size) {
  if (!nativeCombobox() || size < 10) return;
  uint32_t controlId = u32(p, 6);
  bool gone = C().hidePickerControl && C().hidePickerControl();
  uint32_t status = gone ? kMpvcPickerDone : kMpvcPickerNotHidden;
  // The event goes out whether or not the picker was hidden. State and index are the same in both
  // cases, and only the status tells them apart.
  mpvc::post([=] { sendPickerState(controlId, 4, status, 0); });
}

void pickerStateGet(const uint8_t* p, uint16_t size) {
  if (size < 10) return;
  uint32_t controlId = u32(p, 6);
  bool visible = C().isPickerVisible && C().isPickerVisible() != 0;
  mpvc::post([=] {
    sendAnswer(0xBA, "SendPickerControlStateGetResponse", [&](base::ByteWriter& w) {
      w.le32(controlId);
      w.le32(0);
      w.le16(visible ? 1 : 0);
    });
  });
}

void filterSet(const uint8_t* p, uint16_t size) {
  if (size < 10) return;
  uint16_t command = u16(p, 6), flag = u16(p, 8);
  // Takes effect before the confirmation is built. A request that sets flag 1 for 0xF810 itself,
  // or for 0xFFFF, therefore suppresses its own confirmation.
  setFilter(command, flag);
  mpvc::post([=] {
    sendEvent(0xF810, "SendEventFilterChanged", [&](base::ByteWriter& w) {
      w.le32(0);
      // The command arrives as 16 bits but is sent back as 32, so the confirmation is not a plain
      // copy of the request's fields.
      w.le32(command);
      w.le16(flag);
    });
  });
}

void userNotification(const uint8_t* p, uint16_t size) {
  if (size < 16) return;
  uint16_t flags = u16(p, 10);
  uint32_t count = u16(p, 12);
  std::string text;
  // This bit says that the packet carries a text. Without it the count is ignored and the
  // notification goes out with an empty text.
  if (flags & 0x8) {
    if (16u + count > size) return;
    text = boundedText(p + 16, count);
  }
  if (C().sendUserNotification) C().sendUserNotification(int16_t(flags), text.c_str(), int32_t(u32(p, 6)));
}

void videoContext(const uint8_t* p, uint16_t size) {
  if (size < 16) return;
  uint32_t count = u16(p, 12);
  if (16u + count > size) return;
  // The context bytes are copied into a vector the callout owns, so it may keep them after the
  // packet is gone.
  if (C().vdoContextSetRequest)
    C().vdoContextSetRequest(int32_t(u32(p, 6)), int16_t(u16(p, 10)), Bytes(p + 16, p + 16 + count));
}

void capturePicture(const uint8_t* p, uint16_t size) {
  if (size < 34) return;
  if (C().capturePicture)
    C().capturePicture(base::loadLe64(p + 6), int16_t(u16(p, 14)), int16_t(u16(p, 16)), int16_t(u16(p, 18)),
                       i32(p, 20), i32(p, 24), int16_t(u16(p, 28)), int16_t(u16(p, 30)), int16_t(u16(p, 32)));
}

void captureVideo(const uint8_t* p, uint16_t size) {
  if (size < 32) return;
  if (C().captureVideo)
    C().captureVideo(base::loadLe64(p + 6), int16_t(u16(p, 14)), int16_t(u16(p, 16)), int16_t(u16(p, 18)), i32(p, 20),
                     i32(p, 24), i32(p, 28));
}

void captureRemove(const uint8_t* p, uint16_t size) {
  if (size < 14) return;
  if (C().captureRemove) C().captureRemove(base::loadLe64(p + 6));
}

// Does nothing, yet its route is needed: without it dispatch would return false for command 3 and
// end the walk over the arrival.
void bindCommit(const uint8_t*, uint16_t) {}

struct Route {
  uint16_t command;
  Handler handler;
};
// Requests are listed in decimal and answers are sent in hex: request 33, for example, is answered
// with 0x29. dispatch takes the first match, so a second row for the same command would never run.
const Route kRoutes[] = {
    {3, bindCommit},          {32, pictureTake},        {33, pictureFilename},   {34, pictureState},
    {37, pictureRemove},      {48, controlsState},      {49, controlsHide},      {50, controlsShow},
    {64, deviceString},       {65, deviceBool},         {80, orientationGet},    {81, orientationSet},
    {82, scrollModeGet},      {83, scrollModeSet},      {84, displaySettingsGet}, {85, viewportOriginGet},
    {86, viewportOriginSet},  {87, viewportGet},        {88, viewportSet},       {89, supportedGet},
    {90, supportedSet},       {128, keyboardStateGet},  {129, keyboardShow},     {130, keyboardHide},
    {146, textMessage},       {160, phoneCall},         {176, pickerShow},       {177, pickerHide},
    {178, pickerStateGet},    {208, filterSet},         {224, userNotification}, {240, videoContext},
    {256, capturePicture},    {257, captureVideo},      {259, captureRemove},
};

// Appends {u16 length, u16 offset} of a path and returns it cut to 1,024
// bytes; the caller writes the texts in order after the fixed part.
struct PathField {
  std::string text;
  // Keeps a missing path apart from an empty one: missing is sent as length 0 and offset 0, empty
  // as length 1 with a real offset and a lone NUL.
  bool present;
};
PathField pathField(const std::string& s, bool present) { return {s.substr(0, std::min<size_t>(s.size(), 1024)), present}; }
std::string copyOrEmpty(const char* s, bool* present) {
  *present = s != nullptr;
  // Copies at most 1,024 bytes during the call, so the caller's buffer may go away as soon as the
  // posting function returns.
  return s ? std::string(s, strnlen(s, 1024)) : std::string();
}
void writePathHeads(base::ByteWriter& w, const std::vector<PathField>& paths, size_t fixed) {
  // fixed must equal the number of bytes before the first text, header included. With fixed 54 and
  // present paths of 3 and 5 characters the offsets are 54 and 58, and a third text would start at
  // 64.
  size_t at = fixed;
  for (const PathField& f : paths) {
    if (!f.present) {
      w.le16(0);
      w.le16(0);
      continue;
    }
    w.le16(uint16_t(f.text.size() + 1));
    w.le16(uint16_t(at));
    at += f.text.size() + 1;
  }
}
// Must walk the same list in the same order as writePathHeads and skip the same entries, and must
// come after the last fixed field. Otherwise the offsets already written point at the wrong bytes.
void writePathTexts(base::ByteWriter& w, const std::vector<PathField>& paths) {
  for (const PathField& f : paths)
    if (f.present) w.bytes(f.text.c_str(), f.text.size() + 1);
}

}  // namespace

namespace mpvc {

bool eventWanted(uint16_t command) {
  for (const FilterEntry& e : gFilter)
    if (e.command == command) return e.flag != 1;
  return true;
}

void appendDisplaySettings(std::vector<uint8_t>& out) {
  int16_t metrics = 0, orientation = 0, depth = 0;
  int32_t w = 0, h = 0, wmi = 0, hmi = 0, ppi = 0, hppi = 0, vppi = 0;
  if (auto f = callouts().getDisplaySettings) f(&metrics, &orientation, &w, &h, &depth, &wmi, &hmi, &ppi, &hppi, &vppi);
  base::ByteWriter b(out);
  // The record begins with its own length: 2 + 2 + 2 + 4 + 4 + 2 + five 32-bit values = 36.
  // Without the callout it keeps this size and holds zeros.
  b.le16(36);
  b.le16(uint16_t(metrics));
  b.le16(uint16_t(orientation));
  b.le32(uint32_t(w));
  b.le32(uint32_t(h));
  b.le16(uint16_t(depth));
  for (int32_t v : {wmi, hmi, ppi, hppi, vppi}) b.le32(uint32_t(v));
}

bool dispatch(const uint8_t* packet, uint16_t size) {
  // Read before any size test, so the caller must pass at least a full header.
  uint16_t command = base::loadLe16(packet + 2);
  for (const Route& r : kRoutes)
    if (r.command == command) {
      r.handler(packet, size);
      // True means the command is known, not that it succeeded: a packet its handler dropped as
      // too short also ends up here, and the walk goes on.
      return true;
    }
  return false;
}

}  // namespace mpvc

std::string MpvcRewritePicturePath(const std::string& path) {
  static const std::string kNew = "/var/mobile/Containers/Data/Application/";
  // The prefix may stand anywhere, and what precedes it is kept.
  // "/private/var/mobile/Containers/Data/Application/X/a.jpg" becomes
  // "/private/var/mobile/Applications/X/a.jpg"; a path without the prefix comes back unchanged.
  size_t at = path.find(kNew);
  if (at == std::string::npos) return path;
  return path.substr(0, at) + "/var/mobile/Applications/" + path.substr(at + kNew.size());
}

void MpvcPostPickerControlState(uint32_t status, uint16_t state, uint16_t selectedIndex, uint32_t controlId) {
  mpvc::post([=] { sendPickerState(controlId, state, status, selectedIndex); });
}

void MpvcPostKeyboardStateChanged(uint32_t status, uint16_t type, uint16_t flags, uint16_t caps, uint16_t returnKey) {
  mpvc::post([=] { sendKeyboardEvent({type, flags, caps, returnKey}, status); });
}

void MpvcPostOrientationChanged(uint16_t device, uint16_t application, uint16_t flags, uint32_t status) {
  mpvc::post([=] {
    sendEvent(0xF802, "SendEventOrientationChanged", [&](base::ByteWriter& w) {
      w.le16(device);
      w.le16(application);
      w.le16(flags);
      w.le32(status);
    });
  });
}

void MpvcPostSupportedOrientationsChanged(uint16_t mask, uint32_t status) {
  mpvc::post([=] {
    sendEvent(0xF818, "SendEventSupportedOrientationsChanged", [&](base::ByteWriter& w) {
      w.le32(status);
      w.le16(mask);
    });
  });
}

void MpvcPostViewportOriginChanged(int32_t x, int32_t y) {
  mpvc::post([=] {
    sendEvent(0xF806, "SendEventViewportOriginChanged", [&](base::ByteWriter& w) {
      w.le32(uint32_t(x));
      w.le32(uint32_t(y));
      w.le32(kMpvcDisplay);
    });
  });
}

// Takes no values because the builder reads the viewport itself. Several quick posts still give
// one event each, every one with the state at its own build time.
void MpvcPostViewportChanged() { mpvc::post(sendViewportChanged); }
void MpvcPostDisplaySettingsChanged() { mpvc::post(sendDisplaySettingsChanged); }

void MpvcPostScrollModeChanged(uint32_t status, uint16_t mode) {
  mpvc::post([=] {
    sendEvent(0xF803, "SendEventScrollModeChanged", [&](base::ByteWriter& w) {
      w.le16(mode);
      w.le32(status);
    });
  });
}

void MpvcPostVdoContextSwitched(uint32_t status, uint32_t newId, uint32_t previousId) {
  mpvc::post([=] {
    sendEvent(0xF819, "SendEventVdoContextSwitched", [&](base::ByteWriter& w) {
      w.le32(status);
      w.le32(newId);
      w.le32(previousId);
    });
  });
}

void MpvcPostCaptureMediaRemoved(uint64_t captureId, uint32_t status) {
  mpvc::post([=] {
    sendEvent(0xF81A, "SendEventCaptureMediaRemoved", [&](base::ByteWriter& w) {
      w.le32(status);
      w.le64(captureId);
    });
  });
}

void MpvcPostPhoneCallStarted(uint32_t status, uint32_t uniqueId, const char* number, uint16_t transactionId) {
  // The number is copied before posting, since the caller's pointer may be gone when the task
  // runs. The cap is the one sendStarted applies, so nothing more is lost there.
  std::string n = capped(number, 65516);
  mpvc::post([=] { sendStarted(0xF80B, "SendEventPhoneCallStarted", status, uniqueId, n, transactionId); });
}

void MpvcPostSMSStarted(uint32_t status, uint32_t uniqueId, const char* number, uint16_t transactionId) {
  std::string n = capped(number, 65516);
  mpvc::post([=] { sendStarted(0xF809, "SendEventSMSStarted", status, uniqueId, n, transactionId); });
}

void MpvcPostUserNotified(uint32_t notificationId, uint32_t status) {
  mpvc::post([=] {
    sendEvent(0xF811, "SendEventUserNotified", [&](base::ByteWriter& w) {
      w.le32(notificationId);
      w.le32(status);
    });
  });
}

void MpvcPostCameraPictureTaken(uint32_t status, uint32_t pictureId, uint16_t imageFormat, uint32_t pictureSize,
                                const char* path) {
  // Remembered separately because a null path and an empty one both turn into an empty string
  // below, yet are sent with length 0 and length 1.
  bool hasPath = path != nullptr;
  std::string p = hasPath ? MpvcRewritePicturePath(capped(path, 65510)) : std::string();
  // Keeps the packet within its 16-bit size: 24 fixed bytes + 65,510 of path + 1 NUL = 65,535.
  if (p.size() > 65510) p.resize(65510);
  mpvc::post([=] {
    sendEvent(0xF80D, "SendEventCameraPictureTaken", [&](base::ByteWriter& w) {
      w.le32(status);
      w.le32(pictureId);
      w.le16(imageFormat);
      w.le32(pictureSize);
      w.le16(hasPath ? uint16_t(p.size() + 1) : 0);
      w.le16(24);
      if (hasPath) w.bytes(p.c_str(), p.size() + 1);
    });
  });
}

void MpvcPostCameraPictureRemoved(uint32_t status, uint32_t pictureId) {
  // The host always hears of a removal: no filter.
  mpvc::post([=] {
    sendAnswer(0xF812, "SendEventCameraPictureRemoved", [&](base::ByteWriter& w) {
      w.le32(status);
      w.le32(pictureId);
    });
  });
}

void MpvcPostPictureCaptured(uint32_t status, uint64_t captureId, uint32_t fileSize, uint16_t quality,
                             uint16_t cameraSelection, uint32_t width, uint32_t height, const char* picturePath,
                             const char* thumbnailPath, const char* metadataPath) {
  bool hm, hp, ht;
  std::string m = copyOrEmpty(metadataPath, &hm), pic = copyOrEmpty(picturePath, &hp),
              t = copyOrEmpty(thumbnailPath, &ht);
  // This order sets the order on the wire: metadata, picture, thumbnail, which is not the order of
  // the function's parameters.
  std::vector<PathField> paths = {pathField(m, hm), pathField(pic, hp), pathField(t, ht)};
  mpvc::post([=] {
    sendEvent(0xF815, "SendEventPictureCaptured", [&](base::ByteWriter& w) {
      w.le32(status);
      w.le64(captureId);
      // 54 covers all fixed fields, including those written after the heads: 6 + 4 + 8 + 12 + 4 +
      // 2 + 2 + 2 + 4 + 4 + 6. A field added or removed below must change it too.
      writePathHeads(w, paths, 54);
      w.le32(fileSize);
      w.le16(quality);
      w.le16(cameraSelection);
      w.le16(0);
      w.le32(width);
      w.le32(height);
      w.zeros(6);
      writePathTexts(w, paths);
    });
  });
}

void MpvcPostVideoCaptured(uint32_t status, uint64_t captureId, uint32_t fileSize, uint16_t quality,
                           uint16_t cameraSelection, uint32_t width, uint32_t height, uint32_t durationSeconds,
                           const char* videoPath) {
  bool hv;
  std::string v = copyOrEmpty(videoPath, &hv);
  // The first slot is never filled for a video, but it must stay in the list: it writes the two
  // zero words that the layout has before the video path's head.
  std::vector<PathField> paths = {pathField("", false), pathField(v, hv)};
  mpvc::post([=] {
    sendEvent(0xF816, "SendEventVideoCaptured", [&](base::ByteWriter& w) {
      w.le32(status);
      w.le64(captureId);
      // Two heads instead of three, and a duration instead of six zero bytes: 6 + 4 + 8 + 8 + 4 +
      // 2 + 2 + 2 + 4 + 4 + 4 = 48.
      writePathHeads(w, paths, 48);
      w.le32(fileSize);
      w.le16(quality);
      w.le16(cameraSelection);
      w.le16(0);
      w.le32(width);
      w.le32(height);
      w.le32(durationSeconds);
      writePathTexts(w, paths);
    });
  });
}
