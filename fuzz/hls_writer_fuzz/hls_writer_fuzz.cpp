// Samples, markers and controls through the stream writer of one context
// with a video and an audio stream, into a scratch data root; and the
// slice-type reader on raw bytes. Records:
//   0 stream len16 start16 bytes[len]  a sample (start in 10 ms steps)
//   1 stream cmd n bytes[n]            a control with its data
//   2 stream ref                       a sample reference
//   3 len8 bytes[len]                  getSliceType
//   4                                  the free-space check, with no room
//   5 stream                           the stream goes
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "../support/scratch_root.h"
#include "base/bytes.h"
#include "channels/multimedia/hls/h264_helpers.h"
#include "channels/multimedia/hls/orv_av_writer.h"

namespace {

bool makeRoot() {
  if (!fuzzsupport::makeScratchRoot("hls-writer-fuzz")) return false;
  OrvDiskMgr::setProbe([] { return uint64_t(0); });
  return true;
}

int32_t noAck(const MmaStrmContext*, uint32_t, uint32_t, uint32_t) { return 0; }

constexpr uint32_t kCommands[] = {CMD_RUN, CMD_PAUSE, CMD_STOP, CMD_FLUSH, CMD_SEEK, CMD_EOS, CMD_SET_WINDOW_CLIPPING, 7};

std::shared_ptr<OrvAVWriter> makeWriter() {
  MmaStrmContext c;
  c.MajorContextId = 3;
  c.MinorContextId = 1;
  _DADAZ_MEDIA_PROPERTY_TYPE v;
  v.MajorMediaType = kDadazMajorVideo;
  v.MinorMediaType = DadazSubtype(DadazFourCC('H', '2', '6', '4'));
  _DADAZ_MEDIA_PROPERTY_ALLOCATOR a;
  a.BufferByteCount = 4096;
  std::vector<uint8_t> none;
  auto w = OrvAVWriter::create(c, &v, &none, &a, 2);
  c.MinorContextId = 2;
  _DADAZ_MEDIA_PROPERTY_TYPE au;
  au.MajorMediaType = kDadazMajorAudio;
  au.MinorMediaType = DadazSubtype(0x1610);
  au.MediaFormatType = kDadazFormatWaveEx;
  au.MediaFormatByteCount = 18;
  std::vector<uint8_t> wave(18, 0);
  base::storeLe16(wave.data(), 0x1610);
  base::storeLe16(wave.data() + 2, 2);
  base::storeLe32(wave.data() + 4, 48000);
  a.BufferByteCount = 1024;
  w->addStream(c, &au, &wave, &a);
  for (uint32_t m : {1u, 2u})
    if (auto s = w->stream(m)) s->sendAck = noAck;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool rooted = makeRoot();
  if (!rooted) return 0;
  auto w = makeWriter();
  size_t at = 0;
  auto left = [&] { return size - at; };
  while (left() > 0) {
    uint8_t op = data[at++] % 6;
    if (op == 0 && left() >= 5) {
      uint32_t minor = 1 + (data[at] & 1);
      size_t n = std::min<size_t>(base::loadLe16(data + at + 1), left() - 5);
      int64_t start = int64_t(base::loadLe16(data + at + 3)) * 100'000;
      at += 5;
      auto info = std::make_unique<_DADAZ_MEDIA_SAMPLE>();
      info->StartTime = start;
      info->StopTime = start + 400'000;
      info->ByteCount = uint32_t(n);
      info->SamplePropertyFlags = n == 4 ? 0x80000001u : 0;  // now and then a dropped-samples notice
      w->processSample(minor, std::move(info), std::vector<uint8_t>(data + at, data + at + n));
      at += n;
    } else if (op == 1 && left() >= 3) {
      uint32_t minor = 1 + (data[at] & 1);
      uint32_t cmd = kCommands[data[at + 1] % std::size(kCommands)];
      size_t n = std::min<size_t>(data[at + 2] % 40, left() - 3);
      at += 3;
      MmaControlData d{data + at, n};
      w->controlStream(minor, cmd, n ? &d : nullptr);
      at += n;
    } else if (op == 2 && left() >= 2) {
      w->processSampleReference(1 + (data[at] & 1), data[at + 1]);
      at += 2;
    } else if (op == 3 && left() >= 1) {
      size_t n = std::min<size_t>(data[at], left() - 1);
      ++at;
      std::vector<uint8_t> slice(data + at, data + at + n);  // exactly its bytes
      getSliceType(slice.data(), slice.size());
      at += n;
    } else if (op == 4) {
      w->checkDiskSpace();
    } else if (op == 5 && left() >= 1) {
      w->destroyStream(1 + (data[at++] & 1));
    } else {
      break;
    }
  }
  w->drain();
  return 0;
}
