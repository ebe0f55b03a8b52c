// The echo engine: starts under scaling, pings, the winstation key hooks
// with auto-repeat and the Unicode keyboard's special keys; the XOR caret
// and its obscuring, band scrolls and erases, on the screen's pixels.

#include <array>
#include <fstream>
#include <iterator>
#include <string>

#include "support/source_dir.h"
#include "zlc_fixture.h"

namespace {

using zlctest::Bytes;
using zlctest::packet;
using zlctest::send;

std::string gStops;
std::vector<ZlcKeyEvent> gKeys;
int32_t gHookAnswer = 0;

int32_t noteStop(void*, const uint8_t* p, uint16_t n) {
  gStops += p ? 'p' : 'n';
  gStops += std::to_string(n);
  return 0;
}
int32_t accept(void*, const uint8_t*, uint16_t) { return 0; }
const ZlcIpProcTable kStandIn = {accept, noteStop, nullptr, nullptr, nullptr, nullptr};
int32_t loadStandIn6(ZlcIpInitData* init, const ZlcIpProcTable** table) {
  init->ipId = 6;
  *table = &kStandIn;
  return 0;
}
int32_t loadStandIn1(ZlcIpInitData* init, const ZlcIpProcTable** table) {
  init->ipId = 1;
  *table = &kStandIn;
  return 0;
}
int32_t keyHook(void*, const ZlcKeyEvent* e, uint32_t) {
  gKeys.push_back(*e);
  return gHookAnswer;
}

Bytes startOf(uint16_t ip, uint8_t provider, uint32_t layout = 0x409) {
  Bytes p = ip == 5 ? zlctest::generic1Start(provider, 0, {10, 10, 300, 60}, layout) : Bytes(24, 0);
  p[0] = provider;
  base::storeLe16(p.data() + 2, ip);
  base::storeLe32(p.data() + 16, layout);
  return p;
}

class ZlcEngine : public zlctest::Echo {
 protected:
  void SetUp() override {
    Echo::SetUp();
    gStops.clear();
    gKeys.clear();
    gHookAnswer = 0;
    Zlc_setRegistryRow(1, loadStandIn6, nullptr);
    Zlc_setRegistryRow(2, loadStandIn1, nullptr);
  }
  // One scan-code record through the hook as the winstation driver calls it.
  int32_t scan(std::initializer_list<uint8_t> codes, Bytes* replaced = nullptr) {
    Bytes c(codes);
    WdKeyRecord r{uint16_t(c.size()), c.data(), 1};
    WdKeyRecord* out = nullptr;
    int32_t rc = WdScanCodeHook(nullptr, &out, &r);
    if (replaced)
      *replaced = out ? Bytes(static_cast<const uint8_t*>(out->codes),
                              static_cast<const uint8_t*>(out->codes) + out->count)
                      : Bytes{};
    return rc;
  }
};

TEST_F(ZlcEngine, StartsUnderScalingAndReplacedProcessors) {
  startScreen();
  SRCC_localContext().uiSRCCStatusFlag |= SRCC_MODE_SCALING;
  struct Case {
    uint16_t ip;
    int32_t activeIp;
    std::vector<int32_t> statuses;
  };
  const Case cases[] = {{1, 0, {46}}, {5, 0, {46}}, {6, 6, {45}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    zlctest::statuses().clear();
    send(packet(0x83, startOf(c.ip, 3)));
    EXPECT_EQ(int32_t(Zlc_engineView().activeIpId), c.activeIp);
    EXPECT_EQ(zlctest::statuses(), c.statuses) << "a refused start owes the resume the next start reports";
  }
  SRCC_localContext().uiSRCCStatusFlag &= ~SRCC_MODE_SCALING;
  // Starting Generic1 stops the stand-in with (null, 0) first; ID 7 stops it and fails.
  send(packet(0x83, startOf(5, 4)));
  EXPECT_EQ(Zlc_engineView().activeIpId, 5u);
  EXPECT_EQ(gStops, "n0");
  send(packet(0x83, startOf(1, 5)));
  send(packet(0x84, {9, 0, 0, 0}));
  EXPECT_EQ(Zlc_engineView().activeIpId, 1u) << "a stop of another provider leaves it running";
  send(zlctest::join({packet(0x89, {}), packet(0x8A, {})}));
  EXPECT_EQ(Zlc_engineView().activeRow, -1) << "a disable request stops whatever byte 0 holds";
  send(packet(0x83, startOf(6, 6)));
  gStops.clear();
  send(packet(0x83, startOf(7, 6)));
  EXPECT_EQ(gStops, "n0");
  EXPECT_EQ(Zlc_engineView().activeRow, -1);
  // A Generic1 start shorter than Generic1 reads is refused.
  Bytes shortStart = startOf(5, 8);
  shortStart.resize(47);
  send(packet(0x83, shortStart));
  EXPECT_EQ(Zlc_engineView().activeRow, -1);
  // A window change with scaling stops the processor and owes a resume.
  send(packet(0x83, startOf(1, 6)));
  gStops.clear();
  zlctest::statuses().clear();
  ZLC_MainWindowSizeChanged(SRCC_MODE_SCALING, nullptr);
  EXPECT_EQ(gStops, "n0");
  EXPECT_EQ(zlctest::statuses(), (std::vector<int32_t>{46}));
}

TEST_F(ZlcEngine, PingsCountToTwoHundredFiftyFiveAndWrapToOne) {
  EXPECT_EQ(ZlcPing(0), 0u) << "no processor: nothing";
  EXPECT_TRUE(zlctest::queued().empty());
  send(packet(0x83, startOf(6, 0x21)));
  std::vector<uint32_t> got;
  for (int i = 0; i < 256; ++i) {
    got.push_back(ZlcPing(uint8_t(i % 3)));
    auto q = zlctest::queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].code, 0x8B);
    EXPECT_EQ(q[0].payload, (Bytes{0x21, uint8_t(i % 3), 0, 0}));
    zlctest::drain();
  }
  for (uint32_t i = 0; i < 255; ++i) EXPECT_EQ(got[i], i + 1);
  EXPECT_EQ(got[255], 1u);
}

