#include "channels/multimedia/csf_media.h"

#include "channels/multimedia/diagnostics_view_controller.h"
#include "channels/multimedia/hls/orv_av_writer.h"

#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "base/bytes.h"
#include "base/joined_threads.h"
#include "channels/multimedia/http/http_quava_server.h"
#include "channels/multimedia/http/quava_utils.h"
#include "channels/multimedia/mm_vd.h"
#include "channels/multimedia/quava_log.h"
#include "platform/clock.h"
#include "platform/curl_global.h"
#include "platform/main_loop.h"
#include "platform/media_probe.h"
#include "platform/thread.h"
#include "platform/ui/media_views.h"
#include "platform/webroot.h"

namespace {

std::mutex gProbeLock;
CSFMediaInfo::Probe gProbe;

platform::MediaFacts notSupported(std::string why) {
  platform::MediaFacts f;
  f.error = std::move(why);
  return f;
}

// The path components of a URL ("/" first), as the player's URL reports them.
std::vector<std::string> pathComponents(const std::string& path) {
  std::vector<std::string> parts;
  if (path.empty() || path[0] != '/') return parts;
  parts.push_back("/");
  size_t at = 1;
  while (at < path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

// Host and path of an http(s) URL; false for anything else.
bool splitUrl(const std::string& url, std::string* host, std::string* path) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  size_t start = scheme + 3;
  size_t slash = url.find('/', start);
  std::string authority = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']') == std::string::npos) authority = authority.substr(0, colon);
  *host = authority;
  *path = slash == std::string::npos ? std::string() : url.substr(slash, url.find_first_of("?#", slash) - slash);
  return true;
}

const QuavaScreenCallouts* screen() { return Quava_screenCallouts(); }

// Probes still running. Their fetch uses the transfer and TLS libraries,
// which are cleaned up at exit: the exit cancels them and waits for them
// first (a probe that ignores the cancel is given up after a bound).
struct RunningProbes {
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::atomic<bool>*> cancels;
  bool exiting = false;
  base::JoinedThreads threads;
};
RunningProbes& running() {
  static auto* r = new RunningProbes;  // read at exit
  return *r;
}
void stopRunningProbes() {
  CSFMediaInfo::cancelProbes();
  RunningProbes& r = running();
  std::unique_lock<std::mutex> lk(r.mu);
  r.cv.wait_for(lk, std::chrono::seconds(3), [&r] { return r.cancels.empty(); });
}

}  // namespace

// --- the probe ---------------------------------------------------------

std::shared_ptr<CSFMediaInfoHelperThread> CSFMediaInfoHelperThread::initWithContentURL(const std::string& url,
                                                                                       int32_t majorId) {
  if (url.empty()) return nullptr;
  auto t = std::make_shared<CSFMediaInfoHelperThread>();
  t->contentURL_ = url;
  t->majorContextId_ = majorId;
  return t;
}

void CSFMediaInfoHelperThread::start() {
  CSFMediaInfo::prepareProbes();
  {
    std::lock_guard<std::mutex> lk(running().mu);
    if (running().exiting) cancel_ = true;
    running().cancels.insert(&cancel_);
  }
  // The thread holds the probe; the caller may let go of it at any time.
  running().threads.start([self = shared_from_this()]() mutable {
    platform::setCurrentThreadName("csf probe");
    self->main();
    {
      std::lock_guard<std::mutex> lk(running().mu);
      running().cancels.erase(&self->cancel_);
    }
    running().cv.notify_all();
  });
}

