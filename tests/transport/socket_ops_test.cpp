#include <gtest/gtest.h>

#include <vector>

#include "transport/socket_ops.h"
#include "transport/winsock.h"

namespace {

int fakeSocket(int, int, int) { return 1; }
int fakeConnect(int, const uint8_t*, int) { return 2; }
int fakeSend(int, const void*, int, int) { return 3; }

TEST(SocketOps, OverlayKeepsSlotsTheLayerLeavesEmpty) {
  SocketOps base;
  SocketOpsInitBase(&base);
  SocketOps layer;
  SocketOpsClear(&layer);
  layer.socket = fakeSocket;
  layer.connect = fakeConnect;
  layer.send = fakeSend;
  SocketOps result = base;
  EXPECT_EQ(SocketOpsOverlay(&result, &layer), &result);
  EXPECT_EQ(result.socket, fakeSocket);
  EXPECT_EQ(result.connect, fakeConnect);
  EXPECT_EQ(result.send, fakeSend);
  EXPECT_EQ(result.bind, base.bind);
  EXPECT_EQ(result.nameForAddress, base.nameForAddress);
  EXPECT_EQ(result.getSocket, base.getSocket);
  EXPECT_EQ(base.nameForAddress(nullptr), nullptr);
  EXPECT_EQ(base.getSocket(42), 42);
  SocketOps* copy = SocketOpsDuplicate(&result);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->send, fakeSend);
  SocketOpsFree(copy);
  EXPECT_EQ(SocketOpsDuplicate(nullptr), nullptr);
}

std::vector<int> gDestroyed;
void destroyInt(void* v) { gDestroyed.push_back(*static_cast<int*>(v)); }

TEST(KeyedList, NewestEntryWinsAndDestructorRunsOnlyWhenGiven) {
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(KeyedList_find(nullptr, 1, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(KeyedList_insert(nullptr, 1, nullptr, nullptr), -1);
  EXPECT_EQ(KeyedList_remove(nullptr, 1), -1);
  EXPECT_EQ(KeyedList_count(nullptr), 0);

  KeyedList* list = KeyedList_create();
  int older = 10, newer = 20, kept = 30;
  ASSERT_EQ(KeyedList_insert(list, 7, &older, destroyInt), 0);
  ASSERT_EQ(KeyedList_insert(list, 7, &newer, destroyInt), 0);
  ASSERT_EQ(KeyedList_insert(list, 8, &kept, nullptr), 0);
  EXPECT_EQ(KeyedList_count(list), 3);
  int32_t keys[3];
  KeyedList_keys(list, keys);
  EXPECT_EQ(keys[0], 8);
  EXPECT_EQ(keys[1], 7);
  ASSERT_EQ(KeyedList_find(list, 7, &out), 1);
  EXPECT_EQ(out, &newer);
  gDestroyed.clear();
  EXPECT_EQ(KeyedList_remove(list, 7), 0);
  EXPECT_EQ(gDestroyed, std::vector<int>{20});
  ASSERT_EQ(KeyedList_find(list, 7, &out), 1);
  EXPECT_EQ(out, &older);
  EXPECT_EQ(KeyedList_remove(list, 8), 0);  // no destructor: the value stays its owner's
  EXPECT_EQ(gDestroyed.size(), 1u);
  EXPECT_EQ(KeyedList_rekey(list, 7, 9), 1);
  EXPECT_EQ(KeyedList_rekey(list, 7, 9), 0);
  EXPECT_EQ(KeyedList_remove(list, 7), -1);
  KeyedList_destroy(list);
  EXPECT_EQ(gDestroyed, (std::vector<int>{20, 10}));
}

KeyedList* gList;
void removeOther(void*) { KeyedList_remove(gList, 2); }

TEST(KeyedList, DestructorMayRemoveOtherKeys) {
  gList = KeyedList_create();
  int a = 1;
  KeyedList_insert(gList, 2, &a, nullptr);
  KeyedList_insert(gList, 1, &a, removeOther);
  EXPECT_EQ(KeyedList_remove(gList, 1), 0);
  EXPECT_EQ(KeyedList_count(gList), 0);
  KeyedList_destroy(gList);
}

TEST(SocketOps, SetSocketErrorWithFlagOneNeverTouchesTheSocket) {
  SetSocketError(-1, 10054, 3);
  EXPECT_EQ(SocketLastError(), 10054);
  SetSocketError(999, 10053, 1);
  EXPECT_EQ(SocketLastError(), 10053);
  int e = 10060;
  SetSocketErrorFrom(&e);
  EXPECT_EQ(SocketLastError(), 10060);
}

}  // namespace
