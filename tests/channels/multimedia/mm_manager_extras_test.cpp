// The session manager's functions that nothing of the channel calls: the
// pending-context search, the front camera's presence and the server start.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "channels/multimedia/http/http_quava_server.h"
#include "channels/multimedia/quava_session_manager.h"
#include "support/temp_dir.h"

namespace {

TEST(MmManagerExtras, OnlyARecordNotYetCreatedIsPending) {
  COrvSessionManager* holder = COrvSessionManager_COrvSessionManager();
  EXPECT_EQ(COrvSessionManager_FindPendingContext(holder), nullptr) << "no records";
  MmaStrmContext* a = nullptr;
  MmaStrmContext* b = nullptr;
  ASSERT_EQ(COrvSessionManager_CreateContext(holder, 4, 1, &a), 0u);
  ASSERT_EQ(COrvSessionManager_CreateContext(holder, 4, 2, &b), 0u);
  // A created record is in state 2 from the start.
  EXPECT_EQ(a->StreamState, 2u);
  EXPECT_EQ(COrvSessionManager_FindPendingContext(holder), nullptr);
  // Creation leaves StreamState at 2, so the pending state has to be written by hand. Marking the
  // later record first shows that the search passes over a, which is still in state 2.
  b->StreamState = 0;
  EXPECT_EQ(COrvSessionManager_FindPendingContext(holder), b);
  a->StreamState = 0;
  EXPECT_EQ(COrvSessionManager_FindPendingContext(holder), a) << "the first one";
  // This removes a while it is still pending, so the search has to move on to b. The pointer a
  // must not be used from here on.
  COrvSessionManager_DestroyContext(holder, 4, 1);
  EXPECT_EQ(COrvSessionManager_FindPendingContext(holder), b);
  EXPECT_EQ(COrvSessionManager_FindPendingContext(nullptr), nullptr);
  COrvSessionManager_Destructor(holder);
}

TEST(MmManagerExtras, TheFrontCameraIsThereWhenTheCameraIs) {
  testsupport::TempDir dir;
  ::unsetenv("PORTIVO_CAMERA_FRAMES");
  EXPECT_FALSE(COrvSessionManager_IsFrontCameraAvailable());
  // One whole NV12 frame: 352 * 288 = 101376 bytes of luma and half as many of chroma, 152064 in
  // all.
  auto film = dir.write("camera.nv12", std::string(352 * 288 * 3 / 2, '\x80'));
  ::setenv("PORTIVO_CAMERA_FRAMES", film.c_str(), 1);
  EXPECT_TRUE(COrvSessionManager_IsFrontCameraAvailable());
  ::unsetenv("PORTIVO_CAMERA_FRAMES");
}

class MmManagerExtrasServer : public testsupport::TempDirTest {};

TEST_F(MmManagerExtrasServer, StartHttpServerRunsTheMultimediaServerOnce) {
  HTTPQuavaServer* server = HTTPQuavaServer::sharedHTTPQuavaServer();
  EXPECT_EQ(server->state(), HTTPQuavaServer::kStopped);
  COrvSessionManager_StartHttpServer();
  // The start does not promise a running server on return, so the state is polled, 10,000 times at
  // 1 ms, which gives it at least ten seconds.
  for (int i = 0; i < 10'000 && server->state() != HTTPQuavaServer::kRunning; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(server->state(), HTTPQuavaServer::kRunning);
  uint16_t port = server->port();
  EXPECT_NE(port, 0);
  COrvSessionManager_StartHttpServer();  // already started: the same server
  EXPECT_EQ(server->port(), port);
  // The port alone would not show a second thread that was started beside the first; the count
  // does.
  EXPECT_EQ(server->serverThreadsStarted(), 1u);
  server->stop();
}

}  // namespace
