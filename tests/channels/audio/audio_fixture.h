#pragma once
// The audio channel's tests: a recording winstation driver, the channel
// opened through its link against it, an ALSA "file" PCM over "null" as
// the default device (written into a HOME of the test's own), and sox to
// measure what reached the file.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_host.h"
#include "channels/audio/cam.h"
#include "channels/audio/cam_hw.h"
#include "engine/core/driver_sections.h"
#include "engine/core/status.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace camtest {

using Bytes = std::vector<uint8_t>;

struct FakeWd {
  int16_t channel = 9;
  int32_t hookRc = 0;
  int32_t reserveRc = 0;  // non-zero: no output buffer now
  uint16_t maxWrite = 2048;
  std::vector<Bytes> packets;  // every client packet written
  Bytes pending;
  int queries = 0;
};
inline FakeWd gWd;

inline int32_t reserve(void* wd, uint16_t) {
  EXPECT_EQ(wd, &gWd);
  return gWd.reserveRc;
}
inline int32_t append(void*, const uint8_t* b, uint16_t n) {
  gWd.pending.insert(gWd.pending.end(), b, b + n);
  return 0;
}
inline int32_t header(void*, uint16_t channel, uint16_t) {
  EXPECT_EQ(channel, uint16_t(gWd.channel));
  gWd.pending.clear();
  return 0;
}
inline int32_t flush(void*) {
  gWd.packets.push_back(gWd.pending);
  gWd.pending.clear();
  return 0;
}
inline int32_t wdQuery(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  ++gWd.queries;
  if (info->infoClass == 33) {
    auto* q = static_cast<VdChannelQuery*>(info->buffer);
    EXPECT_STREQ(q->name, "ORVCAM ");
    q->number = gWd.channel;
  }
  return 0;
}
inline int32_t wdSet(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass == 10) {
    auto* h = static_cast<VdWriteHookRecord*>(info->buffer);
    EXPECT_EQ(h->channel, uint16_t(gWd.channel));
    h->wdContext = &gWd;
    h->outBufReserve = reserve;
    h->outBufAppend = append;
    h->outBufWrite = flush;
    h->appendVdHeader = header;
    h->maxOutBufSize = gWd.maxWrite;
    return gWd.hookRc;
  }
  return 0;
}
inline int32_t wdNone(void*, void*, void*) { return 0; }
inline DllProc gWdProcs[8] = {wdNone, wdNone, wdNone, wdNone, wdNone, wdNone, wdQuery, wdSet};

inline int32_t gAudioSwitch = 1;
inline int32_t audioSwitch() { return gAudioSwitch; }
inline int32_t appActive() { return 1; }
inline const CamHostQueries kQueries{audioSwitch, appActive};

// The default ALSA device of this process: a WAV file over "null".
class FilePcm {
 public:
  FilePcm() : file_(dir_ / "played.wav") {
    dir_.write(".asoundrc", "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" + file_.string() +
                                "\"\n  format \"wav\"\n}\n");
    setenv("HOME", dir_.path().c_str(), 1);
  }
  const std::filesystem::path& file() const { return file_; }
  const testsupport::TempDir& dir() const { return dir_; }

 private:
  testsupport::TempDir dir_;
  std::filesystem::path file_;
};

// A shell command's standard output.
inline std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out;
}

