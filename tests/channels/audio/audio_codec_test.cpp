// Formats, ORV ADPCM and the converters: FORMAT_ID tables, the ADPCM
// primitives and block decoders against a plain decoder written here, and
// chunked Vorbis and Speex through the converter against oggdec and
// speexdec.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "audio_fixture.h"
#include "base/bytes.h"
#include "channels/audio/cam_convert.h"
#include "channels/audio/cam_format.h"

namespace camtest {
namespace {

// Checks formats and codecs from the bottom up. Format ids are compared with a table of expected
// records, and the ADPCM primitives with numbers worked by hand; plainDecode then builds on those
// same primitives as the reference for the block decoders. Converter drives a converter node as
// the output module does, loading the list, finding a node, opening a stream and converting until
// it runs dry, so that Vorbis and Speex output can be compared with the command line decoders
// sample by sample. The last tests feed the encoders' output straight to the decoders.
struct FormatCase {
  uint16_t iFormat, subFormat;
  uint32_t parameter;
  int32_t rc;
  uint16_t tag, channels;
  uint32_t rate, bytesPerSecond;
  uint16_t blockAlign, bits, samplesPerBlock;
  uint8_t quality;
};

// The sub-format packs several fields. PCM 0x0111 reads as 16-bit, stereo, 11025 Hz, hence 11025 *
// 2 * 2 = 44100 bytes a second in blocks of 4. In the Speex and Vorbis rows the low digit is the
// quality, so 0x002A gives 10.
TEST(AudioCodec, FormatIdsBecomeFormatRecords) {
  // An ADPCM block of 128 mono bytes has a 4-byte header, and the other 124 hold four codes each:
  // 124 * 4 + 1 = 497 samples, counting the one in the header. Stereo gives (128 - 8) / 2 * 4 + 1
  // = 241. The parameter 0x00F90100 overrides both values, 0xF9 = 249 samples in blocks of 0x100 =
  // 256 bytes.
  const FormatCase cases[] = {
      {1, 0x0111, 0, 0, 1, 2, 11025, 44100, 4, 16, 0, 0},
      {1, 0x0000, 0, 0, 1, 1, 8000, 8000, 1, 8, 0, 0},
      {1, 0x0103, 0, 0, 1, 1, 44100, 88200, 2, 16, 0, 0},
      {2, 0x0002, 0, 0, 2, 1, 22050, 5512, 128, 2, 497, 0},
      {2, 0x0012, 0, 0, 2, 2, 22050, 11025, 128, 2, 241, 0},
      {2, 0x0000, 0x00F90100, 0, 2, 1, 8000, 2000, 256, 2, 249, 0},
      {2, 0x0100, 0, 1043, 0, 0, 0, 0, 0, 0, 0, 0},
      {3, 0x0000, 0, 1043, 0, 0, 0, 0, 0, 0, 0, 0},
      {6, 0x0000, 0, 1043, 0, 0, 0, 0, 0, 0, 0, 0},
      {5, 0x0107, 0, 0, 4, 1, 16000, 2975, 2, 16, 0, 7},
      {5, 0x0207, 0, 0, 4, 1, 8000, 1875, 2, 16, 0, 7},
      {4, 0x0012, 0, 0, 3, 1, 44100, 8750, 2, 16, 0, 2},
      {4, 0x002A, 0, 0, 3, 2, 44100, 62500, 4, 16, 0, 10},
      {4, 0x002C, 0, 0, 3, 2, 44100, 12000, 4, 16, 0, 12},  // no row: the encoder's rate
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.iFormat << "/" << std::hex << c.subFormat);
    CamFormatInfo f;
    ASSERT_EQ(FormatToFormatInfo({c.iFormat, c.subFormat}, c.parameter, &f), c.rc);
    // A refused row ends here; its zeros are only filler and the record is not looked at.
    if (c.rc) continue;
    EXPECT_EQ(f.wFormatTag, c.tag);
    EXPECT_EQ(f.nChannels, c.channels);
    EXPECT_EQ(f.nSamplesPerSec, c.rate);
    EXPECT_EQ(f.nAvgBytesPerSec, c.bytesPerSecond);
    EXPECT_EQ(f.nBlockAlign, c.blockAlign);
    EXPECT_EQ(f.wBitsPerSample, c.bits);
    if (c.tag == 2) {
      EXPECT_EQ(CamSamplesPerBlock(f), c.samplesPerBlock);
    }
    // The compressed formats carry their quality in the first extra byte.
    if (c.tag >= 3) {
      EXPECT_EQ(f.extra[0], c.quality);
    }
  }
}

TEST(AudioCodec, AdpcmPrimitivesClampAndStep) {
  // Bit 1 of the code is the sign, and bit 0 adds a whole step to the half step that is always
  // taken. A step of 2000 thus moves by 3000, and -32000 would reach -35000 but is held at -32768.
  EXPECT_EQ(AdpcmNextSample(3, -32000, 2000), -32768);
  EXPECT_EQ(AdpcmNextSample(1, 32000, 2000), 32767);
  // Half of 7 is taken as 3, so code 0 goes from 100 to 103 and code 2 to 97, while code 1 moves
  // by 7 + 3 = 10.
  EXPECT_EQ(AdpcmNextSample(0, 100, 7), 103);
  EXPECT_EQ(AdpcmNextSample(2, 100, 7), 97);
  EXPECT_EQ(AdpcmNextSample(1, 0, 7), 10);
  // The index is held within 0 to 88, the range that may be used to read the step table.
  EXPECT_EQ(AdpcmNextIndex(0, 0), 0);
  EXPECT_EQ(AdpcmNextIndex(1, 88), 88);
  EXPECT_EQ(AdpcmNextIndex(3, 10), 11);
  EXPECT_TRUE(AdpcmIndexValid(88));
  EXPECT_FALSE(AdpcmIndexValid(89));
}

// A position at a time, as the format reads: block header, then codes.
std::vector<uint8_t> plainDecode(const Bytes& in, int channels, uint16_t block, uint16_t samplesPerBlock,
                                 bool* bad) {
  std::vector<uint8_t> out;
  *bad = false;
  // Only whole blocks are read; a shorter piece at the end is left out.
  for (size_t at = 0; at + block <= in.size(); at += block) {
    int32_t sample[2], index[2];
    for (int c = 0; c < channels; ++c) {
      // Each channel has four header bytes: a signed 16-bit sample, the step index, and one byte
      // that is not read here.
      sample[c] = int16_t(base::loadLe16(in.data() + at + 4 * c));
      index[c] = in[at + 4 * c + 2];
    }
    // The smaller of the format's count and what fits in the block. Stereo blocks of 64 bytes have
    // room for (64 - 8) / 2 * 4 + 1 = 113 samples a channel, but a format that says 10 stops there
    // and the rest of the block is skipped.
    size_t frames = std::min<size_t>(samplesPerBlock, (block - 4u * channels) / channels * 4 + 1);
    // The header's sample is the first output. Keeping the high byte and adding 128 turns signed
    // 16-bit into unsigned 8-bit, so silence becomes 128.
    for (int c = 0; c < channels; ++c) out.push_back(uint8_t((sample[c] >> 8) + 128));
    for (size_t f = 1; f < frames; ++f) {
      size_t k = f - 1;
      for (int c = 0; c < channels; ++c) {
        // Channels alternate byte by byte, and each byte holds four codes from the low bits up.
        // For stereo, k = 5 and c = 1 read byte at + 8 + 2 + 1, bits 2 and 3.
        size_t byte = at + 4u * channels + (k / 4) * channels + c;
        // Has to come before the step table is read with this index. Later indexes come from
        // AdpcmNextIndex, which stays in range, so a bad one stems from a block header.
        if (k % 4 == 0 && index[c] > 88) {
          *bad = true;
          return {};
        }
        uint8_t code = (in[byte] >> (2 * (k % 4))) & 3;
        // The sample uses the index as it was before this code; with these two lines swapped, each
        // code would be decoded with the next code's step.
        sample[c] = AdpcmNextSample(code, sample[c], kAdpcmStepTable[index[c]]);
        index[c] = AdpcmNextIndex(code, index[c]);
        out.push_back(uint8_t((sample[c] >> 8) + 128));
      }
    }
  }
  return out;
}

TEST(AudioCodec, AdpcmBlocksDecodeAsThePlainDecoderReadsThem) {
  std::mt19937 rng(7);
  // The first four cases fill their blocks, as in (256 - 4) * 4 + 1 = 1009; the last two stop
  // short of the block's end.
  struct Case {
    int channels;
    uint16_t block, samples;
  } cases[] = {{1, 128, 497}, {2, 128, 241}, {1, 256, 1009}, {2, 256, 497}, {1, 256, 249}, {2, 64, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.channels << " channels, blocks of " << c.block);
    Bytes in(size_t(c.block) * 5 + c.block / 2);  // a trailing partial block is ignored
    for (auto& b : in) b = uint8_t(rng());
    // Random header bytes would often hold an index above 88 and spoil the input, so each
    // channel's index is drawn again within 0 to 88.
    for (size_t at = 0; at + c.block <= in.size(); at += c.block)
      for (int ch = 0; ch < c.channels; ++ch) in[at + 4 * ch + 2] = uint8_t(rng() % 89);
    bool bad = false;
    std::vector<uint8_t> want = plainDecode(in, c.channels, c.block, c.samples, &bad);
    ASSERT_FALSE(bad);
    // A byte yields at most four samples, so four times the input is always enough. The 0xAA
    // filling shows whether anything is written past the returned count.
    std::vector<uint8_t> out(4 * in.size() + 64, 0xAA);
    auto decode = c.channels == 2 ? ADPCMtoPCM8STER : ADPCMtoPCM8MONO;
    int32_t n = decode(in.data(), in.size(), c.block, c.samples, out.data(), out.size());
    ASSERT_EQ(n, int32_t(want.size()));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), want);
    EXPECT_EQ(out[size_t(n)], 0xAA);
    // The output stays within the capacity given: whole blocks that fit.
    size_t perBlock = want.size() / 5;
    EXPECT_EQ(decode(in.data(), in.size(), c.block, c.samples, out.data(), perBlock * 2 + 1),
              int32_t(perBlock * 2));
    // A bad step index anywhere spoils the whole call.
    in[c.block * 3 + 2] = 200;
    // The spoiled header is the fourth block's, so three good blocks precede it, and still the
    // answer is -1 and not their sample count.
    EXPECT_EQ(decode(in.data(), in.size(), c.block, c.samples, out.data(), out.size()), -1);
  }
}

