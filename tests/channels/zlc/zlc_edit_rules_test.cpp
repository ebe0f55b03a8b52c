// The caret and deletion rules of the echo's edit line: word moves of each
// control kind and of the legacy single-line rule, selections and deletions,
// each as a table of text, start state and the state the host control
// would reach.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channels/zlc/edit/zlc_edit.h"

namespace {

std::vector<EditCell> cellsOf(const std::u16string& s) {
  std::vector<EditCell> v(s.size() + 1);
  for (size_t i = 0; i < s.size(); ++i) v[i].wch = s[i];
  return v;
}
std::u16string textOf(const std::vector<EditCell>& v, uint32_t n) {
  std::u16string s;
  for (uint32_t i = 0; i < n; ++i) s.push_back(char16_t(v[i].wch));
  return s;
}

// Control codes 1, 2, 3 and the legacy single-line rule, 0.
enum Op { Left, Right, Back, Del, Home, End };

struct State {
  std::u16string text;
  uint32_t start, finish, activeEnd;
  bool ok = true;
};

State apply(uint32_t code, Op op, bool ctrl, bool shift, State in) {
  auto cells = cellsOf(in.text);
  uint32_t sz = uint32_t(in.text.size());
  State out = in;
  bool ok = false;
  if (code == 0) {
    if (op == Left || op == Back)
      ok = ZLC_Adv_Edit_BackWithCtrlSingleLineLegacy(cells.data(), &sz, &out.start, &out.finish, shift, op == Back,
                                                    &out.activeEnd);
    else if (op == Right)
      ok = ZLC_Adv_Edit_ForwardWithCtrlSingleLineLegacy(cells.data(), sz, &out.start, &out.finish, shift,
                                                       &out.activeEnd);
  } else {
    switch (op) {
      case Left:
      case Back:
        ok = ZLC_Adv_Edit_MoveCaretBack(code, cells.data(), &sz, &out.start, &out.finish, ctrl, shift, op == Back,
                                        &out.activeEnd);
        break;
      case Right:
        ok = ZLC_Adv_Edit_MoveCaretForward(code, cells.data(), &sz, &out.start, &out.finish, ctrl, shift, false,
                                           &out.activeEnd);
        break;
      case Del:
        ok = DeleteKeyHandler(code, cells.data(), &sz, &out.start, &out.finish, ctrl, false, &out.activeEnd);
        break;
      case Home:
        ok = ProcessHomeKey(cells.data(), sz, &out.start, &out.finish, ctrl, shift, &out.activeEnd);
        break;
      case End:
        ok = ProcessEndKey(cells.data(), sz, &out.start, &out.finish, ctrl, shift, &out.activeEnd);
        break;
    }
  }
  out.text = textOf(cells, sz);
  out.ok = ok;
  return out;
}

std::string show(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Ctrl+Left and Ctrl+Right from every position of «foo.bar baz», by rule.
TEST(ZlcCaretRules, WordMovesOnFooDotBarBazLandWhereEachControlKindDoes) {
  const std::u16string text = u"foo.bar baz";
  struct Row {
    Op op;
    uint32_t from, to;  // positions from..to inclusive
    uint32_t code3, code12, legacy;
    uint32_t code12At4 = 0xFFFF;  // an exception inside the range for codes 1 and 2
  };
  const Row rows[] = {
      {Left, 1, 4, 0, 0, 0, 3}, {Left, 5, 8, 0, 4, 4},  {Left, 9, 11, 8, 8, 8}, {Right, 0, 2, 8, 3, 4},
      {Right, 3, 3, 8, 4, 8},   {Right, 4, 6, 8, 8, 8}, {Right, 7, 7, 11, 8, 11}, {Right, 8, 10, 11, 11, 11},
  };
  for (const Row& r : rows)
    for (uint32_t p = r.from; p <= r.to; ++p)
      for (uint32_t code : {3u, 1u, 2u, 0u}) {
        SCOPED_TRACE(testing::Message() << (r.op == Left ? "Ctrl+Left" : "Ctrl+Right") << " from " << p
                                        << " code " << code);
        uint32_t want = code == 3 ? r.code3 : code == 0 ? r.legacy : (p == 4 && r.code12At4 != 0xFFFF) ? r.code12At4 : r.code12;
        State s = apply(code, r.op, true, false, {text, p, p, 1});
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.start, want);
        EXPECT_EQ(s.finish, want);
        EXPECT_EQ(s.text, text);
      }
}

TEST(ZlcCaretRules, ApostrophesTabsAndRunsOfSpaceFollowEachRule) {
  struct Case {
    const char16_t* text;
    Op op;
    uint32_t from;
    uint32_t code;
    uint32_t want;
  };
  const Case cases[] = {
      {u"abc def", Right, 3, 3, 7},  {u"abc def", Right, 0, 3, 4},  {u"abc def", Right, 2, 3, 4},
      {u"abc def", Right, 3, 1, 4},  {u"abc def", Right, 3, 2, 4},  {u"it's ok", Left, 4, 1, 0},
      {u"it's ok", Left, 4, 2, 0},   {u"it's ok", Left, 3, 1, 2},   {u"it's ok", Left, 3, 2, 2},
      {u"it's ok", Left, 4, 0, 3},   {u"it's ok", Left, 3, 0, 0},   {u"it's ok", Right, 0, 1, 5},
      {u"it's ok", Right, 0, 2, 5},  {u"it's ok", Right, 0, 0, 3},  {u"x\t\ty", Left, 3, 1, 1},
      {u"x\t\ty", Left, 3, 2, 2},    {u"x\t\ty", Left, 3, 3, 0},    {u"x\t\ty", Right, 1, 1, 3},
      {u"x\t\ty", Right, 1, 2, 2},   {u"x\t\ty", Right, 1, 3, 4},   {u"ab  \t  cd", Left, 7, 1, 4},
      {u"ab  \t  cd", Left, 7, 2, 4}, {u"ab  \t  cd", Right, 2, 1, 4}, {u"ab  \t  cd", Right, 2, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << show(c.text) << (c.op == Left ? " Ctrl+Left" : " Ctrl+Right") << " from "
                                    << c.from << " code " << c.code);
    State s = apply(c.code, c.op, true, false, {c.text, c.from, c.from, 1});
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.start, c.want);
    EXPECT_EQ(s.finish, c.want);
  }
}

