#pragma once
// Media for the stream writer's tests, made by ffmpeg at test time (libx264
// with B-frames, AAC), with the packets' bytes and times as ffprobe reads
// them; and what ffprobe, tsinfo and tsreport say of the segments written.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testhost::media {

struct Packet {
  bool video = false;
  int64_t pts = 0, dts = 0, duration = 0;  // 100 ns
  bool key = false;
  std::vector<uint8_t> data;
};

// Runs a shell command; its standard output (and error when asked) and
// exit status.
std::string run(const std::string& command, int* status, bool withStderr = false);

// seconds of 160x120 25 fps H.264 (two B-frames, a key frame every 25) and
// 44.1 kHz mono AAC, into dir; the packets in the file's order, samples
// in Annex B with the parameter sets before each key frame, AAC raw.
std::vector<Packet> MakeMedia(const std::filesystem::path& dir, double seconds);

// ffprobe's packets of a transport stream: pts and dts in 90 kHz ticks.
struct TsPacketTimes {
  bool video = false;
  int64_t pts = 0, dts = 0;
};
std::vector<TsPacketTimes> ProbeTs(const std::filesystem::path& ts, std::string* errors);

}  // namespace testhost::media
