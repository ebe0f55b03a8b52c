#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/log/orv_log_backend.h"

namespace {

// A sink that holds the writer on its first line until released, as a slow
// disk or a stuck terminal would.
class BlockedSink : public OrvLogLogger {
 public:
  void logMessage(const OrvLogMessage& m) override {
    std::unique_lock<std::mutex> lock(m_);
    if (!entered_) {
      entered_ = true;
      cv_.notify_all();
    }
    cv_.wait(lock, [&] { return open_; });
    lines_.push_back(m);
  }
  void waitEntered() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  std::vector<OrvLogMessage> lines() {
    std::lock_guard<std::mutex> lock(m_);
    return lines_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool entered_ = false, open_ = false;
  std::vector<OrvLogMessage> lines_;
};

OrvLogMessage line(const std::string& text, const std::string& tag = "Flood", int where = 1) {
  OrvLogMessage m;
  m.text = text;
  m.level = 2;
  m.tag = tag;
  m.file = "parser.cpp";
  m.function = "parse";
  m.line = where;
  return m;
}

struct Outcome {
  std::map<int, std::vector<int>> byThread;  // sequence numbers as written, per thread
  uint64_t toldDropped = 0;
  int dropNotices = 0;
  size_t written = 0;
};

uint64_t droppedIn(const std::string& text) {
  auto pos = text.find(" log line");
  if (pos == std::string::npos || text.find("dropped: the log queue was full") == std::string::npos) return 0;
  return std::stoull(text.substr(0, pos));
}

Outcome read(const std::vector<OrvLogMessage>& lines) {
  Outcome o;
  for (auto& m : lines) {
    if (uint64_t n = droppedIn(m.text)) {
      o.toldDropped += n;
      ++o.dropNotices;
      continue;
    }
    int t = 0, n = 0;
    if (std::sscanf(m.text.c_str(), "t%d n%d", &t, &n) == 2) {
      o.byThread[t].push_back(n);
      ++o.written;
    }
  }
  return o;
}

// Four threads log `perThread` distinct lines while the sink is blocked.
Outcome flood(int perThread, size_t maxLines, size_t maxBytes, OrvLogDispatcher::QueueStats* stats) {
  auto& d = OrvLogDispatcher::shared();
  d.setQueueLimits(maxLines, maxBytes);
  auto sink = std::make_shared<BlockedSink>();
  d.addLogger(sink);
  d.logAsync(line("first"));
  sink->waitEntered();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int n = 0; n < perThread; ++n) d.logAsync(line("t" + std::to_string(t) + " n" + std::to_string(n)));
    });
  for (auto& th : threads) th.join();
  *stats = d.queueStats();
  sink->release();
  d.flush();
  d.removeLogger(sink);
  return read(sink->lines());
}

void expectInOrder(const Outcome& o) {
  for (auto& [t, seq] : o.byThread)
    for (size_t i = 1; i < seq.size(); ++i) ASSERT_LT(seq[i - 1], seq[i]) << "thread " << t;
}

TEST(LogQueueBound, FloodIntoBlockedSinkStaysWithinBoundAndCountsDrops) {
  struct Case {
    size_t maxLines, maxBytes;
  } cases[] = {{1000, 64u << 20}, {100000, 256u << 10}};  // bounded by lines, then by bytes
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maxLines << " lines, " << c.maxBytes << " bytes");
    OrvLogDispatcher::QueueStats st;
    uint64_t droppedBefore = OrvLogDispatcher::shared().queueStats().dropped;
    Outcome o = flood(25000, c.maxLines, c.maxBytes, &st);
    EXPECT_LE(st.peakLines, c.maxLines);
    EXPECT_LE(st.peakBytes, c.maxBytes);
    EXPECT_GT(o.written, 0u);
    EXPECT_GE(o.dropNotices, 1);
    // Every line is either written or counted in a drop line, and the count
    // agrees with the dispatcher's own.
    EXPECT_EQ(o.written + o.toldDropped, 100000u);
    EXPECT_EQ(st.dropped - droppedBefore, o.toldDropped);
    expectInOrder(o);
    EXPECT_EQ(OrvLogDispatcher::shared().queueStats().lines, 0u);
  }
}

TEST(LogQueueBound, BelowTheBoundNothingIsLost) {
  OrvLogDispatcher::QueueStats st;
  Outcome o = flood(240, 1000, 4u << 20, &st);
  EXPECT_EQ(o.written, 960u);
  EXPECT_EQ(o.dropNotices, 0);
  EXPECT_EQ(st.dropped, 0u);
  for (auto& [t, seq] : o.byThread) EXPECT_EQ(seq.size(), 240u) << "thread " << t;
  expectInOrder(o);
}

TEST(LogQueueBound, RepeatedLinesAreCountedNotRepeated) {
  struct Case {
    std::vector<OrvLogMessage> in;
    std::vector<std::string> out;  // as written, after a flush
  } cases[] = {
      {{line("ERROR: key is nil."), line("ERROR: key is nil."), line("ERROR: key is nil."), line("next")},
       {"ERROR: key is nil.", "The previous line was repeated 2 more times", "next"}},
      // A pending count is written on flush.
      {{line("bad item"), line("bad item")}, {"bad item", "The previous line was repeated 1 more time"}},
      // The same text from another place or tag is another line.
      {{line("x", "A", 1), line("x", "A", 2), line("x", "B", 2), line("x", "B", 2)},
       {"x", "x", "x", "The previous line was repeated 1 more time"}},
      {{line("a"), line("b"), line("a")}, {"a", "b", "a"}},
  };
  auto& d = OrvLogDispatcher::shared();
  d.setQueueLimits(OrvLogDispatcher::kDefaultMaxLines, OrvLogDispatcher::kDefaultMaxBytes);
  for (auto& c : cases) {
    auto sink = std::make_shared<BlockedSink>();
    sink->release();
    d.addLogger(sink);
    for (auto& m : c.in) d.logAsync(m);
    d.flush();
    d.removeLogger(sink);
    std::vector<std::string> got;
    for (auto& m : sink->lines()) got.push_back(m.text);
    EXPECT_EQ(got, c.out);
    // The count line is attributed to the parser that repeated itself.
    for (auto& m : sink->lines())
      if (m.text.rfind("The previous line", 0) == 0) { EXPECT_EQ(m.file, "parser.cpp"); }
  }
}

TEST(LogQueueBound, LineLargerThanTheBoundIsDroppedAndTold) {
  auto& d = OrvLogDispatcher::shared();
  d.setQueueLimits(100, 4096);
  auto sink = std::make_shared<BlockedSink>();
  sink->release();
  d.addLogger(sink);
  d.logAsync(line(std::string(8192, 'x')));
  d.flush();  // the queue was empty: the flush tells the drop
  d.logAsync(line("after"));
  d.flush();
  d.removeLogger(sink);
  std::vector<std::string> got;
  for (auto& m : sink->lines()) got.push_back(m.text);
  EXPECT_EQ(got, (std::vector<std::string>{"1 log line dropped: the log queue was full", "after"}));
}

}  // namespace
