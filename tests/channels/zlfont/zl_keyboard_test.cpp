// Layout tables made from xkbcommon's keymaps, sent as the host sends them,
// then every set-1 scan code with Shift, AltGr and Caps Lock through the
// engine against xkb_state_key_get_utf8 (evdev = scan code + 8), dead keys
// against the Compose table, and the conversion engine from us to de.

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

#include "zl_fixture.h"
#include "zlfont_host.h"

namespace {

namespace zh = testhost::zlfont;
using zltest::Bytes;

// Compares the keyboard side of the engine with libxkbcommon, which serves as the reference. `Xkb`
// compiles a keymap and a compose table for one layout and tells what a key yields under given
// modifiers. `install` sends the same layout to the engine in packets, and `type` then plays scan
// codes, whose presses and releases change the modifier state kept by the engine. A test must
// therefore install a layout and make it active before typing, and release what it pressed. The
// last tests cover the conversion between two layouts and the refusal of malformed tables and
// transfers.
struct Xkb {
  explicit Xkb(const std::string& layout, const std::string& variant) {
    ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), nullptr};
    // This can yield null for a layout that is not installed; the scan code test asserts on `km`
    // before using it.
    km = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    compose = xkb_compose_table_new_from_locale(ctx, "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS);
  }
  ~Xkb() {
    xkb_compose_table_unref(compose);
    xkb_keymap_unref(km);
    xkb_context_unref(ctx);
  }
  // The text of one key with the locks and modifiers asked, and whether it
  // is a dead key.
  std::u16string text(xkb_keycode_t key, bool caps, bool shift, bool altGr, bool num, bool* dead = nullptr) const {
    // A fresh state for each query keeps locks and held keys of one call from reaching the next.
    xkb_state* st = xkb_state_new(km);
    // Locks toggle on a full press and release, whereas Shift and AltGr act only while held and so
    // get no release. Keycodes are evdev + 8: Caps Lock 58 gives 66, Num Lock 69 gives 77, left
    // Shift 42 gives 50, right Alt 100 gives 108.
    auto tap = [&](xkb_keycode_t k) {
      xkb_state_update_key(st, k, XKB_KEY_DOWN);
      xkb_state_update_key(st, k, XKB_KEY_UP);
    };
    if (caps) tap(66);
    if (num) tap(77);
    if (shift) xkb_state_update_key(st, 50, XKB_KEY_DOWN);
    if (altGr) xkb_state_update_key(st, 108, XKB_KEY_DOWN);
    char utf8[16] = {};
    xkb_state_key_get_utf8(st, key, utf8, sizeof utf8);
    xkb_keysym_t sym = xkb_state_key_get_one_sym(st, key);
    if (dead) *dead = zh::DeadChar(sym) != 0;
    xkb_state_unref(st);
    return utf16(utf8);
  }
  static std::u16string utf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
      uint32_t c = uint8_t(s[i]);
      // The lead byte tells the length, and the mask strips its length bits. For C3 A4, n is 2,
      // the mask 0x1F leaves 3, and 3 << 6 | 0x24 gives 0xE4, the letter ä.
      int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (n > 1) c &= 0xFF >> (n + 1);
      for (int k = 1; k < n && i + k < s.size(); ++k) c = c << 6 | (uint8_t(s[i + k]) & 0x3F);
      i += n;
      out.push_back(char16_t(c));
    }
    return out;
  }
  xkb_context* ctx = nullptr;
  xkb_keymap* km = nullptr;
  xkb_compose_table* compose = nullptr;
};

struct LayoutCase {
  const char* layout;
  const char* variant;
  uint32_t hkl;
};
// Later tests pick us and de as entries 0 and 1, so the order matters. 0x407 and 0x10407 share
// their low 16 bits and must still be told apart as layouts.
constexpr LayoutCase kLayouts[] = {
    {"us", "", 0x409}, {"de", "", 0x407}, {"fr", "", 0x40C}, {"de", "nodeadkeys", 0x10407}};

