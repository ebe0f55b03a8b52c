#include "input_host.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "desktop_host.h"
#include "monitor_host.h"
#include "tenvex_host.h"
#include "wiring_host.h"

namespace testhost::input {

namespace {

bool failWith(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

std::string KeyEvent::text() const {
  char buf[48];
  const char* state = release ? "up" : "down";
  switch (kind) {
    case Character:
      if (code >= 0x21 && code < 0x7F) std::snprintf(buf, sizeof buf, "%c %s", char(code), state);
      else std::snprintf(buf, sizeof buf, "char 0x%x %s", unsigned(code), state);
      break;
    case Unicode: std::snprintf(buf, sizeof buf, "unicode 0x%x %s", unsigned(code), state); break;
    case KeyId: std::snprintf(buf, sizeof buf, "keyid %u %s", unsigned(code), state); break;
    case ScanCode:
      if (prefix) std::snprintf(buf, sizeof buf, "scan 0x%x 0x%x %s", unsigned(prefix), unsigned(code), state);
      else std::snprintf(buf, sizeof buf, "scan 0x%x %s", unsigned(code), state);
      break;
  }
  return buf;
}

bool IsMouseCommand(uint8_t c) { return c == 0x0D || c == 0x0E || c == 0x0F || c == 0x3D || c == 0x3E; }
bool IsKeyCommand(uint8_t c) { return c == 0x0A || c == 0x0B || c == 0x3C; }

bool ParseMouse(const ClientCommand& command, std::vector<MouseRecord>* out, std::string* error) {
  if (!IsMouseCommand(command.command)) return failWith(error, "not a mouse command");
  const auto& p = command.params;
  bool extended = command.command == 0x3D || command.command == 0x3E;
  size_t size = extended ? 8 : 5;
  if (p.empty() || p.size() % size) return failWith(error, "mouse records cut short");
  for (size_t i = 0; i < p.size(); i += size) {
    const uint8_t* r = p.data() + i;
    MouseRecord m;
    m.extended = extended;
    if (extended) {
      if (r[0] != 0x08) return failWith(error, "extended mouse record without its 0x08 tag");
      ++r;
    }
    m.x = uint16_t(r[0] | r[1] << 8);
    m.y = uint16_t(r[2] | r[3] << 8);
    m.flags = r[4];
    if (extended) m.extra = uint16_t(r[5] | r[6] << 8);
    out->push_back(m);
  }
  return true;
}

bool ParseKeys(const ClientCommand& command, std::vector<KeyEvent>* out, std::string* error) {
  if (!IsKeyCommand(command.command)) return failWith(error, "not a key command");
  const auto& p = command.params;
  if (command.command == 0x3C) {
    if (p.size() % 3) return failWith(error, "key entries cut short");
    for (size_t i = 0; i < p.size(); i += 3) {
      KeyEvent k;
      k.release = p[i] & 0x1;
      k.kind = (p[i] & 0x4) ? KeyEvent::Unicode : (p[i] & 0x2) ? KeyEvent::KeyId : KeyEvent::Character;
      k.code = uint16_t(p[i + 1] | p[i + 2] << 8);
      out->push_back(k);
    }
    return true;
  }
  // 0x0A carries one scan code; 0x0B a count and that many, the count
  // being the length byte the command's framing already took.
  if (command.command == 0x0B && p.empty()) return failWith(error, "scan codes cut short");
  if (command.command == 0x0A && p.size() != 1) return failWith(error, "one scan code expected");
  // 0xE0 and 0xE1 belong to the code after them (an extended key).
  if (p.back() == 0xE0 || p.back() == 0xE1) return failWith(error, "scan codes cut short");
  uint8_t prefix = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == 0xE0 || p[i] == 0xE1) {
      prefix = p[i];
      continue;
    }
    KeyEvent k;
    k.kind = KeyEvent::ScanCode;
    k.release = p[i] & 0x80;
    k.code = p[i] & 0x7F;
    k.prefix = prefix;
    prefix = 0;
    out->push_back(k);
  }
  return true;
}

bool ReadInput(TestHost& host, InputLog* log, const std::function<bool(const InputLog&)>& done, int timeoutMs) {
  auto take = [&](const ClientCommand& c) {
    std::string error;
    if (IsMouseCommand(c.command) && !ParseMouse(c, &log->mouse, &error)) return host.fail("input: " + error);
    if (IsKeyCommand(c.command) && !ParseKeys(c, &log->keys, &error)) return host.fail("input: " + error);
    return true;
  };
  // What earlier waits passed over came first.
  for (const ClientCommand& c : host.skipped())
    if (!take(c)) return false;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done(*log)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return host.fail("input: timed out waiting for the client's mouse and keys");
    ClientCommand c;
    if (!host.readClientCommand(&c, int(left)) || !take(c)) return false;
  }
  return true;
}

std::string MouseRecord::text() const {
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "mouse %u,%u flags 0x%02x", unsigned(x), unsigned(y), unsigned(flags));
  // An extended wheel record carries its turn.
  if (extended && (flags == 0x20 || flags == 0x40) && n > 0)
    std::snprintf(buf + n, sizeof buf - size_t(n), " %s %d", flags == 0x20 ? "wheel" : "hwheel", int(int16_t(extra)));
  return buf;
}

