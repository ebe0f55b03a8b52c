/*
 * Drives a session-sharing request from building its bytes to the host's answer, with a fake
 * driver procedure receiving what is sent. SharingRequestHandler passes the built request through
 * the driver's procedure table and marks it as running; SeamlessSessionJoined delivers the answer,
 * and WaitForSeamlessSessionLaunch returns it, after which no request is running. That state is
 * global, so a test has to finish its request before the next one starts.
 */
#include "engine/core/session_sharing.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/core/engine_object.h"
#include "engine/core/ncs.h"
#include "engine/core/request_layer.h"

namespace {

TEST(LaunchRequest, GoldenBytes) {
  struct Case {
    const char* name;
    const char* command;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"Notes", "",
       {21, 0, 0, 0, 22, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'N', 'o', 't', 'e', 's', 0}},
      {"Ab", "x y",
       {21, 0, 0, 0, 23, 0, 0, 0, 0, 0, 0, 0, 16, 0, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 'b', 0, 'x', ' ', 'y', 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(CreateLaunchRequest(c.name, c.command), c.bytes) << c.name;
  EXPECT_TRUE(CreateLaunchRequest(std::string(70000, 'a'), "").empty());
}

std::vector<uint8_t> gSentData;
// The fake driver's return value. SetUp does not reset it, so a test that changes it must put 0
// back or later requests are refused.
int32_t gAnswer = 0;
int32_t fakeWdSet(void*, void* arg, void* size) {
  auto* info = static_cast<WdInformation*>(arg);
  EXPECT_EQ(info->infoClass, kLaunchRequestClass);
  EXPECT_EQ(*static_cast<uint16_t*>(size), kWdInfoBlockLength);
  const auto* p = static_cast<const uint8_t*>(info->buffer);
  gSentData.assign(p, p + info->length);
  return gAnswer;
}

class Sharing : public ::testing::Test {
 protected:
  void SetUp() override {
    procs_[kWdSetInformation] = &fakeWdSet;
    Eng_state().wdLink.ProcCount = 8;
    Eng_state().wdLink.pProcedures = procs_;
    Eng_setFlag(ENG_FLAG_WD_LOADED);
  }
  // Clearing the flag marks the driver as not loaded before procs_, which the global link points
  // to, is destroyed with the fixture.
  void TearDown() override { Eng_clearFlag(ENG_FLAG_WD_LOADED); }
  DllProc procs_[8] = {};
};

TEST_F(Sharing, RequestIsSentAndAHostFailureEndsTheWait) {
  ASSERT_EQ(SharingRequestHandler("Notes", "-n"), 0);
  EXPECT_EQ(gSentData, CreateLaunchRequest("Notes", "-n"));
  EXPECT_TRUE(SessionSharing_requestRunning());
  // Outstanding: not ready, without asking the engine.
  EXPECT_EQ(ConsiderSessionSharing(), kSessionShareNotReady);
  // The answer comes from a second thread after 150 ms because the wait blocks this one. The 2
  // second bound shows that the answer itself ended the wait.
  std::thread host([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    SeamlessSessionJoined(0);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSeamlessSessionLaunch(), 0);
  host.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(SessionSharing_requestRunning());
}

TEST_F(Sharing, HostSuccessMakesTheWaitAnswerOne) {
  ASSERT_EQ(SharingRequestHandler("App", ""), 0);
  // The answer arrives before anyone waits, so it has to be kept for the wait to return.
  SeamlessSessionJoined(1);
  EXPECT_EQ(WaitForSeamlessSessionLaunch(), 1);
  SeamlessSessionJoined(1);  // late: only traced
  EXPECT_FALSE(SessionSharing_requestRunning());
}

TEST_F(Sharing, RefusedRequestStaysIdle) {
  gAnswer = 5;
  EXPECT_EQ(SharingRequestHandler("App", ""), 4);
  EXPECT_FALSE(SessionSharing_requestRunning());
  Eng_clearFlag(ENG_FLAG_WD_LOADED);
  // With the driver's answer back at 0, the second refusal can only come from the cleared flag.
  gAnswer = 0;
  EXPECT_EQ(SharingRequestHandler("App", ""), 4);
}

TEST(SharingReadiness, NeedsSeamlessModeLogonAndTheHostWord) {
  // Seamless mode is off until the display configuration says otherwise.
  EXPECT_EQ(ConsiderSessionSharing(), kSessionShareNotCapable);
  SetSeamlessLoggedIn();
  EXPECT_EQ(IsSeamlessLoggedIn(), 1);
  ResetSeamlessLoggedIn();
  EXPECT_EQ(IsSeamlessLoggedIn(), 0);
}

}  // namespace
