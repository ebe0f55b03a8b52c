// The client-printing channel loaded as "ClientPrinter" from the static
// driver table plus its row, against a recording winstation driver: the
// device's printers as the engine offers them (none), then three scripted
// printers that print into files of a temporary folder.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "channels/cpm/cpm.h"
#include "channels/vd/vd_frame.h"
#include "engine/core/driver_table.h"
#include "engine/core/engine_object.h"
#include "engine/core/ncs.h"
#include "engine/core/status.h"
#include "runtime/event_source.h"
#include "runtime/time.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct FakeWd {
  int16_t channel = 4;
  bool answer57 = false;
  VdWriteHookProc hook = nullptr;
  int refuse = 0;  // writes still to refuse with 1016
  std::vector<Bytes> written;
} gWd;

int32_t queueWrite(void*, uint16_t channel, const void* sections, uint16_t count, int) {
  EXPECT_EQ(channel, uint16_t(gWd.channel));
  if (gWd.refuse > 0) {
    --gWd.refuse;
    return 1016;
  }
  struct Section {
    uint32_t length;
    const uint8_t* data;
  };
  Bytes b;
  auto* s = static_cast<const Section*>(sections);
  for (uint16_t i = 0; i < count; ++i) b.insert(b.end(), s[i].data, s[i].data + s[i].length);
  gWd.written.push_back(b);
  return 0;
}
int32_t wdQuery(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass == 33) {
    auto* q = static_cast<VdChannelQuery*>(info->buffer);
    EXPECT_STREQ(q->name, "ORVCPM ");
    q->number = gWd.channel;
    return 0;
  }
  if (info->infoClass == 57) {
    base::storeLe32(static_cast<uint8_t*>(info->buffer), 1);
    return gWd.answer57 ? 0 : CLIENT_ERROR_BAD_PARAMETER;
  }
  return 0;
}
int32_t wdSet(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass == 10) {
    auto* h = static_cast<VdWriteHookRecord*>(info->buffer);
    gWd.hook = h->hook;
    h->wdContext = &gWd;
    h->queueWrite = queueWrite;
  }
  return 0;
}
int32_t wdNone(void*, void*, void*) { return 0; }
DllProc gWdProcs[8] = {wdNone, wdNone, wdNone, wdNone, wdNone, wdNone, wdQuery, wdSet};

// Three printers that print into files named after them.
std::filesystem::path gFolder;
const char* const kLong =
    "A printer whose name runs past one hundred and twenty-six characters, so that its UTF-16 form "
    "cannot fit the length byte of its field";
CpmPrinterInfo2 gPrinters[3] = {
    {nullptr, "First", nullptr, "USB1,USB2", "Driver One", "upstairs"},
    {nullptr, "Second", nullptr, "LPT1", "Driver Two", nullptr},
    {nullptr, kLong, nullptr, nullptr, "Driver Three", "long"},
};
int32_t enumThree(uint32_t flags, const char*, uint32_t level, void* buffer, uint32_t size, uint32_t* needed,
                  uint32_t* count) {
  EXPECT_EQ(flags, 6u);
  EXPECT_EQ(level, 2u);
  *needed = sizeof gPrinters;
  if (size < sizeof gPrinters) {
    Cpm_setLastError(122);
    return 0;
  }
  std::memcpy(buffer, gPrinters, sizeof gPrinters);
  *count = 3;
  return 1;
}
int32_t openFile(const char* name, void** handle, const CpmPrinterDefaults* d) {
  EXPECT_EQ(d->desiredAccess, 8u);
  for (const auto& p : gPrinters)
    if (std::strcmp(p.printerName, name) == 0) {
      *handle = std::fopen((gFolder / name).c_str(), "wb");
      return *handle != nullptr;
    }
  Cpm_setLastError(2);
  return 0;
}
int32_t startDoc(CpmPrinterContext* c, uint32_t, const CpmDocumentInfo* doc) {
  EXPECT_STREQ(doc->documentName, "Tollis Remote Printer");
  return c->handle ? 7 : 0;
}
int32_t writeFile(void* handle, const void* data, uint32_t length, uint32_t* written) {
  *written = uint32_t(std::fwrite(data, 1, length, static_cast<FILE*>(handle)));
  return 1;
}
int32_t closeFile(void* handle, int32_t job) {
  EXPECT_EQ(job, 7);
  return std::fclose(static_cast<FILE*>(handle)) == 0;
}
int32_t noFormats(MetafileFormat*, int32_t) { return 0; }
int32_t takeDrivers(const MetafileFormat*, int32_t) { return 0; }
const CpmHostPrinters kThree = {enumThree, openFile, startDoc, writeFile, closeFile, noFormats, takeDrivers};

