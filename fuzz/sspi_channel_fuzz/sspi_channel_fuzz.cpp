// Host bytes on the SSPI driver with a layer that always continues. The
// input is pieces {u8 kind, u16 length, bytes}: an even kind hands the bytes
// to the write hook, an odd one runs the poll.
#include <cstdint>
#include <vector>

#include "../../tests/support/null_winstation.h"
#include "channels/sspi/sspi.h"
#include "channels/vd/vd_frame.h"

namespace {

class Layer : public SspiHostLayer {
 public:
  bool isEnabled() override { return true; }
  int isAvailable() override { return 1; }
  int init() override { return 1; }
  uint32_t getToken(const std::string&, const std::vector<uint8_t>& input, std::vector<uint8_t>* out) override {
    out->assign(input.begin(), input.end());
    if (out->empty()) out->push_back(1);
    return input.size() % 2;
  }
  std::vector<std::string> resolve(const std::string& host) override { return {host}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DllLink link{};
  static Layer layer;
  Sspi_setHostLayer(&layer);
  null_wd::open(link, SspiVdLoad, {[](const char*) -> uint16_t { return 17; }, false, 2048});
  null_wd::forEachPiece(data, size, [&](uint8_t kind, std::vector<uint8_t>& piece) {
    size_t n = piece.size();
    if (kind % 2 == 0) {
      null_wd::deliver(link, 17, piece.data(), uint16_t(n));
    } else {
      ModuleCall(&link, 5, nullptr, nullptr);
    }
  });
  ModuleCall(&link, 3, nullptr, nullptr);
  Sspi_setHostLayer(nullptr);
  return 0;
}