bool PlayDesktopInput(TestHost& host, const HostOptions& options, int idleMs,
                      const std::function<void(const std::string&)>& onLine, bool packetTiming, bool displayChanges) {
  auto say = [&](const std::string& line) {
    host.note(line);
    if (onLine) onLine(line);
  };
  // Packet timing is agreed so that the client measures its round trips:
  // each echo request is answered at once and the next one asked for. A
  // client reads capabilities only from protocol 7 on: below, nothing is
  // agreed, and a packet-timing header would be taken for a command.
  packetTiming = packetTiming && options.protocolVersion >= 7;
  MonitorOptions monitor;
  monitor.packetTiming = packetTiming;
  if (!host.runSteps(MonitorHandshakeSteps(options, monitor), options)) return false;
  PacketTimingLayer* timing = nullptr;
  if (packetTiming) {
    timing = new PacketTimingLayer(false);
    host.addLayer(std::unique_ptr<StreamLayer>(timing));
  }
  int channel = tenvex::ChannelOf(host.initResponses());
  if (channel < 0) return host.fail("tenvex: the client offered no vdtw30 module");
  uint32_t width = tenvex::kDesktopWidth, height = tenvex::kDesktopHeight;
  if (!host.sendVirtualWrite(uint8_t(channel), tenvex::initCommand(width, height, 4, 0, displayChanges))) return false;
  tenvex::TwWriter writer;
  auto draw = [&] {
    for (const auto& p : tenvex::desktopPackets(width, height, tenvex::desktopJpeg(), &writer))
      if (!host.sendVirtualWrite(uint8_t(channel), p)) return false;
    return true;
  };
  if (!draw()) return false;
  say("tenvex: desktop drawn");
  if (timing) {
    timing->request(0x04, 250000);
    if (!host.sendCommand({})) return false;
  }
  size_t seen = 0;
  int trips = 0;
  // The client's echo is answered at once (it measures the round trip) and
  // the next echo asked for a second later, as a host measures now and
  // then; asked for at once, the two would echo each other without pause.
  using Clock = std::chrono::steady_clock;
  bool echoAsked = false;
  Clock::time_point nextEchoAt{};
  for (;;) {
    if (echoAsked) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextEchoAt - Clock::now()).count();
      if (!host.inputWaiting(int(std::max<long long>(left, 0)))) {
        echoAsked = false;
        timing->request(0x04);
        if (!host.sendCommand({})) return false;
        continue;
      }
    }
    ClientCommand c;
    // The client's own end (its disconnect) ends the scenario.
    if (!host.readClientCommand(&c, idleMs)) {
      say("input: the client is gone (" + std::to_string(trips) + " round trips measured)");
      return true;
    }
    bool echo = false;
    if (timing) {
      auto headers = timing->headers();
      for (; seen < headers.size(); ++seen) {
        if (headers[seen].flags & 0x04) echo = true;
        if (headers[seen].flags & 0x08) ++trips;
      }
    }
    if (echo) {
      timing->request(0x20);
      if (!host.sendCommand({})) return false;
      if (!echoAsked) {
        echoAsked = true;
        nextEchoAt = Clock::now() + std::chrono::seconds(1);
      }
    }
    std::vector<MouseRecord> mouse;
    std::vector<KeyEvent> keys;
    std::vector<wiring::RedrawRect> rects;
    std::string error;
    if (IsMouseCommand(c.command)) {
      if (!ParseMouse(c, &mouse, &error)) return host.fail("input: " + error);
      for (const MouseRecord& m : mouse) say("input: " + m.text());
    } else if (IsKeyCommand(c.command)) {
      if (!ParseKeys(c, &keys, &error)) return host.fail("input: " + error);
      for (const KeyEvent& k : keys) say("input: key " + k.text());
    } else if (wiring::ParseRedraw(c, &rects)) {
      // A ping behind the picture: the client takes it after every byte
      // before it, so its screen's next rest shows the picture.
      if (!draw() || !host.sendCommand(HostPing())) return false;
      say("tenvex: desktop redrawn");
    } else if (uint32_t w = 0, h = 0; displayChanges && c.command == 0x3A && tenvex::ParseDisplayCaps(c.params, &w, &h)) {
      // The client asks for another size: the desktop starts again at it.
      say("display: " + std::to_string(w) + "x" + std::to_string(h));
      if (w < 200 || h < 200 || w > 8192 || h > 8192) return host.fail("display: a size out of range");
      width = w;
      height = h;
      writer = tenvex::TwWriter();
      if (!host.sendVirtualWrite(uint8_t(channel), tenvex::initCommand(width, height, 4, 0, true)) || !draw())
        return false;
      say("tenvex: desktop drawn at " + std::to_string(w) + "x" + std::to_string(h));
    }
  }
}

namespace {
TESTHOST_SCENARIO("desktop-input",
                  "the desktop with packet timing, then each key and mouse record of the client as a line until it "
                  "disconnects",
                  [](TestHost& host, const HostOptions& options) { return PlayDesktopInput(host, options); });
TESTHOST_SCENARIO("desktop-rest",
                  "the desktop without packet timing (a session at rest), redrawn when asked, held until the client "
                  "disconnects",
                  [](TestHost& host, const HostOptions& options) {
                    return PlayDesktopInput(host, options, 120000, {}, false);
                  });
TESTHOST_SCENARIO("desktop-resize",
                  "desktop-input whose host takes a new size the client asks for: a new init at that size and the "
                  "desktop drawn again",
                  [](TestHost& host, const HostOptions& options) {
                    return PlayDesktopInput(host, options, 120000, {}, true, true);
                  });
}

}  // namespace testhost::input