class ZlKeyboard : public zltest::Engine {
 protected:
  void SetUp() override {
    Engine::SetUp();
    ASSERT_EQ(ZL_Font_Kbd_Init(), 0);
  }
  // The layout as the host sends it: header and three data packets.
  zh::Layout install(const LayoutCase& c) {
    zh::Layout l;
    std::string why;
    EXPECT_TRUE(zh::BuildLayout(c.layout, c.variant, &l, &why)) << why;
    // The handle must be unknown before the transfer. The same question after it then proves that
    // these packets delivered the layout.
    uint32_t flags = 1;
    EXPECT_EQ(ZLGetKbdLayoutHandle(c.hkl, &flags), 0u);
    // The transfer's id differs from the layout's handle, 0x407 giving 0x452, so an engine that
    // mixed up the two would fail here.
    for (const Bytes& p : zh::LayoutPackets(c.hkl ^ 0x55, c.hkl, l.table, 3)) {
      auto packets = zh::SplitPackets(p);
      ZLKbdProcessPacket(packets[0].second.data(), uint16_t(packets[0].second.size()), packets[0].first);
    }
    flags = 1;
    EXPECT_EQ(ZLGetKbdLayoutHandle(c.hkl, &flags), c.hkl) << c.layout << c.variant;
    // The call also reports through `flags` whether the layout has an AltGr key, which decides how
    // right Alt behaves.
    EXPECT_EQ(flags, l.altGr ? 1u : 0u);
    return l;
  }
  // Presses and releases one key with the modifiers asked; the text the
  // engine gave for the key's press (a dead key gives none).
  std::u16string type(uint8_t sc, bool e0, bool shift, bool altGr, int32_t* rc = nullptr) {
    auto conv = [](uint8_t s) {
      uint16_t ch[2] = {};
      uint8_t vk = 0;
      uint32_t down = 0;
      int32_t r = ZLConvertScanCodeToUnicode(s, &vk, ch, &down);
      // A positive result is the number of characters, a negative one a status such as -1 for a
      // dead key. Clamping to 0..2 turns a status into an empty text and keeps the copy inside the
      // buffer.
      return std::make_pair(r, std::u16string(ch, ch + std::max(0, std::min(r, 2))));
    };
    // Modifiers go down first and come up last, so the engine ends with nothing held. A release is
    // the scan code with 0x80 added, 0x1E becoming 0x9E. The E0 prefix applies to one code only
    // and is therefore repeated before the release.
    if (shift) conv(0x2A);
    if (altGr) conv(0xE0), conv(0x38);
    if (e0) conv(0xE0);
    auto got = conv(sc);
    if (e0) conv(0xE0);
    conv(uint8_t(sc | 0x80));
    if (altGr) conv(0xE0), conv(0xB8);
    if (shift) conv(0xAA);
    if (rc) *rc = got.first;
    return got.second;
  }
};

