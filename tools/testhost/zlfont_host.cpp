// The host's side of the font channel and the "font" scenario.

#include "zlfont_host.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>

#include "base/bytes.h"

namespace testhost::zlfont {

namespace {

// Low byte first, as in the rest of the format: 0x0409 becomes 09 04. put32 builds on this, so its
// low half goes first too.
void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, uint16_t(v));
  put16(b, uint16_t(v >> 16));
}
// at16 and at32 overwrite bytes that already exist and never grow the vector. BuildLayout uses
// them to fill in offsets once it knows where a section lies.
void at16(Bytes& b, size_t at, uint16_t v) { base::storeLe16(b.data() + at, v); }
void at32(Bytes& b, size_t at, uint32_t v) { base::storeLe32(b.data() + at, v); }

std::string hex(const Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += {d[b[i] >> 4], d[b[i] & 15]};
  }
  return s;
}

}  // namespace

int ChannelOf(const std::vector<InitResponse>& responses) {
  return ChannelNamed(responses, "ORVZLFK");
}

// The length counts the payload alone, not the four header bytes, and it has 16 bits, so a payload
// must stay under 64 KB. A 28-byte payload of type 0x80 starts 1C 00 80 00.
Bytes Packet(uint8_t type, const Bytes& payload) {
  Bytes b;
  put16(b, uint16_t(payload.size()));
  b.push_back(type);
  b.push_back(0);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// Cuts a transfer into type and payload, reading the lengths that Packet writes. A packet whose
// payload runs past the end stops the loop and is dropped with what follows; nothing is kept for
// the next transfer.
std::vector<std::pair<uint8_t, Bytes>> SplitPackets(const Bytes& t) {
  std::vector<std::pair<uint8_t, Bytes>> out;
  size_t at = 0;
  // The subtraction is unsigned but can't wrap: `at` moves on only after the whole packet was
  // found to fit, so it never passes t.size().
  while (t.size() - at >= 4) {
    uint16_t n = base::loadLe16(t.data() + at);
    if (t.size() - at - 4 < n) break;
    out.push_back({t[at + 2], Bytes(t.begin() + long(at) + 4, t.begin() + long(at) + 4 + n)});
    at += 4 + size_t(n);
  }
  return out;
}

// ------------------------------------------------------------ layouts

const uint8_t kScanToVk[0x59] = {
    0xFF, 0x1B, '1',  '2',  '3',  '4',  '5',  '6',  '7',  '8',  '9',  '0',  0xBD, 0xBB, 0x08, 0x09,  // 00
    'Q',  'W',  'E',  'R',  'T',  'Y',  'U',  'I',  'O',  'P',  0xDB, 0xDD, 0x0D, 0xA2, 'A',  'S',   // 10
    'D',  'F',  'G',  'H',  'J',  'K',  'L',  0xBA, 0xDE, 0xC0, 0xA0, 0xDC, 'Z',  'X',  'C',  'V',   // 20
    'B',  'N',  'M',  0xBC, 0xBE, 0xBF, 0xA1, 0x6A, 0xA4, 0x20, 0x14, 0x70, 0x71, 0x72, 0x73, 0x74,  // 30
    0x75, 0x76, 0x77, 0x78, 0x79, 0x90, 0x91, 0x24, 0x26, 0x21, 0x6D, 0x25, 0x0C, 0x27, 0x6B, 0x23,  // 40
    0x28, 0x22, 0x2D, 0x2E, 0x2C, 0xFF, 0xE2, 0x7A, 0x7B};                                          // 50

// Scan code after the E0 prefix, virtual key, evdev key code. An xkb keycode is the evdev code
// plus 8, which is how BuildLayout reaches the keypad's divide key: 98 + 8.
const std::vector<E0Key> kE0Keys = {
    {0x1C, 0x0D, 96}, {0x1D, 0xA3, 97},  {0x35, 0x6F, 98},  {0x37, 0x2C, 99},  {0x38, 0xA5, 100},
    {0x47, 0x24, 102}, {0x48, 0x26, 103}, {0x49, 0x21, 104}, {0x4B, 0x25, 105}, {0x4D, 0x27, 106},
    {0x4F, 0x23, 107}, {0x50, 0x28, 108}, {0x51, 0x22, 109}, {0x52, 0x2D, 110}, {0x53, 0x2E, 111},
    {0x5B, 0x5B, 125}, {0x5C, 0x5C, 126}, {0x5D, 0x5D, 127}};

namespace {

// Markers that stand in a cell instead of a character and go into the table unchanged: no
// character here, and a dead key whose character follows in an extra row.
constexpr uint16_t kNone = 0xF000, kDead = 0xF001;

// One overload for each xkb type lets the single XkbPtr alias own them all. unique_ptr doesn't
// call it for null, so a failed constructor call needs no special care.
struct XkbDeleter {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
  void operator()(xkb_state* s) const { xkb_state_unref(s); }
  void operator()(xkb_compose_table* t) const { xkb_compose_table_unref(t); }
  void operator()(xkb_compose_state* s) const { xkb_compose_state_unref(s); }
};
template <class T>
using XkbPtr = std::unique_ptr<T, XkbDeleter>;

}  // namespace

// Gives the spacing character that stands for a dead keysym, or 0 when the keysym isn't in the
// map. cellOf uses that 0 to tell ordinary keys from dead ones.
uint16_t DeadChar(uint32_t sym) {
  static const std::map<xkb_keysym_t, uint16_t> kDeadChars = {
      {XKB_KEY_dead_grave, 0x60},       {XKB_KEY_dead_acute, 0xB4},     {XKB_KEY_dead_circumflex, 0x5E},
      {XKB_KEY_dead_tilde, 0x7E},       {XKB_KEY_dead_diaeresis, 0xA8}, {XKB_KEY_dead_cedilla, 0xB8},
      {XKB_KEY_dead_abovering, 0xB0},   {XKB_KEY_dead_macron, 0xAF},    {XKB_KEY_dead_breve, 0x2D8},
      {XKB_KEY_dead_abovedot, 0x2D9},   {XKB_KEY_dead_doubleacute, 0x2DD}, {XKB_KEY_dead_caron, 0x2C7},
      {XKB_KEY_dead_ogonek, 0x2DB}};
  auto it = kDeadChars.find(sym);
  return it == kDeadChars.end() ? 0 : it->second;
}

namespace {

uint16_t deadChar(xkb_keysym_t sym) { return DeadChar(sym); }

struct Cell {
  uint16_t value = kNone;
  xkb_keysym_t dead = 0;  // the dead keysym when value is kDead
};

// What a key gives with Caps Lock, Shift and AltGr as asked.
Cell cellOf(xkb_keymap* km, xkb_keycode_t key, bool caps, bool shift, bool altGr, bool numLock) {
  // A fresh state for each question, so no lock or held key leaks from one cell into the next.
  XkbPtr<xkb_state> st(xkb_state_new(km));
  auto tap = [&](xkb_keycode_t k) {
    xkb_state_update_key(st.get(), k, XKB_KEY_DOWN);
    xkb_state_update_key(st.get(), k, XKB_KEY_UP);
  };
  // The numbers are xkb keycodes (evdev + 8): 66 Caps Lock, 77 Num Lock, 50 left Shift, 108 right
  // Alt. Locks are pressed and released so that only the lock stays on, and this comes before
  // Shift or AltGr is held; those two stay down while the key is read.
  if (caps) tap(66);
  if (numLock) tap(77);
  if (shift) xkb_state_update_key(st.get(), 50, XKB_KEY_DOWN);
  if (altGr) xkb_state_update_key(st.get(), 108, XKB_KEY_DOWN);
  Cell c;
  xkb_keysym_t sym = xkb_state_key_get_one_sym(st.get(), key);
  // Dead keys must be caught before the text is asked for, since they yield no character of their
  // own and would end up as kNone.
  if (deadChar(sym)) {
    c.value = kDead;
    c.dead = sym;
    return c;
  }
  char utf8[16] = {};
  int n = xkb_state_key_get_utf8(st.get(), key, utf8, sizeof utf8);
  uint32_t cp = 0;
  // Decodes UTF-8 by hand into one 16-bit unit. The euro sign, E2 82 AC, gives 0x2000 | 0x80 |
  // 0x2C = 0x20AC. Four-byte sequences don't fit a cell and leave it kNone, as does a key without
  // text. Control characters such as Tab's 0x09 count as characters.
  if (n == 1) cp = uint8_t(utf8[0]);
  else if (n == 2) cp = (uint32_t(utf8[0] & 0x1F) << 6) | (utf8[1] & 0x3F);
  else if (n == 3) cp = (uint32_t(utf8[0] & 0x0F) << 12) | (uint32_t(utf8[1] & 0x3F) << 6) | (utf8[2] & 0x3F);
  if (n >= 1 && n <= 3 && cp != 0) c.value = uint16_t(cp);
  return c;
}

// One key of the table. The cells are the columns plain, Shift, Ctrl, AltGr and Shift+AltGr;
// `caps` holds plain and Shift with Caps Lock on and means something only when hasCaps is set.
struct Row {
  uint8_t vk;
  uint8_t attrs = 0;
  Cell cells[5];
  bool hasCaps = false;
  Cell caps[2];
};

}  // namespace

// Asks xkbcommon what each key gives under each modifier, collects the rows, composes the dead
// keys with the layout's characters, then lays everything out as one block with offsets from its
// start. On failure `why` is set and out->table is left alone, though altGr and deadKeys may
// already have changed.
bool BuildLayout(const std::string& layout, const std::string& variant, Layout* out, std::string* why) {
  XkbPtr<xkb_context> ctx(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), nullptr};
  // A missing context gives a null keymap, so the one check below covers both failures.
  XkbPtr<xkb_keymap> km(ctx ? xkb_keymap_new_from_names(ctx.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr);
  if (!km) return (*why = "xkbcommon has no keymap " + layout + "(" + variant + ")"), false;
  XkbPtr<xkb_compose_table> compose(
      xkb_compose_table_new_from_locale(ctx.get(), "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS));
  if (!compose) return (*why = "no Compose table for en_US.UTF-8"), false;
  {
    XkbPtr<xkb_state> st(xkb_state_new(km.get()));
    // Right Alt counts as AltGr only if the layout makes it the third-level shift. This must be
    // settled before addKey runs, because addKey skips columns 3 and 4 without it.
    out->altGr = xkb_state_key_get_one_sym(st.get(), 108) == XKB_KEY_ISO_Level3_Shift;
  }
  std::vector<Row> rows;
  auto addKey = [&](uint8_t vk, xkb_keycode_t key, bool numLock) {
    Row r{vk};
    bool sets[5][2] = {{false, false}, {true, false}, {false, false}, {false, true}, {true, true}};
    bool any = false;
    for (int c = 0; c < 5; ++c) {
      if (c == 2) continue;  // Ctrl: no characters
      if (!out->altGr && c >= 3) continue;
      r.cells[c] = cellOf(km.get(), key, false, sets[c][0], sets[c][1], numLock);
      any = any || r.cells[c].value != kNone;
    }
    // Keys that give no character in any column, such as the function keys, get no row; they are
    // still found through the scan code list.
    if (!any) return;
    Cell capsBase = cellOf(km.get(), key, true, false, false, numLock);
    Cell capsShift = cellOf(km.get(), key, true, true, false, numLock);
    // The dead keysym is compared too, since two different dead keys both have the value kDead.
    auto same = [](const Cell& a, const Cell& b) { return a.value == b.value && a.dead == b.dead; };
    // Three cases. Caps Lock changes nothing (digit 1 on a US layout): no flag. It swaps plain and
    // Shift (a, A becomes A, a): 0x01. Anything else, say ß, ? becoming ẞ, ?, gets 0x02 and the
    // two Caps Lock cells in a row of their own.
    if (same(capsBase, r.cells[0]) && same(capsShift, r.cells[1])) {
    } else if (same(capsBase, r.cells[1]) && same(capsShift, r.cells[0])) {
      r.attrs |= 0x01;
    } else {
      r.attrs |= 0x02;
      r.hasCaps = true;
      r.caps[0] = capsBase;
      r.caps[1] = capsShift;
    }
    if (out->altGr) {
      Cell ca = cellOf(km.get(), key, true, false, true, numLock), cs = cellOf(km.get(), key, true, true, true, numLock);
      // The same swap test for the AltGr pair. The first condition keeps the flag off when both
      // AltGr columns are equal, where a swap would show no difference.
      if (!same(ca, r.cells[3]) && same(ca, r.cells[4]) && same(cs, r.cells[3])) r.attrs |= 0x04;
    }
    rows.push_back(r);
  };
  for (uint8_t sc = 1; sc < 0x59; ++sc) {
    uint8_t vk = kScanToVk[sc];
    // Leaves out codes without a virtual key and the keypad block 0x47 to 0x53, whose digits are
    // added below with Num Lock on. Keypad minus (0x6D) and plus (0x6B) lie inside that block but
    // don't depend on Num Lock, so they stay.
    if (vk == 0xFF || (sc >= 0x47 && sc <= 0x53 && vk != 0x6D && vk != 0x6B)) continue;
    addKey(vk, xkb_keycode_t(sc + 8), false);
  }
  // The keypad's digits and decimal with Num Lock on, as their own keys.
  const std::pair<uint8_t, uint8_t> keypad[] = {{0x52, 0x60}, {0x4F, 0x61}, {0x50, 0x62}, {0x51, 0x63},
                                                {0x4B, 0x64}, {0x4C, 0x65}, {0x4D, 0x66}, {0x47, 0x67},
                                                {0x48, 0x68}, {0x49, 0x69}, {0x53, 0x6E}};
  for (auto [sc, vk] : keypad) addKey(vk, xkb_keycode_t(sc + 8), true);
  addKey(0x6F, 98 + 8, false);

  // Dead keys: every dead character with every character of the layout.
  std::vector<std::pair<uint32_t, uint16_t>> deadList;
  std::vector<xkb_keysym_t> deads;
  // Space is always among the bases, so a dead key followed by space is tried whatever the rows
  // hold.
  std::vector<uint16_t> bases = {0x20};
  for (const Row& r : rows)
    for (int c = 0; c < 5; ++c) {
      if (r.cells[c].value == kDead) deads.push_back(r.cells[c].dead);
      else if (r.cells[c].value != kNone) bases.push_back(r.cells[c].value);
    }
  // Several cells can give the same character, as digit 1 does on the main row and on the keypad.
  // Without removing repeats, the dead key list would hold the same pair more than once.
  std::sort(deads.begin(), deads.end());
  deads.erase(std::unique(deads.begin(), deads.end()), deads.end());
  std::sort(bases.begin(), bases.end());
  bases.erase(std::unique(bases.begin(), bases.end()), bases.end());
  XkbPtr<xkb_compose_state> cs(xkb_compose_state_new(compose.get(), XKB_COMPOSE_STATE_NO_FLAGS));
  for (xkb_keysym_t d : deads)
    for (uint16_t b : bases) {
      // The compose state remembers the previous sequence, so each pair must start from a reset.
      // Pairs that don't compose are normal and are skipped.
      xkb_compose_state_reset(cs.get());
      xkb_compose_state_feed(cs.get(), d);
      xkb_compose_state_feed(cs.get(), xkb_utf32_to_keysym(b));
      if (xkb_compose_state_get_status(cs.get()) != XKB_COMPOSE_COMPOSED) continue;
      char utf8[16] = {};
      int n = xkb_compose_state_get_utf8(cs.get(), utf8, sizeof utf8);
      uint32_t cp = 0;
      if (n == 1) cp = uint8_t(utf8[0]);
      else if (n == 2) cp = (uint32_t(utf8[0] & 0x1F) << 6) | (utf8[1] & 0x3F);
      else if (n == 3) cp = (uint32_t(utf8[0] & 0x0F) << 12) | (uint32_t(utf8[1] & 0x3F) << 6) | (utf8[2] & 0x3F);
      else continue;
      // Dead character in the high half, base in the low half. Dead acute and e give the key
      // 0x00B40065 with the result 0xE9.
      deadList.push_back({uint32_t(deadChar(d)) << 16 | b, uint16_t(cp)});
    }
  out->deadKeys = uint32_t(deadList.size());

  // The block: header, modifiers, one sub-table of five columns, dead keys,
  // scan codes, E0 and E1 pairs.
  Bytes t(44, 0);
  auto here = [&] { return uint32_t(t.size()); };
  uint32_t mods = here();
  t.resize(t.size() + 6 + 8);
  at16(t, mods + 4, 7);
  // Indexed by the sum of the modifier bits in the pairs below: Shift 1, Ctrl 2, Alt 4. The value
  // is the column, 15 meaning none. AltGr counts as Ctrl+Alt, 2 + 4 = 6, which gives column 3;
  // with Shift it is 7 and column 4.
  const uint8_t states[8] = {0, 1, 2, 15, 15, 15, 3, 4};
  std::memcpy(t.data() + mods + 6, states, 8);
  uint32_t pairs = here();
  for (uint8_t v : {0x10, 0x01, 0x11, 0x02, 0x12, 0x04, 0x00, 0x00}) t.push_back(v);
  at32(t, mods, pairs);
  at32(t, 0, mods);
  uint32_t desc = here();
  // Two 8-byte entries: the first describes the only sub-table and is filled in after the rows,
  // the second stays zero and ends the list.
  t.resize(t.size() + 16, 0);
  uint32_t first = here();
  auto putRow = [&](uint8_t vk, uint8_t attrs, const uint16_t v[5]) {
    t.push_back(vk);
    t.push_back(attrs);
    for (int c = 0; c < 5; ++c) put16(t, v[c]);
  };
  for (const Row& r : rows) {
    uint16_t v[5];
    for (int c = 0; c < 5; ++c) v[c] = r.cells[c].value;
    putRow(r.vk, r.attrs, v);
    bool hasDead = std::any_of(std::begin(r.cells), std::end(r.cells), [](const Cell& c) { return c.value == kDead; });
    // Extra rows carry 0xFF instead of a virtual key and belong to the key row just before them,
    // so they must follow it directly. The Caps Lock row comes first when a key has both kinds.
    if (r.hasCaps) {
      uint16_t w[5] = {r.caps[0].value, r.caps[1].value, kNone, kNone, kNone};
      putRow(0xFF, 0, w);
    }
    if (hasDead) {
      uint16_t w[5];
      // Names the character behind each kDead of the main row, in the same column. A dead acute in
      // the plain column gives 0xB4 in column 0 here and kNone in the columns that aren't dead.
      for (int c = 0; c < 5; ++c) w[c] = r.cells[c].value == kDead ? deadChar(r.cells[c].dead) : kNone;
      putRow(0xFF, 0, w);
    }
  }
  t.resize(t.size() + 12, 0);  // the closing row
  at32(t, desc, first);
  t[desc + 4] = 5;
  // Bytes in a row: virtual key, attributes and five 16-bit columns, 2 + 5 * 2 = 12. It has to
  // change together with putRow and the closing row.
  t[desc + 5] = 12;
  at32(t, 4, desc);
  // A layout without dead keys leaves the offset at 8 zero instead of pointing at an empty list.
  // Otherwise an all-zero entry of eight bytes closes the list.
  if (!deadList.empty()) {
    at32(t, 8, here());
    for (auto [key, result] : deadList) {
      put32(t, key);
      put16(t, result);
      put16(t, 0);
    }
    t.resize(t.size() + 8, 0);
  }
  at32(t, 24, here());
  // The number of scan codes in the list that follows. The list has no closing entry, so this must
  // match the size of kScanToVk.
  t[28] = 0x59;
  for (uint8_t vk : kScanToVk) put16(t, vk);
  at32(t, 32, here());
  for (const auto& k : kE0Keys) {
    t.push_back(k.scan);
    t.push_back(0);
    put16(t, k.vk);
  }
  put32(t, 0);
  // There are no E1 keys, so this list is just its closing entry.
  at32(t, 36, here());
  put32(t, 0);
  at32(t, 40, out->altGr ? 1 : 0);
  // LayoutPackets sends the table's size in 16 bits, so a larger table couldn't be announced
  // correctly.
  if (t.size() > 0xFFFF) return (*why = "table over 64 KB"), false;
  out->table = std::move(t);
  return true;
}

// One packet announces the transfer id, layout, total size and number of pieces; the pieces follow
// in order, each with its index and the same id. `pieces` must be at least 1, as it is divided by.
std::vector<Bytes> LayoutPackets(uint32_t transferId, uint32_t hkl, const Bytes& table, int pieces) {
  std::vector<Bytes> out;
  Bytes h;
  put32(h, transferId);
  put32(h, hkl);
  put16(h, uint16_t(table.size()));
  put16(h, uint16_t(pieces));
  out.push_back(Packet(0x8A, h));
  // Rounded up so that the pieces cover the whole table: 1000 bytes in 3 pieces give 334, 334 and
  // 332. The clamping below lets late pieces be short or even empty, so the announced count always
  // holds.
  size_t step = (table.size() + size_t(pieces) - 1) / size_t(pieces);
  for (int i = 0; i < pieces; ++i) {
    size_t from = std::min(table.size(), step * size_t(i)), to = std::min(table.size(), from + step);
    Bytes d;
    put32(d, uint32_t(i));
    put32(d, transferId);
    put32(d, uint32_t(to - from));
    // Equals the bytes in front of the table data in this payload: 4 + 4 + 4 + 2.
    put16(d, 14);
    d.insert(d.end(), table.begin() + long(from), table.begin() + long(to));
    out.push_back(Packet(0x8B, d));
  }
  return out;
}

// ------------------------------------------------------------ glyphs

bool RenderFont(const std::string& file, uint32_t pixels, const std::vector<uint16_t>& chars, RenderedFont* out,
                std::string* why) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib)) return (*why = "FreeType did not start"), false;
  std::unique_ptr<FT_LibraryRec_, decltype(&FT_Done_FreeType)> libGuard(lib, FT_Done_FreeType);
  FT_Face face = nullptr;
  if (FT_New_Face(lib, file.c_str(), 0, &face)) return (*why = "no font " + file), false;
  // Declared after libGuard so that it is destroyed first: FT_Done_FreeType also frees the
  // library's faces, and the face must be released before that.
  std::unique_ptr<FT_FaceRec_, decltype(&FT_Done_Face)> faceGuard(face, FT_Done_Face);
  if (FT_Set_Pixel_Sizes(face, 0, pixels)) return (*why = "size refused"), false;
  // FreeType gives these in 1/64 pixel, the descender negative. 960 and -256 become an ascent of
  // 15 and a descent of 4, and so a cell of 19 rows.
  out->ascent = uint32_t(face->size->metrics.ascender >> 6);
  out->descent = uint32_t(-(face->size->metrics.descender >> 6));
  uint16_t cell = uint16_t(out->ascent + out->descent);
  out->glyphs.clear();
  for (uint16_t ch : chars) {
    if (FT_Load_Char(face, ch, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME))
      return (*why = "FreeType could not render " + std::to_string(ch)), false;
    const FT_GlyphSlot s = face->glyph;
    const FT_Bitmap& bm = s->bitmap;
    Glyph g;
    g.ch = ch;
    g.a = s->bitmap_left;
    g.b = int32_t(bm.width);
    // Keeps a + b + c equal to the advance. With a left bearing of 1, 8 pixels of ink and an
    // advance of 10, c is 1; it turns negative when the ink reaches past the advance.
    g.c = int32_t(s->advance.x >> 6) - g.a - g.b;
    if (bm.width > 0 && bm.rows > 0) {
      g.rows = cell;
      g.rowBytes = uint16_t((bm.width + 7) / 8);
      g.bits.assign(size_t(g.rows) * g.rowBytes, 0);
      // Every inked glyph gets a bitmap of the full cell height, so the glyph has to be moved down
      // to the common baseline: ascent 15 and bitmap_top 12 put its first row at 3. Rows outside
      // the cell are cut off.
      int top = int(out->ascent) - s->bitmap_top;
      for (unsigned r = 0; r < bm.rows; ++r) {
        int y = top + int(r);
        if (y < 0 || y >= g.rows) continue;
        // Copied row by row because FreeType may pad its rows, making the pitch larger than
        // rowBytes.
        std::memcpy(g.bits.data() + size_t(y) * g.rowBytes, bm.buffer + ptrdiff_t(r) * bm.pitch, g.rowBytes);
      }
    }
    out->glyphs.push_back(std::move(g));
  }
  return true;
}