void CSFMediaInfoHelperThread::main() {
  static const char* fn = "-[CSFMediaInfoHelperThread main]";
  QuavaLogDetail("%s entry.", fn);
  std::string url = contentURL_;
  platform::MediaFacts facts;
  if (platform::urlPathExtension(url) == "ts") {
    // A lone segment plays through a one-entry playlist on the loopback server.
    auto playlist = QuavaUtils::playListWithTs(url, 10.0, majorContextId_, 0);
    if (playlist) url = *playlist;
    else facts = notSupported("no playlist for the segment");
  }
  if (facts.error.empty()) facts = CSFMediaInfo::runProbe(url, cancel_);
  QuavaLogCatDetail(kQuavaCatCsf, "%s: isSupported=%d, width=%f, height=%f, duration=%f%s%s", fn, int(facts.supported),
                    facts.width, facts.height, facts.durationS, facts.error.empty() ? "" : ", ", facts.error.c_str());
  std::lock_guard<std::mutex> lock(mu_);
  if (abandoned_) {
    QuavaLogDetail("%s: the caller stopped waiting; result dropped", fn);
    return;
  }
  facts_ = std::move(facts);
  contentURL_ = url;
  done_ = true;
  cv_.notify_all();
}

std::optional<platform::MediaFacts> CSFMediaInfoHelperThread::waitUntil(uint64_t deadlineNs) {
  std::unique_lock<std::mutex> lock(mu_);
  if (platform::clock().waitUntil(cv_, lock, deadlineNs, [this] { return done_; })) return facts_;
  abandoned_ = true;
  cancel_ = true;
  return std::nullopt;
}

bool CSFMediaInfoHelperThread::abandoned() {
  std::lock_guard<std::mutex> lock(mu_);
  return abandoned_;
}

void CSFMediaInfo::prepareProbes() {
  static const bool registered = [] {
    // Set up first, so that the libraries' clean-up is registered before
    // the wait and runs after it.
    platform::curlGlobalReady();
    std::atexit(stopRunningProbes);
    return true;
  }();
  (void)registered;
}

void CSFMediaInfo::cancelProbes() {
  RunningProbes& r = running();
  std::lock_guard<std::mutex> lk(r.mu);
  r.exiting = true;
  for (auto* c : r.cancels) c->store(true);
}

void CSFMediaInfo::waitForProbes() { running().threads.joinAll(); }

void CSFMediaInfo::setProbe(Probe probe) {
  std::lock_guard<std::mutex> lock(gProbeLock);
  gProbe = std::move(probe);
}

platform::MediaFacts CSFMediaInfo::runProbe(const std::string& url, const std::atomic<bool>& cancel) {
  Probe probe;
  {
    std::lock_guard<std::mutex> lock(gProbeLock);
    probe = gProbe;
  }
  if (probe) return probe(url, cancel);
  return platform::MediaProbe::probe(url, std::chrono::milliseconds(kProbeDeadlineMs), &cancel);
}

std::shared_ptr<CSFMediaInfo> CSFMediaInfo::initWithURL(const std::string& url, int32_t majorId) {
  static const char* fn = "-[CSFMediaInfo initWithURL:majorId:]";
  if (url.empty()) {
    QuavaLog("%s: url is nil", fn);
    return nullptr;
  }
  auto info = std::shared_ptr<CSFMediaInfo>(new CSFMediaInfo);
  info->majorContextId_ = majorId;
  // A file only inside the channel's own directories; anything else but
  // http and https is refused before any access.
  if (HttpServer_isFileUrl(url)) {
    auto file = HttpServer_ownFileOfUrl(url);
    if (!file) {
      QuavaLog("%s: a file outside the multimedia directories is refused: %s", fn, url.c_str());
      return info;
    }
    platform::MediaFacts facts = platform::MediaProbe::factsOfMovieFile(*file);
    if (facts.supported) {
      info->isSupported_ = true;
      info->durationInSecs_ = float(facts.durationS);
      info->videoFrameSize_ = {float(facts.width), float(facts.height)};
      info->isAudioOnly_ = facts.audioOnly;
      info->mediaSourceType_ = facts.sourceType;
      info->contentUrl_ = "file://" + file->string();
    }
    return info;
  }
  if (!platform::fetchableScheme(url)) {
    QuavaLog("%s: only http and https addresses are fetched", fn);
    return info;
  }
  auto probe = CSFMediaInfoHelperThread::initWithContentURL(url, majorId);
  uint64_t deadline = platform::clock().monotonicNs() + kProbeDeadlineMs * 1'000'000;
  probe->start();
  auto facts = probe->waitUntil(deadline);
  if (!facts) {
    QuavaLog("%s: helper thread retrieving the CSF media info has timed out. it may be because the URL was "
             "inaccessible",
             fn);
    return info;
  }
  if (facts->supported) {
    info->isSupported_ = true;
    info->durationInSecs_ = float(facts->durationS);
    info->videoFrameSize_ = {float(facts->width), float(facts->height)};
    info->isAudioOnly_ = facts->audioOnly;
    info->mediaSourceType_ = facts->sourceType;
    info->contentUrl_ = probe->contentURL();
  }
  return info;
}

