// Every held picture comes out at the end of a stream whose last unit
// carries no picture: an SEI, a parameter set, or nothing at all once the
// last slice is lost. The decoder's AU_END call drains whenever a picture
// waits; h264dec and the API drain until the decoder holds none. ffmpeg's
// count (and, where nothing before the end is damaged, its pictures) is the
// oracle, at 1, 2, 4 and 8 workers.
#include <cstdio>
#include <string>
#include <vector>

#include "h264/control/cpu.h"
#include "h264_test_support.h"
#include "support/temp_dir.h"

namespace h264test {
namespace {

using Units = std::vector<std::vector<uint8_t>>;

int unitType(const std::vector<uint8_t>& u) { return u[0] & 31; }
bool sliceUnit(const std::vector<uint8_t>& u) { return unitType(u) == 1 || unitType(u) == 5; }

struct Ending {
  std::string name;
  std::vector<uint8_t> bytes;
  bool intact;  // nothing lost before the end: ffmpeg's pictures, not only their count
};

// x264 streams with B pyramids (pictures held for display order), one
// progressive and one woven MBAFF with a picture-timing SEI before every
// picture, each given a last unit without a picture. Small pictures: what
// is held at the end does not depend on their size.
std::vector<Ending> endings(const std::string& dir) {
  std::vector<Ending> out;
  struct Source {
    const char* name;
    const char* filters;
    const char* x264;
  };
  for (const Source& src : {Source{"progressive", "", "--bframes 3 --b-pyramid normal --ref 3"},
                            Source{"mbaff", ",tinterlace=mode=interleave_top", "--tff --pic-struct --bframes 3 --b-pyramid normal"}}) {
    int status = -1;
    const std::string path = dir + "/" + src.name + ".264";
    runProgram("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x96:rate=50" + std::string(src.filters) +
                   " -frames:v 30 -pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --demuxer y4m " + std::string(src.x264) +
                   " -o " + path + " - 2>&1",
               &status);
    EXPECT_EQ(status, 0) << src.name;
    const Units u = nalUnits(readFile(path));
    size_t sei = u.size(), sps = u.size(), pps = u.size();
    for (size_t i = 0; i < u.size(); ++i) {
      if (unitType(u[i]) == 6 && sei == u.size()) sei = i;
      if (unitType(u[i]) == 7 && sps == u.size()) sps = i;
      if (unitType(u[i]) == 8 && pps == u.size()) pps = i;
    }
    EXPECT_LT(sei, u.size());
    EXPECT_LT(pps, u.size());
    const std::string name = src.name;
    Units s = u;
    s.push_back(u[sei]);
    out.push_back({name + " ending in an SEI", joinUnits(s), true});
    s = u;
    s.push_back(u[sps]);
    s.push_back(u[pps]);
    out.push_back({name + " ending in parameter sets", joinUnits(s), true});
    // The last slice lost (the woven stream then ends in its SEI), and two
    // slices of pictures no other refers to.
    s = u;
    for (size_t i = s.size(); i-- > 0;)
      if (sliceUnit(s[i])) {
        s.erase(s.begin() + long(i));
        break;
      }
    out.push_back({name + " without its last slice", joinUnits(s), true});
    int dropped = 0;
    for (size_t i = s.size() / 2; i < s.size() && dropped < 2; ++i)
      if (sliceUnit(s[i]) && (s[i][0] & 0x60) == 0) {
        s.erase(s.begin() + long(i));
        ++dropped;
      }
    EXPECT_EQ(dropped, 2) << src.name;
    out.push_back({name + " without its last slice and two others", joinUnits(s), false});
  }
  return out;
}

TEST(H264Drain, StreamsEndingWithoutAPictureGiveEveryPicture) {
  testsupport::TempDir tmp;
  const std::string dir = tmp.path().string();
  for (const Ending& e : endings(dir)) {
    SCOPED_TRACE(e.name);
    const std::string path = dir + "/e.264";
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(e.bytes.data(), 1, e.bytes.size(), f);
      std::fclose(f);
    }
    int status = -1;
    const std::vector<std::string> theirs =
        md5s(framemd5Lines(runProgram("ffmpeg -nostdin -v error -i " + path + " -f framemd5 - 2>/dev/null", &status)));
    ASSERT_EQ(status, 0);
    ASSERT_GE(theirs.size(), 27u);
    for (int threads : {1, 2, 4, 8}) {
      const std::vector<std::string> ours = md5s(framemd5Lines(runProgram(
          std::string(H264DEC_PATH) + " --threads " + std::to_string(threads) + " --framemd5 " + path, &status)));
      EXPECT_EQ(ours.size(), theirs.size()) << "h264dec, " << threads << " workers";
      if (e.intact) {
        EXPECT_EQ(status, 0) << threads << " workers";
        EXPECT_EQ(ours, theirs) << "h264dec, " << threads << " workers";
      }
      // The API: whole access units then the drain, and each unit with its
      // end told (the session's feed).
      const int cpus = threads == 1 ? 0 : threads;
      EXPECT_EQ(decodeAll(e.bytes, cpus, 0, nullptr, cpu_get_flags()).size(), theirs.size())
          << "whole units, " << threads << " workers";
      EXPECT_EQ(decodeLumas(accessUnits(e.bytes), cpus).size(), theirs.size())
          << "units with their end, " << threads << " workers";
      // The whole stream in one call, cut by the decoder, as h264dec feeds it.
      EXPECT_EQ(decodeLumas({e.bytes}, cpus, nullptr, 0).size(), theirs.size())
          << "one buffer, " << threads << " workers";
    }
  }
}

}  // namespace
}  // namespace h264test
