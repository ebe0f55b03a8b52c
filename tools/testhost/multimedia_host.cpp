// The host's side of the multimedia channel for the test host.

#include "multimedia_host.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

#include "base/bytes.h"
#include "hls_media.h"

namespace testhost::multimedia {

namespace {

constexpr size_t kMaxPacket = 1024;  // within what any client accepts

void element(base::ByteWriter& w, const Element& e) {
  w.le32(uint32_t(e.data.size() + 8));
  w.le32(e.type);
  w.bytes(e.data.data(), e.data.size());
}
Bytes le32(uint32_t v) {
  Bytes b(4);
  base::storeLe32(b.data(), v);
  return b;
}
// {XXXXXXXX-0000-0010-8000-00AA00389B71}
void subtype(base::ByteWriter& w, uint32_t d1) {
  w.le32(d1);
  w.le16(0);
  w.le16(0x10);
  for (uint8_t b : {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) w.u8(b);
}
void guid(base::ByteWriter& w, uint32_t d1, uint16_t d2, uint16_t d3, std::initializer_list<uint8_t> d4) {
  w.le32(d1);
  w.le16(d2);
  w.le16(d3);
  for (uint8_t b : d4) w.u8(b);
}
Bytes typeRecord(uint32_t major, uint32_t sub, bool video, const Bytes& block) {
  Bytes b;
  base::ByteWriter w(b);
  subtype(w, major);
  subtype(w, sub);
  if (video)
    guid(w, 0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A});
  else
    guid(w, 0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A});
  w.le32(uint32_t(block.size()));
  w.le32(0);
  w.le32(video ? 1 : 0);
  w.le32(0);
  w.bytes(block.data(), block.size());
  return b;
}

// The session's channel state: client packets read but not yet looked at.
struct Peer {
  TestHost& host;
  uint8_t channel;
  std::deque<Reply> pending;
  bool send(uint8_t command, const Bytes& body) {
    for (const Bytes& p : Packets(command, body, kMaxPacket))
      if (!host.sendVirtualWrite(channel, p)) return false;
    return true;
  }
  bool next(Reply* r, const std::string& what) {
    while (pending.empty()) {
      ClientCommand c;
      if (!host.waitForVirtualWrite(channel, &c, 15000))
        return host.fail("multimedia: no " + what + " from the client");
      std::vector<Reply> replies;
      if (!ParseReplies(c.channelData(), &replies)) return host.fail("multimedia: a client packet cut short");
      pending.insert(pending.end(), replies.begin(), replies.end());
    }
    *r = pending.front();
    pending.pop_front();
    return true;
  }
  bool createAnswered(uint32_t major, uint32_t minor, uint32_t queue, uint32_t status, const std::string& what) {
    Reply r;
    if (!next(&r, what + " answer")) return false;
    if (r.command != 0x81 || r.length != 20 || r.body.size() != 16)
      return host.fail("multimedia: " + what + " answered with command " + std::to_string(r.command));
    uint32_t got[4] = {base::loadLe32(r.body.data()), base::loadLe32(r.body.data() + 4),
                       base::loadLe32(r.body.data() + 8), base::loadLe32(r.body.data() + 12)};
    if (got[0] != major || got[1] != minor || got[2] != status || got[3] != queue * 3 / 4) {
      char text[160];
      std::snprintf(text, sizeof text, "multimedia: %s answered (%u, %u) status 0x%08X queue %u", what.c_str(),
                    got[0], got[1], got[2], got[3]);
      return host.fail(text);
    }
    host.note("multimedia: " + what + " answered " + (status ? "DADAZ_E_ABORT" : "DADAZ_S_OK"));
    return true;
  }
};

}  // namespace

