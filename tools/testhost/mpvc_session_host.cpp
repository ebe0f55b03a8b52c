// The scenario "mobile-device": the desktop, then the mobile-device
// channel's bind, device facts, orientations and a picker, each answer
// checked byte for byte; then what a drive does on the device (a choice, a
// picture, the location permission), checked field by field. Events the screen sends by itself (display,
// orientation and viewport changes) may come between the answers and are
// passed over.

#include <string>

#include "base/bytes.h"
#include "desktop_host.h"
#include "mpvc_host.h"
#include "sensor_host.h"
#include "tenvex_host.h"
#include "testhost_lib.h"
#include "wiring_host.h"

namespace testhost::mpvc {

namespace {

Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// Joins fields into one payload, so that expected answers can be written field by field next to
// the requests.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The client's packets on the channel, split across and within writes.
class Reader {
 public:
  // A busy client may take as long as the scenario's bound to answer.
  Reader(TestHost& host, int channel, int boundMs) : host_(host), channel_(channel), boundMs_(boundMs) {}
  // The next packet of `command`; others are passed over (and noted).
  bool next(uint16_t command, Bytes* packet) {
    // Bytes left after a packet stay in stream_ for the next call, as one write can hold several
    // packets or part of one. Packets passed over are gone for good, so callers must ask for
    // answers in the order the client sends them.
    for (;;) {
      while (stream_.size() >= 2 && stream_.size() >= base::loadLe16(stream_.data())) {
        uint16_t size = base::loadLe16(stream_.data());
        // The size includes the 6-byte header. A smaller one would leave CommandOf without a
        // command to read, and 0 would take nothing off the stream and loop for ever.
        if (size < 6) return host_.fail("mobile-device: a client packet of size " + std::to_string(size));
        Bytes p(stream_.begin(), stream_.begin() + size);
        stream_.erase(stream_.begin(), stream_.begin() + size);
        if (CommandOf(p) == command) {
          *packet = p;
          return true;
        }
        host_.note("mobile-device: passed over client packet " + std::to_string(CommandOf(p)));
      }
      ClientCommand c;
      // The bound holds for each wait for a write, not for the whole search, so a client that
      // keeps sending other packets can stretch the total.
      if (!host_.waitForVirtualWrite(uint8_t(channel_), &c, boundMs_))
        return host_.fail("mobile-device: no client packet " + std::to_string(command));
      Bytes d = c.channelData();
      stream_.insert(stream_.end(), d.begin(), d.end());
    }
  }
  // An empty request sends nothing and only waits, for packets the client sends by itself. The
  // command to wait for is taken from the expected answer, and the comparison covers the whole
  // packet, so size and transaction must match too.
  bool expect(const Bytes& request, const Bytes& answer, const std::string& what) {
    if (!request.empty() && !host_.sendVirtualWrite(uint8_t(channel_), request)) return false;
    Bytes got;
    if (!next(CommandOf(answer), &got)) return false;
    if (got != answer) return host_.fail("mobile-device: unexpected " + what);
    host_.note("mobile-device: " + what + " checked");
    return true;
  }

 private:
  TestHost& host_;
  int channel_;
  int boundMs_;
  Bytes stream_;
};

}  // namespace

namespace {

// The sensor channel's packets, split by their sizes; others than the one
// waited for are passed over.
class SensorReader {
 public:
  SensorReader(TestHost& host, int channel, int boundMs) : host_(host), channel_(channel), boundMs_(boundMs) {}
  // Works as Reader::next does, but this channel's header has only 4 bytes, size and command,
  // without a transaction. That is why 4 is the smallest size here.
  bool next(uint16_t command, Bytes* packet) {
    for (;;) {
      while (stream_.size() >= 4 && stream_.size() >= base::loadLe16(stream_.data())) {
        uint16_t size = base::loadLe16(stream_.data());
        if (size < 4) return host_.fail("sensor: a client packet of size " + std::to_string(size));
        Bytes p(stream_.begin(), stream_.begin() + size);
        stream_.erase(stream_.begin(), stream_.begin() + size);
        if (base::loadLe16(p.data() + 2) == command) {
          *packet = p;
          return true;
        }
        host_.note("sensor: passed over client packet " + std::to_string(base::loadLe16(p.data() + 2)));
      }
      ClientCommand c;
      if (!host_.waitForVirtualWrite(uint8_t(channel_), &c, boundMs_))
        return host_.fail("sensor: no client packet " + std::to_string(command));
      Bytes d = c.channelData();
      stream_.insert(stream_.end(), d.begin(), d.end());
    }
  }