class CpmChannel : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    gWd = FakeWd{};
    gFolder = tmp.path();
    Cpm_resetSpooler();
    for (const DriverTableEntry* e = StaticDriverTable(); e->name; ++e) table.push_back(*e);
    table.push_back({"ClientPrinter", SplVdLoad, 0});
    table.push_back({nullptr, nullptr, 0});
    Eng_setDriverTable(table.data());
    // The loader searches the table the engine was handed, as at session start.
    ASSERT_EQ(ModuleInit(nullptr, nullptr, nullptr, Eng_driverTable()), 0);
    ASSERT_EQ(ModuleLoad("ClientPrinter", &link), 0);
    wdLink.ProcCount = 8;
    wdLink.pProcedures = gWdProcs;
    wdLink.pData = &gWd;
    VdOpenBlock block{};
    block.winstation = &wdLink;
    uint16_t size = 0;
    ASSERT_EQ(call(2, &block, &size), 0);
    EXPECT_EQ(block.channelMask, 1u << 4);
  }
  void TearDown() override {
    if (link.pProcedures) call(3, nullptr, nullptr);
    ModuleTerm();
    Cpm_setHostPrinters(nullptr);
    Eng_setDriverTable(nullptr);
    TempDirTest::TearDown();
  }
  int32_t call(int proc, void* a, void* s) { return link.pProcedures[proc](link.pData, a, s); }
  void send(const Bytes& packet) {
    gWd.hook(nullptr, reinterpret_cast<void*>(uintptr_t(gWd.channel)), packet.data(), uint16_t(packet.size()));
  }
  int32_t poll() { return call(5, nullptr, nullptr); }
  // The replies handed over so far, taken.
  std::vector<Bytes> take() {
    std::vector<Bytes> out;
    out.swap(gWd.written);
    return out;
  }
  Bytes ask(const Bytes& packet) {
    send(packet);
    auto r = take();
    EXPECT_LE(r.size(), 1u);
    return r.empty() ? Bytes{} : r[0];
  }

  std::vector<DriverTableEntry> table;
  DllLink link{}, wdLink{};
};

Bytes utf16Name(const std::string& s, uint8_t type = 0x41, uint8_t access = 1) {
  Bytes b{type, 3, uint8_t(s.size() * 2), access};
  for (char c : s) {
    b.push_back(uint8_t(c));
    b.push_back(0);
  }
  return b;
}

uint16_t at16(const Bytes& b, size_t at) { return at + 2 <= b.size() ? base::loadLe16(b.data() + at) : 0xDEAD; }

TEST_F(CpmChannel, TheDevicesOwnHooksOfferNoPrinters) {
  EXPECT_EQ(ask({0x40, 7, 0, 0, 0, 2}), (Bytes{0xC0, 7, 0x08, 0x12, 0, 0, 0, 0}));
  // A failed host open is not success, though the host recorded no error.
  Bytes r = ask(utf16Name("Anything"));
  ASSERT_EQ(r.size(), 6u);
  EXPECT_NE(at16(r, 2), 0);
  EXPECT_EQ(at16(r, 4), 0xFFFF);
  EXPECT_EQ(ask({0x4C, 1}), (Bytes{0xCC, 1, 0x08, 0x12, 0, 0, 0, 0}));
}