TEST_F(ZlcEngine, AutoRepeatedKeysAHookAcceptedReachTheHostAsReleaseAndPress) {
  loadLayout(0x409, "us");
  send(packet(0x83, startOf(6, 1, 0x409)));
  ASSERT_EQ(Zlc_engineView().layoutHandle, 0x409u);
  Bytes replaced;
  EXPECT_EQ(scan({0x1E}, &replaced), 2) << "no hook: nothing echoed";
  ASSERT_NE(ZlcRegisterHook(1, keyHook, nullptr), nullptr);
  EXPECT_EQ(ZlcRegisterHook(3, keyHook, nullptr), nullptr);
  struct Step {
    std::initializer_list<uint8_t> codes;
    int32_t answer;
    Bytes replacement;
  };
  const Step steps[] = {
      {{0x1E}, 2, {}},            // the first press
      {{0x1E}, 1, {0x9E, 0x1E}},  // held: a release and a press
      {{0x1E}, 1, {0x9E, 0x1E}},
      {{0x9E}, 2, {}},  // the release clears the tracker
      {{0x1E, 0x1E}, 1, {0x1E, 0x9E, 0x1E, 0x1E}},
      {{0x9E}, 2, {}},
      {{0xE0, 0x4B}, 2, {}},  // the prefix is no key: it clears the tracker
      {{0xE0, 0x4B}, 2, {}},
      {{0x1E, 0x1F, 0x20}, 2, {}},  // three codes pass unexamined
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::PrintToString(Bytes(s.codes)));
    EXPECT_EQ(scan(s.codes, &replaced), s.answer);
    EXPECT_EQ(replaced, s.replacement);
  }
  ASSERT_FALSE(gKeys.empty());
  EXPECT_EQ(gKeys[0].kind, 1u);
  EXPECT_EQ(gKeys[0].unit, uint32_t('a'));
  EXPECT_EQ(gKeys[0].virtualKey, 0x41u);
  // A hook that refuses the key: no replacement even when held.
  gHookAnswer = 1;
  EXPECT_EQ(scan({0x1F}), 2);
  EXPECT_EQ(scan({0x1F}), 2);
}

