#include "platform/ui/movie_pipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "base/log_hook.h"
#include "platform/media_probe.h"
#include "platform/ui/movie_http_source.h"
#include "platform/webroot.h"

namespace platform::ui {

namespace {

std::mutex gAudioMu;
MovieAudioOutput gAudio;

void initGstreamer() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    registerMovieHttpSource();
  });
}

bool hasProperty(GObject* o, const char* name) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(o), name) != nullptr;
}

}  // namespace

void setMovieAudioOutput(MovieAudioOutput output) {
  std::lock_guard<std::mutex> l(gAudioMu);
  gAudio = std::move(output);
}

namespace {

// A movie file read by Range where the demuxer asks (its index says where
// the samples are), in blocks kept in a window of kMovieWindowBytes: the
// pipeline's source, pulled by the demuxer. A server that answers a range
// with the whole file (200) is read instead as one stream ahead of the
// demuxer: blocks it passes on the way to the one asked for are kept in the
// window, and only a jump back past the window starts the stream again,
// never a read from byte 0 per block.
struct MovieFile {
  static constexpr uint64_t kBlockBytes = 256u << 10;
  static constexpr size_t kWindowBlocks = kMovieWindowBytes / kBlockBytes;
  std::string url;
  std::chrono::milliseconds timeout{15000};
  std::atomic<bool> stop{false};
  // Bytes from the network so far, those a stream drops before its offset
  // too: a read through what the demuxer skips moves no picture, yet the
  // movie is not stalled.
  std::atomic<uint64_t> arrived{0};
  uint64_t size = 0;  // 0 until an answer gives it
  uint64_t offset = 0;
  std::deque<std::pair<uint64_t, std::string>> window;  // (block, bytes), the latest used first
  bool rangesIgnored = false;
  std::mutex streamMu;  // the stream's pointer, for halt() on another thread
  std::unique_ptr<MediaStream> stream;
  uint64_t streamBlock = 0;  // the block the stream gives next

  const std::string* keep(uint64_t index, std::string bytes) {
    window.emplace_front(index, std::move(bytes));
    while (window.size() > kWindowBlocks) window.pop_back();
    return &window.front().second;
  }

  const std::string* block(uint64_t index, std::string* error) {
    for (auto it = window.begin(); it != window.end(); ++it)
      if (it->first == index) {
        if (it != window.begin()) {
          auto kept = std::move(*it);
          window.erase(it);
          window.push_front(std::move(kept));
        }
        return &window.front().second;
      }
    if (rangesIgnored) return streamed(index, error);
    uint64_t total = 0;
    bool ignored = false;
    auto bytes = fetchMediaRange(url, index * kBlockBytes, kBlockBytes, timeout, &stop, &total, error, &ignored);
    if (!bytes) return nullptr;
    arrived += bytes->size();
    if (total) size = total;
    // These bytes are right (the head was dropped); the next block comes
    // from a stream.
    if (ignored) rangesIgnored = true;
    return keep(index, std::move(*bytes));
  }

  // The block from the stream, read forward to it.
  const std::string* streamed(uint64_t index, std::string* error) {
    if (!stream || index < streamBlock) {
      auto fresh = std::make_unique<MediaStream>(url, index * kBlockBytes, 0, timeout, &stop, &arrived);
      std::lock_guard<std::mutex> l(streamMu);
      stream = std::move(fresh);
      streamBlock = index;
    }
    for (;;) {
      std::string bytes;
      while (bytes.size() < kBlockBytes) {
        auto got = stream->read(size_t(kBlockBytes - bytes.size()), error);
        if (!got) return nullptr;
        if (got->empty()) break;  // the end
        bytes += *got;
      }
      const uint64_t at = streamBlock++;
      const bool last = bytes.size() < kBlockBytes;
      // Only what a short step back could want is kept of what is passed.
      if (at == index) return keep(at, std::move(bytes));
      if (index - at <= kWindowBlocks) keep(at, std::move(bytes));
      if (last) return keep(index, std::string());
    }
  }

  // Any thread: a read waiting on the network ends.
  void halt() {
    stop = true;
    std::lock_guard<std::mutex> l(streamMu);
    if (stream) stream->wake();
  }

