/*
 * Plays a host whose screen shows only separate application windows, and logs what the client does
 * with them. Each session goes through startAgent, which finds the graphics and window channels,
 * brings up the display and starts the agent; window records then go out on one channel while
 * drawWindows paints matching pixels on the other. PlaySeamlessBooks describes processes and
 * windows, changes them and waits for the client to raise one, while PlaySeamlessNames uses the
 * older window records and just listens. Both end in a loop that splits client writes into
 * records. PreviewBitmap, PreviewRgba and Fnv1a supply a known picture and the checksum of its
 * decoded pixels.
 */
#include "seamless_host.h"

#include <cstdio>

#include "base/bytes.h"
#include "desktop_host.h"
#include "tenvex_host.h"
#include "twi_host.h"

namespace testhost::seamless {

namespace {

// Low byte first, whatever the machine's own byte order: 0x1234 is appended as 34 12.
void le16(Bytes& b, uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A BMP file of w × h at `bits` per pixel with the given pixel rows.
Bytes bmp(int32_t w, int32_t h, uint16_t bits, const Bytes& rows) {
  Bytes b = {'B', 'M'};
  // The 54 bytes are the 14-byte file header plus the 40-byte info header, so the 16 × 16 picture
  // at 32 bits (1024 bytes of rows) gives 1078. The rows must come already padded to four bytes;
  // nothing here pads them.
  le32(b, uint32_t(54 + rows.size()));
  le32(b, 0);
  le32(b, 54);
  le32(b, 40);
  le32(b, uint32_t(w));
  // A positive height means that the rows are stored bottom first.
  le32(b, uint32_t(h));
  le16(b, 1);
  le16(b, bits);
  // The remaining info header fields, from compression (0, plain pixels) to the colour counts,
  // stay zero and fill the header to its 40 bytes.
  for (int i = 0; i < 6; ++i) le32(b, 0);
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

// A 16 × 16 icon: an orange disc-ish square on transparent, all mask bits clear.
Bytes iconPacket(uint32_t id, uint32_t pid) {
  Bytes colour;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Columns and rows 3 to 12 are inside, a 10 × 10 square with a margin of three on every
      // side. Being symmetric, it looks the same whether rows are read from the top or the bottom.
      bool in = x >= 3 && x < 13 && y >= 3 && y < 13;
      // Bytes go in as blue, green, red, alpha, so F0 80 20 read as red, green, blue is the
      // orange.
      colour.insert(colour.end(), {uint8_t(in ? 0x20 : 0), uint8_t(in ? 0x80 : 0), uint8_t(in ? 0xF0 : 0),
                                   uint8_t(in ? 0xFF : 0)});
    }
  // Sixteen pixels need two bytes, but BMP rows are padded to a multiple of four.
  Bytes mask(16 * 4, 0);  // 1 bpp, rows of 4 bytes
  return twi::iconV2FromBmp(id, pid, bmp(16, 16, 32, colour), bmp(16, 16, 1, mask));
}

// The session's display comes up before the seamless agent starts, as on a
// real host: the client takes new desktop information as a reason to load
// seamless mode anew, which closes (pauses) a started agent's windows.
bool initDisplay(TestHost& host, int channel) {
  if (!host.sendVirtualWrite(uint8_t(channel), tenvex::initCommand(kScreenWidth, kScreenHeight, 4))) return false;
  Bytes reply;
  // The empty test must stand before reply[0]; an acknowledgement is recognised by its first byte,
  // 21.
  if (!tenvex::WaitForClientPacket(host, &reply, 5000) || reply.empty() || reply[0] != 21)
    return host.fail("seamless: the display's init was not acknowledged");
  return true;
}

// The windows as the host draws them on the graphics channel: a seamless
// session's screen carries only its windows.
bool drawWindows(TestHost& host, int channel) {
  tenvex::TwWriter w;
  w.fill(0x000000, 0, 0, kScreenWidth, kScreenHeight);
  // The calculator (10,20)-(410,320): title bar, face, keys.
  w.fill(0x305090, 10, 20, 400, 30).fill(0xE8E8E8, 10, 50, 400, 270).fill(0xFFFFFF, 30, 70, 360, 50);
  // The last key starts at x = 30 + 3 * 92 = 306 and y = 140 + 3 * 44 = 272 and ends at (386,
  // 308), still inside the calculator's face. The last column has its own colour.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) w.fill(c == 3 ? 0xE06020 : 0xC8C8C8, 30 + c * 92, 140 + r * 44, 80, 36);
  // The editor (430,60)-(790,420): title bar, page, lines.
  w.fill(0x306030, 430, 60, 360, 30).fill(0xF4F4F4, 430, 90, 360, 330);
  for (int l = 0; l < 8; ++l) w.fill(0x404040, 450, 110 + l * 24, l % 3 == 2 ? 200 : 310, 6);
  w.endOfFrame();
  if (!host.sendVirtualWrite(uint8_t(channel), w.take())) return false;
  host.note("seamless-books: windows drawn");
  return true;
}

// The handshake, the display, then the agent's start with these host flags
// (acknowledged), its code page, open and login; the two channels found.
bool startAgent(TestHost& host, const HostOptions& options, const std::string& name, uint32_t hostFlags, int* graphics,
                uint8_t* channel) {
  if (!host.handshake(options)) return false;
  // Kept as an int until the negative "not found" result is ruled out; narrowed to uint8_t first,
  // -1 would pass as channel 255.
  int ch = twi::channelOf(host.initResponses());
  if (ch < 0) return host.fail(name + ": no TWI module in the init response");
  *graphics = tenvex::ChannelOf(host.initResponses());
  if (*graphics < 0) return host.fail(name + ": no graphics module in the init response");
  *channel = uint8_t(ch);
  // Reads *channel at each call, so it may only be used once that has been assigned above.
  auto send = [&](uint8_t type, const Bytes& payload) { return host.sendVirtualWrite(*channel, twi::record(type, payload)); };
  if (!initDisplay(host, *graphics)) return false;
  twi::Record ack;
  // The wait is for a record of type 1, the same type as the start. The code page, open and login
  // records go out only after it has arrived.
  if (!send(1, twi::startPacket(2, 3, 3, 800, 600, hostFlags)) || !twi::waitForRecord(host, *channel, 1, &ack, 5000))
    return host.fail(name + ": the start was not acknowledged");
  // Code page 1252 goes out before any title, since later titles carry raw bytes above 0x7F.
  return send(27, twi::idPayload(1252)) && send(2, {}) && send(58, {});
}

}  // namespace

Bytes PreviewBitmap() {
  // A 52-byte header, zero except for width at offset 4 and height at offset 8; PreviewRgba skips
  // the same 52 bytes, so the two must change together.
  Bytes b(52, 0);
  base::storeLe32(b.data() + 4, kPreviewWidth);
  base::storeLe32(b.data() + 8, kPreviewHeight);
  // Bottom-up: a title bar at the top (last rows), a page below, a blue band.
  for (uint32_t row = 0; row < kPreviewHeight; ++row) {
    // Row 0 is the bottom line of the picture, so y counts down from kPreviewHeight - 1 to 0 and
    // the shapes below can be placed from the top.
    uint32_t y = kPreviewHeight - 1 - row;  // from the top
    for (uint32_t x = 0; x < kPreviewWidth; ++x) {
      uint8_t r = 0xF4, g = 0xF4, bl = 0xF4;
      if (y < 4) r = 0x30, g = 0x50, bl = 0x90;
      else if (y >= 8 && y < 10 && x >= 4 && x < 28) r = g = bl = 0x40;
      else if (y >= 18 && x >= 20 && x < 30) r = 0xE0, g = 0x60, bl = 0x20;
      b.insert(b.end(), {bl, g, r, 0x00});
    }
  }
  return b;
}

// The picture as a client should hold it after decoding: top row first, in red, green, blue, alpha
// order.
Bytes PreviewRgba() {
  Bytes bmp = PreviewBitmap();
  Bytes out(size_t(kPreviewWidth) * kPreviewHeight * 4);
  for (uint32_t i = 0; i < kPreviewHeight; ++i)
    for (uint32_t j = 0; j < kPreviewWidth; ++j) {
      const uint8_t* s = bmp.data() + 52 + (size_t(i) * kPreviewWidth + j) * 4;
      uint8_t* d = out.data() + (size_t(kPreviewHeight - 1 - i) * kPreviewWidth + j) * 4;
      // Swaps blue and red, and sets alpha to opaque because the bitmap's fourth byte is 0.
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
    }
  return out;
}

std::string Fnv1a(const Bytes& bytes) {
  uint32_t h = 2166136261u;
  // XOR comes before the multiplication, which is what makes it FNV-1a rather than FNV-1; the
  // product wraps modulo 2^32 by unsigned arithmetic.
  for (uint8_t c : bytes) h = (h ^ c) * 16777619u;
  char s[12];
  std::snprintf(s, sizeof s, "%08x", unsigned(h));
  return s;
}

bool PlaySeamlessBooks(TestHost& host, const HostOptions& options, bool switcher) {
  int graphics = -1;
  uint8_t channel = 0;
  // These flags include 0x800, the extended-process flag that PlaySeamlessNames leaves out.
  if (!startAgent(host, options, "seamless-books", 0x1001800, &graphics, &channel)) return false;
  auto send = [&](uint8_t type, const Bytes& payload) { return host.sendVirtualWrite(channel, twi::record(type, payload)); };
  // Processes: a published application, an editor with a CP1252 title, a
  // helper that is not primary.
  if (!send(64, twi::process(kCalcProcess, "Calculator", "C:\\Apps\\calc.exe", "Farm#Calc", 0)) ||
      !send(64, twi::process(kEditorProcess, "Editor", "C:\\Apps\\editor.exe", "#Editor", 0)) ||
      !send(64, twi::process(kHelperProcess, "Helper", "C:\\Apps\\helper.exe", "#Helper", 0x0800)))
    return false;
  host.note("seamless-books: 3 processes");
  twi::Window calc{kCalcWindow};
  calc.processId = kCalcProcess;
  calc.title = "Calculator";
  twi::Window editor{kEditorWindow};
  editor.processId = kEditorProcess;
  // A \x escape takes in every hex digit that follows, so it ends here only because a dot comes
  // next; a letter from a to f would be swallowed.
  editor.title = "Caf\xE9.txt";  // CP1252
  // A second window of the editor's process, so windows and processes do not pair up one to one.
  twi::Window find{kFindWindow};
  find.processId = kEditorProcess;
  find.extendedStyle = 0x80;  // a tool window
  find.title = "Find";
  twi::Window helper{kHelperWindow};
  helper.processId = kHelperProcess;
  helper.title = "Helper";
  for (const twi::Window* w : {&calc, &editor, &find, &helper})
    if (!send(63, twi::windowV2(*w))) return false;
  host.note("seamless-books: 4 windows");
  if (switcher) {
    twi::Window notes{kNotesWindow};
    notes.processId = kEditorProcess;
    notes.title = "Notes.txt";
    if (!send(63, twi::windowV2(notes))) return false;
    host.note("seamless-switcher: window 20050 of the editor");
  }
  editor.title = "Caf\xE9.txt *";
  if (!send(12, twi::changeWindow(editor, 0x1))) return false;
  host.note("seamless-books: title of window 20020 changed");
  if (!send(62, iconPacket(kCalcWindow, kCalcProcess))) return false;
  host.note("seamless-books: icon of window 20010");
  Bytes coded = twi::rleEncode(PreviewBitmap());
  // Rounds up so that four pieces are enough: 10 coded bytes give a piece size of 3, cut as 3, 3,
  // 3 and 1.
  size_t piece = (coded.size() + 3) / 4;
  auto pieces = twi::previewPackets(kCalcWindow, coded, piece, false);
  for (const Bytes& p : pieces)
    if (!send(66, p)) return false;
  // The checksum covers the decoded pixels, not the coded bytes, so it can be compared with what a
  // client shows.
  host.note("seamless-books: preview of window 20010 in " + std::to_string(pieces.size()) + " pieces, " +
            std::to_string(kPreviewWidth) + "x" + std::to_string(kPreviewHeight) + " fnv1a " + Fnv1a(PreviewRgba()));
  if (!send(11, twi::idPayload(kHelperWindow))) return false;
  host.note("seamless-books: window 20040 closed");
  if (!drawWindows(host, graphics)) return false;
  // The launch's bring-to-front of its application, when the client asks;
  // the switcher's variant then serves the client's requests until it leaves
  // or logs off. Records are read in order, so those that follow the raise
  // in the same write are seen too.
  bool raised = false;
  for (;;) {
    ClientCommand c;
    // Before the raise a failed wait fails the run; afterwards the wait is twenty times as long
    // and its failure counts as the client having left, which is a success.
    if (!host.waitForVirtualWrite(channel, &c, raised ? 300000 : 15000)) {
      if (!raised) return host.fail("seamless-books: the client raised no window");
      host.note("seamless-switcher: the client left");
      return true;
    }
    std::vector<twi::Record> records;
    if (!twi::parseRecords(c.channelData(), &records)) return host.fail("seamless-books: a record was cut short");
    for (const twi::Record& r : records) {
      // A payload too short for an id is logged as window 0.
      uint32_t id = r.payload.size() >= 4 ? base::loadLe32(r.payload.data()) : 0;
      char line[96];
      if (!raised) {
        // Records of other types that come before the raise are skipped without a note.
        if (r.type != 12) continue;
        if (r.payload.size() < 4) return host.fail("seamless-books: the client raised no window");
        raised = true;
        std::snprintf(line, sizeof line, "seamless-books: client raised window %x", unsigned(id));
        host.note(line);
        // Without the switcher the first raise ends the session, and any records after it in the
        // same write are not looked at.
        if (!switcher) return host.terminate();
        continue;
      }
      std::snprintf(line, sizeof line, "seamless-switcher: client packet %u window %x", unsigned(r.type),
                    unsigned(id));
      host.note(line);
      // Answers a type 60 record with the same type 11 record that closed the helper window,
      // naming the id the client sent.
      if (r.type == 60 && !send(11, twi::idPayload(id))) return false;
      if (r.type == 51) {
        host.note("seamless-switcher: the client logged off");
        return host.terminate();
      }
    }
  }
}

bool PlaySeamlessNames(TestHost& host, const HostOptions& options) {
  int graphics = -1;
  uint8_t channel = 0;
  // No extended-process flag (0x800): an agent of the old commands.
  if (!startAgent(host, options, "seamless-names", 0x1001000, &graphics, &channel)) return false;
  auto send = [&](uint8_t type, const Bytes& payload) { return host.sendVirtualWrite(channel, twi::record(type, payload)); };
  // No process records are sent in this session, and no processId is set on its windows.
  twi::Window calc{kCalcWindow};
  calc.title = "Calculator";
  twi::Window notes{kNotesWindow};
  // Left, top, right, bottom: the rectangle in which drawWindows paints the editor.
  notes.rect[0] = 430, notes.rect[1] = 60, notes.rect[2] = 790, notes.rect[3] = 420;
  notes.title = "Notes.txt";
  for (const twi::Window* w : {&calc, &notes})
    if (!send(10, twi::windowV1(*w))) return false;
  host.note("seamless-names: 2 named windows");
  if (!drawWindows(host, graphics)) return false;
  for (;;) {
    ClientCommand c;
    // Any failed wait ends the session as a success; the error text only decides which note is
    // written.
    if (!host.waitForVirtualWrite(channel, &c, 300000)) {
      host.note(host.error() == "the client closed the connection" ? "seamless-names: the client disconnected"
                                                                  : "seamless-names: " + host.error());
      return true;
    }
    std::vector<twi::Record> records;
    if (!twi::parseRecords(c.channelData(), &records)) return host.fail("seamless-names: a record was cut short");
    for (const twi::Record& r : records) {
      uint32_t id = r.payload.size() >= 4 ? base::loadLe32(r.payload.data()) : 0;
      char line[96];
      // Only these two types are logged with a window id; other records are logged by type alone.
      if (r.type == 12 || r.type == 11)
        std::snprintf(line, sizeof line, "seamless-names: client focus %u window %x", unsigned(r.type), unsigned(id));
      else
        std::snprintf(line, sizeof line, "seamless-names: client packet %u", unsigned(r.type));
      host.note(line);
      if (r.type == 51) {
        host.note("seamless-names: the client logged off");
        return host.terminate();
      }
    }
  }
}

namespace {
// The lambda is needed because a scenario takes two arguments; switcher keeps its default here and
// is set to true in the next one.
TESTHOST_SCENARIO("seamless-books",
                  "the seamless agent: processes, windows, a title change, an icon, a four-piece preview, a close",
                  [](TestHost& host, const HostOptions& options) { return PlaySeamlessBooks(host, options); });
TESTHOST_SCENARIO(
    "seamless-switcher",
    "seamless-books with three switcher windows, then the client's switcher requests until it leaves",
    [](TestHost& host, const HostOptions& options) { return PlaySeamlessBooks(host, options, true); });
TESTHOST_SCENARIO("seamless-names",
                  "an agent of the old commands naming two windows, then the client's records until it leaves",
                  [](TestHost& host, const HostOptions& options) { return PlaySeamlessNames(host, options); });
}

}  // namespace testhost::seamless
