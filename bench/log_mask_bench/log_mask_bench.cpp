// Log masking in MB/s on token-rich XML of 1 and 10 MB, beside RE2's
// GlobalReplace running the same marker pairs: for each pair
// "(start)(?s:.*?)(end|\z)" becomes "\1...\2". (RE2 also writes "..." into
// an empty value, which fixString leaves empty; the texts here have none.)
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <memory>
#include <string>
#include <vector>

#include "base/log_masking.h"

namespace {

// Appends whole records in rotation until the text holds at least the requested bytes, so it
// overshoots by less than one record. Every record is shorter than the 128 spare bytes reserved,
// so the string never reallocates while growing.
std::string tokenRichXml(size_t bytes) {
  static const char* records[] = {
      "<dstkres:for-service>store-01-service-id</dstkres:for-service>\n",
      "<token>AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=</token>\n",
      "<resource id=\"app.42\"><name>Spreadsheet</name><path>/apps/42</path></resource>\n",
      "LogonTicket=1F2E3D4C5B6A79881F2E3D4C5B6A7988\n",
      "ClearPassword=not-a-real-secret\nDomain=CORP\n",
      "<logonTicket>0011223344556677</logonTicket><user>bob</user>\n",
      "Set-Cookie: TGW_AAAC=abcdef0123456789; path=/; secure\n",
      "<description>A plain line that holds nothing to mask at all</description>\n",
  };
  std::string out;
  out.reserve(bytes + 128);
  for (size_t i = 0; out.size() < bytes; ++i) out += records[i % (sizeof records / sizeof *records)];
  return out;
}

const std::string& text(size_t mb) {
  // Both texts are built on the first call and kept, so generating them stays outside the timed
  // loops. An argument other than 1 selects the 10 MB text.
  static std::string one = tokenRichXml(1 << 20), ten = tokenRichXml(10 << 20);
  return mb == 1 ? one : ten;
}

void BM_fixString(benchmark::State& state) {
  const std::string& in = text(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(LoggingUtilities::fixString(std::string_view(in)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void BM_re2GlobalReplace(benchmark::State& state) {
  const std::string& in = text(static_cast<size_t>(state.range(0)));
  // Patterns are compiled once, ahead of the timing. QuoteMeta makes the markers match literally,
  // whatever punctuation they hold.
  std::vector<std::unique_ptr<RE2>> patterns;
  for (const auto& [start, end] : LoggingUtilities::markers())
    patterns.push_back(std::make_unique<RE2>("(" + RE2::QuoteMeta(start) + ")(?s:.*?)(" + RE2::QuoteMeta(end) + "|\\z)"));
  for (auto& p : patterns)
    if (!p->ok()) state.SkipWithError("pattern");
  for (auto _ : state) {
    // GlobalReplace edits in place, so each iteration needs a fresh copy, and that copy is part of
    // the measured time. The pairs run one after another, each over the previous one's result: a
    // pair "<a>" and "</a>" would turn "<a>xyz</a>" into "<a>...</a>".
    std::string s = in;
    for (auto& p : patterns) RE2::GlobalReplace(&s, *p, "\\1...\\2");
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

}  // namespace

BENCHMARK(BM_fixString)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_re2GlobalReplace)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
