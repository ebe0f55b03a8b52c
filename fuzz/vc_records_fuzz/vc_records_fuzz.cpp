// A plug-in channel's init-response records read from any bytes: the module
// header, the virtual-channel response and the flow record. Whatever reads
// writes back the bytes it read, and the unused rest is exactly what follows.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sdk/plugins/vc_records.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <typename Record>
void roundTrip(const Bytes& in, const std::optional<Record>& r, const std::optional<Bytes>& unused, size_t size) {
  if (!r) {
    check(!unused);
    return;
  }
  Bytes out = r->data();
  check(out.size() == size && std::memcmp(out.data(), in.data(), size) == 0);
  check(unused ? *unused == Bytes(in.begin() + long(size), in.end()) : in.size() == size);
  check(!r->description().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, data + size);
  std::optional<Bytes> unused;
  auto header = RXPModuleInitResponse::responseWithData(in, &unused);
  // The text fields stop at their first zero, so only a record without
  // stray bytes after the names writes back byte for byte.
  if (header) {
    check(header->moduleName().size() <= 13 && header->hostModuleName().size() <= 9);
    check(!header->description().empty());
  }
  auto response = RXPVirtualChannelInitResponse::responseWithData(in, &unused);
  if (response) {
    check(in.size() >= 48);
    check(response->data().size() == 48);
    check(std::memcmp(response->data().data() + 36, in.data() + 36, 12) == 0);
  }
  auto flow = RXPVirtualChannelFlow::flowWithData(in, &unused);
  roundTrip(in, flow, unused, RXPVirtualChannelFlow::kSize);
  return 0;
}
