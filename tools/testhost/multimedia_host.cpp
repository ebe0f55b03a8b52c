// The host's side of the multimedia channel for the test host.

#include "multimedia_host.h"

#include <cstdio>
#include <cstdlib>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>

#include <ogg/ogg.h>
#include <deque>
#include <thread>

#include "base/bytes.h"
#include "desktop_host.h"
#include "hls_media.h"

namespace testhost::multimedia {

namespace {

constexpr size_t kMaxPacket = 1024;  // within what any client accepts

// The length counts its own 8-byte header, so an element without data has length 8 and one with a
// le32 has length 12.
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
// The part before the format block is 64 bytes: three 16-byte ids and four words, with the block's
// size at offset 48. The code that reads type elements back relies on these two offsets.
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
  // Held by reference, so the host must outlive the peer.
  TestHost& host;
  uint8_t channel;
  // One channel write may carry several packets. They queue here in order, and next hands them out
  // one at a time.
  std::deque<Reply> pending;
  // Stops at the first write that fails, so a message cut into several packets may then have gone
  // out in part.
  bool send(uint8_t command, const Bytes& body) {
    for (const Bytes& p : Packets(command, body, kMaxPacket))
      if (!host.sendVirtualWrite(channel, p)) return false;
    return true;
  }
  bool next(Reply* r, const std::string& what) {
    // A write without any packet in it leaves the queue empty and starts another wait, with the
    // full limit again.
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
  // Takes the very next client packet as the answer, so anything else that arrives first fails the
  // check. The ids, the status and three quarters of the requested queue must match: a queue of 40
  // is answered with 30, one of 8 with 6, one of 0 with 0.
  bool createAnswered(uint32_t major, uint32_t minor, uint32_t queue, uint32_t status, const std::string& what) {
    Reply r;
    if (!next(&r, what + " answer")) return false;
    // Length 20 is the 4-byte packet header and four words. The body's size is checked before the
    // words are loaded from it.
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

// Bind and commit: the client answers types 0, 1, 2, 5, 6 and 7 in 68 bytes.
bool bindChannel(Peer& peer) {
  TestHost& host = peer.host;
  if (!peer.send(0, BindBody({{0, le32(20)}, {1, le32(3)}, {2, {}}, {5, {1}}, {6, {1, 1}}, {7, {1}}}))) return false;
  Reply r;
  if (!peer.next(&r, "bind response")) return false;
  // The 68 bytes add up as 4 of packet header, 4 of body head and six elements of 12, 12, 8, 9, 10
  // and 9 bytes. The third byte of the body head is the element count, as BindBody writes it.
  if (r.command != 0x80 || r.length != 68 || r.body.size() < 4 || r.body[2] != 6)
    return host.fail("multimedia: bind answered with command " + std::to_string(r.command) + " of " +
                     std::to_string(r.length) + " bytes");
  const uint32_t types[] = {0, 1, 2, 5, 6, 7};
  const uint32_t sizes[] = {4, 4, 0, 1, 2, 1};
  size_t at = 4;
  uint32_t mask = 0;
  for (size_t i = 0; i < 6; ++i) {
    // Order counts as well as content: element i must have exactly the type and size listed at i.
    // The bound is checked before the two header words are loaded.
    if (at + 8 > r.body.size() || base::loadLe32(r.body.data() + at) != 8 + sizes[i] ||
        base::loadLe32(r.body.data() + at + 4) != types[i])
      return host.fail("multimedia: bind response element " + std::to_string(i) + " is not type " +
                       std::to_string(types[i]));
    if (types[i] == 1) mask = base::loadLe32(r.body.data() + at + 8);
    at += 8 + sizes[i];
  }
  if (!(mask & 1)) return host.fail("multimedia: the client offers no video");
  host.note("multimedia: bind answered in 68 bytes, media mask " + std::to_string(mask));
  // No answer to the commit is read here. If the client sent one, the next reader of the channel
  // would receive it in place of the packet it expects.
  if (!peer.send(1, BindBody({{0, le32(20)}, {5, {1}}}))) return false;

  return true;
}

// The session up to a bound multimedia channel, or none after a failure.
// drawDesktop: the desktop first, so that the session screen shows.
std::optional<Peer> openBoundChannel(TestHost& host, const HostOptions& options, bool drawDesktop = false) {
  int desktop = -1;
  // One of the two calls runs, not both: with drawDesktop set, the handshake is not called from
  // here. The channel lookup below needs the init responses and so comes after.
  if (drawDesktop ? !tenvex::DrawDesktop(host, options, &desktop) : !host.handshake(options)) return std::nullopt;
  int channel = ChannelNamed(host.initResponses(), "DADAZ  ");
  if (channel < 0) {
    host.fail("multimedia: the client opened no DADAZ channel (multimedia off?)");
    return std::nullopt;
  }
  std::optional<Peer> peer(Peer{host, uint8_t(channel), {}});
  if (!bindChannel(*peer)) return std::nullopt;
  return peer;
}

}  // namespace

// Cuts a body into packets with a 4-byte header each, whose size field includes the header.
// maxPacket must be above 4 for the loop to advance, and no more than 65535 to fit that field.
// With 1024, a body of 2400 bytes becomes pieces of 1020, 1020 and 360 bytes.
std::vector<Bytes> Packets(uint8_t command, const Bytes& body, size_t maxPacket) {
  std::vector<Bytes> out;
  size_t at = 0;
  // The body of the loop runs before the test, so an empty body still yields one packet, made of
  // the header alone.
  do {
    size_t n = std::min(body.size() - at, maxPacket - 4);
    Bytes p;
    base::ByteWriter w(p);
    w.le16(uint16_t(n + 4));
    w.u8(command);
    // Flag 1 says that more of the same message follows, and the last piece carries 0. The loops
    // that join client messages rely on the same bit.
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
  // The leading 4 equals the size of this head, the bytes before the first element. The create
  // body has 16 in that place and the transmit and control bodies 12, for their longer heads.
  w.le16(4);
  // The count is a single byte, so a list must stay within 255 elements.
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
  // The count lands at offset 14, after three words and the 16-bit head size. PlayElementLength
  // overwrites it there, so a change of this layout has to be followed in that function.
  w.u8(uint8_t(elements.size()));
  w.u8(0);
  for (const Element& e : elements) element(w, e);
  return b;
}

// Gives 152 bytes: the 64 of the type record and an 88-byte format block with width at 52 and
// height at 56. As an element it is 160 bytes long, the size PlayCsf looks for in the client's
// answer.
Bytes H264Type(uint32_t width, uint32_t height) {
  Bytes vih(88, 0);
  base::storeLe32(vih.data() + 32, 1500000);
  base::storeLe32(vih.data() + 52, width);
  base::storeLe32(vih.data() + 56, height);
  return typeRecord(0x73646976, 0x34363248, true, vih);  // "vids", FourCC H264
}

// The rate and channel count vary with the arguments, while the word at offset 8 stays 16000 for
// all of them.
Bytes AacType(uint32_t rate, uint16_t channels) {
  Bytes wfx(18, 0);
  base::storeLe16(wfx.data(), 0xFF);
  base::storeLe16(wfx.data() + 2, channels);
  base::storeLe32(wfx.data() + 4, rate);
  base::storeLe32(wfx.data() + 8, 16000);
  return typeRecord(0x73647561, 0xFF, false, wfx);  // "auds", raw AAC
}

// Times are in units of 100 ns, and a sample carries its start and its end, not its duration:
// start 400000 with duration 400000 is written as 400000 and 800000.
Bytes TransmitBody(uint32_t major, uint32_t minor, const std::vector<Sample>& samples) {
  Bytes b;
  base::ByteWriter w(b);
  w.le32(major);
  w.le32(minor);
  w.le16(12);
  w.u8(uint8_t(samples.size()));
  w.u8(0);
  for (const Sample& s : samples) {
    // The 40 covers the fields before the data: the length itself, three zero words, two 64-bit
    // times, another zero word and the data size. PlayWebcam expects the same layout from the
    // client.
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

// A marker goes out with the same command as samples and takes a sample's place in the body. The
// word after its length is 1 where TransmitBody writes 0, and it carries a reference id instead of
// times and data.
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

// Packets are appended as they are read, so false can leave the earlier ones in the list. Empty
// data gives true and adds nothing. In 24 bytes with lengths 20 and 4 it finds two packets, the
// second with an empty body.
bool ParseReplies(const Bytes& data, std::vector<Reply>* out) {
  size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 4) return false;
    Reply r;
    r.length = base::loadLe16(data.data() + at);
    r.command = data[at + 2];
    r.flags = data[at + 3];
    // The length includes the header, so less than 4 cannot be right, and a length of 0 would keep
    // the loop at the same place for good. Comparing with what remains also keeps the copy below
    // inside the data.
    if (r.length < 4 || r.length > data.size() - at) return false;
    r.body.assign(data.begin() + long(at + 4), data.begin() + long(at + r.length));
    out->push_back(r);
    at += r.length;
  }
  return true;
}

// Runs two streams, a refused fetch context and the destroys over one channel. Samples, controls
// and destroys are sent without waiting for an answer, so the create answers are what shows that
// the client kept up.
bool PlayBind(TestHost& host, const HostOptions& options) {
  std::optional<Peer> opened = openBoundChannel(host, options);
  if (!opened) return false;
  Peer& peer = *opened;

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

  // A 32-bit id, here 7, and a 64-bit time: 20000000 units of 100 ns are 2 s.
  Bytes seek(12, 0);
  base::storeLe32(seek.data(), 7);
  base::storeLe64(seek.data() + 4, 20000000);
  Bytes position;
  for (uint32_t v : {100u, 80u, 740u, 440u}) {
    Bytes x = le32(v);
    position.insert(position.end(), x.begin(), x.end());
  }
  // Four elements in one message, which the client has to walk in turn. Two of them have no data
  // and so are just their 8-byte headers.
  if (!peer.send(6, ControlBody(1, 1, {{1, {}}, {14, seek}, {6, position}, {0, {}}}))) return false;
  if (!peer.send(6, ControlBody(1, 2, {{4, le32(9)}}))) return false;
  host.note("multimedia: controls sent");

  // A stream the client would fetch itself, at an address that answers
  // nothing: the host keeps it.
  if (!peer.send(2, CreateBody(2, 1, 0, {{1, H264Type(320, 240)}, {5, UrlElement("http://127.0.0.1:9/clip.mp4")}})))
    return false;
  if (!peer.createAnswered(2, 1, 0, 0x80004004, "fetch context")) return false;

  // The refused context (2, 1) is destroyed like the others, so the client also gets a destroy for
  // a context it did not set up.
  if (!peer.send(4, DestroyBody(1, 2)) || !peer.send(4, DestroyBody(1, 1)) || !peer.send(4, DestroyBody(2, 1)))
    return false;
  // The channel is still sound after all that: a new context is answered.
  if (!peer.send(2, CreateBody(3, 1, 8, {{1, H264Type(640, 360)}}))) return false;
  if (!peer.createAnswered(3, 1, 8, 0, "second H.264 context")) return false;
  // Looks at packets that came in the same channel write as the last answer. It does not wait for
  // later ones.
  if (!peer.pending.empty()) return host.fail("multimedia: an unexpected client packet");
  host.note("multimedia: destroyed and created again");
  return host.terminate();
}

// The claimed length and the number of bytes sent are independent, so an element can promise more
// or less than follows it. The matching pair for this type is 160 claimed and 152 sent.
bool PlayElementLength(TestHost& host, const HostOptions& options, const ElementLengthCase& c) {
  std::optional<Peer> opened = openBoundChannel(host, options);
  if (!opened) return false;
  Peer& peer = *opened;
  Bytes data = H264Type(640, 360);
  // Cuts the type short or fills it up with zeros to the number of bytes the case sends.
  data.resize(c.sent, 0);
  Bytes body = CreateBody(6, 1, 8, {});
  body[14] = 1;  // one element, written by hand: its length is the case's
  Bytes header(8);
  base::storeLe32(header.data(), c.claimed);
  base::storeLe32(header.data() + 4, 1);
  body.insert(body.end(), header.begin(), header.end());
  body.insert(body.end(), data.begin(), data.end());
  if (!peer.send(2, body)) return false;
  // A request refused while it is read is answered from a zeroed record: queue 0.
  if (!peer.createAnswered(6, 1, c.status ? 0 : 8, c.status, "element of " + std::to_string(c.claimed) + " bytes"))
    return false;
  // Whatever became of the odd element, the client must still read the next message from its
  // beginning and answer a normal create.
  if (!peer.send(2, CreateBody(3, 1, 8, {{1, H264Type(640, 360)}}))) return false;
  if (!peer.createAnswered(3, 1, 8, 0, "H.264 context after it")) return false;
  if (!peer.send(4, DestroyBody(6, 1)) || !peer.send(4, DestroyBody(3, 1))) return false;
  // The case's own check is optional. It runs after the destroys are sent and before the session
  // ends, while the host can still be used.
  if (c.check && !c.check(host)) return false;
  if (!peer.pending.empty()) return host.fail("multimedia: an unexpected client packet");
  return host.terminate();
}

// Eight zero bytes, then each character widened to 16 bits by a zero high byte, then a 16-bit
// terminator. This suits addresses in plain ASCII: "ab" gives 8 + 4 + 2 = 14 bytes.
Bytes UrlElement(const std::string& url) {
  Bytes b(8, 0);
  for (char c : url) b.insert(b.end(), {uint8_t(c), 0});
  b.insert(b.end(), {0, 0});
  return b;
}

// Checks what the client found out about the address against the expectation, then either plays it
// to its end or starts and stops it. The desktop is drawn first only for playing to the end.
bool PlayCsf(TestHost& host, const HostOptions& options, const CsfExpectation& expect) {
  std::optional<Peer> opened = openBoundChannel(host, options, expect.playToEnd);
  if (!opened) return false;
  Peer& peer = *opened;
  if (!peer.send(2, CreateBody(5, 1, 40, {{1, H264Type(320, 240)}, {5, UrlElement(expect.url)}}))) return false;
  // The extended response, possibly over several packets.
  Bytes body;
  for (;;) {
    Reply r;
    if (!peer.next(&r, "fetch context answer")) return false;
    if (r.command != 0x86) {
      // A plain create answer here means that the client did not take the address. Its status is
      // at offset 8, so 12 bytes must be there before it is read.
      if (r.command == 0x81 && r.body.size() >= 12)
        return host.fail("multimedia: fetch context refused with status " +
                         std::to_string(base::loadLe32(r.body.data() + 8)));
      return host.fail("multimedia: fetch context answered with command " + std::to_string(r.command));
    }
    // Only the packet headers are dropped. The pieces are joined before parsing because an element
    // may be cut by a packet's end.
    body.insert(body.end(), r.body.begin(), r.body.end());
    if (!(r.flags & 1)) break;
  }
  if (body.size() < 20 || base::loadLe32(body.data()) != 5 || base::loadLe32(body.data() + 4) != 1 ||
      base::loadLe32(body.data() + 8) != 0 || base::loadLe32(body.data() + 12) != 0)
    return host.fail("multimedia: the extended response's header is not (5, 1, 0, 0)");
  // The head is 20 bytes: four words, a 16-bit field, the count at 18 and one more byte.
  size_t count = body[18], at = 20;
  // The facts start at their largest values, so that an element missing from the response is not
  // mistaken for one that says 0.
  uint32_t width = UINT32_MAX, height = UINT32_MAX;
  uint64_t duration = UINT64_MAX;
  size_t types = 0;
  for (size_t i = 0; i < count; ++i) {
    if (body.size() - at < 8) return host.fail("multimedia: an extended response element is cut short");
    uint32_t size = base::loadLe32(body.data() + at), type = base::loadLe32(body.data() + at + 4);
    // A size below 8 could not hold the element's own header. Keeping the size within the rest of
    // the body also means that the subtraction at the top of the loop cannot wrap.
    if (size < 8 || size > body.size() - at) return host.fail("multimedia: an element runs past the response");
    const uint8_t* d = body.data() + at + 8;
    // 160 is 8 of element header, 64 of type record and 88 of format block, hence the 64 added to
    // the offsets of width and height. The picture size comes from the first such element, and
    // later ones are just counted.
    if (type == 1 && size == 160) {
      if (++types == 1) width = base::loadLe32(d + 64 + 52), height = base::loadLe32(d + 64 + 56);
    } else if (type == 6 && size == 28) {
      // From 100 ns units to whole seconds, rounded down: 59999999 gives 5.
      duration = base::loadLe64(d + 8) / 10000000u;
    }
    at += size;
  }
  char text[200];
  std::snprintf(text, sizeof text, "multimedia: fetch facts %ux%u, %llu s, %s", width, height,
                static_cast<unsigned long long>(duration), types == 1 ? "sound only" : "picture and sound");
  host.note(text);
  // The element count is compared too: sound with picture has one type element more than sound
  // alone, so 4 instead of 3.
  if (width != expect.width || height != expect.height || duration != expect.durationS ||
      (types == 1) != expect.audioOnly || count != (expect.audioOnly ? 3u : 4u))
    return host.fail(std::string(text) + " differ from what was expected");
  if (expect.playToEnd) {
    // The video's window seen whole, then RUN; the client's player plays
    // the address to its end and says so.
    Bytes clip(20, 0);
    base::storeLe32(clip.data(), 1);
    base::storeLe32(clip.data() + 12, 640);
    base::storeLe32(clip.data() + 16, 480);
    if (!peer.send(6, ControlBody(5, 1, {{7, clip}})) || !peer.send(6, ControlBody(5, 1, {{0, {}}}))) return false;
    // One deadline for the whole wait. next has its own limit for each packet, so without this a
    // client that kept sending other packets could hold the loop open.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    for (;;) {
      if (std::chrono::steady_clock::now() > until)
        return host.fail("multimedia-csf: the client reported no end of stream");
      Reply a;
      if (!peer.next(&a, "end of stream")) return false;
      // The end is an event packet for context 5 with this code at offset 8. Anything else that
      // comes before it is read and dropped.
      if (a.command == 0x82 && a.body.size() >= 12 && base::loadLe32(a.body.data()) == 5 &&
          base::loadLe32(a.body.data() + 8) == 0x00040002)
        break;
    }
    host.note("multimedia-csf: the client reported the end of stream by itself");
    if (!peer.send(4, DestroyBody(5, 1))) return false;
    return host.terminate();
  }
  // Play and stop it as a player's host would, then let it go.
  if (!peer.send(6, ControlBody(5, 1, {{0, {}}}))) return false;
  if (!peer.send(6, ControlBody(5, 1, {{2, {}}}))) return false;
  if (!peer.send(4, DestroyBody(5, 1))) return false;
  // The play, stop and destroy commands have no answers that are waited for, so a fresh context
  // shows that the client is still reading the channel.
  if (!peer.send(2, CreateBody(3, 1, 8, {{1, H264Type(640, 360)}}))) return false;
  if (!peer.createAnswered(3, 1, 8, 0, "H.264 context after the fetch")) return false;
  if (!peer.pending.empty()) return host.fail("multimedia: an unexpected client packet");
  return host.terminate();
}

namespace {

// One Ogg Theora file of the headers and packets, granule positions as a
// Theora stream counts them (keyframes from 1, shifted).
bool writeOgg(const std::string& path, const std::vector<Bytes>& headers, const std::vector<Bytes>& packets,
              uint32_t shift) {
  ogg_stream_state os;
  if (ogg_stream_init(&os, 0x0CA3) != 0) return false;
  std::ofstream out(path, std::ios::binary);
  // With all set, pages are forced out even if they are not full. Otherwise a page is written once
  // the library thinks it large enough, which keeps the page overhead low.
  auto flush = [&](bool all) {
    ogg_page page;
    while (all ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
      out.write(reinterpret_cast<const char*>(page.header), page.header_len);
      out.write(reinterpret_cast<const char*>(page.body), page.body_len);
    }
  };
  int64_t no = 0;
  for (size_t i = 0; i < headers.size(); ++i) {
    ogg_packet op{};
    // The cast is needed for the library's type. It copies the data when the packet goes in and
    // does not write to it.
    op.packet = const_cast<unsigned char*>(headers[i].data());
    op.bytes = long(headers[i].size());
    op.b_o_s = i == 0;
    op.packetno = no++;
    ogg_stream_packetin(&os, &op);
    // The first header must stand alone on the first page, and the flush after the loop makes the
    // frames start on a new page. Ogg readers rely on both to recognise and set up a Theora
    // stream.
    if (i == 0) flush(true);
  }
  flush(true);
  int64_t key = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    const Bytes& p = packets[i];
    // In a Theora frame packet a clear 0x40 bit marks a keyframe. An empty packet repeats the
    // previous frame, so it leaves the key where it was.
    if (!p.empty() && !(p[0] & 0x40)) key = int64_t(i) + 1;
    ogg_packet op{};
    op.packet = const_cast<unsigned char*>(p.data());
    op.bytes = long(p.size());
    op.e_o_s = i + 1 == packets.size();
    // The upper part is the number of the last keyframe, counted from 1, and the lower part the
    // frames since then. With shift 6, a keyframe at index 4 and i = 6, that is (5 << 6) + (7 - 5)
    // = 322.
    op.granulepos = (key << shift) + (int64_t(i) + 1 - key);
    op.packetno = no++;
    ogg_stream_packetin(&os, &op);
    flush(false);
  }
  flush(true);
  ogg_stream_clear(&os);
  // The stream keeps its failed state, so this one test covers a file that did not open as well as
  // an earlier write that failed.
  return bool(out);
}

// Set by PlayHls before it sends any media. Being atomic, it can be read from another thread while
// a scenario runs.
std::atomic<size_t> gFramesAfterSeek{0};

// The highest sample id each stream's acknowledgements named so far.
struct Acks {
  uint32_t video = 0, audio = 0;
  // The latest each stream named (after a flush it may name less).
  uint32_t lastVideo = 0, lastAudio = 0;
  size_t packets = 0;
};
// True means that the packet was an acknowledgement and has been counted, so callers can use the
// result to sort packets. A bad element length gives false, though elements before it have been
// counted by then.
bool readAck(const Reply& r, Acks* acks) {
  if (r.command != 0x87 || r.body.size() < 12) return false;
  uint32_t minor = base::loadLe32(r.body.data() + 4);
  size_t at = 12;
  for (unsigned i = 0; i < r.body[10] && at + 8 <= r.body.size(); ++i) {
    uint32_t len = base::loadLe32(r.body.data() + at), type = base::loadLe32(r.body.data() + at + 4);
    if (len < 8 || at + len > r.body.size()) return false;
    if (type == 13 && len >= 12) {
      uint32_t id = base::loadLe32(r.body.data() + at + 8);
      uint32_t& most = minor == 1 ? acks->video : acks->audio;
      // Minor id 1 is the video stream, and any other id counts as audio. The highest id does not
      // fall when the client starts again after a seek, while the last one may.
      most = std::max(most, id);
      (minor == 1 ? acks->lastVideo : acks->lastAudio) = id;
      ++acks->packets;
    }
    at += len;
  }
  return true;
}

}  // namespace

// Asks the client for its camera, collects the given number of samples and writes them to a file.
// An H.264 path in the expectation selects that codec, otherwise Theora is asked for and put into
// Ogg.
bool PlayWebcam(TestHost& host, const HostOptions& options, const WebcamExpectation& expect) {
  std::optional<Peer> opened = openBoundChannel(host, options, true);
  if (!opened) return false;
  Peer& peer = *opened;
  const bool h264 = !expect.h264Path.empty();
  // {D124B2B1-8968-4AE8-B288-FE16EA34B0CE}: Theora, from the camera device;
  // else H.264.
  Bytes type;
  {
    // The same 64-byte shape that typeRecord gives, but with a zero format id and a block size of
    // 0: the request names a codec and leaves the format to the client's answer.
    base::ByteWriter w(type);
    subtype(w, 0x73646976);
    if (h264)
      subtype(w, 0x34363248);  // "H264"
    else
      guid(w, 0xD124B2B1, 0x8968, 0x4AE8, {0xB2, 0x88, 0xFE, 0x16, 0xEA, 0x34, 0xB0, 0xCE});
    guid(w, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0});
    for (int i = 0; i < 4; ++i) w.le32(0);
  }
  if (!peer.send(2, CreateBody(7, 1, 40, {{3, Bytes(12, 0)}, {1, type}}))) return false;
  Bytes body;
  for (;;) {
    Reply r;
    if (!peer.next(&r, "capture response")) return false;
    if (r.command != 0x86) return host.fail("multimedia: capture answered with command " + std::to_string(r.command));
    body.insert(body.end(), r.body.begin(), r.body.end());
    if (!(r.flags & 1)) break;
  }
  if (body.size() < 20 || base::loadLe32(body.data() + 8) != 0 || body[18] != 2)
    return host.fail("multimedia: the capture response is not status 0 with two elements");
  std::vector<Bytes> headers;
  uint32_t shift = 0;
  if (h264) {
    host.note("multimedia: capture answered with H.264");
  } else {
    // The allocator, then the type whose format block holds the headers.
    size_t at = 20 + base::loadLe32(body.data() + 20);
    // The format block must have at least its 48 fixed bytes here, because the shift and the
    // picture size are read from them.
    if (at + 8 + 64 + 48 > body.size() || base::loadLe32(body.data() + at + 4) != 1)
      return host.fail("multimedia: no type element in the capture response");
    const uint8_t* block = body.data() + at + 8 + 64;
    size_t blockSize = base::loadLe32(body.data() + at + 8 + 48);
    if (at + 8 + 64 + blockSize > body.size()) return host.fail("multimedia: the Theora data runs past the response");
    shift = base::loadLe32(block + 36);
    // The header records follow the fixed 48 bytes. Each has 32 bytes with the data size at offset
    // 4, then the data: a first header of 42 bytes puts the next record at 48 + 32 + 42 = 122.
    size_t h = 48;
    for (int i = 0; i < 3; ++i) {
      if (h + 32 > blockSize) return host.fail("multimedia: a Theora header record is cut short");
      uint32_t n = base::loadLe32(block + h + 4);
      if (h + 32 + n > blockSize) return host.fail("multimedia: a Theora header runs past its data");
      headers.emplace_back(block + h + 32, block + h + 32 + n);
      h += 32 + n;
    }
    host.note("multimedia: capture answered with " + std::to_string(base::loadLe32(block + 12)) + "x" +
              std::to_string(base::loadLe32(block + 16)) + " Theora");
  }
  if (!peer.send(6, ControlBody(7, 1, {{0, {}}}))) return false;
  // Every frame comes as one transmit of one sample.
  std::vector<Bytes> packets;
  // Samples are requested once, by the run command above, and then simply arrive. The pieces of
  // one sample are joined until a packet without the flag for more.
  while (packets.size() < expect.frames) {
    Bytes t;
    for (;;) {
      Reply r;
      if (!peer.next(&r, "webcam sample " + std::to_string(packets.size()))) return false;
      if (r.command != 0x85) return host.fail("multimedia: a webcam sample came as command " + std::to_string(r.command));
      t.insert(t.end(), r.body.begin(), r.body.end());
      if (!(r.flags & 1)) break;
    }
    if (t.size() < 12 + 40 || base::loadLe32(t.data()) != 7 || t[10] != 1)
      return host.fail("multimedia: a webcam transmit is not one sample of context 7");
    // The sample starts at 12 and its data size is at 36 within it, so at 48 of the body. The data
    // begins at 52, and the size must account for all the rest.
    uint32_t count = base::loadLe32(t.data() + 12 + 8 + 28);
    if (52 + size_t(count) != t.size()) return host.fail("multimedia: a webcam sample's size does not match");
    packets.emplace_back(t.begin() + 52, t.end());
  }
  host.note("multimedia: " + std::to_string(packets.size()) + " webcam samples");
  if (h264) {
    // Annex B samples: a key frame's carries SPS, PPS and the IDR slice.
    bool keyed = false;
    std::ofstream out(expect.h264Path, std::ios::binary);
    for (const Bytes& p : packets) {
      std::set<int> types;
      // The three-byte start code is also the tail of the four-byte one, so this finds both. The
      // low five bits of the next byte are the unit type: 7 for SPS, 8 for PPS, 5 for IDR.
      for (size_t i = 0; i + 3 < p.size(); ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) types.insert(p[i + 3] & 0x1f);
      // All three must be in the same sample. Their absence does not fail the scenario, it only
      // leaves out the note below.
      keyed = keyed || (types.count(7) && types.count(8) && types.count(5));
      out.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
    }
    if (!out) return host.fail("multimedia: cannot write the H.264 file");
    if (keyed) host.note("multimedia: SPS, PPS and IDR in one sample");
  } else if (!writeOgg(expect.oggPath, headers, packets, shift)) {
    return host.fail("multimedia: cannot write the Ogg file");
  }
  if (!peer.send(6, ControlBody(7, 1, {{2, {}}}))) return false;
  if (!peer.send(4, DestroyBody(7, 1))) return false;
  return host.terminate();
}

size_t HlsFramesAfterSeek() { return gFramesAfterSeek.load(); }

// Plays the same media twice, the second time moved to 20 s, and checks that acknowledgements
// follow playback and that the client reports the end for both streams. With placements given, it
// moves the video about instead and ends without the seek.
bool PlayHls(TestHost& host, const HostOptions& options, const HlsHooks& hooks) {
  std::filesystem::path dir = hooks.mediaDir;
  // A directory handed in by the caller is left in place, and only one made here is removed at the
  // end.
  bool own = dir.empty();
  if (own) {
    // mkdtemp replaces the X characters in the string itself, so the path is taken from it after
    // the call.
    std::string templ = (std::filesystem::temp_directory_path() / "testhost-hls-XXXXXX").string();
    if (!::mkdtemp(templ.data())) return host.fail("multimedia-hls: no directory for the media");
    dir = templ;
  }
  struct Remove {
    std::filesystem::path p;
    bool on;
    // Runs on any return below, failures included. The form with an error code is used because an
    // exception must not leave a destructor.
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

  // The desktop first, so that the session screen shows and the movie view
  // over it.
  int desktopChannel = -1;
  if (!tenvex::DrawDesktop(host, options, &desktopChannel)) return false;
  int channel = ChannelNamed(host.initResponses(), "DADAZ  ");
  if (channel < 0) return host.fail("multimedia-hls: the client opened no DADAZ channel (multimedia off?)");
  Peer peer{host, uint8_t(channel), {}};
  // bindChannel does not fit here: this bind leaves out types 2 and 6, so the answer is not held
  // to 68 bytes and just its command is checked.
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

  // Each sample is a transmit of its own, in the order of the packet list, with the shift added to
  // its time. A shift of 200000000 moves a sample at 0 to 20 s.
  auto sendAll = [&](int64_t shift) {
    for (const media::Packet& k : packets)
      if (!peer.send(5, TransmitBody(1, k.video ? 1 : 2, {{k.data, k.pts + shift, k.duration}}))) return false;
    return true;
  };
  // The two streams belong to one player, so each control is sent to both, video first.
  auto control = [&](uint32_t type, const Bytes& data) {
    return peer.send(6, ControlBody(1, 1, {{type, data}})) && peer.send(6, ControlBody(1, 2, {{type, data}}));
  };
  auto markers = [&](uint32_t ref) { return peer.send(5, MarkerBody(1, 1, ref)) && peer.send(5, MarkerBody(1, 2, ref)); };
  // The acknowledgements until both streams reached the given ids.
  Acks acks;
  // Compares the highest ids so far, so it returns at once if they were reached earlier. A bound
  // of 0 means not to wait for that stream.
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

  // The client's packets read on while the predicate waits.
  auto readOnUntil = [&](const std::function<bool()>& ready, const char* what) {
    // A hook that is not set means that there is nothing to wait for.
    if (!ready) return true;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > until) return host.fail(std::string("multimedia-hls: ") + what);
      // Packets that came along with an earlier answer are still queued and have to be counted
      // before new input is read.
      for (const Reply& a : peer.pending) readAck(a, &acks);
      peer.pending.clear();
      // Whatever comes next; the taps of the drive come on other channels.
      ClientCommand c;
      // The short wait brings the loop back to the predicate even when the client is silent.
      // Peer::next would block for much longer and does not hand over commands of other channels.
      if (!host.inputWaiting(100)) continue;
      if (!host.waitFor([](const ClientCommand&) { return true; }, &c)) return false;
      // Commands of other channels are taken and dropped here, and so are packets on this one that
      // are not acknowledgements. A caller that needs one of those must not wait for it through
      // this function.
      if (!c.isVirtualWrite() || c.channel() != peer.channel) continue;
      std::vector<Reply> replies;
      if (!ParseReplies(c.channelData(), &replies)) return host.fail("multimedia: a client packet cut short");
      for (const Reply& a : replies) readAck(a, &acks);
    }
    return true;
  };
  // The video's window is seen whole: one clipping rectangle of 640 x 480.
  Bytes clip(20, 0);
  base::storeLe32(clip.data(), 1);
  base::storeLe32(clip.data() + 12, 640);
  base::storeLe32(clip.data() + 16, 480);
  auto place = [&](const HlsPlacement& p) {
    for (const auto& [type, data] : p.controls)
      if (!control(type, data)) return false;
    return true;
  };
  // The window is placed before RUN and before the first sample, so the video has its place when
  // playback starts.
  if (hooks.placements.empty() ? !control(7, clip) : !place(hooks.placements[0])) return false;
  if (!control(0, {})) return false;  // RUN, deferred to the preroll
  if (!sendAll(0)) return false;
  if (!hooks.placements.empty()) {
    for (size_t i = 0; i < hooks.placements.size(); ++i) {
      // The first placement was sent before RUN, so only the later ones are sent here, each after
      // the one before it was seen.
      if (i > 0 && !place(hooks.placements[i])) return false;
      if (!readOnUntil(hooks.placements[i].seen, "a placement was not seen in time")) return false;
      host.note("multimedia-hls: placement " + std::to_string(i + 1) + " seen");
    }
    if (!peer.send(4, DestroyBody(1, 2)) || !peer.send(4, DestroyBody(1, 1))) return false;
    return host.terminate();
  }
  host.note("multimedia-hls: " + std::to_string(videos) + " video and " + std::to_string(audios) +
            " audio samples sent");
  // As the player plays: the first acknowledgements name early samples,
  // later ones more. The writer holds the last segment until the end of
  // stream, so playback (and with it the acknowledgements) stops short of
  // the whole.
  if (!ackedUpTo(1, 1, "as playback begins")) return false;
  // A copy, because the next wait goes on changing acks and the note compares the two states.
  Acks first = acks;
  // With every audio sample named at the very start, acknowledgements would show arrival and not
  // playback.
  if (first.audio >= audios)
    return host.fail("multimedia-hls: the first acknowledgement already named every audio sample");
  // Half of the audio is enough to show progress: with 431 samples it waits for id 215. Video is
  // not waited for.
  if (!ackedUpTo(0, uint32_t(audios / 2), "as playback goes on")) return false;
  host.note("multimedia-hls: acknowledgements followed playback (audio " + std::to_string(first.audio) + ", then " +
            std::to_string(acks.audio) + " of " + std::to_string(audios) + ")");

