#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "engine/core/ncs.h"

namespace {

// The poll thread of a session with no engine session ends at once, as one
// whose host ended the session does.
void startAndAwaitTheEndOfPolling() {
  NCSPollInit(nullptr, nullptr);
  while (NCS_state().pollThreadRunning.load()) std::this_thread::yield();
}

TEST(NcsPollThread, EndedPollingIsUnjoinedUntilJoined) {
  startAndAwaitTheEndOfPolling();
  // The session is over, its engine not yet stopped.
  EXPECT_EQ(NCS_state().sessionEnded.load(), 1);
  EXPECT_TRUE(NCS_pollThreadUnjoined());
  NCS_joinPollThread();
  EXPECT_FALSE(NCS_pollThreadUnjoined());
}

// A program that ends after the host ended the session but before anything
// stopped the engine used to abort on the joinable poll thread.
TEST(NcsPollThread, ExitWithEndedPollingNotJoinedDoesNotAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        startAndAwaitTheEndOfPolling();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
