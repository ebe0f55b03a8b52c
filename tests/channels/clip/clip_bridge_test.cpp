// The pasteboard bridge through the driver: device changes announced and
// rendered for the host, host formats chosen, converted and written to the
// general pasteboard, pictures decoded, the waiting fetch bounded.

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "channels/clip/clip_text.h"
#include "clip_fixture.h"
#include "platform/clock.h"
#include "platform/image.h"
#include "platform/main_loop.h"
#include "runtime/driver/code_page.h"
#include "support/picture.h"

namespace cliptest {
namespace {

namespace th = testhost::clip;
using ClipBridge = ClipTest;

Bytes notifyOne(uint16_t format) { return th::NotifyPlace(format); }
Bytes renderFailed() { return head(5, CLIP_RENDER_FAILED); }
Bytes unicode(const std::string& s) { return th::Utf16(s); }

TEST_F(ClipBridge, ADeviceCopyIsAnnouncedAndRenderedWithCrLf) {
  openReady();
  auto pb = platform::Pasteboard::general();
  pb->setString("a\rb");
  HostClipboardPollLocalChanges();
  std::vector<Bytes> sent = drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 10u);
  EXPECT_EQ(sent[0], notifyOne(CF_TEXT));
  HostClipboardPollLocalChanges();
  EXPECT_TRUE(drain().empty());

  arrive(th::RenderRequest(CF_TEXT));
  arrive(th::RenderRequest(CF_UNICODETEXT));
  arrive(th::RenderRequest(CF_DIB));
  arrive(th::RenderRequest(0xC0A1));
  EXPECT_EQ(drain(), (std::vector<Bytes>{th::RenderReply(CF_TEXT, ascii("a\r\nb")),
                                         th::RenderReply(CF_UNICODETEXT, unicode("a\r\nb")), renderFailed(),
                                         renderFailed()}));

  // Rich Text Format beside the text goes in a list; the host gets it unchanged.
  pb->setItems({{{platform::pasteboard_type::kUtf8PlainText, ascii("t")}, {kScrapRtfType, ascii("{\\rtf1 t}")}}});
  HostClipboardPollLocalChanges();
  Bytes list = head(3, CLIP_NOTIFY_ONLY | CLIP_FORMAT_LIST);
  put16(list, CF_TEXT);
  put32(list, 0);
  put16(list, 0xC0A1);
  put32(list, 0);
  put16(list, 0);
  EXPECT_EQ(drain(), std::vector<Bytes>{list});
  arrive(th::RenderRequest(0xC0A1));
  EXPECT_EQ(drain(), std::vector<Bytes>{th::RenderReply(0xC0A1, ascii("{\\rtf1 t}"))});

