// The host's side of the text-echo channel and the "text-echo" scenario.

#include "zlc_host.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include "base/bytes.h"
#include "desktop_host.h"
#include "input_host.h"
#include "tenvex_host.h"
#include "zlfont_host.h"

namespace testhost::zlc {

namespace {

void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, uint16_t(v));
  put16(b, uint16_t(v >> 16));
}

std::string hex(const Bytes& b) {
  std::string s;
  char t[4];
  // From the second byte on a space goes in front, so 01 and AB give "01 AB". Space, two digits
  // and the ending zero just fill the four-character buffer.
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(t, sizeof t, i ? " %02X" : "%02X", unsigned(b[i]));
    s += t;
  }
  return s;
}

// Each block is four words: its number, its length of 8 and two values. {2, 20, 0} becomes 02 00
// 08 00 14 00 00 00. The head's third byte counts the blocks.
Bytes capabilityList(std::initializer_list<std::array<uint16_t, 3>> blocks) {
  Bytes b;
  put16(b, 4);
  b.push_back(uint8_t(blocks.size()));
  b.push_back(0);
  for (const auto& blk : blocks) {
    put16(b, blk[0]);
    put16(b, 8);
    put16(b, blk[1]);
    put16(b, blk[2]);
  }
  return b;
}

// Generic1, then the edit control and Generic2 in the same session.
bool play(TestHost& host, const HostOptions& options) {
  if (!host.handshake(options)) return false;
  // Processor 5 has to come first, since it alone binds the channel and the other two start in the
  // session it leaves.
  for (uint32_t processor : {5u, 1u, 6u}) {
    EchoScript s;
    s.processor = processor;
    s.bind = processor == 5;
    if (!PlayTextEcho(host, s) || !StopTextEcho(host, s.clientLeft + 60, s.clientTop + s.caretY, s.fontPixels))
      return false;
  }
  return host.terminate();
}

}  // namespace

// The rectangle is the client area as the script gives it, without the window's origin; 32 bytes
// precede it, 48 in all.
Bytes Generic1Start(const EchoScript& s) {
  Bytes p;
  p.push_back(kProvider);
  p.push_back(0);
  put16(p, 5);
  put32(p, 0);  // flags
  put32(p, kHostWindow);
  put32(p, 0x409);
  put32(p, s.layout);
  put32(p, 0);
  put32(p, 0);
  put32(p, 0);
  for (int32_t v : {s.clientLeft, s.clientTop, s.clientRight, s.clientBottom}) put32(p, uint32_t(v));
  return p;
}

// Shaped like the Generic1 start with number 1 in place of 5 and the control kind appended, 50
// bytes in all.
Bytes EditStart(const EchoScript& s) {
  Bytes p;
  p.push_back(kProvider);
  p.push_back(0);
  put16(p, 1);
  put32(p, 0);  // echo flags
  put32(p, kHostWindow);
  put32(p, 0x409);
  put32(p, s.layout);
  put32(p, 0);
  put32(p, 0);  // style: single line, no scrolling
  put32(p, 0);
  for (int32_t v : {s.clientLeft, s.clientTop, s.clientRight, s.clientBottom}) put32(p, uint32_t(v));
  put16(p, s.controlKind);
  return p;
}

Bytes Generic2Start(const EchoScript& s, int32_t caretHeight) {
  Bytes p;
  p.push_back(kProvider);
  p.push_back(0);
  put16(p, 6);
  put32(p, 0);  // flags
  // Zero stands where the other two start messages name the host window.
  put32(p, 0);
  put32(p, 0x409);
  put32(p, s.layout);
  put32(p, 0);
  put32(p, 0);
  put32(p, 0);
  // The caret is given in screen coordinates, so the window's origin, the client area's origin and
  // the caret's offset are added up. Origins 100 and 10 with an offset of 5 give a caret from 115
  // to 117.
  int32_t l = s.windowLeft + s.clientLeft + s.caretX, t = s.windowTop + s.clientTop + s.caretY;
  for (int32_t v : {l, t, l + 2, t + caretHeight}) put32(p, uint32_t(v));
  p.push_back(1);  // caret visible
  return p;
}