TEST_F(ZlKeyboard, EveryScanCodeWithShiftAltGrAndCapsMatchesXkbcommon) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(std::string(c.layout) + "(" + c.variant + ")");
    Xkb xkb(c.layout, c.variant);
    ASSERT_TRUE(xkb.km);
    zh::Layout l = install(c);
    size_t compared = 0, inexpressible = 0;
    for (bool caps : {false, true})
      for (bool shift : {false, true})
        for (bool altGr : {false, true}) {
          if (altGr && !l.altGr) continue;  // no AltGr on this layout: right Alt is Alt
          // The lock states are set by this call instead of by typing Caps Lock. A first
          // activation returns 1 and a repeated one 2, so both are accepted.
          ASSERT_GE(ZLSetActiveKbdLayout(c.hkl, caps, false, false), 1);
          for (uint8_t sc = 1; sc < 0x59; ++sc) {
            uint8_t vk = zh::kScanToVk[sc];
            // Lock and modifier keys are left out: they give no text, and pressing them would
            // change the state being compared.
            if (vk == 0xFF || vk == 0x14 || vk == 0x90 || vk == 0x91 || (vk >= 0xA0 && vk <= 0xA5)) continue;
            bool dead = false;
            std::u16string want = xkb.text(sc + 8, caps, shift, altGr, false, &dead);
            int32_t rc = 0;
            std::u16string got = type(sc, false, shift, altGr, &rc);
            // Caps Lock with AltGr: a table says either the AltGr or the
            // Shift+AltGr character; xkbcommon's case mapping of AltGr
            // symbols says others at times, which no table can carry.
            if (caps && altGr) {
              // Such a cell passes only as the AltGr character with the same Shift or with the
              // opposite one. Anything else is counted instead of compared, and the limit after
              // the loops keeps this exemption from hiding a broken table.
              std::u16string plain = xkb.text(sc + 8, false, shift, true, false);
              std::u16string other = xkb.text(sc + 8, false, !shift, true, false);
              if (want != plain && want != other) {
                ++inexpressible;
                continue;
              }
            }
            if (dead) {
              EXPECT_EQ(rc, -1) << "scan " << int(sc) << " caps " << caps << " shift " << shift << " altgr " << altGr;
              // Without it the accent would stay pending and combine with the character of the
              // next scan code.
              type(0x39, false, false, false);  // a space ends the dead key
            } else {
              EXPECT_EQ(got, want) << "scan " << int(sc) << " caps " << caps << " shift " << shift << " altgr "
                                   << altGr;
            }
            ++compared;
          }
        }
    // Guards against a run that passes because nearly everything was skipped.
    EXPECT_GT(compared, 300u);
    EXPECT_LT(inexpressible, 12u);
    std::printf("%s(%s): %zu keys compared, %zu Caps+AltGr cells no table carries\n", c.layout, c.variant,
                compared, inexpressible);
  }
}

TEST_F(ZlKeyboard, DeadKeysComposeAsTheComposeTableSays) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(std::string(c.layout) + "(" + c.variant + ")");
    Xkb xkb(c.layout, c.variant);
    zh::Layout l = install(c);
    ASSERT_EQ(ZLSetActiveKbdLayout(c.hkl, false, false, false), 1);
    xkb_compose_state* cs = xkb_compose_state_new(xkb.compose, XKB_COMPOSE_STATE_NO_FLAGS);
    size_t deads = 0, composed = 0;
    for (uint8_t d = 1; d < 0x59; ++d)
      for (bool dshift : {false, true}) {
        // The keysym is looked up first, so that only keys that are dead on this layout, with or
        // without Shift, are tried against the base keys.
        xkb_state* st = xkb_state_new(xkb.km);
        if (dshift) xkb_state_update_key(st, 50, XKB_KEY_DOWN);
        xkb_keysym_t dsym = xkb_state_key_get_one_sym(st, d + 8);
        xkb_state_unref(st);
        if (!zh::DeadChar(dsym)) continue;
        ++deads;
        // These are key positions, not letters: 0x1E is a on the German layout but q on the French
        // one. The expected base character is thus looked up per layout.
        for (uint8_t b : {0x1E, 0x12, 0x16, 0x18, 0x31, 0x39, 0x2C, 0x02}) {
          for (bool bshift : {false, true}) {
            bool bdead = false;
            std::u16string base = xkb.text(b + 8, false, bshift, false, false, &bdead);
            // A second dead key, or a key without exactly one character, can't serve as the base
            // of a two-step sequence.
            if (bdead || base.size() != 1) continue;
            // The compose state is shared by all combinations, so an unfinished or failed sequence
            // must be wiped before the next one is fed.
            xkb_compose_state_reset(cs);
            xkb_compose_state_feed(cs, dsym);
            xkb_compose_state_feed(cs, xkb_utf32_to_keysym(base[0]));
            std::u16string want;
            // If the table has no such sequence, `want` stays empty and selects the other
            // expectation below.
            if (xkb_compose_state_get_status(cs) == XKB_COMPOSE_COMPOSED) {
              char utf8[16] = {};
              xkb_compose_state_get_utf8(cs, utf8, sizeof utf8);
              want = Xkb::utf16(utf8);
              ++composed;
            }
            int32_t rc = 0;
            type(d, false, dshift, false, &rc);
            ASSERT_EQ(rc, -1) << "dead key " << int(d);
            std::u16string got = type(b, false, bshift, false, &rc);
            if (want.empty()) {
              // Two characters come out at once here. The letter is compared; of the dead
              // character only its presence is checked, through the count.
              EXPECT_EQ(rc, 2) << "no sequence: the dead character, then the letter";
              EXPECT_EQ(got.substr(1), base);
            } else {
              EXPECT_EQ(got, want) << "dead " << int(d) << " base " << int(b);
            }
          }
        }
      }
    xkb_compose_state_unref(cs);
    // A count of 0 is right for these two layouts. For the others it would mean the loops had
    // tested nothing.
    if (std::string(c.variant) == "nodeadkeys" || std::string(c.layout) == "us") {
      EXPECT_EQ(deads, 0u);
    } else {
      EXPECT_GT(deads, 0u);
      EXPECT_GT(composed, 0u);
    }
  }
}