std::vector<Bytes> Packets(uint8_t command, const Bytes& body, size_t maxPacket) {
  std::vector<Bytes> out;
  size_t at = 0;
  do {
    size_t n = std::min(body.size() - at, maxPacket - 4);
    Bytes p;
    base::ByteWriter w(p);
    w.le16(uint16_t(n + 4));
    w.u8(command);
    w.u8(at + n < body.size() ? 1 : 0);
    w.bytes(body.data() + at, n);
    out.push_back(p);
    at += n;
  } while (at < body.size());
  return out;
}

Bytes BindBody(const std::vector<Element>& elements) {
  Bytes b;
  base::ByteWriter w(b);
  w.le16(4);
  w.u8(uint8_t(elements.size()));
  w.u8(0);
  for (const Element& e : elements) element(w, e);
  return b;
}

Bytes CreateBody(uint32_t major, uint32_t minor, uint32_t queue, const std::vector<Element>& elements) {
  Bytes b;
  base::ByteWriter w(b);
  w.le32(major);
  w.le32(minor);
  w.le32(queue);
  w.le16(16);
  w.u8(uint8_t(elements.size()));
  w.u8(0);
  for (const Element& e : elements) element(w, e);
  return b;
}

Bytes H264Type(uint32_t width, uint32_t height) {
  Bytes vih(88, 0);
  base::storeLe32(vih.data() + 32, 1500000);
  base::storeLe32(vih.data() + 52, width);
  base::storeLe32(vih.data() + 56, height);
  return typeRecord(0x73646976, 0x34363248, true, vih);  // "vids", FourCC H264
}

Bytes AacType(uint32_t rate, uint16_t channels) {
  Bytes wfx(18, 0);
  base::storeLe16(wfx.data(), 0xFF);
  base::storeLe16(wfx.data() + 2, channels);
  base::storeLe32(wfx.data() + 4, rate);
  base::storeLe32(wfx.data() + 8, 16000);
  return typeRecord(0x73647561, 0xFF, false, wfx);  // "auds", raw AAC
}

Bytes TransmitBody(uint32_t major, uint32_t minor, const std::vector<Sample>& samples) {
  Bytes b;
  base::ByteWriter w(b);
  w.le32(major);
  w.le32(minor);
  w.le16(12);
  w.u8(uint8_t(samples.size()));
  w.u8(0);
  for (const Sample& s : samples) {
    w.le32(uint32_t(40 + s.data.size()));
    w.le32(0);
    w.le32(0);
    w.le32(0);
    w.le64(uint64_t(s.start));
    w.le64(uint64_t(s.start + s.duration));
    w.le32(0);
    w.le32(uint32_t(s.data.size()));
    w.bytes(s.data.data(), s.data.size());
  }
  return b;
}

Bytes MarkerBody(uint32_t major, uint32_t minor, uint32_t referenceId) {
  Bytes b;
  base::ByteWriter w(b);
  w.le32(major);
  w.le32(minor);
  w.le16(12);
  w.u8(1);
  w.u8(0);
  w.le32(12);
  w.le32(1);
  w.le32(referenceId);
  return b;
}

Bytes ControlBody(uint32_t major, uint32_t minor, const std::vector<Element>& elements) {
  Bytes b;
  base::ByteWriter w(b);
  w.le32(major);
  w.le32(minor);
  w.le16(12);
  w.u8(uint8_t(elements.size()));
  w.u8(0);
  for (const Element& e : elements) element(w, e);
  return b;
}

Bytes DestroyBody(uint32_t major, uint32_t minor) {
  Bytes b;
  base::ByteWriter w(b);
  w.le32(major);
  w.le32(minor);
  return b;
}

bool ParseReplies(const Bytes& data, std::vector<Reply>* out) {
  size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 4) return false;
    Reply r;
    r.length = base::loadLe16(data.data() + at);
    r.command = data[at + 2];
    r.flags = data[at + 3];
    if (r.length < 4 || r.length > data.size() - at) return false;
    r.body.assign(data.begin() + long(at + 4), data.begin() + long(at + r.length));
    out->push_back(r);
    at += r.length;
  }
  return true;
}