TEST_F(CpmChannel, RefusedRequests) {
  struct Case {
    const char* what;
    Bytes packet, reply;
  } cases[] = {
      {"open size and name length disagree", {0x41, 2, 4, 1, 'a', 0, 'b'}, {0xC1, 2, 0x07, 0xFF, 0xFF, 0xFF}},
      {"open without read access", utf16Name("First", 0x41, 2), {0xC1, 3, 0x07, 0x0C, 0xFF, 0xFF}},
      {"write to context 10", {0x44, 4, 10, 0, 1, 0, 'x'}, {0xC4, 4, 0x07, 0x06, 0, 0}},
      {"close of an empty slot", {0x42, 5, 3, 0}, {0xC2, 5, 0x07, 0x06}},
      {"close of 5 bytes", {0x42, 5, 0, 0, 0}, {}},
      {"type 0x3F", {0x3F, 6, 0, 0}, {}},
      {"type 0x4E", {0x4E, 6, 0, 0}, {}},
      {"short packet", {0x40}, {}},
      {"enumerate of 7 bytes", {0x40, 7, 0, 0, 0, 2, 0}, {}},
      {"metafile entry past the packet", {0x4D, 8, 1, 0, 0, 0, 5, 5, 0, 1, 'E', 'M', 'F'}, {0xCD, 8, 0x07, 0x18}},
      {"six metafile entries", {0x4D, 9, 6, 0, 0, 0}, {0xCD, 9, 0x07, 0x18}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ask(c.packet), c.reply);
  }
}

TEST_F(CpmChannel, ThreePrintersByStartIndexAndRoom) {
  Cpm_setHostPrinters(&kThree);
  // Records: lengths of the four fields, 6 zeros, the fields in UTF-16.
  auto names = [](const Bytes& r) {
    std::vector<std::string> out;
    for (size_t at = 8; at + 10 <= r.size();) {
      std::string name;
      for (size_t i = 0; i + 2 < r[at]; i += 2) name.push_back(char(r[at + 10 + i]));
      out.push_back(name);
      at += 10u + r[at] + r[at + 1] + r[at + 2] + r[at + 3];
    }
    return out;
  };
  struct Case {
    uint16_t start, room, result;
    std::vector<std::string> printers;
  } cases[] = {
      {0, 2000, 0x1208, {"First", "Second", kLong}},
      {1, 60, 0, {"Second"}},
      {2, 2000, 0x1208, {kLong}},
      {0, 20, 0x1807, {}},
      {3, 2000, 0x1208, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start * 10000 + c.room);
    Bytes r = ask({0x40, 1, uint8_t(c.start), 0, uint8_t(c.room), uint8_t(c.room >> 8)});
    ASSERT_GE(r.size(), 8u);
    EXPECT_EQ(at16(r, 2), c.result);
    EXPECT_EQ(at16(r, 4), c.printers.size());
    EXPECT_EQ(r.size(), 8u + at16(r, 6));
    std::vector<std::string> want;
    for (const auto& p : c.printers) want.push_back(p.substr(0, 126));
    EXPECT_EQ(names(r), want);
    if (c.start == 0 && c.result == 0x1208) {
      EXPECT_EQ(r[8 + 0], 12) << "First: 5 characters and a zero, in UTF-16";
      EXPECT_EQ(r[8 + 2], 10) << "only the first port, USB1";
    }
  }
  Bytes all = ask({0x40, 1, 0, 0, 0xD0, 0x07});
  size_t third = 8 + (10 + 12 + 22 + 10 + 18) + (10 + 14 + 22 + 10);
  ASSERT_GT(all.size(), third);
  EXPECT_EQ(all[third], 254) << "a long name is cut to fit its length byte";

  // A document printed on the second printer lands in its file.
  Bytes opened = ask(utf16Name("Second"));
  ASSERT_EQ(at16(opened, 2), 0);
  uint16_t context = at16(opened, 4);
  Bytes write{0x44, 5, uint8_t(context), 0, 11, 0};
  for (char ch : std::string("%!PS page 1")) write.push_back(uint8_t(ch));
  EXPECT_EQ(ask(write), (Bytes{0xC4, 5, 0, 0, 11, 0}));
  EXPECT_EQ(ask({0x42, 6, uint8_t(context), 0}), (Bytes{0xC2, 6, 0, 0}));
  EXPECT_EQ(testsupport::TempDir::read(tmp / "Second"), "%!PS page 1");
  // The opened printer reported its status once in a poll.
  Bytes again = ask(utf16Name("First"));
  ASSERT_EQ(at16(again, 2), 0);
  EXPECT_EQ(poll(), 0);
  auto updates = take();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0], (Bytes{0xC7, 0, uint8_t(at16(again, 4)), 0, 0x90, 0, 0, 0}));
  Thrd_takePollDue();
  EXPECT_EQ(poll(), CLIENT_STATUS_NO_DATA);
  EXPECT_TRUE(take().empty());
  // Its status changes only through requests: an idle session with the
  // port open waits for no time.
  EXPECT_EQ(Thrd_takePollDue(), kEventSourceNoWait);
}

