/*
 * Plays the host's part for redraw requests and for a seamless session. Waiting for a redraw skips
 * other client commands and decodes the first request that arrives, while the repaint commands are
 * returned as bytes for the caller to send. The seamless script runs a whole session in a fixed
 * order, from the handshake through start, process and window to termination, and is registered as
 * a scenario with its default pause wait.
 */
#include "wiring_host.h"

#include "base/bytes.h"
#include "desktop_host.h"
#include "twi_host.h"

namespace testhost::wiring {

bool ParseRedraw(const ClientCommand& c, std::vector<RedrawRect>* out) {
  out->clear();
  const Bytes& p = c.params;
  if (c.command == 0x40) {
    if (p.size() % 8) return false;
    for (size_t i = 0; i < p.size(); i += 8)
      out->push_back({int16_t(base::loadLe16(&p[i])), int16_t(base::loadLe16(&p[i + 2])),
                      int16_t(base::loadLe16(&p[i + 4])), int16_t(base::loadLe16(&p[i + 6]))});
    // An empty body passes the size test above but holds no rectangle, so it counts as malformed.
    return !out->empty();
  }
  if (c.command == 0x06) {
    if (p.size() % 6) return false;
    for (size_t i = 0; i < p.size(); i += 6) {
      // Two 12-bit values share three bytes, the middle one giving its low half to the first.
      // Bytes 34 12 56 decode to 0x234 and 0x561; values are unsigned, 0 to 4095.
      auto pair = [&](size_t at, int32_t* a, int32_t* b) {
        *a = p[at] | (p[at + 1] & 0xF) << 8;
        *b = p[at + 1] >> 4 | p[at + 2] << 4;
      };
      RedrawRect r{};
      pair(i, &r.left, &r.top);
      pair(i + 3, &r.right, &r.bottom);
      out->push_back(r);
    }
    return !out->empty();
  }
  return false;
}

bool WaitForRedraw(TestHost& host, std::vector<RedrawRect>* out, int timeoutMs) {
  ClientCommand c;
  if (!host.waitFor([](const ClientCommand& x) { return x.command == 0x06 || x.command == 0x40; }, &c, timeoutMs))
    return false;
  if (!ParseRedraw(c, out)) return host.fail("redraw: a malformed request");
  return true;
}

Bytes RepaintCommands(uint32_t sessionWidth, uint8_t slot, int32_t left, int32_t top, uint32_t width,
                      uint32_t height) {
  tenvex::TwWriter w;
  // The source starts 20 pixels before the right edge and is 40 wide, so on an 800-pixel screen it
  // spans 780 to 820 and half of it lies outside.
  w.screenToScreen(int32_t(sessionWidth) - 20, 0, 40, 20, 0, 0);
  w.byte(0xB1).byte(slot).relRect(left, top, width, height);
  w.byte(0xB2).byte(slot);
  return w.take();
}

bool PlaySeamless(TestHost& host, const HostOptions& options, int pauseWaitMs, bool* paused) {
  // Cleared first, so that an early failure leaves it false.
  if (paused) *paused = false;
  if (!host.handshake(options)) return false;
  int ch = twi::channelOf(host.initResponses());
  if (ch < 0) return host.fail("seamless: no TWI module in the init response");
  uint8_t channel = uint8_t(ch);
  auto send = [&](uint8_t type, const Bytes& payload) { return host.sendVirtualWrite(channel, twi::record(type, payload)); };
  twi::Record ack;
  if (!send(1, twi::startPacket(2, 3, 3, 800, 600, 0x1001800)) || !twi::waitForRecord(host, channel, 1, &ack, 5000))
    return host.fail("seamless: the start was not acknowledged");
  // An acknowledgement shorter than four bytes is noted as action -1.
  host.note("seamless: started, action " + std::to_string(ack.payload.size() > 3 ? ack.payload[3] : -1));
  if (!send(27, twi::idPayload(1252)) || !send(2, {}) || !send(58, {})) return false;
  if (!send(64, twi::process(kSeamlessProcessId, "Calculator", "C:\\Apps\\calc.exe", "Calc", 0))) return false;
  twi::Window win{kSeamlessWindowId};
  win.processId = kSeamlessProcessId;
  win.title = "Calculator";
  if (!send(63, twi::windowV2(win))) return false;
  twi::Record pause;
  // A pause that does not come is no reason to stop: both branches go on to terminate the session.
  if (twi::waitForRecord(host, channel, 5, &pause, pauseWaitMs)) {
    host.note("seamless: the client paused");
    if (paused) *paused = true;
    if (!send(3, {})) return false;
  } else {
    host.note("seamless: no pause asked");
  }
  return host.terminate();
}

namespace {
TESTHOST_SCENARIO("seamless", "the seamless agent: start, a process and its window, a pause if the client asks",
                  [](TestHost& host, const HostOptions& options) { return PlaySeamless(host, options); });
}

}  // namespace testhost::wiring
