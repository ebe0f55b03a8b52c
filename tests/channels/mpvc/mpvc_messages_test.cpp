// Every request of the mobile-device channel with its answer byte for byte,
// the posting entry points' events and the host's event filter.

#include "base/bytes.h"
#include "mpvc_fixture.h"

namespace {

using namespace mpvc_test;
namespace th = testhost::mpvc;

class MpvcMessages : public MpvcFixture {
 protected:
  void SetUp() override {
    MpvcFixture::SetUp();
    bind();
  }
};

const Bytes kViewport = cat({u16(5), u16(2), u32(10), u32(20), u32(1034), u32(788), u32(0), u32(0), u32(1024), u32(768)});
const Bytes kDisplay = cat({u16(36), u16(7), u16(3), u32(2048), u32(1536), u16(32), u32(7760), u32(5820), u32(264),
                            u32(263), u32(262)});
const Bytes kKeyboard = cat({u16(11), u16(12), u16(13), u16(14)});

Bytes smsWithNulInNumber() {
  // Count 4 over "12\0x": the number ends at its NUL.
  return th::Packet(146, cat({u32(77), u16(4), u16(0), u16(2), u16(0), {'1', '2', 0, 'x'}, {'h', 'i'}}), 9);
}

TEST_F(MpvcMessages, EveryRequestAndItsAnswer) {
  struct Case {
    const char* name;
    Bytes request;
    std::vector<Bytes> answers;
    std::vector<std::string> calls;
    void (*setup)() = nullptr;
  } cases[] = {
      {"bind commit", th::BindCommit(), {}, {}},
      {"picture take", th::PictureTake(5, 2), {}, {"camera 5 2"}},
      {"picture file name",
       th::WithU32(33, 7),
       {th::Packet(0x29, cat({u32(0x20000), u32(7), u16(6), u16(18), text("7.PNG")}))},
       {}},
      {"picture file name of an unknown picture",
       th::WithU32(33, 8),
       {th::Packet(0x29, cat({u32(0x20001), u32(8), u16(1), u16(18), text("")}))},
       {}},
      {"picture state", th::WithU32(34, 7), {th::Packet(0x2A, cat({u32(0x20000), u32(7), u16(2), u32(1234)}))}, {}},
      {"picture remove", th::WithU32(37, 7), {}, {"removePicture 7"}},
      {"controls state", th::Packet(48), {th::Packet(0x38, cat({u32(0x110000), u16(1)}))}, {}},
      {"controls hide", th::Packet(49), {th::Packet(0xF808, cat({u16(0), u32(0x110000)}))}, {"hideControls"}},
      {"controls show", th::Packet(50), {th::Packet(0xF808, cat({u16(1), u32(0x110000)}))}, {"showControls"}},
      {"device string",
       th::DeviceString(1),
       {th::Packet(0x48, cat({u32(0), u16(1), u16(6), u16(16), text("Maker")}))},
       {"deviceString 1"}},
      {"device string unknown",
       th::DeviceString(9),
       {th::Packet(0x48, cat({u32(0x40001), u16(9), u16(8), u16(16), text("Unknown")}))},
       {"deviceString 9"}},
      {"device string cut to 255",
       th::DeviceString(7),
       {th::Packet(0x48, cat({u32(0), u16(7), u16(256), u16(16), text(std::string(255, 'x'))}))},
       {"deviceString 7"}},
      {"device flag", th::DeviceBool(4097), {th::Packet(0x49, cat({u32(0), u16(0), u16(1)}))}, {}},
      {"device flag unknown", th::DeviceBool(4109), {th::Packet(0x49, cat({u32(0x40001), u16(0), u16(0)}))}, {}},
      {"orientation get", th::Packet(80), {th::Packet(0x60, cat({u32(0x50000), u16(3), u16(4), u16(1)}))}, {}},
      {"orientation set", th::Packet(80 + 1, cat({u16(2), u16(9)})), {}, {"setDisplayOrientation 2 9"}},
      {"scroll mode get", th::Packet(82), {th::Packet(0x61, cat({u32(0x50000), u16(3)}))}, {}},
      {"scroll mode set", th::Packet(83, u16(2)), {}, {"setScrollMode 2"}},
      {"display settings", th::Packet(84), {th::Packet(0x62, cat({u32(0x50000), kDisplay}))}, {}},
      {"viewport origin: all 32 bits of x and y",
       th::Packet(85),
       {th::Packet(0x63, cat({u32(0x50000), u32(70000), u32(uint32_t(-5)), u16(2)}))},
       {}},
      {"viewport origin set",
       th::ViewportOriginSet(-300, 70000, 1),
       {th::Packet(0xF806, cat({u32(uint32_t(-300)), u32(70000), u32(0x50000)}))},
       {"setViewportOrigin -300 70000 1"}},
      {"viewport get", th::Packet(87), {th::Packet(0x64, cat({u32(0x50000), kViewport}))}, {"getViewport"}},
      {"viewport set: bottom before right, then a fresh viewport",
       th::ViewportSet(1, 2, 3, 4, 100, 200),
       {th::Packet(0xF805, cat({u32(0x50000), kViewport}))},
       {"setViewport left 3 top 4 right 200 bottom 100 1 2", "getViewport"}},
      {"supported orientations get", th::Packet(89), {th::Packet(0x65, cat({u32(0x50000), u16(15)}))}, {}},
      {"supported orientations set", th::Packet(90, u16(6)), {}, {"setSupportedOrientations 6"}},
      {"keyboard state", th::Packet(128), {th::Packet(0x88, cat({u32(0), kKeyboard, Bytes(16, 0)}))}, {}},
      {"keyboard show",
       th::KeyboardShow(1, 2, 3, 4, 10, 20, 30, 40),
       {th::Packet(0xF804, cat({kKeyboard, Bytes(16, 0), u32(0x70000)}))},
       {"showKeyboard 1 2 3 4 top 20 left 10 bottom 40 right 30"}},
      {"keyboard show without a keyboard manager echoes the request",
       th::KeyboardShow(1, 2, 3, 4, 10, 20, 30, 40),
       {th::Packet(0xF804, cat({u16(1), u16(2), u16(3), u16(4), Bytes(16, 0), u32(0x70001)}))},
       {"showKeyboard 1 2 3 4 top 20 left 10 bottom 40 right 30"},
       [] { gDevice.keyboardShown = 0; }},
      {"keyboard hide",
       th::Packet(130),
       {th::Packet(0xF804, cat({kKeyboard, Bytes(16, 0), u32(0x70000)}))},
       {"hideKeyboard"}},
      {"keyboard hide without a keyboard manager",
       th::Packet(130),
       {th::Packet(0xF804, cat({Bytes(24, 0), u32(0x70002)}))},
       {"hideKeyboard"},
       [] { gDevice.keyboardHidden = 0; }},
      {"text message", th::TextMessage(9, 77, "+1 555", "hi"), {}, {"sms +1 555 'hi' 77 9"}},
      {"text message: the number ends at its NUL", smsWithNulInNumber(), {}, {"sms 12 'hi' 77 9"}},
      {"text message without a number answers as a phone request",
       th::TextMessage(9, 77, "", "hi"),
       {th::Packet(0xF809, cat({u32(77), u16(1), u16(18), u32(0x90002), text("")}), 9)},
       {}},
      {"phone call", th::PhoneCall(4, 5, "0123"), {}, {"call 0123 5 4"}},
      {"phone call without a number",
       th::PhoneCall(4, 5, ""),
       {th::Packet(0xF80B, cat({u32(5), u16(1), u16(18), u32(0x90002), text("")}), 4)},
       {}},
      {"picker show",
       th::PickerShow(3, 1, 2, 3, 4, {'A', 0, 'B', 0, 0, 'C', 0}, 1, "Pick"),
       {},
       {"showPicker 3 1 2 3 4 1 'Pick'"}},
      {"picker show while native combo boxes are off",
       th::PickerShow(3, 1, 2, 3, 4, {'A', 0}, 0, ""),
       {},
       {},
       [] { gDevice.nativeCombobox = 0; }},
      {"picker hide", th::WithU32(177, 3), {th::Packet(0xF80C, cat({u32(3), u16(4), u32(0xA0000), u16(0)}))},
       {"hidePicker"}},
      {"picker hide that leaves a picker",
       th::WithU32(177, 3),
       {th::Packet(0xF80C, cat({u32(3), u16(4), u32(0xA0002), u16(0)}))},
       {"hidePicker"},
       [] { gDevice.pickerHidden = false; }},
      {"picker hide while native combo boxes are off", th::WithU32(177, 3), {}, {}, [] { gDevice.nativeCombobox = 0; }},
      {"picker state, also while native combo boxes are off",
       th::WithU32(178, 3),
       {th::Packet(0xBA, cat({u32(3), u32(0), u16(1)}))},
       {},
       [] { gDevice.nativeCombobox = 0; }},
      {"notification with its text", th::UserNotification(8, 0x9, "Hello"), {}, {"notify 9 'Hello' 8"}},
      {"notification whose flags leave the text out", th::UserNotification(8, 0x1, "Hello"), {}, {"notify 1 '' 8"}},
      {"video context", th::VideoContext(4, 1, {1, 2, 3}), {}, {"videoContext 4 1 3"}},
      {"picture capture",
       th::CapturePicture(0x100000002ull, 95, 1, 2, 640, 480, 1, 64, 48),
       {},
       {"capturePicture 4294967298 95 1 2 640 480 1 64 48"}},
      {"video capture", th::CaptureVideo(9, 1, 2, 1, 1280, 720, 30), {}, {"captureVideo 9 1 2 1 1280 720 30"}},
      {"capture remove", th::CaptureRemove(0x100000002ull), {}, {"captureRemove 4294967298"}},
      // Requests shorter than their fields or whose counts run past the end.
      {"short viewport origin set", th::Packet(86, Bytes(9, 0)), {}, {}},
      {"short viewport set", th::Packet(88, Bytes(19, 0)), {}, {}},
      {"short keyboard show", th::Packet(129, Bytes(23, 0)), {}, {}},
      {"picker items past the end", th::Packet(176, cat({Bytes(22, 0), u16(9), u16(0), u16(0), u16(0), {'A', 0}})), {}, {}},
      {"text past the end", th::Packet(146, cat({u32(1), u16(2), u16(0), u16(5), u16(0), {'1', '2', 'h'}})), {}, {}},
      {"phone number past the end", th::Packet(160, cat({u32(1), u16(5), u16(0), {'1'}})), {}, {}},
      {"notification text past the end", th::Packet(224, cat({u32(1), u16(8), u16(4), u16(0), {'a'}})), {}, {}},
      {"video context past the end", th::Packet(240, cat({u32(1), u16(1), u16(4), u16(0), {1}})), {}, {}},
      {"short picture capture", th::Packet(256, Bytes(27, 0)), {}, {}},
      {"short capture remove", th::Packet(259, Bytes(7, 0)), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gDevice = Device{};
    if (c.setup) c.setup();
    arrive(c.request);
    EXPECT_EQ(sent(), c.answers);
    EXPECT_EQ(gDevice.calls, c.calls);
  }
}

TEST_F(MpvcMessages, PickerItemsReachTheScreenWhole) {
  arrive(th::PickerShow(3, 0, 0, 10, 10, {'A', 0, 'B', 0, 0, 'C', 0}, 2, ""));
  settle();
  EXPECT_EQ(gDevice.pickerItems, Bytes({'A', 0, 'B', 0, 0, 'C', 0}));
  EXPECT_EQ(gDevice.calls, std::vector<std::string>{"showPicker 3 0 0 10 10 2 ''"});
}

TEST_F(MpvcMessages, PostedEventsByteForByte) {
  const std::string container = "/var/mobile/Containers/Data/Application/";
  struct Case {
    const char* name;
    void (*post)();
    Bytes event;
  } cases[] = {
      {"picker state", [] { MpvcPostPickerControlState(0xA0000, 2, 5, 3); },
       th::Packet(0xF80C, cat({u32(3), u16(2), u32(0xA0000), u16(5)}))},
      {"keyboard", [] { MpvcPostKeyboardStateChanged(0x70000, 1, 2, 3, 4); },
       th::Packet(0xF804, cat({u16(1), u16(2), u16(3), u16(4), Bytes(16, 0), u32(0x70000)}))},
      {"orientation", [] { MpvcPostOrientationChanged(3, 4, 1, 0x50000); },
       th::Packet(0xF802, cat({u16(3), u16(4), u16(1), u32(0x50000)}))},
      {"supported orientations", [] { MpvcPostSupportedOrientationsChanged(6, 0x50000); },
       th::Packet(0xF818, cat({u32(0x50000), u16(6)}))},
      {"viewport origin", [] { MpvcPostViewportOriginChanged(-1, 70000); },
       th::Packet(0xF806, cat({u32(0xFFFFFFFF), u32(70000), u32(0x50000)}))},
      {"viewport, read when built", [] { MpvcPostViewportChanged(); },
       th::Packet(0xF805, cat({u32(0x50000), kViewport}))},
      {"display settings, without a status", [] { MpvcPostDisplaySettingsChanged(); }, th::Packet(0xF801, kDisplay)},
      {"scroll mode", [] { MpvcPostScrollModeChanged(0x50000, 2); }, th::Packet(0xF803, cat({u16(2), u32(0x50000)}))},
      {"video context", [] { MpvcPostVdoContextSwitched(0x130000, 5, 4); },
       th::Packet(0xF819, cat({u32(0x130000), u32(5), u32(4)}))},
      {"capture removed", [] { MpvcPostCaptureMediaRemoved(0x100000002ull, 0); },
       th::Packet(0xF81A, cat({u32(0), u64(0x100000002ull)}))},
      {"phone call", [] { MpvcPostPhoneCallStarted(0x90000, 5, "0123", 4); },
       th::Packet(0xF80B, cat({u32(5), u16(5), u16(18), u32(0x90000), text("0123")}), 4)},
      {"text message", [] { MpvcPostSMSStarted(0x80001, 77, "12", 9); },
       th::Packet(0xF809, cat({u32(77), u16(3), u16(18), u32(0x80001), text("12")}), 9)},
      {"notified", [] { MpvcPostUserNotified(8, 0xE0000); }, th::Packet(0xF811, cat({u32(8), u32(0xE0000)}))},
      {"picture taken, older container path",
       [] { MpvcPostCameraPictureTaken(0x20000, 7, 2, 1234, "/var/mobile/Containers/Data/Application/AB/Documents/p.jpg"); },
       th::Packet(0xF80D, cat({u32(0x20000), u32(7), u16(2), u32(1234), u16(44), u16(24),
                               text("/var/mobile/Applications/AB/Documents/p.jpg")}))},
      {"picture taken without a path", [] { MpvcPostCameraPictureTaken(0x20006, 7, 1, 0, nullptr); },
       th::Packet(0xF80D, cat({u32(0x20006), u32(7), u16(1), u32(0), u16(0), u16(24)}))},
      {"picture removed", [] { MpvcPostCameraPictureRemoved(0, 7); }, th::Packet(0xF812, cat({u32(0), u32(7)}))},
      {"picture captured without paths: 54 bytes",
       [] { MpvcPostPictureCaptured(0x140006, 3, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr); },
       th::Packet(0xF815, cat({u32(0x140006), u64(3), Bytes(12, 0), u32(0), u16(0), u16(0), u16(0), u32(0), u32(0),
                               Bytes(6, 0)}))},
      {"picture captured",
       [] { MpvcPostPictureCaptured(0x140000, 3, 5000, 100, 1, 64, 48, "p.png", "t.png", "m"); },
       th::Packet(0xF815, cat({u32(0x140000), u64(3), u16(2), u16(54), u16(6), u16(56), u16(6), u16(62), u32(5000),
                               u16(100), u16(1), u16(0), u32(64), u32(48), Bytes(6, 0), text("m"), text("p.png"),
                               text("t.png")}))},
      {"video captured",
       [] { MpvcPostVideoCaptured(0x140000, 4, 9000, 1, 2, 640, 480, 2, "v.mov"); },
       th::Packet(0xF816, cat({u32(0x140000), u64(4), u16(0), u16(0), u16(6), u16(48), u32(9000), u16(1), u16(2),
                               u16(0), u32(640), u32(480), u32(2), text("v.mov")}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.post();
    EXPECT_EQ(sent(), std::vector<Bytes>{c.event});
  }
  EXPECT_EQ(MpvcRewritePicturePath("/tmp/p.jpg"), "/tmp/p.jpg");
  EXPECT_EQ(MpvcRewritePicturePath("x" + container + "A"), "x/var/mobile/Applications/A");
}

TEST_F(MpvcMessages, TheHostsEventFilter) {
  auto filterAnswer = [](uint16_t command, uint16_t flag) {
    return th::Packet(0xF810, cat({u32(0), u32(command), u16(flag)}));
  };
  auto keyboard = [] { MpvcPostKeyboardStateChanged(0x70000, 1, 2, 3, 4); };
  auto notified = [] { MpvcPostUserNotified(8, 0xE0000); };

  arrive(th::FilterSet(0xF804, 1));
  EXPECT_EQ(sent(), std::vector<Bytes>{filterAnswer(0xF804, 1)});
  keyboard();
  arrive(th::KeyboardShow(1, 2, 3, 4, 0, 0, 0, 0));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(gDevice.calls.size(), 1u) << "the request still takes effect";

  arrive(th::FilterSet(0xF802, 1));
  EXPECT_EQ(sent(), std::vector<Bytes>{filterAnswer(0xF802, 1)});
  notified();
  EXPECT_EQ(sent().size(), 1u) << "the orientation entry does not filter notifications";
  arrive(th::FilterSet(0xF811, 1));
  notified();
  EXPECT_EQ(sent(), std::vector<Bytes>{filterAnswer(0xF811, 1)});

  arrive(th::FilterSet(0xF801, 1));
  MpvcPostDisplaySettingsChanged();
  EXPECT_EQ(sent(), std::vector<Bytes>{filterAnswer(0xF801, 1)});

  // Not listed: nothing changes, but it is answered.
  arrive(th::FilterSet(0xF819, 1));
  MpvcPostVdoContextSwitched(0x130000, 2, 1);
  auto packets = sent();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0], filterAnswer(0xF819, 1));
  EXPECT_EQ(th::CommandOf(packets[1]), 0xF819);

  // Everything listed, the answer itself included; removals still go out.
  arrive(th::FilterSet(0xFFFF, 1));
  MpvcPostOrientationChanged(1, 1, 0, 0x50000);
  MpvcPostCameraPictureRemoved(0, 7);
  MpvcPostCaptureMediaRemoved(1, 0);
  packets = sent();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(th::CommandOf(packets[0]), 0xF812);
  EXPECT_EQ(th::CommandOf(packets[1]), 0xF81A);

  arrive(th::FilterSet(0xFFFF, 0));
  keyboard();
  packets = sent();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0], filterAnswer(0xFFFF, 0));
  EXPECT_EQ(th::CommandOf(packets[1]), 0xF804);
}

TEST_F(MpvcMessages, WithoutTheSessionInterfaceGettersAnswerZeros) {
  Mpvc_setHostCallouts(nullptr);
  struct Case {
    Bytes request;
    Bytes answer;
  } cases[] = {
      {th::Packet(80), th::Packet(0x60, cat({u32(0x50000), u16(0), u16(0), u16(0)}))},
      {th::Packet(87), th::Packet(0x64, cat({u32(0x50000), u16(0), u16(1), Bytes(32, 0)}))},
      {th::Packet(48), th::Packet(0x38, cat({u32(0x110003), u16(0)}))},
      {th::Packet(49), th::Packet(0xF808, cat({u16(0), u32(0x110001)}))},
      {th::WithU32(178, 3), th::Packet(0xBA, cat({u32(3), u32(0), u16(0)}))},
  };
  for (const Case& c : cases) {
    arrive(c.request);
    EXPECT_EQ(sent(), std::vector<Bytes>{c.answer});
  }
  // Work only handed to the screen has no effect and no answer.
  arrive(th::ViewportOriginSet(1, 2, 0));
  arrive(th::PhoneCall(1, 2, "3"));
  EXPECT_TRUE(sent().empty());
}

}  // namespace