TEST_F(ZlcEngine, TheUnicodeKeyboardsSpecialKeysFollowNumLock) {
  ASSERT_EQ(KbdSetMode(3), 0);
  Eng_setKeyboardLayout(0x409);
  send(packet(0x83, startOf(6, 1, 0x409)));
  ASSERT_EQ(Zlc_engineView().activeIpId, 6u);
  ZlcRegisterHook(1, keyHook, nullptr);
  auto entry = [](uint8_t flags, uint16_t code) {
    uint8_t e[3] = {flags, uint8_t(code), uint8_t(code >> 8)};
    WdKeyRecord r{1, e, 1};
    EXPECT_EQ(WdUnicodeHook(nullptr, nullptr, &r), 0);
  };
  struct Case {
    uint8_t flags;
    uint16_t code;
    bool numLock;
    std::vector<std::array<uint32_t, 3>> events;  // kind, unit, virtual key
  };
  const Case cases[] = {
      {2, 26, false, {}},  // keypad 5 without Num Lock: no key
      {2, 26, true, {{1, '5', 0}}},
      {2, 22, false, {{0, 0, 0x24}}},  // keypad 7 is Home
      {2, 22, true, {{1, '7', 0}}},
      {2, 7, false, {{1, '*', 0}}},
      {2, 71, false, {}},  // past the table
      {2, 5, false, {}},
      {0, u'é', false, {{1, u'é', 0}}},
      {3, u'x', false, {}},  // a release
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    if ((Zlc_engineView().numLock != 0) != c.numLock) ZlcToggleNumLock();
    gKeys.clear();
    entry(c.flags, c.code);
    ASSERT_EQ(gKeys.size(), c.events.size());
    for (size_t i = 0; i < gKeys.size(); ++i) {
      EXPECT_EQ(gKeys[i].kind, c.events[i][0]);
      EXPECT_EQ(gKeys[i].unit, c.events[i][1]);
      EXPECT_EQ(gKeys[i].virtualKey, c.events[i][2]);
    }
  }
  // Another client layout refuses the start; the running processor stays.
  zlctest::statuses().clear();
  send(packet(0x83, startOf(6, 2, 0x407)));
  EXPECT_EQ(Zlc_engineView().providerId, 1);
  EXPECT_EQ(zlctest::statuses(), (std::vector<int32_t>{46}));
}

