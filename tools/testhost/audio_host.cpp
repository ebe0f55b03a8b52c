// The host's side of the client audio channel for the test host.

#include "audio_host.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/bytes.h"
#include "desktop_host.h"
#include "tenvex_host.h"
#include "wiring_host.h"

namespace testhost::audio {

namespace {

constexpr size_t kWriteData = 1000;  // one frame of the client's input, with room to spare
constexpr uint16_t kCredits = 64;

void le16(Bytes& b, uint16_t v) { base::ByteWriter(b).le16(v); }

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The packets of an Ogg file's one logical stream, in order.
bool oggPackets(const Bytes& f, std::vector<Bytes>* out) {
  size_t at = 0;
  Bytes packet;
  while (at + 27 <= f.size()) {
    if (std::memcmp(f.data() + at, "OggS", 4) != 0) return false;
    uint8_t segments = f[at + 26];
    if (at + 27 + segments > f.size()) return false;
    const uint8_t* lacing = f.data() + at + 27;
    size_t body = at + 27 + segments;
    for (uint8_t i = 0; i < segments; ++i) {
      if (body + lacing[i] > f.size()) return false;
      packet.insert(packet.end(), f.begin() + long(body), f.begin() + long(body + lacing[i]));
      body += lacing[i];
      if (lacing[i] < 255) {
        out->push_back(packet);
        packet.clear();
      }
    }
    at = body;
  }
  return at == f.size();
}

struct Wav {
  uint16_t channels = 0, bits = 0;
  uint32_t rate = 0;
  Bytes data;
};

bool parseWav(const Bytes& f, Wav* w) {
  if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) || std::memcmp(f.data() + 8, "WAVE", 4)) return false;
  bool fmt = false;
  for (size_t at = 12; at + 8 <= f.size();) {
    uint32_t n = base::loadLe32(f.data() + at + 4);
    size_t body = at + 8;
    if (n > f.size() - body) n = uint32_t(f.size() - body);
    if (!std::memcmp(f.data() + at, "fmt ", 4) && n >= 16) {
      if (base::loadLe16(f.data() + body) != 1) return false;
      w->channels = base::loadLe16(f.data() + body + 2);
      w->rate = base::loadLe32(f.data() + body + 4);
      w->bits = base::loadLe16(f.data() + body + 14);
      fmt = true;
    } else if (!std::memcmp(f.data() + at, "data", 4)) {
      w->data.assign(f.begin() + long(body), f.begin() + long(body + n));
    }
    at = body + n + (n & 1);
  }
  return fmt && !w->data.empty();
}

int rateCode(uint32_t rate) {
  switch (rate) {
    case 8000:
      return 0;
    case 11025:
      return 1;
    case 22050:
      return 2;
    case 44100:
      return 3;
    default:
      return -1;
  }
}

std::vector<Bytes> chunks(const Bytes& data, size_t unit) {
  std::vector<Bytes> out;
  size_t step = std::max<size_t>(unit, kWriteData / unit * unit);
  for (size_t at = 0; at < data.size(); at += step)
    out.emplace_back(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + step)));
  return out;
}

int16_t clamp16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

struct AdpcmState {
  int32_t sample = 0;
  int32_t index = 0;
};

const int16_t kSteps[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// The code whose reconstruction lands nearest the target; the state follows.
uint8_t encodeOne(AdpcmState& s, int32_t target) {
  int32_t step = kSteps[s.index];
  uint8_t best = 0;
  int32_t bestValue = 0, bestError = INT32_MAX;
  for (uint8_t code = 0; code < 4; ++code) {
    int32_t diff = (code & 1) ? step + (step >> 1) : step >> 1;
    if (code & 2) diff = -diff;
    int32_t v = clamp16(s.sample + diff);
    int32_t e = std::abs(v - target);
    if (e < bestError) bestError = e, best = code, bestValue = v;
  }
  s.sample = bestValue;
  s.index = std::clamp(s.index + ((best & 1) ? 1 : -1), 0, 88);
  return best;
}

}  // namespace

Bytes initPacket() { return {0}; }