  static void fail(GstAppSrc* src, const std::string& why) {
    GError* err = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, why.c_str());
    gst_element_post_message(GST_ELEMENT(src), gst_message_new_error(GST_OBJECT(src), err, nullptr));
    g_error_free(err);
  }

  // Exactly what was asked for, short only at the end: a pulling demuxer
  // takes a short read for a broken file.
  void feed(GstAppSrc* src, guint length) {
    std::string out, error;
    while (out.size() < length && !stop) {
      uint64_t at = offset + out.size();
      if (size && at >= size) break;
      const std::string* b = block(at / kBlockBytes, &error);
      if (!b) return fail(src, "the movie could not be read at byte " + std::to_string(at) + ": " + error);
      uint64_t in = at % kBlockBytes;
      if (in >= b->size()) break;  // past the end
      out.append(*b, size_t(in), size_t(std::min<uint64_t>(b->size() - in, length - out.size())));
    }
    if (size) gst_app_src_set_size(src, gint64(size));
    if (out.empty()) {
      gst_app_src_end_of_stream(src);
      return;
    }
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, out.size(), nullptr);
    gst_buffer_fill(buffer, 0, out.data(), out.size());
    GST_BUFFER_OFFSET(buffer) = offset;
    offset += out.size();
    gst_app_src_push_buffer(src, buffer);
  }

  static void onNeedData(GstAppSrc* src, guint length, gpointer self) {
    static_cast<MovieFile*>(self)->feed(src, length);
  }
  static gboolean onSeekData(GstAppSrc*, guint64 to, gpointer self) {
    static_cast<MovieFile*>(self)->offset = to;
    return TRUE;
  }
};

// What the pipeline's sources are set up with.
struct Sources {
  unsigned timeoutS = 15;
  // A movie file's reading; none for a playlist, whose demuxer fetches
  // through our http source.
  std::unique_ptr<MovieFile> file;
  // The address is a file of the multimedia directories: its playlist may
  // name others of them.
  bool ownFile = false;
};

}  // namespace

struct MoviePipeline::Gst {
  Sources sources;
  GstElement* playbin = nullptr;
  GstElement* video = nullptr;  // the picture's sink, a reference of ours
  GstBus* bus = nullptr;
  ~Gst() {
    if (sources.file) sources.file->halt();
    if (playbin) {
      gst_element_set_state(playbin, GST_STATE_NULL);
      gst_object_unref(playbin);
    }
    if (video) gst_object_unref(video);
    if (bus) gst_object_unref(bus);
  }
};

MoviePipeline::MoviePipeline(std::string url, std::chrono::milliseconds stallBound, Events events)
    : url_(std::move(url)), stallBound_(stallBound), events_(std::move(events)) {}

MoviePipeline::~MoviePipeline() {
  quit_ = true;
  if (watcher_.joinable()) watcher_.join();
  gst_.reset();
}

namespace {

// Every http source of the pipeline (the playlist's and the segments',
// all ours) gets the time-out.
void setUpSource(GstElement* source, unsigned timeoutS) {
  GObject* o = G_OBJECT(source);
  if (hasProperty(o, "timeout")) g_object_set(o, "timeout", guint(std::min(timeoutS, 3600u)), nullptr);
}

void onSourceSetup(GstElement*, GstElement* source, gpointer self) {
  auto* sources = static_cast<Sources*>(self);
  if (sources->file && GST_IS_APP_SRC(source)) {
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = &MovieFile::onNeedData;
    callbacks.seek_data = &MovieFile::onSeekData;
    g_object_set(source, "stream-type", GST_APP_STREAM_TYPE_RANDOM_ACCESS, "format", GST_FORMAT_BYTES, nullptr);
    gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, sources->file.get(), nullptr);
    return;
  }
  setUpSource(source, sources->timeoutS);
}

