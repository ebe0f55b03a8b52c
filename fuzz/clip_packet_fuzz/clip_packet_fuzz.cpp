// Host bytes on the clipboard channel, with the pasteboard bridge behind the
// driver. Byte 0: bit 0 skips the init and registration (so PLACE is
// refused), bit 1 seeds the pasteboard with text and Rich Text Format, bit 2
// lowers the packet cap to 4,096 bytes. The rest is pieces {u16 length,
// bytes} handed to VdClipDataArrival one by one; after each piece the
// pasteboard poll runs and the send queue is drained through a winstation
// driver that keeps nothing.
#include <cstdint>
#include <cstring>

#include "../../tests/support/null_winstation.h"
#include "channels/clip/clip.h"
#include "channels/vd/vd_frame.h"
#include "engine/core/display.h"
#include "engine/core/driver_table.h"
#include "engine/core/engine_object.h"
#include "platform/pasteboard.h"

namespace {

// The clipboard's channel is 5; every other query answers 0.
constexpr null_wd::Options kWinstation{.number = null_wd::channel<5>, .otherQueries = 0};

void arrive(const uint8_t* p, size_t n) { VdClipDataArrival(nullptr, nullptr, p, uint16_t(n)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DllLink link{};
  static DllLink* wdLink = null_wd::link(kWinstation);
  static EngineWindow window{};
  if (size < 1) return 0;
  static bool once = [] {
    Clipboard::createGlobalClipBoard();
    Eng_setFlag(ENG_FLAG_CONNECTED);
    Wnd_setCurrent(&window);
    return true;
  }();
  (void)once;
  auto pb = platform::Pasteboard::general();
  pb->setItems({});
  if (data[0] & 2)
    pb->setItems({{{platform::pasteboard_type::kUtf8PlainText, {'a', '\r', 'b'}}, {kScrapRtfType, {'{', '}'}}}});
  ClipVdLoad(&link, nullptr);
  const char section[] = "ClipboardTimeout=1\0";
  VdOpenBlock open{section, wdLink, 0, nullptr, nullptr, nullptr};
  uint16_t openSize = 0;
  if (link.pProcedures[2](link.pData, &open, &openSize) != 0) return 0;
  if (data[0] & 4) Clip_setPacketCap(4096);
  if (!(data[0] & 1)) {
    const uint8_t init[] = {1, 0, 1, 0, 2, 0};
    const uint8_t reg[] = {8, 0, 0, 0, 0xA1, 0xC0, 17, 0, 0, 0, 'R', 'i', 'c', 'h', ' ', 'T', 'e', 'x', 't', ' ',
                           'F', 'o', 'r', 'm', 'a', 't', 0, 0, 0, 0, 0, 0, 0};
    arrive(init, sizeof init);
    arrive(reg, sizeof reg);
  }
  size_t at = 1;
  while (at + 2 <= size) {
    size_t n = size_t(data[at]) | size_t(data[at + 1]) << 8;
    at += 2;
    n = n < size - at ? n : size - at;
    arrive(data + at, n);
    at += n;
    HostClipboardPollLocalChanges();
    for (int i = 0; i < 64 && link.pProcedures[5](link.pData, nullptr, nullptr) == 0; ++i) {
    }
  }
  link.pProcedures[3](link.pData, nullptr, nullptr);
  Clip_resetDriver();
  return 0;
}