TEST_F(ZlcEngine, TheXorCaretInvertsWhatLiesUnderItAndObscuringFreezesIt) {
  startScreen();
  ASSERT_EQ(SRCCEnableMode(SRCC_MODE_USER | SRCC_MODE_LVB), 0u);
  paintScreen(0x01204060);
  HGDC caretDc = Caret_RegisterSRCC(zlctest::kHostWindow);
  ASSERT_NE(caretDc, nullptr);
  EXPECT_EQ(Caret_RegisterSRCC(zlctest::kHostWindow), nullptr) << "one registration at a time";
  const uint32_t under = 0x604020, inverted = 0x9FBFDF;  // the word is 0x01BBGGRR
  for (uintptr_t shape : {uintptr_t(0), uintptr_t(1)}) {
    SCOPED_TRACE(shape);
    HCARET c = Caret_create(caretDc, shape, 2, 12, 0, 1);
    ASSERT_NE(c, nullptr);
    Caret_setPos(c, 100, 50);  // window coordinates
    const GraphRect at{zlctest::kWindowLeft + 100, zlctest::kWindowTop + 50, zlctest::kWindowLeft + 102,
                       zlctest::kWindowTop + 62};
    EXPECT_EQ(countPixels(at, inverted), 0u) << "a new caret is hidden";
    EXPECT_EQ(Caret_show(c), 1);
    EXPECT_EQ(countPixels(at, inverted), 24u);
    EXPECT_EQ(countPixels({at.left - 1, at.top - 1, at.right + 1, at.bottom + 1}, under), 32u)
        << "nothing else";
    Caret_show(c);
    EXPECT_EQ(countPixels(at, inverted), 24u) << "a second show changes nothing";
    // Moving a shown caret erases it at the old place.
    Caret_setPos(c, 110, 50);
    EXPECT_EQ(countPixels(at, inverted), 0u);
    const GraphRect moved{at.left + 10, at.top, at.right + 10, at.bottom};
    EXPECT_EQ(countPixels(moved, inverted), 24u);
    // Obscured twice, shown once: undrawn; the second show draws it; a
    // blink while obscured changes nothing.
    Caret_HideCallback(nullptr);
    Caret_HideCallback(nullptr);
    EXPECT_EQ(countPixels(moved, inverted), 0u);
    tick(1000, Caret_blinkTimer());
    EXPECT_EQ(countPixels(moved, under), 24u);
    Caret_ShowCallback(nullptr);
    EXPECT_EQ(countPixels(moved, inverted), 0u);
    Caret_ShowCallback(nullptr);
    EXPECT_EQ(countPixels(moved, inverted), 24u);
    tick(1000, Caret_blinkTimer());
    EXPECT_EQ(countPixels(moved, inverted), 0u) << "off for a period";
    tick(1000, Caret_blinkTimer());
    EXPECT_EQ(countPixels(moved, inverted), 24u);
    Caret_hide(c);
    Caret_hide(c);
    EXPECT_EQ(countPixels(moved, under), 24u);
    EXPECT_EQ(Caret_destroy(c), 1);
    EXPECT_EQ(Caret_blinkTimer(), nullptr) << "the last caret takes the timer with it";
  }
  EXPECT_EQ(Caret_SetBlinkTime(0), 0);
  EXPECT_EQ(Caret_GetBlinkTime(), 1000u);
  EXPECT_EQ(Caret_UnregisterSRCC(caretDc), 1);
}

