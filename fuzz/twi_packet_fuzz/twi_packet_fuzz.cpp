// Host bytes on the seamless channel: byte 0 chooses the seamless mode of
// the context (bit 0) and whether the host's start record and open come
// first (bit 1); windows 0x100-0x103 exist before the input arrives. The
// rest arrives as one block of {type; length; payload} records and is
// dispatched to every handler, previews reassembled by a preview map, icons
// and strings handed to a screen that keeps its windows as the platform
// would (each one it creates is recorded in the context's window list).
#include <cstdint>
#include <cstdlib>
#include <set>

#include "channels/twi/twi.h"
#include "channels/twi/twi_screen.h"

namespace {

class QuietScreen : public TwiScreen {
 public:
  TwiPreviewMap map;
  std::set<uint32_t> windows;
  void create(uint32_t id) {
    if (!windows.insert(id).second) return;
    if (TWIContext* ctx = Twi_channel().context) TWI_AddWindowRecord(ctx, id);
  }
  void getSessionContainerSize(int32_t* w, int32_t* h) override { *w = 800, *h = 600; }
  int windowAlreadyExists(uint32_t id) override { return int(windows.count(id)); }
  void twiStart(int) override {}
  void createPlatformWindow(uint32_t id, uint32_t, const std::string&, uint32_t, uint32_t, uint32_t,
                            uint16_t) override {
    create(id);
  }
  void deletePlatformWindow(uint32_t id) override {
    map.remove(id);
    windows.erase(id);
    if (TWIContext* ctx = Twi_channel().context) TWIDestroyLocalWindow(ctx, ExtFindWinByHostID(ctx, id));
  }
  void changeWindowName(uint32_t, const std::string&, uint32_t) override {}
  void changeWindow(uint32_t, uint32_t, uint32_t, uint32_t, uint16_t) override {}
  void createProcess(uint32_t, const std::optional<std::string>&, const std::optional<std::string>&,
                     const std::optional<std::string>&, uint32_t, uint16_t) override {}
  void deleteProcess(uint32_t) override {}
  void updatePreviewIconData(uint32_t, const uint8_t* px, uint32_t w, uint32_t h) override {
    volatile uint8_t sink = 0;
    for (uint64_t i = 0; i < uint64_t(w) * h * 4; i += 97) sink = sink ^ px[i];
    sink = sink ^ px[uint64_t(w) * h * 4 - 1];
  }
  int isPreviewBeingDefragmented(uint32_t id) override {
    auto* e = map.find(id);
    return e && !e->complete;
  }
  int getPreviewDataFromMap(uint32_t id, uint32_t* t, uint32_t* o, const uint8_t** b, int* c) override {
    auto* e = map.find(id);
    if (!e) return 0;
    *t = e->totalSize, *o = uint32_t(e->data.size()), *b = e->data.data(), *c = e->complete;
    return 1;
  }
  void addPreviewDataToMap(uint32_t id, uint32_t t, uint32_t, int c, const uint8_t* b, uint32_t n) override {
    map.add(id, t, c, b, n);
  }
  void processPreviewData(uint32_t id, const uint8_t* b, uint32_t n) override { map.append(id, b, n); }
  void setPreviewBitmapBeforeDecompression(uint32_t id, int) override {
    auto* e = map.find(id);
    if (!e) return;
    uint8_t* out = nullptr;
    uint32_t n = 0;
    TWI_ExpandPreviewRLE(e->data.data(), uint32_t(e->data.size()), &out, &n);
    std::free(out);
  }
  void setPreviewBitmapAfterDecompression(uint32_t, const uint8_t*, uint32_t, int) override {}
  void cleanPreviewDataBufferFromDictionary(uint32_t id) override { map.remove(id); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietScreen screen;
  static RXPEngSession engine{};
  if (size < 1 || size > 65535) return 0;
  Twi_resetForTest();
  screen.map = TwiPreviewMap{};
  screen.windows.clear();
  Twi_setScreen(&screen);
  if (SeamlessLoad(&Twi_channel().context, &engine, data[0] & 1) != 0) return 0;
  if (data[0] & 2) {
    // Start record: agent and seamless version 3, every host flag.
    const uint8_t start[] = {1, 17, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0};
    TwiDataArrival(nullptr, nullptr, start, uint16_t(sizeof start));
  }
  for (uint32_t id = 0x100; id < 0x104; ++id) screen.create(id);
  TwiDataArrival(nullptr, nullptr, data + 1, uint16_t(size - 1));
  Twi_resetForTest();
  return 0;
}
