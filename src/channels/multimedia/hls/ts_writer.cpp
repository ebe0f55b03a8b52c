#include "channels/multimedia/hls/ts_writer.h"

#include <cmath>
#include <cstring>
#include <string>

#include "channels/multimedia/quava_log.h"

namespace {

constexpr uint8_t kAud[6] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};
constexpr uint8_t kAdts[7] = {0xFF, 0xF1, 0x50, 0x40, 0x00, 0x1F, 0xFC};
constexpr size_t kPathBuffer = 1024;
constexpr size_t kSampleHead = 16;
constexpr size_t kFileBuffer = 1 << 16;

uint32_t crc32Mpeg(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint32_t(p[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

bool put(TS_writer* w, const uint8_t* p, size_t n) {
  if (!w || !w->file || w->failed) return false;
  if (std::fwrite(p, 1, n, w->file) != n) w->failed = true;
  return !w->failed;
}

uint8_t nextCc(int32_t* cc, uint32_t pid) {
  if (!cc || pid >= kTsContinuityCounters) return 0;
  return uint8_t(cc[pid]++ & 0x0F);
}

// One 188-byte packet: n payload bytes (at most 184, 176 with a PCR); what
// the payload leaves free is adaptation-field stuffing.
bool writePacket(TS_writer* w, uint32_t pid, bool start, int32_t* cc, const uint64_t* pcrBase, uint32_t pcrExt,
                 bool randomAccess, const uint8_t* payload, size_t n) {
  uint8_t pkt[kTsPacket];
  pkt[0] = 0x47;
  pkt[1] = uint8_t((start ? 0x40 : 0) | ((pid >> 8) & 0x1F));
  pkt[2] = uint8_t(pid & 0xFF);
  const bool adaptation = pcrBase || n < 184;
  pkt[3] = uint8_t((adaptation ? 0x30 : 0x10) | nextCc(cc, pid));
  size_t pos = 4;
  if (adaptation) {
    size_t afLen = 183 - n;
    pkt[pos++] = uint8_t(afLen);
    if (afLen > 0) {
      size_t afEnd = pos + afLen;
      if (pcrBase) {
        // The timeline restarts after a reset: discontinuity beside the PCR.
        pkt[pos++] = randomAccess ? 0x90 : 0x10;
        uint64_t base = *pcrBase & ((uint64_t(1) << 33) - 1);
        pkt[pos++] = uint8_t(base >> 25);
        pkt[pos++] = uint8_t(base >> 17);
        pkt[pos++] = uint8_t(base >> 9);
        pkt[pos++] = uint8_t(base >> 1);
        pkt[pos++] = uint8_t(((base & 1) << 7) | 0x7E | ((pcrExt >> 8) & 1));
        pkt[pos++] = uint8_t(pcrExt & 0xFF);
      } else {
        pkt[pos++] = 0x00;
      }
      std::memset(pkt + pos, 0xFF, afEnd - pos);
      pos = afEnd;
    }
  }
  std::memcpy(pkt + pos, payload, n);
  return put(w, pkt, kTsPacket);
}

// A PSI section in one packet, the rest 0xFF.
bool writeSection(TS_writer* w, uint32_t pid, int32_t* cc, const std::vector<uint8_t>& section) {
  std::vector<uint8_t> payload(184, 0xFF);
  payload[0] = 0;  // pointer_field
  std::vector<uint8_t> s = section;
  uint32_t crc = crc32Mpeg(s.data(), s.size());
  for (int i = 3; i >= 0; --i) s.push_back(uint8_t(crc >> (8 * i)));
  std::memcpy(payload.data() + 1, s.data(), s.size());
  uint8_t pkt[kTsPacket];
  pkt[0] = 0x47;
  pkt[1] = uint8_t(0x40 | ((pid >> 8) & 0x1F));
  pkt[2] = uint8_t(pid & 0xFF);
  pkt[3] = uint8_t(0x10 | nextCc(cc, pid));
  std::memcpy(pkt + 4, payload.data(), 184);
  return put(w, pkt, kTsPacket);
}

bool writeProgramData(TS_writer* w, uint32_t pcrPid, int32_t n, const uint32_t* pids, const uint8_t* types,
                      int32_t* cc) {
  // PAT: program 1 on the PMT PID.
  std::vector<uint8_t> pat = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01,
                              uint8_t(0xE0 | (kTsPmtPid >> 8)), uint8_t(kTsPmtPid & 0xFF)};
  if (!writeSection(w, 0, cc, pat)) return false;
  std::vector<uint8_t> pmt = {0x02, 0, 0, 0x00, 0x01, 0xC1, 0x00, 0x00, uint8_t(0xE0 | ((pcrPid >> 8) & 0x1F)),
                              uint8_t(pcrPid & 0xFF), 0xF0, 0x00};
  for (int32_t i = 0; i < n; ++i) {
    pmt.push_back(types[i]);
    pmt.push_back(uint8_t(0xE0 | ((pids[i] >> 8) & 0x1F)));
    pmt.push_back(uint8_t(pids[i] & 0xFF));
    pmt.push_back(0xF0);
    pmt.push_back(0x00);
  }
  size_t sectionLength = pmt.size() - 3 + 4;
  pmt[1] = uint8_t(0xB0 | ((sectionLength >> 8) & 0x0F));
  pmt[2] = uint8_t(sectionLength & 0xFF);
  return writeSection(w, kTsPmtPid, cc, pmt);
}

void putTimestamp(uint8_t* p, uint8_t prefix, uint64_t ts) {
  ts &= (uint64_t(1) << 33) - 1;
  p[0] = uint8_t((prefix << 4) | ((ts >> 29) & 0x0E) | 1);
  p[1] = uint8_t(ts >> 22);
  p[2] = uint8_t(((ts >> 14) & 0xFE) | 1);
  p[3] = uint8_t(ts >> 7);
  p[4] = uint8_t(((ts << 1) & 0xFE) | 1);
}

struct PesTimes {
  bool hasPts = false, hasDts = false, hasPcr = false;
  uint64_t pts = 0, dts = 0, pcrBase = 0;
  uint32_t pcrExt = 0;
};

// One PES of buf[0, len), whose sample begins at sampleStart (the bytes
// before it are the carried tail of the stream's last sample). What does not
// fill a whole packet after the first is moved to the buffer's start and
// counted in *carry; a PES that fits no packet without a PCR is carried
// whole. The packets written always hold the sample's head, so that the
// PES's times name the sample that begins in it; where the last whole
// packet would not reach it, the PES is written out and its end stuffed.
// Without a carry count the last packet is stuffed.
bool writePes(TS_writer* w, uint8_t* buf, uint32_t len, uint32_t sampleStart, uint32_t pid, uint8_t streamId,
              const PesTimes& t, bool aligned, bool lengthPresent, uint32_t* carry, int32_t* cc, bool randomAccess) {
  uint8_t hdr[19];
  size_t hdrDataLen = t.hasPts && t.hasDts ? 10 : t.hasPts ? 5 : 0;
  size_t hdrLen = 9 + hdrDataLen;
  const size_t total = hdrLen + len;
  const size_t firstCap = t.hasPcr ? 176 : 184;
  if (!t.hasPcr && carry && total < 184) {
    *carry = len;  // already at the buffer's start
    return true;
  }
  size_t written = total;
  if (carry && total > firstCap) {
    written = firstCap + (total - firstCap) / 184 * 184;
    // The sample's head whole (start code and NAL or ADTS header), so a
    // reader finds the sample beginning in this PES.
    if (written - hdrLen < std::min<size_t>(len, sampleStart + kSampleHead)) written = total;
  }
  size_t dataWritten = written - hdrLen;
  hdr[0] = 0;
  hdr[1] = 0;
  hdr[2] = 1;
  hdr[3] = streamId;
  // The length of what this PES carries: a tail that goes with the next
  // sample never lies inside a PES that claims it.
  size_t pesLength = 3 + hdrDataLen + dataWritten;
  if (!lengthPresent || pesLength >= 65536) pesLength = 0;
  hdr[4] = uint8_t(pesLength >> 8);
  hdr[5] = uint8_t(pesLength & 0xFF);
  bool audioOrPrivate = streamId == 0xBD || (streamId >= 0xC0 && streamId <= 0xDF);
  hdr[6] = (audioOrPrivate || aligned) ? 0x84 : 0x80;
  hdr[7] = t.hasPts && t.hasDts ? 0xC0 : t.hasPts ? 0x80 : 0x00;
  hdr[8] = uint8_t(hdrDataLen);
  if (t.hasPts) putTimestamp(hdr + 9, t.hasDts ? 3 : 2, t.pts);
  if (t.hasPts && t.hasDts) putTimestamp(hdr + 14, 1, t.dts);

  // Packet by packet: the header, then the data.
  size_t pos = 0;  // in the PES, header included
  bool first = true;
  while (pos < written) {
    size_t cap = first && t.hasPcr ? 176 : 184;
    size_t n = std::min(cap, written - pos);
    uint8_t payload[184];
    size_t fill = 0;
    while (fill < n) {
      size_t at = pos + fill;
      if (at < hdrLen) {
        size_t k = std::min(hdrLen - at, n - fill);
        std::memcpy(payload + fill, hdr + at, k);
        fill += k;
      } else {
        size_t k = n - fill;
        std::memcpy(payload + fill, buf + (at - hdrLen), k);
        fill += k;
      }
    }
    if (!writePacket(w, pid, first, cc, first && t.hasPcr ? &t.pcrBase : nullptr, t.pcrExt, randomAccess, payload,
                     n))
      return false;
    pos += n;
    first = false;
  }
  if (carry) {
    size_t rest = len - dataWritten;
    if (rest) std::memmove(buf, buf + dataWritten, rest);
    *carry = uint32_t(rest);
  }
  return true;
}

bool segmentFull(const TsSegmentInfo* seg, const _DADAZ_MEDIA_SAMPLE* info) {
  int64_t start = seg && seg->fileStartTime ? int64_t(*seg->fileStartTime) : 0;
  return int64_t(uint64_t(info->StopTime) - uint64_t(start)) > kTsSegmentDuration;
}

}  // namespace

uint64_t TsTicks(int64_t time100ns, uint64_t offset) {
  const double t = double(time100ns) / kTs90kHzTick + double(offset);
  // A time before the clock's start (a decode time moved back, a host's
  // odd stamps) wraps as the stream's 33-bit clock does; out of range is 0.
  if (t < 0) return t >= -9.2e18 ? uint64_t(int64_t(t)) : 0;
  return t < 1.8e19 ? uint64_t(t) : 0;
}

FILE* createPlayList(const char* pathBase, int32_t mediaSequence) {
  char name[kPathBuffer];
  std::snprintf(name, sizeof name, "%s.m3u8", pathBase);
  FILE* f = std::fopen(name, "w+");
  if (!f) return nullptr;
  std::fprintf(f, "#EXTM3U\n#EXT-X-TARGETDURATION:%d\n#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:%d\n",
               kTsTargetDuration, int(mediaSequence));
  std::fflush(f);
  return f;
}

int updatePlayList(FILE* playList, const char* fileNameBase, int32_t fileIdx, double duration) {
  if (duration < 0 || duration > kTsTargetDuration)
    QuavaTrace("%s: playlist duration error: fileIdx=%d, duration=%f.", "updatePlayList", int(fileIdx), duration);
  if (!playList) return 0;
  std::fprintf(playList, "#EXTINF:%1.5f\n%s%d.ts\n", duration, fileNameBase, int(fileIdx));
  std::fflush(playList);
  return 0;
}

int rewritePlayList(FILE*& playList, const char* pathBase, const char* fileNameBase, int32_t mediaSequence,
                    const std::vector<TsPlayListEntry>& entries, bool ended) {
  if (!playList) return -1;
  const std::string name = std::string(pathBase) + ".m3u8", part = name + ".part";
  FILE* f = std::fopen(part.c_str(), "w");
  if (!f) return -1;
  std::fprintf(f, "#EXTM3U\n#EXT-X-TARGETDURATION:%d\n#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:%d\n",
               kTsTargetDuration, int(mediaSequence));
  for (const auto& e : entries) std::fprintf(f, "#EXTINF:%1.5f\n%s%d.ts\n", e.duration, fileNameBase, int(e.index));
  if (ended) std::fputs("#EXT-X-ENDLIST\n", f);
  // The new file's own handle takes the appends: a rename keeps the open file, so there is no reopen
  // that could fail after the old playlist is gone from the folder.
  if (std::fflush(f) != 0 || std::ferror(f) || std::rename(part.c_str(), name.c_str()) != 0) {
    std::fclose(f);
    std::remove(part.c_str());
    return -1;
  }
  std::fclose(playList);
  playList = f;
  return 0;
}

int createTsWriter(const char* pathBase, int32_t fileIdx, TS_writer** out, const TsProgInfo* prog) {
  QuavaTraceCatDetail(kQuavaCatMuxer, "%s entry: outFileNameBase=%s, fileIdx=%d, pWriter=%p, progInfo=%p, nProg=%d.",
                      __func__, pathBase, int(fileIdx), static_cast<void*>(out), static_cast<const void*>(prog),
                      prog ? int(prog->nProgs) : 0);
  *out = nullptr;
  char name[kPathBuffer];
  std::snprintf(name, sizeof name, "%s%d%s", pathBase, int(fileIdx), ".ts");
  FILE* f = std::fopen(name, "wb");
  if (!f) {
    QuavaTrace("Error: ### createTsWriter: tswrite_open failed. Unable to open %s\n", name);
    return kTsWriteFailed;
  }
  auto* w = new TS_writer{f, name, false, std::make_unique<char[]>(kFileBuffer)};
  std::setvbuf(f, w->buffer.get(), _IOFBF, kFileBuffer);
  bool ok = true;
  if (prog && prog->nProgs == 1)
    ok = writeProgramData(w, prog->pids[0], 1, prog->pids, prog->types, prog->continuityCounters);
  else if (prog && prog->nProgs >= 2)
    ok = writeProgramData(w, kTsVideoPid, prog->nProgs, prog->pids, prog->types, prog->continuityCounters);
  if (!ok) {
    QuavaTrace("### Error writing out TS program data\n");
    closeWriter(w);
    return kTsWriteFailed;
  }
  *out = w;
  return 0;
}

int closeWriter(TS_writer* writer) {
  QuavaTraceCatDetail(kQuavaCatMuxer, "%s entry: writer=%p.", __func__, static_cast<void*>(writer));
  if (!writer) return 0;
  bool ok = !writer->failed;
  if (writer->file && std::fclose(writer->file) != 0) ok = false;
  delete writer;
  if (!ok) {
    QuavaTrace("%s: ### closeWriter: Error closing output.", "closeWriter");
    return kTsWriteFailed;
  }
  return 0;
}

int flushStreamBuffer(TS_writer* writer, const uint8_t* data, uint32_t length, uint32_t pid, uint8_t,
                      int32_t* continuityCounters) {
  size_t pos = 0;
  while (pos < length) {
    size_t n = std::min<size_t>(184, length - pos);
    if (!writePacket(writer, pid, false, continuityCounters, nullptr, 0, false, data + pos, n)) {
      std::fprintf(stderr, "### Error: flushStreamBuffer: failed to write last ts packet for file. writer=%p.\n",
                   static_cast<void*>(writer));
      return kTsWriteFailed;
    }
    pos += n;
  }
  return 0;
}

int flushStreams(TS_writer* writer, TsStreamBuffer video, TsStreamBuffer audio, int32_t* continuityCounters) {
  int rc = 0;
  if (video.count && *video.count) {
    if (flushStreamBuffer(writer, video.data, *video.count, kTsVideoPid, kTsVideoStreamId, continuityCounters))
      rc = kTsWriteFailed;
    *video.count = 0;
  }
  if (audio.count && *audio.count) {
    // Audio PES packets announce their length, so a tail cannot continue
    // one: it goes out as a PES of its own, timed when it begins a sample.
    PesTimes t;
    if (audio.carriedPts && *audio.carriedPts >= 0) {
      t.hasPts = true;
      t.pts = uint64_t(*audio.carriedPts);
    }
    if (!writePes(writer, audio.data, *audio.count, 0, kTsAudioPid, kTsAudioStreamId, t, false, true, nullptr,
                  continuityCounters, false)) {
      std::fprintf(stderr, "### Error: flushStreamBuffer: failed to write last ts packet for file. writer=%p.\n",
                   static_cast<void*>(writer));
      rc = kTsWriteFailed;
    }
    *audio.count = 0;
  }
  if (audio.carriedPts) *audio.carriedPts = -1;
  return rc;
}

int32_t writeVideoSampleToTs(TsSegmentInfo* seg, TsProgInfo* prog, TsStreamBuffer buffer, const uint8_t* sample,
                             const _DADAZ_MEDIA_SAMPLE* info, int64_t decodeTime) {
  if (segmentFull(seg, info)) return kTsSegmentFull;
  if (!seg->writer || !buffer.data || !buffer.count) return kTsWriteFailed;
  const uint32_t carried = *buffer.count;
  const uint32_t n = info->ByteCount;
  const bool hasAud = (n >= 5 && std::memcmp(sample, "\x00\x00\x00\x01\x09", 5) == 0) ||
                      (n >= 4 && std::memcmp(sample, "\x00\x00\x01\x09", 4) == 0);
  const uint32_t need = carried + (hasAud ? 0 : 6) + n;
  if (need < carried || need > buffer.capacity) return kTsWriteFailed;
  uint32_t fill = carried;
  if (!hasAud) {
    std::memcpy(buffer.data + fill, kAud, sizeof kAud);
    fill += 6;
  }
  if (n) std::memcpy(buffer.data + fill, sample, n);
  fill += n;
  PesTimes t;
  t.hasPts = t.hasDts = t.hasPcr = true;
  t.pts = TsTicks(info->StartTime, kTsTimestampOffset);
  t.dts = TsTicks(decodeTime, kTsTimestampOffset);
  t.pcrBase = TsTicks(decodeTime, kTsPcrOffset);
  // A host's far-off stamp would overflow the 27 MHz count: no extension.
  const double ticks27 = double(decodeTime) / kTs90kHzTick * 300;
  t.pcrExt = std::fabs(ticks27) < 9e18 ? uint32_t(int64_t(ticks27) % 300) : 0;
  bool ok = writePes(seg->writer, buffer.data, fill, carried, kTsVideoPid, kTsVideoStreamId, t, carried == 0, false,
                     buffer.count, prog->continuityCounters, prog->randomAccess != 0);
  return ok ? 0 : kTsWriteFailed;
}

int32_t writeAudioSampleToTs(TsSegmentInfo* seg, TsProgInfo* prog, TsStreamBuffer buffer, const uint8_t* sample,
                             const _DADAZ_MEDIA_SAMPLE* info, const _AUDIO_CONFIG* config) {
  if (segmentFull(seg, info)) return kTsSegmentFull;
  if (!seg->writer || !buffer.data || !buffer.count) return kTsWriteFailed;
  const uint32_t carried = *buffer.count;
  const uint32_t n = info->ByteCount;
  const uint32_t need = carried + 7 + n;
  // An ADTS frame length has 13 bits.
  if (need < carried || need > buffer.capacity || n + 7 > 0x1FFF) return kTsWriteFailed;
  uint8_t* h = buffer.data + carried;
  std::memcpy(h, kAdts, sizeof kAdts);
  const uint32_t frame = n + 7;
  h[3] |= uint8_t((frame >> 11) & 3);
  h[4] = uint8_t(frame >> 3);
  h[5] |= uint8_t((frame & 7) << 5);
  if (config) {
    h[2] = uint8_t((h[2] & 0xC3) | ((config->sampling_frequency_index << 2) & 0x3C));
    h[3] = uint8_t((h[3] & 0x3F) | (config->channel_configuration << 6));
  }
  if (n) std::memcpy(h + 7, sample, n);
  PesTimes t;
  t.hasPts = true;
  const uint64_t pts = TsTicks(info->StartTime, kTsTimestampOffset);
  // A sample carried whole begins this PES: its time is the PES's.
  const bool carriedStart = buffer.carriedPts && *buffer.carriedPts >= 0 && carried > 0;
  t.pts = carriedStart ? uint64_t(*buffer.carriedPts) : pts;
  bool ok = writePes(seg->writer, buffer.data, carried + 7 + n, carried, kTsAudioPid, kTsAudioStreamId, t, carried == 0,
                     true, buffer.count, prog->continuityCounters, prog->randomAccess != 0);
  if (buffer.carriedPts) {
    if (*buffer.count == carried + 7 + n)  // nothing written: all of it waits
      *buffer.carriedPts = int64_t(t.pts);
    else
      *buffer.carriedPts = -1;  // what waits is the middle of this sample
  }
  return ok ? 0 : kTsWriteFailed;
}
