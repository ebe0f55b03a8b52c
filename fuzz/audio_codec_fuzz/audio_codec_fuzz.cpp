// Audio formats and decoders: byte 0 chooses the target, the rest is its
// input. 0: FormatToFormatInfo of {u16, u16} and a u32 parameter. 1 and 2:
// ADPCMtoPCM8MONO / STER with the block layout from the first four bytes.
// 3 and 4: Speex and Vorbis data through their converters as the output
// module calls them (size, then convert while outputs come back full), in
// WRITE-sized pieces whose lengths the input gives.
#include <cstdint>
#include <cstring>
#include <vector>

#include "channels/audio/cam_convert.h"
#include "channels/audio/cam_format.h"
#include "channels/audio/cam_hw.h"

namespace {

void convertAll(const CamFormatInfo& source, const uint8_t* data, size_t size) {
  static bool loaded = false;
  if (!loaded) {
    HALaudHWOpenRecord open{nullptr, 0, 4, 2047};
    LoadConverterModules(&open);
    loaded = true;
  }
  CamFormatInfo pcm{};
  CamConverterNode* node = CamConverterFindForFormat(&source, &pcm, 0);
  if (!node) return;
  const AudConverterProcs* p = node->link.pProcedures;
  AudConverterStream* stream = nullptr;
  if (p->openStream(&source, &pcm, 0, &stream) != 0) return;
  size_t at = 0;
  while (size - at >= 2) {
    size_t n = std::min<size_t>(size - at - 2, (data[at] | data[at + 1] << 8) % 2048);
    at += 2;
    std::vector<uint8_t> in(data + at, data + at + n);
    at += n;
    uint32_t inSize = uint32_t(n), outSize = 0;
    if (p->getSize(stream, in.data(), &inSize, &outSize, 0) != 0 || outSize > kCvtMaxOutput) continue;
    const uint8_t* input = in.data();
    uint32_t inLength = uint32_t(n);
    for (int round = 0; round < 64; ++round) {
      std::vector<uint8_t> out(outSize);
      uint32_t outLength = outSize;
      if (p->convert(stream, input, &inLength, out.data(), &outLength) != 0) break;
      if (outLength > outSize) __builtin_trap();
      if (outSize == 0 || outSize - outLength >= 4) break;
      input = nullptr;
      inLength = 0;
    }
  }
  p->closeStream(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* d = data + 1;
  size_t n = size - 1;
  switch (data[0] % 5) {
    case 0: {
      if (n < 8) return 0;
      CamFormatInfo f;
      FormatToFormatInfo({uint16_t(d[0] | d[1] << 8), uint16_t(d[2] | d[3] << 8)},
                         uint32_t(d[4] | d[5] << 8 | d[6] << 16 | uint32_t(d[7]) << 24), &f);
      return 0;
    }
    case 1:
    case 2: {
      if (n < 4) return 0;
      uint16_t block = uint16_t(d[0] | d[1] << 8), samples = uint16_t(d[2] | d[3] << 8);
      std::vector<uint8_t> in(d + 4, d + n);
      std::vector<uint8_t> out(4 * in.size() + 1);
      auto decode = data[0] % 5 == 1 ? ADPCMtoPCM8MONO : ADPCMtoPCM8STER;
      int32_t produced = decode(in.data(), in.size(), block, samples, out.data(), out.size() - 1);
      if (produced > int32_t(out.size() - 1)) __builtin_trap();
      return 0;
    }
    case 3: {
      if (n < 1) return 0;
      CamFormatInfo f;
      SpeexSubFormatToFormatInfo(d[0] & 1 ? 0x0107 : 0x0207, 0, &f);
      convertAll(f, d + 1, n - 1);
      return 0;
    }
    default: {
      if (n < 1) return 0;
      CamFormatInfo f;
      VorbisSubFormatToFormatInfo(d[0] & 1 ? 0x0012 : 0x0022, 0, &f);
      convertAll(f, d + 1, n - 1);
      return 0;
    }
  }
}
