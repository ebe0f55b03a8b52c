// The host's side of the control channel.

#include "ctl_host.h"

#include <chrono>
#include <cstring>
#include <limits>

namespace testhost::ctl {
namespace {
// The low byte goes first, so 300 (0x012C) is written as 2C 01; put32 builds on this and sends the
// low half first.
void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, uint16_t(v));
  put16(b, uint16_t(v >> 16));
}
// Does no bounds check of its own, so callers must first make sure that at + 1 lies inside b.
uint16_t get16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
}  // namespace

// The leading 4 is the offset of the first block, which ReadCapabilities uses as its starting
// point. The number of blocks has one byte, so the list holds at most 255.
Bytes CapabilityList(const std::vector<Capability>& blocks) {
  Bytes b;
  put16(b, 4);
  b.push_back(uint8_t(blocks.size()));
  b.push_back(0);
  for (const Capability& c : blocks) {
    put16(b, c.id);
    // The length counts the block's own 4-byte header: 4 bytes of data give 8. It has to fit one
    // byte, which limits the data to 251 bytes.
    b.push_back(uint8_t(4 + c.data.size()));
    b.push_back(0);
    b.insert(b.end(), c.data.begin(), c.data.end());
  }
  return b;
}

// The length field leaves out the 4-byte header, and for that reason the acknowledgement checks
// below expect size() - 4. Keyboard(1) becomes 02 00 07 00 01 00, with an acknowledged count of 2.
Bytes Packet(uint8_t command, const Bytes& payload) {
  Bytes b;
  put16(b, uint16_t(payload.size()));
  b.push_back(command);
  b.push_back(0);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// Request and commit carry the same kind of list and differ in the command byte alone; the
// client's answer between them is command 1, as BindControlChannel expects it.
Bytes BindRequest(const std::vector<Capability>& blocks) { return Packet(0, CapabilityList(blocks)); }
Bytes BindCommit(const std::vector<Capability>& blocks) { return Packet(2, CapabilityList(blocks)); }
Bytes LaunchResult(uint32_t result) {
  Bytes p;
  put32(p, result);
  return Packet(4, p);
}
Bytes Keyboard(uint16_t code) {
  Bytes p;
  put16(p, code);
  return Packet(7, p);
}

// Both limits are stored low byte first: 20000 and 3000 become the data 20 4E B8 0B.
Capability CommandLineCap(uint16_t longest, uint16_t second) {
  Capability c{3, {}};
  put16(c.data, longest);
  put16(c.data, second);
  return c;
}
Capability FlagCap(uint8_t flag) { return {1, {flag, 0, 0, 0}}; }
Capability PendingCap(uint8_t accepts) { return {5, {accepts, 0, 0, 0}}; }

// Appends to *out without clearing it, and packets read before a malformed one stay there when the
// result is false. An empty stream is well formed and yields nothing.
bool SplitPackets(const Bytes& stream, std::vector<ClientPacket>* out) {
  size_t at = 0;
  while (at < stream.size()) {
    if (stream.size() - at < 4 || stream[at + 3] != 0) return false;
    uint16_t n = get16(stream, at);
    // Comparing with what is left avoids adding n to at; the check above has already shown that 4
    // bytes remain, so the subtraction cannot wrap.
    if (stream.size() - at - 4 < n) return false;
    out->push_back({stream[at + 2], Bytes(stream.begin() + long(at) + 4, stream.begin() + long(at) + 4 + n)});
    // Moves on by at least 4 even for an empty payload, so the loop ends.
    at += 4u + n;
  }
  return true;
}

bool ReadCapabilities(const Bytes& list, std::vector<Capability>* out) {
  if (list.size() < 4 || list[3] != 0) return false;
  // Blocks start where the header says, not at a fixed 4, so a longer list header would still be
  // read.
  size_t at = get16(list, 0);
  for (uint8_t i = 0; i < list[2]; ++i) {
    if (at + 4 > list.size() || list[at + 3] != 0) return false;
    uint8_t n = list[at + 2];
    // A length below 4 could not cover the block's own header, and a length of 0 would keep the
    // loop on the same block.
    if (n < 4 || at + n > list.size()) return false;
    out->push_back({get16(list, at), Bytes(list.begin() + long(at) + 4, list.begin() + long(at) + n)});
    at += n;
  }
  // Bytes left over after the last counted block make the list malformed, as does a count that
  // stops short of the end.
  return at == list.size();
}

// The fixed part is 12 bytes: the name's offset (12), the command line's offset, two zero words
// and the 32-bit value. The size test comes first because the reads after it rely on it. *out may
// be partly filled when the result is false, so pass a fresh one.
bool ReadLaunchRequest(const Bytes& body, LaunchRequest* out) {
  if (body.size() < 12 || get16(body, 0) != 12 || get16(body, 4) != 0 || get16(body, 6) != 0) return false;
  // The top byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted by
  // 24 would not fit a signed int.
  out->value = uint32_t(body[8] | body[9] << 8 | body[10] << 16 | uint32_t(body[11]) << 24);
  size_t nameEnd = 12;
  while (nameEnd < body.size() && body[nameEnd]) ++nameEnd;
  // The name needs its terminating zero inside the body; a body of exactly 12 bytes fails here
  // too.
  if (nameEnd == body.size()) return false;
  out->program.assign(body.begin() + 12, body.begin() + long(nameEnd));
  uint16_t lineAt = get16(body, 2);
  // Offset 0 means that there is no command line, and then the name's terminator must be the last
  // byte. commandLine and lineTerminated keep what they held before.
  if (lineAt == 0) return nameEnd + 1 == body.size();
  // The line must follow the name's terminator directly: a name of 4 letters ends at 16, so the
  // offset has to be 17.
  if (lineAt != nameEnd + 1 || lineAt > body.size()) return false;
  out->commandLine.assign(body.begin() + lineAt, body.end());
  // One trailing zero is accepted, remembered in lineTerminated and removed from the text. A zero
  // anywhere else fails the test on the last line.
  out->lineTerminated = !out->commandLine.empty() && out->commandLine.back() == 0;
  if (out->lineTerminated) out->commandLine.pop_back();
  return out->commandLine.find('\0') == std::string::npos;
}

}  // namespace testhost::ctl

