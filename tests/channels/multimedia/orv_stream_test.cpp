// Stream records: the acknowledgement policy, the audio configuration, the
// bytes per second and the command queues.

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "channels/multimedia/orv_stream.h"

namespace {

// Checks stream records without a network: it builds them from null or hand-made arguments, then
// looks at the acknowledgements sent, the fields read from format blocks and what is left in
// command queues. recordAck takes the place of a stream's sender and appends the acknowledged id
// to gAcks, which the test reads after ack or ackAll. gAcks is shared by the streams streamWith
// builds, so it has to be cleared before a new scenario, or ids of the earlier one would count.
std::vector<uint32_t> gAcks;
int32_t recordAck(const MmaStrmContext*, uint32_t id, uint32_t, uint32_t) {
  gAcks.push_back(id);
  return 0;
}

template <typename S>
std::unique_ptr<S> streamWith(size_t entries) {
  auto s = std::make_unique<S>(nullptr, nullptr, nullptr, nullptr);
  s->sendAck = recordAck;
  // Inserted out of order: the list keeps start-time order.
  for (size_t i = entries; i > 0; --i) s->insertSampleTime(int64_t(i * 10), i);
  return s;
}

TEST(MmStreams, AcknowledgementsAdvanceByTheBacklogOfVideo) {
  // Entries start at 10, 20, 30 with ids 1, 2, 3, so a time of 25 picks id 2, the last one
  // started. Audio sends 2 as it is; video adds a lead that shrinks as the backlog grows: 150 for
  // 3 entries, 90 for 60, 75 for 120, 20 for 160, 10 for 250. Entries before the picked one are
  // dropped.
  const struct {
    bool video;
    size_t entries;
    int64_t now;
    std::vector<uint32_t> acks;
    size_t left;
  } cases[] = {
      {true, 3, 25, {152}, 2},  {true, 3, 5, {}, 3},      {false, 3, 25, {2}, 2},  {true, 3, 30, {153}, 1},
      {true, 60, 25, {92}, 59}, {true, 120, 25, {77}, 119}, {true, 160, 25, {22}, 159}, {true, 250, 25, {12}, 249},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.video ? "video " : "audio ") << c.entries << " at " << c.now);
    gAcks.clear();
    std::unique_ptr<OrvStream> s;
    if (c.video)
      s = streamWith<OrvVideoStream>(c.entries);
    else
      s = streamWith<OrvAudioStream>(c.entries);
    EXPECT_EQ(s->ack(c.now), 0);
    EXPECT_EQ(gAcks, c.acks);
    EXPECT_EQ(s->sampleTimeStamps.size(), c.left);
    if (!c.acks.empty()) { EXPECT_LE(s->sampleTimeStamps.front().startTime, c.now) << "the acknowledged entry stays"; }
  }
  gAcks.clear();
  auto s = streamWith<OrvVideoStream>(3);
  // The newest id goes out without the video lead: 3, where ack at time 30 sends 153.
  EXPECT_EQ(s->ackAll(), 0);
  EXPECT_EQ(gAcks, std::vector<uint32_t>{3});
  EXPECT_TRUE(s->sampleTimeStamps.empty());
  EXPECT_EQ(s->ackAll(), 0);
  EXPECT_EQ(gAcks.size(), 1u) << "nothing left, nothing sent";
}

