#include <gtest/gtest.h>

#include <set>
#include <string>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/driver_table.h"
#include "runtime/library_registry.h"
#include "runtime/log/trace_buffer.h"
#include "runtime/module.h"
#include "trace_reader.h"

using namespace enginetest;

namespace {

// A transport and a protocol driver that follow the stacking contract.
struct FakeTd {
  int opens = 0;
} gTd;
int32_t tdOpen(void* data, void*, void*) {
  ++static_cast<FakeTd*>(data)->opens;
  return 0;
}
int32_t tdUnload(void*, void* link, void*) {
  auto* l = static_cast<DllLink*>(link);
  l->pProcedures = nullptr;
  l->ProcCount = 0;
  l->pData = nullptr;
  return 0;
}
int32_t ok(void*, void*, void*) { return 0; }
int32_t pollCount = 0;
int32_t poll(void*, void*, void*) { return ++pollCount; }
DllProc gTdProcs[9] = {ok, tdUnload, tdOpen, ok, ok, poll, ok, ok, ok};
int32_t fakeTdLoad(DllLink* link, void*) {
  if (link->pData) return 1029;
  link->ProcCount = 9;
  link->pProcedures = gTdProcs;
  link->pData = &gTd;
  return 0;
}

struct FakePd {
  DllLink below{};
} gPd;
int32_t pdUnload(void* data, void* link, void*) {
  auto* pd = static_cast<FakePd*>(data);
  *static_cast<DllLink*>(link) = pd->below;
  pd->below = DllLink{};
  return 0;
}
DllProc gPdProcs[9] = {ok, pdUnload, ok, ok, ok, ok, ok, ok, ok};
int32_t fakePdLoad(DllLink* link, void*) {
  if (!link->pData) return 1029;
  gPd.below = *link;
  link->ProcCount = 9;
  link->pProcedures = gPdProcs;
  link->pData = &gPd;
  return 0;
}

int32_t engineLoad(DllLink* link, void*) {
  static DllProc procs[5] = {ok, ok, ok, nullptr, ok};
  link->ProcCount = 5;
  link->pProcedures = procs;
  return 0;
}

const DriverTableEntry kTestTable[] = {
    {"TCP", fakeTdLoad, 0}, {"RFrame", fakePdLoad, 0}, {"NoProc", nullptr, 0}, {nullptr, nullptr, 0}};

class ModuleTest : public ::testing::Test {
 protected:
  void init(const DriverTableEntry* table) {
    const ModuleProcTable* procs = nullptr;
    ASSERT_EQ(ModuleInit(&exe_, &procs, engineLoad, table), 0);
    ASSERT_NE(procs, nullptr);
    EXPECT_EQ(procs->load, &ModuleLoad);
    EXPECT_EQ(procs->call, &ModuleCall);
  }
  void TearDown() override { ModuleTerm(); }
  std::vector<LoadedModuleRecord> enumerate() {
    uint16_t bytes = 0;
    EXPECT_EQ(ModuleEnum(nullptr, 0, &bytes), MODULE_BUFFER_TOO_SMALL);
    std::vector<LoadedModuleRecord> recs(bytes / sizeof(LoadedModuleRecord));
    EXPECT_EQ(ModuleEnum(recs.data(), bytes, &bytes), 0);
    return recs;
  }
  DllLink exe_{};
};

TEST(StaticTable, HasTheTwentyDriversInOrder) {
  const char* names[] = {"TCP",         "Encrypt", "EncRC5", "RFrame", "RXP 3.0",   "Tenvex3.0", "TWI",
                         "Clipboard",   "ClientDrive", "ClientAudio", "NRUDP", "NRHTTP", "RXPCTL", "TUI",
                         "Sensor",      "MPVC",    "MTVC",   "Multimedia", "Smartcard", "LGP"};
  const DriverTableEntry* t = StaticDriverTable();
  for (size_t i = 0; i < kStaticDriverCount; ++i) {
    EXPECT_STREQ(t[i].name, names[i]);
    EXPECT_NE(t[i].load, nullptr);
    EXPECT_EQ(t[i].reserved, 0u);
  }
  EXPECT_EQ(t[kStaticDriverCount].name, nullptr);
}

TEST(StaticTable, PlaceholdersNeverReportSuccess) {
  // Drivers that are built have tests of their own; every other entry is a
  // placeholder that must fail from every procedure.
  const std::set<std::string> built = {"TCP", "NRUDP", "NRHTTP", "RXP 3.0", "RFrame", "Encrypt", "EncRC5", "TWI", "Tenvex3.0", "Clipboard", "ClientDrive", "ClientAudio", "RXPCTL", "TUI", "Sensor", "MPVC", "MTVC", "Smartcard", "LGP", "Multimedia"};
  for (const DriverTableEntry* e = StaticDriverTable(); e->name; ++e) {
    if (built.count(e->name)) continue;
    DllLink link{};
    EXPECT_EQ(e->load(&link, nullptr), MODULE_NOT_FOUND) << e->name;
    ASSERT_NE(link.pProcedures, nullptr);
    for (uint16_t i = 0; i < link.ProcCount; ++i)
      EXPECT_EQ(link.pProcedures[i](link.pData, nullptr, nullptr), MODULE_NOT_FOUND) << e->name << i;
  }
}

TEST_F(ModuleTest, EnumRightAfterInitReportsTheEngineAsUi) {
  init(StaticDriverTable());
  EXPECT_STREQ(exe_.ModuleName, "ui");
  EXPECT_EQ(exe_.ProcCount, 5);
  EXPECT_EQ(exe_.ModuleDate, Module_buildDate());
  auto recs = enumerate();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_STREQ(recs[0].link.ModuleName, "ui");
  EXPECT_EQ(recs[0].libraryHandle, 0u);
  uint8_t small[8];
  uint16_t bytes = 0;
  EXPECT_EQ(ModuleEnum(small, sizeof small, &bytes), MODULE_BUFFER_TOO_SMALL);
  EXPECT_EQ(bytes, sizeof(LoadedModuleRecord));
}

TEST_F(ModuleTest, NamesCompareWithoutAsciiCaseOnly) {
  init(StaticDriverTable());
  for (const char* name : {"tcp", "Tcp", "TCP"}) {
    DllLink link{};
    EXPECT_EQ(ModuleLoad(name, &link), 0) << name;
    EXPECT_STREQ(link.ModuleName, name);
    EXPECT_EQ(link.ProcCount, 9) << "a transport driver's table";
    EXPECT_TRUE(link.DllFlags & kDllFlagEmbedded);
    ModuleUnload(&link);
  }
  for (const char* name : {"tcp ", "TCPX", "", "T\xC3\x89P"}) {
    DllLink link{};
    link.LibMgrWord = 77;
    EXPECT_EQ(ModuleLoad(name, &link), MODULE_NOT_FOUND) << name;
    EXPECT_EQ(link.LibMgrWord, 0u);
    EXPECT_EQ(link.pProcedures, nullptr);
  }
  EXPECT_EQ(enumerate().size(), 1u);
}

TEST_F(ModuleTest, DirectoryPrefixIsDropped) {
  init(StaticDriverTable());
  const std::pair<const char*, const char*> cases[] = {{"/opt/drivers/RXP 3.0", "RXP 3.0"},
                                                       {"C:\\drivers\\rxp 3.0", "rxp 3.0"},
                                                       {"a/b\\RXP 3.0", "RXP 3.0"},
                                                       {"Tenvex3.0", "Tenvex3.0"}};
  for (auto [name, base] : cases) {
    DllLink link{};
    ASSERT_EQ(ModuleLoad(name, &link), 0) << name;
    EXPECT_STREQ(link.ModuleName, base);
    ModuleUnload(&link);
  }
  DllLink link{};
  ASSERT_EQ(ModuleLoad("x/RXP 3.0", &link), 0);
  EXPECT_STREQ(link.ModuleName, "RXP 3.0");
  EXPECT_EQ(link.ModuleSize, 0u);
  ModuleUnload(&link);
}

TEST_F(ModuleTest, ProtocolDriversStackOnOneLinkAndUnstack) {
  init(kTestTable);
  DllLink pd{};
  ASSERT_EQ(ModuleLoad("TCP", &pd), 0);
  EXPECT_EQ(pd.pData, &gTd);
  ASSERT_EQ(ModuleLoad("RFrame", &pd), 0);
  EXPECT_EQ(pd.pData, &gPd);
  EXPECT_STREQ(pd.ModuleName, "RFrame");
  auto recs = enumerate();
  ASSERT_EQ(recs.size(), 3u);  // newest first
  EXPECT_STREQ(recs[0].link.ModuleName, "RFrame");
  EXPECT_STREQ(recs[1].link.ModuleName, "TCP");
  EXPECT_STREQ(recs[2].link.ModuleName, "ui");

  EXPECT_EQ(ModuleUnload(&pd), 0);
  EXPECT_EQ(pd.pData, &gTd);  // the transport is uncovered
  EXPECT_STREQ(pd.ModuleName, "TCP");
  EXPECT_EQ(ModuleCall(&pd, DLLxOPEN, nullptr, nullptr), 0);
  EXPECT_EQ(gTd.opens, 1);
  EXPECT_EQ(ModuleUnload(&pd), 0);
  EXPECT_EQ(pd.pProcedures, nullptr);
  EXPECT_EQ(enumerate().size(), 1u);
}

TEST_F(ModuleTest, FailuresLeaveTheListAlone) {
  init(kTestTable);
  DllLink link{};
  EXPECT_EQ(ModuleLoad("NoProc", &link), MODULE_NO_LOAD_PROC);
  EXPECT_EQ(ModuleLoad("Encrypt", &link), MODULE_NOT_FOUND);  // not in this table
  EXPECT_EQ(enumerate().size(), 1u);
  // Unknown names change nothing on unload.
  DllLink other{};
  std::strcpy(other.ModuleName, "nothing");
  other.pProcedures = gTdProcs;
  EXPECT_EQ(ModuleUnload(&other), 0);
  EXPECT_EQ(enumerate().size(), 1u);
}

TEST_F(ModuleTest, SameModuleTwiceUnloadsNewestFirst) {
  init(kTestTable);
  DllLink a{}, b{};
  ASSERT_EQ(ModuleLoad("TCP", &a), 0);
  ASSERT_EQ(ModuleLoad("tcp", &b), 0);
  auto recs = enumerate();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_STREQ(recs[0].link.ModuleName, "tcp");
  ModuleUnload(&b);
  recs = enumerate();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_STREQ(recs[0].link.ModuleName, "TCP");  // the exact name picks the newer record
  ModuleUnload(&a);
}

TEST_F(ModuleTest, CallTracesTheFirstFiveIndicesOnly) {
  ASSERT_TRUE(Ae_Trace_StartBuffer({}));
  init(kTestTable);
  DllLink pd{};
  ASSERT_EQ(ModuleLoad("TCP", &pd), 0);
  collect();
  for (uint16_t i = DLLxOPEN; i <= DLLxINFO; ++i) ModuleCall(&pd, i, nullptr, nullptr);
  TraceDump d = collect();
  size_t messages = 0;
  for (auto& r : d.records)
    if (!r.event && r.id != kAeRecDefinition) ++messages;
  EXPECT_EQ(messages, 3u * 2u);
  for (int i = 0; i < 10; ++i) ModuleCall(&pd, DLLxPOLL, nullptr, nullptr);
  ModuleCall(&pd, 6, nullptr, nullptr);
  EXPECT_TRUE(collect().records.empty());
  EXPECT_EQ(pollCount, 10);
  ModuleUnload(&pd);
  Ae_Trace_StopBuffer();
}

TEST(ModuleBuildWords, DosDateAndTime) {
  EXPECT_EQ(Module_dosDateFromText("Mar  7 2024"), uint16_t((44 << 9) | (3 << 5) | 7));
  EXPECT_EQ(Module_dosDateFromText("Dec 31 1979"), uint16_t((12 << 5) | 31));
  EXPECT_EQ(Module_dosDateFromText("Mar 7 2024"), 0);
  EXPECT_EQ(Module_dosTimeFromText("13:45:59"), uint16_t((13 << 11) | (45 << 5) | 29));
  EXPECT_EQ(Module_dosTimeFromText("1:45:59"), 0);
  uint8_t info[11];
  ASSERT_EQ(Platform_queryInformation(3, info), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(info + 8), "ui");
  EXPECT_EQ(Platform_queryInformation(9, info), 3);
}

TEST(DLib, EmbeddedHandleOnly) {
  uintptr_t h = 0;
  EXPECT_EQ(DLib_loadEmbedded("x", 0, &h), 0);
  EXPECT_EQ(h, kDLibEmbeddedHandle);
  DLibVersion v{};
  EXPECT_EQ(DLib_getVersion(h, &v), 0);
  EXPECT_EQ(DLib_getVersion(1234, &v), MODULE_NOT_FOUND);
  EXPECT_EQ(DLib_checkHandle(h), 0);
  EXPECT_EQ(DLib_checkHandle(5), MODULE_NOT_FOUND);
  EXPECT_EQ(DLib_loadByPath("/lib/x.so", &h), MODULE_NOT_FOUND);
  EXPECT_EQ(DLib_destroy(0), MODULE_NOT_FOUND);
}

}  // namespace
