// Host packet sequences on the audio channel: each record {u16 length LE;
// bytes} arrives through the data-arrival hook (CamWireDataReceive); a
// record of length 0xFFFF is a poll (CamPoll) at a tick that moves by the
// next byte. The channel is opened against a winstation driver that keeps
// what it is given (refusing every third output reservation) and an output
// module that plays each written item by the next poll.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "../../tests/support/null_winstation.h"
#include "../support/scratch_root.h"
#include "channels/audio/cam.h"
#include "channels/audio/cam_hw.h"
#include "engine/core/driver_sections.h"

namespace {

unsigned gReserves = 0;
size_t gOut = 0;
int32_t reserve(void*, uint16_t) { return ++gReserves % 3 == 0 ? 1016 : 0; }
int32_t append(void*, const uint8_t*, uint16_t n) { return gOut += n, 0; }
// The audio channel is 5; every other query answers 0.
constexpr null_wd::Options kWinstation{.number = null_wd::channel<5>,
                                       .maxOutBufSize = 300,
                                       .otherQueries = 0,
                                       .reserve = reserve,
                                       .append = append};

std::vector<CamDataItem*> gPlaying;
bool gOpen = false;
int32_t ok() { return 0; }
int32_t modOpen(HALaudHWOpenRecord*) { return 0; }
int32_t modPoll(const uint32_t*) {
  for (CamDataItem* i : gPlaying) i->done.store(1);
  gPlaying.clear();
  return 0;
}
int32_t devOpen(uint32_t, uint32_t, const CamFormatInfo* f, uint32_t flags, uint16_t*) {
  if (!f || f->wFormatTag < 1 || f->wFormatTag > 4 || (f->nChannels != 1 && f->nChannels != 2))
    return int32_t(0x80000000);
  if (flags & 1) return 0;
  if (gOpen) return int32_t(0x8000000D);
  gOpen = true;
  return 0;
}
int32_t devClose(uint16_t) {
  gOpen = false;
  return 0;
}
int32_t devWrite(uint16_t, CamDataItem* item) {
  if (!gOpen) return int32_t(0x80000005);
  item->done.store(0);
  gPlaying.push_back(item);
  return 0;
}
int32_t devPurge(uint16_t) { return modPoll(nullptr); }
const HALaudHWTable kStub = {nullptr, nullptr, modOpen, ok,       nullptr, modPoll, devOpen, devClose,
                             nullptr, nullptr, nullptr, devWrite, nullptr, nullptr, devPurge};

int32_t on() { return 1; }
const CamHostQueries kQueries{on, on};

// The device loop logs refused commands: into a data root of the run's own,
// removed at exit.
bool makeRoot() { return fuzzsupport::makeScratchRoot("audio-channel-fuzz"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool rooted = makeRoot();
  if (!rooted) return 0;
  Cam_setHostQueries(&kQueries);
  static DllLink link{};
  CAMLoad(&link, nullptr);
  Cam_resetForTest();
  Cam_channel().hw = &kStub;
  gPlaying.clear();
  gOpen = false;
  static const char kSection[] = "NumDataBuffers=6\0NumCommandBuffers=6\0PlaybackDelayThresh=20\0\0";
  VdOpenBlock open{kSection, null_wd::link(kWinstation), 0, nullptr, nullptr, nullptr};
  uint16_t openSize = 0;
  if (CAMOpen(link.pData, &open, &openSize) != 0) return 0;
  uint32_t now = 0;
  size_t at = 0;
  while (size - at >= 2) {
    uint16_t n = uint16_t(data[at] | data[at + 1] << 8);
    at += 2;
    if (n == 0xFFFF) {
      now += at < size ? data[at++] : 1;
      CamDriverPoll(link.pData, &now, nullptr);
      continue;
    }
    if (n > size - at) n = uint16_t(size - at);
    // The packet in a buffer of its own size: reads past it are caught.
    std::vector<uint8_t> packet(data + at, data + at + n);
    CamDataArrival(link.pData, nullptr, packet.empty() ? nullptr : packet.data(), n);
    at += n;
  }
  CAMClose(link.pData, nullptr, nullptr);
  Cam_resetForTest();
  return 0;
}
