// Generic1 on the session screen: typed characters drawn at the host's
// caret with the host's font and colours, the run's limit, AltGr, the
// flags, pending host changes, and the echo's removal once the pings are
// answered.

#include <algorithm>
#include <string>

#include "engine/trace_reader.h"
#include "runtime/log/trace_buffer.h"
#include "zlc_fixture.h"

namespace {

using zlctest::Bytes;
using zlctest::packet;
using zlctest::send;
namespace zh = testhost::zlfont;

constexpr uint8_t kProvider = 5;

class ZlcGeneric1 : public zlctest::Echo {
 protected:
  void SetUp() override {
    Echo::SetUp();
    startScreen();
    lf16_ = loadFont(16);
    rows_ = int32_t(font_.ascent + font_.descent);
  }
  // Start, colours, log font and a caret of the font's height at (2, 3) of the client area.
  void begin(uint32_t flags, GraphRect client = {20, 10, 380, 60}, uint32_t text = 0,
             uint32_t back = 0x00FF8000) {
    client_ = client;
    send(packet(0x83, zlctest::generic1Start(kProvider, flags, client)));
    ASSERT_EQ(Zlc_engineView().activeIpId, 5u);
    send(packet(0x85, zlctest::command(kProvider, 4, {text, back})));
    send(packet(0x86, zlctest::logFontPacket(kProvider, 0, &lf16_)));
    caret(2, 3);
    zlctest::drain();
  }
  void caret(int32_t x, int32_t y, uint32_t type = 0) {
    int32_t l = client_.left + x, t = client_.top + y;
    send(packet(0x85,
                zlctest::command(kProvider, 1,
                                 {uint32_t(l), uint32_t(t), uint32_t(l + 2), uint32_t(t + rows_), type})));
  }
  void key(uint16_t ch, uint32_t vk = 0) {
    if (!vk) vk = ch >= 'a' && ch <= 'z' ? uint32_t(ch - 32) : 0x30;
    ZlcKeyEvent e{1, ch, vk, 0};
    ZlcCallHooks(&e);
  }
  void ack(int n = 1) {
    for (int i = 0; i < n; ++i) send(packet(0x8C, {kProvider, 2, 0, 0}));
  }
  Generic1View view() { return Generic1_view(Zlc_generic1Context()); }
  // Screen point of a client-relative point.
  int32_t sx(int32_t x) const { return zlctest::kWindowLeft + client_.left + x; }
  int32_t sy(int32_t y) const { return zlctest::kWindowTop + client_.top + y; }
  // Pixels of a glyph cell at client x: ink where the glyph has it, else `back`.
  size_t wrongCell(const zh::Glyph& g, int32_t x, int32_t y, uint32_t back) {
    size_t wrong = 0;
    int32_t advance = g.a + g.b + g.c;
    for (int32_t yy = 0; yy < g.rows; ++yy)
      for (int32_t xx = 0; xx < advance; ++xx) {
        int32_t gx = xx - g.a;
        bool on =
            gx >= 0 && gx < g.b && ((g.bits[size_t(yy) * g.rowBytes + size_t(gx / 8)] >> (7 - gx % 8)) & 1);
        wrong += pixel(sx(x + xx), sy(y + yy)) != (on ? 0x000000u : back);
      }
    return wrong;
  }
  size_t pings() { return zlctest::queued().size(); }
  // Generic1's procedures, as the engine holds them.
  static const ZlcIpProcTable* procs() {
    static const ZlcIpProcTable* table = [] {
      const ZlcIpProcTable* t = nullptr;
      ZlcIpInitData init{32, 1, 0, 0, 0, 0, 0, 0, 1000, nullptr};
      ZLCIPLoad_Generic1(&init, &t);
      ZLCIPUnload_Generic1(init.context);
      return t;
    }();
    return table;
  }