TEST_F(ZlKeyboard, PauseFakeShiftAndTheKeypadWithNumLock) {
  Xkb xkb("de", "");
  install(kLayouts[1]);
  // The second of the three switches is Num Lock.
  ASSERT_EQ(ZLSetActiveKbdLayout(0x407, false, true, false), 1);
  // Keypad digits with Num Lock as xkbcommon gives them; minus is never replaced.
  for (uint8_t sc = 0x47; sc <= 0x53; ++sc) {
    // 0x4A and 0x4E are the keypad's minus and plus, which have no second meaning under Num Lock.
    if (sc == 0x4A || sc == 0x4E) continue;
    EXPECT_EQ(type(sc, false, false, false), xkb.text(sc + 8, false, false, false, true)) << int(sc);
  }
  EXPECT_EQ(type(0x4A, false, false, false), u"-");
  // With prefix E0 the same code is the cursor key, never a digit.
  int32_t rc = 0;
  // 0x47 is both the keypad 7 and, after E0, the Home key. An empty text with result 0 means a key
  // without a character, as opposed to the negative codes for prefixes and dead keys.
  EXPECT_EQ(type(0x47, true, false, false, &rc), u"");
  EXPECT_EQ(rc, 0);
  // Num Lock off: Home, no character.
  ASSERT_EQ(ZLSetActiveKbdLayout(0x407, false, false, false), 2);
  EXPECT_EQ(type(0x47, false, false, false), u"");
  // E1 1D 45: prefix, Pause, then the 45 swallowed; a later 45 is Num Lock.
  uint8_t vk = 0;
  // -3 reports a prefix and -2 a code that is swallowed. The null text and state pointers are
  // accepted here, since the virtual key is what counts.
  EXPECT_EQ(ZLConvertScanCodeToUnicode(0xE1, &vk, nullptr, nullptr), -3);
  EXPECT_EQ(ZLConvertScanCodeToUnicode(0x1D, &vk, nullptr, nullptr), 0);
  EXPECT_EQ(vk, 0x13);
  EXPECT_EQ(ZLConvertScanCodeToUnicode(0x45, &vk, nullptr, nullptr), -2);
  // The swallowing must be used up by one code. If it lasted longer, a real Num Lock press after
  // Pause would be lost.
  EXPECT_EQ(ZLConvertScanCodeToUnicode(0x45, &vk, nullptr, nullptr), -5);
  EXPECT_EQ(vk, 0x90);
  ZLConvertScanCodeToUnicode(0xC5, &vk, nullptr, nullptr);
  // E0 2A, the fake Shift: no key, nothing held.
  EXPECT_EQ(ZLConvertScanCodeToUnicode(0xE0, &vk, nullptr, nullptr), -3);
  // Keyboards send this code around some extended keys. Taken for a real Shift, it would leave
  // Shift held.
  EXPECT_EQ(ZLConvertScanCodeToUnicode(0x2A, &vk, nullptr, nullptr), -2);
  EXPECT_EQ(ZLIsVirtualKeyDown(0x10), 0u);
  // Both Shift keys down, one released: Shift is still held.
  ZLConvertScanCodeToUnicode(0x2A, &vk, nullptr, nullptr);
  ZLConvertScanCodeToUnicode(0x36, &vk, nullptr, nullptr);
  ZLConvertScanCodeToUnicode(0xAA, &vk, nullptr, nullptr);
  // 0x10 stands for either Shift, so it has to follow both keys: releasing the left one, 0xAA,
  // must not clear it while 0x36 is still down. The capital A below shows that the text follows
  // the same state.
  EXPECT_NE(ZLIsVirtualKeyDown(0x10), 0u);
  uint16_t ch[2] = {};
  EXPECT_EQ(ZLConvertScanCodeToUnicode(0x1E, &vk, ch, nullptr), 1);
  EXPECT_EQ(ch[0], u'A');
  ZLConvertScanCodeToUnicode(0xB6, &vk, nullptr, nullptr);
  EXPECT_EQ(ZLIsVirtualKeyDown(0x10), 0u);
  // Right Alt on an AltGr layout holds Ctrl and Alt.
  ZLConvertScanCodeToUnicode(0xE0, &vk, nullptr, nullptr);
  ZLConvertScanCodeToUnicode(0x38, &vk, nullptr, nullptr);
  // 0x11 is Ctrl and 0x12 is Alt. One physical key sets both, and its release has to take back the
  // Ctrl that was never pressed by itself.
  EXPECT_NE(ZLIsVirtualKeyDown(0x11), 0u);
  EXPECT_NE(ZLIsVirtualKeyDown(0x12), 0u);
  ZLConvertScanCodeToUnicode(0xE0, &vk, nullptr, nullptr);
  ZLConvertScanCodeToUnicode(0xB8, &vk, nullptr, nullptr);
  EXPECT_EQ(ZLIsVirtualKeyDown(0x11), 0u);
  // Unloading the active layout leaves none.
  EXPECT_EQ(ZLUnloadKbdLayout(0x407), 1);
  // -4 is the result when there is no active layout to convert with.
  EXPECT_EQ(ZLConvertScanCodeToUnicode(0x1E, &vk, ch, nullptr), -4);
}

