#include "engine/core/render_requests.h"

#include <algorithm>
#include <vector>

#include "engine/core/platform_object.h"
#include "engine/core/request_layer.h"
#include "engine/core/status.h"
#include "graphics/render_hooks/render_hooks.h"
#include "runtime/driver/driver_calls.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceCallback = 0x1000000;
constexpr int kTraceInfo = 0x10000;
constexpr int32_t kBadParams = 1000;

int16_t clamp16(int32_t v) { return int16_t(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v); }

bool validRecord(const GraphParams* p, const char* name) {
  if (!p) {
    RXP_TRACE(kTraceEngine, kTraceInfo, "WENG: %s: Invalid params structure", name);
    return false;
  }
  if (p->version != 1) {
    RXP_TRACE(kTraceEngine, kTraceInfo, "WENG: %s: Invalid version info", name);
    return false;
  }
  return true;
}

uint32_t capabilities() {
  uint32_t caps = 0;
  SRCCQueryCapabilities(&caps);
  return caps;
}

bool lvbOn() {
  uint32_t mode = 0;
  SRCCQueryMode(&mode);
  return (mode & SRCC_MODE_LVB) != 0;
}

}  // namespace

int32_t SetGraphParams(const GraphParams* p) {
  if (!validRecord(p, "SetGraphParams")) return kBadParams;
  if (p->flags & kGraphParamViewOffset) SRCCSetViewOffset(p->viewX, p->viewY);
  if (p->flags & kGraphParamViewSize) SRCCSetViewSize(p->viewWidth, p->viewHeight);
  if (p->flags & kGraphParamMainSize) SRCCSetMainWndSize(p->mainWidth, p->mainHeight);
  RXP_TRACE(kTraceEngine, 0x10000, "WENG: SetGraphParams: rc %d", 0);
  return 0;
}

int32_t GetGraphParams(GraphParams* p) {
  if (!validRecord(p, "GetGraphParams")) return kBadParams;
  if (p->flags & kGraphParamViewOffset) SRCCGetViewOffset(&p->viewX, &p->viewY);
  if (p->flags & kGraphParamViewSize) SRCCGetViewSize(&p->viewWidth, &p->viewHeight);
  if (p->flags & kGraphParamMainSize) SRCCGetMainWndSize(&p->mainWidth, &p->mainHeight);
  int32_t rc = 0;
  if (p->flags & kGraphParamScaling) {
    if ((capabilities() & SRCC_MODE_SCALING) && (lvbOn() || SRCCGetResourceStatus() == 0)) {
      p->scalingAvailable = 1;
      return 0;  // the panning word is not looked at then
    }
    p->scalingAvailable = 0;
    rc = kBadParams;
  }
  if (p->flags & kGraphParamPanning) {
    if (capabilities() & SRCC_MODE_PANNING) {
      p->panningAvailable = 1;
    } else {
      p->panningAvailable = 0;
      rc = kBadParams;
    }
  }
  return rc;
}

int32_t GetAdjustedParams(AdjustedParams* p) {
  if (!p) {
    RXP_TRACE(kTraceEngine, kTraceInfo, "WENG: %s: Invalid params structure", "GetAdjustedParams");
    return kBadParams;
  }
  if (p->version != 1) {
    RXP_TRACE(kTraceEngine, kTraceInfo, "WENG: %s: Invalid version info", "GetAdjustedParams");
    return kBadParams;
  }
  return SRCCAdjustDimensions(&p->width, &p->height) == 0 ? 0 : kBadParams;
}

int32_t GetScaleStatus(uint32_t* status) {
  if (!status) return kBadParams;
  *status = 0;
  if (!(capabilities() & SRCC_MODE_SCALING)) return 0;
  uint32_t full = 0;
  wdFullScreenMode(&full);
  if (full) return 0;
  if (lvbOn() || (SRCCGetResourceStatus() == 0 && SRCCAskForLVB() == 0)) *status = 1;
  return 0;
}

void EngSrccCallback(GraphRegion* region) {
  RXP_TRACE(kTraceCallback, 1, "EngSrccCallback Entry");
  if (region && *region) {
    // The winstation driver takes rectangles; the region stays the caller's.
    std::vector<WdRect> rects;
    GraphRegionEnum* e = nullptr;
    if (Region_startEnum(*region, &e) == kGraphOk && e) {
      GraphRect r{};
      while (Region_enum(e, &r))
        if (r.right > r.left && r.bottom > r.top)
          rects.push_back({clamp16(r.left), clamp16(r.top), clamp16(r.right), clamp16(r.bottom)});
      Region_endEnum(e);
    }
    // The driver's count is 16-bit and it adds each list to the pending
    // one, so a longer region goes in runs of that many rather than cut.
    for (size_t at = 0; at < rects.size(); at += UINT16_MAX) {
      WdRedrawRegion redraw{uint16_t(std::min<size_t>(UINT16_MAX, rects.size() - at)), rects.data() + at};
      wdSetRedraw(&redraw);
    }
  }
  RXP_TRACE(kTraceCallback, 1, "EngSrccCallback Exit");
}

void EngSrccResCheckCallback(int32_t, int32_t, uint32_t* result) {
  RXP_TRACE(kTraceCallback, 1, "EngSrccResCheckCallback Entry");
  // The platform has the memory a local video buffer needs unless the OS
  // services layer says otherwise.
  if (result) *result = OsLib_getResourceFlag() ? 0 : 1;
  RXP_TRACE(kTraceCallback, 1, "EngSrccResCheckCallback Exit");
}

RenderHookView Eng_renderHookView() {
  const LocalContext& c = SRCC_localContext();
  const ScaleParams& p = SRCC_scaleParams();
  RenderHookView v{c.viewX, c.viewY, 0, 0, 0, 0, false};
  if ((c.uiSRCCStatusFlag & SRCC_MODE_SCALING) && p.valid) {
    v.scaling = true;
    v.scaledWidth = p.n;
    v.scaledHeight = p.d;
    v.sourceWidth = p.a;
    v.sourceHeight = p.f;
  }
  return v;
}

void Eng_registerRenderCallbacks() {
  SRCCRegisterCallback(&EngSrccCallback, 0);
  SRCCRegisterResCheckCallback(&EngSrccResCheckCallback, 0);
}