// Whether a source the pipeline made may open its address: ours for http
// and https, the movie file's appsrc, and under a file of the multimedia
// directories others of them. A playlist names any address it likes.
bool mayOpen(const Sources& sources, GstElement* element, GstElementFactory* f) {
  if (!GST_IS_URI_HANDLER(element) || gst_uri_handler_get_uri_type(GST_URI_HANDLER(element)) != GST_URI_SRC) return true;
  if (std::strcmp(GST_OBJECT_NAME(f), kMovieHttpSourceName) == 0) return true;
  if (sources.file && GST_IS_APP_SRC(element)) return true;
  gchar* uri = gst_uri_handler_get_uri(GST_URI_HANDLER(element));
  const std::string address = uri ? uri : "";
  g_free(uri);
  return sources.ownFile && HttpServer_ownFileOfUrl(address).has_value();
}

void onDeepElementAdded(GstBin* pipeline, GstBin*, GstElement* element, gpointer self) {
  GstElementFactory* f = gst_element_get_factory(element);
  if (!f) return;
  auto* sources = static_cast<Sources*>(self);
  if (!mayOpen(*sources, element, f)) {
    // Held in NULL, it never opens what it names; the failure goes
    // straight to the pipeline's bus, past any demuxer that would retry.
    gst_element_set_locked_state(element, TRUE);
    gchar* uri = gst_uri_handler_get_uri(GST_URI_HANDLER(element));
    std::string why = std::string("the stream names an address that is not played: ") + (uri ? uri : "");
    g_free(uri);
    GError* err = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ, why.c_str());
    gst_element_post_message(GST_ELEMENT(pipeline), gst_message_new_error(GST_OBJECT(element), err, nullptr));
    g_error_free(err);
    return;
  }
  if (std::strcmp(GST_OBJECT_NAME(f), kMovieHttpSourceName) == 0) setUpSource(element, sources->timeoutS);
  // A decoder that threads by frame holds a frame per thread until more
  // data comes: at the end of what a live playlist lists, the picture then
  // stops that many frames before the sound. Slices thread without delay.
  if (hasProperty(G_OBJECT(element), "thread-type") &&
      gst_element_factory_list_is_type(f, GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO))
    gst_util_set_object_arg(G_OBJECT(element), "thread-type", "slice");
}

