// The driver's life: the switch, fatal errors kept for every later poll,
// the stale-movie sweep at open, close.

#include <filesystem>
#include <fstream>

#include "mm_fixture.h"
#include "platform/host_paths.h"

namespace mmtest {
namespace {

TEST(MmChannel, ABadPacketIsFatalForEveryLaterPoll) {
  struct Case {
    const char* what;
    Bytes packet;
  };
  // The first case is raw bytes, one short of the 4-byte header. The oversized one uses code 2,
  // which the next test shows to be accepted with an empty body, so its length is what is wrong.
  // The last announces three elements and carries none.
  const Case cases[] = {
      {"3 bytes", {3, 0, 0}},
      {"code 7", packet(7, {})},
      {"code 200", packet(200, {1, 2, 3})},
      {"longer than a packet may be", packet(2, Bytes(2041, 0))},
      {"a bind request whose elements are missing", packet(0, Bytes{4, 0, 3, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Channel ch;
    // gWd is shared by the cases; a fresh one keeps the check on written from seeing an earlier
    // case's output.
    gWd = FakeWd{};
    ASSERT_EQ(ch.open(), 0);
    ch.arrive(c.packet);
    // rfind with position 0 tests for a prefix, so just the last case expects the bind error.
    int32_t expected = std::string(c.what).rfind("a bind", 0) == 0 ? int32_t(MMVD_EXTENDED_BIND) : int32_t(CLIENT_ERROR_BAD_PARAMETER);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ch.poll(), expected);
    // A sound packet afterwards changes nothing.
    ch.arrive(packet(0, bindBody({{0, le32(0)}})));
    EXPECT_EQ(ch.poll(), expected);
    EXPECT_TRUE(gWd.written.empty());
  }
}

TEST(MmChannel, AFourBytePacketIsAnEmptyBodyAndNotFatal) {
  Channel ch;
  gWd = FakeWd{};
  ASSERT_EQ(ch.open(), 0);
  for (uint8_t code : {2, 3, 4, 5, 6}) ch.arrive(packet(code, {}));
  EXPECT_EQ(ch.poll(), MMVD_NOTHING_TO_DO);
  EXPECT_EQ(ch.inst()->fatalError, 0);
}

TEST(MmChannel, TheSwitchOffGives1046AndTheSweepStillRuns) {
  // The values -1 and 2 show that the switch is compared with 1, not merely tested for being
  // nonzero.
  const struct {
    int32_t value;
    int32_t rc;
  } cases[] = {{0, CLIENT_ERROR_VD_NOT_LOADED}, {-1, CLIENT_ERROR_VD_NOT_LOADED}, {2, CLIENT_ERROR_VD_NOT_LOADED},
               {1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto tmp = platform::HostPaths::temporary();
    std::filesystem::create_directories(tmp / "quava_5_0_abcdef");
    std::ofstream(tmp / "quava_5_0_abcdef" / "5_0.ts") << "old";
    std::filesystem::create_directories(tmp / "other");
    // Has to be set before open(), whose result depends on it.
    gSwitch = c.value;
    Channel ch;
    gWd = FakeWd{};
    EXPECT_EQ(ch.open(), c.rc);
    EXPECT_EQ(ch.inst() != nullptr, c.rc == 0);
    // A writer's directory made after the open is not the sweep's.
    std::filesystem::create_directories(tmp / "QUAVA_6_0_ghijkl");
    // Without this wait the checks below could look before the sweep has deleted the old
    // directory.
    COrvSessionManager_WaitForCleanup();
    EXPECT_FALSE(std::filesystem::exists(tmp / "quava_5_0_abcdef"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "QUAVA_6_0_ghijkl"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "other"));
    // Left in place, it would already exist at the next case's open and no longer stand for a
    // directory made afterwards.
    std::filesystem::remove_all(tmp / "QUAVA_6_0_ghijkl");
    gSwitch = 1;
  }
}

TEST(MmChannel, CloseEndsTheManagerAndItsContexts) {
  Channel ch;
  gWd = FakeWd{};
  ASSERT_EQ(ch.open(), 0);
  EXPECT_EQ(gWd.statusCalls, 0);
  ASSERT_NE(QuavaSessionManager::sharedInstance(), nullptr);
  MmaStrmContext* c = nullptr;
  // The test does not release this context itself; the close below has to cope with one still
  // present.
  ASSERT_EQ(COrvSessionManager_CreateContext(ch.inst()->sessionManager, 1, 2, &c), 0u);
  EXPECT_EQ(ch.proc(3, ch.data(), nullptr), 0);
  EXPECT_EQ(QuavaSessionManager::sharedInstance(), nullptr);
  // The same handle is closed a second time, which must give an error, as must a null handle and a
  // poll after the close.
  EXPECT_EQ(ch.proc(3, ch.data(), nullptr), CLIENT_ERROR_BAD_PARAMETER);
  EXPECT_EQ(ch.proc(3, nullptr, nullptr), CLIENT_ERROR_BAD_PARAMETER);
  EXPECT_EQ(ch.poll(), CLIENT_ERROR_BAD_PARAMETER);
}

}  // namespace
}  // namespace mmtest