TEST(MmStreams, AudioConfigurationAndBytesPerSecondComeFromTheFormat) {
  // Index and configuration follow the MPEG-4 audio tables: 44100 Hz is index 4, 8 channels are
  // configuration 7. A rate outside the table (3000) or a channel count without a configuration
  // (7) is enough to make the result invalid.
  const struct {
    uint32_t rate;
    uint16_t channels;
    bool valid;
    int32_t index, config;
  } cases[] = {{96000, 2, true, 0, 2}, {44100, 8, true, 4, 7}, {7350, 1, true, 12, 1},
               {3000, 2, false, 0, 0}, {48000, 7, false, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    _DADAZ_MEDIA_PROPERTY_TYPE t;
    t.MajorMediaType = kDadazMajorAudio;
    t.MediaFormatType = kDadazFormatWaveEx;
    t.MediaFormatByteCount = 18;
    std::vector<uint8_t> wfx(18, 0);
    // WAVEFORMATEX, little-endian: channels at offset 2, sample rate at 4, average bytes per
    // second at 8. The last must come back even when the configuration is invalid.
    base::storeLe16(wfx.data() + 2, c.channels);
    base::storeLe32(wfx.data() + 4, c.rate);
    base::storeLe32(wfx.data() + 8, 12345);
    OrvAudioStream a(nullptr, &t, wfx.data(), nullptr);
    EXPECT_EQ(a.streamType, 1);
    EXPECT_EQ(a.isAudioConfigValid, c.valid);
    if (c.valid) {
      EXPECT_EQ(a.audioConfig.sampling_frequency_index, c.index);
      EXPECT_EQ(a.audioConfig.channel_configuration, c.config);
    }
    EXPECT_EQ(a.bytesPerSec(), 12345u);
    EXPECT_EQ(OrvStream::bytesPerSecWithProperty(t, wfx), 12345u);
  }
  _DADAZ_MEDIA_PROPERTY_TYPE v;
  v.MajorMediaType = kDadazMajorVideo;
  v.MediaFormatByteCount = 88;
  std::vector<uint8_t> vih(88, 0);
  // The bit rate follows two 16-byte rectangles, hence offset 32; 8000 bits are 1000 bytes per
  // second.
  base::storeLe32(vih.data() + 32, 8000);
  for (const auto& [format, bps] : {std::pair{kDadazFormatVideoInfo, 1000u}, std::pair{kDadazFormatVideoInfo2, 1000u},
                                    std::pair{kDadazFormatWaveEx, 0u}}) {
    v.MediaFormatType = format;
    OrvVideoStream s(nullptr, &v, vih.data(), nullptr);
    EXPECT_EQ(s.streamType, 0);
    EXPECT_EQ(s.bytesPerSec(), bps);
  }
  EXPECT_TRUE(OrvVideoStream::isFormatIosSupported(DadazSubtype(DadazFourCC('x', '2', '6', '4'))));
  EXPECT_FALSE(OrvVideoStream::isFormatIosSupported(DadazSubtype(DadazFourCC('M', 'P', '4', 'V'))));
  EXPECT_TRUE(OrvAudioStream::isFormatIosSupported(DadazSubtype(0x1610)));
  EXPECT_FALSE(OrvAudioStream::isFormatIosSupported(DadazSubtype(0x0001)));
}

TEST(MmStreams, CommandQueues) {
  OrvVideoStream s(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(s.getCmdQForCmd(CMD_PAUSE), &s.pausePlayStopCmdQ);
  EXPECT_EQ(s.getCmdQForCmd(CMD_SEEK), &s.seekCmdQ);
  EXPECT_EQ(s.getCmdQForCmd(CMD_EOS), &s.eosCmdQ);
  EXPECT_EQ(s.getCmdQForCmd(CMD_FLUSH), nullptr);
  CmdQ q(5);
  q.enQCmd(CMD_RUN);
  q.enQCmd(CMD_PAUSE);
  q.enQCmd(CMD_SEEK, 7, 99);
  q.enQCmd(CMD_RUN);
  ASSERT_NE(q.idCmdByRef(7), nullptr);
  EXPECT_EQ(q.idCmdByRef(7)->cmdType, int32_t(CMD_SEEK));
  // Drops RUN and PAUSE and stops in front of SEEK, which stays as the head with the later RUN
  // behind it.
  q.deQCmdsTill(CMD_SEEK);
  ASSERT_EQ(q.cmdQ.size(), 2u);
  EXPECT_EQ(q.cmdQ[0].cmdType, int32_t(CMD_SEEK));
  EXPECT_EQ(q.cmdQ[1].cmdType, int32_t(CMD_RUN));
  EXPECT_TRUE(q.removeCmdByType(CMD_RUN));
  EXPECT_FALSE(q.removeCmdByType(CMD_PAUSE));
  q.deQCmdsTill(CMD_EOS);  // none: all go
  EXPECT_TRUE(q.cmdQ.empty());
  EXPECT_EQ(OrvStream::GUIDToNSString(DadazSubtype(0x34363248)),
            "{0x34363248, 0x0, 0x10, {0x80, 0x0, 0x0, 0xaa, 0x0, 0x38, 0x9b, 0x71}}");
}

}  // namespace
