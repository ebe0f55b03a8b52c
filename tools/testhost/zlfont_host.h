#pragma once
// The host's side of the font channel "ORVZLFK" for the test host: keyboard
// layout tables in their wire form made from xkbcommon's keymaps (with the
// dead keys of the Compose files), mono glyphs rendered by FreeType made
// into font, font-id and glyph packets, the packet framing, and the "font"
// scenario.

#include <cstdint>
#include <string>
#include <vector>

#include "testhost_lib.h"

namespace testhost::zlfont {

using Bytes = std::vector<uint8_t>;

// The channel the client's winstation driver gave "ORVZLFK"; -1 when none.
int ChannelOf(const std::vector<InitResponse>& responses);

// One packet of the channel: u16 length, type, 0, payload.
Bytes Packet(uint8_t type, const Bytes& payload);
// Splits a channel transfer into its packets {type, payload}.
std::vector<std::pair<uint8_t, Bytes>> SplitPackets(const Bytes& transfer);

// ------------------------------------------------------------ layouts

// The virtual key of each set-1 scan code (0xFF none), as the tables carry.
extern const uint8_t kScanToVk[0x59];
struct E0Key {
  uint8_t scan, vk, evdev;
};
extern const std::vector<E0Key> kE0Keys;

// The spacing character of a dead keysym the tables carry; 0 for others
// (which the tables leave without a character).
uint16_t DeadChar(uint32_t keysym);

struct Layout {
  Bytes table;             // the block as the host sends it
  bool altGr = false;      // the right Alt is AltGr
  uint32_t deadKeys = 0;   // entries of the dead-key list
};
// From xkbcommon: rules "evdev", model "pc105", the layout and variant;
// columns base, Shift, Ctrl, AltGr, Shift+AltGr. False with the reason.
bool BuildLayout(const std::string& layout, const std::string& variant, Layout* out, std::string* why);
// Header 0x8A then `pieces` data packets 0x8B.
std::vector<Bytes> LayoutPackets(uint32_t transferId, uint32_t hkl, const Bytes& table, int pieces);

// ------------------------------------------------------------ glyphs

constexpr char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Glyph {
  uint16_t ch = 0;
  int32_t a = 0, b = 0, c = 0;  // left bearing, ink width, the rest of the advance
  uint16_t rows = 0;            // the font's cell: ascent + descent
  uint16_t rowBytes = 0;        // packed, no padding
  Bytes bits;                   // rows x rowBytes, MSB first, the ink at its baseline
};
struct RenderedFont {
  uint32_t ascent = 0, descent = 0;
  std::vector<Glyph> glyphs;
};
// Renders `chars` of the font file at `pixels` (FreeType's mono target).
bool RenderFont(const std::string& file, uint32_t pixels, const std::vector<uint16_t>& chars, RenderedFont* out,
                std::string* why);
// A font of fixed advances for 0x20..0x7E: each glyph `advance` pixels wide
// (ink a block from x 2 to advance - 3, rows 2 to ascent - 1; none for the
// space), `ascent` + `descent` rows; `zeroAdvance` gets no advance at all.
RenderedFont FixedFont(int32_t advance, uint32_t ascent, uint32_t descent, uint16_t zeroAdvance = 0);
// 0x86 {crc, LOGFONTW, ascent, descent}, 0x87 {crc, range}, 0x88 per glyph.
Bytes FontHeaderPayload(uint32_t crc, const Bytes& logFont, uint32_t ascent, uint32_t descent);
Bytes FontIdPayload(uint32_t crc, uint16_t low, uint16_t count);
Bytes GlyphPayload(const Glyph& g);
// The LOGFONTW the tests and the scenario use, and its checksum (the same
// recurrence as the client's).
Bytes LogFont(int32_t height, const std::string& face);
uint32_t LogFontCrc(const Bytes& logFont);

// ------------------------------------------------------------ the scenario

struct FontScript {
  int waitMs = 15000;
  uint32_t pixels = 16;
  std::vector<uint16_t> chars;  // the range's characters, 0x20..0x7E by default
};
// On an accepted, handshaken host: a capability request (blocks 2 and 3),
// its reply noted as "zlfont: capability reply " + hex; then answers what
// the client asks, in any order, once each: ranges of a language (0x83 ->
// 0x84), a font range (0x85 -> 0x86, 0x87, the glyphs), the range of a
// character (0x90 -> 0x91) and a keyboard layout (0x89 -> 0x8A and three
// 0x8B pieces of the "de" table). Each step is noted.
bool PlayFont(TestHost& host, const FontScript& script);

}  // namespace testhost::zlfont