  // Seek to 20 s: the markers, a new run, the media again from there.
  Bytes seek(12, 0);
  base::storeLe32(seek.data(), 21);
  base::storeLe64(seek.data() + 4, 200000000);
  // The order matters: the seek, then the markers with the same id 21 that separate old samples
  // from new ones, then RUN on both streams.
  if (!control(14, seek) || !markers(21) || !control(0, {})) return false;
  if (!sendAll(200000000)) return false;
  // The end of stream and its markers follow the last sample, so that nothing is sent behind the
  // announced end.
  if (!control(4, le32(22)) || !markers(22)) return false;
  host.note("multimedia-hls: seek, media and end of stream sent");
  // The player reaches the playlist's end and the client says so for both
  // streams, with no further command.
  std::set<uint32_t> ended;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
  while (ended.size() < 2) {
    if (std::chrono::steady_clock::now() > until)
      return host.fail("multimedia-hls: the client reported no end of stream");
    Reply a;
    if (!peer.next(&a, "end of stream")) return false;
    if (readAck(a, &acks)) continue;
    if (a.command == 0x82 && a.body.size() >= 12 && base::loadLe32(a.body.data()) == 1 &&
        base::loadLe32(a.body.data() + 8) == 0x00040002)
      ended.insert(base::loadLe32(a.body.data() + 4));
  }
  host.note("multimedia-hls: the client reported the end of stream by itself");
  if (hooks.afterEndOfStream && !hooks.afterEndOfStream(host)) return false;
  // Reading goes on during this wait, so acknowledgements that arrive before the destroy are still
  // counted for the last note.
  if (!readOnUntil(hooks.beforeDestroy, "the wait before the destroy ran out")) return false;
  if (!peer.send(4, DestroyBody(1, 2)) || !peer.send(4, DestroyBody(1, 1))) return false;
  host.note("multimedia-hls: destroyed");
  if (!readOnUntil(hooks.beforeTerminate, "the wait before the end ran out")) return false;
  // The sent numbers are doubled because the media went out twice. The ids named last are shown,
  // not the highest, so the values after the seek are the ones seen.
  host.note("multimedia-hls: last acknowledged video " + std::to_string(acks.lastVideo) + ", audio " +
            std::to_string(acks.lastAudio) + "; sent video " + std::to_string(2 * videos) + ", audio " +
            std::to_string(2 * audios));
  return host.terminate();
}

