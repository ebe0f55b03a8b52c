/*
 * Exercises a registry that maps library names to table pointers, through registration, lookup,
 * use counting, replacement and removal. The registry is global state shared by the tests, so each
 * test unregisters what it added. The second test depends on that when it expects its final entry
 * to have no successor.
 */
#include <gtest/gtest.h>

#include "runtime/library_registry.h"

namespace {

int notified = 0;
// The odd result 99 shows that registration ignores what the callback returns: the caller still
// gets 0.
int32_t notify(int32_t event) {
  notified = event;
  return 99;
}

// The tests compare only the addresses of these objects, so their values do not matter.
const int tableA = 1, tableB = 2, tableC = 3;

TEST(LibRegistry, CaseInsensitiveFindAndNotify) {
  EXPECT_EQ(LibRegistry_register("ORVGRAPH", 0, &tableA, notify), 0);
  EXPECT_EQ(notified, 1);
  LibRegistryEntry* e = nullptr;
  ASSERT_EQ(LibRegistry_find("orvgraph", &e), 0);
  EXPECT_EQ(e->table, &tableA);
  // A name that merely begins with a registered one does not match, and a failed find sets the
  // caller's pointer to null instead of leaving the old entry in it.
  EXPECT_EQ(LibRegistry_find("ORVGRAPHX", &e), LIBREG_NO_ENTRY);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(LibRegistry_unregister("Orvgraph"), 0);
  EXPECT_EQ(LibRegistry_find("ORVGRAPH", nullptr), LIBREG_NO_ENTRY);
}

TEST(LibRegistry, DuplicatesAndLastEntry) {
  LibRegistry_register("ORVSCA", 0, &tableA, nullptr);
  LibRegistry_register("ORVSCA", 0, &tableB, nullptr);
  // Duplicate names are kept side by side and the oldest goes first: this removes the tableA entry
  // and uncovers the one with tableB.
  EXPECT_EQ(LibRegistry_unregister("ORVSCA"), 0);
  LibRegistryEntry* e = nullptr;
  ASSERT_EQ(LibRegistry_find("ORVSCA", &e), 0);
  EXPECT_EQ(e->table, &tableB);
  // Unregister the last entry, then append: the chain stays right.
  LibRegistry_register("ORVOS", 0, &tableC, nullptr);
  EXPECT_EQ(LibRegistry_unregister("ORVOS"), 0);
  LibRegistry_register("ORVFILE", 0, &tableA, nullptr);
  ASSERT_EQ(LibRegistry_find("ORVFILE", &e), 0);
  EXPECT_EQ(e->table, &tableA);
  LibRegistryEntry* first = nullptr;
  LibRegistry_find("ORVSCA", &first);
  // ORVFILE must hang directly on ORVSCA. Had removing ORVOS left the registry's idea of the last
  // entry stale, the new entry would be linked to a removed one.
  EXPECT_EQ(first->next, e);
  EXPECT_EQ(LibRegistry_unregister("ORVSCA"), 0);
  EXPECT_EQ(LibRegistry_unregister("ORVFILE"), 0);
  EXPECT_EQ(LibRegistry_unregister("ORVFILE"), LIBREG_NO_ENTRY);
  // Empty again: a new registration is the only entry.
  LibRegistry_register("ORVVP", 0, &tableB, nullptr);
  ASSERT_EQ(LibRegistry_find("ORVVP", &e), 0);
  EXPECT_EQ(e->next, nullptr);
  LibRegistry_unregister("ORVVP");
}

TEST(LibRegistry, AcquireReleaseAndReplace) {
  LibRegistry_register("ORVGRAPH", 5, &tableA, nullptr);
  const void* t = nullptr;
  uint32_t v = 1;
  // Without a place for the table the call is refused, and the user count must stay at 0.
  EXPECT_EQ(LibRegistry_acquire("ORVGRAPH", &v, nullptr), LIBREG_NO_OUT);
  LibRegistryEntry* e = nullptr;
  LibRegistry_find("ORVGRAPH", &e);
  EXPECT_EQ(e->users, 0u);
  EXPECT_EQ(LibRegistry_acquire("ORVGRAPH", &v, &t), 0);
  EXPECT_EQ(v, 5u);
  EXPECT_EQ(t, &tableA);
  EXPECT_EQ(e->users, 1u);
  EXPECT_EQ(LibRegistry_acquire("NOPE", &v, &t), LIBREG_NO_ENTRY);
  // A failed acquire clears the number, which held 5 from the call before.
  EXPECT_EQ(v, 0u);
  // Replacing swaps the table inside the existing entry, so e stays usable and its user count
  // stays 1. Release looks entries up by table address, so whoever acquired tableA must now
  // release tableB.
  EXPECT_EQ(LibRegistry_replace("orvgraph", 0, &tableB, nullptr), 0);
  EXPECT_EQ(LibRegistry_get("ORVGRAPH", nullptr, &t, nullptr), 0);
  EXPECT_EQ(t, &tableB);
  EXPECT_EQ(e->users, 1u);
  EXPECT_EQ(LibRegistry_release(&tableA), LIBREG_NO_ENTRY);
  EXPECT_EQ(LibRegistry_release(&tableB), 0);
  EXPECT_EQ(e->users, 0u);
  // An unmatched release stays at 0 rather than wrapping.
  EXPECT_EQ(LibRegistry_release(&tableB), 0);
  EXPECT_EQ(e->users, 0u);
  EXPECT_EQ(LibRegistry_replace("NOPE", 0, &tableB, nullptr), LIBREG_NO_ENTRY);
  const LibRegistryTable* rt = nullptr;
  LibRegistry_getTable(&rt);
  EXPECT_EQ(rt->registerLib, &LibRegistry_register);
  EXPECT_EQ(rt->replace, &LibRegistry_replace);
  LibRegistry_unregister("ORVGRAPH");
}

}  // namespace
