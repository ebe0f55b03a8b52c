/*
 * Plays both neighbours of the clipboard driver, so that a test can feed it host packets and read
 * back what it sends. On open the driver gets its channel number and output procedures from the
 * fake's query and set calls. Each poll then drives reserve, header, append and write, and the
 * finished chunks collect in gWd until drain joins them into packets. Host bytes go the other way,
 * from arrive straight into VdClipDataArrival. The fake, the pasteboard, the engine flag and the
 * current window are shared by the whole process, so SetUp prepares them before each test.
 */
#pragma once
// A recording winstation driver for the clipboard channel's tests (its
// output procedures keep every chunk with its header), and a fixture that
// loads and opens the driver against it with a session window current, so
// the bridge's poll runs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "channels/clip/clip.h"
#include "channels/vd/vd_frame.h"
#include "clip_host.h"
#include "engine/core/display.h"
#include "engine/core/driver_table.h"
#include "engine/core/engine_object.h"
#include "engine/core/status.h"
#include "platform/pasteboard.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"

namespace cliptest {

using testhost::clip::Bytes;

// The length announced in the header is kept apart from the bytes appended, so that drain can
// check that they agree.
struct Chunk {
  uint16_t channel = 0;
  uint16_t headerLength = 0;
  Bytes bytes;
};

// Settings and recordings in one object, so assigning FakeWd{} restores every default and forgets
// the chunks. A negative channel makes the channel query fail.
struct FakeWd {
  int16_t channel = 5;
  int32_t hookRc = 0;
  int32_t reserveRc = 0;
  int reservesLeft = -1;  // < 0: no limit
  int32_t writeRc = 0;
  bool reserved = false;
  Chunk current;
  std::vector<Chunk> chunks;
};
inline FakeWd gWd;

// A count of 0 refuses with 1 before reserveRc is looked at. A success starts an empty current
// chunk, so nothing from an earlier one leaks in.
inline int32_t fakeReserve(void* wd, uint16_t) {
  EXPECT_EQ(wd, &gWd);
  if (gWd.reservesLeft == 0) return 1;
  if (gWd.reservesLeft > 0) --gWd.reservesLeft;
  if (gWd.reserveRc) return gWd.reserveRc;
  gWd.reserved = true;
  gWd.current = {};
  return 0;
}
inline int32_t fakeHeader(void*, uint16_t channel, uint16_t length) {
  EXPECT_TRUE(gWd.reserved);
  gWd.current.channel = channel;
  gWd.current.headerLength = length;
  return 0;
}
inline int32_t fakeAppend(void*, const uint8_t* b, uint16_t n) {
  gWd.current.bytes.insert(gWd.current.bytes.end(), b, b + n);
  return 0;
}
// The reservation ends whether or not the write succeeds, and a chunk whose write fails is not
// recorded.
inline int32_t fakeWrite(void*) {
  gWd.reserved = false;
  if (gWd.writeRc) return gWd.writeRc;
  gWd.chunks.push_back(gWd.current);
  return 0;
}
inline int32_t fakeWdQuery(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass == 33) {
    auto* q = static_cast<VdChannelQuery*>(info->buffer);
    EXPECT_STREQ(q->name, "ORVCLIP");
    q->number = gWd.channel;
    return gWd.channel < 0 ? CLIENT_ERROR_OUT_OF_VC : 0;
  }
  return 0;
}
// The output procedures are filled in before hookRc is returned, so a refusal differs from a
// success only in its return code. The check on the hook is what entitles arrive to call
// VdClipDataArrival directly.
inline int32_t fakeWdSet(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass == 10) {
    auto* h = static_cast<VdWriteHookRecord*>(info->buffer);
    EXPECT_EQ(h->hook, &VdClipDataArrival);
    h->wdContext = &gWd;
    h->outBufReserve = fakeReserve;
    h->outBufAppend = fakeAppend;
    h->outBufWrite = fakeWrite;
    h->appendVdHeader = fakeHeader;
    return gWd.hookRc;
  }
  return 0;
}
inline int32_t wdNone(void*, void*, void*) { return 0; }
// The position is the procedure number: query has to stay at index 6 and set at 7.
inline DllProc gWdProcs[8] = {wdNone, wdNone, wdNone, wdNone, wdNone, wdNone, fakeWdQuery, fakeWdSet};