Bytes LogFont(int32_t height, const std::string& face) {
  Bytes b(92, 0);
  base::storeLe32(b.data(), uint32_t(height));
  base::storeLe32(b.data() + 16, 400);
  // Each byte of the name becomes one 16-bit unit with a zero high byte, so only Latin-1 names
  // come out right. Stopping at 31 keeps the last unit zero as the terminator: 28 + 2 * 32 = 92.
  for (size_t i = 0; i < face.size() && i < 31; ++i) b[28 + 2 * i] = uint8_t(face[i]);
  return b;
}

uint32_t LogFontCrc(const Bytes& lf) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    table[i] = r;
  }
  // The first four bytes, inverted, are the starting register, so `lf` needs at least four. Later
  // bytes enter at the low end and no zero bytes are pushed through after them, so the result
  // differs from a usual CRC-32 with this polynomial; a library routine can't simply replace it.
  uint32_t r = ~base::loadBe32(lf.data());
  for (size_t i = 4; i < lf.size(); ++i) r = table[r >> 24] ^ ((r << 8) | lf[i]);
  return ~r;
}

// Makes a font of plain blocks for 0x20 to 0x7E with known widths. An advance of 10 gives 2 + 6 +
// 2 with ink bytes of 0xFC from row 2 down to the baseline. Space has an empty bitmap of the same
// size.
RenderedFont FixedFont(int32_t advance, uint32_t ascent, uint32_t descent, uint16_t zeroAdvance) {
  RenderedFont font;
  font.ascent = ascent;
  font.descent = descent;
  int32_t ink = std::max(advance - 4, 1);
  uint16_t rowBytes = uint16_t((ink + 7) / 8);
  for (uint16_t c = 0x20; c < 0x7F; ++c) {
    Glyph g;
    g.ch = c;
    g.rows = uint16_t(ascent + descent);
    g.rowBytes = rowBytes;
    g.bits.assign(size_t(g.rows) * rowBytes, 0);
    if (c == zeroAdvance) {
      // The widths add up to 0, so this character doesn't move the pen; its bitmap stays blank.
      g.a = 0, g.b = 2, g.c = -2;
    } else {
      g.a = 2, g.b = ink, g.c = advance - 2 - ink;
      if (c != ' ')
        for (uint32_t y = 2; y < ascent; ++y)
          for (int32_t x = 0; x < ink; ++x) g.bits[y * rowBytes + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    }
    font.glyphs.push_back(g);
  }
  return font;
}

Bytes FontHeaderPayload(uint32_t crc, const Bytes& lf, uint32_t ascent, uint32_t descent) {
  Bytes b;
  put32(b, crc);
  b.insert(b.end(), lf.begin(), lf.end());
  put32(b, ascent);
  put32(b, descent);
  return b;
}

Bytes FontIdPayload(uint32_t crc, uint16_t low, uint16_t count) {
  Bytes b;
  put32(b, crc);
  put16(b, low);
  put16(b, count);
  return b;
}

// The three widths go through int16_t so that negative ones keep their sign: -2 is sent as FE FF.
// The 16 equals the bytes before the bitmap, eight 16-bit fields.
Bytes GlyphPayload(const Glyph& g) {
  Bytes b;
  put16(b, g.ch);
  put16(b, g.ch);
  put16(b, uint16_t(g.bits.size()));
  put16(b, g.rows);
  put16(b, uint16_t(int16_t(g.a)));
  put16(b, uint16_t(int16_t(g.b)));
  put16(b, uint16_t(int16_t(g.c)));
  put16(b, 16);
  b.insert(b.end(), g.bits.begin(), g.bits.end());
  return b;
}

// ------------------------------------------------------------ the scenario

bool PlayFont(TestHost& host, const FontScript& script) {
  int ch = ChannelOf(host.initResponses());
  if (ch < 0) return host.fail("zlfont: the client offered no ORVZLFK channel");
  uint8_t channel = uint8_t(ch);
  // One deadline for the whole scenario, not for each wait. left() never returns less than 1, so a
  // wait isn't given a zero or negative time once the deadline has passed.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(script.waitMs);
  auto left = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::max<int64_t>(ms.count(), 1));
  };
  auto send = [&](const Bytes& transfer) { return host.sendVirtualWrite(channel, transfer); };
  std::vector<std::pair<uint8_t, Bytes>> inbox;
  // The next client packet (of one type, when asked); others wait in order.
  auto next = [&](std::pair<uint8_t, Bytes>* p, int type = -1) {
    for (;;) {
      for (auto it = inbox.begin(); it != inbox.end(); ++it)
        if (type < 0 || it->first == type) {
          *p = std::move(*it);
          inbox.erase(it);
          return true;
        }
      ClientCommand c;
      if (!host.waitForVirtualWrite(channel, &c, left())) return false;
      // A transfer may carry several packets, so all go to the inbox and the search starts again.
      // Packets passed over while waiting for the capability reply stay there and are answered by
      // the loop below.
      for (auto& q : SplitPackets(c.channelData())) inbox.push_back(std::move(q));
    }
  };

  // Capability request: blocks 2 (8 bytes) and 3 (16 bytes).
  Bytes caps = {4, 0, 2, 0, 2, 0, 8, 0, 0, 0, 0, 0, 3, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD};
  if (!send(Packet(0x80, caps))) return false;
  std::pair<uint8_t, Bytes> p;
  if (!next(&p, 0x81)) return host.fail("zlfont: no capability reply");
  // The header is rebuilt from the payload, so the fourth byte in the note is 0 whatever the
  // client sent.
  host.note("zlfont: capability reply " + hex(Packet(0x81, p.second)));

  std::vector<uint16_t> chars = script.chars;
  if (chars.empty())
    for (uint16_t c = 0x20; c < 0x7F; ++c) chars.push_back(c);
  RenderedFont font;
  std::string why;
  if (!RenderFont(kDejaVuSans, script.pixels, chars, &font, &why)) return host.fail("zlfont: " + why);
  Layout de;
  if (!BuildLayout("de", "", &de, &why)) return host.fail("zlfont: " + why);

  // Each request is answered once. A repeated one, or one too short for its fields, falls through
  // to the last branch and is only noted.
  bool langs = false, fontRange = false, range = false, layout = false;
  while (!(langs && fontRange && range && layout)) {
    if (!next(&p)) return host.fail("zlfont: the client stopped asking");
    const Bytes& q = p.second;
    if (p.first == 0x83 && q.size() >= 4 && !langs) {
      uint16_t lang = base::loadLe16(q.data());
      Bytes a;
      put16(a, lang);
      put16(a, 1);
      put16(a, 8);
      put16(a, 0);
      // Only the first character and a count are sent, so script.chars has to be a consecutive,
      // ascending run for the range to describe it.
      put16(a, chars.front());
      put16(a, uint16_t(chars.size()));
      if (!send(Packet(0x84, a))) return false;
      host.note("zlfont: ranges of language " + std::to_string(lang));
      langs = true;
    } else if (p.first == 0x85 && q.size() >= 108 && !fontRange) {
      Bytes lf(q.begin() + 4, q.begin() + 96);
      // The checksum is computed here from the log font the client sent, and the same value goes
      // into the header and the id packet, tying the two together. Both travel in one transfer,
      // ahead of the glyphs.
      uint32_t crc = LogFontCrc(lf);
      uint16_t low = base::loadLe16(q.data() + 104), count = base::loadLe16(q.data() + 106);
      Bytes out = Packet(0x86, FontHeaderPayload(crc, lf, font.ascent, font.descent));
      Bytes id = Packet(0x87, FontIdPayload(crc, low, count));
      out.insert(out.end(), id.begin(), id.end());
      if (!send(out)) return false;
      // Glyph packets a few to a transfer.
      Bytes batch;
      for (const Glyph& g : font.glyphs) {
        // Widened to 32 bits so that a range near the top doesn't wrap: 0xFFF0 + 0x20 stays
        // 0x10010.
        if (g.ch < low || g.ch >= uint32_t(low) + count) continue;
        Bytes gp = Packet(0x88, GlyphPayload(g));
        if (batch.size() + gp.size() > 900) {
          if (!send(batch)) return false;
          batch.clear();
        }
        batch.insert(batch.end(), gp.begin(), gp.end());
      }
      if (!batch.empty() && !send(batch)) return false;
      host.note("zlfont: font range " + std::to_string(low) + "+" + std::to_string(count) + " sent");
      fontRange = true;
    } else if (p.first == 0x90 && q.size() >= 2 && !range) {
      uint16_t c = base::loadLe16(q.data());
      Bytes a;
      put16(a, 0);
      // Rounds down to the block of 128 characters that holds the one asked for: 0xE9 gives 0x80,
      // a range of 0x80 to 0xFF.
      put16(a, uint16_t(c & 0xFF80));
      put16(a, 0x80);
      if (!send(Packet(0x91, a))) return false;
      host.note("zlfont: range of character " + std::to_string(c));
      range = true;
    } else if (p.first == 0x89 && q.size() >= 4 && !layout) {
      uint32_t hkl = base::loadLe32(q.data());
      // The client's layout id is echoed, but the table is the German one whichever layout was
      // asked for.
      for (const Bytes& b : LayoutPackets(7, hkl, de.table, 3))
        if (!send(b)) return false;
      host.note("zlfont: layout " + std::to_string(hkl) + " in three pieces");
      layout = true;
    } else {
      host.note("zlfont: client packet " + std::to_string(p.first) + " left unanswered");
    }
  }
  return true;
}

namespace {

bool PlayScenario(TestHost& host, const HostOptions& options) {
  if (!host.handshake(options)) return false;
  // Runs with the script's defaults. The session is terminated only after PlayFont succeeds; a
  // failure returns at once.
  return PlayFont(host, FontScript{}) && host.terminate();
}

}  // namespace

TESTHOST_SCENARIO("font", "the font channel: capabilities, a language's ranges, a font with its glyphs, a "
                          "character's range and the de layout in three pieces",
                  PlayScenario);

}  // namespace testhost::zlfont
