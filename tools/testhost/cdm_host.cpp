// The host's side of the client-drive channel and the "client-drive" scenario.

#include "cdm_host.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>

#include "base/bytes.h"
#include "base/hex.h"
#include "desktop_host.h"
#include "monitor_host.h"
#include "tenvex_host.h"
#include "wiring_host.h"

namespace testhost::cdm {

namespace {

void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, uint16_t(v));
  put16(b, uint16_t(v >> 16));
}
void putText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
uint16_t at16(const Bytes& b, size_t at) { return at + 2 <= b.size() ? base::loadLe16(b.data() + at) : 0xFFFF; }

std::string hex(const unsigned char* digest) { return base::toHex(digest, SHA256_DIGEST_LENGTH); }

std::string hexWord(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", unsigned(v));
  return buf;
}

// The next reply of the channel.
bool reply(TestHost& host, uint8_t channel, Bytes* out, int waitMs) {
  ClientCommand c;
  if (!host.waitForVirtualWrite(channel, &c, waitMs)) return false;
  *out = c.channelData();
  return true;
}

// A request as a host sends it: the virtual write's command bytes over as
// many frames as the client's frame size takes (its frames hold 1,460 bytes;
// the command stream goes on across them).
constexpr size_t kFrameBytes = 1400;
bool sendRequest(TestHost& host, uint8_t channel, const Bytes& request) {
  Bytes command = TestHost::virtualWrite(channel, request);
  for (size_t at = 0; at < command.size(); at += kFrameBytes) {
    Bytes piece(command.begin() + long(at), command.begin() + long(std::min(command.size(), at + kFrameBytes)));
    if (!host.sendCommand(piece)) return false;
  }
  return true;
}

// The bytes of the bulk file: a pattern no two 4 KiB blocks share.
uint8_t bulkByte(uint32_t at) { return uint8_t((at * 2654435761u) >> 24 ^ at >> 12); }

bool bulk(TestHost& host, uint8_t channel, const ClientDriveScript& s, ClientDriveResult* result) {
  Bytes r;
  if (!host.sendVirtualWrite(channel, Create("C:\\bulk.bin", 2, 5)) || !reply(host, channel, &r, s.waitMs) ||
      r.size() != 6 || at16(r, 4) != 0)
    return host.fail("client-drive: bulk.bin could not be created");
  uint16_t id = at16(r, 2);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sent(EVP_MD_CTX_new(), EVP_MD_CTX_free),
      read(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(sent.get(), EVP_sha256(), nullptr);
  EVP_DigestInit_ex(read.get(), EVP_sha256(), nullptr);
  Bytes chunk;
  // Writes, up to a window of them in flight.
  uint32_t next = 0, acknowledged = 0;
  int inFlight = 0;
  while (acknowledged < s.bulkBytes) {
    while (inFlight < s.window && next < s.bulkBytes) {
      uint16_t n = uint16_t(std::min<uint32_t>(s.writeSize, s.bulkBytes - next));
      chunk.resize(n);
      for (uint16_t i = 0; i < n; ++i) chunk[i] = bulkByte(next + i);
      EVP_DigestUpdate(sent.get(), chunk.data(), n);
      if (!sendRequest(host, channel, Write(id, next, chunk.data(), n))) return false;
      next += n;
      ++inFlight;
    }
    if (!reply(host, channel, &r, s.waitMs) || r.size() != 8 || r[0] != 0x84 || at16(r, 6) != 0)
      return host.fail("client-drive: a bulk write failed after " + std::to_string(acknowledged) + " bytes (" +
                       std::to_string(r.size()) + "-byte reply)");
    acknowledged += at16(r, 4);
    --inFlight;
  }
  // Reads, in order of their offsets (replies come in request order).
  std::deque<uint32_t> asked;
  uint32_t got = 0;
  next = 0;
  while (got < s.bulkBytes) {
    while (int(asked.size()) < s.window && next < s.bulkBytes) {
      if (!host.sendVirtualWrite(channel, Read(id, next, s.readSize))) return false;
      asked.push_back(next);
      next += s.readSize;
    }
    if (!reply(host, channel, &r, s.waitMs) || r.size() < 12 || r[0] != 0x83 || at16(r, 10) != 0)
      return host.fail("client-drive: a bulk read failed");
    uint16_t n = at16(r, 8);
    if (r.size() != 12u + n || asked.front() != got) return host.fail("client-drive: a bulk read came out of order");
    asked.pop_front();
    EVP_DigestUpdate(read.get(), r.data() + 12, n);
    got += n;
    if (n < s.readSize && got < s.bulkBytes) return host.fail("client-drive: bulk.bin ended early");
  }
  if (!host.sendVirtualWrite(channel, Close(id))) return false;
  unsigned char d1[SHA256_DIGEST_LENGTH], d2[SHA256_DIGEST_LENGTH];
  EVP_DigestFinal_ex(sent.get(), d1, nullptr);
  EVP_DigestFinal_ex(read.get(), d2, nullptr);
  if (result) {
    result->bulkSent = hex(d1);
    result->bulkRead = hex(d2);
  }
  host.note("client-drive: bulk.bin " + std::to_string(s.bulkBytes) + " bytes in by " + std::to_string(s.writeSize) +
            "-byte writes, sha256 " + hex(d1));
  host.note("client-drive: bulk.bin out by " + std::to_string(s.readSize) + "-byte reads, sha256 " + hex(d2));
  return true;
}

}  // namespace

