// The edit processor's host records: each type taken at once while the echo
// has not drawn, and held in its pending copy while it has until the host
// has answered every ping; index checks, passwords, batches, custom carets,
// records shorter than their fields and failed allocations.

#include <functional>

#include "zlc_edit_fixture.h"

namespace {

using zlctest::Bytes;
using zlctest::EditEcho;
using zlctest::packet;
using zlctest::send;

class ZlcEditRecords : public EditEcho {
 protected:
  // Draws one typed character, which locks the control.
  void lockByTyping() {
    key('a');
    ASSERT_EQ(ip()->fUpdateLocked, 1u);
  }
  // Answers the pings and lets the resynchronisation timer run.
  void resynchronise() {
    ack(int(ip()->nLocalCharCount));
    tick(800);
    ASSERT_EQ(ip()->fUpdateLocked, 0u);
  }
};

TEST_F(ZlcEditRecords, EachTypeIsTakenAtOnceUnlockedAndHeldUntilTheResynchronisationLocked) {
  using Check = std::function<bool(EditIpState*)>;
  struct Case {
    const char* what;
    std::vector<Bytes> before;  // unlocked, ahead of the record
    Bytes record;
    Check taken;
  };
  const GraphRect r{20, 10, 220, 40};
  const std::vector<Case> cases = {
      {"1 caret", {}, caretRecord({r.left + 50, r.top + 2, r.left + 52, r.top + 18}),
       [](EditIpState* s) { return s->CaretInfo.left == 50 && s->CaretInfo.right == 52; }},
      {"2 destroy caret", {}, record(2), [](EditIpState* s) { return s->CaretInfo.fVisible == 0; }},
      {"3 rectangle", {}, record(3, words({30, 12, 230, 44})),
       [](EditIpState* s) { return s->Rect.left == 30 && s->Rect.bottom == 44; }},
      {"4 colours", {}, coloursRecord(0x102030, 0x00FF00, 0x405060, 0x708090),
       [](EditIpState* s) {
         return s->colours.crText == 0x01302010u && s->colours.crBk == 0x0100FF00u &&
                s->colours.crSelBG == 0x01908070u && s->colours.extra1 == 0x22 && s->colours.extra2 == 0x11;
       }},
      {"5 text", {}, textRecord(u"xyz", 0x100, 1, 3),
       [this](EditIpState* s) { return live() == u"xyz" && s->ActiveEnd == 2 && s->TextInfo.start == 1; }},
      {"6 insertion", {}, insertRecord('Q', 0, 0, 1), [this](EditIpState*) { return live() == u"Q"; }},
      {"7 removal", {textRecord(u"xyz", 0, 0, 0)}, removeRecord(1, 0, 1),
       [this](EditIpState*) { return live() == u"xz"; }},
      {"8 tabs", {}, tabRecord({100}, 32), [](EditIpState* s) { return s->fTabInfoReady && s->TabInfo.DefTabWidth == 32; }},
      {"9 objects", {}, objectRecord({{0, 8, 8, 0}}),
       [](EditIpState* s) { return s->fObjectInfoReady && s->ObjectInfo.count == 1 && s->ObjectInfo.objects[0].width == 8; }},
  };
  for (bool locked : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (locked ? ", locked" : ", unlocked"));
      begin();
      for (const Bytes& b : c.before) data(b);
      if (locked) lockByTyping();
      data(c.record);
      if (!locked) {
        EXPECT_TRUE(c.taken(ip()));
        continue;
      }
      EXPECT_FALSE(c.taken(ip())) << "the live copy waits";
      resynchronise();
      EXPECT_TRUE(c.taken(ip())) << "adopted at the resynchronisation";
      EXPECT_EQ(ip()->hExclusionDC, nullptr) << "the echo's protection ends";
    }
}

TEST_F(ZlcEditRecords, TheCaretAfterTheResynchronisationIsTheLastTheHostDescribed) {
  begin();
  lockByTyping();
  int32_t echoed = ip()->CaretInfo.left;
  EXPECT_EQ(echoed, zlctest::kAdvance) << "the echo moved the caret by one cell";
  data(caretRecord({rect_.left + 70, rect_.top + 2, rect_.left + 72, rect_.top + 18}));
  data(caretRecord({rect_.left + 30, rect_.top + 2, rect_.left + 32, rect_.top + 18}));
  int32_t q[4] = {};
  EXPECT_EQ(ZLCIPQuery_Edit(ip(), 3, q), 0);
  EXPECT_EQ(q[0], echoed) << "a query still answers the echo's caret";
  resynchronise();
  EXPECT_EQ(ip()->CaretInfo.left, 30);
  // A destroy while locked hides nothing until the resynchronisation; then no caret comes back.
  lockByTyping();
  data(record(2));
  EXPECT_EQ(ip()->CaretInfo.fVisible, 1u);
  resynchronise();
  EXPECT_EQ(ip()->CaretInfo.fVisible, 0u);
  EXPECT_EQ(ip()->CaretInfo.hCaret, nullptr);
}

