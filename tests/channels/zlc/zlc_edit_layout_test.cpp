// Laying out and drawing the echo's edit line on the session screen: the
// right edge, alignment, empty lines, tab widths, cells that fit a width,
// the view of a scrolling control, and wrap truncation.

#include "zlc_edit_fixture.h"

namespace {

using zlctest::Bytes;
using zlctest::EditEcho;
using zlctest::kAdvance;

class ZlcEditLayout : public EditEcho {
 protected:
  // A live text of `n` cells: 'x' everywhere, a space where `space(i)`.
  std::u16string pattern(uint32_t n, uint32_t spaceEvery) {
    std::u16string s;
    for (uint32_t i = 0; i < n; ++i) s.push_back(spaceEvery && i % spaceEvery == 0 ? u' ' : u'x');
    return s;
  }
  int32_t show(uint32_t cells) { return ZLCEditShowLine(ip(), cells, GetLineBase(ip()), false, false); }
};
using ZlcHScroll = ZlcEditLayout;

TEST_F(ZlcEditLayout, ACellEndingOnTheRightEdgeIsDrawnAndOnePixelMoreDoesNotFit) {
  begin();  // 200 pixels wide
  data(textRecord(pattern(20, 0), 0, 20, 20));
  ASSERT_EQ(show(20), 0);
  EXPECT_EQ(inked(2, 20), std::string(20, '#')) << "the twentieth cell ends on the edge";
  EXPECT_EQ(ip()->fLineShown, 1u);
  EXPECT_EQ(ip()->LastLineRect.top, 2 + zlctest::kAscent - zlctest::kAscent);
  EXPECT_EQ(ip()->LastLineRect.bottom, 2 + zlctest::kAscent + zlctest::kDescent);
  EXPECT_EQ(ip()->fUpdateLocked, 1u) << "the first local drawing locks the control";
  ip()->TextInfo.CaretError = 1;
  EXPECT_EQ(show(20), kEditNoFit);
  EXPECT_EQ(ip()->fLineShown, 0u);
  // A line that does not fit a control that may not scroll: 10000 from the layout.
  data(textRecord(pattern(21, 0), 0, 0, 0));
  ZLCEditPingTimerProc(ip());
  int32_t xs = 0;
  EXPECT_EQ(ComputeLineAttributes(ip(), &ip()->TextInfo, &xs, nullptr, nullptr), kEditNoFit);
}

TEST_F(ZlcEditLayout, AlignmentOffsetsTheLineAndTheCaret) {
  begin();
  struct Case {
    uint32_t flags;
    uint16_t start, finish;
    uint32_t activeEnd;
    int32_t xStart, xCaret;
  };
  const Case cases[] = {
      {0x4, 2, 2, 99999, 75, 95},        // centred: (200 - 50) / 2
      {0x8, 2, 2, 99999, 150, 170},      // right-aligned
      {0x0, 1, 3, 99999, 0, 30},     // an unknown end takes the finish
      {0x80, 1, 3, 1, 0, 10},        // the caret at the start
      {0x100, 1, 3, 2, 0, 30},       // at the finish
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
    data(textRecord(u"hello", c.flags, c.start, c.finish));
    EXPECT_EQ(ip()->ActiveEnd, c.activeEnd);
    int32_t xs = -1, xc = -1;
    GraphRect line{};
    ASSERT_EQ(ComputeLineAttributes(ip(), &ip()->TextInfo, &xs, &line, &xc), 0);
    EXPECT_EQ(xs, c.xStart);
    EXPECT_EQ(xc, c.xCaret);
    EXPECT_EQ(line.top, -zlctest::kAscent);
    EXPECT_EQ(line.bottom, zlctest::kDescent);
  }
  // The centred line on the screen starts at 75.
  data(textRecord(u"hello", 0x4, 5, 5));
  ASSERT_EQ(show(5), 0);
  EXPECT_FALSE(inkAt(65, 2));
  EXPECT_TRUE(inkAt(75, 2));
  EXPECT_TRUE(inkAt(115, 2));
  EXPECT_FALSE(inkAt(125, 2));
}

TEST_F(ZlcEditLayout, AnEmptyLineIsDrawnInTheCaretsRowsAndSelectionsInTheirColours) {
  begin();
  caret(0, 14);
  data(textRecord(u"", 0, 0, 0));
  ASSERT_EQ(show(0), 0);
  EXPECT_EQ(ip()->LastLineRect.top, 14);
  EXPECT_EQ(ip()->LastLineRect.bottom, 14 + zlctest::kAscent + zlctest::kDescent);
  EXPECT_EQ(ip()->fLineShown, 1u);
  // A selection is drawn on the selection's background (blue here).
  ZLCEditPingTimerProc(ip());
  data(textRecord(u"abcd", 0x100, 1, 3));
  ASSERT_EQ(show(4), 0);
  EXPECT_EQ(pixel(sx(10 + 5), sy(14 + 1)), 0x0000FFu) << "selected cell background";
  EXPECT_EQ(pixel(sx(0 + 5), sy(14 + 1)), 0xFFFFFFu);
  EXPECT_EQ(pixel(sx(30 + 5), sy(14 + 1)), 0xFFFFFFu);
  // CutText removes the selection whichever end is higher.
  EditTextInfo t = ip()->TextInfo;
  std::swap(t.start, t.finish);
  CutText(&t);
  EXPECT_EQ(t.szEditTxt, 2u);
  EXPECT_EQ(t.start, 1u);
  EXPECT_EQ(t.finish, 1u);
  EXPECT_EQ(t.pEditTxt[1].wch, u'd');
}

TEST_F(ZlcEditLayout, TabWidthsComeFromTheHostsStopsAndTheDefaultGrid) {
  begin();
  struct Case {
    std::vector<uint32_t> stops;
    uint16_t defWidth;
    uint32_t x;
    bool ok;
    uint32_t width;
  };
  const Case cases[] = {
      {{100}, 32, 100, true, 28},  // on a stop: to the next, 128
      {{100}, 32, 101, true, 27},
      {{100}, 32, 0, true, 100},
      {{10, 20}, 32, 25, true, 39},  // the default grid goes on at 64
      {{}, 0, 0, true, 0},          // every grid position 0
      {{}, 0, 5, false, 0},
      {{}, 10, 390, true, 0},       // the 40th position: width 0
      {{}, 10, 391, false, 0},
      {{}, 32, 40, true, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stops.size() << " stops, default " << c.defWidth << ", x " << c.x);
    Bytes p = record(8, zlctest::le16s({uint16_t(c.stops.size()), 12, c.defWidth, 0}));
    p.push_back(0);
    p.push_back(0);
    for (uint32_t s : c.stops) {
      Bytes w = words({s});
      p.insert(p.end(), w.begin(), w.end());
    }
    data(p);
    uint32_t width = 0xDEAD;
    EXPECT_EQ(GetTabWidthEdit(ip(), c.x, &width), c.ok);
    if (c.ok) {
      EXPECT_EQ(width, c.width);
    }
  }
  // More than 32 stops, or stops past the record, are refused; the last record stays.
  data(tabRecord({}, 32));
  std::vector<uint32_t> many(33, 8);
  Bytes p = record(8, zlctest::le16s({33, 12, 16, 0}));
  p.push_back(0);
  p.push_back(0);
  for (uint32_t s : many) {
    Bytes w = words({s});
    p.insert(p.end(), w.begin(), w.end());
  }
  data(p);
  EXPECT_EQ(ip()->TabInfo.DefTabWidth, 32u);
  data(tabRecord({100}, 16, 0, 2));
  EXPECT_EQ(ip()->TabInfo.DefTabWidth, 32u);
  // A tab in the line takes its width from the grid.
  data(tabRecord({100}, 32));
  data(textRecord(u"ab\tc", 0, 4, 4));
  int32_t xs = 0, xc = 0;
  ASSERT_EQ(ComputeLineAttributes(ip(), &ip()->TextInfo, &xs, nullptr, &xc), 0);
  EXPECT_EQ(xc, 110) << "a, b, the tab to 100, c";
}

TEST_F(ZlcEditLayout, CellsThatFitAWidthAndWrapTruncation) {
  begin();
  data(textRecord(u"abcdefghij", 0, 0, 0));
  const EditCell* cells = ip()->TextInfo.pEditTxt;
  struct Fit {
    uint32_t cch;
    int32_t width;
    int32_t want;
  };
  const Fit fits[] = {{10, 9, 0}, {10, 10, 1}, {10, 25, 2}, {10, 100, 10}, {10, 1000, 10}, {0, 50, 0}, {5, -3, 0}};
  for (const Fit& f : fits) {
    SCOPED_TRACE(testing::Message() << f.cch << " cells in " << f.width);
    EXPECT_EQ(CountCharsInWidth(ip(), cells, f.cch, f.width), f.want);
  }
  // Passwords are counted by one division; a password glyph without an
  // advance is a failure, not a division by zero.
  data(textRecord(u"abcd", 0x10, 0, 0, 0, 'x'));
  EXPECT_EQ(CountCharsInWidth(ip(), ip()->TextInfo.pEditTxt, 4, 35), 3);
  Bytes zero = loadFixedFont('#', "Zero");
  ZLCEditSetFont(ip(), zero.data());
  data(textRecord(u"abcd", 0x10, 0, 0, 0, '#'));
  EXPECT_EQ(CountCharsInWidth(ip(), ip()->TextInfo.pEditTxt, 4, 35), -1);

  struct Cut {
    uint32_t code;
    std::u16string line;
    int32_t rc;
    std::u16string kept, carried;
  };
  const Cut cuts[] = {
      {3, u"abc def", 1, u"abc ", u"def"},  {3, u"abc ", 1, u"abc", u" "},
      {3, u"abcdef", 1, u"abcde", u"f"},    {2, u"abc\t", 1, u"abc", u"\t"},
      {2, u"abc ", 0, u"abc", u""},         {1, u"ab cd", 1, u"ab ", u"cd"},
      {2, u"ab\tcd", 1, u"ab", u"\tcd"},    {2, u"\tabc", 1, u"\tab", u"c"},
      {1, u"abcd", 1, u"", u"abcd"},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " «" << std::string(c.line.begin(), c.line.end()) << "»");
    std::vector<EditCell> line(c.line.size()), carry(c.line.size() + 1);
    for (size_t i = 0; i < c.line.size(); ++i) line[i].wch = c.line[i];
    uint32_t n = uint32_t(line.size()), carried = 99;
    EXPECT_EQ(TruncateLine(c.code, line.data(), &n, carry.data(), &carried), c.rc);
    std::u16string kept, moved;
    for (uint32_t i = 0; i < n; ++i) kept.push_back(char16_t(line[i].wch));
    for (uint32_t i = 0; i < carried; ++i) moved.push_back(char16_t(carry[i].wch));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), std::string(c.kept.begin(), c.kept.end()));
    EXPECT_EQ(std::string(moved.begin(), moved.end()), std::string(c.carried.begin(), c.carried.end()));
  }
  uint32_t n = 1, carried = 0;
  EditCell one{};
  EXPECT_EQ(TruncateLine(3, nullptr, &n, &one, &carried), 2);
  EXPECT_EQ(TruncateLine(4, &one, &n, &one, &carried), 2);
  EXPECT_EQ(n, 1u);
}

