/*
 * Makes a short H.264 and AAC test clip by running the ffmpeg tools in a shell, and turns
 * ffprobe's text listings back into packet records. Commands go through one helper that returns
 * their output and exit status. The clip is written twice, as MP4 and as NUT: times are read from
 * the first listing and payload bytes from the second, then paired by position within each stream.
 * A separate probe reads back the packet times of a finished transport stream, together with error
 * text.
 */
#include "hls_media.h"

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

namespace testhost::media {

// The status is the command's exit code, or -1 when it did not exit normally, for example when a
// signal killed it.
std::string run(const std::string& command, int* status, bool withStderr) {
  std::string out;
  FILE* p = ::popen((command + (withStderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!p) return out;
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

namespace {

// Converts seconds to units of 100 ns, so "0.040000" becomes 400000. INT64_MIN marks a time that
// ffprobe left out or printed as N/A.
int64_t toUnits(const std::string& seconds) {
  if (seconds.empty() || seconds == "N/A") return INT64_MIN;
  return std::llround(std::stod(seconds) * 1e7);
}

// [PACKET] blocks of ffprobe's default output, with -show_data.
std::vector<std::map<std::string, std::string>> packets(const std::string& text,
                                                        std::vector<std::vector<uint8_t>>* data) {
  std::vector<std::map<std::string, std::string>> out;
  std::istringstream in(text);
  std::string line;
  std::map<std::string, std::string> cur;
  std::vector<uint8_t> bytes;
  bool inData = false;
  while (std::getline(in, line)) {
    if (line == "[PACKET]") {
      cur.clear();
      bytes.clear();
      inData = false;
    } else if (line == "[/PACKET]") {
      // Both vectors grow together, so one index finds a packet's fields and its bytes.
      out.push_back(cur);
      if (data) data->push_back(bytes);
    } else if (line.rfind("data=", 0) == 0) {
      inData = true;
    } else if (inData && line.size() > 10 && line[8] == ':') {
      // "00000000: 0000 0106 ...  text"
      std::string hex = line.substr(10, 40);
      // The 40 characters hold eight groups of four hex digits, each with a space after it: 16
      // bytes at most. The cut keeps the text column from being parsed as hex.
      for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
          ++i;
          continue;
        }
        bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
      }
    } else {
      inData = false;
      auto eq = line.find('=');
      if (eq != std::string::npos) cur[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return out;
}

}  // namespace

std::vector<Packet> MakeMedia(const std::filesystem::path& dir, double seconds) {
  std::string mp4 = (dir / "media.mp4").string(), nut = (dir / "media.nut").string();
  int st = -1;
  std::string t = std::to_string(seconds);
  run("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
      "sine=frequency=440:sample_rate=44100 -t " + t +
          " -c:v libx264 -bf 2 -x264-params b-adapt=0 -g 25 -pix_fmt yuv420p -c:a aac -ac 1 '" + mp4 + "'",
      &st);
  if (st != 0) return {};
  // Stream copy keeps the coded packets, while the filter replaces the MP4 length prefixes with
  // Annex B start codes.
  run("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + mp4 +
          "' -c copy -bsf:v h264_mp4toannexb -f nut '" + nut + "'",
      &st);
  if (st != 0) return {};
  std::string times = run("ffprobe -v error -show_packets '" + mp4 + "'", &st);
  if (st != 0) return {};
  std::vector<std::vector<uint8_t>> data;
  std::string dumped = run("ffprobe -v error -show_packets -show_data '" + nut + "'", &st);
  if (st != 0) return {};
  auto timed = packets(times, nullptr);
  auto bytes = packets(dumped, &data);
  // The same packets in the same order per stream.
  std::vector<size_t> byStream[2];
  for (size_t i = 0; i < bytes.size(); ++i) byStream[bytes[i]["codec_type"] == "video" ? 0 : 1].push_back(i);
  size_t next[2] = {0, 0};
  std::vector<Packet> out;
  for (auto& p : timed) {
    int s = p["codec_type"] == "video" ? 0 : 1;
    // A stream with fewer packets in the NUT than in the MP4 makes the whole result empty.
    if (next[s] >= byStream[s].size()) return {};
    size_t j = byStream[s][next[s]++];
    Packet k;
    k.video = s == 0;
    k.pts = toUnits(p["pts_time"]);
    k.dts = toUnits(p["dts_time"]);
    // Must follow the pts conversion, whose value stands in for a missing dts.
    if (k.dts == INT64_MIN) k.dts = k.pts;
    k.duration = toUnits(p["duration_time"]);
    k.key = p["flags"].find('K') != std::string::npos;
    k.data = data[j];
    out.push_back(std::move(k));
  }
  return out;
}

std::vector<TsPacketTimes> ProbeTs(const std::filesystem::path& ts, std::string* errors) {
  int st = -1;
  // Merging stderr puts messages among the packet fields; the last branch of the loop picks out
  // lines without '='.
  std::string text = run("ffprobe -v error -show_packets '" + ts.string() + "'", &st, true);
  std::vector<TsPacketTimes> out;
  std::string err;
  std::istringstream in(text);
  std::string line;
  TsPacketTimes cur;
  while (std::getline(in, line)) {
    if (line == "[PACKET]") {
      cur = {};
    } else if (line == "[/PACKET]") {
      out.push_back(cur);
    } else if (line.rfind("codec_type=", 0) == 0) {
      cur.video = line == "codec_type=video";
    } else if (line.rfind("pts=", 0) == 0) {
      // These are ticks of the stream's time base, not the 100 ns units used for the made clip.
      cur.pts = line == "pts=N/A" ? INT64_MIN : std::stoll(line.substr(4));
    } else if (line.rfind("dts=", 0) == 0) {
      cur.dts = line == "dts=N/A" ? INT64_MIN : std::stoll(line.substr(4));
    } else if (line.find('=') == std::string::npos && !line.empty() && line[0] != '[') {
      err += line + "\n";
    }
  }
  if (st != 0) err += "ffprobe exit " + std::to_string(st) + "\n";
  if (errors) *errors = err;
  return out;
}

}  // namespace testhost::media
