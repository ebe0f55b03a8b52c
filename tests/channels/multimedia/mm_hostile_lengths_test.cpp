// A host's element lengths in a real session: PortivoiPad against the test
// host, one create context whose TYPE element claims a length from the
// table. Lengths the command cannot hold, or above the largest element, are
// refused before anything of that size is allocated: the client answers
// DADAZ_E_ABORT, answers the next context, ends with 0, and its peak memory
// (VmHWM, less mapped files) stays under 200 MB.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>

#include "channels/multimedia/mm_wire.h"
#include "multimedia_host.h"
#include "road_session.h"
#include "support/peer.h"

namespace {

constexpr uint32_t kAbort = 0x80004004;
constexpr size_t kTypeBytes = 64 + 88;  // the H.264 type record and its video-info block
constexpr uint64_t kPeakLimitKb = 200 * 1024;

struct Case {
  const char* name;
  uint32_t claimed;
  size_t sent;
  uint32_t status;
};

// The command body is 16 header bytes, 8 element header bytes, then what
// is sent.
constexpr uint32_t kOwnLength = uint32_t(16 + 8 + kTypeBytes);
const Case kCases[] = {
    {"Zero", 0, kTypeBytes, kAbort},
    {"BelowItsHeader", 7, kTypeBytes, kAbort},
    {"OnlyItsHeader", 8, kTypeBytes, kAbort},
    {"TheMessagesOwnLength", kOwnLength, kTypeBytes, kAbort},
    {"TheLargestAllowed", kMmvdMaxElementLength, kMmvdMaxElementLength - 8, 0},
    {"OneMore", kMmvdMaxElementLength + 1, kMmvdMaxElementLength - 7, kAbort},
    {"AllOnes", 0xFFFFFFFFu, kTypeBytes, kAbort},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MmHostileLengths : public ::testing::TestWithParam<Case> {};

TEST_P(MmHostileLengths, AreRefusedOrTakenAndTheSessionGoesOnInLittleMemory) {
  const Case& c = GetParam();
  mmroad::Session s;
  uint64_t peak = 0;
  testhost::multimedia::ElementLengthCase run;
  run.claimed = c.claimed;
  run.sent = c.sent;
  run.status = c.status;
  run.check = [&](testhost::TestHost& host) {
    pid_t pid = s.clientPid();
    if (pid <= 0) return host.fail("no process id of the client");
    peak = testsupport::peakAllocatedKb(pid);
    if (peak == 0) return host.fail("no VmHWM for the client");
    return true;
  };
  s.play(true, [&](testhost::TestHost& host, const testhost::HostOptions& o) {
    return testhost::multimedia::PlayElementLength(host, o, run);
  });
  ASSERT_TRUE(s.played) << s.hostLog() << s.out;
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, kPeakLimitKb) << "peak " << peak << " kB";
  EXPECT_EQ(s.status, 0) << s.out;
}

INSTANTIATE_TEST_SUITE_P(Lengths, MmHostileLengths, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
