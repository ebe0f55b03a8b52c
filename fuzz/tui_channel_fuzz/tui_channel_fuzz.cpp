// Host bytes on the transparent-UI driver. The input is pieces {u8 kind, u16
// length, bytes}: an even kind hands the bytes to the driver's write hook,
// an odd one runs the poll;
// through a winstation driver that refuses every third reservation.
#include <cstdint>
#include <vector>

#include "../../tests/support/null_winstation.h"
#include "channels/tui/tui.h"
#include "channels/vd/vd_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DllLink link{};
  null_wd::open(link, TuiVdLoad, {[](const char*) -> uint16_t { return 12; }, true, 2048});
  null_wd::forEachPiece(data, size, [&](uint8_t kind, std::vector<uint8_t>& piece) {
    size_t n = piece.size();
    if (kind % 2 == 0) {
      null_wd::deliver(link, 12, piece.data(), uint16_t(n));
    } else {
      ModuleCall(&link, 5, nullptr, nullptr);
    }
  });
  ModuleCall(&link, 3, nullptr, nullptr);
  return 0;
}
