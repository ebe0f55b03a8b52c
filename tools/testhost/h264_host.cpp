// The host's H.264 screen updates for the test host and the "h264-video"
// scenario (the stream named by PORTIVO_TESTHOST_H264, its size by
// PORTIVO_TESTHOST_H264_SIZE as WxH, held PORTIVO_TESTHOST_H264_HOLD_MS
// after the last frame, one second unless set).

#include "h264_host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "desktop_host.h"
#include "tenvex_host.h"

namespace testhost::tenvex {

std::vector<Bytes> SplitAccessUnits(const Bytes& s) {
  // Start codes and the NAL unit headers after them.
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  std::vector<Bytes> units;
  Bytes current;
  bool hasSlice = false;
  for (size_t n = 0; n < starts.size(); ++n) {
    size_t begin = starts[n], end = n + 1 < starts.size() ? starts[n + 1] : s.size();
    size_t header = begin + (s[begin + 2] == 1 ? 3 : 4);
    if (header >= end) continue;
    uint8_t type = s[header] & 0x1F;
    bool slice = type == 1 || type == 5;
    // first_mb_in_slice is ue(v): 0 is the single bit 1.
    bool firstSlice = slice && header + 1 < end && (s[header + 1] & 0x80);
    bool opens = (type == 6 || type == 7 || type == 8 || type == 9) || firstSlice;
    if (opens && hasSlice) {
      units.push_back(std::move(current));
      current.clear();
      hasSlice = false;
    }
    current.insert(current.end(), s.begin() + ptrdiff_t(begin), s.begin() + ptrdiff_t(end));
    hasSlice = hasSlice || slice;
  }
  if (!current.empty()) units.push_back(std::move(current));
  return units;
}

std::vector<Bytes> H264FramePackets(const Bytes& au, uint32_t width, uint32_t height, size_t pieceBytes) {
  std::vector<Bytes> packets;
  size_t at = 0;
  do {
    size_t n = std::min(pieceBytes, au.size() - at);
    TwWriter w;
    if (at == 0)
      w.byte(0xC2).u32(uint32_t(au.size())).byte(0x30).u16(0).u16(0).u16(uint16_t(width)).u16(uint16_t(height));
    else
      w.byte(0xC3);
    w.varint(uint32_t(n)).raw(Bytes(au.begin() + ptrdiff_t(at), au.begin() + ptrdiff_t(at + n)));
    packets.push_back(w.take());
    at += n;
  } while (at < au.size());
  return packets;
}

bool PlayH264Video(TestHost& host, const HostOptions& options, const H264Video& video) {
  if (!host.handshake(options)) return false;
  int channel = ChannelOf(host.initResponses());
  if (channel < 0) return host.fail("tenvex: the client offered no vdtw30 module");
  // Presentation mode 2: the host draws the session as H.264 frames.
  if (!host.sendVirtualWrite(uint8_t(channel), initCommand(video.width, video.height, 0, 2))) return false;
  Bytes reply;
  if (!WaitForClientPacket(host, &reply, 2000) || reply.empty() || reply[0] != 21)
    host.note("tenvex: no init acknowledgement seen");
  // Each picture ends its frame, as a host's screen update does: the client
  // shows the session once a frame has been flushed to its screen.
  for (const Bytes& au : video.accessUnits) {
    for (const Bytes& p : H264FramePackets(au, video.width, video.height))
      if (!host.sendVirtualWrite(uint8_t(channel), p)) return false;
    TwWriter end;
    if (!host.sendVirtualWrite(uint8_t(channel), end.endOfFrame().take())) return false;
  }
  host.note("h264: " + std::to_string(video.accessUnits.size()) + " frames sent");
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
  if (!video.shown) std::this_thread::sleep_for(std::chrono::milliseconds(video.holdMs));
  while (video.shown && !video.shown()) {
    if (std::chrono::steady_clock::now() > until) {
      host.note("h264: the client did not show every frame in time");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return host.terminate();
}

namespace {

bool playFromEnvironment(TestHost& host, const HostOptions& options) {
  const char* path = std::getenv("PORTIVO_TESTHOST_H264");
  const char* size = std::getenv("PORTIVO_TESTHOST_H264_SIZE");
  H264Video video;
  if (!path || !size || std::sscanf(size, "%ux%u", &video.width, &video.height) != 2)
    return host.fail("h264-video: set PORTIVO_TESTHOST_H264 (stream) and PORTIVO_TESTHOST_H264_SIZE (WxH)");
  std::ifstream in(path, std::ios::binary);
  Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  video.accessUnits = SplitAccessUnits(stream);
  // How long the pictures stay up before the session ends (a person looking).
  if (const char* hold = std::getenv("PORTIVO_TESTHOST_H264_HOLD_MS")) video.holdMs = std::atoi(hold);
  if (video.accessUnits.empty()) return host.fail(std::string("h264-video: no access units in ") + path);
  return PlayH264Video(host, options, video);
}

TESTHOST_SCENARIO("h264-video", "a Tenvex session drawn as H.264 frames of a byte stream file", playFromEnvironment);

}  // namespace

}  // namespace testhost::tenvex
