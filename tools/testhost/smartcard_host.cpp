// The host's side of the smart-card channel "VOZOVOR".

#include "smartcard_host.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "base/bytes.h"
#include "testhost_lib.h"

namespace testhost::scard {

namespace {

// Overwrites two bytes in place; the buffer must already reach at + 2.
void put16(Bytes& b, size_t at, uint16_t v) { base::storeLe16(b.data() + at, v); }
// A field past the end reads as 0 instead of failing, so a caller that must tell a short packet
// from a zero value checks the size itself.
uint16_t get16(const Bytes& b, size_t at) { return at + 2 <= b.size() ? base::loadLe16(b.data() + at) : 0; }
uint32_t get32(const Bytes& b, size_t at) { return at + 4 <= b.size() ? base::loadLe32(b.data() + at) : 0; }
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

}  // namespace

Bytes Le32(uint32_t v) {
  Bytes b(4);
  base::storeLe32(b.data(), v);
  return b;
}

// Lays out an 8-byte header (total size, command, the offset 8 of the first block, block count)
// and then the blocks. Types 2, 1 and 3 together take 12 + 8 + 8 bytes, so that packet is 36 bytes
// long.
Bytes Bind(uint8_t command, const std::vector<Cap>& caps) {
  Bytes b(8, 0);
  b[2] = command;
  put16(b, 4, 8);
  b[6] = uint8_t(caps.size());
  for (const Cap& c : caps) {
    // The known types take their own size whatever the length field says.
    bool known = c.type >= 1 && c.type <= 3;
    uint16_t size = c.type == 2 ? 12 : 8;
    // The bytes reserved and the length written can differ on purpose: a known type keeps its
    // natural size while its length field carries c.length, which lets a caller send a block whose
    // stated length is false. An unknown type really gets c.length bytes, or 8 when that is zero.
    Bytes block(known || !c.length ? size : c.length, 0);
    put16(block, 0, c.length ? c.length : size);
    block[2] = c.type;
    if (c.type == 1) put16(block, 4, uint16_t(c.a));
    if (c.type == 2) {
      block[4] = uint8_t(c.a);
      Bytes d = Le32(c.b);
      std::copy(d.begin(), d.end(), block.begin() + 8);
    }
    if (c.type == 3) {
      Bytes d = Le32(c.a);
      std::copy(d.begin(), d.end(), block.begin() + 4);
    }
    append(b, block);
  }
  // Written last, when the blocks' total is known.
  put16(b, 0, uint16_t(b.size()));
  return b;
}

// The fields start at packet offset 4, so offsets embedded in them must count this header too. The
// size is patched in at the end.
Bytes Request(uint8_t command, uint8_t flags, const Bytes& fields) {
  Bytes b{0, 0, command, flags};
  append(b, fields);
  put16(b, 0, uint16_t(b.size()));
  return b;
}

Bytes EstablishContext(uint32_t scope) { return Request(5, 0, Le32(scope)); }
Bytes ReleaseContext(uint32_t context) { return Request(6, 0, Le32(context)); }
Bytes ListReaders(uint32_t context, uint8_t flags) {
  Bytes f = Le32(context);
  append(f, {0, 0, 0, 0});
  return Request(19, flags, f);
}
// The name sits at packet offset 20: header 4, context 4, the offset and length pair 4, share 4,
// protocols 4. Its length includes the closing zero and is kept in one byte here, so a name may
// have at most 254 characters.
Bytes Connect(uint32_t context, const std::string& reader, uint32_t share, uint32_t protocols) {
  Bytes f = Le32(context);
  append(f, {20, 0, uint8_t(reader.size() + 1), 0});
  append(f, Le32(share));
  append(f, Le32(protocols));
  append(f, Bytes(reader.begin(), reader.end()));
  f.push_back(0);
  return Request(21, 0, f);
}
Bytes Status(uint32_t card, uint8_t flags) { return Request(24, flags, Le32(card)); }
Bytes BeginTransaction(uint32_t card) { return Request(25, 0, Le32(card)); }
Bytes EndTransaction(uint32_t card, uint32_t disposition) {
  Bytes f = Le32(card);
  append(f, Le32(disposition));
  return Request(26, 0, f);
}
Bytes Disconnect(uint32_t card, uint32_t disposition) {
  Bytes f = Le32(card);
  append(f, Le32(disposition));
  return Request(23, 0, f);
}
// Two offset and length pairs follow the card: 24 and 8 for the protocol structure (protocol, then
// its own size 8), 32 and the APDU's size for the APDU itself. Adding a field before either part
// means changing these offsets.
Bytes Transmit(uint32_t card, uint32_t protocol, const Bytes& apdu, uint32_t receiveLength) {
  Bytes f = Le32(card);
  append(f, {24, 0, 8, 0, 32, 0, uint8_t(apdu.size()), uint8_t(apdu.size() >> 8), 0, 0, 0, 0});
  append(f, Le32(receiveLength));
  append(f, Le32(protocol));
  append(f, Le32(8));
  append(f, apdu);
  return Request(28, 0, f);
}

std::string Hex(const Bytes& b) {
  std::string s;
  char t[4];
  for (uint8_t c : b) {
    std::snprintf(t, sizeof t, "%02X", c);
    s += t;
  }
  return s;
}
// Whatever is not a hex digit is dropped and an odd last digit is ignored, so "00 A4 4" gives 00
// A4. Letters a to f inside words count as digits too.
Bytes FromHex(const std::string& s) {
  Bytes b;
  std::string digits;
  for (char c : s)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) b.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return b;
}