// --- the handler -------------------------------------------------------

std::shared_ptr<CSFMediaHandler> CSFMediaHandler::initWithContext(const MmaStrmContext* context,
                                                                  const std::string& urlString,
                                                                  std::shared_ptr<CSFMediaInfo> mediaInfo) {
  static const char* fn = "-[CSFMediaHandler initWithContext:URLString:mediaInfo:]";
  QuavaLogCatDetail(kQuavaCatCsf, "%s entry. URLString=%s, isAudioOnly=%d.", fn, urlString.c_str(),
                    int(mediaInfo && mediaInfo->isAudioOnly()));
  if (!context) {
    QuavaLog("%s: pContext is nil", fn);
    return nullptr;
  }
  if (urlString.empty()) {
    QuavaLog("%s: url is nil", fn);
    return nullptr;
  }
  auto h = std::shared_ptr<CSFMediaHandler>(new CSFMediaHandler);
  h->major_ = context->MajorContextId;
  h->minor_ = context->MinorContextId;
  h->setURL(urlString);
  h->mediaInfo_ = std::move(mediaInfo);
  std::string host, path;
  if (splitUrl(h->url_, &host, &path) && strcasecmp(host.c_str(), "localhost") == 0) {
    auto parts = pathComponents(path);
    if (parts.size() >= 2) h->movieDir_ = parts[1];
  }
  return h;
}

CSFMediaHandler::~CSFMediaHandler() {
  std::string prefix = "quava_" + std::to_string(int32_t(major_)) + "_";
  QuavaUtils::removeQuavaFileStartString(prefix);
}

void CSFMediaHandler::setURL(const std::string& urlString) {
  // A file URL names the file inside the channel's own directories, or none:
  // a host must not have the client open any file the user can read.
  if (HttpServer_isFileUrl(urlString)) {
    auto file = HttpServer_ownFileOfUrl(urlString);
    if (!file) {
      QuavaLog("%s: a file outside the multimedia directories is refused: %s", "-[CSFMediaHandler setURL:]",
               urlString.c_str());
      url_.clear();
      return;
    }
    url_ = "file://" + file->string();
    return;
  }
  url_ = urlString;
}

void CSFMediaHandler::addStream(const MmaStrmContext&, const _DADAZ_MEDIA_PROPERTY_TYPE*, const std::vector<uint8_t>*,
                                const _DADAZ_MEDIA_PROPERTY_ALLOCATOR*) {
  QuavaLog("%s: unexpected request for CSF handler", "-[CSFMediaHandler addStream:type:rawFormat:allocator:]");
}
int32_t CSFMediaHandler::processSample(uint32_t, std::unique_ptr<_DADAZ_MEDIA_SAMPLE>, std::vector<uint8_t>) {
  QuavaLog("%s: unexpected request for CSF handler", "-[CSFMediaHandler processSampleWithMinorID:sampleInfo:sampleData:]");
  return 0;
}
int32_t CSFMediaHandler::processSampleReference(uint32_t, uint32_t) {
  QuavaLog("%s: unexpected request for CSF handler", "-[CSFMediaHandler processSampleReferenceWithMinorID:sampleRef:]");
  return 0;
}

