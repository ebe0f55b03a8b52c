// A 10 MB CF_UNICODETEXT render reply arriving in 1,020-byte pieces on the
// clipboard channel and written to the general pasteboard, beside iconv's
// UTF-16 to UTF-8 conversion of the same text in the same run.

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../../tests/support/null_winstation.h"
#include "channels/clip/clip.h"
#include "channels/vd/vd_frame.h"
#include "engine/core/display.h"
#include "engine/core/driver_table.h"
#include "engine/core/engine_object.h"
#include "platform/pasteboard.h"

namespace {

constexpr size_t kReplyBytes = 10u << 20;

// The clipboard's channel is 5; every other query answers 0.
constexpr null_wd::Options kWinstation{.number = null_wd::channel<5>, .otherQueries = 0};

// Lines of mostly Latin text with some accents and a few wider characters,
// CR LF between them, as UTF-16LE with its terminating zero.
const std::vector<uint8_t>& unicodeText() {
  static std::vector<uint8_t> text = [] {
    std::mt19937 rng(133);
    const char16_t extra[] = {u'é', u'ü', u'ß', u'ø', u'€', u'☃', u'ж', u'字'};
    std::vector<uint8_t> t;
    t.reserve(kReplyBytes);
    auto unit = [&](char16_t c) {
      t.push_back(uint8_t(c));
      t.push_back(uint8_t(c >> 8));
    };
    while (t.size() < kReplyBytes - 2) {
      uint32_t r = rng() % 100;
      if (r < 2 && t.size() < kReplyBytes - 4) {
        unit(u'\r');
        unit(u'\n');
      } else if (r < 8) {
        unit(extra[rng() % 8]);
      } else {
        unit(char16_t(' ' + rng() % 95));
      }
    }
    t.resize(kReplyBytes - 2);
    unit(0);
    return t;
  }();
  return text;
}

struct Channel {
  DllLink link{};
  EngineWindow window{};
  Channel() {
    Clipboard::createGlobalClipBoard();
    Eng_setFlag(ENG_FLAG_CONNECTED);
    Wnd_setCurrent(&window);
    ClipVdLoad(&link, nullptr);
    static const char section[] = "\0";
    VdOpenBlock open{section, null_wd::link(kWinstation), 0, nullptr, nullptr, nullptr};
    uint16_t size = 0;
    link.pProcedures[2](link.pData, &open, &size);
    const uint8_t init[] = {1, 0, 1, 0, 1, 0};
    VdClipDataArrival(nullptr, nullptr, init, sizeof init);
    HostClipboardPollLocalChanges();
    drain();
  }
  void drain() {
    while (link.pProcedures[5](link.pData, nullptr, nullptr) == 0) {
    }
  }
  // The host places CF_UNICODETEXT; the poll asks for it.
  void offer() {
    const uint8_t place[] = {3, 0, 1, 0, 13, 0, 0, 0, 0, 0};
    VdClipDataArrival(nullptr, nullptr, place, sizeof place);
    HostClipboardPollLocalChanges();
    drain();
  }
};

void BM_ClipUnicodeReplyToPasteboard(benchmark::State& state) {
  static Channel channel;
  const std::vector<uint8_t>& text = unicodeText();
  std::vector<uint8_t> reply = {5, 0, 0, 0, 13, 0};
  uint32_t n = uint32_t(text.size());
  for (int i = 0; i < 4; ++i) reply.push_back(uint8_t(n >> (8 * i)));
  reply.insert(reply.end(), text.begin(), text.end());
  size_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    channel.offer();
    state.ResumeTiming();
    for (size_t at = 0; at < reply.size(); at += kClipMaxPacket) {
      size_t piece = std::min<size_t>(kClipMaxPacket, reply.size() - at);
      VdClipDataArrival(nullptr, nullptr, reply.data() + at, uint16_t(piece));
    }
  }
  written = platform::Pasteboard::general()->dataForType(platform::pasteboard_type::kUtf8PlainText)->size();
  if (written == 0) state.SkipWithError("nothing reached the pasteboard");
  state.counters["utf8_bytes"] = double(written);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ClipUnicodeReplyToPasteboard)->Unit(benchmark::kMillisecond);

void BM_IconvUtf16ToUtf8(benchmark::State& state) {
  const std::vector<uint8_t>& text = unicodeText();
  std::string out(text.size() * 3 / 2 + 16, '\0');
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  for (auto _ : state) {
    char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(text.data()));
    size_t inLeft = text.size();
    char* o = out.data();
    size_t oLeft = out.size();
    iconv(cd, &in, &inLeft, &o, &oLeft);
    benchmark::DoNotOptimize(o);
  }
  iconv_close(cd);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_IconvUtf16ToUtf8)->Unit(benchmark::kMillisecond);

}  // namespace