TEST_F(ZlcEditRecords, InsertionsAndRemovalsStayInsideTheTextAndPasswordsShowTheirCharacter) {
  begin();
  data(textRecord(u"abc", 0, 3, 3));
  data(insertRecord('d', 3, 0, 4));
  EXPECT_EQ(live(), u"abcd") << "an insertion at the end appends";
  data(insertRecord('e', 5, 0, 5));
  EXPECT_EQ(live(), u"abcd") << "one past the end is refused";
  data(insertRecord('X', 4, 0, 5, true));
  EXPECT_EQ(live(), u"abcdX") << "a replacement at the end appends";
  data(insertRecord('Y', 0, 0, 1, true));
  EXPECT_EQ(live(), u"YbcdX") << "a replacement inside replaces";
  data(removeRecord(5, 0, 4));
  EXPECT_EQ(live(), u"Ybcd") << "a removal at the end takes the last";
  data(removeRecord(6, 0, 4));
  EXPECT_EQ(live(), u"Ybcd") << "above it, refused";
  // Passwords: the host's character never reaches the cells.
  data(textRecord(u"secret", 0x10, 6, 6, 0, '#'));
  EXPECT_EQ(live(), u"######");
  data(insertRecord('z', 6, 0x10, 7));
  EXPECT_EQ(live(), u"#######");
  // Text past its record is dropped whole.
  Bytes cut = textRecord(u"long", 0, 0, 0);
  cut.resize(cut.size() - 2);
  data(cut);
  EXPECT_EQ(live(), u"#######");
}

TEST_F(ZlcEditRecords, BatchesRichTextAttributesAndTheEmptyRichTextTimer) {
  begin();
  EXPECT_EQ(ip()->BatchLevel, 1);
  ip()->fControlReady = 0;
  data(record(12));
  EXPECT_EQ(ip()->BatchLevel, 0);
  EXPECT_EQ(ip()->fControlReady, 1u);
  data(record(12));
  EXPECT_EQ(ip()->BatchLevel, 0);
  data(record(11));
  data(record(11));
  EXPECT_EQ(ip()->BatchLevel, 2);

  // A rich edit: its text waits for an attribute run.
  send(packet(0x83, startRecord(0, 0, rect_, 3)));
  Bytes run(108, 0);
  std::copy(lf_.begin(), lf_.end(), run.begin());
  run[92] = 0x30, run[93] = 0x20, run[94] = 0x10;  // blue, green, red
  base::storeLe16(run.data() + 102, 1);
  base::storeLe16(run.data() + 104, 2);
  Bytes attrs = record(10, {1, 0, 6, 0});
  attrs.insert(attrs.end(), run.begin(), run.end());
  data(attrs);  // a run before any text: a framing error, nothing adopted
  EXPECT_EQ(ip()->TextInfo.szEditTxt, 0u);
  data(textRecord(u"rich", 0, 0, 0));
  EXPECT_EQ(live(), u"") << "nothing adopted before its attributes";
  data(attrs);
  ASSERT_EQ(live(), u"rich");
  EXPECT_EQ(ip()->TextInfo.pEditTxt[1].crText, 0x01302010u);
  EXPECT_EQ(ip()->TextInfo.pEditTxt[2].crText, 0x01302010u);
  EXPECT_NE(ip()->TextInfo.pEditTxt[0].crText, 0x01302010u);
  Bytes shortRuns = record(10, {2, 0, 6, 0});
  shortRuns.insert(shortRuns.end(), run.begin(), run.end());
  data(shortRuns);  // two runs announced, one present: dropped
  EXPECT_EQ(live(), u"rich");
  // An empty rich text starts the 200 ms timer.
  size_t timers = ZlcTimerCount();
  data(textRecord(u"", 0, 0, 0));
  EXPECT_EQ(ZlcTimerCount(), timers + 1);
  EXPECT_NE(ip()->hPingTimer, nullptr);
  tick(200);
  EXPECT_EQ(ip()->hPingTimer, nullptr);
}

