/*
 * Feeds a GStreamer pipeline the bytes of an http or https address through a source element built
 * on GstBaseSrc. setUri() stores the address before streaming, then the base class calls create()
 * on the streaming thread for block after block, read from a MediaStream that is opened anew
 * whenever the wanted offset is not the next one. A seek drops that stream, and unlock() wakes a
 * waiting read from another thread. Registration gives the element a high rank and takes competing
 * ones out of the registry.
 */
#include "platform/ui/movie_http_source.h"

#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/media_probe.h"

namespace {

// One element's reading. The streaming thread alone reads and replaces
// the stream; unlock, from any thread, wakes it under mu.
struct Reading {
  std::mutex mu;
  std::string url;
  unsigned timeoutS = 15;
  std::atomic<bool> flushing{false};
  std::unique_ptr<platform::MediaStream> stream;
  uint64_t streamAt = 0;  // where the stream's next byte lies
  uint64_t stop = 0;      // a seek's end, exclusive (0: none)
};

enum { kPropTimeout = 1 };

}  // namespace

extern "C" {
// GObject hands out zeroed memory and runs no C++ constructors, so the C++ state sits behind a
// pointer, made in init and deleted in finalize. The parent must stay the first member for the
// casts to hold.
struct PortivoMovieHttpSrc {
  GstBaseSrc parent;
  Reading* reading;
};
struct PortivoMovieHttpSrcClass {
  GstBaseSrcClass parent_class;
};
}

static void portivo_movie_http_src_uri_init(gpointer iface, gpointer);

// The macro generates the type function and the parent class pointer, and expects the class_init
// and init functions below under exactly these names.
G_DEFINE_TYPE_WITH_CODE(PortivoMovieHttpSrc, portivo_movie_http_src, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, portivo_movie_http_src_uri_init))

