/*
 * Checks the return codes of the lock functions for bad handles, the no-op kind and a lock held by
 * another thread. A handle is recognised by the check value in its CriticalSection; a wrong value
 * leaves a trace message, a null handle none. The trace buffer is shared state, so the tests that
 * read it start it first and stop it at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/log/trace_buffer.h"
#include "runtime/sync.h"
#include "trace_reader.h"

using namespace enginetest;

namespace {

TEST(Sync, NullHandleIsBadWithoutTrace) {
  ASSERT_TRUE(Ae_Trace_StartBuffer({}));
  EXPECT_EQ(Sync_enterCriticalSection(nullptr, 1), SYNC_BAD_HANDLE);
  EXPECT_EQ(Sync_leaveCriticalSection(nullptr), SYNC_BAD_HANDLE);
  EXPECT_EQ(Sync_destroy(nullptr), SYNC_BAD_HANDLE);
  EXPECT_TRUE(collect().records.empty());
  Ae_Trace_StopBuffer();
}

TEST(Sync, WrongCheckValueIsBadWithOneTraceCarryingTheWord) {
  ASSERT_TRUE(Ae_Trace_StartBuffer({}));
  CriticalSection fake{};
  fake.checkValue = 0xBEEF;
  EXPECT_EQ(Sync_enterCriticalSection(&fake, 1), SYNC_BAD_HANDLE);
  // Collected before the leave and destroy calls below, so the count covers the enter call alone.
  // The fake lives on the stack, and destroy has to refuse it without freeing it.
  TraceDump d = collect();
  // One definition and one message: class, type, the word found, 0xFACE.
  size_t messages = 0;
  for (auto& r : d.records) {
    if (r.event || r.id == kAeRecDefinition) continue;
    ++messages;
    ASSERT_EQ(r.payload.size(), 16u);
    EXPECT_EQ(r.u32(0), uint32_t(kTracePlatform));
    EXPECT_EQ(r.u32(4), 1u);
    EXPECT_EQ(r.u32(8), 0xBEEFu);
    EXPECT_EQ(r.u32(12), 0xFACEu);
  }
  EXPECT_EQ(messages, 1u);
  EXPECT_EQ(Sync_leaveCriticalSection(&fake), SYNC_BAD_HANDLE);
  EXPECT_EQ(Sync_destroy(&fake), SYNC_BAD_HANDLE);
  Ae_Trace_StopBuffer();
}

TEST(Sync, NoopLockNests) {
  SyncHandle h = nullptr;
  ASSERT_EQ(Sync_create(kSyncKindNoop, &h), SYNC_OK);
  EXPECT_EQ(Sync_enterCriticalSection(h, 1), SYNC_OK);
  EXPECT_EQ(Sync_enterCriticalSection(h, 1), SYNC_OK);
  EXPECT_EQ(Sync_enterCriticalSection(h, 0), SYNC_OK);
  // Five leaves follow three enters and still succeed, because this kind keeps no count of its
  // holders.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Sync_leaveCriticalSection(h), SYNC_OK);
  EXPECT_EQ(Sync_destroy(h), SYNC_OK);
}

TEST(Sync, TryEnterAndDestroyOfAHeldLockAreBusy) {
  SyncHandle h = nullptr;
  ASSERT_EQ(Sync_create(1, &h), SYNC_OK);
  // Orders the two threads: 1 means the holder has the lock, 2 lets it leave. Trying before 1
  // could find the lock free, and joining before 2 would never return.
  std::atomic<int> phase{0};
  std::thread holder([&] {
    EXPECT_EQ(Sync_enterCriticalSection(h, 1), SYNC_OK);
    phase = 1;
    while (phase != 2) std::this_thread::yield();
    EXPECT_EQ(Sync_leaveCriticalSection(h), SYNC_OK);
  });
  while (phase != 1) std::this_thread::yield();
  EXPECT_EQ(Sync_enterCriticalSection(h, 0), SYNC_BUSY);
  EXPECT_EQ(Sync_destroy(h), SYNC_BUSY);
  phase = 2;
  holder.join();
  // Still valid after the refused destroy.
  EXPECT_EQ(Sync_enterCriticalSection(h, 0), SYNC_OK);
  EXPECT_EQ(Sync_leaveCriticalSection(h), SYNC_OK);
  EXPECT_EQ(Sync_destroy(h), SYNC_OK);
}

TEST(Sync, CreateWithoutOutParameterFails) { EXPECT_NE(Sync_create(0, nullptr), SYNC_OK); }

}  // namespace
