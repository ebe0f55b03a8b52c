// The edit processor's keystroke echo on the session screen: the line's
// cells and growth, limits that hand the key to the host, overwrite, Enter
// in a multi-line control, the run of locally handled keys, tabs with their
// rules, the pings and the resynchronisation delay, and embedded objects.

#include "zlc_edit_fixture.h"

namespace {

using zlctest::Bytes;
using zlctest::EditEcho;
using zlctest::kAdvance;

class ZlcKeystroke : public EditEcho {};

TEST_F(ZlcKeystroke, TheFirstCharacterAllocatesEightyCellsAndTheEightiethGrowsThemToNinety) {
  begin(0x80);
  key('a');
  EXPECT_EQ(ip()->TextInfo.szMalloc, 80u);
  EXPECT_EQ(live(), u"a");
  EXPECT_EQ(inked(2, 3), "#..") << "one cell drawn at the caret";
  EXPECT_EQ(ip()->CaretInfo.left, kAdvance) << "the caret moved by its advance";
  EXPECT_EQ(ip()->TextInfo.start, 1u);
  for (int i = 1; i < 79; ++i) key('b');
  EXPECT_EQ(ip()->TextInfo.szEditTxt, 79u);
  EXPECT_EQ(ip()->TextInfo.szMalloc, 80u);
  key('c');
  EXPECT_EQ(ip()->TextInfo.szEditTxt, 80u);
  EXPECT_EQ(ip()->TextInfo.szMalloc, 90u);
  EXPECT_EQ(ip()->fSyncRequired, 0u);
  EXPECT_EQ(ip()->nLocalCharCount, 80);
}

TEST_F(ZlcKeystroke, AFullLineOrTheTextLimitHandsTheKeyOver) {
  struct Case {
    uint32_t cells;
    uint16_t limit;
    bool echoed;
  };
  const Case cases[] = {{19998, 0, true}, {19999, 0, false}, {5, 5, false}, {4, 5, true}, {5, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cells << " cells, limit " << c.limit);
    begin(0x80);
    // Longer than a channel packet holds: straight to the processor.
    Bytes text = textRecord(std::u16string(c.cells, u'x'), 0, uint16_t(c.cells), uint16_t(c.cells), c.limit);
    ASSERT_EQ(ZLCIPData_Edit(ip(), text.data(), uint16_t(text.size())), 0);
    ASSERT_EQ(ip()->TextInfo.szEditTxt, c.cells);
    key('y');
    EXPECT_EQ(ip()->TextInfo.szEditTxt, c.echoed ? c.cells + 1 : c.cells);
    EXPECT_EQ(ip()->fSyncRequired, c.echoed ? 0u : 1u);
    EXPECT_EQ(ip()->nLocalCharCount, 1) << "either way one ping";
  }
}

TEST_F(ZlcKeystroke, OverwriteReplacesTheCellAtTheCaretAndAppendsAtTheEnd) {
  begin();
  data(textRecord(u"abc", 0x4000 | 0x80, 1, 1));
  caret(kAdvance);
  key('x');
  EXPECT_EQ(live(), u"axc");
  key('y');
  EXPECT_EQ(live(), u"axy");
  key('z');
  EXPECT_EQ(live(), u"axyz");
  EXPECT_EQ(inked(2, 5), "####.");
  // Typing over a selection cuts it first and places the caret from the layout.
  begin();
  data(textRecord(u"abcdef", 0x80, 1, 4));
  caret(kAdvance);
  key('Q');
  EXPECT_EQ(live(), u"aQef");
  EXPECT_EQ(ip()->CaretInfo.left, 2 * kAdvance);
}

TEST_F(ZlcKeystroke, EnterMovesToTheNextRowOrScrollsTheLinesAboveOnTheLastOne) {
  struct Case {
    int32_t caretTop;
    int32_t inkTopAfter;  // where the typed line's ink is after Enter
    int32_t caretTopAfter;
  };
  const Case cases[] = {{2, 2, 18}, {22, 6, 22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "caret row at " << c.caretTop);
    paintScreen(0x01FFFFFF);
    begin(0x4, {20, 10, 220, 50});  // 40 rows high, multi-line
    caret(0, c.caretTop);
    type(u"ab");
    ASSERT_EQ(inked(c.caretTop, 3), "##.");
    vkey(13);
    EXPECT_EQ(ip()->fSyncRequired, 0u) << "echoed";
    EXPECT_EQ(live(), u"");
    EXPECT_EQ(ip()->CaretInfo.top, c.caretTopAfter);
    EXPECT_EQ(ip()->CaretInfo.left, 0);
    EXPECT_EQ(inked(c.inkTopAfter, 3), "##.");
    if (c.inkTopAfter != c.caretTop) {
      EXPECT_EQ(inked(c.caretTop, 3), "...") << "the row was moved up";
    }
    ack(int(ip()->nLocalCharCount));
    tick(800);
  }
  // A single-line control leaves Enter to the host.
  begin();
  vkey(13);
  EXPECT_EQ(ip()->fSyncRequired, 1u);
}

TEST_F(ZlcKeystroke, AFullLineOfAMultiLineControlWrapsItsLastWordToTheNextRow) {
  begin(0x4, {20, 10, 120, 50});  // 100 pixels wide, 40 high
  type(u"abcd efghi");
  ASSERT_EQ(inked(2, 10), "####.#####");
  key('j');
  EXPECT_EQ(ip()->fSyncRequired, 0u);
  EXPECT_EQ(live(), u"efghij") << "the last word went to the next line";
  EXPECT_EQ(ip()->TextInfo.start, 6u);
  EXPECT_EQ(ip()->CaretInfo.top, 18);
  EXPECT_EQ(inked(2, 10), "####......") << "the first row keeps the line up to its space";
  EXPECT_EQ(inked(18, 7), "######.");
}

TEST_F(ZlcKeystroke, AWrapCarryingMoreThanTwoHundredCellsIsTheHosts) {
  struct Case {
    uint16_t cells;
    uint32_t after;  // cells in the model after the key
    bool handedOver;
  };
  // A rich-edit line without a space that fills its control moves whole to
  // the next line when a key is typed at its end.
  const Case cases[] = {{199, 200, false}, {200, 201, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cells);
    begin(0x4, {20, 10, 20 + kAdvance * c.cells, 50}, 3);
    data(textRecord(std::u16string(c.cells, u'x'), 0x80, c.cells, c.cells));
    Bytes run(108, 0);
    std::copy(lf_.begin(), lf_.end(), run.begin());
    base::storeLe16(run.data() + 104, uint16_t(c.cells - 1));
    Bytes attrs = record(10, {1, 0, 6, 0});
    attrs.insert(attrs.end(), run.begin(), run.end());
    data(attrs);
    ASSERT_EQ(live().size(), c.cells);
    key('y');
    EXPECT_EQ(ip()->TextInfo.szEditTxt, c.after);
    EXPECT_EQ(ip()->fSyncRequired, 1u) << "either way the long line cannot be drawn";
    EXPECT_EQ(ip()->TextInfo.start, c.handedOver ? uint32_t(c.cells) : c.after)
        << (c.handedOver ? "nothing carried" : "carried to the next line");
  }
}

TEST_F(ZlcKeystroke, TheThousandthLocalKeyIsDrawnAndTheNextHandedOver) {
  begin();
  type(u"ab");
  for (int i = 0; i < 998; ++i) {
    vkey(i % 2 ? 39 : 37);
    if (i % 100 == 0) zlctest::drain();
  }
  EXPECT_EQ(ip()->nNumberOfChars, 1000u);
  EXPECT_EQ(ip()->fSyncRequired, 0u);
  EXPECT_EQ(ip()->TextInfo.start, 2u);
  vkey(37);
  EXPECT_EQ(ip()->fSyncRequired, 1u);
  EXPECT_EQ(ip()->TextInfo.start, 1u) << "the model moved, the key still went to the host";
  key('z');
  EXPECT_EQ(live(), u"ab") << "while waiting nothing is echoed";
}

TEST_F(ZlcKeystroke, PingsCountUntilTheHostCatchesUp) {
  begin();
  // Three keys echoed, then one handed over: the third answer resynchronises
  // at once and the wait goes on; the fourth clears it.
  type(u"abc");
  vkey(27);
  EXPECT_EQ(ip()->nLockedLevel, 3);
  EXPECT_EQ(ip()->nLocalCharCount, 4);
  EXPECT_EQ(pings(), 4u);
  for (const auto& q : zlctest::queued()) EXPECT_EQ(q.payload, (Bytes{zlctest::kEditProvider, 0, 0, 0}));
  ack(2);
  EXPECT_EQ(ip()->fUpdateLocked, 1u);
  EXPECT_TRUE(inkAt(0, 2)) << "the echo stays while pings are out";
  ack(1);
  EXPECT_EQ(ip()->fUpdateLocked, 0u) << "resynchronised on the third answer";
  EXPECT_EQ(ip()->hExclusionDC, nullptr);
  EXPECT_EQ(ip()->fSyncRequired, 1u);
  ack(1);
  EXPECT_EQ(ip()->fSyncRequired, 0u);
  // Queries: a stopped processor answers only whether it is active.
  uint32_t active = 7;
  EXPECT_EQ(ZLCIPQuery_Edit(ip(), 1, &active), 0);
  EXPECT_EQ(active, 1u);
  EXPECT_EQ(ZLCIPQuery_Edit(ip(), 9, &active), 4);
  zlctest::send(zlctest::packet(0x84, {zlctest::kEditProvider, 0, 0, 0}));
  int32_t r[4];
  EXPECT_EQ(ZLCIPQuery_Edit(ip(), 2, r), -1);
  EXPECT_EQ(ZLCIPQuery_Edit(ip(), 1, &active), 0);
  EXPECT_EQ(active, 0u);
}

TEST_F(ZlcKeystroke, TwentyFiveKeysWaitSixHundredMillisecondsAndAKeyStopsTheWait) {
  begin(0, {20, 10, 320, 40});
  for (int i = 0; i < 25; ++i) key('k');
  ack(25);
  ASSERT_NE(ip()->hPingTimer, nullptr);
  tick(599);
  EXPECT_EQ(ip()->fUpdateLocked, 1u);
  key('k');
  EXPECT_EQ(ip()->hPingTimer, nullptr) << "a keystroke stops the timer";
  tick(10);
  EXPECT_EQ(ip()->fUpdateLocked, 1u);
  ack(1);
  tick(599);
  EXPECT_EQ(ip()->fUpdateLocked, 1u);
  tick(1);
  EXPECT_EQ(ip()->fUpdateLocked, 0u);
  EXPECT_EQ(ip()->nNumberOfChars, 0u);
  // A few keys wait 200 ms.
  begin(0, {20, 10, 320, 40});
  key('k');
  ack(1);
  tick(199);
  EXPECT_EQ(ip()->fUpdateLocked, 1u);
  tick(1);
  EXPECT_EQ(ip()->fUpdateLocked, 0u);
}

TEST_F(ZlcKeystroke, TabsFollowTheHostsRulesAndCtrl) {
  loadLayout(0x409, "us");
  struct Case {
    uint8_t rules;
    bool ctrl, shift;
    bool echoed;
  };
  const Case cases[] = {{0, false, false, true}, {0, false, true, false}, {4, false, false, false},
                        {4, true, false, true},  {1, true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rules " << int(c.rules) << (c.ctrl ? " Ctrl" : "") << (c.shift ? " Shift" : ""));
    begin();
    data(tabRecord({}, 32, c.rules));
    if (c.ctrl) scan(0x1D);
    if (c.shift) scan(0x2A);
    vkey(9);
    if (c.ctrl) scan(0x9D);
    if (c.shift) scan(0xAA);
    EXPECT_EQ(live(), c.echoed ? u"\t" : u"");
    EXPECT_EQ(ip()->fSyncRequired, c.echoed ? 0u : 1u);
  }
  // Ctrl with a character is the host's; Ctrl+Right moves by words.
  begin();
  data(textRecord(u"abc def", 0x80, 0, 0));
  scan(0x1D);
  key('a');
  EXPECT_EQ(ip()->fSyncRequired, 1u);
  begin();
  data(textRecord(u"abc def", 0x80, 0, 0));
  scan(0x1D);
  vkey(39);
  scan(0x9D);
  EXPECT_EQ(ip()->TextInfo.start, 4u);
  EXPECT_EQ(ip()->fSyncRequired, 0u);
}

TEST_F(ZlcKeystroke, EmbeddedObjectsTakeTheirPlacesOnTheLine) {
  begin(0, {20, 10, 220, 40}, 3);  // a rich edit
  data(textRecord(u"?a?b", 0, 4, 4));
  Bytes run(108, 0);
  std::copy(lf_.begin(), lf_.end(), run.begin());
  base::storeLe16(run.data() + 104, 3);
  Bytes attrs = record(10, {1, 0, 6, 0});
  attrs.insert(attrs.end(), run.begin(), run.end());
  data(attrs);
  ASSERT_EQ(live(), u"?a?b");
  data(objectRecord({{0, 8, 6, 0}, {2, 12, 6, 1}}));
  ASSERT_EQ(ip()->fObjectInfoReady, 1u);
  const EditObject* o = ip()->ObjectInfo.objects;
  EXPECT_EQ(live()[0], u'\0');
  EXPECT_EQ(live()[2], u'\0');
  EXPECT_EQ(o[0].x, 0);
  EXPECT_EQ(o[1].x, 8 + kAdvance) << "the first object's width and a character's advance";
  int32_t base = 2 + zlctest::kAscent;
  EXPECT_EQ(o[0].y, base - 6) << "on the baseline";
  EXPECT_EQ(o[1].y, base + zlctest::kDescent - 6) << "on the line's bottom, 4 pixels lower";
  EXPECT_NE(o[0].hDC, nullptr);
  EXPECT_NE(o[1].hBitmap, nullptr);
  int32_t xc = 0;
  ASSERT_EQ(ComputeLineAttributes(ip(), &ip()->TextInfo, nullptr, nullptr, &xc), 0);
  EXPECT_EQ(xc, 8 + 10 + 12 + 10);
  // More than 50 objects, or a placeholder past the cells: refused, dropped.
  std::vector<Object> many(51, Object{0, 4, 4, 0});
  data(objectRecord(many));
  EXPECT_EQ(ip()->ObjectInfo.count, 2u);
  data(objectRecord({{1, 4, 4, 0}, {5000, 4, 4, 0}}));
  EXPECT_EQ(ip()->ObjectInfo.count, 2u);
  EXPECT_EQ(live(), (std::u16string{u'\0', u'\0', u'\0', u'b'})) << "only the placeholder inside the cells";
  // Typed next to an object, the line is drawn with the object's picture in its place.
  ip()->TextInfo.start = ip()->TextInfo.finish = 4;
  caret(8 + 10 + 12 + 10);
  key('c');
  EXPECT_EQ(live().size(), 5u);
  EXPECT_EQ(ip()->fSyncRequired, 0u);
}

}  // namespace
