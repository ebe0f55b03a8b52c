/*
 * Tests the in-memory side of tracing: format analysis, registration of call sites, record packing
 * and the segmented ring buffer. Most tests start the buffer, write records, read them back
 * through collect or a sink, and stop the buffer again. Records become visible only once their
 * segment is flushed or marked ready, so reading always follows one of those calls. The threaded
 * test adds a reader that drains segments while writers are still running.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "runtime/log/trace.h"
#include "runtime/log/trace_buffer.h"
#include "trace_reader.h"

using namespace enginetest;

namespace {

// The three masks hold one bit per argument, lowest bit first. For "%d %s %lld" the string is
// argument 1 and the 64-bit value argument 2, giving 0x2 and 0x4.
struct FormatCase {
  const char* format;
  uint16_t count;
  uint32_t strings, wide, wide64;
};

TEST(TraceFormat, AnalyzeTable) {
  const FormatCase cases[] = {
      {"%d %s %lld", 3, 0x2, 0, 0x4},
      {"%08llx", 1, 0, 0, 0},
      {"%%%d", 1, 0, 0, 0},
      {"%I64x %ls %ws %S", 4, 0x8, 0x6, 0x1},
      {"%5.2s %c %*d", 3, 0x1, 0, 0},
      {"[TRACE] %d, %d: %s", 3, 0x4, 0, 0},
      {"no conversions", 0, 0, 0, 0},
      {"trailing %", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Starting from 99 shows that the masks are written even when the result is 0.
    uint32_t s = 99, w = 99, m = 99;
    EXPECT_EQ(Ae_Trace_AnalyzeFormat(c.format, &s, &w, &m), c.count) << c.format;
    EXPECT_EQ(s, c.strings) << c.format;
    EXPECT_EQ(w, c.wide) << c.format;
    EXPECT_EQ(m, c.wide64) << c.format;
  }
  // Doubles are 8 bytes after "..." whatever the length modifier says.
  uint32_t s, w, m, f;
  // Both floating-point arguments set their bits in f, and they also count as 64-bit, as the
  // pointer does: 0x3 and 0x7.
  EXPECT_EQ(Ae_Trace_AnalyzeFormat("%f %lf %p", &s, &w, &m, &f), 3);
  EXPECT_EQ(f, 0x3u);
  EXPECT_EQ(m, 0x7u);
}

// Both slash styles separate directories, even mixed in one path, and a name without any comes
// back unchanged.
TEST(TraceFormat, BaseName) {
  EXPECT_STREQ(Ae_Trace_BaseName("a\\b/c\\d.c"), "d.c");
  EXPECT_STREQ(Ae_Trace_BaseName("src/engine/x.cpp"), "x.cpp");
  EXPECT_STREQ(Ae_Trace_BaseName("plain"), "plain");
}

// Holds a single call site, so calling it repeatedly must give one definition and several
// messages.
void tracedFunction(int v) { AE_TRACE("TEST", "value %d", v); }

// A disabled trace point must not run its argument expressions, so the increment must not happen,
// and it must not use up a message id either.
TEST(TracePoint, DisabledPointNeverRegistersNorEvaluates) {
  ASSERT_FALSE(Ae_Trace_IsEnabled());
  int evaluated = 0;
  AE_TRACE("TEST", "never %d", ++evaluated);
  EXPECT_EQ(evaluated, 0);
  EXPECT_EQ(Ae_Trace_NextMessageId(), kAeTraceCatalogueLines);
  ASSERT_TRUE(Ae_Trace_StartBuffer({}));
  EXPECT_EQ(countDefinitions(collect(), "never %d"), 0u);
  Ae_Trace_StopBuffer();
}

// The two direct registrations take 312 and 313. The call site in tracedFunction registers itself
// on first use and so gets 314.
TEST(TracePoint, RegistersOncePerCallSiteWithConsecutiveIds) {
  ASSERT_TRUE(Ae_Trace_StartBuffer({}));
  EXPECT_EQ(Ae_Trace_RegisterMessage("C", "f.c", "1", "fn", "first"), 312);
  EXPECT_EQ(Ae_Trace_RegisterMessage("C", "f.c", "2", "fn", "second"), 313);
  for (int i = 0; i < 3; ++i) tracedFunction(i);
  TraceDump d = collect();
  ASSERT_FALSE(d.malformed);
  EXPECT_EQ(countDefinitions(d, "value %d"), 1u);
  auto recs = messagesOf(d, 314);
  ASSERT_EQ(recs.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(recs[i].length, 4);
    EXPECT_EQ(recs[i].type, kAePayloadRaw);
    EXPECT_EQ(recs[i].u32(0), uint32_t(i));
  }
  // The definition names component, file, function, line and format.
  for (auto& r : d.records) {
    if (r.id == kAeRecDefinition && r.strings().size() == 5 && r.strings()[4] == "value %d") {
      auto s = r.strings();
      EXPECT_EQ(s[0], "TEST");
      EXPECT_EQ(s[1], "trace_test.cpp");
      EXPECT_EQ(s[2], "tracedFunction");
      EXPECT_FALSE(s[3].empty());
    }
  }
  Ae_Trace_StopBuffer();
}

// Arguments are packed without alignment gaps. The null string becomes a single zero byte, and the
// 300-character one is cut to 255 plus a terminator, so the integer starts at 1 + 256 = 257 and
// the double at 265. These offsets are unaligned, hence the memcpy.
TEST(TracePoint, PacksStringsAndSixtyFourBitValues) {
  ASSERT_TRUE(Ae_Trace_StartBuffer({}));
  std::string longText(300, 'x');
  // The masks in the next call must match this format: 0x3 for the two strings, 0xC for the two
  // 64-bit values, and 0x8 for the double.
  uint16_t id = Ae_Trace_RegisterMessage("C", "f", "1", "fn", "%s|%s|%lld|%f");
  Ae_Trace_Message(id, 0, 4, 0x3, 0, 0xC, 0x8, static_cast<const char*>(nullptr), longText.c_str(),
                   static_cast<long long>(0x1122334455667788LL), 2.5);
  TraceDump d = collect();
  auto recs = messagesOf(d, id);
  ASSERT_EQ(recs.size(), 1u);
  const auto& p = recs[0].payload;
  ASSERT_EQ(p.size(), 1u + 256u + 8u + 8u);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[1])), std::string(255, 'x'));
  uint64_t v;
  std::memcpy(&v, &p[257], 8);
  EXPECT_EQ(v, 0x1122334455667788ull);
  double dbl;
  std::memcpy(&dbl, &p[265], 8);
  EXPECT_EQ(dbl, 2.5);
  Ae_Trace_StopBuffer();
}

// The string record's length excludes the terminator, an event keeps its value in the header, and
// the data call joins its two parts into one payload.
TEST(TraceRecord, StringRecordEventAndData) {
  ASSERT_TRUE(Ae_Trace_StartBuffer({}));
  Ae_Trace_WriteRecord(kAeRecShutdown, 0, 0, kAePayloadString, "abc");
  Ae_Trace_Event(22, 1, 5000);
  const uint8_t hdr[2] = {1, 2}, body[3] = {3, 4, 5};
  Ae_Trace_Data(20, 7, 2, hdr, 3, body);
  TraceDump d = collect();
  ASSERT_EQ(d.records.size(), 3u);
  EXPECT_EQ(d.records[0].id, kAeRecShutdown);
  EXPECT_EQ(d.records[0].length, 3);
  EXPECT_EQ(d.records[0].type, kAePayloadString);
  EXPECT_TRUE(d.records[1].event);
  EXPECT_EQ(d.records[1].id, 22);
  EXPECT_EQ(d.records[1].word, 1);
  EXPECT_EQ(d.records[1].value, 5000u);
  EXPECT_EQ(d.records[2].payload, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(d.records[2].word, 7);
  Ae_Trace_StopBuffer();
}

// A default segment has 15625 units of 16 bytes, or 250000 bytes. The threshold is a position in
// the whole ring, not within a segment, so for segment 1 it is 15625 + 10936 = 26561.
TEST(TraceBuffer, DefaultSegmentGeometry) {
  ASSERT_TRUE(Ae_Trace_StartBuffer({}));
  EXPECT_EQ(Ae_Trace_UnitsPerSegment(), 15625u);
  EXPECT_EQ(Ae_Trace_SegmentFlushThreshold(0), 10936u);
  EXPECT_EQ(Ae_Trace_SegmentFlushThreshold(1), 15625u + 10936u);
  Ae_Trace_StopBuffer();
}

// Each message takes 2 units, a header and one for the 4-byte value, so four segments of 160 units
// hold at most 320 of the 5000 messages.
TEST(TraceBuffer, WithoutNoLossDropsAreCountedNotWrapped) {
  AeTraceBufferSettings s;
  s.bufferSize = 10240;  // 160 units per segment
  s.noLoss = false;
  ASSERT_TRUE(Ae_Trace_StartBuffer(s));
  uint16_t id = Ae_Trace_RegisterMessage("C", "f", "1", "fn", "%d");
  // Nobody flushes: every segment fills, then records are dropped.
  for (int i = 0; i < 5000; ++i) Ae_Trace_Message(id, 0, 1, 0, 0, 0, 0, i);
  uint64_t written = 0;
  TraceDump d;
  int segments = 0;
  Ae_Trace_MarkAllReady();
  Ae_Trace_WriteReadySegments([&](const uint8_t* u, uint32_t n, uint32_t lost) {
    parseSegment(d, u, n, lost);
    ++segments;
  });
  ASSERT_FALSE(d.malformed);
  std::vector<uint32_t> seqs;
  for (const TraceRecord& r : messagesOf(d, id)) seqs.push_back(r.u32(0));
  written = seqs.size();
  EXPECT_GT(written, 0u);
  // The sum is exact only if the definition, written first, found room. Had it been dropped, it
  // would have been counted as lost too.
  EXPECT_EQ(written + d.lost, 5000u);
  // The stream entered segment 1 first and wrapped to segment 0: the
  // segments come out in the order they filled, not in the ring's.
  EXPECT_EQ(segments, 4);
  ASSERT_FALSE(seqs.empty());
  // Keeping number 0 shows that a full buffer refuses new records and does not overwrite old ones.
  EXPECT_EQ(seqs.front(), 0u);
  EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end()));
  // Once segments are free again, records flow.
  Ae_Trace_Message(id, 0, 1, 0, 0, 0, 0, 42);
  TraceDump d2 = collect();
  ASSERT_EQ(messagesOf(d2, id).size(), 1u);
  EXPECT_EQ(messagesOf(d2, id)[0].u32(0), 42u);
  Ae_Trace_StopBuffer();
}

// 8 writers, a flushing reader: every record arrives whole, exactly once.
TEST(TraceBuffer, EightWritersLoseAndTearNothing) {
  constexpr int kThreads = 8;
  constexpr uint32_t kPerThread = 100000;
  AeTraceBufferSettings s;
  s.bufferSize = 4 * 1024 * 1024;
  ASSERT_TRUE(Ae_Trace_StartBuffer(s));
  uint16_t id = Ae_Trace_RegisterMessage("C", "f", "1", "fn", "%d %d %lld");
  ASSERT_NE(id, 0);

  std::vector<std::vector<uint32_t>> seen(kThreads, std::vector<uint32_t>(kPerThread, 0));
  std::atomic<bool> writersDone{false};
  uint64_t lost = 0, bad = 0;
  bool malformed = false;
  // Runs on the reader thread, and on the main thread only after that has been joined, so the
  // plain counters and seen need no lock.
  auto sink = [&](const uint8_t* u, uint32_t n, uint32_t l) {
    TraceDump d;
    parseSegment(d, u, n, l);
    lost += d.lost;
    malformed |= d.malformed;
    for (auto& r : d.records) {
      if (r.event || r.id != id) continue;
      uint32_t t = r.u32(0), seq = r.u32(4);
      uint64_t check;
      std::memcpy(&check, &r.payload[8], 8);
      // The check value depends on both thread and sequence number, so a payload mixed from two
      // records fails here. The range tests also have to pass before t and seq are used as indexes
      // into seen.
      if (r.length != 16 || t >= kThreads || seq >= kPerThread || check != (uint64_t(t) << 32 | seq) * 2654435761u) {
        ++bad;
        continue;
      }
      ++seen[t][seq];
    }
  };
  std::thread reader([&] {
    while (!writersDone.load()) {
      Ae_Trace_WriteReadySegments(sink);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t, id] {
      for (uint32_t i = 0; i < kPerThread; ++i) {
        unsigned long long check = (uint64_t(t) << 32 | i) * 2654435761u;
        Ae_Trace_Message(id, 0, 3, 0, 0, 0x4, 0, t, i, check);
      }
    });
  }
  for (auto& w : writers) w.join();
  // Set only after the writers are joined, so the reader keeps draining for as long as records are
  // being produced.
  writersDone = true;
  reader.join();
  // The reader may stop with data still buffered. The current segment is flushed first, then
  // whatever remains is marked ready and written, or the tail would be counted as missing.
  Ae_Trace_FlushCurrentSegment(sink);
  Ae_Trace_MarkAllReady();
  Ae_Trace_WriteReadySegments(sink);

  EXPECT_FALSE(malformed);
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(bad, 0u);
  uint64_t missing = 0, dup = 0;
  for (auto& v : seen)
    for (uint32_t c : v) {
      // A count of 0 is a record that never arrived, and a count above 1 is one delivered more
      // than once.
      if (c == 0) ++missing;
      if (c > 1) ++dup;
    }
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(dup, 0u);
  Ae_Trace_StopBuffer();
}

// Registers one message per available id. Ids are consecutive, so the last has to be the maximum,
// and the next attempt returns 0 because a larger id would run into the 0x8000 header bit.
TEST(TracePoint, IdSpaceEndsBeforeTheHeaderBit) {
  ASSERT_TRUE(Ae_Trace_StartBuffer({}));
  uint16_t last = 0;
  for (uint32_t i = kAeTraceCatalogueLines; i <= kAeTraceMaxMessageId; ++i) {
    last = Ae_Trace_RegisterMessage("C", "f", "1", "fn", "x");
    if (i % 4096 == 0) collect();  // keep segments moving
  }
  EXPECT_EQ(last, kAeTraceMaxMessageId);
  EXPECT_EQ(Ae_Trace_RegisterMessage("C", "f", "1", "fn", "x"), 0);
  Ae_Trace_StopBuffer();
}

}  // namespace
