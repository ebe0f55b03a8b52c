// The engine's graphics-parameter requests over the render-hook layer and
// the hand-over of a repaint region to the winstation driver.

#include <gtest/gtest.h>

#include <vector>

#include "engine/core/engine_object.h"
#include "engine/core/host_glue.h"
#include "engine/core/platform_object.h"
#include "engine/core/render_requests.h"
#include "graphics/render_hooks/render_hooks.h"

namespace {

class RenderRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    SRCC_GAI_HookLoad();
    Eng_registerRenderCallbacks();
    SRCCSetSessionWndSize(2000, 1500);
  }
};

TEST_F(RenderRequests, RecordsOfAnotherVersionOrNoneAreRefused) {
  GraphParams bad{2, kGraphParamViewOffset, 5, 5, 0, 0, 0, 0, 0, 0};
  AdjustedParams adjusted{2, 10, 10};
  EXPECT_EQ(SetGraphParams(nullptr), 1000);
  EXPECT_EQ(SetGraphParams(&bad), 1000);
  EXPECT_EQ(GetGraphParams(&bad), 1000);
  EXPECT_EQ(GetAdjustedParams(&adjusted), 1000);
  EXPECT_EQ(GetAdjustedParams(nullptr), 1000);
  EXPECT_EQ(GetScaleStatus(nullptr), 1000);
  int32_t x = -1, y = -1;
  SRCCGetViewOffset(&x, &y);
  EXPECT_EQ(x, 0);  // the refused record changed nothing
}

TEST_F(RenderRequests, ParametersSetAreReadBackThroughTheEngineClasses) {
  GraphParams set{1, kGraphParamViewOffset | kGraphParamViewSize | kGraphParamMainSize, 16, 8, 1024, 768, 1024, 768,
                  0, 0};
  EXPECT_EQ(RXPEngSetInformation(nullptr, 21, &set, sizeof set), 0);
  GraphParams got{1, kGraphParamViewOffset | kGraphParamViewSize | kGraphParamMainSize, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(RXPEngQueryInformation(nullptr, 21, &got, sizeof got), 0);
  EXPECT_EQ(got.viewX, 16);
  EXPECT_EQ(got.viewY, 8);
  EXPECT_EQ(got.viewWidth, 1024);
  EXPECT_EQ(got.mainHeight, 768);
  AdjustedParams adjusted{1, 1021, 766};
  EXPECT_EQ(RXPEngQueryInformation(nullptr, 23, &adjusted, sizeof adjusted), 0);
  EXPECT_EQ(adjusted.width, 1024);
  EXPECT_EQ(adjusted.height, 768);
}

TEST_F(RenderRequests, ScalingAnswersLeaveThePanningWordAlone) {
  // Enough resources for a local video buffer: scaling is available and the
  // panning word is not looked at.
  GraphParams p{1, kGraphParamScaling | kGraphParamPanning, 0, 0, 0, 0, 0, 0, 0, 77};
  EXPECT_EQ(GetGraphParams(&p), 0);
  EXPECT_EQ(p.scalingAvailable, 1u);
  EXPECT_EQ(p.panningAvailable, 77u);
  GraphParams pan{1, kGraphParamPanning, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(GetGraphParams(&pan), 0);
  EXPECT_EQ(pan.panningAvailable, 1u);
  uint32_t result = 9;
  EngSrccResCheckCallback(0, 0, &result);
  EXPECT_EQ(result, 1u);
}

TEST_F(RenderRequests, ARepaintWithoutAWinstationDriverOrRegionDoesNothing) {
  GraphRect r{0, 0, 10, 10};
  GraphRegion region = nullptr;
  ASSERT_EQ(Region_create(1, &r, &region), kGraphOk);
  EngSrccCallback(nullptr);
  GraphRegion none = nullptr;
  EngSrccCallback(&none);
  EngSrccCallback(&region);  // no driver loaded: 1044, traced
  EXPECT_NE(region, nullptr);  // the callback never frees the region
  // Without a local video buffer the hooks hand the region to the callback
  // and free it.
  EXPECT_EQ(RXPEngSetInformation(nullptr, 7, &region, sizeof region), 0u);
  EXPECT_EQ(region, nullptr);
}

std::vector<GraphRect>& repaints() {
  static std::vector<GraphRect> r;
  return r;
}
void recordRepaint(GraphRegion* region) {
  GraphRect box{};
  Region_getBox(*region, &box);
  repaints().push_back(box);
}

TEST_F(RenderRequests, PaintedAndInvalidatedViewsAreRepaintedThroughTheHooks) {
  SRCCRegisterCallback(&recordRepaint, 0);
  repaints().clear();
  RXPEngSession session{};
  EngineWindow window{};
  session.window = &window;
  window.callerData = &session;
  window.currentWidth = window.viewWidth = 200;
  window.currentHeight = window.viewHeight = 100;
  window.originX = 30;
  // Painted rectangles {x, y, width, height} become one region of the session.
  Wnd_invalidateRect(&window, 5, 6, 10, 4);
  Wnd_invalidateRect(&window, 50, 60, 1, 1);
  WindowEvent paint{kWindowEventPaint, 0, 0, 0};
  WindowDeliver(&session, &paint);
  // More update rectangles than a paint lists: the whole view.
  for (int i = 0; i < 70; ++i) Wnd_invalidateRect(&window, i, 0, 1, 1);
  WindowDeliver(&session, &paint);
  WindowDeliver(&session, &paint);  // nothing left to paint
  EXPECT_EQ(Wnd_invalidateAll(&window), 0);
  window.callerData = nullptr;
  EXPECT_EQ(Wnd_invalidateAll(&window), -50);
  auto boxes = [] {
    std::vector<std::vector<int32_t>> out;
    for (const GraphRect& r : repaints()) out.push_back({r.left, r.top, r.right, r.bottom});
    return out;
  };
  EXPECT_EQ(boxes(), (std::vector<std::vector<int32_t>>{{5, 6, 51, 61}, {0, 0, 200, 100}, {30, 0, 230, 100}}));
}

}  // namespace
