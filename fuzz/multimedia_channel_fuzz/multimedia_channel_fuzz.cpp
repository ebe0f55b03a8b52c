// Host packet sequences on the multimedia channel: each record {u16 length
// LE; bytes} arrives through MMVD_RXPDataArrival and so reaches the bind,
// context, payload and control parsers; a record of length 0xFFFF is a poll.
// The whole input is then read as clipping rectangles. The channel is opened
// against a winstation driver that takes every other write; client-side
// fetch finds nothing without looking.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../../tests/support/null_winstation.h"
#include "../support/scratch_root.h"
#include "channels/multimedia/csf_media.h"
#include "channels/multimedia/mm_vd.h"
#include "engine/core/driver_sections.h"

namespace {

unsigned gWrites = 0;
int32_t queueWrite(void*, uint16_t, const void*, uint16_t, int) { return ++gWrites % 2 ? 0 : 1016; }
// The multimedia channel is 4; every other query answers 0; writes go
// through queueWrite only.
constexpr null_wd::Options kWinstation{.number = null_wd::channel<4>,
                                       .maxOutBufSize = 513,
                                       .otherQueries = 0,
                                       .outBuf = false,
                                       .queueWrite = queueWrite};
int32_t on() { return 1; }
const QuavaHostQueries kQueries{on};

bool makeRoot() {
  if (!fuzzsupport::makeScratchRoot("multimedia-channel-fuzz")) return false;
  OrvDiskMgr::setProbe([] { return uint64_t(1) << 40; });
  // A fetch context's address is the input's: its probe never reaches the
  // network (no name is looked up), it finds nothing playable.
  CSFMediaInfo::setProbe([](const std::string&, const std::atomic<bool>&) {
    platform::MediaFacts none;
    none.error = "not fetched while fuzzing";
    return none;
  });
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool rooted = makeRoot();
  if (!rooted) return 0;
  Quava_setHostQueries(&kQueries);
  static DllLink link{};
  QuavaLoad(&link, nullptr);
  VdOpenBlock open{nullptr, null_wd::link(kWinstation), 0, nullptr, nullptr, nullptr};
  uint16_t openSize = 0;
  if (QuavaOpen(link.pData, &open, &openSize) != 0) return 0;
  size_t at = 0;
  while (size - at >= 2) {
    uint16_t n = uint16_t(data[at] | data[at + 1] << 8);
    at += 2;
    if (n == 0xFFFF) {
      QuavaDriverPoll(link.pData, nullptr, nullptr);
      continue;
    }
    if (n > size - at) n = uint16_t(size - at);
    // The packet in a buffer of its own size: reads past it are caught.
    std::vector<uint8_t> packet(data + at, data + at + n);
    MMVD_RXPDataArrival(link.pData, nullptr, packet.empty() ? nullptr : packet.data(), n);
    at += n;
  }
  for (int i = 0; i < 4 && QuavaDriverPoll(link.pData, nullptr, nullptr) == MMVD_NOTHING_TO_DO;) ++i;
  std::vector<uint8_t> whole(data, data + size);
  QuavaSessionManager::getMovieClippingRectangles(whole.empty() ? nullptr : whole.data(), whole.size());
  QuavaDriverClose(link.pData, nullptr, nullptr);
  // The open's sweep and log opening run on a queue of their own; fetch
  // contexts probe on threads of their own.
  COrvSessionManager_WaitForCleanup();
  QuavaSessionManager::waitForCSFStreams();
  CSFMediaInfo::waitForProbes();
  return 0;
}
