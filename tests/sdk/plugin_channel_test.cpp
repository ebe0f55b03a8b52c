// Plug-in virtual channels: bundles found, refused and opened from the
// search folders, the sample's echo through the output path, the output
// queue against a driver short of buffers (on a manual clock), the init
// response's masks and the controller's answers.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "engine/core/message_loop.h"
#include "platform/clock.h"
#include "sdk/plugins/rxp_packets.h"
#include "sdk/plugins/vc_controller.h"
#include "sdk/plugins/vc_records.h"
#include "support/temp_dir.h"
#include "wd/wdrxp/wd.h"

namespace fs = std::filesystem;

namespace {

// What reached the driver, one write per packet, and whether it has room.
struct ScriptedDriver {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<uint16_t, Bytes>> writes;
  int32_t reserveAnswer = 0;  // 1016: no buffer free at the moment
  int32_t appendAnswer = 0;
  uint16_t channel = 0, length = 0;
  Bytes current;
  size_t reserved = 0;
  bool offQueue = false;
};
ScriptedDriver* gDriver = nullptr;
WdData gFakeWd{};

const RXPWriteCalls kScripted = {
    [] { return &gFakeWd; },
    [](void*, uint16_t n) {
      std::lock_guard<std::mutex> g(gDriver->mu);
      gDriver->reserved = n;
      return gDriver->reserveAnswer;
    },
    [](WdData*, uint16_t channel, uint16_t length) {
      gDriver->channel = channel;
      gDriver->length = length;
      return length ? 0 : 1000;
    },
    [](void*, const uint8_t* b, uint16_t n) {
      if (gDriver->appendAnswer) return gDriver->appendAnswer;
      gDriver->current.assign(b, b + n);
      return 0;
    },
    [](void*) {
      std::lock_guard<std::mutex> g(gDriver->mu);
      // The driver's buffers belong to the engine queue.
      if (!GetEngineMessage_dispatch_queue().isCurrent()) gDriver->offQueue = true;
      gDriver->writes.push_back({gDriver->channel, gDriver->current});
      gDriver->cv.notify_all();
      return 0;
    },
};

// A channel written in the test: it records the information sets it gets.
class RecordingChannel : public RXPVirtualChannel {
 public:
  RecordingChannel(std::string name, bool hasSet, std::vector<std::pair<int32_t, Bytes>>* sets = nullptr)
      : name_(std::move(name)), hasSet_(hasSet), sets_(sets) {}
  bool openChannel(base::Error*, RXPVirtualChannelControllerProtocol*, RXPConfiguration*) override { return true; }
  std::vector<uint8_t> driverInfo(base::Error*) override { return {0xD1, 0xD2}; }
  void closeChannel() override {}
  bool processPacket(const RXPPacket&) override { return true; }
  std::string name() const override { return name_; }
  int32_t channelId() const override { return id_; }
  void setChannelId(int32_t c) override { id_ = c; }
  std::string moduleName() const override { return "REC.DLL"; }
  std::string hostModuleName() const override { return "REC"; }
  int32_t minVersion() const override { return 0x101; }
  int32_t maxVersion() const override { return 2; }
  int32_t flowBandwidthQuota() const override { return 7; }
  int32_t flowType() const override { return 1; }
  int32_t flowParam1() const override { return 300; }
  int32_t flowParam2() const override { return 100; }
  bool hasSetInformation() const override { return hasSet_; }
  int32_t setInformation(const void* buffer, uint32_t size, int32_t infoClass) override {
    auto* b = static_cast<const uint8_t*>(buffer);
    if (sets_) sets_->push_back({infoClass, Bytes(b, b + size)});
    return 0;
  }

