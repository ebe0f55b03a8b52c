/*
 * Drives the trace library end to end: a test writes a settings file, calls Ae_Trace_Initialize,
 * traces through the macros, calls Ae_Trace_Terminate and then inspects the .trc files on disk.
 * decode parses and unscrambles one file into catalogue, messages and records, and tally folds the
 * records of several files into counts that are compared with what the writer threads sent.
 * Settings have to be in place before initialising, and files are decoded only after Terminate,
 * because the checks count the shutdown record it leaves.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "platform/host_paths.h"
#include "runtime/log/trace.h"
#include "runtime/log/trace_buffer.h"
#include "runtime/log/trace_file.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// --- a test-only reader of .trc files ----------------------------------------

struct TrcRecord {
  uint16_t id;  // without the 0x8000 bit
  bool event;
  uint16_t word;
  uint32_t value;  // events
  uint16_t type;   // payload type
  std::vector<uint8_t> payload;
};

// ok becomes true only when decode got through the whole file. Otherwise error names the check
// that failed, and fields filled before that point keep their values.
struct TrcFile {
  bool ok = false;
  std::string error;
  uint64_t ticksPerSecond = 0;
  uint16_t version = 0;
  std::vector<std::string> catalogue, messages;
  std::vector<TrcRecord> records;
};

// Undoes a chained XOR in place: a plain byte is the stored byte XOR the stored byte before it XOR
// the key. With key 0x10, stored 0x51 0x03 gives 0x51^0x00^0x10 = 0x41, then 0x03^0x51^0x10 =
// 0x42. The stored byte has to be saved before it is overwritten, since the next step chains on it
// and not on the plain one.
void descramble(std::vector<uint8_t>& bytes, uint8_t key) {
  uint8_t prev = 0;
  uint32_t run = 0;
  for (auto& b : bytes) {
    uint8_t out = b;
    b = static_cast<uint8_t>(out ^ prev ^ key);
    prev = out;
    // The chain starts over from zero after each 2 MiB (1 << 21 bytes). Without this reset the
    // first byte of the next stretch would come out wrong.
    if (++run == (1u << 21)) {
      prev = 0;
      run = 0;
    }
  }
}

// Returns at most count lines and stops early when a CR LF is missing, so a wrong line count in
// the header shows up as a short list. Text after the last counted line is ignored.
std::vector<std::string> splitLines(const std::vector<uint8_t>& bytes, uint32_t count) {
  std::vector<std::string> lines;
  std::string all(bytes.begin(), bytes.end());
  size_t pos = 0;
  for (uint32_t i = 0; i < count; ++i) {
    size_t end = all.find("\r\n", pos);
    if (end == std::string::npos) break;
    lines.push_back(all.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

TrcFile decode(const fs::path& path) {
  TrcFile f;
  std::string raw = testsupport::TempDir::read(path);
  std::vector<uint8_t> data(raw.begin(), raw.end());
  if (data.size() < kTrcHeaderSize) {
    f.error = "short header";
    return f;
  }
  if (std::string(reinterpret_cast<const char*>(data.data())) != kTrcMagic) {
    f.error = "bad magic";
    return f;
  }
  base::ByteReader h(data.data(), kTrcHeaderSize);
  h.skip(16);
  f.ticksPerSecond = h.le64();
  f.version = h.le16();
  h.skip(2);
  // Offsets count from the start of the file. The sections follow each other as catalogue,
  // optional messages, records, so one section ends where the next begins.
  uint32_t catOff = h.le32(), catLines = h.le32(), msgOff = h.le32(), msgLines = h.le32(), recOff = h.le32();
  uint64_t units = h.le64();
  h.skip(4);
  uint64_t startTime = h.le64();
  uint32_t startTick = h.le32();
  // The key is not stored: it is the sum, modulo 256, of the eight bytes of the start time and the
  // four of the start tick. Byte values 0xFF and 0x02 alone would give 0x01.
  uint8_t key = 0;
  for (int i = 0; i < 8; ++i) key = static_cast<uint8_t>(key + ((startTime >> (8 * i)) & 0xFF));
  for (int i = 0; i < 4; ++i) key = static_cast<uint8_t>(key + ((startTick >> (8 * i)) & 0xFF));
  // A zero message offset means there is no message section, and the catalogue then runs up to the
  // records.
  uint32_t catEnd = msgOff ? msgOff : recOff;
  // The records must fill the file exactly: with recOff 1000 and 3 units the size has to be 1048.
  // A stale unit count or a partly written tail is rejected here.
  if (catOff != kTrcHeaderSize || catEnd > data.size() || recOff > data.size() ||
      recOff + units * 16 != data.size()) {
    f.error = "bad offsets or unit count";
    return f;
  }
  // Each section is copied and descrambled separately, because the XOR chain begins anew at each
  // section start.
  std::vector<uint8_t> cat(data.begin() + catOff, data.begin() + catEnd);
  descramble(cat, key);
  f.catalogue = splitLines(cat, catLines);
  if (msgOff) {
    std::vector<uint8_t> msg(data.begin() + msgOff, data.begin() + recOff);
    descramble(msg, key);
    f.messages = splitLines(msg, msgLines);
  }
  std::vector<uint8_t> rec(data.begin() + recOff, data.end());
  descramble(rec, key);
  size_t at = 0;
  while (at + 16 <= rec.size()) {
    base::ByteReader r(rec.data() + at, 16);
    uint16_t id = r.le16();
    TrcRecord t{};
    t.word = r.le16();
    // The top bit of the id marks a record with payload units behind its 16-byte header. Without
    // it the unit is an event, complete in itself, with a 32-bit value where the length and type
    // would be.
    if (id & 0x8000) {
      uint16_t len = r.le16();
      t.id = id & 0x7FFF;
      t.type = r.le16();
      // Payloads are padded to whole 16-byte units: length 16 takes 1 unit, 17 takes 2, and 0
      // takes none. The padding is stepped over but not copied into payload.
      size_t payloadUnits = (len + 15u) / 16u;
      if (at + 16 + payloadUnits * 16 > rec.size()) {
        f.error = "record runs past the end";
        return f;
      }
      t.payload.assign(rec.begin() + at + 16, rec.begin() + at + 16 + len);
      at += 16 + payloadUnits * 16;
    } else {
      t.id = id;
      t.event = true;
      t.value = r.le32();
      at += 16;
    }
    // Filler units only pad the stream, so they are dropped here and the tests never see them.
    if (!(t.event && t.id == kAeRecFiller)) f.records.push_back(std::move(t));
  }
  f.ok = true;
  return f;
}

// Splits a payload of consecutive zero-terminated strings. An empty string or the end of the
// payload ends the list, so "ab", "c" and then an empty string gives two entries.
std::vector<std::string> stringList(const std::vector<uint8_t>& p) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < p.size() && p[pos] != 0) {
    std::string s(reinterpret_cast<const char*>(p.data() + pos));
    out.push_back(s);
    pos += s.size() + 1;
  }
  return out;
}

// Replaces the whole settings file. The body starts inside the [VaRodiv] section and may open
// further sections of its own.
void writeSettings(const std::string& body) {
  auto path = platform::HostPaths::privateFiles() / "ZoxSdk_VaRodiv.ini";
  fs::create_directories(path.parent_path());
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(("[VaRodiv]\n" + body).c_str(), f);
  std::fclose(f);
}

fs::path traceFolder() { return platform::HostPaths::privateFiles() / "OrvaneLogs" / "VaRodiv"; }

// The error_code overload turns a missing folder into an empty list instead of an exception, which
// the disabled-tracing test relies on. Sorting is by name, since directory order is unspecified.
std::vector<fs::path> traceFiles() {
  std::vector<fs::path> v;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(traceFolder(), ec))
    if (e.path().extension() == ".trc") v.push_back(e.path());
  std::sort(v.begin(), v.end());
  return v;
}

using TraceFileTest = testsupport::TempDirTest;

constexpr int kWriters = 4;

// All writers go through this one trace statement, so they race to register it. The pair of writer
// and sequence number is unique within a run, which lets tally spot a repeated record.
void writerLoop(int writer, int count) {
  for (int i = 0; i < count; ++i) RXP_TRACE(0x800000, 1, "writer %d seq %d", writer, i);
}

// seen maps a writer to the sequence numbers found for it, and lost adds up the values of the lost
// events. The remaining counters hold the library's own records by kind.
struct Tally {
  std::map<int, std::set<int>> seen;
  int duplicates = 0;
  uint64_t lost = 0;
  int definitions = 0, starts = 0, shutdowns = 0, kinds = 0;
};

// Takes the files of a run together, so a record written to two files counts as a duplicate too.
Tally tally(const std::vector<TrcFile>& files) {
  Tally t;
  std::set<uint16_t> writerMessages;
  for (const auto& f : files) {
    for (const auto& r : f.records) {
      if (r.event && r.id == kAeRecLost) t.lost += r.value;
      if (r.event) continue;
      if (r.id == kAeRecDefinition) {
        ++t.definitions;
        auto s = stringList(r.payload);
        EXPECT_EQ(s.size(), 5u);
        // Other statements may register definitions as well, so the component, file and function
        // are compared only for the writers' format.
        if (s.size() == 5 && s[4].find("writer %d seq %d") != std::string::npos) {
          EXPECT_EQ(s[0], "RXPCLIENT_TRACE_COMPONENT");
          EXPECT_EQ(s[1], "trace_file_writer_test.cpp");
          EXPECT_EQ(s[2], "writerLoop");
        }
      } else if (r.id == kAeRecTraceStart) {
        ++t.starts;
        EXPECT_NE(std::string(r.payload.begin(), r.payload.end()).find(" (UTC: "), std::string::npos);
      } else if (r.id == kAeRecShutdown) {
        ++t.shutdowns;
        EXPECT_EQ(std::string(r.payload.begin(), r.payload.end()), "AE Trace subsystem has been shut down");
      } else if (r.id == kAeRecObjectKind) {
        ++t.kinds;
        EXPECT_EQ(r.payload.size(), 16u);
        if (r.payload.size() == 16) {
          EXPECT_EQ(base::loadLe32(r.payload.data()), 0xFFFFFFFFu);
        }
      } else if (r.id >= kAeTraceCatalogueLines && r.type == kAePayloadRaw && r.payload.size() == 16) {
        // class, type, writer, seq
        base::ByteReader p(r.payload.data(), r.payload.size());
        uint32_t cls = p.le32(), type = p.le32();
        int writer = static_cast<int>(p.le32()), seq = static_cast<int>(p.le32());
        EXPECT_EQ(cls, 0x800000u);
        EXPECT_EQ(type, 1u);
        // insert reports false when the sequence number was already there, meaning the same record
        // arrived twice.
        if (!t.seen[writer].insert(seq).second) ++t.duplicates;
      }
    }
  }
  return t;
}

// The settings leave Enabled out, which must keep tracing off. Tracing and terminating in that
// state are allowed and leave no .trc file.
TEST_F(TraceFileTest, DisabledTracingAllocatesNothing) {
  writeSettings("TraceFilePrefix=Never\n");
  Ae_Trace_Initialize();
  EXPECT_FALSE(Ae_Trace_IsEnabled());
  EXPECT_FALSE(Ae_Trace_IsAccepting());
  RXP_TRACE(0x800000, 1, "never %d", 1);
  Ae_Trace_Terminate(0);
  EXPECT_TRUE(traceFiles().empty());
}

// Checks the complete path with several threads: nothing lost or repeated, the shutdown record
// last, private file permissions, and an unchanged working directory.
TEST_F(TraceFileTest, FourWritersAndTerminateGiveACompleteFile) {
  writeSettings("Enabled=yes\nBufferSize=65536\nMaxFlushInterval=20\n[TRACE_RXP]\nTRACE_RXP=0x7\n");
  auto msgFile = platform::HostPaths::privateFiles() / "VaRodiv.txt";
  {
    // Exercises the message file rules: blank lines are skipped, leading spaces removed, and
    // trailing spaces kept while the line ending goes, which leaves "abc" and "line two  ".
    FILE* f = std::fopen(msgFile.c_str(), "w");
    std::fputs("\n   \n  abc\nline two  \r\n", f);
    std::fclose(f);
  }
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  Ae_Trace_Initialize();
  ASSERT_TRUE(Ae_Trace_IsEnabled());
  // The lookup ignores case, and a class absent from the settings reads as 0.
  EXPECT_EQ(Ae_Trace_GetClassValue("trace_rxp"), 7u);
  EXPECT_EQ(Ae_Trace_GetClassValue("TRACE_TCP"), 0u);
  constexpr int kEach = 5000;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) threads.emplace_back(writerLoop, w, kEach);
  for (auto& t : threads) t.join();
  Ae_Trace_Terminate(10);
  // The repeated call is harmless but not silent: it adds the "Not initialized or already
  // terminated" line that is looked for in the debug log below.
  Ae_Trace_Terminate(0);  // a second call changes nothing
  EXPECT_FALSE(Ae_Trace_IsEnabled());
  char after[4096];
  ASSERT_NE(::getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(cwd, after);

  auto files = traceFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].filename().string().find("AeTrc_"), std::string::npos);
  EXPECT_NE(files[0].filename().string().find("-0.trc"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TrcFile f = decode(files[0]);
  ASSERT_TRUE(f.ok) << f.error;
  EXPECT_EQ(f.version, kTrcVersion);
  EXPECT_EQ(f.ticksPerSecond, 1000000000u);
  ASSERT_EQ(f.catalogue.size(), kTrcCatalogueLines);
  EXPECT_EQ(f.catalogue[2], "\"Misc\",\"General\",\"Lost Traces\",\"Trace lost: {1}\"");
  EXPECT_EQ(f.catalogue[9], "\"Unknown\",\"Invalid\",\"Message\",\"# 9\"");
  EXPECT_EQ(f.messages, (std::vector<std::string>{"abc", "line two  "}));

  Tally t = tally({f});
  EXPECT_EQ(t.duplicates, 0);
  EXPECT_EQ(t.lost, 0u);
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(t.seen[w].size(), static_cast<size_t>(kEach)) << w;
  EXPECT_EQ(t.kinds, 4);
  EXPECT_GE(t.starts, 1);
  EXPECT_EQ(t.shutdowns, 1);
  EXPECT_GE(t.definitions, 1);
  ASSERT_FALSE(f.records.empty());
  EXPECT_EQ(f.records.back().id, kAeRecShutdown);

  std::string debug = testsupport::TempDir::read(traceFolder() / "VaRodivDebug.log");
  EXPECT_NE(debug.find("VaRodiv: Ae_Trace_Terminate: Exit."), std::string::npos);
  EXPECT_NE(debug.find("VaRodiv: Ae_Trace_Terminate: ERROR: Not initialized or already terminated."),
            std::string::npos);
}

// Forces losses with a tiny buffer, NoLoss off and a long flush interval, then checks that the
// lost count accounts for the gap.
TEST_F(TraceFileTest, SmallBuffersCountWhatTheyLose) {
  writeSettings("Enabled=on\nBufferSize=10240\nNoLoss=off\nMaxFlushInterval=100000\nUseDateTime=false\n");
  Ae_Trace_Initialize();
  ASSERT_TRUE(Ae_Trace_IsEnabled());
  constexpr int kEach = 20000;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) threads.emplace_back(writerLoop, w, kEach);
  for (auto& t : threads) t.join();
  Ae_Trace_Terminate(0);
  auto files = traceFiles();
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[0].filename(), "AeTrc-0.trc");
  std::vector<TrcFile> decoded;
  for (const auto& p : files) {
    decoded.push_back(decode(p));
    ASSERT_TRUE(decoded.back().ok) << p << decoded.back().error;
  }
  Tally t = tally(decoded);
  EXPECT_EQ(t.duplicates, 0);
  uint64_t received = 0;
  for (auto& [w, seqs] : t.seen) received += seqs.size();
  EXPECT_GT(t.lost, 0u);
  // Every writer record is either in the file or counted lost. The count
  // also holds the library's own records that found no room: the object
  // kinds, the start and shutdown records, and up to one definition per
  // writer thread racing to register the statement.
  const uint64_t total = static_cast<uint64_t>(kWriters) * kEach;
  // Library records absent from the files. With 3 object kinds, a start and a shutdown record
  // found, this is 1, so received plus lost must lie between 80001 and 80005.
  uint64_t ownMissing = (4u - t.kinds) + (t.starts ? 0u : 1u) + (1u - t.shutdowns);
  EXPECT_GE(received + t.lost, total + ownMissing);
  EXPECT_LE(received + t.lost, total + ownMissing + kWriters);
}

// Writes more than three files can hold and expects exactly three to remain, with the oldest
// records gone.
TEST_F(TraceFileTest, FilesRotate) {
  writeSettings("Enabled=true\nMaxLogFileSize=5000\nMaxLogFileCount=3\nUseDateTime=no\nTraceFilePrefix=Rot\n");
  Ae_Trace_Initialize();
  ASSERT_TRUE(Ae_Trace_IsEnabled());
  std::string text(200, 'r');
  // About 4 MB of records, four files' worth at 1,024,000 bytes each.
  for (int i = 0; i < 16000; ++i) AE_TRACE("ROT", "%d %s", i, text.c_str());
  Ae_Trace_Terminate(0);
  auto files = traceFiles();
  std::vector<std::string> names;
  for (auto& p : files) names.push_back(p.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"Rot-0.trc", "Rot-1.trc", "Rot-2.trc"}));
  std::set<int> seen;
  for (const auto& p : files) {
    // The limit is not exact: a file may exceed it by up to 300000 bytes before the test fails.
    EXPECT_LE(fs::file_size(p), 1024000u + 300000u) << p;
    TrcFile f = decode(p);
    ASSERT_TRUE(f.ok) << p << f.error;
    EXPECT_EQ(f.catalogue.size(), kTrcCatalogueLines);
    for (const auto& r : f.records)
      if (!r.event && r.id >= kAeTraceCatalogueLines && r.payload.size() >= 4) seen.insert(static_cast<int>(base::loadLe32(r.payload.data())));
  }
  // The newest records survive rotation; the oldest went with the deleted file.
  EXPECT_TRUE(seen.count(15999));
  EXPECT_FALSE(seen.count(0));
}

}  // namespace