 private:
  TestHost& host_;
  int channel_;
  int boundMs_;
  Bytes stream_;
};

// What a person does on the device, driven: the combo box's choice, a
// picture taken with the rear camera, and the location permission granted,
// then the fix (52.5, 13.25 at 34 m, with a horizontal accuracy) the
// device's location source has.
bool PlayDrivenSteps(TestHost& host, Reader& r, int mob, int sens, bool phone, int boundMs) {
  // The picker is still on screen from PlayMobileDevice, so nothing is sent for the first step.
  // The expected answer names control 9 and ends in index 2: counted from 0, Red is 0, Green 1 and
  // Blue 2.
  Bytes got;
  if (!r.expect({}, Packet(0xF80C, cat({le32(9), le16(2), le32(0xA0000), le16(2)})),
                phone ? "phone picker choice of Blue" : "combo box choice of Blue"))
    return false;

  // A PNG capture of 1a2b at quality 95 with a 64 x 48 thumbnail.
  if (!host.sendVirtualWrite(uint8_t(mob), CapturePicture(0x1A2B, 95, 2, 0, 0, 0, 5, 64, 48))) return false;
  if (!r.next(0xF815, &got)) return false;
  std::string meta, picture, thumb;
  // The length is checked first because the fixed fields below are read up to byte 47. Three text
  // heads of length and offset stand at 18, 22 and 26, and ReadText checks that each text lies
  // inside the packet.
  if (got.size() < 54 || !ReadText(got, 18, &meta) || !ReadText(got, 22, &picture) || !ReadText(got, 26, &thumb))
    return host.fail("mobile-device: a malformed picture capture");
  uint32_t status = base::loadLe32(got.data() + 6), size = base::loadLe32(got.data() + 30);
  uint64_t id = base::loadLe64(got.data() + 10);
  uint16_t quality = base::loadLe16(got.data() + 34), camera = base::loadLe16(got.data() + 36);
  uint32_t width = base::loadLe32(got.data() + 40), height = base::loadLe32(got.data() + 44);
  // Noted before the check, so that a run that fails still shows the values it got.
  host.note("mobile-device: picture captured: status " + std::to_string(status) + ", " + std::to_string(size) +
            " bytes, quality " + std::to_string(quality) + ", " + std::to_string(width) + " x " +
            std::to_string(height) + ", " + picture + ", " + thumb + ", " + meta);
  // The values asked for are not all the ones expected back: the request says quality 95 and a
  // width and height of 0, the answer must say 100 and 640 x 480. The file names carry the capture
  // id in lower-case hex, 0x1A2B as 1a2b.
  if (status != 0x140000 || id != 0x1A2B || size == 0 || quality != 100 || camera != 0 || width != 640 ||
      height != 480 || picture != "/ztb/storage/1a2b.png" || thumb != "/ztb/storage/1a2b_thumbnail.png" ||
      meta != "/ztb/storage/1a2b_metadata.txt")
    return host.fail("mobile-device: unexpected picture capture");
  host.note("mobile-device: picture capture checked");

  // The location: the permission flow asked for, the user's OK, then the fix.
  SensorReader sr(host, sens, boundMs);
  if (!host.sendVirtualWrite(uint8_t(sens), sensor::LocationRequest(1))) return false;
  if (!sr.next(5, &got)) return false;
  // Size 8, command 5 and the value 3. The request without the permission flow in PlayMobileDevice
  // is answered with the same command and the value 0.
  if (got != Bytes{8, 0, 5, 0, 3, 0, 0, 0}) return host.fail("sensor: unexpected permission answer");
  host.note("sensor: permission granted checked");
  // Command 6 has no payload and asks for the location, which comes back as command 7. It is sent
  // only after the permission answer has been checked.
  if (!host.sendVirtualWrite(uint8_t(sens), sensor::Packet(6))) return false;
  if (!sr.next(7, &got)) return false;
  sensor::Location l;
  if (!sensor::ReadLocation(got, &l)) return host.fail("sensor: a malformed location record");
  host.note("sensor: location " + std::to_string(l.latitude) + " " + std::to_string(l.longitude) + " at " +
            std::to_string(l.altitude) + " m, " + std::to_string(l.horizontalAccuracy) + " m");
  // Comparing with != works here because 52.5, 13.25 and 34 have exact binary values; other
  // coordinates might need a tolerance. The negated comparison also turns down an accuracy that is
  // not a number.
  if (l.latitude != 52.5 || l.longitude != 13.25 || l.altitude != 34 || !(l.horizontalAccuracy > 0))
    return host.fail("sensor: unexpected location");
  host.note("sensor: location after permission checked");
  return true;
}

}  // namespace

// The handshake has to come first, since the channel numbers are looked up in the client's answers
// to it. Then come the desktop, the mobile-device channel, the sensor channel and, when driven,
// the steps on the device; the first mismatch ends the run with false.
bool PlayMobileDevice(TestHost& host, const HostOptions& options, bool driven) {
  using namespace testhost::tenvex;
  if (!host.handshake(options)) return false;
  int mob = ChannelNamed(host.initResponses(), "ORVMOB");
  int tw = tenvex::ChannelOf(host.initResponses());
  if (mob < 0 || tw < 0) return host.fail("mobile-device: the client opened no ORVMOB or graphics channel");
  host.note("mobile-device: ORVMOB on " + std::to_string(mob));

  // The desktop first, so that the session screen is up to answer.
  if (!host.sendVirtualWrite(uint8_t(tw), initCommand(kDesktopWidth, kDesktopHeight, 4))) return false;
  // The client's acknowledgement is awaited before the first drawing packet goes out.
  if (!WaitForInitAcknowledgement(host)) return false;
  TwWriter writer;
  for (const auto& p : desktopPackets(kDesktopWidth, kDesktopHeight, desktopJpeg(), &writer))
    if (!host.sendVirtualWrite(uint8_t(tw), p)) return false;
  std::vector<wiring::RedrawRect> rects;
  // A redraw request is optional: if none comes within 15 seconds, the run goes on. If one comes,
  // its rectangles are not looked at and the whole desktop is sent again.
  if (wiring::WaitForRedraw(host, &rects, 15000))
    for (const auto& p : desktopPackets(kDesktopWidth, kDesktopHeight, desktopJpeg(), &writer))
      if (!host.sendVirtualWrite(uint8_t(tw), p)) return false;
  host.note("tenvex: desktop drawn");

  // One reader serves this channel to the end and is handed on to PlayDrivenSteps, so bytes
  // already received are not lost between steps.
  Reader r(host, mob, options.timeoutMs);
  // The kind of device is told by the bind: a tablet answers blocks 1 and
  // 21, a phone also block 11; the rest is checked for that kind.
  const Bytes block1 = cat({le16(12), le16(1), le16(1), le16(0x01FF), le16(0x0101), le16(0x01FF)});
  // A block's length includes its 4-byte head, so 6 means one word of data, here 15.
  const Bytes block21 = cat({le16(6), le16(21), le16(15)});
  const Bytes tabletBind = Packet(2, cat({le16(4), le16(2), block1, block21}));
  // Block 11 is a bare head between the other two. It makes the phone's packet 32 bytes long,
  // against 28 for the tablet's.
  const Bytes phoneBind = Packet(2, cat({le16(4), le16(3), block1, le16(4), le16(11), block21}));
  if (!host.sendVirtualWrite(uint8_t(mob), BindRequest({1, 11, 21}))) return false;
  Bytes bound;
  // Uses next() and not expect(), because either of two answers is right and the one that came
  // decides what the later steps check.
  if (!r.next(2, &bound)) return false;
  if (bound != tabletBind && bound != phoneBind) return host.fail("mobile-device: unexpected bind response");
  const bool phone = bound == phoneBind;
  host.note(std::string("mobile-device: bind response (") +
            (phone ? "a phone's blocks 1, 11 and 21" : "a tablet's blocks 1 and 21") + ") checked");
  // No answer to the commit is waited for; the first device question follows at once.
  if (!host.sendVirtualWrite(uint8_t(mob), BindCommit())) return false;
  const char* picker = phone ? "phone picker" : "combo box";
  // Each answer is the complete packet expected, header included. Texts are given as length with
  // NUL and offset from the packet's start: in the phone call's answer, 1 and 18 describe an empty
  // text whose NUL is byte 18, after the 6-byte header and 12 bytes of fields. The transactions 7
  // and 8 must come back unchanged.
  struct Step {
    Bytes request, answer;
    const char* what;
  } steps[] = {
      {DeviceString(3), Packet(0x48, cat({le32(0x40007), le16(3), le16(8), le16(16), {'U', 'n', 'k', 'n', 'o', 'w', 'n', 0}})),
       "device string 3"},
      {DeviceString(5), Packet(0x48, cat({le32(0x40007), le16(5), le16(8), le16(16), {'U', 'n', 'k', 'n', 'o', 'w', 'n', 0}})),
       "device string 5 (the MAC address is not shared)"},
      {DeviceBool(4099), Packet(0x49, cat({le32(0), le16(0), le16(1)})), "device flag 4099"},
      {DeviceBool(4115), Packet(0x49, cat({le32(0), le16(0), le16(phone ? 1 : 0)})),
       phone ? "device flag 4115 on a phone" : "device flag 4115 on a tablet"},
      {DeviceBool(4109), Packet(0x49, cat({le32(0x40001), le16(0), le16(0)})), "device flag 4109"},
      {Packet(89), Packet(0x65, cat({le32(0x50000), le16(15)})), "supported orientations"},
      {Packet(48), Packet(0x38, cat({le32(0x110000), le16(1)})), "client controls shown"},
      {PhoneCall(7, 70, ""), Packet(0xF80B, cat({le32(70), le16(1), le16(18), le32(0x90002), {0}}), 7),
       "phone call without a number"},
      {TextMessage(8, 80, "", "hi"), Packet(0xF809, cat({le32(80), le16(1), le16(18), le32(0x90002), {0}}), 8),
       "text message without a number"},
      {FilterSet(0xF802, 1), Packet(0xF810, cat({le32(0), le32(0xF802), le16(1)})), "event filter"},
  };
  for (const Step& s : steps)
    if (!r.expect(s.request, s.answer, s.what)) return false;
  // A picker of three items, left on screen: a tablet shows it as a combo
  // box, a phone as its picker.
  Bytes items = {'R', 'e', 'd', 0, 'G', 'r', 'e', 'e', 'n', 0, 0, 'B', 'l', 'u', 'e', 0};
  // Index 1 puts Green forward as the current item. The answer has the same command, 0xF80C, as
  // the later choice, and the word after the control id tells them apart: 1 here, 2 for the
  // choice. This one must be taken off the stream first.
  if (!r.expect(PickerShow(9, 100, 80, 260, 110, items, 1, "Colour"),
                Packet(0xF80C, cat({le32(9), le16(1), le32(0xA0000), le16(0)})), std::string(picker) + " shown"))
    return false;
  // A choice that arrives ahead of this answer would be passed over and lost to PlayDrivenSteps,
  // so a drive should choose only once the picker is noted as visible.
  if (!r.expect(WithU32(178, 9), Packet(0xBA, cat({le32(9), le32(0), le16(1)})), std::string(picker) + " visible"))
    return false;

  // The sensor channel: bind, state queries, and a location request that
  // asks for no permission flow, refused at once.
  int sens = ChannelNamed(host.initResponses(), "ORVSENS");
  if (sens < 0) return host.fail("sensor: the client opened no ORVSENS channel");
  // The answers are raw little-endian packets with a 4-byte header. The bind response has size 20
  // and command 2, then a list with offset 4 and two blocks of 6 bytes, which repeat the requested
  // pairs 1, 1 and 2, 5. A state answer repeats the type asked for and then gives its state: 8 for
  // type 5, 0 for type 12.
  struct SensorStep {
    Bytes request, answer;
    const char* what;
  } sensorSteps[] = {
      {sensor::BindRequest({{1, 1}, {2, 5}}), {20, 0, 2, 0, 4, 0, 2, 0, 6, 0, 1, 0, 1, 0, 6, 0, 2, 0, 5, 0},
       "bind response"},
      {sensor::StateQuery(5), {8, 0, 11, 0, 5, 0, 8, 0}, "state of type 5"},
      {sensor::StateQuery(12), {8, 0, 11, 0, 12, 0, 0, 0}, "state of type 12"},
      {sensor::StateQuery(1), {8, 0, 11, 0, 1, 0, 2, 0}, "location state before permission"},
      {sensor::LocationRequest(4), {8, 0, 5, 0, 0, 0, 0, 0}, "location request without the permission flow"},
  };
  // Holds bytes received beyond the current answer, so that the next step starts with them.
  Bytes pending;
  // Stricter than SensorReader: nothing is passed over. The next bytes on the channel must be the
  // expected answer, so an extra packet in between fails the step.
  for (const SensorStep& st : sensorSteps) {
    if (!host.sendVirtualWrite(uint8_t(sens), st.request)) return false;
    // An answer may come in several writes, so bytes are gathered until there are as many as
    // expected. The timeout applies to each write. A shorter answer is therefore reported as
    // missing, not as unexpected.
    while (pending.size() < st.answer.size()) {
      ClientCommand c;
      if (!host.waitForVirtualWrite(uint8_t(sens), &c, options.timeoutMs)) return host.fail(std::string("sensor: no ") + st.what);
      Bytes d = c.channelData();
      pending.insert(pending.end(), d.begin(), d.end());
    }
    Bytes got(pending.begin(), pending.begin() + long(st.answer.size()));
    pending.erase(pending.begin(), pending.begin() + long(st.answer.size()));
    if (got != st.answer) return host.fail(std::string("sensor: unexpected ") + st.what);
    host.note(std::string("sensor: ") + st.what + " checked");
  }
  // These steps come last because they need someone at the device and the picker that was left on
  // screen.
  if (driven && !PlayDrivenSteps(host, r, mob, sens, phone, options.timeoutMs)) return false;
  return host.terminate();
}

// Checks that the client answers, not what it answers: any status counts as success, and the run
// fails only when a step cannot be sent or its answer is missing or too short. Unlike
// PlayMobileDevice, it does not wait for a redraw request and does not compare the bind response.
bool PlayBadPicture(TestHost& host, const HostOptions& options, uint32_t* pictureStatus, uint32_t* captureStatus) {
  using namespace testhost::tenvex;
  if (!host.handshake(options)) return false;
  int mob = ChannelNamed(host.initResponses(), "ORVMOB");
  int tw = tenvex::ChannelOf(host.initResponses());
  if (mob < 0 || tw < 0) return host.fail("mobile-device: the client opened no ORVMOB or graphics channel");
  if (!host.sendVirtualWrite(uint8_t(tw), initCommand(kDesktopWidth, kDesktopHeight, 4))) return false;
  if (!WaitForInitAcknowledgement(host)) return false;
  TwWriter writer;
  for (const auto& p : desktopPackets(kDesktopWidth, kDesktopHeight, desktopJpeg(), &writer))
    if (!host.sendVirtualWrite(uint8_t(tw), p)) return false;
  host.note("tenvex: desktop drawn");
  Reader r(host, mob, options.timeoutMs);
  Bytes got;
  // The || keeps the order: the commit goes out only after a bind response has come.
  if (!host.sendVirtualWrite(uint8_t(mob), BindRequest({1, 11, 21})) || !r.next(2, &got) ||
      !host.sendVirtualWrite(uint8_t(mob), BindCommit()))
    return host.fail("mobile-device: no bind response");
  // A camera picture, then a capture; each must be answered, whatever the
  // camera gives.
  if (!host.sendVirtualWrite(uint8_t(mob), PictureTake(7, 1)) || !r.next(0xF80D, &got) || got.size() < 10)
    return host.fail("mobile-device: the camera picture went unanswered");
  // The status is the first field after the 6-byte header, which is why 10 bytes are enough for
  // both answers. It is read out now because got is used again for the capture.
  uint32_t picture = base::loadLe32(got.data() + 6);
  host.note("mobile-device: camera picture status " + std::to_string(picture));
  // Only the status is needed, so a capture answer much shorter than the 54 bytes PlayDrivenSteps
  // asks for is accepted here.
  if (!host.sendVirtualWrite(uint8_t(mob), CapturePicture(0x1A2B, 95, 1, 0, 0, 0, 0, 0, 0)) ||
      !r.next(0xF815, &got) || got.size() < 10)
    return host.fail("mobile-device: the picture capture went unanswered");
  uint32_t capture = base::loadLe32(got.data() + 6);
  host.note("mobile-device: picture capture status " + std::to_string(capture));
  // Either pointer may be null. Both are written only after both answers are in, so a failure
  // before that leaves the caller's values as they were.
  if (pictureStatus) *pictureStatus = picture;
  if (captureStatus) *captureStatus = capture;
  return host.terminate();
}

namespace {
// Fixes driven to true, so the scenario "mobile-device" ends well only when someone carries out
// the steps on the device.
bool PlayDriven(TestHost& host, const HostOptions& options) { return PlayMobileDevice(host, options, true); }
// Drops the statuses, which still appear in the notes.
bool PlayBadPictureScenario(TestHost& host, const HostOptions& options) {
  return PlayBadPicture(host, options, nullptr, nullptr);
}
TESTHOST_SCENARIO("camera-answers",
                  "the desktop, the mobile-device channel's bind, then a camera picture and a picture capture, each "
                  "waited for until the client answers",
                  PlayBadPictureScenario);
TESTHOST_SCENARIO("mobile-device",
                  "the desktop, then the mobile-device channel's bind, device facts, orientations, phone and text "
                  "requests without a number, the event filter and a picker (a tablet's combo box, a phone's "
                  "picker); the sensor channel's bind, state queries and a location request without the permission "
                  "flow; then, driven on the device, the picker's choice (Blue), a picture from the rear camera and "
                  "the location after permission",
                  PlayDriven);
}

}  // namespace testhost::mpvc
