#include "compress_host.h"

#include <algorithm>
#include <cstring>

#include "wd/compress/v3.h"
#include "wd/compress/wd_compress.h"

namespace testhost {

namespace {

constexpr uint32_t kReducerInputPower = 11;
constexpr uint32_t kHostBufferLength2 = 5000;

uint16_t u16(const std::vector<uint8_t>& v, size_t at) { return uint16_t(v[at] | v[at + 1] << 8); }

// Sets the flags of capability block 2 inside a framed-less INIT_REQUEST
// command (0x00, u16 length, protocol version, capability list).
void setCompressionFlags(std::vector<uint8_t>& request, uint16_t flags) {
  if (request.size() < 8) return;
  size_t list = 4, count = request[list + 1];
  size_t at = list + u16(request, list + 2);
  for (size_t i = 0; i < count && at + 4 <= request.size(); ++i) {
    uint16_t len = u16(request, at), id = u16(request, at + 2);
    if (len < 4) return;
    if (id == 2 && len >= 6 && at + 6 <= request.size()) {
      request[at + 4] = uint8_t(flags);
      request[at + 5] = uint8_t(flags >> 8);
      return;
    }
    at += len;
  }
}

// Writes the powers into the winstation driver's record of INIT_CONNECT.
void setConnectPowers(std::vector<uint8_t>& connect, uint8_t c2h, uint8_t h2c) {
  size_t at = 0;
  while (at + 3 <= connect.size()) {
    size_t len = u16(connect, at + 1);
    size_t rec = at + 3;
    if (rec + len > connect.size()) return;
    if (len >= 28 && connect[rec + 3] == 2) {
      connect[rec + 26] = c2h;
      connect[rec + 27] = h2c;
    }
    at = rec + len;
  }
}

class CompressionLayer : public StreamLayer {
 public:
  CompressionLayer(const CompressionTerms& t, uint32_t maxPacket) : t_(t), maxPacket_(std::max<uint32_t>(maxPacket, 64)) {
    if (t_.version == 3) {
      V3SendSessionInit(&v3out_, t_.powerHostToClient, kHostBufferLength2, true);
      V3ExpandSessionInit(&v3in_, t_.powerClientToHost ? t_.powerClientToHost : 15, kHostBufferLength2);
    } else {
      redMem_.assign(ReducerQuerySize(t_.version, t_.powerHostToClient, kReducerInputPower), 0);
      ReducerInit(t_.version, &redRing_, t_.powerHostToClient, kReducerInputPower, redMem_.data(), maxPacket_);
      // Version 1: a packet must expand within the client's 2^power ring.
      if (t_.version == 1) redRing_.WL = std::min(redRing_.WL, redRing_.WB + (1u << t_.powerHostToClient));
      if (t_.powerClientToHost) {
        expMem_.assign(ExpanderQuerySize(t_.version, t_.powerClientToHost), 0);
        ExpanderInit(t_.version, &expRing_, t_.powerClientToHost, expMem_.data(), 0);
      }
    }
  }

  bool outgoing(TestHost& host, std::vector<uint8_t>& body, std::string* error) override {
    std::vector<std::vector<uint8_t>> packets;
    if (!(t_.version == 3 ? reduceV3(body, &packets, error) : reduceV12(body, &packets, error))) return false;
    for (size_t i = 0; i + 1 < packets.size(); ++i)
      if (!host.sendFrameBody(packets[i])) return (*error = "sending a compressed packet: " + host.error()), false;
    body = packets.empty() ? std::vector<uint8_t>{} : std::move(packets.back());
    return true;
  }

  bool incoming(TestHost&, std::vector<uint8_t>& body, std::string* error) override {
    std::vector<uint8_t> plain;
    if (t_.version == 3) {
      uint32_t count = 0;
      if (!ExpandPacket(&v3in_, body.data(), uint32_t(body.size()), slabs_, kV3SlabListSize, &count))
        return (*error = "the client's version-3 packet does not expand"), false;
      for (uint32_t i = 0; i < count; ++i) plain.insert(plain.end(), slabs_[i].data, slabs_[i].data + slabs_[i].length);
    } else if (t_.powerClientToHost) {
      if (ExpanderExpand(t_.version, body.data(), uint32_t(body.size()), &expRing_) == kExpandFailed)
        return (*error = "the client's packet does not expand"), false;
      uint8_t *a = nullptr, *b = nullptr;
      uint32_t al = 0, bl = 0;
      int n = ExpanderGetOutput(&expRing_, &a, &al, &b, &bl);
      if (n >= 1) plain.insert(plain.end(), a, a + al);
      if (n >= 2) plain.insert(plain.end(), b, b + bl);
    } else {
      return true;
    }
    body = std::move(plain);
    return true;
  }

 private:
  bool reduceV12(const std::vector<uint8_t>& in, std::vector<std::vector<uint8_t>>* out, std::string* error) {
    std::vector<uint8_t> buf(maxPacket_);
    size_t fed = 0, done = 0;
    while (done < in.size()) {
      while (fed < in.size() && redRing_.WR < redRing_.WL) redRing_.memory[redRing_.WR++ & redRing_.mask] = in[fed++];
      uint32_t before = redRing_.WB;
      WdReduceOutput o{buf.data(), uint16_t(maxPacket_), 0};
      ReducerReduce(t_.version, &redRing_, &o);
      if (redRing_.WB == before) return (*error = "the host's reducer made no progress"), false;
      done += redRing_.WB - before;
      out->emplace_back(buf.begin(), buf.begin() + o.byteCount);
    }
    return true;
  }