TEST_F(ZlKeyboard, UsTextBecomesGermanThroughTheConversionEngine) {
  Xkb de("de", "");
  install(kLayouts[0]);
  install(kLayouts[1]);
  // The ".zlk" files the transfers wrote are what the engine loads.
  ASSERT_TRUE(std::filesystem::exists(cacheDir / "00000409.zlk"));
  ASSERT_EQ(UCE_Initialise(), 0);
  // The calls keep a fixed order: start, source layout, target layout, conversion, lock states,
  // and then the keys. Note that starting the conversion reports success as 1, where the others
  // here return 0.
  EXPECT_EQ(UCE_LoadSourceKeyboardLayout(0x409, 0), 0);
  uint32_t locale = 0;
  EXPECT_EQ(UCE_LoadTargetKeyboardLayout(0x407, 0, &locale), 0);
  EXPECT_EQ(locale, 1u);
  EXPECT_EQ(UCE_InitialiseConversion(), 1);
  ASSERT_EQ(UCE_SetStickyKeyState(false, false, false), 0);
  Xkb usX("us", "");
  size_t converted = 0;
  for (uint8_t sc = 2; sc < 0x36; ++sc)
    for (bool shift : {false, true}) {
      // The character from the us layout goes in, and the one that the same key gives on the
      // German layout must come out: scan code 0x15 is y on the first and z on the second.
      std::u16string typed = usX.text(sc + 8, false, shift, false, false);
      bool dead = false;
      std::u16string want = de.text(sc + 8, false, shift, false, false, &dead);
      // Keys without a single character on both sides have no one-to-one counterpart to compare,
      // and a German dead key gives no text on its own.
      if (typed.size() != 1 || dead || want.size() != 1) continue;
      constexpr uint16_t kLeftShift = 5;  // special key code of the left Shift
      // As used here, the first field is 0 for a character pressed and 1 for its release, with 2
      // added for special keys such as Shift.
      UceKey in{0, typed[0]}, out[2];
      uint32_t n = 0;
      if (shift) {
        // Shift travels as an event of its own before the character, and its release follows
        // below; otherwise it would still be held for the next key.
        UceKey s{2, kLeftShift};
        ASSERT_EQ(UCE_ConvertSrcUnicodeToTargetUnicode(&s, out, &n), 0);
      }
      ASSERT_EQ(UCE_ConvertSrcUnicodeToTargetUnicode(&in, out, &n), 0) << int(sc);
      ASSERT_EQ(n, 1u);
      EXPECT_EQ(char16_t(out[0].value), want[0]) << "scan " << int(sc) << " shift " << shift;
      in.flags = 1;
      ASSERT_EQ(UCE_ConvertSrcUnicodeToTargetUnicode(&in, out, &n), 0);
      EXPECT_EQ(out[0].flags, 1) << "a release passes through";
      if (shift) {
        UceKey s{3, kLeftShift};
        UCE_ConvertSrcUnicodeToTargetUnicode(&s, out, &n);
      }
      ++converted;
    }
  // The loops visit 52 scan codes twice, 104 combinations, so this demands that well over half
  // really were converted.
  EXPECT_GT(converted, 60u);
  EXPECT_EQ(UCE_Finalise(), 0);
}

