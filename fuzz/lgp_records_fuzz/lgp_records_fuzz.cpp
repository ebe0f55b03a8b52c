// The display host's record stream through the whole decoder: the first
// two bytes choose the screen (width and height in 8-pixel steps, and the
// power the handshake claims), the rest are records back to back, each
// {u16 length counting itself, channel, body}, handed to the record
// handler as the connection does: factory, read, the top node's dispatch
// with its frame close, apply.
#include "../support/no_network.h"

#include <cstdint>
#include <cstring>

#include "udp/display/records.h"

using namespace QHCKernel;

namespace {

struct Sink : QHConnectionOps {
  uint32_t w, h, power;
  uint64_t sum = 0;
  uint32_t screenWidth() const override { return w; }
  uint32_t screenHeight() const override { return h; }
  uint32_t screenPower() const override { return power; }
  int cursorCreate(uint8_t, bool, uint16_t, uint16_t, uint16_t, uint16_t, uint32_t length,
                   const uint8_t* data) override {
    for (uint32_t i = 0; i < length; ++i) sum += data[i];
    return 1;
  }
  int cursorSetPos(uint8_t, uint16_t, uint16_t) override { return 1; }
  int cursorSelect(uint8_t) override { return 1; }
  int cursorDisplay(int, bool) override { return 0; }
  int backChannelAck(uint8_t, uint32_t value) override { return int(value & 1); }
  void present(QHRenderContext* image) override {
    if (image) sum += image->pixels()[size_t(image->stride()) * image->height() - 1];
  }
  void firstFrameRendered() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Sink sink;
  sink.w = 8 + (data[0] & 0x0F) * 8;
  sink.h = 8 + (data[0] >> 4) * 8;
  sink.power = data[1];
  QHParser parser(&sink);
  parser.debugOutlines = (data[1] & 0x80) != 0;
  parser.ensureImageBuffer(sink.w, sink.h);
  QHTopNode top(&parser);
  top.reset(rect{0, 0, 256, 256});
  size_t at = 2;
  while (at + 2 <= size) {
    size_t length = size_t(data[at]) << 8 | data[at + 1];
    if (length < 2 || at + length > size) length = size - at;
    ByteBufferReader reader(data + at, uint32_t(length));
    processRecord(reader, top, parser);
    at += length;
  }
  // The last frame closes too, as the next frame's first record would.
  parser.finishFrame();
  top.completeFrame(parser);
  parser.present();
  return 0;
}