TEST_F(ZlcHScroll, TypingPastTheRightEdgeShowsThreeQuartersBeforeTheCaretAndHomeBringsCellZeroBack) {
  begin(0x80, {20, 10, 120, 40});  // 100 pixels, scrolling
  // 30 cells, a space at every fourth; a character just typed at 12.
  data(textRecord(pattern(30, 4), 0x80, 12, 12));
  ip()->CaretInfo.left = 0;
  ASSERT_EQ(ZLCEditShowLineWithHScroll(ip(), GetLineBase(ip()), true, true), 0);
  EXPECT_EQ(ip()->TextInfo.ScreenStartIndex, 6u);
  EXPECT_EQ(ip()->TextInfo.ScrollOffset, 60u);
  EXPECT_EQ(inked(2, 10), "##.###.###") << "cells 6 to 15 from the control's left edge";
  EXPECT_EQ(ip()->CaretInfo.left, 70) << "cell 12 is the seventh shown, the caret after it";
  // Home: the caret is left of the view, which comes back to cell 0.
  ip()->TextInfo.start = ip()->TextInfo.finish = 0;
  ASSERT_EQ(ZLCEditShowLineWithHScroll(ip(), GetLineBase(ip()), false, true), 0);
  EXPECT_EQ(ip()->TextInfo.ScreenStartIndex, 0u);
  EXPECT_EQ(ip()->TextInfo.ScrollOffset, 0u);
  EXPECT_EQ(inked(2, 10), ".###.###.#");
  // Near the end the view never passes the end of the text.
  ip()->TextInfo.start = ip()->TextInfo.finish = 29;
  ASSERT_EQ(ZLCEditShowLineWithHScroll(ip(), GetLineBase(ip()), true, true), 0);
  EXPECT_EQ(ip()->TextInfo.ScreenStartIndex, 20u);
  // A caret at the view's left edge scrolls back a quarter of a screen.
  ip()->TextInfo.start = ip()->TextInfo.finish = 20;
  ASSERT_EQ(ZLCEditShowLineWithHScroll(ip(), GetLineBase(ip()), false, true), 0);
  EXPECT_EQ(ip()->TextInfo.ScreenStartIndex, 18u) << "25 pixels hold two cells";
}

TEST_F(ZlcHScroll, ARichEditViewFollowsTheCaretInPixels) {
  begin(0x80, {20, 10, 120, 40}, 3);
  data(textRecord(pattern(15, 0), 0x80, 14, 14));
  Bytes run(108, 0);
  std::copy(lf_.begin(), lf_.end(), run.begin());
  base::storeLe16(run.data() + 104, 14);
  Bytes attrs = record(10, {1, 0, 6, 0});
  attrs.insert(attrs.end(), run.begin(), run.end());
  data(attrs);
  ASSERT_EQ(live().size(), 15u);
  ASSERT_EQ(ZLCEditShowLineWithHScroll(ip(), GetLineBase(ip()), false, true), 0);
  EXPECT_EQ(ip()->CaretInfo.right, 100) << "the caret at 140 brought to the right edge";
  EXPECT_EQ(ip()->TextInfo.ScrollOffset, 42u) << "140 + 2 - 100";
  EXPECT_EQ(ip()->CaretInfo.left, 98);
}

}  // namespace
