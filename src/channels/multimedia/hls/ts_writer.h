#pragma once
// The stream writer's low layer: the HLS playlist, transport-stream segment
// files, their program tables and one H.264 or AAC sample per PES packet,
// whose last unfilled TS packet is carried over to the stream's next sample
// instead of being stuffed. No state of its own: every call gets the
// writer's records.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "channels/multimedia/mm_wire.h"
#include "channels/multimedia/orv_stream.h"

constexpr int64_t kTsSegmentDuration = 10'000'000;  // one second in 100 ns
constexpr int kTsTargetDuration = 2;
constexpr double kTs90kHzTick = 111.11111111111111;  // 100 ns units per 90 kHz tick
constexpr uint64_t kTsTimestampOffset = 900000;
constexpr uint64_t kTsPcrOffset = 899773;
constexpr uint32_t kTsPmtPid = 0x100, kTsVideoPid = 0x101, kTsAudioPid = 0x102;
constexpr uint8_t kTsVideoStreamId = 0xE0, kTsAudioStreamId = 0xC0;
constexpr int32_t kTsSegmentFull = int32_t(0x80000001u);
constexpr int32_t kTsWriteFailed = -1;
constexpr size_t kTsContinuityCounters = 1024;
constexpr size_t kTsPacket = 188;

// One open segment file. Writes are buffered; a short write marks it failed.
struct TS_writer {
  FILE* file = nullptr;
  std::string path;
  bool failed = false;
  std::unique_ptr<char[]> buffer;  // the file's stdio buffer
};

struct TsProgInfo {
  int32_t nProgs = 0;
  const uint32_t* pids = nullptr;
  const uint8_t* types = nullptr;
  int32_t* continuityCounters = nullptr;  // kTsContinuityCounters, by PID
  uint8_t randomAccess = 0;
};

struct TsSegmentInfo {
  TS_writer* writer = nullptr;
  FILE* playList = nullptr;
  const char* moviePath = nullptr;
  const char* fileNameBase = nullptr;
  int32_t* fileIdx = nullptr;
  uint64_t* fileStartTime = nullptr;
};

// An accumulation buffer: carried-over tail at its start, then room for
// one sample with its header.
struct TsStreamBuffer {
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  uint32_t* count = nullptr;
  // The PTS of the sample the carried bytes begin, when they begin one (a
  // short audio PES is carried whole); -1 otherwise. The next PES takes it.
  int64_t* carriedPts = nullptr;
};

// "<pathBase>.m3u8" created or truncated with the header; none when it
// cannot be opened.
FILE* createPlayList(const char* pathBase, int32_t mediaSequence = 0);
int updatePlayList(FILE* playList, const char* fileNameBase, int32_t fileIdx, double duration);
// The whole playlist again: header with mediaSequence, these entries
// (index, duration), and the end tag when ended. It is written beside
// "<pathBase>.m3u8" and renamed over it, so a player reading it meanwhile
// reads the old one or the new one whole; playList is then the new file,
// open for appending. 0, or -1 on a write error (the old one is kept).
struct TsPlayListEntry {
  int32_t index = 0;
  double duration = 0;
};
int rewritePlayList(FILE*& playList, const char* pathBase, const char* fileNameBase, int32_t mediaSequence,
                    const std::vector<TsPlayListEntry>& entries, bool ended);
// "<pathBase><fileIdx>.ts" with PAT and PMT; *out stays null when the file
// cannot be opened. 0, or kTsWriteFailed (the file is then closed and *out
// null).
int createTsWriter(const char* pathBase, int32_t fileIdx, TS_writer** out, const TsProgInfo* prog);
// Closes and frees; 0, or kTsWriteFailed when anything written was lost.
int closeWriter(TS_writer* writer);
int flushStreams(TS_writer* writer, TsStreamBuffer video, TsStreamBuffer audio, int32_t* continuityCounters);
int flushStreamBuffer(TS_writer* writer, const uint8_t* data, uint32_t length, uint32_t pid, uint8_t streamId,
                      int32_t* continuityCounters);
// 0 when written, kTsSegmentFull when the sample ends more than a segment
// after the segment's start (nothing written), kTsWriteFailed otherwise.
int32_t writeVideoSampleToTs(TsSegmentInfo* seg, TsProgInfo* prog, TsStreamBuffer buffer, const uint8_t* sample,
                             const _DADAZ_MEDIA_SAMPLE* info, int64_t decodeTime);
int32_t writeAudioSampleToTs(TsSegmentInfo* seg, TsProgInfo* prog, TsStreamBuffer buffer, const uint8_t* sample,
                             const _DADAZ_MEDIA_SAMPLE* info, const _AUDIO_CONFIG* config);

// The 90 kHz value of a time in 100 ns plus offset, as the segments carry it.
uint64_t TsTicks(int64_t time100ns, uint64_t offset);