  // A type the table does not know: text is announced, its rendering fails.
  pb->setData(Bytes{0xFF, 0xD8, 0xFF}, "public.jpeg");
  HostClipboardPollLocalChanges();
  EXPECT_EQ(drain(), std::vector<Bytes>{notifyOne(CF_TEXT)});
  arrive(th::RenderRequest(CF_TEXT));
  EXPECT_EQ(drain(), std::vector<Bytes>{renderFailed()});
}

TEST_F(ClipBridge, HostTextIsWrittenOnceAndNeverComesBack) {
  openReady();
  hostOffers({CF_UNICODETEXT, CF_TEXT});
  EXPECT_EQ(drain(), std::vector<Bytes>{th::RenderRequest(CF_UNICODETEXT)});
  arrive(th::RenderReply(CF_UNICODETEXT, unicode("a\r\nb")));
  EXPECT_EQ(pasteboardText(), "a\nb");
  for (int i = 0; i < 3; ++i) HostClipboardPollLocalChanges();
  EXPECT_TRUE(drain().empty());
  // A reply nobody asked for is dropped.
  arrive(th::RenderReply(CF_UNICODETEXT, unicode("late")));
  EXPECT_EQ(pasteboardText(), "a\nb");
  // The user's next copy is announced.
  platform::Pasteboard::general()->setString("mine");
  HostClipboardPollLocalChanges();
  EXPECT_EQ(drain(), std::vector<Bytes>{notifyOne(CF_TEXT)});
}

TEST_F(ClipBridge, RichTextAfterHostTextIsMergedNotRefused) {
  openReady();
  hostOffers({CF_UNICODETEXT, 0xC0A1});
  EXPECT_EQ(drain(), (std::vector<Bytes>{th::RenderRequest(CF_UNICODETEXT), th::RenderRequest(0xC0A1)}));
  arrive(th::RenderReply(CF_UNICODETEXT, unicode("plain")));
  arrive(th::RenderReply(0xC0A1, ascii("{\\rtf1 rich}")));
  auto pb = platform::Pasteboard::general();
  EXPECT_EQ(pasteboardText(), "plain");
  EXPECT_EQ(pb->dataForType(kScrapRtfType), ascii("{\\rtf1 rich}"));
  EXPECT_EQ(pb->numberOfItems(), 1u);
  HostClipboardPollLocalChanges();
  EXPECT_TRUE(drain().empty());
}

TEST_F(ClipBridge, CodePagesMatchPythonsCodecsBothWays) {
  testsupport::TempDir dir;
  makeFixtures("codecs", dir.path());
  for (auto [name, codePage, format] : {std::tuple{"cp1252.txt", 1252, CF_TEXT}, {"cp437.txt", 437, CF_OEMTEXT}}) {
    std::istringstream lines(text(readFile(dir / name)));
    std::string byteHex, utf8Hex;
    int rows = 0;
    while (lines >> byteHex >> utf8Hex) {
      uint8_t b = uint8_t(std::stoul(byteHex, nullptr, 16));
      std::string utf8;
      for (size_t i = 0; i < utf8Hex.size(); i += 2) utf8.push_back(char(std::stoul(utf8Hex.substr(i, 2), nullptr, 16)));
      std::string got, back;
      ASSERT_TRUE(Clip_hostTextToUtf8(format, uint16_t(codePage), &b, 1, &got));
      EXPECT_EQ(got, utf8) << name << " " << byteHex;
      ASSERT_TRUE(Clip_utf8ToHostText(uint16_t(codePage), utf8, &back));
      EXPECT_EQ(back, std::string(1, char(b))) << name << " " << byteHex;
      ++rows;
    }
    EXPECT_GT(rows, 200) << name;
  }
  std::string out;
  ASSERT_TRUE(Clip_utf8ToHostText(1252, "\xE2\x82\xAC \xE2\x98\x83!", &out));
  EXPECT_EQ(out, "\x80 ?!");
  // Broken UTF-8 on the pasteboard still gives whole UTF-16 units.
  const uint8_t broken[] = {'a', 0xFF, 'b', 0xE2, 0x82};
  ASSERT_TRUE(Clip_convert("UTF-16LE", "UTF-8", broken, sizeof broken, ClipSource::Utf8, &out));
  EXPECT_EQ(out, std::string("a\0?\0b\0?\0", 8));

  // Through the channel in the session's code page.
  ASSERT_EQ(LocaleQueryCodePage(), 1252);
  openReady();
  hostOffers({CF_TEXT});
  drain();
  arrive(th::RenderReply(CF_TEXT, Bytes{'C', 0xE9, 'l', 0x80, '\n', 0}));
  EXPECT_EQ(pasteboardText(), "C\xC3\xA9l\xE2\x82\xAC\n");
  platform::Pasteboard::general()->setString("\xC3\xA9t\xC3\xA9");
  HostClipboardPollLocalChanges();
  drain();
  arrive(th::RenderRequest(CF_TEXT));
  EXPECT_EQ(drain(), std::vector<Bytes>{th::RenderReply(CF_TEXT, Bytes{0xE9, 't', 0xE9})});
}

using ClipLineEndsConversion = ClipTest;

// The host's CR LF folds to LF also where the converter's buffer splits
// the pair; a lone CR or LF is left as it is.
TEST_F(ClipLineEndsConversion, HostCrLfFoldsAcrossTheConverterBuffer) {
  const std::string longLine(64 * 1024 - 1, 'x');
  struct Case {
    std::string host, device;
  };
  for (const Case& c : {Case{"a\r\nb", "a\nb"}, Case{"\r\r\n\n", "\r\n\n"}, Case{"a\rb\nc", "a\rb\nc"},
                        Case{longLine + "\r\nz", longLine + "\nz"}, Case{longLine + "\r", longLine + "\r"}}) {
    for (uint32_t format : {CF_TEXT, CF_UNICODETEXT}) {
      std::vector<uint8_t> out;
      if (format == CF_TEXT) {
        ASSERT_TRUE(Clip_hostTextToUtf8(format, 1252, ascii(c.host).data(), c.host.size(), &out, true));
      } else {
        Bytes u = unicode(c.host);
        while (u.size() >= 2 && u[u.size() - 1] == 0 && u[u.size() - 2] == 0) u.resize(u.size() - 2);
        ASSERT_TRUE(Clip_convert("UTF-8", "UTF-16LE", u.data(), u.size(), ClipSource::Utf16, &out, true));
      }
      std::string got(out.begin(), out.end());
      EXPECT_EQ(got.size(), c.device.size()) << format << " " << c.host.size();
      EXPECT_TRUE(got == c.device) << format << " " << c.host.size() << " ends "
                                   << got.substr(got.size() > 8 ? got.size() - 8 : 0);
    }
  }
}

TEST_F(ClipBridge, DisableGraphicsClipboardKeepsPicturesBehindText) {
  openReady("DisableGraphicsClipboard=On");
  EXPECT_TRUE(Clip_bridgeView().disableGraphics);
  hostOffers({CF_BITMAP, CF_TEXT});
  EXPECT_EQ(drain(), std::vector<Bytes>{th::RenderRequest(CF_TEXT)});
  hostOffers({CF_BITMAP});
  EXPECT_EQ(drain(), std::vector<Bytes>{th::RenderRequest(CF_BITMAP)});
  ModuleCall(&link, DLLxCLOSE, nullptr, nullptr);
  openReady();
  hostOffers({CF_BITMAP, CF_TEXT});
  EXPECT_EQ(drain(), (std::vector<Bytes>{th::RenderRequest(CF_TEXT), th::RenderRequest(CF_BITMAP)}));
}

TEST_F(ClipBridge, HostBitmapsOfEveryDepthReachThePasteboardWithPilsPixels) {
  testsupport::TempDir dir;
  makeFixtures("dibs", dir.path());
  openReady();
  for (const char* name : {"dib-1", "dib-4", "dib-8", "dib-16", "dib-16-565", "dib-24", "dib-32"}) {
    SCOPED_TRACE(name);
    hostOffers({CF_BITMAP});
    ASSERT_EQ(drain(), std::vector<Bytes>{th::RenderRequest(CF_BITMAP)});
    arrive(th::RenderReply(CF_BITMAP, readFile(dir / (std::string(name) + ".dib"))));
    auto png = platform::Pasteboard::general()->dataForType(kScrapPictureType);
    ASSERT_TRUE(png);
    std::string why;
    auto shown = platform::Image::decodePng(*png, &why);
    ASSERT_TRUE(shown) << why;
    EXPECT_EQ(shown->width, 13);
    EXPECT_EQ(shown->height, 7);
    EXPECT_EQ(shown->rgba, readFile(dir / (std::string(name) + ".rgba")));
  }
}

TEST_F(ClipBridge, ADevicePictureReachesTheHostAsTheBitmapOfItsPixels) {
  openReady();
  // 5 x 3, each pixel its own colour; the last column half transparent.
  platform::Image picture = testsupport::pictureOf(5, 3, [](int x, int y) {
    return std::array<uint8_t, 4>{uint8_t(40 * x), uint8_t(80 * y), 0x33, uint8_t(x == 4 ? 0x80 : 0xFF)};
  });
  auto pb = platform::Pasteboard::general();
  pb->setData(picture.encodePng(), kScrapPictureType);
  HostClipboardPollLocalChanges();
  EXPECT_EQ(drain(), std::vector<Bytes>{notifyOne(CF_DIB)});
  arrive(th::RenderRequest(CF_DIB));
  std::vector<Bytes> sent = drain();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_GT(sent[0].size(), 10u);
  ASSERT_EQ(base::loadLe16(sent[0].data()), YVCLIP_RENDER_REPLY);
  ASSERT_EQ(base::loadLe16(sent[0].data() + 4), CF_DIB);
  Bytes dib(sent[0].begin() + 10, sent[0].end());
  ASSERT_EQ(base::loadLe32(sent[0].data() + 6), dib.size());
  // 24 bits, rows of 16 bytes bottom up.
  ASSERT_EQ(dib.size(), 40u + 16 * 3);
  EXPECT_EQ(base::loadLe16(dib.data() + 14), 24);
  EXPECT_EQ(int32_t(base::loadLe32(dib.data() + 8)), 3);
  auto back = Clip_decodeDib(dib.data(), dib.size());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->width, 5);
  ASSERT_EQ(back->height, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      const uint8_t* p = &back->rgba[size_t(y * 5 + x) * 4];
      EXPECT_EQ(p[0], 40 * x);
      EXPECT_EQ(p[1], 80 * y);
      EXPECT_EQ(p[2], 0x33);
    }
  // Half transparent over white.
  EXPECT_EQ(back->rgba[size_t(4) * 4], (160 * 0x80 + 255 * 0x7F + 127) / 255);

