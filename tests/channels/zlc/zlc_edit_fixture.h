#pragma once
// The edit-control echo under test: a font of fixed 10-pixel advances
// (ascent 12, descent 4) from the engine's glyph cache, the host's records
// in their wire form, and an edit control of host window 7 on the session
// screen. Each glyph's ink is a 6 x 10 block at x 2..7, rows 2..11.

#include <string>

#include "channels/zlc/edit/zlc_edit.h"
#include "channels/zlc/zlc_graph.h"
#include "zlc_fixture.h"

namespace zlctest {

constexpr uint8_t kEditProvider = 9;
constexpr int32_t kAdvance = 10, kAscent = 12, kDescent = 4;

inline Bytes le16s(std::initializer_list<uint16_t> v) {
  Bytes b;
  for (uint16_t x : v) b.push_back(uint8_t(x)), b.push_back(uint8_t(x >> 8));
  return b;
}

class EditEcho : public Echo {
 protected:
  void SetUp() override {
    Echo::SetUp();
    startScreen();
    lf_ = loadFixedFont();
  }

  // Characters 0x20..0x7E of 10 pixels each; `zeroAdvance` gets none.
  Bytes loadFixedFont(uint16_t zeroAdvance = 0, const char* face = "Fixed") {
    Bytes lf = zh::LogFont(-16, face);
    loadFixedFontFor(lf, zeroAdvance);
    return lf;
  }
  // The glyphs of a log font as the font channel delivers them.
  void loadFixedFontFor(const Bytes& lf, uint16_t zeroAdvance = 0) {
    zh::RenderedFont font = zh::FixedFont(kAdvance, kAscent, kDescent, zeroAdvance);
    font_ = font;
    uint32_t crc = ZLChecksum(lf.data(), lf.size());
    Bytes lang(12, 0);
    base::storeLe16(lang.data(), 0x409);
    base::storeLe16(lang.data() + 2, 1);
    base::storeLe16(lang.data() + 4, 8);
    base::storeLe16(lang.data() + 8, 0x20);
    base::storeLe16(lang.data() + 10, 95);
    fontPacket(0x84, lang);
    fontPacket(0x86, zh::FontHeaderPayload(crc, lf, kAscent, kDescent));
    ZL_CreateFontIndirect(lf.data(), 0x409, 0, 0);
    fontPacket(0x87, zh::FontIdPayload(crc, 0x20, 95));
    for (const auto& g : font.glyphs) fontPacket(0x88, zh::GlyphPayload(g));
  }

