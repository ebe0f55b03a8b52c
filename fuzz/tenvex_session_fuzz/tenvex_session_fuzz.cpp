// A Tenvex session drawing into a real 96 x 64 screen context: the host's
// packets (each a u16 length and its bytes) run through the interpreter
// with surfaces, saved screen bits, the pointer and the H.264 path on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "channels/tenvex/tw_draw.h"
#include "channels/tenvex/tw_h264.h"
#include "desktop_host.h"
#include "engine/core/display.h"
#include "graphics/screen.h"

namespace {

int32_t noDisconnect(void*) { return 0; }
bool mainThreadWaits() { return true; }  // never wait for a renderer

// A winstation driver that takes every request (and frees what it owns).
int32_t wdSet(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass == 34) std::free(info->buffer);
  return 0;
}
int32_t wdNone(void*, void*, void*) { return 0; }
DllProc gProcs[8] = {wdNone, wdNone, wdNone, wdNone, wdNone, wdNone, wdNone, wdSet};
DllLink gWd{};
VdDriverRecord gRecord{};

const uint8_t* decode(const TwH264Frame*, int) {
  Tw_signalFrameDrawn(1);
  return nullptr;
}

struct Screen {
  EngineWindow window;
  HGDC gdc = nullptr;
  Screen() {
    Graph_Load();
    GA_MacAPI_InstallHostServices();
    window.sessionWidth = window.visibleWidth = window.drawingWidth = 96;
    window.sessionHeight = window.visibleHeight = window.drawingHeight = 64;
    GDC_create(&window, &gdc);
    Wnd_setCurrent(&window);
    GA_MacAPI_InitialiseGDC(&window, 32);
    TwHostServices host{};
    host.disconnect = noDisconnect;
    host.isMainThreadWaitingOnEngine = mainThreadWaits;
    host.deferredRefreshHold = [](uint32_t) -> uint32_t { return 0; };
    host.flushSurface = [](uint32_t, int) {};
    Tw_setHostServices(&host);
    TwH264Glue glue{decode, nullptr, nullptr};
    Tw_setH264Glue(&glue);
    gWd.ProcCount = 8;
    gWd.pProcedures = gProcs;
    gRecord.winstation = &gWd;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Screen screen;
  auto* tw = new TwChannelState();
  tw->record = &gRecord;
  tw->screen = screen.gdc;
  tw->settings.tw2CachePower = 20;
  TwDeriveLimits(tw);
  TwExtensionSize(tw);  // what the client offers: surfaces, saved screen bits
  std::vector<uint8_t> init = testhost::tenvex::initCommand(96, 64, 4);
  uint32_t consumed = 0;
  tw->initResult = Tw2CmdInit(tw, init.data() + 1, uint32_t(init.size() - 1), &consumed);
  if (tw->initResult == 0) {
    size_t at = 0;
    while (at < size) {
      size_t n = size - at;
      if (n >= 2) {
        size_t declared = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        n = std::min(declared, size - at);
      }
      std::vector<uint8_t> packet(data + at, data + at + n);  // exactly the packet, for the sanitizer
      InterpretTw2Cmd(tw, packet.data(), uint32_t(packet.size()));
      at += n;
    }
  }
  Tw2Stop(tw);
  if (tw->cursor) Cursor_destroy(&tw->cursor);
  TwClientCapsCleanup(tw);
  delete tw;
  return 0;
}