// Returns the next packet that is not an event (0x82 or 0x83). Events are noted, and collected if
// events is not null, so they can arrive between a request and its reply without disturbing the
// exchange. Each event starts the timeout afresh: it limits one wait, not the whole call.
bool NextReply(TestHost& host, int channel, Bytes* out, std::vector<Bytes>* events, int timeoutMs) {
  for (;;) {
    ClientCommand c;
    if (!host.waitForVirtualWrite(uint8_t(channel), &c, timeoutMs)) return false;
    Bytes data = c.channelData();
    if (data.size() >= 3 && (data[2] == 0x82 || data[2] == 0x83)) {
      host.note("smartcard: event " + Hex(data));
      if (events) events->push_back(data);
      continue;
    }
    *out = data;
    return true;
  }
}

namespace {

// One request and its reply, which must carry `code`.
bool exchange(TestHost& host, int channel, const Bytes& request, uint8_t code, Bytes* reply,
              std::vector<std::string>* log, const char* what) {
  if (!host.sendVirtualWrite(uint8_t(channel), request)) return false;
  if (!NextReply(host, channel, reply)) return host.fail(std::string("smartcard: no reply to ") + what);
  // Only the framing is checked: code, size field and room for the result at offset 4. Whether
  // that result means success is left to the caller.
  if (reply->size() < 8 || (*reply)[2] != code || get16(*reply, 0) != reply->size())
    return host.fail(std::string("smartcard: bad reply to ") + what + ": " + Hex(*reply));
  if (log) log->push_back(std::string(what) + " " + Hex(*reply));
  return true;
}

}  // namespace

bool BindAndCommit(TestHost& host, int channel, uint16_t* readers, uint32_t* codePage) {
  if (!host.sendVirtualWrite(uint8_t(channel), Bind(0, {{2, 1, 0}, {1}, {3, 3}}))) return false;
  Bytes r;
  // The blocks are expected in the order they were offered: type 2 at 8 with the code page at 8 +
  // 8 = 16, type 1 at 20 with the reader count at 24. Both values go back to the client in the
  // commit.
  if (!NextReply(host, channel, &r) || r.size() != 36 || r[2] != 0x80 || r[6] != 3)
    return host.fail("smartcard: bad bind response " + Hex(r));
  *codePage = get32(r, 16);
  *readers = get16(r, 24);
  host.note("smartcard: bind response " + Hex(r));
  if (!host.sendVirtualWrite(uint8_t(channel), Bind(1, {{2, 1, *codePage}, {1, *readers}, {3, 3}}))) return false;
  host.note("smartcard: bind committed");
  return true;
}

namespace {

int channelOf(TestHost& host) { return ChannelNamed(host.initResponses(), "VOZOVOR"); }

}  // namespace