  static Bytes startRecord(uint32_t echoFlags, uint32_t style, GraphRect r, uint16_t kind, uint16_t length = 50,
                           uint32_t layout = 0x409) {
    Bytes p(length, 0);
    p[0] = kEditProvider;
    base::storeLe16(p.data() + 2, 1);
    base::storeLe32(p.data() + 4, echoFlags);
    base::storeLe32(p.data() + 8, kHostWindow);
    base::storeLe32(p.data() + 12, 0x409);
    base::storeLe32(p.data() + 16, layout);
    base::storeLe32(p.data() + 24, style);
    if (length >= 48) {
      base::storeLe32(p.data() + 32, uint32_t(r.left));
      base::storeLe32(p.data() + 36, uint32_t(r.top));
      base::storeLe32(p.data() + 40, uint32_t(r.right));
      base::storeLe32(p.data() + 44, uint32_t(r.bottom));
    }
    if (length >= 50) base::storeLe16(p.data() + 48, kind);
    return p;
  }
  static Bytes record(uint8_t type, const Bytes& body = {}) {
    Bytes p{kEditProvider, type};
    p.insert(p.end(), body.begin(), body.end());
    return p;
  }
  static Bytes words(std::initializer_list<uint32_t> v) {
    Bytes b;
    for (uint32_t x : v)
      for (int i = 0; i < 4; ++i) b.push_back(uint8_t(x >> (8 * i)));
    return b;
  }
  // Caret in host coordinates (the control's rectangle space).
  static Bytes caretRecord(GraphRect r, uint32_t code = 0) {
    return record(1, words({uint32_t(r.left), uint32_t(r.top), uint32_t(r.right), uint32_t(r.bottom), code}));
  }
  // Colours as 0xRRGGBB; on the wire blue, green, red, reserved.
  static Bytes coloursRecord(uint32_t text, uint32_t back, uint32_t selText, uint32_t selBack) {
    Bytes b;
    for (uint32_t c : {text, back, selText, selBack}) b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0});
    Bytes extra = words({0x11, 0x22});
    b.insert(b.end(), extra.begin(), extra.end());
    return record(4, b);
  }
  static Bytes textRecord(const std::u16string& text, uint32_t flags, uint16_t start, uint16_t finish,
                          uint16_t limit = 0, uint16_t password = '#', uint16_t screenStart = 0) {
    Bytes p = record(5, words({flags | 0x1}));
    Bytes rest = le16s({uint16_t(text.size()), limit, start, finish, password, 0, screenStart, 0, 24});
    p.insert(p.end(), rest.begin(), rest.end());
    for (char16_t c : text) p.push_back(uint8_t(c)), p.push_back(uint8_t(c >> 8));
    return p;
  }
  static Bytes insertRecord(uint16_t ch, uint16_t index, uint32_t flags, uint16_t start, bool replace = false) {
    Bytes p = record(6, le16s({ch, index}));
    Bytes f = words({flags});
    p.insert(p.end(), f.begin(), f.end());
    Bytes rest = le16s({start, start, 0, 0});
    p.insert(p.end(), rest.begin(), rest.end());
    p.push_back(replace ? 1 : 0);
    return p;
  }
  static Bytes removeRecord(uint16_t index, uint32_t flags, uint16_t start) {
    Bytes p = record(7, words({flags}));
    Bytes rest = le16s({index, start, start, 0, 0});
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
  }
  static Bytes tabRecord(std::initializer_list<uint32_t> stops, uint16_t defWidth, uint8_t rules = 0,
                         uint16_t count = 0xFFFF) {
    Bytes p = record(8, le16s({count == 0xFFFF ? uint16_t(stops.size()) : count, 12, defWidth, 0}));
    p.push_back(rules);
    p.push_back(0);
    Bytes s = words(stops);
    p.insert(p.end(), s.begin(), s.end());
    return p;
  }
  struct Object {
    uint32_t cp;
    uint16_t width, height;
    uint8_t flags;
  };
  static Bytes objectRecord(const std::vector<Object>& objects, uint8_t count = 0xFF) {
    Bytes p = record(9, {count == 0xFF ? uint8_t(objects.size()) : count, 0, 6, 0});
    for (const Object& o : objects) {
      Bytes w = words({o.cp});
      p.insert(p.end(), w.begin(), w.end());
      Bytes s = le16s({o.width, o.height});
      p.insert(p.end(), s.begin(), s.end());
      p.push_back(o.flags);
      p.push_back(0);
    }
    return p;
  }

  // An edit control at `r` in host window 7 with colours, the fixed log font
  // and a caret two pixels wide at control x `caretX`, top 2.
  void begin(uint32_t style = 0, GraphRect r = {20, 10, 220, 40}, uint16_t kind = 1, uint32_t echoFlags = 0,
             int32_t caretX = 0) {
    rect_ = r;
    send(packet(0x83, startRecord(echoFlags, style, r, kind)));
    ASSERT_EQ(Zlc_engineView().activeIpId, 1u);
    send(packet(0x85, coloursRecord(0x000000, 0xFFFFFF, 0xFFFFFF, 0x0000FF)));
    send(packet(0x86, logFontPacket(kEditProvider, 0, &lf_)));
    caret(caretX);
    drain();
  }
  void caret(int32_t x, int32_t top = 2) {
    send(packet(0x85, caretRecord({rect_.left + x, rect_.top + top, rect_.left + x + 2,
                                   rect_.top + top + kAscent + kDescent})));
  }
  void data(const Bytes& p) { send(packet(0x85, p)); }
  void key(uint16_t ch, uint32_t vk = 0) {
    if (!vk) vk = (ch >= 'a' && ch <= 'z') ? uint32_t(ch - 32) : (ch >= '0' && ch <= '9') ? ch : 0x30;
    ZlcKeyEvent e{1, ch, vk, 0};
    ZlcCallHooks(&e);
  }
  void vkey(uint32_t vk) {
    ZlcKeyEvent e{0, 0, vk, 0};
    ZlcCallHooks(&e);
  }
  void type(const std::u16string& s) {
    for (char16_t c : s) key(c);
  }
  void ack(int n = 1) {
    for (int i = 0; i < n; ++i) send(packet(0x8C, {kEditProvider, 0, 0, 0}));
  }
  // Presses or releases a key through the active keyboard layout (set-1 scan code).
  void scan(uint8_t code) {
    uint8_t vk = 0;
    uint16_t chars[2] = {};
    uint32_t down = 0;
    zlcFont()->convertScanCodeToUnicode(code, &vk, chars, &down);
  }
  EditIpState* ip() { return static_cast<EditIpState*>(Zlc_editContext()); }
  std::u16string live() {
    std::u16string s;
    const EditTextInfo& t = ip()->TextInfo;
    for (uint32_t i = 0; i < t.szEditTxt; ++i) s.push_back(char16_t(t.pEditTxt[i].wch));
    return s;
  }
  std::u16string pendingText() {
    std::u16string s;
    const EditTextInfo& t = ip()->PendingTextInfo;
    for (uint32_t i = 0; i < t.szEditTxt && t.pEditTxt; ++i) s.push_back(char16_t(t.pEditTxt[i].wch));
    return s;
  }
  size_t pings() { return queuedOf(0x8B); }
  // Screen point of a control-relative point.
  int32_t sx(int32_t x) const { return kWindowLeft + rect_.left + x; }
  int32_t sy(int32_t y) const { return kWindowTop + rect_.top + y; }
  // Ink of the glyph cell at control x with its top at control y.
  bool inkAt(int32_t x, int32_t top) { return pixel(sx(x + 4), sy(top + 6)) == 0x000000; }
  // Cells with ink along the line whose glyph top is `top`, from control x 0.
  std::string inked(int32_t top, int cells) {
    std::string s;
    for (int i = 0; i < cells; ++i) s.push_back(inkAt(i * kAdvance, top) ? '#' : '.');
    return s;
  }

  Bytes lf_;
  GraphRect rect_{};
};

}  // namespace zlctest
