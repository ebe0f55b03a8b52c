// The multi-touch capture view through the window's touch path on a manual
// clock: the raw touch batches it hands to the channel, byte for byte.
#include <gtest/gtest.h>

#include "channels/mtvc/mtvc.h"
#include "input_support.h"
#include "platform/device_environment.h"
#include "platform/ui/scroll.h"
#include "runtime/id_pool.h"
#include "sdk/feature_flags.h"
#include "sdk/input/gesture_view.h"
#include "sdk/zox_sdk_manager.h"

namespace {

namespace ui = platform::ui;

struct Batch {
  std::vector<uint8_t> bytes;
  uint32_t count;
  bool operator==(const Batch&) const = default;
};
std::vector<Batch> gBatches;

// Records as "x,y ms id state" for readable failures.
void PrintTo(const Batch& b, std::ostream* os) {
  for (size_t i = 0; i + 22 <= b.bytes.size(); i += 22) {
    auto le = [&](size_t o, int n) {
      uint32_t v = 0;
      for (int k = 0; k < n; ++k) v |= uint32_t(b.bytes[i + o + k]) << (8 * k);
      return v;
    };
    *os << "[" << int16_t(le(8, 2)) << "," << int16_t(le(10, 2)) << " " << le(12, 4) << "ms id" << le(16, 2)
        << " s" << le(18, 2) << "]";
  }
  *os << " count " << b.count;
}

int32_t recordBatch(const uint8_t* records, uint32_t count) {
  gBatches.push_back({std::vector<uint8_t>(records, records + size_t(count) * 22), count});
  return 0;
}

// One record as the host reads it, written out byte by byte.
struct Rec {
  int16_t x, y;
  uint32_t ms;
  uint16_t id, state;
};
Batch batchOf(std::initializer_list<Rec> recs) {
  Batch b{{}, uint32_t(recs.size())};
  for (const Rec& r : recs) {
    auto le = [&b](uint64_t v, int n) {
      for (int i = 0; i < n; ++i) b.bytes.push_back(uint8_t(v >> (8 * i)));
    };
    le(22, 4), le(1, 4), le(uint16_t(r.x), 2), le(uint16_t(r.y), 2), le(r.ms, 4), le(r.id, 2), le(r.state, 2),
        le(0, 2);
  }
  return b;
}

class MultiTouch : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    saved_ = GestureView_calls();
    GestureView_calls().sendRawTouch = recordBatch;
    gBatches.clear();
    platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad);
    ZoxSdkFeatureFlags::sharedInstance().setZoxSdkFeatureFlag_iPadCustomResolution(false);
    makeView();
    capture = std::make_shared<GestureView>(ui::Rect{0, 0, 1024, 768});
    capture->setMainView(view.get());
    root->view().addSubview(capture);
    capture->switchToMultiTouchMode();
    window.layoutPass();
  }
  void TearDown() override {
    capture.reset();
    GestureView_calls() = saved_;
    InputTest::TearDown();
  }
  void finger(int identity, ui::Point p, ui::TouchPhase phase) { fingers({{identity, p}}, phase); }
  void fingers(const std::vector<std::pair<int, ui::Point>>& pts, ui::TouchPhase phase) {
    std::vector<ui::Touch> ts;
    for (auto& [id, p] : pts) {
      ui::Touch t;
      t.id = id;
      t.location = p;
      t.phase = phase;
      t.timestampMs = clock.monotonicMs();
      ts.push_back(t);
    }
    window.sendTouches(ts);
    driver.runPending();
  }
  std::vector<Batch> batches() { return std::exchange(gBatches, {}); }
  bool tapReported() {
    for (auto& c : session.calls)
      if (c.rfind("touchToShowKeyboard", 0) == 0) return true;
    return false;
  }

  std::shared_ptr<GestureView> capture;

 private:
  GestureViewCalls saved_{};
};

