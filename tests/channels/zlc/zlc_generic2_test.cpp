// Generic2 on the session screen: the local line in its 300 x 55 echo
// window below the host's caret, the boundary that drops leading cells,
// line edits, the keys that only ping, the destroy-caret delay, and starts
// and commands shorter than their fields.

#include "channels/zlc/generic2/zlc_generic2.h"
#include "zlc_edit_fixture.h"

namespace {

using zlctest::Bytes;
using zlctest::EditEcho;
using zlctest::packet;
using zlctest::send;

constexpr uint8_t kProvider = 4;

// Generic2's own font: height 15, weight 400, quality 1.
Bytes generic2LogFont() {
  Bytes lf(92, 0);
  base::storeLe32(lf.data(), 15);
  base::storeLe32(lf.data() + 16, 400);
  lf[26] = 1;
  return lf;
}

class ZlcGeneric2 : public EditEcho {
 protected:
  void SetUp() override {
    EditEcho::SetUp();
    loadFixedFontFor(generic2LogFont(), zero_);
  }
  static Bytes start(uint32_t flags, GraphRect caret, uint8_t visible = 1, uint16_t length = 49) {
    Bytes p(length, 0);
    p[0] = kProvider;
    base::storeLe16(p.data() + 2, 6);
    base::storeLe32(p.data() + 4, flags);
    base::storeLe32(p.data() + 12, 0x409);
    base::storeLe32(p.data() + 16, 0x409);
    if (length >= 48)
      for (int i = 0; i < 4; ++i)
        base::storeLe32(p.data() + 32 + 4 * i, uint32_t((&caret.left)[i]));
    if (length >= 49) p[48] = visible;
    return p;
  }
  void begin2(uint32_t flags = 0) {
    send(packet(0x83, start(flags, caret_)));
    ASSERT_EQ(Zlc_engineView().activeIpId, 6u);
    zlctest::drain();
  }
  Generic2View view() { return Generic2_view(Zlc_generic2Context()); }
  std::string text() {
    auto t = view().text;
    return std::string(t.begin(), t.end());
  }
  // Ink of cell i of the echo window on the session screen.
  bool screenInk(uint32_t i) {
    GraphRect at = view().placed;
    return pixel(at.left + 10 + 10 * int32_t(i) + 4, at.top + 5 + 6) == 0x000000;
  }
  void ack2() { send(packet(0x8C, {kProvider, 0, 0, 0})); }

