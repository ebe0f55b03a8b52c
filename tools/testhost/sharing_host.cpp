/*
 * Plays a seamless session as the host and then answers launch requests from a list of results.
 * The setup is strictly ordered: display, seamless agent, first window, its pixels, then the
 * control channel's bind. After that a single loop reads client commands and sorts them by
 * channel: seamless records can end the session, control packets consume the next result. A
 * separate helper searches the client's init responses for a program name.
 */
#include "sharing_host.h"

#include <cstdio>

#include "base/bytes.h"
#include "ctl_host.h"
#include "desktop_host.h"
#include "tenvex_host.h"
#include "twi_host.h"

namespace testhost::sharing {

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kWidth = 800, kHeight = 600;

// Announces a process and then its window, in that order because the window record refers to the
// process by pid. The title is the program without a leading '#' and then without surrounding
// quotes, so #"Notes" becomes Notes; a name of one character is left alone.
bool showWindow(TestHost& host, uint8_t twi, uint32_t pid, uint32_t id, const std::string& program) {
  std::string name = program;
  if (name.size() > 1 && name[0] == '#') name.erase(0, 1);
  if (name.size() > 1 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  twi::Window w{id};
  w.processId = pid;
  w.title = name;
  if (!host.sendVirtualWrite(twi, twi::record(64, twi::process(pid, name, "C:\\Apps\\" + name + ".exe", "#" + name, 0))) ||
      !host.sendVirtualWrite(twi, twi::record(63, twi::windowV2(w))))
    return false;
  char line[128];
  std::snprintf(line, sizeof line, "sharing: window %x of %s shown", unsigned(id), program.c_str());
  host.note(line);
  return true;
}

}  // namespace

bool PlaySeamlessSharing(TestHost& host, const HostOptions& options, const std::vector<uint32_t>& results) {
  if (!host.handshake(options)) return false;
  int twiChannel = twi::channelOf(host.initResponses());
  int graphics = tenvex::ChannelOf(host.initResponses());
  int ctl = ChannelNamed(host.initResponses(), "ORVCTL ");
  if (twiChannel < 0 || graphics < 0 || ctl < 0)
    return host.fail("sharing: the client opened no TWI, graphics or ORVCTL channel");
  uint8_t twi = uint8_t(twiChannel);
  // The display before the agent, as on a real host.
  if (!host.sendVirtualWrite(uint8_t(graphics), tenvex::initCommand(kWidth, kHeight, 4))) return false;
  Bytes reply;
  // The emptiness test must come before reply[0] is read. The seamless start waits until this
  // acknowledgement has arrived.
  if (!tenvex::WaitForClientPacket(host, &reply, 5000) || reply.empty() || reply[0] != 21)
    return host.fail("sharing: the display's init was not acknowledged");
  twi::Record ack;
  if (!host.sendVirtualWrite(twi, twi::record(1, twi::startPacket(2, 3, 3, kWidth, kHeight, 0x1001800))) ||
      !twi::waitForRecord(host, twi, 1, &ack, 5000))
    return host.fail("sharing: the seamless start was not acknowledged");
  if (!host.sendVirtualWrite(twi, twi::record(27, twi::idPayload(1252))) || !host.sendVirtualWrite(twi, twi::record(2, {})) ||
      !showWindow(host, twi, kFirstProcess, kFirstWindow, "#Calculator") ||
      !host.sendVirtualWrite(twi, twi::record(58, {})))
    return false;
  tenvex::TwWriter w;
  w.fill(0x000000, 0, 0, kWidth, kHeight).fill(0x305090, 10, 20, 400, 30).fill(0xE8E8E8, 10, 50, 400, 270);
  w.endOfFrame();
  if (!host.sendVirtualWrite(uint8_t(graphics), w.take())) return false;
  if (!ctl::BindControlChannel(host, ctl)) return false;
  host.note("sharing: ready");

  // answered indexes the next result and advances on every request; started advances only on a
  // result of 0, so failed launches leave no gap in the process and window numbers.
  size_t answered = 0, started = 0;
  for (;;) {
    ClientCommand c;
    // Once every result is given, a quiet client has nothing more to ask.
    if (!host.readClientCommand(&c, answered < results.size() ? 60000 : 20000)) {
      host.note("sharing: the client left");
      return true;
    }
    if (!c.isVirtualWrite()) continue;
    if (c.channel() == twi) {
      std::vector<twi::Record> records;
      if (!twi::parseRecords(c.channelData(), &records)) return host.fail("sharing: a seamless record was cut short");
      for (const twi::Record& r : records)
        if (r.type == 51) {
          host.note("sharing: the client logged off");
          return host.terminate();
        }
      continue;
    }
    if (c.channel() != uint8_t(ctl)) continue;
    std::vector<ctl::ClientPacket> packets;
    if (!ctl::SplitPackets(c.channelData(), &packets)) return host.fail("sharing: a control packet was cut short");
    for (const ctl::ClientPacket& p : packets) {
      if (p.command != 3) continue;
      ctl::LaunchRequest request;
      if (!ctl::ReadLaunchRequest(p.payload, &request)) return host.fail("sharing: a malformed launch request");
      // Checked before the index is used, so a surplus request fails the scenario instead of
      // reading past the list.
      if (answered == results.size()) return host.fail("sharing: a launch request past the last result");
      uint32_t result = results[answered++];
      if (!host.sendVirtualWrite(uint8_t(ctl), ctl::LaunchResult(result))) return false;
      host.note("sharing: launch request " + request.program + " answered " + std::to_string(result));
      if (result == 0) {
        ++started;
        // started was already raised, so the first success gets process 6101 and window 0x30020,
        // leaving the base numbers to the calculator. With results {0, 5} the second request gets
        // an answer but no window.
        if (!showWindow(host, twi, kFirstProcess + uint32_t(started), kFirstWindow + 0x10 * uint32_t(started),
                        request.program))
          return false;
      }
    }
  }
}

// An empty text matches any class 0 record of at least 106 bytes. The wide form puts a zero after
// each char, which equals UTF-16LE for ASCII text.
bool UiRecordHolds(const std::vector<InitResponse>& responses, const std::string& text) {
  std::string wide;
  for (char c : text) wide += std::string{c, '\0'};
  for (const InitResponse& r : responses) {
    // A copy, because the unscrambling below writes in place and the caller's records are const.
    Bytes b = r.record;
    // The minimum size keeps the fixed reads at 44, 45, 70 and 72 in bounds.
    if (r.moduleClass() != 0 || b.size() < 106) continue;
    // Scrambled texts: each byte was XORed with the seed and the scrambled
    // byte before it (0xA5 before the first).
    if (b[44]) {
      size_t start = base::loadLe16(b.data() + 70), n = base::loadLe16(b.data() + 72);
      // Comparing n with the room left after start, once start is known to fit, avoids an unsigned
      // wrap in the subtraction.
      if (start > b.size() || n > b.size() - start) continue;
      uint8_t prev = 0xA5;
      for (size_t i = start; i < start + n; ++i) {
        // Saved before it is overwritten, since the next byte is chained to the scrambled value,
        // not the plain one. With seed 0x10 a first byte 0xF4 gives 0xF4 ^ 0x10 ^ 0xA5 = 0x41,
        // 'A', and 0xF4 is carried on.
        uint8_t scrambled = b[i];
        b[i] = uint8_t(b[i] ^ b[45] ^ prev);
        prev = scrambled;
      }
    }
    std::string all(b.begin(), b.end());
    if (all.find(text) != std::string::npos || all.find(wide) != std::string::npos) return true;
  }
  return false;
}

namespace {
TESTHOST_SCENARIO("seamless-sharing",
                  "a seamless session that takes launches into it: the first launch request started (0), the "
                  "second failed (5)",
                  [](TestHost& host, const HostOptions& options) { return PlaySeamlessSharing(host, options, {0, 5}); });
}

}  // namespace testhost::sharing