bool PlayBind(TestHost& host, const HostOptions& options) {
  if (!host.handshake(options)) return false;
  int channel = ChannelNamed(host.initResponses(), "DADAZ  ");
  if (channel < 0) return host.fail("multimedia: the client opened no DADAZ channel (multimedia off?)");
  Peer peer{host, uint8_t(channel), {}};

  // Bind: the client answers types 0, 1, 2, 5, 6 and 7 in 68 bytes.
  if (!peer.send(0, BindBody({{0, le32(20)}, {1, le32(3)}, {2, {}}, {5, {1}}, {6, {1, 1}}, {7, {1}}}))) return false;
  Reply r;
  if (!peer.next(&r, "bind response")) return false;
  if (r.command != 0x80 || r.length != 68 || r.body.size() < 4 || r.body[2] != 6)
    return host.fail("multimedia: bind answered with command " + std::to_string(r.command) + " of " +
                     std::to_string(r.length) + " bytes");
  const uint32_t types[] = {0, 1, 2, 5, 6, 7};
  const uint32_t sizes[] = {4, 4, 0, 1, 2, 1};
  size_t at = 4;
  uint32_t mask = 0;
  for (size_t i = 0; i < 6; ++i) {
    if (at + 8 > r.body.size() || base::loadLe32(r.body.data() + at) != 8 + sizes[i] ||
        base::loadLe32(r.body.data() + at + 4) != types[i])
      return host.fail("multimedia: bind response element " + std::to_string(i) + " is not type " +
                       std::to_string(types[i]));
    if (types[i] == 1) mask = base::loadLe32(r.body.data() + at + 8);
    at += 8 + sizes[i];
  }
  if (!(mask & 1)) return host.fail("multimedia: the client offers no video");
  host.note("multimedia: bind answered in 68 bytes, media mask " + std::to_string(mask));
  if (!peer.send(1, BindBody({{0, le32(20)}, {5, {1}}}))) return false;

  // Two streams of one player: H.264 video and AAC audio.
  if (!peer.send(2, CreateBody(1, 1, 40, {{0, Bytes(16, 0)}, {1, H264Type(640, 360)}, {4, le32(2)}}))) return false;
  if (!peer.createAnswered(1, 1, 40, 0, "H.264 context")) return false;
  if (!peer.send(2, CreateBody(1, 2, 20, {{1, AacType(48000, 2)}}))) return false;
  if (!peer.createAnswered(1, 2, 20, 0, "AAC context")) return false;

  // Samples larger than a packet, cut where they fall.
  Bytes frame(1500), frame2(900), audio(300);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i);
  for (size_t i = 0; i < frame2.size(); ++i) frame2[i] = uint8_t(i * 3);
  if (!peer.send(5, TransmitBody(1, 1, {{frame, 0}, {frame2, 400000}}))) return false;
  if (!peer.send(5, TransmitBody(1, 2, {{audio, 0}}))) return false;
  host.note("multimedia: split samples sent");

  Bytes seek(12, 0);
  base::storeLe32(seek.data(), 7);
  base::storeLe64(seek.data() + 4, 20000000);
  Bytes position;
  for (uint32_t v : {100u, 80u, 740u, 440u}) {
    Bytes x = le32(v);
    position.insert(position.end(), x.begin(), x.end());
  }
  if (!peer.send(6, ControlBody(1, 1, {{1, {}}, {14, seek}, {6, position}, {0, {}}}))) return false;
  if (!peer.send(6, ControlBody(1, 2, {{4, le32(9)}}))) return false;
  host.note("multimedia: controls sent");

  // A stream the client would fetch itself: the host keeps it.
  Bytes url(8, 0);
  for (char c : std::string("http://127.0.0.1/clip.mp4")) url.insert(url.end(), {uint8_t(c), 0});
  url.insert(url.end(), {0, 0});
  if (!peer.send(2, CreateBody(2, 1, 0, {{1, H264Type(320, 240)}, {5, url}}))) return false;
  if (!peer.createAnswered(2, 1, 0, 0x80004004, "fetch context")) return false;

  if (!peer.send(4, DestroyBody(1, 2)) || !peer.send(4, DestroyBody(1, 1)) || !peer.send(4, DestroyBody(2, 1)))
    return false;
  // The channel is still sound after all that: a new context is answered.
  if (!peer.send(2, CreateBody(3, 1, 8, {{1, H264Type(640, 360)}}))) return false;
  if (!peer.createAnswered(3, 1, 8, 0, "second H.264 context")) return false;
  if (!peer.pending.empty()) return host.fail("multimedia: an unexpected client packet");
  host.note("multimedia: destroyed and created again");
  return host.terminate();
}