TEST(AudioCodec, TheHostsAdpcmComesBackNearTheTone) {
  std::vector<int16_t> pcm(8000);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = int16_t(12000 * std::sin(2 * M_PI * 440 * double(i) / 8000));
  Bytes coded = testhost::audio::EncodeAdpcm(pcm, 1, 256);
  std::vector<uint8_t> out(coded.size() * 4);
  int32_t n = ADPCMtoPCM8MONO(coded.data(), coded.size(), 256, 0, out.data(), out.size());
  // Whole blocks are decoded, so there may be more samples than the 8000 put in.
  ASSERT_GE(n, 8000);
  double error = 0, signal = 0;
  for (size_t i = 0; i < pcm.size(); ++i) {
    // Both sides are compared on the 8-bit scale: the source divided by 256, the output less its
    // offset of 128.
    double want = pcm[i] / 256.0;
    error += std::pow(want - (int(out[i]) - 128), 2);
    signal += want * want;
  }
  // More than 10 dB means that the error has less than a tenth of the signal's energy.
  EXPECT_GT(10 * std::log10(signal / error), 10.0);
}

// ------------------------------------------------------------ converters

struct Converter {
  // Points into the converter list, so the destructor closes only the stream. It is null when no
  // converter takes the format; then `stream` stays null too, and convert() does not check, so
  // tests assert `stream` first.
  CamConverterNode* node = nullptr;
  AudConverterStream* stream = nullptr;
  CamFormatInfo pcm{};
  explicit Converter(const CamFormatInfo& source) {
    HALaudHWOpenRecord open{nullptr, 0, 64, 2047};
    // The lookup searches the list that this call fills, and it also sets `pcm` to the output
    // format that openStream needs.
    LoadConverterModules(&open);
    node = CamConverterFindForFormat(&source, &pcm, 0);
    if (node) node->link.pProcedures->openStream(&source, &pcm, 0, &stream);
  }
  ~Converter() {
    if (stream) node->link.pProcedures->closeStream(stream);
  }
  // As the output module does it: the size asked first, then converts
  // until an output is left short of full.
  Bytes convert(const Bytes& in) {
    uint32_t inSize = uint32_t(in.size()), outSize = 0;
    EXPECT_EQ(node->link.pProcedures->getSize(stream, in.data(), &inSize, &outSize, 0), 0);
    Bytes all;
    uint32_t inLength = uint32_t(in.size());
    const uint8_t* input = in.data();
    for (;;) {
      // The bytes past the offered size are a guard; the first of them is checked after the call
      // to catch an overrun.
      Bytes out(outSize + 16, 0xAA);
      uint32_t outLength = outSize;
      EXPECT_EQ(node->link.pProcedures->convert(stream, input, &inLength, out.data(), &outLength), 0);
      EXPECT_LE(outLength, outSize);
      EXPECT_EQ(out[outSize], 0xAA);
      all.insert(all.end(), out.begin(), out.begin() + outLength);
      // An output up to 3 bytes short still counts as full, because only whole frames are written:
      // with 4-byte stereo frames, 1002 bytes can be filled to 1000 at most.
      if (outSize == 0 || outLength < outSize - 3) break;
      // The input is handed over once; later rounds only drain what the stream still holds.
      inLength = 0;
    }
    return all;
  }
};

