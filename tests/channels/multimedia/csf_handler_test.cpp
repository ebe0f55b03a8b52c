// Client-side fetch's handler and its road through the channel: a fetch
// context is answered from the probe with the extended response and gets a
// CSFMediaHandler, whose stream commands drive the session screen's movie
// player; destroying it gives the player back its placeholder and takes
// the stream's folder off the server's white list.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "channels/multimedia/csf_media.h"
#include "channels/multimedia/http/http_quava_server.h"
#include "mm_fixture.h"
#include "platform/host_paths.h"
#include "platform/main_loop.h"
#include "platform/ui/media_views.h"
#include "platform/webroot.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace mmtest {
namespace {

namespace fs = std::filesystem;

struct Screen;
Screen* gScreen = nullptr;
struct Screen {
  std::shared_ptr<platform::ui::MoviePlayerController> player =
      std::make_shared<platform::ui::MoviePlayerController>(kQuavaPlaceholderMovieUrl);
  bool shown = false;
  std::vector<QuavaMovieRect> clip;
  int clipCalls = 0;
  // A player's late end (its watch thread, after the case) finds no screen
  // rather than the one of a case that is over.
  ~Screen() {
    if (gScreen == this) gScreen = nullptr;
  }
};
const QuavaScreenCallouts kCallouts{
    nullptr,
    [] { return gScreen ? gScreen->player : nullptr; },
    [] { gScreen->shown = true; },
    [] { gScreen->shown = false; },
    [](const std::vector<QuavaMovieRect>& r) {
      gScreen->clip = r;
      ++gScreen->clipCalls;
    }};

platform::MediaFacts facts(bool supported, bool audioOnly, double duration = 7.9, double w = 352, double h = 288) {
  platform::MediaFacts f;
  f.supported = supported;
  f.audioOnly = audioOnly;
  f.durationS = duration;
  if (!audioOnly) f.width = w, f.height = h;
  return f;
}

struct Fixture {
  Screen screen;
  COrvSessionManager* holder = COrvSessionManager_COrvSessionManager();
  platform::MainLoop& loop = platform::MainLoop::main();
  Fixture() {
    gScreen = &screen;
    Quava_setScreenCallouts(&kCallouts);
  }
  ~Fixture() {
    loop.runPending();
    CSFMediaInfo::setProbe(nullptr);
    COrvSessionManager_Destructor(holder);
    Quava_setScreenCallouts(nullptr);
    gScreen = nullptr;
  }
  std::shared_ptr<CSFMediaHandler> handler(const std::string& url, platform::MediaFacts f, uint32_t major = 5) {
    CSFMediaInfo::setProbe([f](const std::string&, const std::atomic<bool>&) { return f; });
    MmaStrmContext* rec = nullptr;
    EXPECT_EQ(holder->manager->createContext(major, 1, &rec), 0u);
    auto h = CSFMediaHandler::initWithContext(rec, url, CSFMediaInfo::initWithURL(url, int32_t(major)));
    EXPECT_NE(h, nullptr);
    return h;
  }
  void command(CSFMediaHandler& h, uint32_t cmd, const Bytes& data = {}) {
    MmaControlData d{data.data(), data.size()};
    EXPECT_EQ(h.controlStream(1, cmd, data.empty() ? nullptr : &d), 0);
    loop.runPending();
  }
};

// The host's create-context for a stream the client fetches from url
// (context 4, minor 5), and what the channel sent back.
std::vector<Bytes> askToFetch(Channel& ch, const std::string& url) {
  Bytes property(8, 0);
  for (char x : url) property.insert(property.end(), {uint8_t(x), 0});
  property.insert(property.end(), {0, 0});
  ch.arrive(packet(2, createBody(4, 5, 40, {{1, h264Type()}, {5, property}})));
  QuavaSessionManager::waitForCSFStreams();
  return ch.drain();
}

Bytes clipping(std::vector<std::array<int32_t, 4>> rects) {
  Bytes b = le32(uint32_t(rects.size()));
  for (auto& r : rects)
    for (int32_t v : r) {
      Bytes x = le32(uint32_t(v));
      b.insert(b.end(), x.begin(), x.end());
    }
  return b;
}

// A server that takes the connection and never answers: the player waits,
// where a refused port would fail it on its own thread as soon as the
// refusal came.
struct SilentServer {
  uint16_t port = 0;
  int fd = testsupport::listenOnLoopback(&port);
  ~SilentServer() {
    if (fd >= 0) ::close(fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/clip.mp4"; }
};

TEST(CsfHandler, RunPauseAndStopDriveTheScreensPlayer) {
  for (bool audioOnly : {false, true}) {
    SCOPED_TRACE(audioOnly);
    Fixture f;
    SilentServer server;
    ASSERT_GE(server.fd, 0);
    const std::string url = server.url();
    auto h = f.handler(url, facts(true, audioOnly));
    ASSERT_NE(h, nullptr);
    f.command(*h, CMD_SET_WINDOW_CLIPPING, clipping({{10, 20, 300, 200}}));
    EXPECT_EQ(f.screen.clipCalls, 0) << "not the movie on screen yet";
    f.command(*h, CMD_RUN);
    auto& p = *f.screen.player;
    EXPECT_EQ(f.holder->manager->curMovieContextId(), 5);
    EXPECT_EQ(p.contentUrl(), url);
    EXPECT_TRUE(p.isPlaying());
    EXPECT_EQ(p.preparedCount(), 1);
    EXPECT_TRUE(p.hasPlaybackFinishedObserver());
    EXPECT_EQ(f.screen.shown, !audioOnly);
    if (!audioOnly) {
      ASSERT_EQ(f.screen.clip.size(), 1u);
      EXPECT_EQ(f.screen.clip[0].x, 10);
      EXPECT_EQ(f.screen.clip[0].height, 200);
    }
    f.command(*h, CMD_PAUSE);
    EXPECT_TRUE(p.isPaused());
    EXPECT_FALSE(p.isPlaying());
    // Running the same address again plays on without loading it anew.
    f.command(*h, CMD_RUN);
    EXPECT_TRUE(p.isPlaying());
    EXPECT_EQ(p.preparedCount(), 1);
    // The movie on screen takes new clipping at once.
    f.command(*h, CMD_SET_WINDOW_CLIPPING, clipping({{1, 2, 3, 4}, {5, 6, 7, 8}}));
    EXPECT_EQ(h->clippingRectangles().size(), 2u);
    EXPECT_EQ(f.screen.clip.size(), 2u);
    f.command(*h, CMD_STOP);
    EXPECT_FALSE(p.isPlaying());
    EXPECT_FALSE(p.isPaused());
    EXPECT_FALSE(f.screen.shown);
    // Samples are not for this handler.
    EXPECT_EQ(h->processSample(1, std::make_unique<_DADAZ_MEDIA_SAMPLE>(), Bytes(4)), 0);
    EXPECT_EQ(f.holder->manager->getOutboundQueue().size(), 0u);
  }
}

TEST(CsfHandler, OnlyAnEndReachedSendsEndOfStream) {
  const struct {
    int reason;
    size_t packets;
  } cases[] = {{0, 2}, {1, 0}, {2, 0}};
  SilentServer server;
  ASSERT_GE(server.fd, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    Fixture f;
    auto h = f.handler(server.url(), facts(true, false));
    MmaStrmContext* rec = nullptr;
    ASSERT_EQ(f.holder->manager->createContext(5, 2, &rec), 0u);
    f.command(*h, CMD_RUN);
    ASSERT_TRUE(f.screen.shown);
    f.screen.player->finishPlayback(c.reason);
    f.loop.runPending();
    EXPECT_FALSE(f.screen.shown);
    auto& q = f.holder->manager->getOutboundQueue();
    ASSERT_EQ(q.size(), c.packets);
    for (uint32_t minor : {1u, 2u}) {
      if (!c.packets) break;
      q.sendFront([&](const Bytes& p) {
        EXPECT_EQ(p.size(), 16u);
        EXPECT_EQ(p[2], 0x82);
        EXPECT_EQ(base::loadLe32(p.data() + 8), minor);
        EXPECT_EQ(base::loadLe32(p.data() + 12), DADAZ_S_END_OF_STREAM);
        return true;
      });
    }
  }
}

TEST(CsfHandler, DestroyRestoresThePlaceholderAndTheWhiteList) {
  Fixture f;
  auto* server = HTTPQuavaServer::sharedHTTPQuavaServer();
  server->addToWhiteList("quava_5_0_AbCdEf");
  server->addToWhiteList("quava_6_0_other");
  auto h = f.handler("http://LOCALHOST:4567/quava_5_0_AbCdEf/5_.m3u8", facts(true, false));
  EXPECT_EQ(h->movieDir(), "quava_5_0_AbCdEf");
  EXPECT_EQ(f.handler("http://127.0.0.1:4567/quava_5_0_AbCdEf/5_.m3u8", facts(true, false), 6)->movieDir(), "")
      << "only the server's own addresses";
  f.command(*h, CMD_RUN);
  ASSERT_TRUE(f.screen.player->isPlaying());
  EXPECT_EQ(h->destroyStream(1), 0);
  f.loop.runPending();
  EXPECT_EQ(f.screen.player->contentUrl(), kQuavaPlaceholderMovieUrl);
  EXPECT_FALSE(f.screen.player->isPlaying());
  EXPECT_FALSE(f.screen.player->hasPlaybackFinishedObserver());
  EXPECT_FALSE(f.screen.shown);
  EXPECT_EQ(server->whiteList(), std::vector<std::string>{"quava_6_0_other"});
}

// The extended response's header and elements.
struct ResponseEx {
  uint32_t major = 0, minor = 0, status = 0, queue = 0;
  std::vector<std::pair<uint32_t, Bytes>> elements;
};
bool parseResponseEx(const std::vector<Bytes>& packets, ResponseEx* r) {
  Bytes body;
  for (const Bytes& p : packets) {
    if (p.size() < 4 || p[2] != 0x86) return false;
    body.insert(body.end(), p.begin() + 4, p.end());
  }
  if (body.size() < 20) return false;
  r->major = base::loadLe32(body.data());
  r->minor = base::loadLe32(body.data() + 4);
  r->status = base::loadLe32(body.data() + 8);
  r->queue = base::loadLe32(body.data() + 12);
  size_t count = body[18], at = 20;
  for (size_t i = 0; i < count; ++i) {
    if (body.size() - at < 8) return false;
    uint32_t size = base::loadLe32(body.data() + at), type = base::loadLe32(body.data() + at + 4);
    if (size < 8 || size > body.size() - at) return false;
    r->elements.push_back({type, Bytes(body.begin() + long(at + 8), body.begin() + long(at + size))});
    at += size;
  }
  return at == body.size();
}

TEST(CsfHandler, AFetchContextIsAnsweredFromTheProbeAndGetsItsHandler) {
  const struct {
    const char* what;
    platform::MediaFacts facts;
    bool answered;
  } cases[] = {{"picture and sound", facts(true, false, 7.9), true},
               {"sound only", facts(true, true, 61.5), true},
               {"unsupported", facts(false, false), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gWd = FakeWd{};
    Screen screen;
    gScreen = &screen;
    Quava_setScreenCallouts(&kCallouts);
    Channel ch;
    ASSERT_EQ(ch.open(), 0);
    std::string probed;
    CSFMediaInfo::setProbe([&](const std::string& url, const std::atomic<bool>&) {
      probed = url;
      return c.facts;
    });
    auto sent = askToFetch(ch, "http://127.0.0.1:9/clip.mp4");
    EXPECT_EQ(probed, "http://127.0.0.1:9/clip.mp4");
    if (!c.answered) {
      ASSERT_EQ(sent.size(), 1u);
      CreateResponse r;
      ASSERT_TRUE(parseCreateResponse(sent[0], &r));
      EXPECT_EQ(r.status, DADAZ_E_ABORT);
      EXPECT_EQ(ch.manager()->handlerOf(4), nullptr);
    } else {
      ResponseEx r;
      ASSERT_TRUE(parseResponseEx(sent, &r));
      EXPECT_EQ(r.major, 4u);
      EXPECT_EQ(r.minor, 5u);
      EXPECT_EQ(r.status, 0u);
      EXPECT_EQ(r.queue, 0u);
      const bool audio = c.facts.audioOnly;
      ASSERT_EQ(r.elements.size(), audio ? 3u : 4u);
      EXPECT_EQ(r.elements[0].first, 1u);
      ASSERT_EQ(r.elements[0].second.size(), 152u);
      EXPECT_EQ(base::loadLe32(r.elements[0].second.data() + 64 + 52), audio ? 0u : 352u);
      EXPECT_EQ(base::loadLe32(r.elements[0].second.data() + 64 + 56), audio ? 0u : 288u);
      const Bytes& segment = r.elements[r.elements.size() - 2].second;
      EXPECT_EQ(r.elements[r.elements.size() - 2].first, 6u);
      ASSERT_EQ(segment.size(), 20u);
      EXPECT_EQ(base::loadLe64(segment.data() + 8), uint64_t(c.facts.durationS) * 10000000u);
      float rate;
      std::memcpy(&rate, segment.data() + 16, 4);
      EXPECT_EQ(rate, 1.0f);
      EXPECT_EQ(r.elements.back().first, 7u);
      auto handler = std::dynamic_pointer_cast<CSFMediaHandler>(ch.manager()->handlerOf(4));
      ASSERT_NE(handler, nullptr);
      EXPECT_EQ(handler->url(), "http://127.0.0.1:9/clip.mp4");
      // Its commands reach the player through the channel's manager.
      EXPECT_EQ(ch.manager()->processStreamControlRequest(4, 5, CMD_RUN, nullptr), 0);
      platform::MainLoop::main().runPending();
      EXPECT_TRUE(screen.player->isPlaying());
      EXPECT_EQ(screen.player->contentUrl(), "http://127.0.0.1:9/clip.mp4");
    }
    CSFMediaInfo::setProbe(nullptr);
  }
  Quava_setScreenCallouts(nullptr);
}

// A movie from a file: the host's create-context names "FILE://…" in the
// channel's webroot; the probe reads the file's movie box, the handler
// plays it on the screen's player to its end, and the end reaches the
// host. A file anywhere else (outside, through "..", through a link out of
// the webroot) is refused before it is opened.
TEST(MovieFileUrl, AFileOfTheWebrootPlaysThroughTheChannelAndNoOtherOpens) {
  PORTIVO_REQUIRE_PROGRAM("ffmpeg");
  testsupport::TempDir tmp;
  platform::HostPaths::setRootForTesting(tmp.path());
  auto webroot = HttpServer_createWebroot();
  ASSERT_TRUE(webroot);
  const fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directories(elsewhere);
  for (const fs::path& dir : {*webroot, elsewhere}) {
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=1.5 "
                             "-c:v libx264 -preset ultrafast '" + (dir / "clip.mp4").string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
  }
  fs::create_symlink(elsewhere / "clip.mp4", *webroot / "out.mp4");
  const std::string inside = fs::canonical(*webroot / "clip.mp4").string();
  const struct {
    const char* what;
    std::string url;
    bool plays;
  } cases[] = {
      {"in the webroot, scheme in capitals", "FILE://" + (*webroot / "clip.mp4").string(), true},
      {"elsewhere", "file://" + (elsewhere / "clip.mp4").string(), false},
      {"out by ..", "file://" + (*webroot / ".." / ".." / "elsewhere" / "clip.mp4").string(), false},
      {"out by a link", "file://" + (*webroot / "out.mp4").string(), false},
      {"a system file", "file:///etc/hostname", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gWd = FakeWd{};
    Screen screen;
    gScreen = &screen;
    Quava_setScreenCallouts(&kCallouts);
    Channel ch;
    ASSERT_EQ(ch.open(), 0);
    auto sent = askToFetch(ch, c.url);
    if (!c.plays) {
      ASSERT_EQ(sent.size(), 1u);
      CreateResponse r;
      ASSERT_TRUE(parseCreateResponse(sent[0], &r));
      EXPECT_EQ(r.status, DADAZ_E_ABORT);
      EXPECT_EQ(ch.manager()->handlerOf(4), nullptr);
      continue;
    }
    ResponseEx r;
    ASSERT_TRUE(parseResponseEx(sent, &r));
    EXPECT_EQ(r.status, 0u);
    ASSERT_EQ(r.elements[0].second.size(), 152u);
    EXPECT_EQ(base::loadLe32(r.elements[0].second.data() + 64 + 52), 352u);
    EXPECT_EQ(base::loadLe32(r.elements[0].second.data() + 64 + 56), 288u);
    auto handler = std::dynamic_pointer_cast<CSFMediaHandler>(ch.manager()->handlerOf(4));
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->url(), "file://" + inside);
    EXPECT_EQ(ch.manager()->processStreamControlRequest(4, 5, CMD_RUN, nullptr), 0);
    platform::MainLoop::main().runPending();
    EXPECT_EQ(screen.player->contentUrl(), "file://" + inside);
    // Played to its end: the end of stream goes to the host.
    auto& q = ch.manager()->getOutboundQueue();
    EXPECT_TRUE(platform::MainLoop::main().runUntil([&] { return q.size() > 0; }, 20'000))
        << ::testing::PrintToString(screen.player->errorLog());
    EXPECT_TRUE(screen.player->errorLog().empty()) << ::testing::PrintToString(screen.player->errorLog());
  }
  Quava_setScreenCallouts(nullptr);
  platform::HostPaths::setRootForTesting({});
}

TEST(CsfHandler, AProbeThatOutlivesItsChannelAnswersNothing) {
  gWd = FakeWd{};
  std::mutex gate;
  gate.lock();
  std::atomic<bool> probing{false};
  CSFMediaInfo::setProbe([&](const std::string&, const std::atomic<bool>&) {
    probing = true;
    std::lock_guard<std::mutex> wait(gate);
    return facts(true, false);
  });
  {
    Channel ch;
    ASSERT_EQ(ch.open(), 0);
    Bytes url(8, 0);
    for (char x : std::string("http://127.0.0.1:9/clip.mp4")) url.insert(url.end(), {uint8_t(x), 0});
    url.insert(url.end(), {0, 0});
    ch.arrive(packet(2, createBody(4, 5, 40, {{5, url}})));
  }
  // The channel and its manager are gone; the probe ends afterwards and
  // its answer goes nowhere.
  EXPECT_EQ(QuavaSessionManager::sharedInstance(), nullptr);
  gate.unlock();
  QuavaSessionManager::waitForCSFStreams();
  EXPECT_TRUE(probing);
  EXPECT_TRUE(gWd.written.empty());
  CSFMediaInfo::setProbe(nullptr);
}

}  // namespace
// A probe still running when the process exits is cancelled and ended
// before the exit goes on to clean up the libraries it uses (a channel's
// probe thread crashed at exit in the TLS library's set-up).
TEST(CsfHandlerDeathTest, TheExitCancelsAProbeStillRunningAndWaitsForIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CSFMediaInfo::setProbe([](const std::string&, const std::atomic<bool>& cancel) {
          while (!cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          // Seen only if the exit waited for this thread.
          std::fprintf(stderr, "probe cancelled\n");
          return facts(false, false);
        });
        auto probe = CSFMediaInfoHelperThread::initWithContentURL("http://127.0.0.1:9/clip.mp4", 1);
        probe->start();
        probe.reset();
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "probe cancelled");
}

}  // namespace mmtest