// The engine loads the render hooks before any channel, but the host decides
// when its records come: one that protects an area before the hooks stand
// over the graphics layer is refused, never a crash.
using ZlcBeforeTheHooks = zlctest::Echo;
TEST_F(ZlcBeforeTheHooks, AProtectedAreaIsRefusedAndTheRecordsAfterItGoOn) {
  ASSERT_EQ(SRCC_localContext().graph, nullptr) << "nothing loaded the hooks in this process";
  GraphRect client{0, 0, 300, 120};
  GraphRegion region = nullptr;
  EXPECT_EQ(ZL_ProtectRect(zlctest::kHostWindow, &client, &region), nullptr);
  EXPECT_EQ(region, nullptr);
  // The fuzzer's find: a start, its caret and a protected area, as the host sent them.
  std::ifstream in(testsupport::sourcePath("fuzz/zlc_packet_fuzz/regressions/protect_rect_before_graphics"),
                   std::ios::binary);
  Bytes records((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(ZLC_RXPDataArrival(nullptr, nullptr, records.data(), uint16_t(records.size())), 0);
  EXPECT_EQ(SRCC_localContext().graph, nullptr) << "the records loaded nothing";
  ZLCOnLostFocus();
  ZLCOnGotFocus();
}

TEST_F(ZlcEngine, BandsScrollInsideTheProtectedAreaAndErasesTakeTheHighlight) {
  startScreen();
  ASSERT_EQ(SRCCEnableMode(SRCC_MODE_USER | SRCC_MODE_LVB), 0u);
  paintScreen(0x01FFFFFF);
  GraphRect client{0, 0, 300, 120};
  GraphRegion region = nullptr;
  HGDC dc = ZL_ProtectRect(zlctest::kHostWindow, &client, &region);
  ASSERT_NE(dc, nullptr);
  const OrvGraphTable& g = SRCCHookTable;
  // Row y carries red y: each row can be traced.
  for (int32_t y = 0; y < 120; ++y) {
    GBrush* b = nullptr;
    g.brushCreateSolid(0x01000000u | uint32_t(y), &b);
    g.selectBrush(dc, b);
    GraphRect row{0, y, 300, y + 1};
    g.fillRect(dc, &row);
    g.selectBrush(dc, nullptr);
    g.brushDestroy(&b);
  }
  auto rowOf = [&](int32_t y) { return pixel(zlctest::kWindowLeft + 150, zlctest::kWindowTop + y) >> 16; };
  ASSERT_EQ(rowOf(37), 37u);
  EXPECT_EQ(ZLC_ScrollDC(dc, &client, 0, 0x01000080, zlctest::kHostWindow, 0, 0), 1);
  EXPECT_EQ(rowOf(37), 37u);
  // Down by 10 in the band (0, 20, 300, 120): rows 20..109 to 30..119, 20..29 erased.
  GraphRect band{0, 20, 300, 120};
  ASSERT_EQ(ZLC_ScrollDC(dc, &band, 10, 0x01000080, zlctest::kHostWindow, 0, 0), 1);
  for (int32_t y : {0, 19}) EXPECT_EQ(rowOf(y), uint32_t(y));
  for (int32_t y : {20, 29}) EXPECT_EQ(rowOf(y), 0x80u) << y;
  for (int32_t y : {30, 75, 119}) EXPECT_EQ(rowOf(y), uint32_t(y - 10)) << y;
  // Up by 10 over (0, 0, 300, 120): rows 10..119 to 0..109, 110..119 erased;
  // the highlight replaces the colour asked for.
  ZlcSendHotKeyHiliteStatus();
  ASSERT_EQ(ZLC_ScrollDC(dc, &client, -10, 0x01000080, zlctest::kHostWindow, 0, 0), 1);
  for (int32_t y : {0, 9}) EXPECT_EQ(rowOf(y), uint32_t(y + 10)) << y;
  EXPECT_EQ(rowOf(15), 0x80u);
  EXPECT_EQ(rowOf(20), 20u);
  for (int32_t y : {110, 119})
    EXPECT_EQ(pixel(zlctest::kWindowLeft + 150, zlctest::kWindowTop + y), 0x00FFFFu)
        << "0x01FFFF00: green and blue";
  GraphRect box{5, 5, 15, 15};
  EXPECT_EQ(EraseRectangle(dc, &box, 0x010000FF), 1);
  EXPECT_EQ(pixel(zlctest::kWindowLeft + 10, zlctest::kWindowTop + 10), 0x00FFFFu);
  ZlcSendHotKeyHiliteStatus();
  EXPECT_EQ(EraseRectangle(dc, &box, 0x010000FF), 1);
  EXPECT_EQ(pixel(zlctest::kWindowLeft + 10, zlctest::kWindowTop + 10), 0xFF0000u);
  // Outside the window nothing was drawn; handing the area back shows the host's picture.
  EXPECT_EQ(pixel(zlctest::kWindowLeft - 1, zlctest::kWindowTop + 10), 0xFFFFFFu);
  EXPECT_EQ(ZL_UnprotectRegion(nullptr, &region), 0);
  EXPECT_EQ(ZL_UnprotectRegion(dc, &region), 1);
  EXPECT_EQ(region, nullptr);
  EXPECT_EQ(pixel(zlctest::kWindowLeft + 150, zlctest::kWindowTop + 50), 0xFFFFFFu);
  // Without a seamless channel to ask, a window's offset is (0, 0).
  int32_t ox = 5, oy = 5;
  EXPECT_EQ(GetOffsetPointFromHostId(zlctest::kHostWindow, &ox, &oy), 1);
  EXPECT_EQ(ox, 0);
  EXPECT_EQ(oy, 0);
  EXPECT_EQ(GetOffsetPointFromHostId(zlctest::kHostWindow, nullptr, &oy), 0);
}

}  // namespace
