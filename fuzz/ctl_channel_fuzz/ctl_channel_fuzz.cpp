// Host bytes and reader requests on the control driver. The input is pieces
// {u8 kind, u16 length, bytes}: kind 0 control-channel data (the packet
// walk), 1 data on the generic channel "ABC", 2 a class-27 query, 3 a
// class-27 set, 4 a class-7 reset, 5 a poll, 6 an engine launch request
// (set class 20); through a winstation driver that keeps nothing.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../../tests/support/null_winstation.h"
#include "channels/ctl/ctl.h"
#include "channels/vd/vd_frame.h"
#include "engine/core/ncs.h"

namespace {

int32_t status(void*, int32_t) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DllLink link{};
  static const char kKeys[] = "VirtualChannels=ABC\0InitialProgram=#Editor\0LongCommandLine=x\0";
  EngProfile_setFallbackSection(kKeys);
  null_wd::open(
      link, CtlVdLoad, {[](const char* name) -> uint16_t { return std::strcmp(name, "ABC") == 0 ? 4 : 3; }}, status);
  null_wd::forEachPiece(data, size, [&](uint8_t kind, std::vector<uint8_t>& piece) {
    size_t n = piece.size();
    switch (kind % 7) {
      case 0:
      case 1:
        null_wd::deliver(link, kind % 7 == 0 ? 3 : 4, piece.data(), uint16_t(n));
        break;
      case 2:
      case 3:
      case 4:
      case 6: {
        static const uint32_t kClasses[] = {27, 27, 7, 0, 20};
        VdInformation info{kClasses[kind % 7 - 2], piece.empty() ? nullptr : piece.data(), uint32_t(n), 0};
        ModuleCall(&link, kind % 7 == 2 ? 6 : 7, &info, nullptr);
        break;
      }
      case 5:
        ModuleCall(&link, 5, nullptr, nullptr);
        break;
    }
  });
  ModuleCall(&link, 3, nullptr, nullptr);
  EngProfile_setFallbackSection(nullptr);
  return 0;
}