// ------------------------------------------------------------ the scenario

#include "base/bytes.h"
#include "desktop_host.h"
#include "tenvex_host.h"
#include "testhost_lib.h"
#include "tui_host.h"
#include "wiring_host.h"

namespace testhost::ctl {

namespace {

// The client's acknowledgement {50, channel, count} of a host packet.
bool waitForAck(TestHost& host, int channel, uint16_t count, const char* what) {
  // The predicate matches command 50 for whatever channel, and the parameters are compared
  // afterwards. An acknowledgement for another channel or with another count therefore fails the
  // scenario instead of being passed over.
  ClientCommand c;
  auto match = [&](const ClientCommand& k) { return k.command == 50; };
  if (!host.waitFor(match, &c, 10000)) return host.fail(std::string("control: no acknowledgement of ") + what);
  Bytes want{uint8_t(channel), uint8_t(count), uint8_t(count >> 8)};
  if (c.params != want) return host.fail(std::string("control: wrong acknowledgement of ") + what);
  return true;
}

// Compares the data of one virtual write with the whole expected packet, so an answer spread over
// two writes would not match.
bool expectWrite(TestHost& host, int channel, const Bytes& want, const char* what) {
  ClientCommand c;
  if (!host.waitForVirtualWrite(uint8_t(channel), &c, 10000)) return host.fail(std::string("control: no ") + what);
  if (c.channelData() != want) return host.fail(std::string("control: unexpected ") + what);
  host.note(std::string("control: ") + what + " checked");
  return true;
}

}  // namespace

namespace {

// The transparent-UI bind exchange, checked byte for byte.
bool bindTransparentUi(TestHost& host, int tui) {
  // The client's answer is taken first and the acknowledgement of the bind after it, the same
  // order as in BindControlChannel.
  Bytes tuiBind = tui::BindRequest(true, 1);
  if (!host.sendVirtualWrite(uint8_t(tui), tuiBind)) return false;
  if (!expectWrite(host, tui, {12, 0, 0x80, 0, 4, 0, 1, 0, 1, 0, 8, 0, 1, 0, 0, 0}, "transparent-UI bind response"))
    return false;
  return waitForAck(host, tui, uint16_t(tuiBind.size() - 4), "the transparent-UI bind");
}

// An empty text is sent in the same way and clears the status; it is acknowledged like a visible
// one.
bool sendStatus(TestHost& host, int tui, const std::string& text) {
  Bytes status = tui::Status(tui::StatusRecord("", text));
  if (!host.sendVirtualWrite(uint8_t(tui), status)) return false;
  if (!waitForAck(host, tui, uint16_t(status.size() - 4), "a status")) return false;
  host.note("control: status \"" + text + "\" acknowledged");
  return true;
}

}  // namespace

bool BindControlChannel(TestHost& host, int ctl) {
  // Three blocks of 8 bytes after the 4-byte list header make a payload of 28, which is the count
  // the client has to acknowledge.
  std::vector<Capability> caps{FlagCap(1), CommandLineCap(20000, 3000), PendingCap(1)};
  Bytes bind = BindRequest(caps);
  if (!host.sendVirtualWrite(uint8_t(ctl), bind)) return false;
  // The client answers with values of its own, not with those offered: 16740 (64 41) and 2048 (00
  // 08) in place of 20000 and 3000, and 0 for capability 5 where the host sent 1.
  Bytes answer = Packet(1, CapabilityList({{1, {1, 0, 0, 0}},
                                           {3, {uint8_t(16740 & 0xFF), uint8_t(16740 >> 8), 0x00, 0x08}},
                                           {5, {0, 0, 0, 0}}}));
  if (!expectWrite(host, ctl, answer, "control bind response")) return false;
  if (!waitForAck(host, ctl, uint16_t(bind.size() - 4), "the control bind")) return false;
  // The commit repeats the host's own blocks, not the client's answer, and goes out after that
  // answer has been checked.
  Bytes commit = BindCommit(caps);
  if (!host.sendVirtualWrite(uint8_t(ctl), commit)) return false;
  if (!waitForAck(host, ctl, uint16_t(commit.size() - 4), "the bind commit")) return false;
  host.note("control: bind committed");
  return true;
}

bool SendKeyboardCommand(TestHost& host, int ctl, uint16_t code) {
  Bytes command = Keyboard(code);
  if (!host.sendVirtualWrite(uint8_t(ctl), command)) return false;
  return waitForAck(host, ctl, uint16_t(command.size() - 4), "a keyboard command");
}

namespace {

// Here the init acknowledgement is required, while DrawDesktop in desktop_host.cpp merely notes a
// missing one. The writer belongs to the caller, so a later redraw can go on from the same last
// point.
bool drawDesktop(TestHost& host, int tw, tenvex::TwWriter* writer) {
  using namespace testhost::tenvex;
  if (!host.sendVirtualWrite(uint8_t(tw), initCommand(kDesktopWidth, kDesktopHeight, 4))) return false;
  if (!WaitForInitAcknowledgement(host)) return false;
  for (const auto& p : desktopPackets(kDesktopWidth, kDesktopHeight, desktopJpeg(), writer))
    if (!host.sendVirtualWrite(uint8_t(tw), p)) return false;
  host.note("tenvex: desktop drawn");
  return true;
}

// The steady clock does not jump when the wall clock is set, so the times in the notes can be
// compared with one another.
int64_t monotonicMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool PlayGenericEcho(TestHost& host, const HostOptions& options) {
  if (!host.handshake(options)) return false;
  // Channel numbers come from the client's init responses, so the handshake has to be done first;
  // a negative number means the channel is missing.
  int tui = ChannelNamed(host.initResponses(), "ORVTUI");
  int ctl = ChannelNamed(host.initResponses(), "ORVCTL ");
  int echo = ChannelNamed(host.initResponses(), "ECHO");
  int tw = tenvex::ChannelOf(host.initResponses());
  if (tui < 0 || ctl < 0 || tw < 0 || echo < 0)
    return host.fail("generic: the client opened no ORVTUI, ORVCTL, ECHO or graphics channel");
  if (!bindTransparentUi(host, tui) || !sendStatus(host, tui, "Starting your desktop")) return false;
  if (!BindControlChannel(host, ctl) || !sendStatus(host, tui, std::string())) return false;
  tenvex::TwWriter writer;
  if (!drawDesktop(host, tw, &writer)) return false;

  // Each message waits for its echo and its acknowledgement before the next;
  // the acknowledgement's time (CLOCK_MONOTONIC, as a program reads it) shows
  // that the message was taken only once a program was there.
  std::vector<Bytes> messages{Bytes{'h', 'e', 'l', 'l', 'o'}, Bytes(300), Bytes(1000)};
  // Lengths 300 and 1000 need the high byte of the acknowledged count (2C 01 and E8 03), which the
  // 5 bytes of "hello" leave at 0.
  for (size_t i = 0; i < messages[1].size(); ++i) messages[1][i] = uint8_t('a' + i % 26);
  // Steps of 7 modulo 256 run through all byte values, zero included, before repeating: index 37
  // gives 259, stored as 3.
  for (size_t i = 0; i < messages[2].size(); ++i) messages[2][i] = uint8_t(i * 7);
  size_t acks = 0;
  auto isAck = [echo](const ClientCommand& c) {
    return c.command == 50 && c.params.size() == 3 && c.params[0] == uint8_t(echo);
  };
  for (size_t m = 0; m < messages.size(); ++m) {
    const Bytes& message = messages[m];
    const std::string which = "generic: message " + std::to_string(m + 1);
    if (!host.sendVirtualWrite(uint8_t(echo), message)) return false;
    bool echoed = false, acknowledged = false;
    ClientCommand c;
    // Echo and acknowledgement may come in either order, and other client commands in between are
    // ignored. The 30 s limit applies to each read, not to the whole message.
    while (!(echoed && acknowledged)) {
      if (!host.readClientCommand(&c, 30000)) return host.fail(which + ": no echo or no acknowledgement");
      if (isAck(c)) {
        ++acks;
        // Catches a second acknowledgement that comes before the echo. One that arrives during the
        // next message fails the length check instead, because the three lengths differ.
        if (acknowledged) return host.fail(which + ": acknowledged twice");
        if ((c.params[1] | c.params[2] << 8) != int(message.size())) return host.fail(which + ": acknowledged wrongly");
        acknowledged = true;
        host.note(which + " acknowledged at " + std::to_string(monotonicMicroseconds()));
      } else if (c.isVirtualWrite() && c.channel() == uint8_t(echo)) {
        // The echo has to come back as one virtual write; a part of the message would count as a
        // difference.
        if (c.channelData() != message) return host.fail(which + ": the echo differs");
        echoed = true;
        host.note(which + " echoed");
      }
    }
  }
  // Nothing is acknowledged again.
  ClientCommand c;
  // Listens for up to a second, and stops sooner when a 200 ms read brings nothing. Surplus
  // acknowledgements do not fail the run but raise the total in the note above 3.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until && host.readClientCommand(&c, 200))
    if (isAck(c)) ++acks;
  host.note("generic: " + std::to_string(acks) + " acknowledgements");
  return host.terminate();
}

bool PlayControlChannels(TestHost& host, const HostOptions& options, const std::string& statusText) {
  using namespace testhost::tenvex;
  if (!host.handshake(options)) return false;
  int tui = ChannelNamed(host.initResponses(), "ORVTUI");
  int ctl = ChannelNamed(host.initResponses(), "ORVCTL ");
  int tw = tenvex::ChannelOf(host.initResponses());
  if (tui < 0 || ctl < 0 || tw < 0) return host.fail("control: the client opened no ORVTUI, ORVCTL or graphics channel");
  host.note("control: ORVCTL on " + std::to_string(ctl) + ", ORVTUI on " + std::to_string(tui));

  // The status clears once the bind is committed: an empty status before
  // the commit starts the client's 7 s status timer, which a loaded machine
  // lets win over the first frames.
  if (!bindTransparentUi(host, tui) || !sendStatus(host, tui, statusText)) return false;
  if (!BindControlChannel(host, ctl)) return false;
  if (!sendStatus(host, tui, std::string())) return false;

  // This writer serves the redraw below as well, because its coordinates are sent relative to the
  // last point. A client that asks for no redraw still ends the scenario normally.
  TwWriter writer;
  if (!drawDesktop(host, tw, &writer)) return false;
  std::vector<wiring::RedrawRect> rects;
  if (wiring::WaitForRedraw(host, &rects, 15000)) {
    host.note("tenvex: full redraw requested (" + std::to_string(rects.size()) + " rectangles)");
    for (const auto& p : desktopPackets(kDesktopWidth, kDesktopHeight, desktopJpeg(), &writer))
      if (!host.sendVirtualWrite(uint8_t(tw), p)) return false;
  }
  return host.terminate();
}

bool PlayHeldStatus(TestHost& host, const HostOptions& options, const std::string& statusText) {
  if (!host.handshake(options)) return false;
  int tui = ChannelNamed(host.initResponses(), "ORVTUI");
  if (tui < 0) return host.fail("control: the client opened no ORVTUI channel");
  if (!bindTransparentUi(host, tui) || !sendStatus(host, tui, statusText)) return false;
  // No desktop follows: the launch progress keeps the text until the
  // client gives up or is cancelled, whatever its speed.
  host.note("control: holding at the status until the client leaves");
  ClientCommand c;
  // Commands are read and dropped until a read fails. That is the expected end here, so the result
  // is true, and terminate is not called for a client that has gone.
  while (host.readClientCommand(&c, std::numeric_limits<int>::max())) {
  }
  host.note("control: the client left");
  return true;
}

namespace {
// The lambda supplies the status text; PlayGenericEcho below takes just the host and the options
// and is passed directly.
TESTHOST_SCENARIO("launch-status-held",
                  "the transparent-UI status \"Starting your desktop\", held (no desktop) until the client leaves",
                  [](TestHost& host, const HostOptions& options) {
                    return PlayHeldStatus(host, options, "Starting your desktop");
                  });
TESTHOST_SCENARIO("generic-echo",
                  "the control channel's bind, the desktop, then three messages on the generic channel ECHO, each "
                  "to come back and be acknowledged once",
                  PlayGenericEcho);
TESTHOST_SCENARIO("control-channels",
                  "the transparent-UI status, the control channel's bind and commit, then the desktop-shown desktop",
                  [](TestHost& host, const HostOptions& options) {
                    return PlayControlChannels(host, options, "Starting your desktop");
                  });
}

}  // namespace testhost::ctl
