// Host bytes on the multi-touch driver. The input is pieces {u8 kind, u16
// length, bytes}: an even kind hands the bytes to the driver's write hook,
// an odd one sends the bytes as touch records (22 each) and runs the poll;
// through a winstation driver that refuses every third reservation.
#include <cstdint>
#include <vector>

#include "../../tests/support/null_winstation.h"
#include "channels/mtvc/mtvc.h"
#include "channels/vd/vd_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DllLink link{};
  null_wd::open(link, MtvcVdLoad, {[](const char*) -> uint16_t { return 14; }, true, 2048});
  null_wd::forEachPiece(data, size, [&](uint8_t kind, std::vector<uint8_t>& piece) {
    size_t n = piece.size();
    if (kind % 2 == 0) {
      null_wd::deliver(link, 14, piece.data(), uint16_t(n));
    } else {
      std::vector<MtvcTouch> touches(n / 8 + (kind & 0x80 ? 180 : 0));
      for (size_t i = 0; i < touches.size() && i * 8 + 8 <= n; ++i) {
        touches[i].x = int16_t(piece[i * 8] | piece[i * 8 + 1] << 8);
        touches[i].y = int16_t(piece[i * 8 + 2] | piece[i * 8 + 3] << 8);
        touches[i].id = piece[i * 8 + 4];
        touches[i].state = piece[i * 8 + 5];
      }
      MTVCSendRawTouch(touches.data(), uint32_t(touches.size()));
      ModuleCall(&link, 5, nullptr, nullptr);
    }
  });
  ModuleCall(&link, 3, nullptr, nullptr);
  return 0;
}
