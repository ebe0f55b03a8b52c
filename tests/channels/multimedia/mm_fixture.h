/*
 * Runs the real driver between a fake transport below and recording handlers above. Channel loads
 * the driver against gWdLink; open makes it ask wdQuery for its channel and collect queueWrite
 * from wdSet, after which poll sends queued packets into gWd.written, where drain picks them up.
 * In the other direction the body builders, packet and split produce bytes for arrive, and the
 * manager passes the parsed result to a RecordingHandler. The fake's state is a set of inline
 * globals, one instance for the whole test program, so a test resets gWd before it opens a
 * channel.
 */
#pragma once
// The multimedia channel's tests: a winstation driver that records every
// packet the poll hands it (and can refuse them), the driver opened through
// its link against it, and host packets built the way the host builds them.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "channels/multimedia/mm_vd.h"
#include "engine/core/driver_sections.h"
#include "engine/core/status.h"

namespace mmtest {

using Bytes = std::vector<uint8_t>;

// The channel number and limits are handed over while the driver opens, so changing them
// afterwards has no effect on what it already took. The refusal code is read on every write and
// can be switched at any time.
struct FakeWd {
  int16_t channel = 7;
  uint16_t maxWrite = 2049;     // maximum write; the driver keeps one less
  uint16_t maxVcData = 0;       // class 16's answer; 0: not asked for
  int32_t refuse = 0;           // non-zero: every write is refused with it
  std::vector<Bytes> written;   // each packet the poll sent
  int statusCalls = 0;
};
inline FakeWd gWd;

inline int32_t queueWrite(void* wd, uint16_t channel, const void* sections, uint16_t count, int) {
  EXPECT_EQ(wd, &gWd);
  EXPECT_EQ(channel, uint16_t(gWd.channel));
  EXPECT_EQ(count, 1);
  // A refused packet is not recorded, so written holds just the packets that were accepted.
  if (gWd.refuse) return gWd.refuse;
  // Matches the layout of the single section the driver passes. The bytes are copied below, so
  // they can be examined after the call.
  struct Section {
    uint32_t length;
    const uint8_t* data;
  };
  auto* s = static_cast<const Section*>(sections);
  gWd.written.emplace_back(s->data, s->data + s->length);
  return 0;
}
inline int32_t wdQuery(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  // Class 33 looks the channel up by name, which must match with its two trailing spaces. Class 16
  // fills two 16-bit values, the second being the configured limit. Other classes leave the buffer
  // untouched and still report success.
  if (info->infoClass == 33) {
    auto* q = static_cast<VdChannelQuery*>(info->buffer);
    EXPECT_STREQ(q->name, "DADAZ  ");
    q->number = gWd.channel;
  } else if (info->infoClass == 16) {
    auto* b = static_cast<uint8_t*>(info->buffer);
    base::storeLe16(b, 0);
    base::storeLe16(b + 2, gWd.maxVcData);
  }
  return 0;
}
inline int32_t wdSet(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  // The driver has to bring the channel number it got from class 33. It receives the write
  // function, its context and the maximum size in the same record.
  if (info->infoClass == 10) {
    auto* h = static_cast<VdWriteHookRecord*>(info->buffer);
    EXPECT_EQ(h->channel, uint16_t(gWd.channel));
    h->wdContext = &gWd;
    h->maxOutBufSize = gWd.maxWrite;
    h->queueWrite = queueWrite;
  }
  return 0;
}
inline int32_t wdNone(void*, void*, void*) { return 0; }
// The position is the contract: slot 6 answers queries and slot 7 takes settings, while the rest
// do nothing and return 0.
inline DllProc gWdProcs[8] = {wdNone, wdNone, wdNone, wdNone, wdNone, wdNone, wdQuery, wdSet};
inline DllLink gWdLink{};

// Shared by all tests, so one that changes it has to restore the 1.
inline int32_t gSwitch = 1;
inline int32_t multimediaSwitch() { return gSwitch; }
inline const QuavaHostQueries kQueries{multimediaSwitch};
inline int32_t statusProc(void*, int32_t status) {
  EXPECT_EQ(status, 0);
  ++gWd.statusCalls;
  return 0;
}

// The driver through its link, as the engine loads and opens it.
class Channel {
 public:
  // Loads and links but does not open, which leaves room to adjust gWd or open_ before open is
  // called.
  Channel() {
    gWdLink.ProcCount = 8;
    gWdLink.pProcedures = gWdProcs;
    Quava_setHostQueries(&kQueries);
    EXPECT_EQ(QuavaLoad(&link_, nullptr), 0);
    open_.winstation = &gWdLink;
    open_.statusProc = statusProc;
  }
  ~Channel() {
    // Closes only what was opened: after a failed open the close procedure is not called.
    if (opened_) proc(3, data(), nullptr);
  }
  int32_t open() {
    uint16_t size = 0;
    int32_t rc = proc(2, data(), &open_, &size);
    opened_ = rc == 0;
    return rc;
  }
  void* data() const { return link_.pData; }
  // Goes through the loaded procedure table by index; this class uses 2 to open, 3 to close and 5
  // to poll.
  int32_t proc(int index, void* a, void* b, void* c = nullptr) { return link_.pProcedures[index](a, b, c); }
  int32_t poll() { return proc(5, data(), nullptr); }
  MmvdInstance* inst() const { return static_cast<MmvdInstance*>(static_cast<VdDriverRecord*>(data())->instance); }
  // The size is passed as 16 bits, so a packet must stay below 65536 bytes.
  void arrive(const Bytes& packet) { MMVD_RXPDataArrival(data(), nullptr, packet.data(), uint16_t(packet.size())); }
  // Polls until the queue is empty; the packets sent, in order.
  std::vector<Bytes> drain() {
    size_t from = gWd.written.size();
    // Polls at least once even with an empty queue. It stops early when poll returns anything
    // other than MMVD_NOTHING_TO_DO, and the bound of 10000 ends the loop if the queue does not
    // shrink.
    for (int i = 0; i < 10000 && poll() == MMVD_NOTHING_TO_DO && queued() > 0;) ++i;
    return std::vector<Bytes>(gWd.written.begin() + long(from), gWd.written.end());
  }
  size_t queued() const {
    auto* q = COrvSessionManager_GetOutboundQueue(inst()->sessionManager);
    return q ? q->size() : 0;
  }
  QuavaSessionManager* manager() const { return inst()->sessionManager->manager; }
  VdOpenBlock open_{};