// The WAV without the render's filler: when the session falls behind (a
// loaded machine), the device plays exact silence until the next write
// comes, which delays the tone but is not part of it. Runs of exact
// silence of 2 ms or more are cut out; the copy is written beside `wav`.
inline std::filesystem::path withoutUnderruns(const std::filesystem::path& wav) {
  std::string f = testsupport::TempDir::read(wav);
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | uint8_t(f[at + size_t(i)]);
    return v;
  };
  size_t at = 12, frame = 0, rate = 0;
  bool eight = false;
  while (f.size() >= 12 && at + 8 <= f.size()) {
    std::string id = f.substr(at, 4);
    size_t size = le(at + 4, 4);
    if (id == "fmt " && at + 24 <= f.size()) {
      rate = le(at + 12, 4);
      frame = le(at + 20, 2);
      eight = le(at + 22, 2) == 8;
    }
    if (id == "data" && frame && rate) {
      size_t begin = at + 8, end = size && begin + size <= f.size() ? begin + size : f.size();
      end = begin + (end - begin) / frame * frame;
      std::string kept;
      const char quiet = eight ? char(0x80) : 0;
      const size_t shortest = rate / 500 * frame;
      size_t run = begin;  // start of the current run of silent frames
      for (size_t p = begin; p <= end; p += frame) {
        bool silent = p < end && f.find_first_not_of(quiet, p) >= p + frame;
        if (silent) continue;
        if (p - run < shortest) kept.append(f, run, p - run);
        if (p < end) kept.append(f, p, frame);
        run = p + frame;
      }
      std::string out = f.substr(0, begin) + kept;
      auto put = [&](size_t where, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[where + size_t(i)] = char(v >> (8 * i));
      };
      put(4, uint32_t(out.size() - 8));
      put(at + 4, uint32_t(kept.size()));
      auto copy = wav.parent_path() / (wav.stem().string() + ".tone.wav");
      FILE* o = std::fopen(copy.c_str(), "wb");
      if (o) {
        std::fwrite(out.data(), 1, out.size(), o);
        std::fclose(o);
      }
      return copy;
    }
    at += 8 + size + (size & 1);
  }
  return wav;  // not a WAV this reads: sox says so
}

// sox's view of the first channel, silence trimmed at both ends and
// underruns cut out (the 2-bit ADPCM's noise filtered off, which leaves the
// tone as it is).
struct Tone {
  double seconds = 0, frequency = 0;
};
inline Tone measure(const std::filesystem::path& recorded) {
  auto wav = withoutUnderruns(recorded);
  std::string s = run("sox '" + wav.string() +
                      "' -n remix 1 silence 1 0.01 1% reverse silence 1 0.01 1% reverse lowpass 2000 stat");
  Tone t;
  auto value = [&](const char* key) {
    size_t at = s.find(key);
    return at == std::string::npos ? -1.0 : std::atof(s.c_str() + s.find(':', at) + 1);
  };
  t.seconds = value("Length (seconds)");
  t.frequency = value("Rough   frequency");
  return t;
}

inline std::string hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) {
    if (!s.empty()) s += ' ';
    s += d[v >> 4];
    s += d[v & 15];
  }
  return s;
}

class CamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gWd = FakeWd{};
    gAudioSwitch = 1;
    Cam_setHostQueries(&kQueries);
    wdLink.ProcCount = 8;
    wdLink.pProcedures = gWdProcs;
    ASSERT_EQ(CAMLoad(&link, nullptr), 0);
  }
  void TearDown() override {
    if (opened) ModuleCall(&link, DLLxCLOSE, nullptr, nullptr);
    Cam_resetForTest();
    Cam_setHostQueries(nullptr);
  }

  // `section`: the driver's settings as "Key=Value" lines.
  int32_t open(const std::string& section = "") {
    sectionText = section;
    for (char& c : sectionText)
      if (c == '\n') c = '\0';
    sectionText.push_back('\0');
    sectionText.push_back('\0');
    VdOpenBlock block{sectionText.c_str(), &wdLink, 0, nullptr, nullptr, nullptr};
    uint16_t size = 0;
    int32_t rc = ModuleCall(&link, DLLxOPEN, &block, &size);
    mask = block.channelMask;
    opened = rc == 0;
    return rc;
  }
  void arrive(const Bytes& b) { CamDataArrival(link.pData, nullptr, b.data(), uint16_t(b.size())); }
  int32_t poll(uint32_t now = 0) { return ModuleCall(&link, DLLxPOLL, &now, nullptr); }
  // The client packets written since the last call, as hex.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const Bytes& p : gWd.packets) out.push_back(hex(p));
    gWd.packets.clear();
    return out;
  }
  void init() {
    arrive(testhost::audio::initPacket());
    gWd.packets.clear();
  }

  FilePcm pcm;
  DllLink link{};
  DllLink wdLink{};
  std::string sectionText;
  uint32_t mask = 0;
  bool opened = false;
};

}  // namespace camtest