 private:
  std::string name_;
  bool hasSet_;
  std::vector<std::pair<int32_t, Bytes>>* sets_;
  int32_t id_ = -1;
};

void putBundle(const fs::path& folder, const std::string& contents = {}, const std::string& name = "DADAZ") {
  fs::create_directories(folder / (name + ".bundle"));
  fs::permissions(folder, fs::perms(0700));
  fs::permissions(folder / (name + ".bundle"), fs::perms(0700));
  fs::path so = folder / (name + ".bundle") / (name + ".so");
  if (contents.empty()) fs::copy_file(PORTIVO_PLUGIN_SAMPLE, so, fs::copy_options::overwrite_existing);
  else std::ofstream(so, std::ios::binary) << contents;
  fs::permissions(so, fs::perms(0700));
}

class PluginChannel : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    gDriver = &driver;
    RXPWinstationDriver::sharedDriver().setWriteCallsForTesting(&kScripted);
  }
  void TearDown() override {
    EXPECT_FALSE(driver.offQueue);
    VcControllerSessionEnded();
    RXPWinstationDriver::sharedDriver().setWriteCallsForTesting(nullptr);
    gDriver = nullptr;
    TempDirTest::TearDown();
  }
  void waitForWrites(size_t n) {
    std::unique_lock<std::mutex> g(driver.mu);
    driver.cv.wait(g, [&] { return driver.writes.size() >= n; });
  }
  RXPVirtualChannelController& c = RXPVirtualChannelController::sharedController();
  ScriptedDriver driver;
};

TEST_F(PluginChannel, BundlesLoadOnlyFromTrustedFoldersInOrder) {
  struct Case {
    const char* name;
    std::function<void(const std::vector<fs::path>&)> lay;
    bool opens;
  } cases[] = {
      {"no bundles", [](const auto&) {}, false},
      {"fails to load in folder 1, opens from folder 3",
       [](const auto& f) {
         putBundle(f[0], "not a library");
         putBundle(f[2]);
       },
       true},
      {"a group-writable folder is refused",
       [](const auto& f) {
         putBundle(f[1]);
         fs::permissions(f[1], fs::perms(0770));
       },
       false},
      {"a bundle writable by others is refused",
       [](const auto& f) {
         putBundle(f[0]);
         fs::permissions(f[0] / "DADAZ.bundle", fs::perms(0707));
       },
       false},
      {"a linked library is refused",
       [](const auto& f) {
         fs::create_directories(f[0] / "DADAZ.bundle");
         fs::permissions(f[0], fs::perms(0700));
         fs::permissions(f[0] / "DADAZ.bundle", fs::perms(0700));
         fs::create_symlink(PORTIVO_PLUGIN_SAMPLE, f[0] / "DADAZ.bundle" / "DADAZ.so");
       },
       false},
      // Loaded after the sample, random bytes are no second sample.
      {"random bytes as a later bundle are refused, the sample opens",
       [](const auto& f) {
         putBundle(f[0]);
         std::string noise(4096, '\0');
         for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
         putBundle(f[0], noise, "ORVCTL");
       },
       true},
      {"a linked folder is refused",
       [](const auto& f) {
         putBundle(f[1].string() + ".real");
         fs::create_directory_symlink(f[1].string() + ".real", f[1]);
       },
       false},
  };
  int round = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::path base = tmp / ("round" + std::to_string(round++));
    std::vector<fs::path> folders = {base / "one", base / "two", base / "three"};
    fs::create_directories(base);
    k.lay(folders);
    c.setSearchDirectoriesForTesting(folders);
    c.loadAndOpenVirtualChannels();
    ASSERT_EQ(c.numberOfChannels(), k.opens ? 1u : 0u);
    int32_t id = -1;
    EXPECT_EQ(c.nextChannelId(&id), k.opens);
    if (!k.opens) {
      // Every packet goes on to the built-in drivers; no record is added.
      EXPECT_FALSE(VcControllerRecvPacket(3, reinterpret_cast<const uint8_t*>("x"), 1));
      void* handle = nullptr;
      uint32_t length = 9;
      EXPECT_EQ(VcControllerGetInfoPacket(0, 0, &handle, &length), 1000);
      EXPECT_EQ(length, 0u);
      continue;
    }
    RXPVirtualChannel* vc = c.objectForChannelNamed("DADAZ");
    ASSERT_NE(vc, nullptr);
    EXPECT_EQ(vc->channelId(), id);
    EXPECT_EQ(c.objectForChannelNamed("DADA"), nullptr);
    // The sample answers on its own channel through the output path.
    const std::string hello = "hello";
    EXPECT_TRUE(VcControllerRecvPacket(id, reinterpret_cast<const uint8_t*>(hello.data()), uint32_t(hello.size())));
    waitForWrites(1);
    EXPECT_EQ(driver.writes[0].first, uint16_t(id));
    EXPECT_EQ(std::string(driver.writes[0].second.begin(), driver.writes[0].second.end()), "echo: hello");
    EXPECT_EQ(driver.reserved, 4 + std::string("echo: hello").size());
    driver.writes.clear();
    // The session's end closes the channel and empties the registry.
    VcControllerSessionEnded();
    EXPECT_EQ(c.numberOfChannels(), 0u);
    EXPECT_FALSE(VcControllerRecvPacket(id, reinterpret_cast<const uint8_t*>("x"), 1));
  }
}