// The samples of a WAV file (its "data" chunk).
Bytes wavData(const std::filesystem::path& wav) {
  std::ifstream f(wav, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The RIFF header takes 12 bytes, then chunks follow, each with a 4-byte name and a 4-byte size.
  // A file without a data chunk gives an empty result, which the callers assert against.
  for (size_t at = 12; at + 8 <= b.size();) {
    uint32_t n = base::loadLe32(b.data() + at + 4);
    if (!std::memcmp(b.data() + at, "data", 4))
      return Bytes(b.begin() + long(at + 8), b.begin() + long(std::min(b.size(), at + 8 + n)));
    // Chunks are padded to an even length, so a size of 5 moves on by 8 + 5 + 1 = 14.
    at += 8 + n + (n & 1);
  }
  return {};
}

TEST(AudioCodec, TheListHoldsSpeexThenVorbis) {
  HALaudHWOpenRecord open{nullptr, 0, 64, 2047};
  ASSERT_EQ(LoadConverterModules(&open), 0);
  CamFormatInfo speex, vorbis, pcm16k{}, pcm44{}, d{};
  FormatToFormatInfo({5, 0x0107}, 0, &speex);
  FormatToFormatInfo({4, 0x0022}, 0, &vorbis);
  PcmSubFormatToFormatInfo(0x0100, 0, &pcm16k);
  pcm16k.nSamplesPerSec = 16000;
  pcm16k.nAvgBytesPerSec = 32000;
  PcmSubFormatToFormatInfo(0x0113, 0, &pcm44);
  CamConverterNode* list = CamConverterList();
  ASSERT_TRUE(list && list->next && !list->next->next);
  EXPECT_EQ(CamConverterFindForFormat(&speex, &d, 0), list);
  EXPECT_EQ(d.nSamplesPerSec, 16000u);
  EXPECT_EQ(CamConverterFindForFormat(&vorbis, &d, 0), list->next);
  EXPECT_EQ(d.nChannels, 2);
  EXPECT_EQ(CamConverterFindForFormat(&pcm16k, &d, 0), list);  // Speex encodes it
  // Cleared because it still holds the result of the previous lookup. With a PCM source the lookup
  // goes the encoding way, and the second node takes this one.
  d = {};
  d.cbSize = 1;
  EXPECT_EQ(CamConverterFindForFormat(&pcm44, &d, 0), list->next);
  AudConverterStream* none = nullptr;
  CamFormatInfo out{};
  CamConverterFindForFormat(&speex, &out, 0);
  // With 1 as the third argument the call only asks whether the formats would open; no stream is
  // made, so there is none to close.
  EXPECT_EQ(list->link.pProcedures->openStream(&speex, &out, 1, &none), 0);
  EXPECT_EQ(none, nullptr);
  uint8_t block[40];
  ModuleInfoRequest small{block, 20};
  EXPECT_EQ(list->link.pProcedures->info(&small), 1004);
  EXPECT_EQ(small.length, 36);
}

TEST(AudioCodec, ChunkedVorbisPlaysAsOggdecWithinOne) {
  PORTIVO_REQUIRE_PROGRAM("oggenc");
  PORTIVO_REQUIRE_PROGRAM("oggdec");
  testsupport::TempDir dir;
  auto wav = dir / "in.wav", ogg = dir / "in.ogg", ref = dir / "ref.wav";
  run("sox -n -r 44100 -b 16 -c 2 '" + wav.string() + "' synth 1.5 sine 440 sine 660");
  run("oggenc -Q -q 3 -o '" + ogg.string() + "' '" + wav.string() + "'");
  run("oggdec -Q -o '" + ref.string() + "' '" + ogg.string() + "'");
  Bytes want = wavData(ref);
  // run() does not report a tool's exit status, so a failed command shows up here as missing
  // samples.
  ASSERT_FALSE(want.empty());
  Bytes coded;
  {
    std::ifstream f(ogg, std::ios::binary);
    coded.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  CamFormatInfo vorbis;
  // 0x0023 is stereo at 44100 Hz with quality 3, matching what sox and oggenc were told.
  FormatToFormatInfo({4, 0x0023}, 0, &vorbis);
  Converter c(vorbis);
  ASSERT_TRUE(c.stream);
  Bytes got;
  std::mt19937 rng(3);
  for (size_t at = 0; at < coded.size();) {
    // Pieces of 1 to 1500 bytes ignore Ogg page borders, so the stream must keep partial pages
    // between calls. The fixed seed repeats the same cuts on each run.
    size_t n = std::min<size_t>(coded.size() - at, 1 + rng() % 1500);
    Bytes piece = c.convert(Bytes(coded.begin() + long(at), coded.begin() + long(at + n)));
    got.insert(got.end(), piece.begin(), piece.end());
    at += n;
  }
  // Equal sizes mean that no sample was lost at a cut or at the end.
  ASSERT_EQ(got.size(), want.size());
  int worst = 0;
  for (size_t i = 0; i + 1 < got.size(); i += 2)
    worst = std::max(
        worst, std::abs(int16_t(base::loadLe16(got.data() + i)) - int16_t(base::loadLe16(want.data() + i))));
  EXPECT_LE(worst, 1);
}

// Speex packets of an .spx file, each with its u16 prefix, in WRITEs.
std::vector<Bytes> speexWrites(const std::filesystem::path& spx) {
  testhost::audio::Clip clip;
  std::string why;
  // A failed load is reported but does not stop the caller, whose size check then fails on the
  // empty list.
  EXPECT_TRUE(testhost::audio::LoadClip(spx.string(), false, &clip, &why)) << why;
  return clip.writes;
}

TEST(AudioCodec, SpeexPlaysAsSpeexdec) {
  PORTIVO_REQUIRE_PROGRAM("speexenc");
  PORTIVO_REQUIRE_PROGRAM("speexdec");
  testsupport::TempDir dir;
  auto wav = dir / "in.wav", spx = dir / "in.spx", ref = dir / "ref.wav";
  for (uint32_t rate : {8000u, 16000u}) {
    SCOPED_TRACE(rate);
    run("sox -n -r " + std::to_string(rate) + " -b 16 -c 1 '" + wav.string() + "' synth 1.0 sine 440");
    run("speexenc --quality 7 '" + wav.string() + "' '" + spx.string() + "'");
    run("speexdec '" + spx.string() + "' '" + ref.string() + "'");
    Bytes want = wavData(ref);
    ASSERT_FALSE(want.empty());
    CamFormatInfo speex;
    FormatToFormatInfo({5, uint16_t(rate == 16000 ? 0x0107 : 0x0207)}, 0, &speex);
    Converter c(speex);
    ASSERT_TRUE(c.stream);
    Bytes got;
    for (const Bytes& w : speexWrites(spx)) {
      Bytes piece = c.convert(w);
      got.insert(got.end(), piece.begin(), piece.end());
    }
    // speexdec keeps the decoder's lookahead at the start, which the
    // converter drops (its first frame is written over by the second), and
    // cuts the end by the stream's granule, which a WRITE does not carry:
    // from the second frame on the samples agree where both have them.
    const size_t lookahead = rate == 16000 ? 160 : 80, frame = rate == 16000 ? 640 : 320;  // bytes
    ASSERT_GT(want.size(), lookahead + 2000);
    ASSERT_GE(got.size() + lookahead, want.size());
    int worst = 0;
    // i counts in the converter's output, which lacks the lookahead. At 8000 Hz it starts at 320 -
    // 80 = 240, compared with byte 320 of the reference, where the second frame begins.
    for (size_t i = frame - lookahead; i + 1 < want.size() - lookahead; i += 2)
      worst = std::max(worst, std::abs(int16_t(base::loadLe16(got.data() + i)) -
                                       int16_t(base::loadLe16(want.data() + i + lookahead))));
    EXPECT_LE(worst, 1);
  }
}

TEST(AudioCodec, SpeexSizesCountEveryFrameAndStayWithinTheCapacity) {
  CamFormatInfo speex;
  FormatToFormatInfo({5, 0x0207}, 0, &speex);
  Converter c(speex);
  ASSERT_TRUE(c.stream);
  // 40 one-byte frames: a fixed 4000-byte answer held 12 of them.
  Bytes many;
  for (int i = 0; i < 40; ++i) {
    many.push_back(1);
    many.push_back(0);
    many.push_back(uint8_t(i * 37));
  }
  uint32_t inSize = uint32_t(many.size()), outSize = 0;
  ASSERT_EQ(c.node->link.pProcedures->getSize(c.stream, many.data(), &inSize, &outSize, 0), 0);
  // Even a one-byte packet stands for a whole frame of 160 samples, 320 bytes.
  EXPECT_EQ(outSize, 40u * 320u);
  c.convert(many);  // checks the bytes past the size are untouched
  // A prefix that points past the end stops there.
  Bytes cut = {5, 0, 1, 2};
  EXPECT_TRUE(c.convert(cut).empty());
  uint32_t frame = 0;
  // With 1 as the last argument and no input, the call writes the PCM size of one frame through
  // the input-size pointer.
  EXPECT_EQ(c.node->link.pProcedures->getSize(c.stream, nullptr, &frame, &outSize, 1), 0);
  EXPECT_EQ(frame, 320u);
}

}  // namespace
}  // namespace camtest