  // With text beside it: both, in a list.
  pb->setItems({{{platform::pasteboard_type::kUtf8PlainText, ascii("t")}, {kScrapPictureType, picture.encodePng()}}});
  HostClipboardPollLocalChanges();
  Bytes list = head(3, CLIP_NOTIFY_ONLY | CLIP_FORMAT_LIST);
  put16(list, CF_TEXT);
  put32(list, 0);
  put16(list, CF_DIB);
  put32(list, 0);
  put16(list, 0);
  EXPECT_EQ(drain(), std::vector<Bytes>{list});
  // Bytes that are no picture: the rendering fails, nothing breaks.
  pb->setData(Bytes{1, 2, 3}, kScrapPictureType);
  HostClipboardPollLocalChanges();
  EXPECT_EQ(drain(), std::vector<Bytes>{notifyOne(CF_DIB)});
  arrive(th::RenderRequest(CF_DIB));
  EXPECT_EQ(drain(), std::vector<Bytes>{renderFailed()});
}

// The waiting fetch on the main loop, its clock stepped by hand from
// another thread, which plays the engine thread too.
class ClipBridgeWait : public ClipTest {
 protected:
  void SetUp() override {
    platform::setClock(&clock);
    ClipTest::SetUp();
  }
  void TearDown() override {
    ClipTest::TearDown();
    platform::setClock(nullptr);
  }
  // Runs the waiting fetch while another thread moves the clock by each of
  // `steps` in turn (calling atStep with the total after each) and lets the
  // loop look at it. Answers the fetch's wait in manual-clock milliseconds.
  uint64_t waitingFetch(const std::vector<uint64_t>& steps, const std::function<void(uint64_t)>& atStep) {
    std::atomic<bool> done{false}, stepperDone{false};
    std::atomic<uint64_t> start{0};
    std::thread stepper([&] {
      // Time starts once the fetch waits: the first task it serves.
      platform::MainLoop::main().sync([&] { start = clock.monotonicNs(); });
      uint64_t total = 0;
      for (uint64_t ms : steps) {
        clock.advanceMs(ms);
        atStep(total += ms);
        platform::MainLoop::main().sync([] {});
      }
      // A fetch that goes on waiting is let go after a minute, so the test
      // fails rather than hangs.
      for (int i = 0; i < 100000 && !done; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
      if (!done) clock.advanceMs(60000);
      stepperDone = true;
      platform::MainLoop::main().wake();
    });
    HostClipboardFetch(Scrap_GetChangeCount(), true);
    done = true;
    uint64_t end = clock.monotonicNs();
    platform::MainLoop::main().runUntil([&] { return stepperDone.load(); }, UINT64_MAX / 4);
    stepper.join();
    return (end - start) / 1000000;
  }
  platform::ManualClock clock{1'000'000'000};
};

TEST_F(ClipBridgeWait, ClipboardTimeoutOf120WaitsAtMostTwoSeconds) {
  ASSERT_EQ(platform::MainLoop::main().isLoopThread(), true);
  openReady("ClipboardTimeout=120");
  EXPECT_DOUBLE_EQ(Clip_bridgeView().timeoutSeconds, 2.0);
  // The bridge has seen the pasteboard once, so host data may be written.
  HostClipboardPollLocalChanges();
  arrive(notifyOne(CF_UNICODETEXT));
  // Not at 1,990 ms, at 2,000 ms.
  EXPECT_EQ(waitingFetch({1990, 10}, [](uint64_t) {}), 2000u);
  EXPECT_EQ(drain(), std::vector<Bytes>{th::RenderRequest(CF_UNICODETEXT)});

  // A reply on the other thread ends the wait at once.
  arrive(notifyOne(CF_UNICODETEXT));
  Bytes reply = th::RenderReply(CF_UNICODETEXT, unicode("in time"));
  uint64_t elapsed = waitingFetch({500}, [&](uint64_t) {
    VdClipDataArrival(&link, nullptr, reply.data(), uint16_t(reply.size()));
  });
  EXPECT_EQ(elapsed, 500u);
  EXPECT_EQ(pasteboardText(), "in time");

  ModuleCall(&link, DLLxCLOSE, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(Clip_bridgeView().timeoutSeconds, 5.0);
}

}  // namespace
}  // namespace cliptest