 private:
  DllLink link_{};
  bool opened_ = false;
};

// Host packets.
inline Bytes packet(uint8_t command, const Bytes& body, uint8_t flags = 0) {
  Bytes p;
  base::ByteWriter w(p);
  w.le16(uint16_t(body.size() + 4));
  w.u8(command);
  w.u8(flags);
  w.bytes(body.data(), body.size());
  return p;
}
// A command body cut into packets at the given body offsets.
inline std::vector<Bytes> split(uint8_t command, const Bytes& body, std::vector<size_t> cuts) {
  std::vector<Bytes> out;
  size_t from = 0;
  cuts.push_back(body.size());
  for (size_t i = 0; i < cuts.size(); ++i) {
    Bytes part(body.begin() + long(from), body.begin() + long(cuts[i]));
    out.push_back(packet(command, part, i + 1 < cuts.size() ? kMmvdMorePackets : 0));
    from = cuts[i];
  }
  return out;
}
// Appends to the body. The length includes the 8 bytes of length and type, so an element without
// data has length 8.
inline void element(Bytes& b, uint32_t type, const Bytes& data) {
  base::ByteWriter w(b);
  w.le32(uint32_t(data.size() + 8));
  w.le32(type);
  w.bytes(data.data(), data.size());
}
inline Bytes le32(uint32_t v) {
  Bytes b(4);
  base::storeLe32(b.data(), v);
  return b;
}
inline Bytes bindBody(const std::vector<std::pair<uint32_t, Bytes>>& elements) {
  Bytes b;
  base::ByteWriter w(b);
  // This value equals the offset at which the elements begin: 4 here, 16 in createBody and 12 in
  // transmitBody and controlBody. The count after it is one byte, so at most 255 elements can be
  // described.
  w.le16(4);
  w.u8(uint8_t(elements.size()));
  w.u8(0);
  for (const auto& [type, data] : elements) element(b, type, data);
  return b;
}
// A TYPE property: major, subtype, format type, then the format block.
inline Bytes typeProperty(const _DADAZ_GUID& major, const _DADAZ_GUID& sub, const _DADAZ_GUID& format,
                          const Bytes& block, uint32_t declared = UINT32_MAX) {
  _DADAZ_MEDIA_PROPERTY_TYPE t;
  t.MajorMediaType = major;
  t.MinorMediaType = sub;
  t.MediaFormatType = format;
  t.MediaFormatByteCount = declared == UINT32_MAX ? uint32_t(block.size()) : declared;
  Bytes b(64);
  nuxi_out_DADAZ_MEDIA_PROPERTY_TYPE(t, b.data());
  b.insert(b.end(), block.begin(), block.end());
  return b;
}
// Comes to 152 bytes, the 64-byte record and an 88-byte block; fields not set here stay zero.
inline Bytes h264Type() {
  Bytes vih(88, 0);
  base::storeLe32(vih.data() + 32, 2000000);
  base::storeLe32(vih.data() + 52, 640);
  base::storeLe32(vih.data() + 56, 360);
  return typeProperty(kDadazMajorVideo, DadazSubtype(DadazFourCC('H', '2', '6', '4')), kDadazFormatVideoInfo, vih);
}
inline Bytes aacType() {
  Bytes wfx(18, 0);
  base::storeLe16(wfx.data(), 0xFF);
  base::storeLe16(wfx.data() + 2, 2);
  base::storeLe32(wfx.data() + 4, 48000);
  base::storeLe32(wfx.data() + 8, 16000);
  return typeProperty(kDadazMajorAudio, DadazSubtype(0xFF), kDadazFormatWaveEx, wfx);
}
inline Bytes createBody(uint32_t major, uint32_t minor, uint32_t queue,
                        const std::vector<std::pair<uint32_t, Bytes>>& elements) {
  Bytes b;
  base::ByteWriter w(b);
  w.le32(major);
  w.le32(minor);
  w.le32(queue);
  w.le16(16);
  w.u8(uint8_t(elements.size()));
  w.u8(0);
  for (const auto& [type, data] : elements) element(b, type, data);
  return b;
}
// Transmit: {type 0, sample record with data} or {type 1, reference}.
struct Sample {
  uint32_t type = 0;
  Bytes data;
  uint32_t reference = 0;
  int64_t start = 0;
};
inline Bytes transmitBody(uint32_t major, uint32_t minor, const std::vector<Sample>& samples) {
  Bytes b;
  base::ByteWriter w(b);
  w.le32(major);
  w.le32(minor);
  w.le16(12);
  w.u8(uint8_t(samples.size()));
  w.u8(0);
  for (const Sample& s : samples) {
    if (s.type == 0) {
      _DADAZ_MEDIA_SAMPLE m;
      m.StartTime = s.start;
      // The stop time is a fixed 400000 after the start, so a start of 10 ends at 400010.
      m.StopTime = s.start + 400000;
      // Taken from the data, so an empty sample is a valid 32-byte record announcing zero bytes.
      m.ByteCount = uint32_t(s.data.size());
      Bytes rec(32);
      nuxi_out_DADAZ_MEDIA_SAMPLE(m, rec.data());
      rec.insert(rec.end(), s.data.begin(), s.data.end());
      element(b, 0, rec);
    } else if (s.type == 1) {
      element(b, 1, le32(s.reference));
    } else {
      element(b, s.type, s.data);
    }
  }
  return b;
}
inline Bytes controlBody(uint32_t major, uint32_t minor, const std::vector<std::pair<uint32_t, Bytes>>& elements) {
  Bytes b;
  base::ByteWriter w(b);
  w.le32(major);
  w.le32(minor);
  w.le16(12);
  w.u8(uint8_t(elements.size()));
  w.u8(0);
  for (const auto& [type, data] : elements) element(b, type, data);
  return b;
}
// Twelve bytes without padding: the reference in the first 4, the time in the next 8.
inline Bytes seekData(int32_t ref, uint64_t time) {
  Bytes b(12);
  base::storeLe32(b.data(), uint32_t(ref));
  base::storeLe64(b.data() + 4, time);
  return b;
}

// A rendered context's handler that keeps what reaches it.
struct RecordingHandler : ContextHandler {
  struct Command {
    uint32_t minor, command;
    Bytes data;
  };
  std::vector<Command> commands;
  std::vector<std::pair<uint32_t, Bytes>> samples;  // minor, data
  std::vector<uint32_t> references;
  std::vector<uint32_t> streamsAdded, streamsDestroyed;
  int32_t seekAnswer = 0;
  void addStream(const MmaStrmContext& c, const _DADAZ_MEDIA_PROPERTY_TYPE*, const std::vector<uint8_t>*,
                 const _DADAZ_MEDIA_PROPERTY_ALLOCATOR*) override {
    streamsAdded.push_back(c.MinorContextId);
  }
  int32_t destroyStream(uint32_t minor) override {
    streamsDestroyed.push_back(minor);
    return 0;
  }
  int32_t controlStream(uint32_t minor, uint32_t command, const MmaControlData* d) override {
    // Data is copied because only a pointer is passed in. A null pointer is recorded as empty
    // bytes and so looks the same as a zero-length one.
    commands.push_back({minor, command, d ? Bytes(d->bytes, d->bytes + d->size) : Bytes{}});
    // The configured answer applies to seeks alone; other commands succeed whatever it is set to.
    return command == CMD_SEEK ? seekAnswer : 0;
  }
  // Takes over the sample record and lets it go, so its times are not available to the tests.
  int32_t processSample(uint32_t minor, std::unique_ptr<_DADAZ_MEDIA_SAMPLE>, std::vector<uint8_t> data) override {
    samples.emplace_back(minor, std::move(data));
    return 0;
  }
  int32_t processSampleReference(uint32_t, uint32_t ref) override {
    references.push_back(ref);
    return 0;
  }
};

// Installs a recording handler maker; the last handler made is kept.
struct RecordingFactory {
  std::shared_ptr<RecordingHandler> last;
  RecordingFactory() {
    ContextHandlerFactory::setQuavaHandlerMaker([this](const MmaStrmContext& c, auto*, auto*, auto*, uint32_t) {
      last = std::make_shared<RecordingHandler>();
      // The stream that causes the handler to be made is noted here; addStream records those that
      // join later.
      last->streamsAdded.push_back(c.MinorContextId);
      return last;
    });
  }
  ~RecordingFactory() { ContextHandlerFactory::setQuavaHandlerMaker(nullptr); }
};

// A 20-byte create-context response: {major, minor, status, queue}.
struct CreateResponse {
  uint32_t major = 0, minor = 0, status = 0, queue = 0;
};
// Checks the size, the length field, command 0x81 and zero flags before it writes anything, so on
// false the caller's record is unchanged.
inline bool parseCreateResponse(const Bytes& p, CreateResponse* r) {
  if (p.size() != 20 || base::loadLe16(p.data()) != 20 || p[2] != 0x81 || p[3] != 0) return false;
  *r = {base::loadLe32(p.data() + 4), base::loadLe32(p.data() + 8), base::loadLe32(p.data() + 12),
        base::loadLe32(p.data() + 16)};
  return true;
}

}  // namespace mmtest