namespace {
// The frame count and the file from the environment (TESTHOST_WEBCAM_FRAMES
// and fileVariable): Ogg for Theora, else the H.264 samples.
bool PlayWebcamFromEnvironment(TestHost& host, const HostOptions& options, const char* name, const char* fileVariable,
                               bool h264) {
  const char* frames = std::getenv("TESTHOST_WEBCAM_FRAMES");
  const char* file = std::getenv(fileVariable);
  if (!frames || !file)
    return host.fail(std::string(name) + ": set TESTHOST_WEBCAM_FRAMES and " + fileVariable);
  WebcamExpectation e;
  // Text that does not start with a number gives 0, and PlayWebcam then waits for no samples at
  // all.
  e.frames = size_t(std::strtoul(frames, nullptr, 10));
  (h264 ? e.h264Path : e.oggPath) = file;
  return PlayWebcam(host, options, e);
}
TESTHOST_SCENARIO("webcam-capture",
                  "a Theora capture context played until TESTHOST_WEBCAM_FRAMES samples came, written to "
                  "TESTHOST_WEBCAM_OGG",
                  [](TestHost& host, const HostOptions& options) {
                    return PlayWebcamFromEnvironment(host, options, "webcam-capture", "TESTHOST_WEBCAM_OGG", false);
                  });
TESTHOST_SCENARIO("webcam-capture-h264",
                  "an H.264 capture context played until TESTHOST_WEBCAM_FRAMES samples came, written one after "
                  "another to TESTHOST_WEBCAM_H264",
                  [](TestHost& host, const HostOptions& options) {
                    return PlayWebcamFromEnvironment(host, options, "webcam-capture-h264", "TESTHOST_WEBCAM_H264", true);
                  });

// The address and the facts come from the environment (TESTHOST_CSF_URL,
// TESTHOST_CSF_FACTS "width height seconds audio-only").
bool PlayCsfFromEnvironment(TestHost& host, const HostOptions& options) {
  const char* url = std::getenv("TESTHOST_CSF_URL");
  const char* facts = std::getenv("TESTHOST_CSF_FACTS");
  CsfExpectation e;
  unsigned w = 0, h = 0, audio = 0;
  unsigned long long d = 0;
  // All four numbers must be there, as in "320 240 10 0" for a 10 s clip with picture. The tests
  // for null come first, so sscanf is not reached without a string.
  if (!url || !facts || std::sscanf(facts, "%u %u %llu %u", &w, &h, &d, &audio) != 4)
    return host.fail("multimedia-csf: set TESTHOST_CSF_URL and TESTHOST_CSF_FACTS");
  e.url = url;
  e.width = w;
  e.height = h;
  e.durationS = d;
  e.audioOnly = audio != 0;
  const char* play = std::getenv("TESTHOST_CSF_PLAY");
  // Exactly "1" turns this on. Unset or any other value gives the short play and stop.
  e.playToEnd = play && std::string(play) == "1";
  return PlayCsf(host, options, e);
}
TESTHOST_SCENARIO("multimedia-csf",
                  "a fetch context for TESTHOST_CSF_URL whose extended response must carry TESTHOST_CSF_FACTS; "
                  "with TESTHOST_CSF_PLAY=1 played over the desktop until the client reports its end",
                  PlayCsfFromEnvironment);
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