  Bytes lf16_;
  int32_t rows_ = 0;
  GraphRect client_{};
};

TEST_F(ZlcGeneric1, TypedTextIsDrawnAtTheCaretAndGoesWhenThePingsAreAnswered) {
  begin(0);
  Generic1View v = view();
  EXPECT_EQ(v.backColour, 0x010080FFu) << "0x00FF8000 becomes FF 80 00 01";
  EXPECT_EQ(v.logFontHeight, -16) << "a host font within half the caret height is kept";
  const std::u16string text = u"hello";
  int32_t x = 2;
  for (char16_t ch : text) {
    key(ch);
    SCOPED_TRACE(char(ch));
    EXPECT_EQ(wrongCell(glyph(ch), x, 3, 0xFF8000), 0u);
    x += advance(ch);
  }
  v = view();
  EXPECT_EQ(v.caret.left, x);
  EXPECT_EQ(v.localCharCount, 5);
  EXPECT_TRUE(v.locked && v.protectedArea);
  auto q = zlctest::queued();
  ASSERT_EQ(q.size(), 5u);
  for (const auto& p : q) EXPECT_EQ(p.payload, (Bytes{kProvider, 2, 0, 0}));
  // The caret sits behind the text, inverting the white beyond it.
  EXPECT_EQ(pixel(sx(x), sy(4)), 0x000000u);
  // Host changes during the echo wait; a kind-0 answer changes nothing.
  send(packet(0x85, zlctest::command(kProvider, 4, {0, 0x000000FF})));
  EXPECT_EQ(view().backColour, 0x010080FFu);
  send(packet(0x8C, {kProvider, 0, 0, 0}));
  ack(4);
  EXPECT_EQ(view().localCharCount, 1);
  EXPECT_EQ(wrongCell(glyph('h'), 2, 3, 0xFF8000), 0u) << "still drawn while a ping is out";
  ack(1);
  EXPECT_EQ(ZlcTimerCount(), 1u) << "the echo goes 200 ms after the last answer";
  tick(199);
  EXPECT_TRUE(view().locked);
  tick(1);
  v = view();
  EXPECT_FALSE(v.locked || v.protectedArea);
  EXPECT_EQ(v.chars, 0);
  EXPECT_EQ(v.caret.left, 2) << "the host's caret again";
  EXPECT_EQ(v.backColour, 0x01FF0000u) << "the pending colours are adopted";
  EXPECT_EQ(countPixels({sx(4), sy(3), sx(x), sy(3 + rows_)}, 0xFFFFFFu), size_t((x - 4) * rows_))
      << "the host's own picture shows again";
  EXPECT_EQ(pixel(sx(2), sy(4)), 0x000000u) << "the caret at the host's place, inverting white";
}

TEST_F(ZlcGeneric1, TheEightyFirstKeyOfARunResynchronisesAndTheSyncMarkEndsIt) {
  begin(0, {0, 0, 600, 40});
  for (int i = 0; i < 80; ++i) key('.', 0xBE);
  Generic1View v = view();
  ASSERT_EQ(v.chars, 80);
  EXPECT_FALSE(v.syncRequired);
  EXPECT_EQ(v.caret.left, 2 + 80 * advance('.'));
  key('.', 0xBE);
  v = view();
  EXPECT_TRUE(v.syncRequired);
  EXPECT_FALSE(v.protectedArea) << "the area is given back";
  EXPECT_EQ(v.syncMark, 80);
  EXPECT_EQ(v.localCharCount, 81);
  key('x');
  EXPECT_EQ(view().localCharCount, 82) << "while resynchronising keys are only pinged";
  EXPECT_EQ(view().chars, 80);
  ack(79);
  EXPECT_TRUE(view().syncRequired);
  ack(1);  // the sync mark goes from 1 to 0: removed at once, without the wait
  v = view();
  EXPECT_EQ(v.chars, 0);
  EXPECT_FALSE(v.locked);
  EXPECT_TRUE(v.syncRequired) << "two pings are still out";
  ack(2);
  tick(200);
  EXPECT_FALSE(view().syncRequired);
  key('a');
  EXPECT_EQ(view().chars, 1) << "echo again";
}

TEST_F(ZlcGeneric1, RightAltPingsOnAnAltGrLayoutAndResynchronisesWithout) {
  struct Case {
    uint32_t attributes;
    bool sync;
  };
  for (const Case& c : {Case{1, false}, Case{0, true}}) {
    SCOPED_TRACE(c.attributes);
    begin(0);
    uint32_t word = c.attributes;
    procs()->stdHook(Zlc_generic1Context(), 4, &word);
    // Start and Stop leave the typed characters to the next echo removal.
    int32_t typed = view().chars;
    key(0, 165);
    Generic1View v = view();
    EXPECT_EQ(v.syncRequired, c.sync);
    EXPECT_EQ(v.localCharCount, 1);
    EXPECT_EQ(pings(), 1u);
    EXPECT_EQ(v.chars, typed) << "nothing drawn";
    if (!c.sync) {
      // The AltGr character that follows finds no protected area: it resynchronises.
      key(u'@', 0x51);
      EXPECT_TRUE(view().syncRequired);
      EXPECT_EQ(view().chars, typed + 1);
    }
    send(packet(0x84, {kProvider, 0, 0, 0}));
    zlctest::drain();
  }
}

TEST_F(ZlcGeneric1, FlagsShrinkTheFontAndMaskPasswordsOnTheScreen) {
  Bytes lf14 = loadFont(14);  // what 90 % of 16 pixels asks for
  zh::RenderedFont small = font_;
  loadFont(16);
  struct Case {
    uint32_t flags;
    uint16_t typed;
    uint16_t drawn;
    bool small;
  };
  const Case cases[] = {{0x30, 'k', 'k', true}, {0x01, 'k', '*', false}, {0x31, 'k', '*', true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    begin(c.flags);
    key(c.typed);
    const zh::Glyph& g = c.small ? small.glyphs[c.drawn - 0x20] : glyph(c.drawn);
    EXPECT_EQ(wrongCell(g, 2, 3, 0xFF8000), 0u);
    EXPECT_EQ(view().logFontHeight, -16) << "the stored font keeps its height";
    // A flags change takes effect at once, even during the echo.
    send(packet(0x85, zlctest::command(kProvider, 6, {0})));
    EXPECT_EQ(view().flags, 0u);
    send(packet(0x84, {kProvider, 0, 0, 0}));
    paintScreen(0x01FFFFFF);
  }
}

TEST_F(ZlcGeneric1, CommandsShorterThanTheirFieldsAndCustomCaretsPastTheirBytesAreRefused) {
  begin(0);
  struct Case {
    Bytes payload;
    int32_t answer;
  };
  const Case cases[] = {
      {{kProvider, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1},  // 21 of 22
      {{kProvider, 3, 0, 0, 0}, -1},
      {{kProvider, 4, 1, 2, 3, 4, 5, 6, 7}, -1},
      {{kProvider, 6, 1, 0, 0}, -1},
      {{kProvider, 9}, -1},
      {{kProvider}, -1},
      {{kProvider, 2}, 0},
  };
  void* context = Zlc_generic1Context();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.payload));
    EXPECT_EQ(procs()->data(context, c.payload.data(), uint16_t(c.payload.size())), c.answer);
  }
  EXPECT_FALSE(view().caretVisible) << "command 2 destroyed the caret";

