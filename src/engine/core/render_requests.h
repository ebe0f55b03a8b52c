#pragma once
// The engine's side of the render-hook layer: the two callbacks it registers
// at load (repaint a region through the host, may a local video buffer be
// made) and the graphics-parameter requests of set class 21 and query
// classes 21 to 23.

#include <cstdint>

#include "graphics/graph.h"

// Version 1 of the graphics-parameter record (ten 32-bit words).
struct GraphParams {
  uint32_t version;
  uint32_t flags;
  int32_t viewX, viewY;
  int32_t viewWidth, viewHeight;
  int32_t mainWidth, mainHeight;
  uint32_t scalingAvailable;
  uint32_t panningAvailable;
};
enum : uint32_t {
  kGraphParamViewOffset = 0x1,
  kGraphParamViewSize = 0x2,
  kGraphParamMainSize = 0x4,
  kGraphParamScaling = 0x8,
  kGraphParamPanning = 0x10,
};
struct AdjustedParams {
  uint32_t version;
  int32_t width;
  int32_t height;
};

int32_t SetGraphParams(const GraphParams* params);
int32_t GetGraphParams(GraphParams* params);
int32_t GetAdjustedParams(AdjustedParams* params);
int32_t GetScaleStatus(uint32_t* status);

// What the engine reads of the render hooks when it maps pointer positions
// and paint rectangles: the view offset, and with scaling on the scaled and
// source sizes of one scaling cell.
struct RenderHookView {
  int32_t viewX, viewY;
  uint32_t scaledWidth, scaledHeight;
  uint32_t sourceWidth, sourceHeight;
  bool scaling;
};
RenderHookView Eng_renderHookView();

// Asks the host (winstation set class 22) to repaint *region; borrows it.
void EngSrccCallback(GraphRegion* region);
// 1 in *result when a local video buffer may be made.
void EngSrccResCheckCallback(int32_t width, int32_t height, uint32_t* result);
// Registers both with the render-hook layer.
void Eng_registerRenderCallbacks();