TEST(ZlcCaretRules, SelectionsAndDeletionsReachTheHostsState) {
  const std::u16string t = u"abc def ghi";
  struct Case {
    const char* what;
    uint32_t code;
    Op op;
    bool ctrl, shift;
    State in, out;
  };
  const Case cases[] = {
      {"Ctrl+Delete at 4", 3, Del, true, false, {t, 4, 4, 1}, {u"abc ", 4, 4, 1}},
      {"Ctrl+Delete at 4", 1, Del, true, false, {t, 4, 4, 1}, {u"abc ghi", 4, 4, 1}},
      {"Ctrl+Delete at 4", 2, Del, true, false, {t, 4, 4, 1}, {u"abc ghi", 4, 4, 1}},
      {"Ctrl+Delete at the space", 1, Del, true, false, {t, 3, 3, 1}, {u"abcdef ghi", 3, 3, 1}},
      {"Ctrl+Delete at the space", 2, Del, true, false, {t, 3, 3, 1}, {u"abcdef ghi", 3, 3, 1}},
      {"Backspace over [4,7)", 3, Back, false, false, {t, 4, 7, 2}, {u"abc  ghi", 4, 4, 1}},
      {"Backspace over [4,7)", 1, Back, false, false, {t, 4, 7, 2}, {u"abc  ghi", 4, 4, 1}},
      {"Ctrl+Backspace over [4,7)", 1, Back, true, false, {t, 4, 7, 2}, {u"def ghi", 0, 0, 1}},
      {"Ctrl+Backspace over [4,7)", 2, Back, true, false, {t, 4, 7, 2}, {u"def ghi", 0, 0, 1}},
      {"Ctrl+Backspace over [4,7)", 3, Back, true, false, {t, 4, 7, 2}, {u"abc  ghi", 4, 4, 1}},
      {"Ctrl+Backspace over [4,7)", 0, Back, true, false, {t, 4, 7, 2}, {t, 4, 7, 2}},
      {"Ctrl+Backspace at 7", 0, Back, true, false, {t, 7, 7, 1}, {u"abc  ghi", 4, 4, 1}},
      {"Left from [4,7)", 3, Left, false, false, {t, 4, 7, 1}, {t, 3, 3, 1}},
      {"Left from [4,7)", 3, Left, false, false, {t, 4, 7, 2}, {t, 6, 6, 1}},
      {"Left from [4,7)", 1, Left, false, false, {t, 4, 7, 2}, {t, 4, 4, 1}},
      {"Left from [4,7)", 2, Left, false, false, {t, 4, 7, 1}, {t, 4, 4, 1}},
      {"Right from [4,7)", 3, Right, false, false, {t, 4, 7, 1}, {t, 5, 5, 2}},
      {"Right from [4,7)", 3, Right, false, false, {t, 4, 7, 2}, {t, 8, 8, 2}},
      {"Right from [4,7)", 1, Right, false, false, {t, 4, 7, 2}, {t, 7, 7, 1}},
      {"Right from [4,7)", 2, Right, false, false, {t, 4, 7, 1}, {t, 7, 7, 1}},
      {"Ctrl+Shift+Left from [5,6) at its end", 3, Left, true, true, {t, 5, 6, 2}, {t, 4, 5, 1}},
      {"Ctrl+Shift+Left from [5,6) at its end", 1, Left, true, true, {t, 5, 6, 2}, {t, 4, 5, 1}},
      {"Ctrl+Shift+Left from [5,6) at its end", 2, Left, true, true, {t, 5, 6, 2}, {t, 4, 5, 1}},
      {"Ctrl+Shift+Right from [5,6) at its start", 3, Right, true, true, {t, 5, 6, 1}, {t, 6, 8, 2}},
      {"Ctrl+Shift+Right from [5,6) at its start", 1, Right, true, true, {t, 5, 6, 1}, {t, 6, 8, 2}},
      {"Ctrl+Shift+Right from [5,6) at its start", 2, Right, true, true, {t, 5, 6, 1}, {t, 6, 8, 2}},
      {"legacy Ctrl+Shift+Left from [4,7) reaches the anchor", 0, Left, true, true, {t, 4, 7, 2}, {t, 4, 7, 1}},
      {"legacy Ctrl+Shift+Right from [4,7)", 0, Right, true, true, {t, 4, 7, 2}, {t, 4, 11, 2}},
      {"Shift+Left at 5", 3, Left, false, true, {t, 5, 5, 1}, {t, 4, 5, 1}},
      {"Shift+Right at 5", 3, Right, false, true, {t, 5, 5, 1}, {t, 5, 6, 2}},
      {"Shift+End from [4,7) at its start", 3, End, false, true, {t, 4, 7, 1}, {t, 7, 11, 2}},
      {"Shift+Home from [4,7) at its end", 3, Home, false, true, {t, 4, 7, 2}, {t, 0, 4, 1}},
      {"Home", 3, Home, false, false, {t, 6, 6, 2}, {t, 0, 0, 1}},
      {"End", 3, End, false, false, {t, 6, 6, 2}, {t, 11, 11, 1}},
      {"Ctrl+Home is the host's", 3, Home, true, false, {t, 6, 6, 2}, {t, 6, 6, 2, false}},
      {"Shift+End with an unknown end", 3, End, false, true, {t, 4, 7, 99999}, {t, 4, 7, 99999, false}},
      {"Backspace at 0", 3, Back, false, false, {t, 0, 0, 1}, {t, 0, 0, 1, false}},
      {"Delete at the end", 1, Del, false, false, {t, 11, 11, 1}, {t, 11, 11, 1, false}},
      {"Left over a selection with an unknown end", 3, Left, false, false, {t, 4, 7, 99999},
       {t, 4, 7, 99999, false}},
      {"Right over a selection with an unknown end", 3, Right, false, false, {t, 4, 7, 99999}, {t, 4, 7, 1, false}},
      {"Backspace at 5", 2, Back, false, false, {t, 5, 5, 2}, {u"abc ef ghi", 4, 4, 1}},
      {"Ctrl+Backspace at 7", 3, Back, true, false, {t, 7, 7, 2}, {u"abc  ghi", 4, 4, 1}},
      {"Delete over [4,7)", 3, Del, false, false, {t, 4, 7, 2}, {u"abc  ghi", 4, 4, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << ", code " << c.code);
    State s = apply(c.code, c.op, c.ctrl, c.shift, c.in);
    EXPECT_EQ(s.ok, c.out.ok);
    EXPECT_EQ(show(s.text), show(c.out.text));
    EXPECT_EQ(s.start, c.out.start);
    EXPECT_EQ(s.finish, c.out.finish);
    EXPECT_EQ(s.activeEnd, c.out.activeEnd);
  }
}

TEST(ZlcCaretRules, MissingCellsAreRefused) {
  uint32_t sz = 3, start = 1, finish = 1, ae = 1;
  EXPECT_FALSE(ZLC_Adv_Edit_MoveCaretBack(3, nullptr, &sz, &start, &finish, false, false, true, &ae));
  EXPECT_FALSE(ZLC_Adv_Edit_BackWithCtrlSingleLineLegacy(nullptr, &sz, &start, &finish, false, true, &ae));
  EXPECT_FALSE(ZLC_Adv_Edit_ForwardWithCtrlSingleLineLegacy(nullptr, sz, &start, &finish, false, &ae));
  EXPECT_EQ(sz, 3u);
  EXPECT_EQ(start, 1u);
}

}  // namespace