std::vector<QuavaMovieRect> CSFMediaHandler::clippingRectangles() {
  std::lock_guard<std::mutex> lock(clipLock_);
  return clippingRectangles_;
}

int32_t CSFMediaHandler::controlStream(uint32_t minor, uint32_t command, const MmaControlData* data) {
  static const char* fn = "-[CSFMediaHandler controlStream:cmd:data:]";
  QuavaLogCatDetail(kQuavaCatCsf, "%s entry, minorId=%d, url=%s, sourceType=%d, cmd=%s", fn, int(minor), url_.c_str(),
                    mediaInfo_ ? int(mediaInfo_->mediaSourceType()) : 0, QuavaCommandName(command));
  const bool audioOnly = mediaInfo_ && mediaInfo_->isAudioOnly();
  const int32_t sourceType = mediaInfo_ ? mediaInfo_->mediaSourceType() : 0;
  std::weak_ptr<CSFMediaHandler> weak = weak_from_this();
  auto self = shared_from_this();
  switch (command) {
    case CMD_RUN: {
      if (QuavaSessionManager* m = QuavaSessionManager::sharedInstance()) m->setCurMovieContextId(int32_t(major_));
      auto rects = clippingRectangles();
      std::string url = url_;
      platform::MainLoop::main().post([self, weak, url, sourceType, audioOnly, rects] {
        auto player = self->playerOnMain();
        if (!player) return;
        if (player->contentUrl() != url) {
          player->movieSourceType = sourceType;
          player->setContentUrl(url);
          player->prepareToPlay();
          if (auto overlay = QuavaDiagnostics_overlay()) overlay->updateLastMediaURL(url);
          if (self->finishedToken_) player->removePlaybackFinishedObserver(self->finishedToken_);
          self->finishedToken_ = player->addPlaybackFinishedObserver([weak](int32_t reason) {
            if (auto h = weak.lock()) h->sendHostEOS(reason);
          });
        }
        if (!audioOnly) {
          if (const QuavaScreenCallouts* s = screen()) {
            if (s->setMovieViewClipping) s->setMovieViewClipping(rects);
            if (s->showMovieView) s->showMovieView();
          }
        }
        player->play();
      });
      break;
    }
    case CMD_PAUSE:
      platform::MainLoop::main().post([self] {
        if (auto player = self->playerOnMain()) player->pause();
      });
      break;
    case CMD_STOP:
      platform::MainLoop::main().post([self, audioOnly] {
        if (auto player = self->playerOnMain()) player->stop();
        if (audioOnly) return;
        if (const QuavaScreenCallouts* s = screen(); s && s->hideMovieView) s->hideMovieView();
      });
      break;
    case CMD_SET_WINDOW_CLIPPING: {
      auto rects = data ? QuavaSessionManager::getMovieClippingRectangles(data->bytes, data->size)
                        : std::vector<QuavaMovieRect>{};
      {
        std::lock_guard<std::mutex> lock(clipLock_);
        clippingRectangles_ = rects;
      }
      QuavaSessionManager* m = QuavaSessionManager::sharedInstance();
      if (m && m->curMovieContextId() == int32_t(major_))
        platform::MainLoop::main().post([rects] {
          if (const QuavaScreenCallouts* s = screen(); s && s->setMovieViewClipping) s->setMovieViewClipping(rects);
        });
      break;
    }
    default:
      break;
  }
  return 0;
}

std::shared_ptr<platform::ui::MoviePlayerController> CSFMediaHandler::playerOnMain() {
  if (!player_)
    if (const QuavaScreenCallouts* s = screen(); s && s->moviePlayer) player_ = s->moviePlayer();
  return player_;
}