TEST_F(PluginChannel, OutputWaitsForBuffersInOrderAndGivesUpOnOtherFailures) {
  platform::ManualClock clock;
  platform::setClock(&clock);
  platform::SerialQueue& engine = GetEngineMessage_dispatch_queue();
  RXPWinstationDriver& out = RXPWinstationDriver::sharedDriver();
  driver.reserveAnswer = 1016;
  for (const char* p : {"one", "two", "three"}) ASSERT_TRUE(out.sendPacket({5, Bytes(p, p + std::strlen(p))}));
  engine.sync([] {});
  EXPECT_EQ(out.sendQueueCount(), 3u);
  {
    std::lock_guard<std::mutex> g(driver.mu);
    driver.reserveAnswer = 0;  // a buffer is free again
  }
  clock.advanceMs(99);
  engine.sync([] {});
  EXPECT_EQ(out.sendQueueCount(), 3u);  // the retry is not due yet
  clock.advanceMs(1);
  waitForWrites(3);
  std::vector<std::string> sent;
  for (const auto& [ch, b] : driver.writes) sent.push_back(std::string(b.begin(), b.end()));
  EXPECT_EQ(sent, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(out.sendQueueCount(), 0u);

  // Refused, never cut: a packet longer than one write holds.
  EXPECT_FALSE(out.sendPacket({5, Bytes(RXPWinstationDriver::kMaxPacket + 1, 'x')}));
  // A failure other than "no buffer" drops its packet; the next one goes.
  driver.writes.clear();
  driver.appendAnswer = 1000;
  ASSERT_TRUE(out.sendPacket({5, Bytes{'b', 'a', 'd'}}));
  engine.sync([] { gDriver->appendAnswer = 0; });
  ASSERT_TRUE(out.sendPacket({5, Bytes(RXPWinstationDriver::kMaxPacket, 'y')}));
  waitForWrites(1);
  EXPECT_EQ(driver.writes[0].second.size(), RXPWinstationDriver::kMaxPacket);
  EXPECT_EQ(out.sendQueueCount(), 0u);

  // Packets still waiting at the session's end are dropped with it.
  driver.reserveAnswer = 1016;
  ASSERT_TRUE(out.sendPacket({5, Bytes{'z'}}));
  engine.sync([] {});
  EXPECT_EQ(out.sendQueueCount(), 1u);
  VcControllerSessionEnded();
  EXPECT_EQ(out.sendQueueCount(), 0u);
  platform::setClock(nullptr);
}

TEST_F(PluginChannel, InitRecordsMasksAndAnswers) {
  c.setModuleDayForTesting(2015, 3, 5);
  std::vector<std::pair<int32_t, Bytes>> sets;
  c.registerChannelForTesting(std::make_unique<RecordingChannel>("HIGH", false), 31);
  c.registerChannelForTesting(std::make_unique<RecordingChannel>("NONE", true, &sets), -1);
  c.registerChannelForTesting(std::make_unique<RecordingChannel>("LOW", true, &sets), 2);
  struct Case {
    int32_t channel;
    uint32_t mask;
  } cases[] = {{31, 0x80000000u}, {-1, 0}, {2, 4}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.channel);
    void* handle = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(VcControllerGetInfoPacket(k.channel, 4, &handle, &length), 0);
    ASSERT_EQ(length, 50u);
    Bytes packet(length);
    VcControllerCopyInfoPacket(handle, packet.data(), length);
    VcControllerReleaseInfoPacket(&handle);
    EXPECT_EQ(handle, nullptr);
    std::optional<Bytes> unused;
    auto r = RXPVirtualChannelInitResponse::responseWithData(packet, &unused);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->channelMask, k.mask);
    EXPECT_EQ(r->byteCount, 50);
    EXPECT_EQ(r->moduleCount, 4);
    EXPECT_EQ(r->moduleClass, 3);
    EXPECT_EQ(r->versionL, 1);  // the low byte of 0x101
    EXPECT_EQ(r->moduleDate, 0x4665);
    EXPECT_EQ(r->moduleTime, 0x6000);
    EXPECT_EQ(r->flow.data(), (Bytes{7, 1, 0, 0, 0x2C, 1, 0x64, 0}));
    EXPECT_EQ(unused, (Bytes{0xD1, 0xD2}));
  }
  // Walking the registry yields each numbered channel once, then stops.
  std::vector<int32_t> walked;
  for (int32_t id = -1; c.nextChannelId(&id) && walked.size() < 4;) walked.push_back(id);
  EXPECT_EQ(walked, (std::vector<int32_t>{2, 31}));
  int32_t unknown = 17;
  EXPECT_FALSE(c.nextChannelId(&unknown));
  EXPECT_EQ(unknown, 17);
  uint32_t v = 9;
  EXPECT_EQ(c.setInformationAndChannelNamed(&v, 4, 18, "UNKNOWN"), 1056);
  EXPECT_EQ(c.setInformationAndChannelNamed(&v, 4, 18, "HIGH"), 1043);
  EXPECT_EQ(c.setInformationAndChannel(&v, 4, 18, 30), 1022);
  EXPECT_EQ(c.setInformationAndChannelNamed(&v, 4, 18, "LOW"), 0);
  EXPECT_EQ(c.setInformationAndChannelNamed(&v, 4, 18, "NONE"), 1056);  // -1 counts as not found
  // An unknown name reaches no channel, not the one kept under -1.
  EXPECT_EQ(c.objectForChannelNamed("UNKNOWN"), nullptr);
  EXPECT_EQ(c.objectForChannel(-1)->name(), "NONE");
  EXPECT_FALSE(c.dispatchToChannelNamed("UNKNOWN", true, [] {}));
  EXPECT_EQ(c.queueForChannelNamed("LOW")->name(), "com.orvane.portivo.vc.LOW");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].second, (Bytes{9, 0, 0, 0}));
  EXPECT_EQ(c.queryInformationAndChannelNamed(&v, 4, 1, "UNKNOWN"), 0u);
  EXPECT_EQ(c.description(), "{NONE (-1)}{LOW (2)}{HIGH (31)}");
  EXPECT_EQ(c.channelDebugInformation()["31"]["Name"], "HIGH");
}

}  // namespace