namespace {

Reading& readingOf(gpointer o) { return *reinterpret_cast<PortivoMovieHttpSrc*>(o)->reading; }

GstStaticPadTemplate gSrcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// A 503 is posted as a read error with 503 in its details, while status 0 posts no details. The
// message call takes over the copied text and the structure, so neither is freed here.
void fail(GstBaseSrc* src, const std::string& url, const std::string& why, long status) {
  GstStructure* details =
      status ? gst_structure_new("details", "http-status-code", G_TYPE_UINT, guint(status), nullptr) : nullptr;
  gint code = status == 404 ? GST_RESOURCE_ERROR_NOT_FOUND : GST_RESOURCE_ERROR_READ;
  gst_element_message_full_with_details(GST_ELEMENT(src), GST_MESSAGE_ERROR, GST_RESOURCE_ERROR, code,
                                        g_strdup((url + " could not be read: " + why).c_str()), nullptr, __FILE__,
                                        GST_FUNCTION, __LINE__, details);
}

gboolean start(GstBaseSrc* src) {
  Reading& r = readingOf(src);
  std::lock_guard<std::mutex> l(r.mu);
  r.stream.reset();
  r.streamAt = r.stop = 0;
  return TRUE;
}

gboolean stop(GstBaseSrc* src) {
  Reading& r = readingOf(src);
  std::lock_guard<std::mutex> l(r.mu);
  r.stream.reset();
  return TRUE;
}

// A read waiting on the network ends at once: a flush or the way down to
// READY waits for the streaming thread to leave create.
gboolean unlock(GstBaseSrc* src) {
  Reading& r = readingOf(src);
  // The flag is raised before the wake, so that create() finds it set when its read comes back
  // without data and reports a flush, not an error.
  r.flushing = true;
  std::lock_guard<std::mutex> l(r.mu);
  if (r.stream) r.stream->wake();
  return TRUE;
}

gboolean unlockStop(GstBaseSrc* src) {
  readingOf(src).flushing = false;
  return TRUE;
}

gboolean isSeekable(GstBaseSrc*) { return TRUE; }

// A byte range (a segment that is part of a file): read anew from its start.
gboolean doSeek(GstBaseSrc* src, GstSegment* segment) {
  Reading& r = readingOf(src);
  {
    std::lock_guard<std::mutex> l(r.mu);
    // A segment from 1000 to 5000 sets stop to 5000, so byte 4999 is the last one wanted; an open
    // end, -1, becomes 0. Dropping the stream makes the next create() open one with the new end
    // even if its offset is unchanged.
    r.stream.reset();
    r.stop = segment->stop == guint64(-1) ? 0 : segment->stop;
  }
  return GST_BASE_SRC_CLASS(portivo_movie_http_src_parent_class)->do_seek(src, segment);
}

// Pushed only: its bytes come in order, and a puller's reads anywhere
// would each be a request of their own.
gboolean query(GstBaseSrc* src, GstQuery* q) {
  if (GST_QUERY_TYPE(q) == GST_QUERY_SCHEDULING) {
    gst_query_set_scheduling(
        q, GstSchedulingFlags(GST_SCHEDULING_FLAG_SEEKABLE | GST_SCHEDULING_FLAG_BANDWIDTH_LIMITED), 1, -1, 0);
    gst_query_add_scheduling_mode(q, GST_PAD_MODE_PUSH);
    return TRUE;
  }
  return GST_BASE_SRC_CLASS(portivo_movie_http_src_parent_class)->query(src, q);
}

GstFlowReturn create(GstBaseSrc* src, guint64 offset, guint size, GstBuffer** out) {
  Reading& r = readingOf(src);
  if (r.flushing) return GST_FLOW_FLUSHING;
  std::string url;
  {
    std::lock_guard<std::mutex> l(r.mu);
    url = r.url;
  }
  // A read of 1000 bytes at offset 0 leaves streamAt at 1000: a call for 1000 goes on with the
  // same stream, one for 5000 opens another.
  if (!r.stream || offset != r.streamAt) {
    // Built without mu, so that unlock() is not held up meanwhile. unlock() cannot wake a stream
    // that is not stored yet, but the stream has the flag itself.
    auto stream = std::make_unique<platform::MediaStream>(url, offset, r.stop, std::chrono::seconds(r.timeoutS),
                                                          &r.flushing);
    std::lock_guard<std::mutex> l(r.mu);
    r.stream = std::move(stream);
    r.streamAt = offset;
  }
  std::string error;
  // Also done without mu, since unlock() needs it to call wake().
  auto bytes = r.stream->read(size ? size : 4096, &error);
  if (!bytes) {
    if (r.flushing) {
      std::lock_guard<std::mutex> l(r.mu);
      r.stream.reset();  // what it held is cut short: read anew after the flush
      return GST_FLOW_FLUSHING;
    }
    fail(src, url, error, r.stream->failedStatus());
    return GST_FLOW_ERROR;
  }
  // No value is a failure, an empty one the end of the stream.
  if (bytes->empty()) return GST_FLOW_EOS;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes->size(), nullptr);
  gst_buffer_fill(buffer, 0, bytes->data(), bytes->size());
  GST_BUFFER_OFFSET(buffer) = offset;
  GST_BUFFER_OFFSET_END(buffer) = offset + bytes->size();
  r.streamAt = offset + bytes->size();
  *out = buffer;
  return GST_FLOW_OK;
}

void setProperty(GObject* o, guint id, const GValue* value, GParamSpec* spec) {
  if (id == kPropTimeout) {
    // Reaches the next stream opened; one being read keeps the timeout it was made with.
    readingOf(o).timeoutS = g_value_get_uint(value);
    return;
  }
  G_OBJECT_WARN_INVALID_PROPERTY_ID(o, id, spec);
}

void getProperty(GObject* o, guint id, GValue* value, GParamSpec* spec) {
  if (id == kPropTimeout) {
    g_value_set_uint(value, readingOf(o).timeoutS);
    return;
  }
  G_OBJECT_WARN_INVALID_PROPERTY_ID(o, id, spec);
}

void finalize(GObject* o) {
  delete reinterpret_cast<PortivoMovieHttpSrc*>(o)->reading;
  G_OBJECT_CLASS(portivo_movie_http_src_parent_class)->finalize(o);
}

GstURIType uriType(GType) { return GST_URI_SRC; }

const gchar* const* uriProtocols(GType) {
  // Static and null-terminated, as the caller walks the list after the return.
  static const gchar* const protocols[] = {"http", "https", nullptr};
  return protocols;
}