  bool reduceV3(const std::vector<uint8_t>& in, std::vector<std::vector<uint8_t>>* out, std::string* error) {
    // Virtual writes become parts of their channels, everything else the
    // command stream.
    std::vector<V3PendingWrite> writes;
    size_t commandsFrom = 0, i = 0;
    auto flushCommands = [&](size_t upTo) {
      if (upTo > commandsFrom)
        writes.push_back({kV3ChannelCommands, in.data() + commandsFrom, uint32_t(upTo - commandsFrom), 0, 0});
    };
    while (i < in.size()) {
      int code = CommandLengthCode(in[i]);
      if (code < 0) break;
      size_t header = code == 0xFF ? 2 : code == 0xFE ? 3 : 1;
      if (i + header > in.size()) break;
      size_t len = code == 0xFF ? in[i + 1] : code == 0xFE ? size_t(u16(in, i + 1)) : size_t(code);
      if (i + header + len > in.size()) break;
      if (in[i] >= 0x2F && in[i] <= 0x31 && len >= 1 && in[i + header] < 60) {
        flushCommands(i);
        writes.push_back({in[i + header], in.data() + i + header + 1, uint32_t(len - 1), 0, 0});
        commandsFrom = i + header + len;
      }
      i += header + len;
    }
    flushCommands(in.size());
    std::vector<uint8_t> buf(maxPacket_);
    auto allSent = [&] {
      return std::all_of(writes.begin(), writes.end(), [](const V3PendingWrite& w) { return w.sent >= w.length; });
    };
    do {
      uint32_t consumed = 0, length = 0;
      if (!FillPacketWithVirtualWrites(&v3out_, writes, buf.data(), maxPacket_, &consumed, &length))
        return (*error = "the host's version-3 packet could not be made"), false;
      if (consumed == 0 && !allSent() && length == 0) return (*error = "the host's packet maker made no progress"), false;
      out->emplace_back(buf.begin(), buf.begin() + length);
    } while (!allSent());
    return true;
  }

  CompressionTerms t_;
  uint32_t maxPacket_;
  std::vector<uint8_t> redMem_, expMem_;
  WdRing redRing_, expRing_;
  V3SendSession v3out_;
  V3ExpandSession v3in_;
  V3Slab slabs_[kV3SlabListSize];
};

}  // namespace

uint16_t CompressionFlags(uint8_t version) { return version == 3 ? 0x4 : version == 2 ? 0x2 : 0; }

std::vector<Step> CompressedHandshakeSteps(const HostOptions& options) {
  std::vector<Step> steps = HandshakeSteps(options);
  if (options.compressionVersion)
    for (Step& s : steps)
      if (s.kind == Step::SendInitRequest) setCompressionFlags(s.bytes, CompressionFlags(options.compressionVersion));
  return steps;
}

bool CompressedHandshake(TestHost& host, const HostOptions& options, CompressionTerms* terms,
                         const CompressionTerms* answer) {
  std::vector<Step> steps = CompressedHandshakeSteps(options);
  auto connect = std::find_if(steps.begin(), steps.end(), [](const Step& s) { return s.kind == Step::SendInitConnect; });
  if (connect == steps.end()) return host.fail("the handshake has no INIT_CONNECT step");
  if (!host.runSteps(std::vector<Step>(steps.begin(), connect), options)) return false;
  CompressionTerms t;
  t.version = options.compressionVersion;
  for (const InitResponse& r : host.initResponses()) {
    if (r.moduleClass() != 2 || r.record.size() < 82) continue;
    t.powerClientToHost = r.record[76];
    t.powerHostToClient = r.record[77];
    t.clientVersion = u16(r.record, 80);
  }
  if (t.version && t.clientVersion != t.version)
    return host.fail("the client chose compression version " + std::to_string(t.clientVersion) + ", offered " +
                     std::to_string(t.version));
  if (answer && answer->powerHostToClient) t.powerHostToClient = answer->powerHostToClient;
  if (answer && answer->powerClientToHost) t.powerClientToHost = answer->powerClientToHost;
  if (!t.version || !t.powerHostToClient) t.powerHostToClient = t.powerClientToHost = 0;
  setConnectPowers(connect->bytes, t.powerClientToHost, t.powerHostToClient);
  if (!host.runSteps(std::vector<Step>(connect, steps.end()), options)) return false;
  if (t.powerHostToClient) {
    host.addLayer(MakeCompressionLayer(t));
    host.note("compression version " + std::to_string(t.version) + ", powers " + std::to_string(t.powerHostToClient) +
              " (host to client) and " + std::to_string(t.powerClientToHost) + " (client to host)");
  }
  if (terms) *terms = t;
  return true;
}

std::unique_ptr<StreamLayer> MakeCompressionLayer(const CompressionTerms& terms, uint32_t maxPacket) {
  return std::make_unique<CompressionLayer>(terms, maxPacket);
}

namespace {

// A session compressed both ways: a virtual write on channel 3, then terminate.
bool compressedSession(TestHost& host, HostOptions options, uint8_t version) {
  options.compressionVersion = version;
  if (!CompressedHandshake(host, options)) return false;
  std::vector<uint8_t> data(1500);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t("compressed session "[i % 19]);
  return host.sendVirtualWrite(3, data) && host.terminate();
}

TESTHOST_SCENARIO("compressed-v1", "handshake with compression version 1, a virtual write, terminate",
                  [](TestHost& h, const HostOptions& o) { return compressedSession(h, o, 1); });
TESTHOST_SCENARIO("compressed-v2", "handshake with compression version 2, a virtual write, terminate",
                  [](TestHost& h, const HostOptions& o) { return compressedSession(h, o, 2); });
TESTHOST_SCENARIO("compressed-v3", "handshake with compression version 3, a virtual write, terminate",
                  [](TestHost& h, const HostOptions& o) { return compressedSession(h, o, 3); });

}  // namespace

}  // namespace testhost