  // Custom caret rows: the k-th packet row is stored as row height - 1 - k;
  // rows the byte count or the payload do not hold refuse the packet.
  auto custom = [&](uint16_t w, uint16_t h, uint16_t bytes, size_t rowsSent) {
    Bytes p{kProvider, 5};
    for (uint16_t v : {w, h, bytes}) p.insert(p.end(), {uint8_t(v), uint8_t(v >> 8)});
    for (size_t k = 0; k < rowsSent; ++k) p.insert(p.end(), {uint8_t(0xA0 + k), uint8_t(k), 0xEE, 0xEE});
    send(packet(0x85, p));
    return view();
  };
  Generic1View v = custom(16, 3, 12, 3);
  EXPECT_EQ(v.customRows, (std::vector<uint16_t>{0x02A2, 0x01A1, 0x00A0}));
  EXPECT_EQ(custom(16, 3, 8, 3).customBytes, 0) << "a byte count short of the rows";
  EXPECT_EQ(custom(16, 3, 12, 2).customBytes, 0) << "a payload short of its byte count";
  EXPECT_EQ(custom(16, 1000, 4000, 3).customBytes, 0);
  EXPECT_EQ(custom(16, 2, 0, 2).customBytes, 0);
  // A row's pixels are its word's low 16 bits: a wider caret's bitmap would
  // read each row past the stored bytes.
  EXPECT_EQ(custom(17, 3, 12, 3).customBytes, 0) << "wider than a row";
  EXPECT_EQ(custom(1024, 3, 12, 3).customBytes, 0) << "a 128-byte row";
  // A type-2 caret takes the custom size and is drawn from its rows.
  custom(16, 3, 12, 3);
  caret(4, 5, 2);
  v = view();
  EXPECT_EQ(v.caretType, 2u);
  EXPECT_EQ(v.caret.right - v.caret.left, 16);
  EXPECT_EQ(v.caret.bottom - v.caret.top, 3);
}

TEST_F(ZlcGeneric1, TypedCharactersOfAPasswordFieldNeverReachTheTrace) {
  ASSERT_EQ(KbdSetMode(3), 0);
  Eng_setKeyboardLayout(0x409);
  ASSERT_TRUE(Ae_Trace_StartBuffer({}));
  begin(0x01);
  // Characters whose code units stand out in the records: no glyph is cached
  // for them, so the echo resynchronises, and traces on every path.
  const uint16_t typed[] = {0x4E2D, 0x6587, 0x5BC6};
  for (uint16_t ch : typed) {
    uint8_t e[6] = {0, uint8_t(ch), uint8_t(ch >> 8), 1, uint8_t(ch), uint8_t(ch >> 8)};
    WdKeyRecord r{2, e, 1};
    WdUnicodeHook(nullptr, nullptr, &r);
  }
  EXPECT_GE(view().localCharCount, 1) << "the keys went through the echo";
  enginetest::TraceDump d = enginetest::collect();
  Ae_Trace_StopBuffer();
  ASSERT_FALSE(d.records.empty()) << "the echo traced";
  for (const auto& r : d.records) {
    for (uint16_t ch : typed) {
      const uint8_t needle[2] = {uint8_t(ch), uint8_t(ch >> 8)};
      EXPECT_EQ(std::search(r.payload.begin(), r.payload.end(), needle, needle + 2), r.payload.end())
          << "record " << r.id << " carries 0x" << std::hex << ch;
    }
  }
}

}  // namespace
