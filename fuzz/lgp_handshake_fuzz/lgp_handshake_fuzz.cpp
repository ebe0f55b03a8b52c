// What the host and the gateway hand the UDP display driver: the first byte
// chooses the input's kind. 0: a handshake block (padded to 128 bytes) read
// through the handshaker's fields and given to a connection's handshake
// geometry; 1: two ticket texts (split at the first 0) composed as the
// check-in does; 2: an "Address" value cut to its host.
#include "../support/no_network.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "channels/lgp/lgp_vd.h"
#include "udp/display/meta_handshake.h"
#include "udp/display/records.h"

using namespace QHCKernel;

namespace {
struct Sink : QHConnectionOps {
  uint32_t w = 0, h = 0, p = 0;
  uint32_t screenWidth() const override { return w; }
  uint32_t screenHeight() const override { return h; }
  uint32_t screenPower() const override { return p; }
  int cursorCreate(uint8_t, bool, uint16_t, uint16_t, uint16_t, uint16_t, uint32_t, const uint8_t*) override {
    return 1;
  }
  int cursorSetPos(uint8_t, uint16_t, uint16_t) override { return 1; }
  int cursorSelect(uint8_t) override { return 1; }
  int cursorDisplay(int, bool) override { return 1; }
  int backChannelAck(uint8_t, uint32_t) override { return 1; }
  void present(QHRenderContext*) override {}
  void firstFrameRendered() override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* body = data + 1;
  size_t n = size - 1;
  switch (data[0] % 3) {
    case 0: {
      uint8_t block[128] = {};
      std::memcpy(block, body, n < 128 ? n : 128);
      RXPMetaHandhshaker hs(block, "", -1);
      Sink sink;
      // What a handshake gives the decoder; a screen of more than 4 Mi
      // pixels is a host's lie the connection does not size a buffer for.
      sink.w = hs.getWidth() & 0x7FF;
      sink.h = hs.getHeight() & 0x7FF;
      sink.p = hs.power();
      QHParser parser(&sink);
      parser.ensureImageBuffer(sink.w, sink.h);
      QHTopNode top(&parser);
      top.reset(rect{0, 0, 1u << (sink.p > 15 ? 15 : sink.p), 1u << (sink.p > 15 ? 15 : sink.p)});
      (void)hs.getFeatureFlags();
      (void)hs.getTailWord();
      (void)hs.getPairValue();
      break;
    }
    case 1: {
      std::string text(reinterpret_cast<const char*>(body), n);
      size_t zero = text.find('\0');
      std::string fresh = text.substr(0, zero), current = zero == std::string::npos ? "" : text.substr(zero + 1);
      current = current.substr(0, current.find('\0'));
      char out[128];
      LgpComposeTicket(fresh.c_str(), current.c_str(), out);
      break;
    }
    default: {
      std::string address(reinterpret_cast<const char*>(body), n);
      (void)LgpAddressHost(address.substr(0, address.find('\0')));
      break;
    }
  }
  return 0;
}