std::vector<std::pair<char, uint16_t>> DrivesOf(const std::vector<InitResponse>& responses) {
  std::vector<std::pair<char, uint16_t>> out;
  for (const auto& r : responses) {
    if (r.moduleName() != "ClientDrive" || r.record.size() < 68) continue;
    uint16_t bytes = at16(r.record, 48), at = at16(r.record, 50);
    for (uint32_t i = 0; i + 4 <= bytes && size_t(at) + i + 4 <= r.record.size(); i += 4)
      out.emplace_back(char(r.record[at + i]), at16(r.record, at + i + 2));
  }
  return out;
}

Bytes Connect(uint16_t version, uint16_t flags) {
  Bytes b{23, 1};
  put16(b, 0);
  put16(b, 0);
  put16(b, version);
  put16(b, flags);
  put32(b, 0);
  put32(b, 0);
  return b;
}

Bytes FindFirst(const std::string& pattern, uint16_t bufferSize, uint8_t count) {
  Bytes b{5, 1};
  put16(b, uint16_t(pattern.size()));
  put16(b, bufferSize);
  b.push_back(count);
  putText(b, pattern);
  return b;
}

Bytes FindNext(uint16_t fileId, uint16_t bufferSize, uint8_t count) {
  Bytes b{6, 1};
  put16(b, fileId);
  put16(b, bufferSize);
  b.push_back(count);
  return b;
}

Bytes Open(const std::string& name, uint16_t access) {
  Bytes b{1, 1};
  put16(b, uint16_t(name.size()));
  put16(b, access);
  putText(b, name);
  return b;
}

Bytes Create(const std::string& name, uint16_t access, uint16_t flags) {
  Bytes b{0, 1};
  put16(b, uint16_t(name.size()));
  put16(b, access);
  put16(b, flags);
  put16(b, 0x20);
  put32(b, 0);
  putText(b, name);
  return b;
}

Bytes Read(uint16_t fileId, uint32_t offset, uint16_t count, uint8_t id) {
  Bytes b{3, id};
  put16(b, fileId);
  put32(b, offset);
  put16(b, count);
  return b;
}

Bytes Write(uint16_t fileId, uint32_t offset, const uint8_t* data, uint16_t count, uint8_t id) {
  Bytes b{4, id};
  put16(b, fileId);
  put32(b, offset);
  put16(b, count);
  b.insert(b.end(), data, data + count);
  return b;
}

Bytes Close(uint16_t fileId) {
  Bytes b{2, 1};
  put16(b, fileId);
  return b;
}

bool HandshakeWithBigBuffers(TestHost& host, const HostOptions& options) {
  MonitorOptions monitor;
  monitor.packetTiming = true;
  // No channel monitoring: this host answers no pings.
  monitor.monitorFlags = 0;
  if (!host.runSteps(MonitorHandshakeSteps(options, monitor), options)) return false;
  host.addLayer(std::make_unique<PacketTimingLayer>(false));
  return true;
}