// Renders the font and layout first, then binds or starts at once, and answers the client's
// requests until enough keys and pings have come. Acknowledgements and the host's own drawing
// follow after that. False means that a step or a send failed.
bool PlayTextEcho(TestHost& host, const EchoScript& s) {
  namespace zh = testhost::zlfont;
  int echo = ChannelNamed(host.initResponses(), "DUZERU ");
  int font = ChannelNamed(host.initResponses(), "ORVZLFK");
  if (echo < 0) return host.fail("zlc: the client offered no DUZERU channel");
  if (font < 0) return host.fail("zlc: the client offered no ORVZLFK channel");
  // One deadline spans the whole exchange, including the font rendering below, so slow steps
  // shorten the wait for the client.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.waitMs);
  auto left = [&] {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed this still gives 1, so a last short read is tried before the
    // script fails.
    return int(std::max<int64_t>(ms.count(), 1));
  };
  auto sendEcho = [&](uint8_t code, const Bytes& payload) {
    return host.sendVirtualWrite(uint8_t(echo), zh::Packet(code, payload));
  };

  // The 95 printable ASCII characters. They have to stay contiguous, because the font answer
  // describes them by the first one and their number.
  std::vector<uint16_t> chars;
  for (uint16_t c = 0x20; c < 0x7F; ++c) chars.push_back(c);
  zh::RenderedFont glyphs;
  zh::Layout layout;
  std::string why;
  if (!zh::RenderFont(zh::kDejaVuSans, uint32_t(s.fontPixels), chars, &glyphs, &why))
    return host.fail("zlc: " + why);
  if (!zh::BuildLayout("us", "", &layout, &why)) return host.fail("zlc: " + why);
  // In a LOGFONT a negative height asks for the character height rather than the cell height.
  Bytes logFont = zh::LogFont(-s.fontPixels, "DejaVu Sans");

  // The host's screen: white, over the graphics channel when the client has one.
  int graphics = tenvex::ChannelOf(host.initResponses());
  // The screen is set up with the bind alone; later processors keep the picture already there.
  if (graphics >= 0 && s.bind) {
    if (!host.sendVirtualWrite(uint8_t(graphics),
                               tenvex::initCommand(uint32_t(s.screenWidth), uint32_t(s.screenHeight), 0)))
      return false;
    tenvex::TwWriter w;
    w.fill(0xFFFFFF, 0, 0, uint32_t(s.screenWidth), uint32_t(s.screenHeight)).endOfFrame();
    if (!host.sendVirtualWrite(uint8_t(graphics), w.take())) return false;
    host.note("zlc: host screen drawn");
  }
  size_t presses = 0, pings = 0;
  bool started = false;
  // Sends the start message and then the state the processor needs, in a chain that stops at the
  // first failed send. The caret, where it is sent, comes last and is as tall as the font's ascent
  // plus descent.
  auto startProcessor = [&] {
    int32_t rows = int32_t(glyphs.ascent + glyphs.descent);
    Bytes lf{kProvider, 1, 0, 0, 0, 0, 8, 0};
    lf.insert(lf.end(), logFont.begin(), logFont.end());
    Bytes caret{kProvider, 1};
    int32_t l = s.clientLeft + s.caretX, t = s.clientTop + s.caretY;
    for (int32_t v : {l, t, l + 2, t + rows}) put32(caret, uint32_t(v));
    put32(caret, 0);
    bool sent = true;
    if (s.processor == 1) {
      // Colours blue, green, red, reserved: text black, background white,
      // selected text white on blue.
      Bytes colours{kProvider, 4, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0, 0, 0};
      put32(colours, 0);
      put32(colours, 0);
      Bytes text{kProvider, 5};
      put32(text, 0x81);  // text present (none), caret at the start
      for (uint16_t v : {0, 0, 0, 0, 0, 0, 0, 0, 24}) put16(text, v);
      // Sent for control kinds other than 1.
      Bytes attrs{kProvider, 10, 0, 0, 6, 0};  // no runs: the rich text is adopted as it is
      sent = sendEcho(0x83, EditStart(s)) && sendEcho(0x85, colours) && sendEcho(0x86, lf) &&
             sendEcho(0x85, text) && (s.controlKind == 1 || sendEcho(0x85, attrs)) && sendEcho(0x85, caret);
      host.note("zlc: edit control started for window " + std::to_string(kHostWindow));
    } else if (s.processor == 6) {
      sent = sendEcho(0x83, Generic2Start(s, rows));
      host.note("zlc: Generic2 started");
    } else {
      Bytes colours{kProvider, 4};
      put32(colours, 0x00000000);
      put32(colours, 0x00FFFFFF);
      sent = sendEcho(0x83, Generic1Start(s)) && sendEcho(0x85, colours) && sendEcho(0x86, lf) &&
             sendEcho(0x85, caret);
      host.note("zlc: Generic1 started for window " + std::to_string(kHostWindow));
    }
    return sent;
  };
  // A later processor of the same session starts without a new bind.
  if (!s.bind) {
    if (!startProcessor()) return false;
    // Marks the start as done, so that a bind response arriving later does not cause a second one.
    started = true;
  } else if (!sendEcho(0x80, capabilityList({{1, 0, 0}, {2, 20, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}}))) {
    return false;
  }
  // Answers one request on the font channel. False means that a send failed; requests of other
  // types or too short to read are passed over with true, so they do not end the script.
  auto answerFont = [&](uint8_t type, const Bytes& q) {
    if (type == 0x83 && q.size() >= 2) {
      Bytes a;
      // The answer repeats the language from the request and offers a single range, starting at
      // 0x20 with 95 characters.
      put16(a, base::loadLe16(q.data()));
      put16(a, 1);
      put16(a, 8);
      put16(a, 0);
      put16(a, chars.front());
      put16(a, uint16_t(chars.size()));
      host.note("zlc: font ranges of language " + std::to_string(base::loadLe16(q.data())));
      return host.sendVirtualWrite(uint8_t(font), zh::Packet(0x84, a));
    }
    if (type == 0x85 && q.size() >= 108) {
      // The 92 bytes at offset 4 are the client's own LOGFONT. Checksum and header are built from
      // this copy and not from the host's logFont, so the answer matches what was asked. The
      // wanted range sits at 104 and 106, hence the minimum of 108 bytes.
      Bytes lf(q.begin() + 4, q.begin() + 96);
      uint32_t crc = zh::LogFontCrc(lf);
      Bytes t = zh::Packet(0x86, zh::FontHeaderPayload(crc, lf, glyphs.ascent, glyphs.descent));
      uint16_t low = base::loadLe16(q.data() + 104), count = base::loadLe16(q.data() + 106);
      Bytes id = zh::Packet(0x87, zh::FontIdPayload(crc, low, count));
      t.insert(t.end(), id.begin(), id.end());
      // Glyphs outside the requested range are skipped: low 0x41 with count 26 sends A to Z. The
      // end is computed in 32 bits, so a range reaching 0xFFFF does not wrap. The header and id
      // packets already in t count towards the first transfer.
      for (const auto& g : glyphs.glyphs) {
        if (g.ch < low || g.ch >= uint32_t(low) + count) continue;
        Bytes gp = zh::Packet(0x88, zh::GlyphPayload(g));
        // A few glyphs to a transfer, as the client's buffers take them.
        if (t.size() + gp.size() > 900) {
          if (!host.sendVirtualWrite(uint8_t(font), t)) return false;
          t.clear();
        }
        t.insert(t.end(), gp.begin(), gp.end());
      }
      host.note("zlc: font and glyphs sent");
      return t.empty() || host.sendVirtualWrite(uint8_t(font), t);
    }
    if (type == 0x89 && q.size() >= 4) {
      uint32_t hkl = base::loadLe32(q.data());
      // A request for another layout is left unanswered and is no error.
      if (hkl != s.layout) return true;
      for (const Bytes& p : zh::LayoutPackets(0x77, hkl, layout.table, 3))
        if (!host.sendVirtualWrite(uint8_t(font), p)) return false;
      host.note("zlc: layout sent");
      return true;
    }
    return true;
  };

  // Both counts have to reach s.keys, in whichever order keys and pings arrive. With 0 keys
  // nothing is read at all, not even the bind response.
  while (presses < s.keys || pings < s.keys) {
    ClientCommand c;
    if (!host.readClientCommand(&c, left())) return host.fail("zlc: the client went quiet");
    if (input::IsKeyCommand(c.command)) {
      std::vector<input::KeyEvent> keys;
      input::ParseKeys(c, &keys);
      for (const auto& k : keys) {
        host.note("zlc: key " + k.text());
        // Presses alone are counted; releases are just noted.
        presses += !k.release;
      }
      continue;
    }
    if (!c.isVirtualWrite()) continue;
    // One write can carry several packets, and each is handled by the channel it came on.
    for (auto& [type, payload] : zh::SplitPackets(c.channelData())) {
      if (c.channel() == uint8_t(font)) {
        if (!answerFont(type, payload)) return false;
        continue;
      }
      if (c.channel() != uint8_t(echo)) continue;
      // The first response triggers the commit and then the start, in that order; the flag keeps a
      // repeated response from starting the processor again.
      if (type == 0x81 && !started) {
        host.note("zlc: bind response " + hex(zh::Packet(0x81, payload)));
        if (!sendEcho(0x82, capabilityList({{2, 20, 0}, {4, 0, 1}}))) return false;
        host.note("zlc: bind committed");
        if (!startProcessor()) return false;
        started = true;
      } else if (type == 0x8B && payload.size() >= 2) {
        ++pings;
        host.note("zlc: ping kind " + std::to_string(payload[1]));
      }
    }
  }
  // Acknowledgements are held back until the loop has ended, then one goes out for each ping
  // counted, which may be more than s.keys.
  for (size_t i = 0; i < pings; ++i)
    if (!sendEcho(0x8C, {kProvider, 2, 0, 0})) return false;
  host.note("zlc: acknowledged " + std::to_string(pings) + " pings");
  // The host's own drawing of the text, where the echo drew it.
  if (graphics >= 0) {
    tenvex::TwWriter w;
    // Drawn in screen coordinates, like the Generic2 caret: a box 30 pixels wide and one text line
    // high stands for the text. It is done for each processor, bound or not.
    int32_t x = s.windowLeft + s.clientLeft + s.caretX, y = s.windowTop + s.clientTop + s.caretY;
    w.fill(s.hostTextColour, x, y, 30, uint32_t(glyphs.ascent + glyphs.descent)).endOfFrame();
    if (!host.sendVirtualWrite(uint8_t(graphics), w.take())) return false;
    host.note("zlc: host drew its text");
  }
  return true;
}

// The host's own follow-up once the echo has gone: its caret behind its
// text, then the processor stopped.
bool StopTextEcho(TestHost& host, int32_t caretLeft, int32_t caretTop, int32_t height) {
  int echo = ChannelNamed(host.initResponses(), "DUZERU ");
  if (echo < 0) return false;
  Bytes caret{kProvider, 1};
  for (int32_t v : {caretLeft, caretTop, caretLeft + 2, caretTop + height}) put32(caret, uint32_t(v));
  put32(caret, 0);
  // Caret and stop travel in one write, the caret first, so the processor gets its final position
  // before it ends.
  Bytes t = zlfont::Packet(0x85, caret);
  Bytes stop = zlfont::Packet(0x84, {kProvider, 0, 0, 0});
  t.insert(t.end(), stop.begin(), stop.end());
  if (!host.sendVirtualWrite(uint8_t(echo), t)) return false;
  host.note("zlc: stopped");
  return true;
}

TESTHOST_SCENARIO("text-echo",
                  "the text echo: bind, then Generic1, the edit control and Generic2 started in turn for window "
                  "7 with font and layout answers, the keys noted and their pings acknowledged, each stopped",
                  play);

}  // namespace testhost::zlc