TEST_F(CpmChannel, RefusedRepliesWaitAndKeepTheirOrder) {
  gWd.refuse = 1;
  send({0x40, 1, 0, 0, 0, 2});
  send({0x4C, 2});
  send({0x42, 3, 9, 0});
  EXPECT_TRUE(take().empty()) << "the refused reply holds the later ones back";
  // Replies still wait: the poll comes again on the next tick.
  Thrd_takePollDue();
  uint32_t before = Time_getMilliseconds();
  poll();
  uint32_t due = Thrd_takePollDue();
  EXPECT_GE(due, before + 1);
  EXPECT_LE(due, Time_getMilliseconds() + 1);
  for (int i = 0; i < 8; ++i) poll();  // one deferred entry a poll, window markers among them
  auto r = take();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0][0], 0xC0);
  EXPECT_EQ(r[0][1], 1);
  EXPECT_EQ(r[1][1], 2);
  EXPECT_EQ(r[2][1], 3);
  EXPECT_EQ(ask({0x4C, 4}).at(1), 4) << "with the queue empty replies go out at once";
}

TEST_F(CpmChannel, InformationWindows) {
  struct Case {
    bool answer57;
    uint16_t maxWindow, window;
  } cases[] = {{false, 2048, 1024}, {true, 62500, 4102}};
  for (const Case& c : cases) {
    call(3, nullptr, nullptr);
    gWd.answer57 = c.answer57;
    VdOpenBlock block{};
    block.winstation = &wdLink;
    uint16_t size = 0;
    ASSERT_EQ(call(2, &block, &size), 0);
    uint8_t info[56];
    std::memset(info, 0xAA, sizeof info);
    ModuleInfoRequest small{info, 55};
    EXPECT_EQ(call(4, &small, &size), CLIENT_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.length, 56);
    ModuleInfoRequest request{info, 56};
    ASSERT_EQ(call(4, &request, &size), 0);
    EXPECT_EQ(base::loadLe16(info), 56);
    EXPECT_EQ(info[3], 3);
    EXPECT_EQ(info[4], 4);
    EXPECT_EQ(info[5], 6);
    EXPECT_EQ(base::loadLe32(info + 36), 1u << 4);
    EXPECT_EQ(base::loadLe16(info + 44), c.maxWindow);
    EXPECT_EQ(base::loadLe16(info + 46), c.window);
    EXPECT_EQ(base::loadLe16(info + 50), 1) << "Unicode names";
    EXPECT_EQ(base::loadLe16(info + 54), 4);
    EXPECT_EQ(info[6], 0xAA) << "the module header's other bytes stay";
  }
}

}  // namespace
