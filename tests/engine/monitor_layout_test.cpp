#include "engine/core/monitor_layout.h"

#include <gtest/gtest.h>

#include "engine/core/engine_object.h"

namespace {

// Display rectangles come as top, left, bottom, right.
MonitorSource source(std::vector<std::pair<PalRect, PalRect>> d) { return MonitorSource{std::move(d)}; }

class MonitorLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { MonitorLayout_reset(); }
  void TearDown() override { MonitorLayout_setSource(nullptr); }
};

TEST_F(MonitorLayoutTest, OneDisplayBelowTheStatusAreaGoldenBytes) {
  MonitorSource s = source({{{0, 0, 768, 1024}, {20, 0, 768, 1024}}});
  MonitorLayout_setSource(&s);
  MonitorLayout l;
  ASSERT_EQ(MonitorLayout_build(&l, 255, nullptr), 24u);
  ASSERT_EQ(l.monitors.size(), 1u);
  EXPECT_EQ(l.monitors[0], (MonitorRect{0, 0, 1024, 748}));
  EXPECT_EQ(l.workAreas[0], (MonitorRect{0, 0, 1024, 748}));
  std::vector<uint8_t> want = {8, 0, 0, 0, 1, 0, 255, 1,              //
                               0, 0, 0, 0, 0, 4, 0xEC, 2,             //
                               0, 0, 0, 0, 0, 4, 0xEC, 2};
  EXPECT_EQ(l.bytes(), want);
}

TEST_F(MonitorLayoutTest, ClipMissingEveryMonitorKeepsThePrimary) {
  MonitorSource s = source({{{0, 0, 768, 1024}, {0, 0, 768, 1024}}, {{0, 1024, 768, 2048}, {0, 1024, 768, 2048}}});
  MonitorLayout_setSource(&s);
  MonitorRect clip{5000, 5000, 6000, 6000};
  MonitorLayout l;
  ASSERT_EQ(MonitorLayout_build(&l, 1, &clip), 24u);
  EXPECT_EQ(l.primary, 0);
  EXPECT_EQ(l.preferred, 1);
  EXPECT_EQ(l.monitors[0], (MonitorRect{0, 0, 1024, 768}));
  // Later builds keep the first build's clip and preferred monitor.
  ASSERT_EQ(MonitorLayout_build(&l, 7, nullptr), 24u);
  EXPECT_EQ(l.preferred, 1);
}

TEST_F(MonitorLayoutTest, SortMovesThePrimaryAndTheOriginMoves) {
  MonitorSource s = source({{{0, 0, 100, 100}, {0, 0, 100, 100}}, {{-100, -50, 0, 50}, {-100, -50, 0, 50}}});
  MonitorLayout_setSource(&s);
  MonitorLayout l;
  ASSERT_EQ(MonitorLayout_build(&l, 255, nullptr), 40u);
  EXPECT_EQ(l.primary, 1);
  EXPECT_EQ(l.monitors[0], (MonitorRect{0, 0, 100, 100}));
  EXPECT_EQ(l.monitors[1], (MonitorRect{50, 100, 150, 200}));
}

TEST_F(MonitorLayoutTest, FitCases) {
  const uint32_t limit = 1024 * 768 * 2;
  struct Case {
    std::vector<std::pair<PalRect, PalRect>> displays;
    uint32_t limit;
    int allow;
    uint32_t format;
    int fits;
    uint32_t wantFormat;
    size_t wantMonitors;
  } cases[] = {
      {{{{0, 0, 768, 1024}, {0, 0, 768, 1024}}}, limit, 1, kPixelFormat32, 1, kPixelFormat16, 1},
      {{{{0, 0, 768, 1024}, {0, 0, 768, 1024}}}, limit, 0, kPixelFormat32, 1, kPixelFormat16, 1},
      {{{{0, 0, 768, 1024}, {0, 0, 768, 1024}}}, limit * 2, 0, kPixelFormat32, 1, kPixelFormat32, 1},
      // Side by side: the secondary on the right goes before the depth drops.
      {{{{0, 0, 768, 1024}, {0, 0, 768, 1024}}, {{0, 1024, 768, 2048}, {0, 1024, 768, 2048}}},
       1024 * 768 * 4, 0, kPixelFormat32, 1, kPixelFormat32, 1},
      {{{{0, 0, 768, 1024}, {0, 0, 768, 1024}}}, 1000, 1, kPixelFormat32, 0, kPixelFormat4, 1},
      {{{{0, 0, 768, 1024}, {0, 0, 768, 1024}}}, limit, 1, 99, 1, kPixelFormat16, 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    MonitorLayout_reset();
    MonitorSource s = source(c.displays);
    MonitorLayout_setSource(&s);
    MonitorLayout l;
    ASSERT_TRUE(MonitorLayout_enumerate(&l));
    uint32_t format = c.format;
    EXPECT_EQ(MonitorLayout_fit(&l, c.limit, c.allow, &format), c.fits) << i;
    EXPECT_EQ(format, c.wantFormat) << i;
    EXPECT_EQ(l.monitors.size(), c.wantMonitors) << i;
  }
}

TEST_F(MonitorLayoutTest, FitToDisplayDefaultsAndEngineClasses) {
  MonitorSource none;
  MonitorLayout_setSource(&none);
  uint32_t format = kPixelFormat32;
  MonitorRect bounds{};
  int fits = 0;
  EXPECT_EQ(MonitorLayout_fitToDisplay(0, &format, &bounds, &fits, 1), 0);
  EXPECT_EQ(bounds, (MonitorRect{0, 0, 700, 900}));
  EXPECT_EQ(fits, 1);
  MonitorSource one = source({{{0, 0, 768, 1024}, {0, 0, 768, 1024}}});
  MonitorLayout_setSource(&one);
  EXPECT_EQ(MonitorLayout_fitToDisplay(1024 * 768 * 2, &format, &bounds, &fits, 1), 1);
  EXPECT_EQ(format, kPixelFormat16);
  EXPECT_EQ(bounds, (MonitorRect{0, 0, 1024, 768}));
  // Set class 47: a zero word changes nothing; a wrong length is refused.
  uint32_t zero = 0;
  EXPECT_EQ(srvRXPEngSetInformation(nullptr, 47, &zero, 4), 0);
  EXPECT_EQ(srvRXPEngSetInformation(nullptr, 47, &zero, 5), 1043);
  uint32_t one32 = 1;
  EXPECT_EQ(srvRXPEngSetInformation(nullptr, 47, &one32, 4), 0);  // no Tenvex channel: nothing sent
}

}  // namespace