TEST_F(ZlcEditRecords, CustomCaretRowsStayInsideTheirRecordAndAllocation) {
  begin();
  auto caretBits = [&](uint16_t w, uint16_t h, uint16_t bytes, std::vector<uint32_t> rows) {
    Bytes p = record(13, zlctest::le16s({w, h, bytes}));
    for (uint32_t row : rows) {
      Bytes b = words({row});
      p.insert(p.end(), b.begin(), b.end());
    }
    return p;
  };
  data(caretBits(3, 2, 4, {0xAAAA0001, 0x0002}));
  const EditCustomCaret& c = ip()->CustomCaretInfo;
  ASSERT_NE(c.pBits, nullptr);
  EXPECT_EQ(c.height, 2);
  EXPECT_EQ(base::loadLe16(c.pBits), 0x0002) << "the bottom row comes first on the wire";
  EXPECT_EQ(base::loadLe16(c.pBits + 2), 0x0001);
  struct Bad {
    const char* what;
    Bytes record;
  };
  const Bad bad[] = {
      {"rows past the record", caretBits(3, 4, 8, {1, 2})},
      {"a byte count short of the rows", caretBits(3, 3, 4, {1, 2, 3})},
      // A row is one 16-bit word: a wider caret's bitmap would read its rows
      // past the record's bytes.
      {"a width wider than a row's 16 bits", caretBits(17, 2, 4, {1, 2})},
      {"a width of a 128-byte row", caretBits(1024, 2, 4, {1, 2})},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    data(b.record);
    EXPECT_EQ(c.height, 2) << "the previous bitmap stays";
    EXPECT_EQ(c.width, 3);
    EXPECT_EQ(base::loadLe16(c.pBits), 0x0002);
    data(caretRecord({rect_.left + 5, rect_.top + 2, rect_.left + 5, rect_.top + 2}, 2));
    EXPECT_EQ(ip()->CaretInfo.right - ip()->CaretInfo.left, 3);
  }
  data(caretBits(16, 2, 4, {0xFFFF, 0x8001}));
  EXPECT_EQ(c.width, 16) << "16 pixels fill a row";
  // A code-2 caret takes the bitmap's size; byte count 0 discards it.
  data(caretRecord({rect_.left + 5, rect_.top + 2, rect_.left + 5, rect_.top + 2}, 2));
  EXPECT_EQ(ip()->CaretInfo.Code, 2u);
  EXPECT_EQ(ip()->CaretInfo.right - ip()->CaretInfo.left, 16);
  data(caretBits(0, 0, 0, {}));
  EXPECT_EQ(c.pBits, nullptr);
  data(caretRecord({rect_.left + 5, rect_.top + 2, rect_.left + 5, rect_.top + 2}, 2));
  EXPECT_EQ(ip()->CaretInfo.Code, 0u) << "no bitmap: a solid caret";
  // A zero-height caret of another code changes nothing; nor does one
  // whose coordinates no session reaches.
  data(caretRecord({rect_.left + 90, rect_.top + 2, rect_.left + 92, rect_.top + 2}, 0));
  EXPECT_EQ(ip()->CaretInfo.left, 5);
  data(caretRecord({1241513974, 0, -1659432823, 20}, 0));
  EXPECT_EQ(ip()->CaretInfo.left, 5);
  data(record(3, words({0x7FFFFFF0u, 0, 10, 10})));
  EXPECT_EQ(ip()->Rect.left, rect_.left);
  // A caret as large as the host's coordinates reach still shows: its bitmap
  // holds no more than the screen it blinks on (the whole caret would be a
  // bitmap of 2^40 pixels).
  data(caretRecord({rect_.left + 7, rect_.top + 2, 1 << 20, 1 << 20}, 0));
  EXPECT_EQ(ip()->CaretInfo.left, 7);
  EXPECT_NE(ip()->CaretInfo.hCaret, nullptr) << "the caret was made";
}

TEST_F(ZlcEditRecords, ShortStartsAndRecordsAndFailedAllocationsLoseNothing) {
  send(packet(0x83, startRecord(0, 0, {20, 10, 220, 40}, 1, 49)));
  EXPECT_EQ(Zlc_engineView().activeIpId, 0u) << "a start of 49 bytes is refused";
  begin();
  data(textRecord(u"keep", 0, 4, 4));
  ASSERT_EQ(live(), u"keep");
  // Every fixed field must be there: each type one byte short.
  const uint16_t sizes[] = {0, 22, 2, 18, 26, 24, 19, 16, 11, 6, 6, 2, 2, 8};
  for (uint8_t type = 1; type <= 13; ++type) {
    SCOPED_TRACE(int(type));
    Bytes p(sizes[type] - 1, 0);
    p[0] = zlctest::kEditProvider;
    if (p.size() > 1) p[1] = type;
    if (p.size() < 2) continue;
    EXPECT_EQ(ZLCIPData_Edit(ip(), p.data(), uint16_t(p.size())), 0);
    EXPECT_EQ(live(), u"keep");
  }
  EXPECT_EQ(ZLCIPData_Edit(ip(), Bytes{zlctest::kEditProvider, 14}.data(), 2), -1);
  EXPECT_EQ(ZLCIPData_Edit(ip(), Bytes{zlctest::kEditProvider, 0}.data(), 2), -1);
  // A text whose cells cannot be had leaves the previous text whole.
  ZlcEdit_failAllocation(1);
  data(textRecord(u"lost", 0, 0, 0));
  EXPECT_EQ(pendingText(), u"keep");
  EXPECT_EQ(ip()->PendingTextInfo.szEditTxt, 4u) << "never a count without cells";
  EXPECT_EQ(live(), u"keep");
  // An adoption that cannot have its cells keeps the live text and echoes nothing.
  ZlcEdit_failAllocation(2);
  data(textRecord(u"next", 0, 0, 0));
  EXPECT_EQ(live(), u"keep");
  EXPECT_EQ(ip()->fSyncRequired, 1u);
  ZlcEdit_failAllocation(0);
}

}  // namespace