TEST_F(ZlKeyboard, TablesAndTransfersThatBreakTheirBoundsAreRefused) {
  zh::Layout l;
  std::string why;
  ASSERT_TRUE(zh::BuildLayout("de", "", &l, &why)) << why;
  // The untouched table has to pass first; only then does a refusal below show the effect of the
  // one changed field.
  EXPECT_TRUE(ZL_checkKbdTable(l.table.data(), l.table.size(), &why)) << why;
  // Each entry overwrites one 32-bit header field. The values put an offset beyond the table,
  // exactly at its end, or so close to it that the data no longer fits. 0xFFFFFF00 lies near the
  // top of the 32-bit range, where adding a size to it can wrap to a small number.
  struct Break {
    const char* name;
    size_t at;
    uint32_t value;
  } breaks[] = {{"modifiers", 0, 0xFFF0}, {"sub-tables", 4, 0xFFFFFF00}, {"dead keys", 8, uint32_t(l.table.size() - 4)},
                {"scan codes", 24, uint32_t(l.table.size() - 10)}, {"E0 pairs", 32, uint32_t(l.table.size())},
                {"no modifiers", 0, 0}};
  for (const auto& b : breaks) {
    Bytes t = l.table;
    base::storeLe32(t.data() + b.at, b.value);
    EXPECT_FALSE(ZL_checkKbdTable(t.data(), t.size(), &why)) << b.name;
  }
  Bytes cut(l.table.begin(), l.table.begin() + 40);
  EXPECT_FALSE(ZL_checkKbdTable(cut.data(), cut.size()));
  Bytes columns = l.table;
  // The header's field at byte 4 leads to the first sub-table entry, whose byte 4 holds the number
  // of columns.
  columns[base::loadLe32(columns.data() + 4) + 4] = 7;
  EXPECT_FALSE(ZL_checkKbdTable(columns.data(), columns.size())) << "seven columns";

  // Transfers: data past its packet, past the announced size, a gap, another
  // transfer's id: none reaches the cache, and each is asked for once.
  auto run = [&](const std::vector<Bytes>& packets) {
    for (const Bytes& p : packets)
      for (auto& [type, payload] : zh::SplitPackets(p)) ZLKbdProcessPacket(payload.data(), uint16_t(payload.size()), type);
    uint32_t flags = 0;
    return ZLGetKbdLayoutHandle(0x407, &flags);
  };
  // Packet 0 is the header, packets 1 to 3 carry the data.
  std::vector<Bytes> good = zh::LayoutPackets(9, 0x407, l.table, 3);
  auto edit = [&](int index, const std::function<void(Bytes&)>& f) {
    std::vector<Bytes> v = good;
    f(v[size_t(index)]);
    return v;
  };
  // The first 4 in the offsets skips the packet header. Within a data packet's payload the id is
  // at 4, the count at 8 and the data offset at 12; in the header packet the announced size is at
  // 8 and the number of packets at 10. Each case breaks one of these or leaves out a packet.
  struct Transfer {
    const char* name;
    std::vector<Bytes> packets;
  } transfers[] = {
      {"count past the packet", edit(2, [](Bytes& p) { base::storeLe32(p.data() + 4 + 8, base::loadLe32(p.data() + 12) + 1); })},
      {"offset past the packet", edit(1, [](Bytes& p) { base::storeLe16(p.data() + 4 + 12, 0xFFF0); })},
      {"past the announced size", edit(0, [](Bytes& p) { base::storeLe16(p.data() + 4 + 8, 100); })},
      {"a gap", {good[0], good[1], good[3]}},
      {"another id", edit(2, [](Bytes& p) { base::storeLe32(p.data() + 4 + 4, 77); })},
      {"no data packets", edit(0, [](Bytes& p) { base::storeLe16(p.data() + 4 + 10, 0); })},
  };
  uint32_t flags = 1;
  EXPECT_EQ(ZLGetKbdLayoutHandle(0x407, &flags), 0u);
  flags = 1;
  EXPECT_EQ(ZLGetKbdLayoutHandle(0x407, &flags), 0u);
  EXPECT_EQ(zltest::sentOf(0x89), 1u) << "one request per layout until its answer";
  // The transfers run one after another in the same engine, so a refused one must leave nothing
  // behind that helps the next. The intact one must still succeed after all of them.
  for (const auto& t : transfers) EXPECT_EQ(run(t.packets), 0u) << t.name;
  EXPECT_FALSE(std::filesystem::exists(cacheDir / "00000407.zlk"));
  EXPECT_EQ(run(good), 0x407u);
  EXPECT_TRUE(std::filesystem::exists(cacheDir / "00000407.zlk"));
  // A damaged ".zlk" is not used: the layout is asked for again.
  ZL_resetKeyboard();
  {
    // Opening for reading and writing keeps the rest of the file, and the block closes it before
    // the engine reads it. The table starts 12 bytes into the file, so this hits its field at 24,
    // the offset of the scan codes, and sets it to 0xFFF0.
    std::fstream f(cacheDir / "00000407.zlk", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(12 + 24);
    uint8_t far[4] = {0xF0, 0xFF, 0, 0};
    f.write(reinterpret_cast<const char*>(far), 4);
  }
  zltest::sent().clear();
  flags = 1;
  EXPECT_EQ(ZLGetKbdLayoutHandle(0x407, &flags), 0u);
  EXPECT_EQ(zltest::sentOf(0x89), 1u);
  // Taking the value also resets it, hence 0 the second time.
  EXPECT_EQ(ZLTakeKbdPendingValue(), 1u);
  EXPECT_EQ(ZLTakeKbdPendingValue(), 0u);
}

}  // namespace
