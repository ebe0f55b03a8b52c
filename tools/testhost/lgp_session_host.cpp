#include "lgp_session_host.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "lgp_host.h"
#include "mtvc_host.h"

namespace testhost::lgp {

namespace {

constexpr uint8_t kPower = 9;  // a 512-pixel square covers the desktop
constexpr uint16_t kPiece = 64, kPieceRows = 48;

std::string hex(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

// A line for each back-channel message of a datagram the client sent.
std::string describe(const Bytes& d) {
  if (d.size() <= 8) return {};
  if (d[0] == 5) return "display: touch gesture update " + std::to_string(unsigned(d[2]) << 8 | d[3]);
  if (d[0] != 2) return "display: message kind " + std::to_string(d[0]) + " (" + std::to_string(d.size()) + " bytes)";
  uint8_t category = d[6], code = d[7] & 0x7F;
  if (category == 0 && d.size() >= 12) {
    unsigned x = unsigned(d[8]) << 8 | d[9], y = unsigned(d[10]) << 8 | d[11];
    std::string line = "display: mouse code " + std::to_string(code) + " at " + std::to_string(x) + "," + std::to_string(y);
    // A wheel step carries its signed delta as the third value.
    if (code == 3 && d.size() >= 13) line += " delta " + std::to_string(int(int8_t(d[12])));
    return line;
  }
  if (category == 1 && d.size() >= 12) {
    unsigned key = unsigned(d[10]) << 8 | d[11];
    return std::string("display: key ") + ((code & 0x0F) == 1 ? "down " : "up ") + hex(key);
  }
  return "display: message category " + std::to_string(category) + " code " + std::to_string(code);
}

}  // namespace

RgbImage LgpDesktop() {
  static const uint8_t palette[7][3] = {{24, 64, 120}, {200, 60, 40}, {40, 160, 80}, {230, 210, 60},
                                        {120, 40, 160}, {30, 190, 200}, {250, 250, 250}};
  RgbImage image;
  image.width = kLgpDesktopWidth;
  image.height = kLgpDesktopHeight;
  image.rgb.resize(size_t(image.width) * image.height * 3);
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* c = palette[(x / 40 + (y / 30) * 3) % 7];
      uint8_t* p = &image.rgb[(size_t(y) * image.width + x) * 3];
      bool line = x == y || x == y + 80;
      p[0] = line ? 0 : c[0];
      p[1] = line ? 0 : c[1];
      p[2] = line ? 0 : c[2];
    }
  return image;
}

bool PlayLgpDesktop(TestHost& host, const HostOptions& options, int holdMs, bool again,
                    const std::atomic<bool>* endNow) {
  if (!host.handshake(options)) return false;
  int channel = ChannelNamed(host.initResponses(), "ORVLGP");
  if (channel < 0) return host.fail("display: the client opened no ORVLGP channel");
  host.note("display: ORVLGP on " + std::to_string(channel));

  DisplayHost display;
  std::string why;
  if (!display.start(&why)) return host.fail("display: " + why);

  if (!host.sendVirtualWrite(uint8_t(channel), StartRequest())) return false;
  ClientCommand c;
  if (!host.waitForVirtualWrite(uint8_t(channel), &c, options.timeoutMs))
    return host.fail("display: no handshake block from the client");
  Bytes block = c.channelData();
  if (block.size() != 128 || block[4] != 0x98 || block[5] != 0x47)
    return host.fail("display: the client's block is not a handshake block (" + std::to_string(block.size()) + " bytes)");
  host.note("display: the client's block received");

  const uint8_t flags = 1;  // touch input allowed
  if (!host.sendVirtualWrite(uint8_t(channel),
                             HostBlock(kLgpDesktopWidth, kLgpDesktopHeight, kPower, display.port(), flags, 0)))
    return false;
  if (!display.waitFor([](const Bytes& b) { return b.size() == 2; }, 0,
                       std::chrono::milliseconds(options.timeoutMs)))
    return host.fail("display: the client sent nothing over UDP");
  if (!display.send({1, 0})) return host.fail("display: the start could not be sent");
  if (!host.waitForVirtualWrite(uint8_t(channel), &c, options.timeoutMs))
    return host.fail("display: the client did not echo the block");
  Bytes echo = c.channelData();
  if (echo.size() != 128 || echo[3] != 1) return host.fail("display: the echo is not the phase 1 block");
  host.note("display: phase 0 echoed");
  if (!host.sendVirtualWrite(uint8_t(channel),
                             HostBlock(kLgpDesktopWidth, kLgpDesktopHeight, kPower, display.port(), flags, 1)))
    return false;

  // The desktop in lossless pieces of one frame, then the pulse of the next,
  // which presents it. Each datagram carries one record. Datagrams may be
  // lost on a real network, so a streaming host sends the whole desktop
  // with each presentation.
  RgbImage desktop = LgpDesktop();
  uint16_t sequence = 1;
  uint8_t pulse = 1;
  auto sendDesktop = [&]() -> bool {
    for (uint16_t y = 0; y < kLgpDesktopHeight; y = uint16_t(y + kPieceRows))
      for (uint16_t x = 0; x < kLgpDesktopWidth; x = uint16_t(x + kPiece)) {
        Bytes record = ZRawRecord(pulse, {x, y, kPiece, kPieceRows}, desktop.crop(x, y, kPiece, kPieceRows));
        if (record.size() > 1400) return host.fail("display: a piece does not fit a datagram");
        if (!display.send(Datagram(sequence++, record))) return host.fail("display: a piece could not be sent");
      }
    pulse = uint8_t(pulse + 1);
    if (!display.send(Datagram(sequence++, PulseRecord(pulse)))) return host.fail("display: no pulse sent");
    return true;
  };
  if (!sendDesktop()) return false;
  host.note("display: desktop sent");
  if (!again) {
    // Sent once: the client has shown it when it has signalled the pulse
    // (signals follow the frame's upload) and then sent a keep-alive of a
    // connection that shows frames (three bytes, the last 0xFE; a frame
    // held until then is shown before it).
    const uint16_t pulseSequence = uint16_t(sequence - 1);
    auto isSignal = [pulseSequence](const Bytes& b) {
      return b.size() == 5 && b[4] == 0x80 && uint16_t(b[0] << 8 | b[1]) == pulseSequence;
    };
    if (!display.waitFor(isSignal, 0, std::chrono::milliseconds(options.timeoutMs)))
      return host.fail("display: the client did not signal the desktop's pulse");
    std::vector<Bytes> so = display.received();
    size_t after = 0;
    for (size_t i = 0; i < so.size(); ++i)
      if (isSignal(so[i])) after = i + 1;
    if (!display.waitFor([](const Bytes& b) { return b.size() == 3 && b[2] == 0xFE; }, after,
                         std::chrono::milliseconds(options.timeoutMs)))
      return host.fail("display: the client did not resume showing frames");
    host.note("display: desktop shown");
  }

  // Input comes back as back-channel messages until the client is quiet.
  // Meanwhile the host sends and presents the screen again every half
  // second, as a host streaming its desktop does (the view may be laid out
  // again after its first frame).
  size_t seen = display.received().size();
  auto quietSince = std::chrono::steady_clock::now();
  int touch = ChannelNamed(host.initResponses(), "ORVMTCH");
  bool touchOn = false;
  for (;;) {
    auto next = display.waitFor([](const Bytes& b) { return b.size() > 8; }, seen, std::chrono::milliseconds(500));
    if (!next) {
      if (std::chrono::steady_clock::now() - quietSince >= std::chrono::milliseconds(holdMs)) break;
      if (endNow && endNow->load()) break;
      if (again && !sendDesktop()) return false;
      continue;
    }
    quietSince = std::chrono::steady_clock::now();
    std::vector<Bytes> all = display.received();
    // Once the client's input comes (its session shown), the multi-touch
    // channel is switched on: the client captures touches from then on and
    // they go to the display connection.
    if (!touchOn && touch >= 0) {
      if (!host.sendVirtualWrite(uint8_t(touch), mtvc::BindRequest({})) ||
          !host.sendVirtualWrite(uint8_t(touch), mtvc::Enable()))
        return false;
      host.note("display: multi-touch enabled");
      touchOn = true;
    }
    for (; seen < all.size(); ++seen) {
      std::string line = describe(all[seen]);
      if (!line.empty()) {
        host.note(line);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
      }
    }
  }
  host.note("display: the client is quiet");
  return host.terminate();
}

namespace {
TESTHOST_SCENARIO("lgp-desktop",
                  "the desktop over the UDP display protocol (handshake on ORVLGP, records over UDP), then a line "
                  "per input message the client sends back",
                  [](TestHost& host, const HostOptions& options) { return PlayLgpDesktop(host, options); });
}

}  // namespace testhost::lgp