bool PlayClientDrive(TestHost& host, const ClientDriveScript& s, ClientDriveResult* result) {
  auto drives = DrivesOf(host.initResponses());
  if (drives.empty()) return host.fail("client-drive: the client announced no client drives");
  std::string list;
  for (const auto& [letter, type] : drives) list += std::string(list.empty() ? "" : ", ") + letter + " (type " + std::to_string(type) + ")";
  host.note("client-drive: the client's drives: " + list);
  int ch = ChannelNamed(host.initResponses(), "ORVCDM ");
  if (ch < 0) return host.fail("client-drive: the client opened no ORVCDM channel");
  uint8_t channel = uint8_t(ch);
  Bytes r;

  if (!host.sendVirtualWrite(channel, Connect(7, 0)) || !reply(host, channel, &r, s.waitMs) || r.size() != 10 ||
      r[0] != 0x97)
    return host.fail("client-drive: no Connect reply");
  host.note("client-drive: Connect v7, reply flags " + std::to_string(at16(r, 8)));

  // The listing of C:\, in as many FindNext rounds as it takes.
  std::vector<std::string> names;
  auto entries = [&](const Bytes& reply) {
    for (size_t at = 9; at + 25 <= reply.size();) {
      uint8_t n = reply[at + 11];
      if (at + 25 + n > reply.size()) break;
      std::string name(reinterpret_cast<const char*>(&reply[at + 25]), n);
      if (name != "." && name != "..") names.push_back(name);
      at += 25 + n;
    }
  };
  if (!host.sendVirtualWrite(channel, FindFirst("C:\\*.*", 4000, 50)) || !reply(host, channel, &r, s.waitMs) ||
      r.size() < 9 || r[0] != 0x85)
    return host.fail("client-drive: no FindFirst reply");
  uint16_t find = at16(r, 2);
  entries(r);
  for (int round = 0; at16(r, 6) == 0 && round < 100; ++round) {
    if (!host.sendVirtualWrite(channel, FindNext(find, 4000, 50)) || !reply(host, channel, &r, s.waitMs) ||
        r.size() < 9)
      return host.fail("client-drive: no FindNext reply");
    entries(r);
  }
  std::string shown;
  for (const auto& n : names) shown += (shown.empty() ? "" : ", ") + n;
  host.note("client-drive: FindFirst C:\\*.*: " + shown);

  if (!host.sendVirtualWrite(channel, Open("C:\\hello.txt", 0)) || !reply(host, channel, &r, s.waitMs) ||
      r.size() != 6 || at16(r, 4) != 0)
    return host.fail("client-drive: C:\\hello.txt could not be opened");
  uint16_t id = at16(r, 2);
  if (!host.sendVirtualWrite(channel, Read(id, 0, 4096)) || !reply(host, channel, &r, s.waitMs) || r.size() < 12 ||
      at16(r, 10) != 0)
    return host.fail("client-drive: C:\\hello.txt could not be read");
  std::string hello(r.begin() + 12, r.end());
  if (!host.sendVirtualWrite(channel, Close(id))) return false;
  std::string line = hello;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  host.note("client-drive: C:\\hello.txt holds: " + line);

  const std::string text = "written by the test host\n";
  if (!host.sendVirtualWrite(channel, Create("C:\\from-host.txt", 2, 5)) || !reply(host, channel, &r, s.waitMs) ||
      r.size() != 6 || at16(r, 4) != 0)
    return host.fail("client-drive: C:\\from-host.txt could not be created");
  id = at16(r, 2);
  if (!host.sendVirtualWrite(channel, Write(id, 0, reinterpret_cast<const uint8_t*>(text.data()), uint16_t(text.size()))) ||
      !reply(host, channel, &r, s.waitMs) || r.size() != 8 || at16(r, 6) != 0)
    return host.fail("client-drive: C:\\from-host.txt could not be written");
  if (!host.sendVirtualWrite(channel, Close(id))) return false;
  host.note("client-drive: wrote C:\\from-host.txt (" + std::to_string(at16(r, 4)) + " bytes)");

  if (!host.sendVirtualWrite(channel, Open("C:\\..\\x", 0)) || !reply(host, channel, &r, s.waitMs) || r.size() != 6)
    return host.fail("client-drive: no answer for C:\\..\\x");
  uint16_t refusal = at16(r, 4);
  if (refusal == 0) return host.fail("client-drive: C:\\..\\x was opened");
  host.note("client-drive: C:\\..\\x refused with " + hexWord(refusal));

  if (result) {
    result->hello = hello;
    result->listing = names;
    result->refusal = refusal;
  }
  for (const auto& name : s.opens) {
    ClientDriveResult::Probe probe{name};
    if (!host.sendVirtualWrite(channel, Open(name, 0)) || !reply(host, channel, &r, s.waitMs) || r.size() != 6)
      return host.fail("client-drive: no answer for " + name);
    probe.result = at16(r, 4);
    std::string line = "client-drive: open " + name + ": " + hexWord(probe.result);
    if (probe.result == 0) {
      uint16_t file = at16(r, 2);
      if (!host.sendVirtualWrite(channel, Read(file, 0, 4096)) || !reply(host, channel, &r, s.waitMs) ||
          r.size() < 12)
        return host.fail("client-drive: " + name + " could not be read");
      probe.text.assign(r.begin() + 12, r.end());
      if (!host.sendVirtualWrite(channel, Close(file))) return false;
      line += " holds: " + probe.text;
    }
    host.note(line);
    if (result) result->opened.push_back(probe);
  }
  for (const auto& name : s.creates) {
    ClientDriveResult::Probe probe{name};
    if (!host.sendVirtualWrite(channel, Create(name, 2, 5)) || !reply(host, channel, &r, s.waitMs) || r.size() != 6)
      return host.fail("client-drive: no answer for creating " + name);
    probe.result = at16(r, 4);
    if (probe.result == 0) {
      uint16_t file = at16(r, 2);
      const std::string created = "created by the test host";
      if (!host.sendVirtualWrite(channel, Write(file, 0, reinterpret_cast<const uint8_t*>(created.data()),
                                                uint16_t(created.size()))) ||
          !reply(host, channel, &r, s.waitMs) || !host.sendVirtualWrite(channel, Close(file)))
        return host.fail("client-drive: " + name + " could not be written");
    }
    host.note("client-drive: create " + name + ": " + hexWord(probe.result));
    if (result) result->created.push_back(probe);
  }
  if (s.bulkBytes && !bulk(host, channel, s, result)) return false;
  return true;
}