namespace {

std::atomic<size_t> gFramesAfterSeek{0};

// The highest sample id each stream's acknowledgements named so far.
struct Acks {
  uint32_t video = 0, audio = 0;
  size_t packets = 0;
};
bool readAck(const Reply& r, Acks* acks) {
  if (r.command != 0x87 || r.body.size() < 12) return false;
  uint32_t minor = base::loadLe32(r.body.data() + 4);
  size_t at = 12;
  for (unsigned i = 0; i < r.body[10] && at + 8 <= r.body.size(); ++i) {
    uint32_t len = base::loadLe32(r.body.data() + at), type = base::loadLe32(r.body.data() + at + 4);
    if (len < 8 || at + len > r.body.size()) return false;
    if (type == 13 && len >= 12) {
      uint32_t id = base::loadLe32(r.body.data() + at + 8);
      uint32_t& last = minor == 1 ? acks->video : acks->audio;
      last = std::max(last, id);
      ++acks->packets;
    }
    at += len;
  }
  return true;
}

}  // namespace

size_t HlsFramesAfterSeek() { return gFramesAfterSeek.load(); }

bool PlayHls(TestHost& host, const HostOptions& options, const HlsHooks& hooks) {
  std::filesystem::path dir = hooks.mediaDir;
  bool own = dir.empty();
  if (own) {
    std::string templ = (std::filesystem::temp_directory_path() / "testhost-hls-XXXXXX").string();
    if (!::mkdtemp(templ.data())) return host.fail("multimedia-hls: no directory for the media");
    dir = templ;
  }
  struct Remove {
    std::filesystem::path p;
    bool on;
    ~Remove() {
      std::error_code ec;
      if (on) std::filesystem::remove_all(p, ec);
    }
  } remove{dir, own};
  std::vector<media::Packet> packets = media::MakeMedia(dir, hooks.seconds);
  if (packets.empty()) return host.fail("multimedia-hls: ffmpeg made no media");
  size_t videos = 0, audios = 0;
  for (auto& k : packets) (k.video ? videos : audios) += 1;
  gFramesAfterSeek = videos;

  if (!host.handshake(options)) return false;
  int channel = ChannelNamed(host.initResponses(), "DADAZ  ");
  if (channel < 0) return host.fail("multimedia-hls: the client opened no DADAZ channel (multimedia off?)");
  Peer peer{host, uint8_t(channel), {}};
  if (!peer.send(0, BindBody({{0, le32(20)}, {1, le32(3)}, {5, {1}}, {7, {1}}}))) return false;
  Reply r;
  if (!peer.next(&r, "bind response")) return false;
  if (r.command != 0x80) return host.fail("multimedia-hls: bind answered with command " + std::to_string(r.command));
  if (!peer.send(1, BindBody({{0, le32(20)}, {5, {1}}, {7, {1}}}))) return false;

  // One player: H.264 with a preroll of 2 samples, and AAC.
  Bytes videoAlloc(16, 0), audioAlloc(16, 0);
  base::storeLe32(videoAlloc.data(), 8);
  base::storeLe32(videoAlloc.data() + 4, 200000);
  base::storeLe32(audioAlloc.data(), 8);
  base::storeLe32(audioAlloc.data() + 4, 8192);
  if (!peer.send(2, CreateBody(1, 1, 40, {{0, videoAlloc}, {1, H264Type(160, 120)}, {4, le32(2)}}))) return false;
  if (!peer.createAnswered(1, 1, 40, 0, "H.264 context")) return false;
  if (!peer.send(2, CreateBody(1, 2, 40, {{0, audioAlloc}, {1, AacType(44100, 1)}}))) return false;
  if (!peer.createAnswered(1, 2, 40, 0, "AAC context")) return false;

  auto sendAll = [&](int64_t shift) {
    for (const media::Packet& k : packets)
      if (!peer.send(5, TransmitBody(1, k.video ? 1 : 2, {{k.data, k.pts + shift, k.duration}}))) return false;
    return true;
  };
  auto control = [&](uint32_t type, const Bytes& data) {
    return peer.send(6, ControlBody(1, 1, {{type, data}})) && peer.send(6, ControlBody(1, 2, {{type, data}}));
  };
  auto markers = [&](uint32_t ref) { return peer.send(5, MarkerBody(1, 1, ref)) && peer.send(5, MarkerBody(1, 2, ref)); };
  // The acknowledgements until both streams reached the given ids.
  Acks acks;
  auto ackedUpTo = [&](uint32_t video, uint32_t audio, const char* what) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    while (acks.video < video || acks.audio < audio) {
      if (std::chrono::steady_clock::now() > until)
        return host.fail(std::string("multimedia-hls: no acknowledgement ") + what + " (video " +
                         std::to_string(acks.video) + ", audio " + std::to_string(acks.audio) + ")");
      Reply a;
      if (!peer.next(&a, "acknowledgement")) return false;
      readAck(a, &acks);
    }
    return true;
  };

  if (!control(0, {})) return false;  // RUN, deferred to the preroll
  if (!sendAll(0)) return false;
  host.note("multimedia-hls: " + std::to_string(videos) + " video and " + std::to_string(audios) +
            " audio samples sent");
  // As the player plays: the first acknowledgements name early samples,
  // later ones the rest.
  if (!ackedUpTo(1, 1, "as playback begins")) return false;
  Acks first = acks;
  if (first.audio >= audios)
    return host.fail("multimedia-hls: the first acknowledgement already named every audio sample");
  if (!ackedUpTo(0, uint32_t(audios * 2 / 3), "as playback goes on")) return false;
  host.note("multimedia-hls: acknowledgements followed playback (audio " + std::to_string(first.audio) + ", then " +
            std::to_string(acks.audio) + " of " + std::to_string(audios) + ")");

  // Seek to 20 s: the markers, a new run, the media again from there.
  Bytes seek(12, 0);
  base::storeLe32(seek.data(), 21);
  base::storeLe64(seek.data() + 4, 200000000);
  if (!control(14, seek) || !markers(21) || !control(0, {})) return false;
  if (!sendAll(200000000)) return false;
  if (!control(4, le32(22)) || !markers(22)) return false;
  host.note("multimedia-hls: seek, media and end of stream sent");
  if (hooks.afterEndOfStream && !hooks.afterEndOfStream(host)) return false;
  if (!peer.send(4, DestroyBody(1, 2)) || !peer.send(4, DestroyBody(1, 1))) return false;
  host.note("multimedia-hls: destroyed");
  return host.terminate();
}

namespace {
bool PlayHlsScenario(TestHost& host, const HostOptions& options) { return PlayHls(host, options, {}); }
TESTHOST_SCENARIO("multimedia-hls",
                  "multimedia rendered as HLS: ffmpeg-made H.264 and AAC with RUN, acknowledgements by playback, "
                  "SEEK and END_OF_STREAM",
                  PlayHlsScenario);
TESTHOST_SCENARIO("multimedia-bind",
                  "multimedia bind, H.264 and AAC contexts, split samples, controls, a fetch context the "
                  "client refuses, destroys",
                  PlayBind);
}  // namespace

}  // namespace testhost::multimedia