TEST_F(MultiTouch, OneFingerDownMovedUpThenTwoFingersEvenAtOnePoint) {
  finger(1, {100, 50}, ui::TouchPhase::Began);
  wait(30);
  finger(1, {110, 62}, ui::TouchPhase::Moved);
  wait(20);
  finger(1, {110, 62}, ui::TouchPhase::Ended);
  EXPECT_EQ(batches(), (std::vector<Batch>{batchOf({{100, 50, 0, 0, 0}}), batchOf({{110, 62, 30, 0, 1}}),
                                           batchOf({{110, 62, 50, 0, 2}})}));
  EXPECT_EQ(capture->trackedFingers(), 0u);
  EXPECT_EQ(IdPool_alloc(), 0);  // the id was given back
  IdPool_free(0);

  // A second finger's down batch carries the first (still down) as state 1;
  // two fingers on one point are two fingers.
  finger(1, {300, 300}, ui::TouchPhase::Began);
  wait(10);
  finger(2, {300, 300}, ui::TouchPhase::Began);
  wait(10);
  fingers({{1, {305, 300}}, {2, {295, 300}}}, ui::TouchPhase::Moved);
  fingers({{1, {305, 300}}, {2, {295, 300}}}, ui::TouchPhase::Ended);
  // The window hands each finger's change over on its own: every batch
  // carries the finger that changed and the other one as it stands.
  EXPECT_EQ(batches(),
            (std::vector<Batch>{
                batchOf({{300, 300, 0, 0, 0}}), batchOf({{300, 300, 0, 0, 1}, {300, 300, 0, 1, 0}}),
                batchOf({{305, 300, 20, 0, 1}, {300, 300, 0, 1, 1}}),
                batchOf({{305, 300, 20, 0, 1}, {295, 300, 10, 1, 1}}),
                batchOf({{295, 300, 10, 1, 1}, {305, 300, 20, 0, 2}}), batchOf({{295, 300, 10, 1, 2}})}));
  EXPECT_EQ(capture->trackedFingers(), 0u);
}

TEST_F(MultiTouch, AFingerStillFor200MsIsDroppedAtTheNextEvent) {
  struct Case {
    uint64_t stillMs;
    std::vector<Batch> atSecondDown;
  };
  const Case cases[] = {
      {199, {batchOf({{10, 10, 0, 0, 1}, {50, 10, 0, 1, 0}})}},
      {200, {batchOf({{50, 10, 0, 0, 0}})}},  // the stale finger's id 0 is free again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stillMs);
    finger(1, {10, 10}, ui::TouchPhase::Began);
    batches();
    wait(c.stillMs);
    finger(2, {50, 10}, ui::TouchPhase::Began);
    EXPECT_EQ(batches(), c.atSecondDown);
    capture->removeAllTouches();
  }
  // Also at a lift: the still finger goes without a record.
  finger(1, {10, 10}, ui::TouchPhase::Began);
  wait(5);
  finger(2, {50, 10}, ui::TouchPhase::Began);
  batches();
  wait(200);
  finger(2, {50, 10}, ui::TouchPhase::Ended);
  EXPECT_EQ(batches(), std::vector<Batch>{batchOf({{50, 10, 200, 1, 2}})});
  EXPECT_EQ(capture->trackedFingers(), 0u);
}

TEST_F(MultiTouch, AStillTapReportsItsFirstPointADriftOf8Nothing) {
  struct Case {
    double drift;
    bool reported;
  };
  for (const Case& c : {Case{0, true}, Case{3, true}, Case{8, false}}) {
    SCOPED_TRACE(c.drift);
    session.calls.clear();
    finger(1, {300, 200}, ui::TouchPhase::Began);
    wait(40);
    finger(1, {300 + c.drift, 200}, ui::TouchPhase::Moved);
    finger(1, {300 + c.drift, 200}, ui::TouchPhase::Ended);
    wait(400);  // past the double tap's window
    EXPECT_EQ(tapReported(), c.reported);
    if (c.reported) { EXPECT_EQ(session.calls.front(), "touchToShowKeyboard 300,200"); }
  }
}