bool PlayClientDriveSession(TestHost& host, const HostOptions& options) {
  ClientDriveScript script;
  if (const char* bulkBytes = std::getenv("PORTIVO_TESTHOST_CDM_BULK"))
    script.bulkBytes = uint32_t(std::strtoul(bulkBytes, nullptr, 10));
  return PlayClientDriveSession(host, options, script);
}

bool PlayClientDriveSession(TestHost& host, const HostOptions& options, const ClientDriveScript& script,
                            ClientDriveResult* result) {
  using namespace testhost::tenvex;
  if (!HandshakeWithBigBuffers(host, options)) return false;
  int tw = tenvex::ChannelOf(host.initResponses());
  if (tw < 0) return host.fail("tenvex: the client offered no vdtw30 module");
  if (!host.sendVirtualWrite(uint8_t(tw), initCommand(kDesktopWidth, kDesktopHeight, 4))) return false;
  if (!WaitForInitAcknowledgement(host)) return false;
  TwWriter writer;
  for (const auto& p : desktopPackets(kDesktopWidth, kDesktopHeight, desktopJpeg(), &writer))
    if (!host.sendVirtualWrite(uint8_t(tw), p)) return false;
  host.note("tenvex: desktop drawn");
  std::vector<wiring::RedrawRect> rects;
  if (wiring::WaitForRedraw(host, &rects, 15000)) {
    for (const auto& p : desktopPackets(kDesktopWidth, kDesktopHeight, desktopJpeg(), &writer))
      if (!host.sendVirtualWrite(uint8_t(tw), p)) return false;
    host.note("tenvex: desktop redrawn");
  }
  return PlayClientDrive(host, script, result);
}


namespace {

bool PlayScenario(TestHost& host, const HostOptions& options) {
  return PlayClientDriveSession(host, options) && host.terminate();
}

}  // namespace

TESTHOST_SCENARIO("client-drive",
                  "the desktop-shown desktop, then the client's drives: a listing of C:\\, hello.txt read, "
                  "from-host.txt written, C:\\..\\x refused",
                  PlayScenario);

}  // namespace testhost::cdm