#include "channels/audio/cam_codecs.h"

namespace camtest {
namespace {

// `frames` counts per channel. The index is divided as an integer, so both samples of a stereo
// frame get the same value.
std::vector<int16_t> sine(uint32_t rate, size_t frames, int channels) {
  std::vector<int16_t> pcm(frames * size_t(channels));
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = int16_t(9000 * std::sin(2 * M_PI * 440 * double(i / size_t(channels)) / rate));
  return pcm;
}

TEST(AudioCodec, TheEncodersMakeWhatTheDecodersRead) {
  SpeexEncoder se;
  ASSERT_EQ(se.start(8000, 7, 7), 0);
  std::vector<int16_t> pcm = sine(8000, 8000, 1);
  uint8_t coded[4000];
  // The size is in bytes: a frame of 160 samples needs 320, so 319 yields nothing and 3200 makes
  // ten frames.
  EXPECT_EQ(se.encode(pcm.data(), 319, coded, sizeof coded), 0u);  // less than one frame
  uint32_t n = se.encode(pcm.data(), 3200, coded, sizeof coded);   // ten frames
  ASSERT_GT(n, 20u);
  SpeexDecoder sd;
  ASSERT_EQ(sd.start(8000), 0);
  std::vector<int16_t> out(1600);
  // The decoder drops its lookahead of 40 samples once, at the start, which leaves 1560 samples or
  // 3120 bytes.
  EXPECT_EQ(sd.decode(coded, n, out.data(), uint32_t(out.size() * 2)), (10u * 160u - 40u) * 2u);

  VorbisEncoder ve;
  ASSERT_EQ(ve.start(400, 2, 44100, 0.2f), 0);
  std::vector<int16_t> stereo = sine(44100, 44100, 2);
  ve.write(reinterpret_cast<const uint8_t*>(stereo.data()), uint32_t(stereo.size() * 2));
  Bytes ogg;
  uint8_t page[512];
  uint32_t got = 0;
  while (ve.read(page, sizeof page, &got) == 0) ogg.insert(ogg.end(), page, page + got);
  ASSERT_GT(ogg.size(), 1000u);
  EXPECT_EQ(std::string(ogg.begin(), ogg.begin() + 4), "OggS");
  VorbisDecoder vd;
  ASSERT_EQ(vd.feed(ogg.data(), ogg.size()), 0);
  Bytes pcmOut(8192);
  size_t decoded = 0;
  int32_t rc;
  while ((rc = vd.decode(pcmOut.data(), uint32_t(pcmOut.size()), &got)) == 0) decoded += got;
  // decode() returns 0 while it has output and 1 when it wants more input, so ending on anything
  // else is a failure.
  EXPECT_EQ(rc, 1);
  // A lower bound, in bytes: the input was 44100 * 4 = 176400, but the encoder is never told that
  // the stream ends and may hold back its last part.
  EXPECT_GT(decoded, 44100u);  // most of the second, in pages already out
  EXPECT_EQ(vd.channels(), 2);
}

TEST(AudioCodec, AVorbisStreamInSmallPiecesWaitsForItsHeaders) {
  VorbisEncoder ve;
  ASSERT_EQ(ve.start(400, 1, 44100, 0.2f), 0);
  std::vector<int16_t> pcm = sine(44100, 22050, 1);
  ve.write(reinterpret_cast<const uint8_t*>(pcm.data()), uint32_t(pcm.size() * 2));
  Bytes ogg;
  uint8_t page[300];
  uint32_t got = 0;
  while (ve.read(page, sizeof page, &got) == 0) ogg.insert(ogg.end(), page, page + got);
  VorbisDecoder vd;
  uint8_t out[4096];
  size_t at = 0;
  // Up to the end of the headers nothing is produced.
  for (; at < 20; ++at) {
    // An Ogg page header alone takes at least 27 bytes, so 20 single bytes cannot complete even
    // the first page.
    vd.feed(&ogg[at], 1);
    EXPECT_EQ(vd.decode(out, sizeof out, &got), 1);
  }
  vd.feed(ogg.data() + at, ogg.size() - at);
  size_t decoded = 0;
  while (vd.decode(out, sizeof out, &got) == 0) decoded += got;
  // The rest of the stream starts inside the first page, so any output shows that the 20 single
  // bytes were kept.
  EXPECT_GT(decoded, 0u);
}

}  // namespace
}  // namespace camtest