TEST_F(MultiTouch, AnUnzoomedSessionScrolledAwayOnlyScrollsBack) {
  auto scroll = std::make_shared<ui::ScrollView>();
  scroll->setFrame({0, 0, 1024, 768});
  scroll->setContentSize({1024, 1200});
  view->setRxpSessionScrollView(scroll.get());
  scroll->setContentOffset({0, 40});
  finger(1, {100, 100}, ui::TouchPhase::Began);
  wait(500);
  EXPECT_TRUE(batches().empty());
  EXPECT_EQ(scroll->contentOffset().y, 0);
  finger(1, {100, 100}, ui::TouchPhase::Ended);
  finger(2, {100, 100}, ui::TouchPhase::Began);
  EXPECT_EQ(batches(), std::vector<Batch>{batchOf({{100, 100, 0, 0, 0}})});
  view->setRxpSessionScrollView(nullptr);
}

TEST_F(MultiTouch, CustomResolutionScalesTheSentPoints) {
  capture->setScaleSource([] { return 2.0; });
  struct Case {
    bool flag;
    uint32_t resolution;
    int16_t x, y;
  };
  for (const Case& c :
       {Case{true, 1, 200, 100}, Case{true, 6, 200, 100}, Case{true, 2, 100, 50}, Case{false, 1, 100, 50}}) {
    SCOPED_TRACE(c.resolution);
    ZoxSdkFeatureFlags::sharedInstance().setZoxSdkFeatureFlag_iPadCustomResolution(c.flag);
    ZoxSdkSettings::sharedInstance().setResolution(c.resolution);
    finger(1, {100, 50}, ui::TouchPhase::Began);
    finger(1, {100, 50}, ui::TouchPhase::Ended);
    auto got = batches();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], batchOf({{c.x, c.y, 0, 0, 0}}));
  }
  ZoxSdkFeatureFlags::sharedInstance().setZoxSdkFeatureFlag_iPadCustomResolution(false);
}

TEST_F(MultiTouch, ATwentyFirstFingerSendsNothing) {
  for (int f = 0; f < 20; ++f) finger(f + 1, {10.0 + 40 * f, 100}, ui::TouchPhase::Began);
  auto got = batches();
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(got.back().count, 20u);
  EXPECT_EQ(capture->trackedFingers(), 20u);
  finger(21, {10, 600}, ui::TouchPhase::Began);
  finger(21, {10, 600}, ui::TouchPhase::Ended);
  EXPECT_TRUE(batches().empty());  // no record with a second id 0, no batch short of one
  EXPECT_EQ(capture->trackedFingers(), 20u);
  // The others carry on.
  finger(1, {10, 100}, ui::TouchPhase::Ended);
  got = batches();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].count, 20u);
}

// The default hook hands the records to the multi-touch channel field for
// field (seen here through the channel's routed sender slot).
std::vector<MtvcTouch> gRouted;
TEST_F(MultiTouch, TheChannelGetsTheRecordsFieldForField) {
  GestureView_calls().sendRawTouch = GestureView_sendToChannel;
  ZoxSdkManager::sharedInstance();  // its bridge installs the channel's callouts: ours go after
  static const MtvcHostCallouts routed{nullptr, [] { return uint8_t(1); }};
  Mtvc_setHostCallouts(&routed);
  Mtvc_setUdpTouchSender([](const MtvcTouch* t, uint32_t n) { gRouted.assign(t, t + n); });
  finger(1, {3, 700}, ui::TouchPhase::Began);
  wait(40);
  finger(2, {900, 5}, ui::TouchPhase::Began);
  Mtvc_setUdpTouchSender(nullptr);
  Mtvc_setHostCallouts(nullptr);
  ASSERT_EQ(gRouted.size(), 2u);
  auto fields = [](const MtvcTouch& t) {
    return std::vector<int>{t.x, t.y, int(t.elapsedMs), t.id, t.state};
  };
  EXPECT_EQ(fields(gRouted[0]), (std::vector<int>{3, 700, 0, 0, 1}));
  EXPECT_EQ(fields(gRouted[1]), (std::vector<int>{900, 5, 0, 1, 0}));
}

}  // namespace