// Runs a whole card session, each step using what an earlier reply gave: the context, the reader's
// name, then the card handle and protocol. log may be null.
bool PlayApdus(TestHost& host, const HostOptions& options, const std::vector<Bytes>& apdus, std::vector<std::string>* log,
               bool leaveConnected) {
  if (!host.handshake(options)) return false;
  int channel = channelOf(host);
  if (channel < 0) return host.fail("smartcard: the client opened no VOZOVOR channel");
  uint16_t readers = 0;
  uint32_t codePage = 0;
  if (!BindAndCommit(host, channel, &readers, &codePage)) return false;
  Bytes r;
  if (!exchange(host, channel, EstablishContext(2), 0x85, &r, log, "establish")) return false;
  // Copied out at once, because r is reused and the next exchange overwrites it.
  uint32_t context = get32(r, 8);
  if (!exchange(host, channel, ListReaders(context), 0x93, &r, log, "readers")) return false;
  if (get32(r, 4) != 0 || r.size() <= 12) return host.fail("smartcard: no reader listed");
  // Names start at offset 12; construction stops at the first zero, so the first reader listed is
  // used.
  std::string reader(reinterpret_cast<const char*>(r.data() + 12));
  host.note("smartcard: reader " + reader);
  if (!exchange(host, channel, Connect(context, reader, 2, 3), 0x95, &r, log, "connect")) return false;
  if (get32(r, 4) != 0) return host.fail("smartcard: connect failed " + Hex(r));
  uint32_t card = get32(r, 8), protocol = get32(r, 12);
  if (!exchange(host, channel, Status(card), 0x98, &r, log, "status")) return false;
  if (!exchange(host, channel, BeginTransaction(card), 0x99, &r, log, "begin")) return false;
  for (const Bytes& apdu : apdus) {
    if (!exchange(host, channel, Transmit(card, protocol, apdu), 0x9C, &r, log, "transmit")) return false;
    uint16_t at = get16(r, 12), n = get16(r, 14);
    // Both ends are clamped to the reply. In an 18-byte reply, offset 16 with length 300 yields 2
    // bytes, and an offset beyond the end yields an empty answer.
    Bytes answer(r.begin() + std::min<size_t>(at, r.size()), r.begin() + std::min<size_t>(size_t(at) + n, r.size()));
    if (log) log->push_back("apdu " + Hex(apdu) + " " + Hex(answer));
  }
  // Undone in the reverse order of opening. With leaveConnected the session ends while the
  // transaction, card and context are still open.
  if (!leaveConnected) {
    if (!exchange(host, channel, EndTransaction(card, 0), 0x9A, &r, log, "end")) return false;
    if (!exchange(host, channel, Disconnect(card, 0), 0x97, &r, log, "disconnect")) return false;
    if (!exchange(host, channel, ReleaseContext(context), 0x86, &r, log, "release")) return false;
  }
  host.note("smartcard: done");
  return host.terminate();
}

bool PlayHostile(TestHost& host, const HostOptions& options) {
  if (!host.handshake(options)) return false;
  int channel = channelOf(host);
  if (channel < 0) return host.fail("smartcard: the client opened no VOZOVOR channel");
  uint16_t readers = 0;
  uint32_t codePage = 0;
  if (!BindAndCommit(host, channel, &readers, &codePage)) return false;
  Bytes r;
  // A handle this host was never given: answered, never handed to PC/SC.
  if (!exchange(host, channel, Status(0x1234567), 0x98, &r, nullptr, "status of an unknown card")) return false;
  // 0x80100003 is the PC/SC code for an invalid handle.
  if (get32(r, 4) != 0x80100003) return host.fail("smartcard: unknown card answered " + Hex(r));
  host.note("smartcard: unknown handle refused");
  // A connect whose name runs past the bytes sent: the client ends the session.
  Bytes bad = Connect(1, "Virtual PCD 00 00", 2, 3);
  // Offset 10 is the name's length, 18 until now. The packet stays 38 bytes with a correct size
  // field, so only this inner length is false: 20 + 200 runs past the end.
  put16(bad, 10, 200);
  if (!host.sendVirtualWrite(uint8_t(channel), bad)) return false;
  ClientCommand c;
  while (host.readClientCommand(&c, 10000)) {
  }
  host.note("smartcard: the client left after the malformed request");
  return true;
}

namespace {

// Without an APDU file the list is empty and the rest of the card session still runs.
bool apduScenario(TestHost& host, const HostOptions& options) {
  std::vector<Bytes> apdus;
  if (const char* path = std::getenv("PORTIVO_TESTHOST_APDUS")) {
    std::ifstream in(path);
    // One APDU per line; a line with fewer than two hex digits is skipped.
    for (std::string line; std::getline(in, line);)
      if (!FromHex(line).empty()) apdus.push_back(FromHex(line));
  }
  std::vector<std::string> log;
  bool ok = PlayApdus(host, options, apdus, &log);
  // Written even when the run failed, so the replies received up to that point are kept.
  if (const char* path = std::getenv("PORTIVO_TESTHOST_SCARD_LOG")) {
    std::ofstream out(path);
    for (const std::string& l : log) out << l << "\n";
  }
  return ok;
}

}  // namespace

TESTHOST_SCENARIO("smartcard-apdu",
                  "smart-card bind, context, readers, connect, status, a transaction around the APDUs of "
                  "$PORTIVO_TESTHOST_APDUS, disconnect, release; replies to $PORTIVO_TESTHOST_SCARD_LOG",
                  apduScenario);
TESTHOST_SCENARIO("smartcard-hostile", "smart-card bind, an unknown card handle, then a malformed connect",
                  PlayHostile);

}  // namespace testhost::scard
