// The engine's graphics-parameter requests over the render-hook layer and
// the hand-over of a repaint region to the winstation driver.

#include <gtest/gtest.h>

#include "engine/core/engine_object.h"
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

}  // namespace