GstFlowReturn showVideoSample(GstSample* sample, gpointer user) {
  auto* cb = static_cast<MoviePipeline::PictureSink*>(user);
  if (!sample) return GST_FLOW_EOS;
  GstVideoInfo info;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstVideoFrame frame;
  if (buffer && gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
      gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
    int w = GST_VIDEO_FRAME_WIDTH(&frame), h = GST_VIDEO_FRAME_HEIGHT(&frame);
    auto image = std::make_shared<Image>(w, h);
    const auto* src = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    for (int y = 0; y < h; ++y) std::memcpy(image->pixel(0, y), src + size_t(y) * stride, size_t(w) * 4);
    gst_video_frame_unmap(&frame);
    double at = -1;
    if (GST_BUFFER_PTS_IS_VALID(buffer))
      if (const GstSegment* segment = gst_sample_get_segment(sample)) {
        guint64 t = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
        if (t != GST_CLOCK_TIME_NONE) at = double(t) / 1e9;
      }
    (*cb)(std::move(image), at);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

GstFlowReturn onVideoSample(GstAppSink* sink, gpointer user) {
  return showVideoSample(gst_app_sink_pull_sample(sink), user);
}

// The preroll's picture is the first one shown, paused.
GstFlowReturn onVideoPreroll(GstAppSink* sink, gpointer user) {
  return showVideoSample(gst_app_sink_pull_preroll(sink), user);
}

GstFlowReturn onAudioSample(GstAppSink* sink, gpointer) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
  int channels = 0, rate = 0;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (s && gst_structure_get_int(s, "channels", &channels) && gst_structure_get_int(s, "rate", &rate) &&
      channels > 0 && buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    MovieAudio a{reinterpret_cast<const int16_t*>(map.data), map.size / (2 * size_t(channels)), channels, rate};
    {
      std::lock_guard<std::mutex> l(gAudioMu);
      if (gAudio) gAudio(a);
    }
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

GstElement* makeSink(const char* caps, GstFlowReturn (*onSample)(GstAppSink*, gpointer),
                     GstFlowReturn (*onPreroll)(GstAppSink*, gpointer), void* user) {
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (!sink) return nullptr;
  GstCaps* c = gst_caps_from_string(caps);
  g_object_set(sink, "caps", c, "sync", TRUE, "max-buffers", 2u, "drop", TRUE, nullptr);
  gst_caps_unref(c);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = onSample;
  callbacks.new_preroll = onPreroll;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, user, nullptr);
  return sink;
}

}  // namespace

bool MoviePipeline::start(bool playing, PictureSink picture) {
  // A file only where the multimedia channel keeps its own: a host must not
  // have the client open any file the user can read.
  const bool ownFile = HttpServer_isFileUrl(url_) && HttpServer_ownFileOfUrl(url_);
  if (!fetchableScheme(url_) && !ownFile) {
    if (HttpServer_isFileUrl(url_))
      base::logMessage("MoviePlayer", 2, 0, "MoviePipeline",
                       ("a file outside the multimedia directories was refused: " + url_).c_str());
    return refuse("only http and https movies are played, and files of the multimedia directories: " + url_);
  }
  std::string uri = url_;
  if (ownFile) {
    gchar* fileUri = g_filename_to_uri(HttpServer_ownFileOfUrl(url_)->c_str(), nullptr, nullptr);
    if (!fileUri) return refuse("the movie's file has no address: " + url_);
    uri = fileUri;
    g_free(fileUri);
  }
  initGstreamer();
  gst_ = std::make_unique<Gst>();
  gst_->sources.ownFile = ownFile;
  gst_->sources.timeoutS = unsigned(std::max<int64_t>(1, (stallBound_.count() + 999) / 1000));
  gst_->playbin = gst_element_factory_make("playbin", nullptr);
  if (!gst_->playbin) {
    return refuse("GStreamer has no playbin");
  }
  picture_ = picture ? std::move(picture) : [](std::shared_ptr<const Image>, double) {};
  GstElement* video = makeSink("video/x-raw,format=RGBA", onVideoSample, onVideoPreroll, &picture_);
  GstElement* audio = makeSink("audio/x-raw,format=S16LE,layout=interleaved", onAudioSample, nullptr, nullptr);
  // Sound goes out ahead of its time, so that the output holds a lead
  // (kMovieSoundLeadNs) and a buffer a little late leaves no gap.
  if (audio) g_object_set(audio, "ts-offset", -gint64(kMovieSoundLeadNs), nullptr);
  if (!video || !audio) {
    if (video) gst_object_unref(video);
    if (audio) gst_object_unref(audio);
    return refuse("GStreamer has no appsink");
  }
  gst_->video = GST_ELEMENT(gst_object_ref(video));
  // A playlist's demuxer fetches its segments; a movie file is read by
  // Range where its index puts the samples, never whole.
  if (!ownFile && urlPathExtension(url_) != "m3u8") {
    gst_->sources.file = std::make_unique<MovieFile>();
    gst_->sources.file->url = url_;
    gst_->sources.file->timeout = std::chrono::milliseconds(gst_->sources.timeoutS * 1000);
    uri = "appsrc://";
  }
  g_object_set(gst_->playbin, "uri", uri.c_str(), "video-sink", video, "audio-sink", audio, nullptr);
  // A movie's orientation tag (a phone's upright clip) turns and mirrors its
  // picture as a player shows it.
  if (GstElement* flip = gst_element_factory_make("videoflip", nullptr)) {
    gst_util_set_object_arg(G_OBJECT(flip), "video-direction", "auto");
    g_object_set(gst_->playbin, "video-filter", flip, nullptr);
  } else {
    base::logMessage("MoviePlayer", 2, 0, "MoviePipeline", "GStreamer has no videoflip: pictures are not turned upright");
  }
  g_signal_connect(gst_->playbin, "source-setup", G_CALLBACK(onSourceSetup), &gst_->sources);
  g_signal_connect(gst_->playbin, "deep-element-added", G_CALLBACK(onDeepElementAdded), &gst_->sources);
  gst_->bus = gst_element_get_bus(gst_->playbin);
  playing_ = playing;
  // A failure to change state leaves its cause on the bus: the watch reports it.
  gst_element_set_state(gst_->playbin, playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
  watcher_ = std::thread([this] { watch(); });
  return true;
}

void MoviePipeline::setPlaying(bool playing) {
  std::lock_guard<std::mutex> l(stateMu_);
  if (!gst_ || !gst_->playbin || finished_) return;
  playing_ = playing;
  gst_element_set_state(gst_->playbin, playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
  // A pause has taken hold when it returns: the position read next is the
  // held one, not the clock's of a sink still finishing its buffer
  // (bounded; a stream still prerolling goes on in the background).
  if (!playing) gst_element_get_state(gst_->playbin, nullptr, nullptr, 500 * GST_MSECOND);
}

double MoviePipeline::position() const {
  if (!gst_ || !gst_->playbin || finished_) return 0;
  gint64 ns = 0;
  // A movie with a picture is where its picture is: the pipeline's
  // position is its furthest sink's, and the sound plays on where the
  // picture waits for data (what is acknowledged by position must not run
  // past what was shown). Once the picture has ended, the sound's.
  gint videos = 0;
  g_object_get(gst_->playbin, "n-video", &videos, nullptr);
  if (videos > 0 && !gst_app_sink_is_eos(GST_APP_SINK(gst_->video)) &&
      gst_element_query_position(gst_->video, GST_FORMAT_TIME, &ns) && ns >= 0)
    return double(ns) / 1e9;
  if (!gst_element_query_position(gst_->playbin, GST_FORMAT_TIME, &ns) || ns < 0) return 0;
  return double(ns) / 1e9;
}

bool MoviePipeline::refuse(const std::string& why) {
  finished_ = true;
  error_ = why;
  return false;
}

void MoviePipeline::report(bool ended, const std::string& why) {
  {
    std::lock_guard<std::mutex> l(stateMu_);
    if (finished_.exchange(true)) return;
    error_ = why;
    if (gst_ && gst_->sources.file) gst_->sources.file->halt();  // a read waiting on the network ends
    // Every source's read ends at once (unlock), so that the streaming
    // threads leave and the way down does not wait on the network.
    if (gst_ && gst_->playbin) gst_element_set_state(gst_->playbin, GST_STATE_NULL);
  }
  if (ended) {
    if (events_.ended) events_.ended();
  } else if (events_.failed) {
    events_.failed(why);
  }
}

void MoviePipeline::watch() {
  using clk = std::chrono::steady_clock;
  auto started = clk::now(), lastMove = started;
  double lastPosition = -1;
  // A movie stalls when nothing moves: neither its picture nor its data.
  uint64_t lastArrived = 0;
  auto arrived = [this] { return gst_->sources.file ? gst_->sources.file->arrived.load() : uint64_t(0); };
  bool wasPlaying = false;
  auto seconds = [this] {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", double(stallBound_.count()) / 1000.0);
    return std::string(text);
  };
  while (!quit_ && !finished_) {
    GstMessage* m = gst_bus_timed_pop(gst_->bus, 50 * GST_MSECOND);
    if (m) {
      switch (GST_MESSAGE_TYPE(m)) {
        case GST_MESSAGE_ASYNC_DONE:
          prerolled_ = true;
          break;
        case GST_MESSAGE_EOS:
          report(true, "");
          break;
        case GST_MESSAGE_ERROR: {
          GError* err = nullptr;
          gchar* debug = nullptr;
          gst_message_parse_error(m, &err, &debug);
          std::string why = err ? err->message : "unknown error";
          if (GST_MESSAGE_SRC(m)) why = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(m))) + ": " + why;
          if (err) g_error_free(err);
          g_free(debug);
          report(false, why);
          break;
        }
        default:
          break;
      }
      gst_message_unref(m);
      if (finished_) break;
    }
    auto now = clk::now();
    if (uint64_t a = arrived(); a != lastArrived) {
      lastArrived = a;
      started = lastMove = now;
    }
    if (!prerolled_) {
      if (now - started > stallBound_) report(false, "the movie did not start within " + seconds());
      continue;
    }
    bool playing = playing_;
    if (playing && !wasPlaying) lastMove = now;
    wasPlaying = playing;
    if (!playing) continue;
    double p = position();
    if (p != lastPosition) {
      lastPosition = p;
      lastMove = now;
    } else if (now - lastMove > stallBound_) {
      report(false, "the movie stopped moving for " + seconds());
    }
  }
}

}  // namespace platform::ui