  uint16_t zero_ = 0;
  GraphRect caret_{100, 100, 102, 115};
};

TEST_F(ZlcGeneric2, TwentySevenCellsFitAndTheTwentyEighthDropsTwo) {
  begin2();
  Generic2View v = view();
  EXPECT_TRUE(v.windowVisible);
  EXPECT_EQ(v.depth, 8) << "an 8-bit surface";
  for (int i = 0; i < 27; ++i) key('a' + i % 26);
  EXPECT_EQ(view().text.size(), 27u);
  EXPECT_EQ(zlctest::queuedOf(0x8B), 27u) << "every character pings";
  v = view();
  EXPECT_EQ(v.placed.left, 100);
  EXPECT_EQ(v.placed.top, 115) << "below the host's caret";
  EXPECT_TRUE(screenInk(0));
  EXPECT_TRUE(screenInk(26));
  EXPECT_FALSE(screenInk(27));
  EXPECT_EQ(pixel(v.placed.left + 2, v.placed.top + 2), 0xFFFFFFu) << "white behind the text";
  EXPECT_EQ(pixel(v.placed.left - 1, v.placed.top + 2), 0xFFFFFFu);
  key('Z');
  EXPECT_EQ(text(), "cdefghijklmnopqrstuvwxyzaZ") << "the two leading cells dropped";
  EXPECT_EQ(view().start, 26u);
  // Enter adds a space; keys the window has no use for send nothing.
  zlctest::drain();
  vkey(9);
  vkey(27);
  vkey(36);
  vkey(112);
  EXPECT_EQ(zlctest::queuedOf(0x8B), 0u);
  ZlcKeyEvent enter{1, 13, 13, 0};
  ZlcCallHooks(&enter);
  EXPECT_EQ(view().text.back(), u' ');
}

TEST_F(ZlcGeneric2, LineEditsUseTheRulesOfTheRichEditAndAMiddleInsertTrimsTheEnd) {
  begin2();
  for (char c : std::string("abc def")) key(uint16_t(c), c == ' ' ? 0x20 : 0);
  vkey(8);
  EXPECT_EQ(text(), "abc de");
  vkey(37);
  vkey(37);
  EXPECT_EQ(view().start, 4u);
  vkey(46);
  EXPECT_EQ(text(), "abc e");
  vkey(39);
  EXPECT_EQ(view().start, 5u);
  vkey(39);  // at the end: the selection collapses, nothing moves
  EXPECT_EQ(view().start, 5u);
  EXPECT_EQ(view().finish, 5u);
  EXPECT_EQ(zlctest::queuedOf(0x8B), 7u) << "line edits send no ping";
  // A full line: an insertion in the middle trims cells from the end.
  send(packet(0x83, start(0, caret_)));
  for (int i = 0; i < 27; ++i) key('a');
  for (int i = 0; i < 10; ++i) vkey(37);
  key('b');
  EXPECT_EQ(view().text.size(), 27u);
  EXPECT_EQ(view().start, 18u);
  // The password flag shows every character as a star.
  send(packet(0x83, start(1, caret_)));
  key('p');
  EXPECT_EQ(text(), "*");
}

TEST_F(ZlcGeneric2, AltCtrlAndTheAltKeysLeaveOnlyPings) {
  loadLayout(0x409, "us");
  struct Case {
    const char* what;
    uint8_t press, release;
    uint32_t vk;
  };
  const Case cases[] = {{"Alt+key", 0x38, 0xB8, 0}, {"Ctrl+key", 0x1D, 0x9D, 0}, {"left Alt", 0, 0, 164},
                        {"right Alt", 0, 0, 165}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    begin2();
    key('a');
    if (c.press) scan(c.press);
    if (c.vk)
      vkey(c.vk);
    else
      key('b');
    if (c.release) scan(c.release);
    EXPECT_TRUE(view().syncRequired);
    key('c');
    key('d');
    EXPECT_EQ(text(), "a") << "later characters only ping";
    EXPECT_EQ(view().pings, 4);
    EXPECT_EQ(zlctest::queuedOf(0x8B), 4u);
    ack2();
    EXPECT_EQ(view().pings, 3);
    EXPECT_TRUE(view().pingTimer) << "5 s after the last answer";
    tick(5000);
    EXPECT_FALSE(view().pingTimer);
    EXPECT_EQ(text(), "a") << "the timer leaves the line";
  }
}

TEST_F(ZlcGeneric2, ADestroyedCaretStaysReadyForTwoSeconds) {
  begin2();
  Bytes destroy{kProvider, 2};
  Bytes change{kProvider, 1};
  for (int32_t v : {120, 100, 122, 115}) {
    Bytes w(4);
    base::storeLe32(w.data(), uint32_t(v));
    change.insert(change.end(), w.begin(), w.end());
  }
  send(packet(0x85, destroy));
  EXPECT_FALSE(view().caretVisible);
  EXPECT_TRUE(view().caretReady);
  key('a');
  EXPECT_EQ(text(), "") << "no caret: nothing entered";
  tick(1500);
  send(packet(0x85, destroy));  // does not restart the timer
  tick(499);
  EXPECT_TRUE(view().caretReady);
  tick(1);
  EXPECT_FALSE(view().caretReady);
  // A change within the two seconds keeps it ready.
  send(packet(0x85, change));
  send(packet(0x85, destroy));
  tick(1000);
  send(packet(0x85, change));
  EXPECT_FALSE(view().destroyTimer);
  tick(2000);
  EXPECT_TRUE(view().caretReady);
  EXPECT_TRUE(view().caretVisible);
  EXPECT_EQ(view().caret.left, 120);
  key('q');
  EXPECT_EQ(text(), "q");
}

TEST_F(ZlcGeneric2, ShortStartsAndCommandsAreRefused) {
  send(packet(0x83, start(0, caret_, 1, 48)));
  EXPECT_EQ(Zlc_engineView().activeIpId, 0u) << "48 bytes: refused";
  begin2();
  void* ctx = Zlc_generic2Context();
  const ZlcIpProcTable* procs = nullptr;
  ZlcIpInitData init{32, 1, 0, 0, 0, 0, 0, 0, 1000, nullptr};
  ASSERT_EQ(ZLCIPLoad_Generic2(&init, &procs), 0);
  ZLCIPUnload_Generic2(init.context);
  Bytes shortChange(17, 0);
  shortChange[0] = kProvider;
  shortChange[1] = 1;
  EXPECT_EQ(procs->data(ctx, shortChange.data(), 17), -1);
  EXPECT_EQ(Generic2_view(ctx).caret.left, 100);
  Bytes other{kProvider, 3};
  EXPECT_EQ(procs->data(ctx, other.data(), 2), -1);
  EXPECT_EQ(procs->data(ctx, other.data(), 0), -1);
  uint32_t out[4];
  EXPECT_EQ(procs->query(ctx, 2, out), 4);
  EXPECT_EQ(procs->query(ctx, 6, out), 0);
  EXPECT_EQ(procs->stdHook(ctx, 0, nullptr), -1);
}

class ZlcGeneric2Zero : public ZlcGeneric2 {
 protected:
  void SetUp() override {
    zero_ = '~';
    ZlcGeneric2::SetUp();
  }
};

TEST_F(ZlcGeneric2Zero, CellsWithoutWidthFillTheLineToItsThousandthCellThenTheKeyGoesToTheHost) {
  begin2();
  for (int i = 0; i < 1000; ++i) {
    key('~', 0xC0);
    if (i % 100 == 0) zlctest::drain();
  }
  EXPECT_EQ(view().text.size(), 1000u);
  EXPECT_FALSE(view().syncRequired);
  key('~', 0xC0);
  EXPECT_EQ(view().text.size(), 1000u);
  EXPECT_TRUE(view().syncRequired) << "handed to the host";
}

}  // namespace