gchar* uriOf(GstURIHandler* h) {
  Reading& r = readingOf(h);
  std::lock_guard<std::mutex> l(r.mu);
  return r.url.empty() ? nullptr : g_strdup(r.url.c_str());
}

gboolean setUri(GstURIHandler* h, const gchar* uri, GError** error) {
  GST_OBJECT_LOCK(h);
  // From PAUSED on, create() may already be reading the old address.
  const bool running = GST_STATE(GST_ELEMENT(h)) >= GST_STATE_PAUSED;
  GST_OBJECT_UNLOCK(h);
  if (running) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE, "the address changes only while stopped");
    return FALSE;
  }
  if (!uri || !platform::fetchableScheme(uri)) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_UNSUPPORTED_PROTOCOL, "only http and https are read");
    return FALSE;
  }
  Reading& r = readingOf(h);
  std::lock_guard<std::mutex> l(r.mu);
  r.url = uri;
  return TRUE;
}

}  // namespace

static void portivo_movie_http_src_uri_init(gpointer iface, gpointer) {
  auto* i = static_cast<GstURIHandlerInterface*>(iface);
  i->get_type = uriType;
  i->get_protocols = uriProtocols;
  i->get_uri = uriOf;
  i->set_uri = setUri;
}

static void portivo_movie_http_src_class_init(PortivoMovieHttpSrcClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = setProperty;
  object->get_property = getProperty;
  object->finalize = finalize;
  g_object_class_install_property(
      object, kPropTimeout,
      g_param_spec_uint("timeout", "Timeout", "Seconds a read may wait with nothing arriving", 1, 3600, 15,
                        GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &gSrcTemplate);
  gst_element_class_set_static_metadata(element, "Movie HTTP source", "Source/Network",
                                        "Reads http and https addresses for the movie player", "Portivo");
  GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
  base->start = start;
  base->stop = stop;
  base->unlock = unlock;
  base->unlock_stop = unlockStop;
  base->is_seekable = isSeekable;
  base->do_seek = doSeek;
  base->query = query;
  base->create = create;
}

static void portivo_movie_http_src_init(PortivoMovieHttpSrc* self) {
  self->reading = new Reading;
  // The byte format makes create()'s offsets and the segment's bounds byte positions. A block is
  // 64 x 1024 = 65536 bytes.
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_BYTES);
  gst_base_src_set_blocksize(GST_BASE_SRC(self), 64u << 10);
}

namespace platform::ui {

void registerMovieHttpSource() {
  static std::once_flag once;
  std::call_once(once, [] {
    GstRegistry* registry = gst_registry_get();
    // GST_RANK_PRIMARY is 256, so the element ranks at 356.
    gst_element_register(nullptr, kMovieHttpSourceName, GST_RANK_PRIMARY + 100, portivo_movie_http_src_get_type());
    // Every other source of these schemes, and the adaptive demuxers that
    // fetch through a session of their own, leave the registry: nothing
    // finds them by rank or by name.
    GList* features = gst_registry_get_feature_list(registry, GST_TYPE_ELEMENT_FACTORY);
    // The list holds its own references, so removing a feature from the registry does not disturb
    // the walk. A source that lists http beside other schemes is removed entirely.
    for (GList* l = features; l; l = l->next) {
      auto* f = GST_ELEMENT_FACTORY(l->data);
      const char* name = GST_OBJECT_NAME(f);
      bool other = false;
      if (std::strcmp(name, kMovieHttpSourceName) != 0 && gst_element_factory_get_uri_type(f) == GST_URI_SRC)
        if (const gchar* const* protocols = gst_element_factory_get_uri_protocols(f))
          for (; *protocols; ++protocols)
            other = other || g_ascii_strcasecmp(*protocols, "http") == 0 || g_ascii_strcasecmp(*protocols, "https") == 0;
      // These are matched by name, since the test above looks only at URI sources.
      for (const char* own : {"hlsdemux2", "dashdemux2", "mssdemux2"}) other = other || std::strcmp(name, own) == 0;
      if (other) gst_registry_remove_feature(registry, GST_PLUGIN_FEATURE(f));
    }
    gst_plugin_feature_list_free(features);
  });
}

}  // namespace platform::ui