// Low byte first, whatever the byte order of the machine that runs the test.
inline void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, uint16_t(v));
  put16(b, uint16_t(v >> 16));
}
// A packet head {function, flags} and format entries.
inline Bytes head(uint16_t function, uint16_t flags) {
  Bytes b;
  put16(b, function);
  put16(b, flags);
  return b;
}
inline Bytes& entry(Bytes& b, uint16_t format, const Bytes& data) {
  put16(b, format);
  put32(b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
// A single format gives 4 + 6 = 10 bytes with neither list flag nor terminator. Two give 4 + 12 +
// 2 = 18 bytes with both. The lengths are zero because a notification carries no data.
inline Bytes notifyList(std::initializer_list<uint16_t> formats) {
  Bytes b = head(3, CLIP_NOTIFY_ONLY | (formats.size() > 1 ? CLIP_FORMAT_LIST : 0));
  for (uint16_t f : formats) {
    put16(b, f);
    put32(b, 0);
  }
  if (formats.size() > 1) put16(b, 0);
  return b;
}
inline Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

inline Bytes readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Runs tests/channels/clip/make_fixtures.py WHAT into dir with Debian's
// Python (python3-pil).
inline void makeFixtures(const std::string& what, const std::filesystem::path& dir) {
  std::string cmd = "/usr/bin/python3 " + testsupport::sourcePath("tests/channels/clip/make_fixtures.py").string() +
                    " " + what + " " + dir.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The helpers are public because the table's lambdas call them from outside the class. The links
// and the window are members, so they outlast the close in TearDown.
class ClipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gWd = FakeWd{};
    wdLink.ProcCount = 8;
    wdLink.pProcedures = gWdProcs;
    // Emptied so that a check for missing text or a missing picture cannot see what an earlier
    // test left.
    platform::Pasteboard::general()->setItems({});
    Clipboard::createGlobalClipBoard();
    ASSERT_EQ(ClipVdLoad(&link, nullptr), 0);
    Eng_setFlag(ENG_FLAG_CONNECTED);
    Wnd_setCurrent(&window);
  }
  void TearDown() override {
    ModuleCall(&link, DLLxCLOSE, nullptr, nullptr);
    Wnd_clearCurrent(&window);
    Eng_clearFlag(ENG_FLAG_CONNECTED);
  }

 public:
  int32_t open(const std::string& section = "") {
    // Kept in a member because the open block points into it. The added zeros end the last setting
    // and then the list, and an empty section is just the zeros.
    sectionText = section;
    sectionText.push_back('\0');
    sectionText.push_back('\0');
    VdOpenBlock block{sectionText.c_str(), &wdLink, 0, nullptr, nullptr, nullptr};
    uint16_t size = 0;
    return ModuleCall(&link, DLLxOPEN, &block, &size);
  }
  // INIT v2 and the registration of Rich Text Format as 0xC0A1; the
  // replies are drained.
  void openReady(const std::string& section = "") {
    ASSERT_EQ(open(section), 0);
    arrive(testhost::clip::InitRequest(1, 2));
    arrive(testhost::clip::RegisterFormatRequest({{0xC0A1, "Rich Text Format"}}));
    ASSERT_TRUE(Clip_bridgeView().ready);
    drain();
  }
  void arrive(const Bytes& b) { VdClipDataArrival(&link, nullptr, b.data(), uint16_t(b.size())); }
  // A packet in pieces of the sizes given (the last takes the rest).
  void arriveInPieces(const Bytes& b, std::initializer_list<size_t> sizes) {
    size_t at = 0;
    for (size_t n : sizes) {
      // Cuts a size to what is left of the packet. Bytes beyond the sum of the sizes are not sent:
      // {1020} on a 3000 byte packet delivers the first 1020 and stops, which leaves the driver
      // waiting.
      n = std::min(n, b.size() - at);
      VdClipDataArrival(&link, nullptr, b.data() + at, uint16_t(n));
      at += n;
    }
  }
  int32_t poll() { return ModuleCall(&link, DLLxPOLL, nullptr, nullptr); }
  // Every queued packet, chunks joined back, oldest first.
  std::vector<Bytes> drain() {
    gWd.chunks.clear();
    while (poll() == 0) {
    }
    std::vector<Bytes> out;
    Bytes cur;
    for (const auto& c : gWd.chunks) {
      EXPECT_EQ(c.channel, uint16_t(gWd.channel));
      EXPECT_EQ(c.headerLength, c.bytes.size());
      cur.insert(cur.end(), c.bytes.begin(), c.bytes.end());
      // A chunk shorter than kClipMaxPacket marks the end of a packet, so 5000 bytes close at the
      // fifth chunk, of 920. The clear makes the moved-from buffer usable again.
      if (c.bytes.size() < kClipMaxPacket) out.push_back(std::move(cur)), cur.clear();
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
  }
  // The host places these formats and the next poll asks for them.
  void hostOffers(std::initializer_list<uint16_t> formats) {
    arrive(notifyList(formats));
    // The requests this raises are only queued; a test calls drain to read them or to get them out
    // of the way.
    HostClipboardPollLocalChanges();
  }
  // The marker keeps a pasteboard without text distinct from one that holds an empty string.
  std::string pasteboardText() { return platform::Pasteboard::general()->string().value_or("<none>"); }

  DllLink link{};
  DllLink wdLink{};
  EngineWindow window{};
  std::string sectionText;
};

}  // namespace cliptest