Bytes openPacket(uint16_t iFormat, uint16_t subFormat, uint32_t parameter, uint8_t device) {
  Bytes b{1, device};
  le16(b, iFormat);
  le16(b, subFormat);
  base::ByteWriter(b).le32(parameter);
  return b;
}

Bytes closePacket(uint8_t device) { return {2, device}; }

Bytes writePacket(const Bytes& data, uint8_t device) {
  Bytes b{3, device};
  le16(b, 8);
  le16(b, uint16_t(data.size()));
  le16(b, 0);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes resetAckPacket(uint8_t device) { return {4, device}; }

Bytes capInfoRequest(const std::vector<std::pair<uint16_t, uint16_t>>& formats, uint8_t device) {
  Bytes b{5, device};
  le16(b, 6);
  le16(b, uint16_t(formats.size()));
  for (auto [f, s] : formats) {
    le16(b, f);
    le16(b, s);
  }
  return b;
}

bool parseReplies(const Bytes& d, std::vector<Reply>* out) {
  size_t at = 0;
  while (at < d.size()) {
    Reply r;
    r.code = d[at];
    size_t left = d.size() - at;
    if (r.code == 0x80) {
      if (left < 5) return false;
      r.resource = base::loadLe16(d.data() + at + 1);
      r.count = base::loadLe16(d.data() + at + 3);
      at += 5;
    } else if (r.code == 0x81) {
      if (left < 3) return false;
      r.device = d[at + 1];
      r.reason = d[at + 2];
      at += 3;
    } else if (r.code == 0x82) {
      if (left < 6) return false;
      r.device = d[at + 1];
      uint16_t count = base::loadLe16(d.data() + at + 4);
      if (base::loadLe16(d.data() + at + 2) != 6 || left < 6 + 4u * count) return false;
      for (uint16_t i = 0; i < count; ++i)
        r.formats.emplace_back(base::loadLe16(d.data() + at + 6 + 4 * i),
                               base::loadLe16(d.data() + at + 8 + 4 * i));
      at += 6 + 4u * count;
    } else {
      return false;
    }
    out->push_back(r);
  }
  return true;
}

Bytes EncodeAdpcm(const std::vector<int16_t>& pcm, int channels, uint16_t blockAlign) {
  Bytes out;
  const size_t header = 4u * size_t(channels);
  const size_t perBlock = (blockAlign - header) / size_t(channels) * 4 + 1;  // frames
  const size_t frames = pcm.size() / size_t(channels);
  AdpcmState st[2];
  for (size_t f0 = 0; f0 < frames; f0 += perBlock) {
    size_t start = out.size();
    out.resize(start + blockAlign, 0);
    uint8_t* b = out.data() + start;
    auto at = [&](size_t f, int c) -> int32_t {
      return f < frames ? pcm[f * size_t(channels) + size_t(c)] : 0;
    };
    for (int c = 0; c < channels; ++c) {
      st[c].sample = at(f0, c);
      base::storeLe16(b + 4 * c, uint16_t(int16_t(st[c].sample)));
      b[4 * c + 2] = uint8_t(st[c].index);
    }
    uint8_t* data = b + header;
    for (size_t k = 0; k + 1 < perBlock; k += 4) {
      for (int c = 0; c < channels; ++c) {
        uint8_t byte = 0;
        for (size_t j = 0; j < 4 && k + j + 1 < perBlock; ++j)
          byte |= uint8_t(encodeOne(st[c], at(f0 + 1 + k + j, c)) << (2 * j));
        *data++ = byte;
      }
    }
  }
  return out;
}

bool LoadClip(const std::string& path, bool asAdpcm, Clip* clip, std::string* why) {
  Bytes f = readFile(path);
  if (f.empty()) return *why = "cannot read " + path, false;
  if (f.size() > 4 && !std::memcmp(f.data(), "RIFF", 4)) {
    Wav w;
    if (!parseWav(f, &w) || (w.channels != 1 && w.channels != 2) || (w.bits != 8 && w.bits != 16) ||
        rateCode(w.rate) < 0)
      return *why = path + ": not a PCM WAV of 8000, 11025, 22050 or 44100 Hz", false;
    uint16_t sub = uint16_t(rateCode(w.rate) | (w.channels == 2 ? 0x10 : 0));
    if (!asAdpcm) {
      clip->iFormat = 1;
      clip->subFormat = uint16_t(sub | (w.bits == 16 ? 0x100 : 0));
      clip->writes = chunks(w.data, size_t(w.channels) * (w.bits / 8));
      return true;
    }
    if (w.bits != 16) return *why = path + ": ADPCM is made from 16-bit samples", false;
    std::vector<int16_t> pcm(w.data.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(base::loadLe16(w.data.data() + 2 * i));
    constexpr uint16_t kBlock = 256;
    clip->iFormat = 2;
    clip->subFormat = sub;
    clip->parameter = kBlock;  // the client works out the samples per block
    clip->writes = chunks(EncodeAdpcm(pcm, w.channels, kBlock), kBlock);
    return true;
  }
  std::vector<Bytes> packets;
  if (f.size() > 4 && !std::memcmp(f.data(), "OggS", 4) && oggPackets(f, &packets) && !packets.empty()) {
    const Bytes& h = packets[0];
    if (h.size() >= 30 && h[0] == 1 && !std::memcmp(h.data() + 1, "vorbis", 6)) {
      uint8_t channels = h[11];
      if (base::loadLe32(h.data() + 12) != 44100 || (channels != 1 && channels != 2))
        return *why = path + ": Vorbis is played at 44100 Hz, one or two channels", false;
      clip->iFormat = 4;
      clip->subFormat = uint16_t((channels == 1 ? 0x10 : 0x20) | 2);
      // The Ogg bytes as they stand: WRITE boundaries need not meet pages.
      clip->writes = chunks(f, 1);
      return true;
    }
    if (h.size() >= 80 && !std::memcmp(h.data(), "Speex   ", 8)) {
      uint32_t rate = base::loadLe32(h.data() + 36);
      if (rate != 8000 && rate != 16000) return *why = path + ": Speex is played at 8000 or 16000 Hz", false;
      uint32_t extra = base::loadLe32(h.data() + 76);
      clip->iFormat = 5;
      clip->subFormat = uint16_t((rate == 16000 ? 0x100 : 0x200) | 7);
      Bytes write;
      for (size_t i = 2 + extra; i < packets.size(); ++i) {
        const Bytes& p = packets[i];
        if (write.size() + 2 + p.size() > kWriteData && !write.empty()) {
          clip->writes.push_back(write);
          write.clear();
        }
        le16(write, uint16_t(p.size()));
        write.insert(write.end(), p.begin(), p.end());
      }
      if (!write.empty()) clip->writes.push_back(write);
      return true;
    }
  }
  return *why = path + ": neither a PCM WAV nor Ogg Vorbis nor Ogg Speex", false;
}

int channelOf(const std::vector<InitResponse>& responses) {
  for (const auto& r : responses) {
    if (r.moduleName() != "ClientAudio" || r.record.size() < 40) continue;
    uint32_t mask = base::loadLe32(r.record.data() + 36);
    for (int n = 0; n < 32; ++n)
      if (mask & (1u << n)) return n;
  }
  return -1;
}

bool PlayClip(TestHost& host, const HostOptions& options, const Clip& clip) {
  int channel = channelOf(host.initResponses());
  if (channel < 0) return host.fail("audio: the client announced no ClientAudio channel");
  const uint8_t ch = uint8_t(channel);
  int32_t commands = 0, data = 0;  // credits the host holds
  bool capinfo = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
  // Reads one virtual write of the channel and checks its replies.
  auto readReplies = [&]() {
    int left =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
    if (left <= 0) return host.fail("audio: the client's replies did not come in time");
    ClientCommand c;
    if (!host.waitForVirtualWrite(ch, &c, left)) return false;
    std::vector<Reply> replies;
    if (!parseReplies(c.channelData(), &replies))
      return host.fail("audio: a client packet was cut short or unknown");
    for (const Reply& r : replies) {
      if (r.code == 0x81)
        return host.fail("audio: the client reset device " + std::to_string(r.device) + ", reason " +
                         std::to_string(r.reason));
      if (r.code == 0x82) {
        if (r.device != 1 || r.formats.size() != 1 ||
            r.formats[0] != std::make_pair(clip.iFormat, clip.subFormat))
          return host.fail("audio: the capability answer does not list the clip's format");
        capinfo = true;
        continue;
      }
      if ((r.resource != 1 && r.resource != 2) || r.count == 0)
        return host.fail("audio: an acknowledgement of resource " + std::to_string(r.resource) + " for " +
                         std::to_string(r.count));
      int32_t& pool = r.resource == 1 ? commands : data;
      pool += r.count;
      if (pool > kCredits) return host.fail("audio: the client returned more credits than it has buffers");
    }
    return true;
  };
  if (!host.sendVirtualWrite(ch, initPacket())) return false;
  while (commands < kCredits || data < kCredits)
    if (!readReplies()) return false;
  host.note("audio: INIT returned " + std::to_string(commands) + "+" + std::to_string(data) + " credits");
  Bytes request = capInfoRequest({{clip.iFormat, clip.subFormat}});
  if (!host.sendVirtualWrite(ch, request)) return false;
  --commands, --data;
  while (!capinfo || commands < kCredits || data < kCredits)
    if (!readReplies()) return false;
  host.note("audio: the client plays format " + std::to_string(clip.iFormat) + "/" +
            std::to_string(clip.subFormat));
  std::vector<Bytes> packets{openPacket(clip.iFormat, clip.subFormat, clip.parameter)};
  for (const Bytes& w : clip.writes) packets.push_back(writePacket(w));
  packets.push_back(closePacket());
  for (const Bytes& p : packets) {
    bool variable = p[0] == 3;
    while (commands < 1 || (variable && data < 1))
      if (!readReplies()) return false;
    if (!host.sendVirtualWrite(ch, p)) return false;
    --commands;
    if (variable) --data;
  }
  while (commands < kCredits || data < kCredits)
    if (!readReplies()) return false;
  host.note("audio: " + std::to_string(clip.writes.size()) + " writes played and every credit returned");
  return true;
}

namespace {

bool playFromEnvironment(TestHost& host, const HostOptions& options) {
  const char* path = std::getenv("PORTIVO_TESTHOST_AUDIO");
  const char* as = std::getenv("PORTIVO_TESTHOST_AUDIO_AS");
  if (!path) return host.fail("audio-tone: set PORTIVO_TESTHOST_AUDIO (a WAV, Ogg Vorbis or Ogg Speex file)");
  Clip clip;
  std::string why;
  if (!LoadClip(path, as && std::string(as) == "adpcm", &clip, &why)) return host.fail("audio-tone: " + why);
  HostOptions o = options;
  o.timeoutMs = std::max(o.timeoutMs, 30000);
  if (!host.handshake(o)) return false;
  // A desktop first, and the sound once the client shows its session screen
  // (its redraw request): a session that ends before that ends as a failed
  // launch.
  int desktop = tenvex::ChannelOf(host.initResponses());
  if (desktop < 0) return host.fail("audio-tone: the client offered no graphics channel");
  if (!host.sendVirtualWrite(uint8_t(desktop),
                             tenvex::initCommand(tenvex::kDesktopWidth, tenvex::kDesktopHeight, 4)))
    return false;
  if (!tenvex::WaitForInitAcknowledgement(host)) return false;
  for (const Bytes& p :
       tenvex::desktopPackets(tenvex::kDesktopWidth, tenvex::kDesktopHeight, tenvex::desktopJpeg()))
    if (!host.sendVirtualWrite(uint8_t(desktop), p)) return false;
  std::vector<wiring::RedrawRect> rects;
  if (!wiring::WaitForRedraw(host, &rects, o.timeoutMs))
    return host.fail("audio-tone: the client asked for no redraw: its session screen never showed");
  return PlayClip(host, o, clip) && host.terminate();
}

TESTHOST_SCENARIO("audio-tone",
                  "a desktop, then, once it is shown, PORTIVO_TESTHOST_AUDIO (WAV as PCM, or ADPCM with "
                  "PORTIVO_TESTHOST_AUDIO_AS=adpcm; Ogg "
                  "Vorbis; Ogg Speex) on the audio channel",
                  playFromEnvironment);

}  // namespace

}  // namespace testhost::audio