namespace {

struct Recorder : RXPVirtualChannelQueueDelegate {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int32_t> seen;
  bool processPacket(const RXPPacket& p, RXPVirtualChannelQueue*) override {
    std::lock_guard<std::mutex> g(mu);
    seen.push_back(p.channelID);
    cv.notify_all();
    return true;
  }
};

TEST(PluginChannelQueues, HandOverInOrderAndStopWhileWaiting) {
  RXPQueue q;
  RXPPacket p;
  EXPECT_FALSE(q.popFront(&p));  // at once, nothing
  q.pushBack({4, {1}});
  EXPECT_TRUE(q.notEmpty());
  ASSERT_TRUE(q.popFront(&p));
  EXPECT_EQ(p.channelID, 4);
  EXPECT_FALSE(q.notEmpty());
  EXPECT_EQ(RXPVirtualChannelQueue::create(nullptr), nullptr);

  Recorder r;
  auto vq = RXPVirtualChannelQueue::create(&r);
  ASSERT_NE(vq, nullptr);
  for (int32_t i = 1; i <= 3; ++i) vq->pushPacket({i, {}});
  {
    std::unique_lock<std::mutex> g(r.mu);
    r.cv.wait(g, [&] { return r.seen.size() == 3; });
  }
  EXPECT_EQ(r.seen, (std::vector<int32_t>{1, 2, 3}));
  // The drain thread now waits on an empty queue; dropping the queue ends it.
  vq.reset();
  // The controller keeps no such queue of its own.
  EXPECT_FALSE(RXPVirtualChannelController::sharedController().processPacket({1, {}}, nullptr));
}

}  // namespace