int32_t CSFMediaHandler::destroyStream(uint32_t) {
  std::string dir = movieDir_;
  platform::MainLoop::main().post([self = shared_from_this()] {
    if (const QuavaScreenCallouts* s = screen(); s && s->hideMovieView) s->hideMovieView();
    auto player = self->playerOnMain();
    if (!player) return;
    player->stop();
    player->setContentUrl(kQuavaPlaceholderMovieUrl);
    if (self->finishedToken_) player->removePlaybackFinishedObserver(self->finishedToken_);
    self->finishedToken_ = 0;
  });
  if (!dir.empty()) HTTPQuavaServer::sharedHTTPQuavaServer()->removeFromWhiteList(dir);
  return 0;
}

void CSFMediaHandler::cleanup() {
  std::string prefix = "quava_" + std::to_string(int32_t(major_)) + "_";
  COrvSessionManager_CleanupInBackground([prefix] { QuavaUtils::removeQuavaFileStartString(prefix); });
}

void CSFMediaHandler::sendHostEOS(int reason) {
  if (!(mediaInfo_ && mediaInfo_->isAudioOnly()))
    platform::MainLoop::main().post([] {
      if (const QuavaScreenCallouts* s = screen(); s && s->hideMovieView) s->hideMovieView();
    });
  if (reason == 1) OrvAVWriter::traceMoviePlayerErrorLog();
  // Only a playback that reached its end, not an error or the user leaving.
  if (reason != 0) return;
  if (QuavaSessionManager* m = QuavaSessionManager::sharedInstance()) m->sendEOS(major_);
}

std::vector<MmaElement> CSFResponseElements(uint32_t width, uint32_t height, uint64_t durationS, bool audioOnly) {
  // {D507AEEE-B35B-4653-9276-6366F1F1A9B5}
  static const _DADAZ_GUID kCsfSubtype{0xD507AEEE, 0xB35B, 0x4653, {0x92, 0x76, 0x63, 0x66, 0xF1, 0xF1, 0xA9, 0xB5}};
  auto typeElement = [](const _DADAZ_GUID& major, const _DADAZ_GUID& format, uint32_t w, uint32_t h) {
    MmaElement e;
    e.type = DADAZ_TYPE_MEDIA_PROPERTY_TYPE;
    e.data.assign(kDadazPropertyTypeSize + 88, 0);
    _DADAZ_MEDIA_PROPERTY_TYPE t;
    t.MajorMediaType = major;
    t.MinorMediaType = kCsfSubtype;
    t.MediaFormatType = format;
    t.MediaFormatByteCount = 88;
    nuxi_out_DADAZ_MEDIA_PROPERTY_TYPE(t, e.data.data());
    // The video-info header's bitmap width and height.
    base::storeLe32(e.data.data() + kDadazPropertyTypeSize + 52, w);
    base::storeLe32(e.data.data() + kDadazPropertyTypeSize + 56, h);
    return e;
  };
  std::vector<MmaElement> out;
  out.push_back(typeElement(kDadazMajorVideo, kDadazFormatVideoInfo, width, height));
  if (!audioOnly) out.push_back(typeElement(kDadazMajorAudio, kDadazFormatWaveEx, 0, 0));
  MmaElement segment;
  segment.type = DADAZ_TYPE_MEDIA_PROPERTY_SEGMENT;
  segment.data.assign(20, 0);
  base::storeLe64(segment.data.data() + 8, uint64_t(double(durationS) * 10000000.0));
  float rate = 1.0f;
  uint32_t bits;
  std::memcpy(&bits, &rate, 4);
  base::storeLe32(segment.data.data() + 16, bits);
  out.push_back(std::move(segment));
  MmaElement characteristics;
  characteristics.type = DADAZ_TYPE_MEDIA_PROPERTY_CHARACTERISTICS;
  characteristics.data.assign(4, 0);
  out.push_back(std::move(characteristics));
  return out;
}
