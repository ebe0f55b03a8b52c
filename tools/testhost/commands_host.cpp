// Simple host commands and the client's answers to them.

#include "commands_host.h"

#include <cstring>

#include "base/bytes.h"

namespace testhost {

namespace {

// A string of the credentials block at `offset` (0: absent).
bool readString(const std::vector<uint8_t>& b, size_t offset, bool unicode, std::string* out, std::string* error) {
  out->clear();
  if (offset == 0) return true;
  size_t step = unicode ? 2 : 1;
  for (size_t i = offset;; i += step) {
    if (i + step > b.size()) {
      *error = "string at " + std::to_string(offset) + " runs past the block";
      return false;
    }
    uint16_t c = unicode ? base::loadLe16(b.data() + i) : b[i];
    if (c == 0) return true;
    if (c < 0x80) {
      out->push_back(char(c));
    } else if (c < 0x800) {
      out->push_back(char(0xC0 | (c >> 6)));
      out->push_back(char(0x80 | (c & 0x3F)));
    } else {
      out->push_back(char(0xE0 | (c >> 12)));
      out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(char(0x80 | (c & 0x3F)));
    }
  }
}

}  // namespace

std::vector<uint8_t> CookieDataCommand(const std::vector<uint8_t>& cookie) {
  std::vector<uint8_t> body = {1};
  body.insert(body.end(), cookie.begin(), cookie.end());
  return Command16(0x41, body);
}

std::vector<uint8_t> CookieQueryCommand() { return Command16(0x41, {2}); }

std::vector<uint8_t> CredentialsRequestCommand(uint8_t type) { return Command16(0x44, {type}); }

std::vector<uint8_t> SetClientDataCommand(const uint8_t token[8], const std::vector<uint8_t>& data) {
  std::vector<uint8_t> body(token, token + 8);
  body.insert(body.end(), data.begin(), data.end());
  return Command16(0x3B, body);
}

std::vector<uint8_t> ChangeLedCommand(uint8_t leds) { return {0x37, leds}; }

std::vector<uint8_t> BeepCommand(uint16_t frequency, uint16_t duration) {
  return {0x1B, uint8_t(frequency), uint8_t(frequency >> 8), uint8_t(duration), uint8_t(duration >> 8)};
}

std::vector<uint8_t> StopOkCommand() { return {0x08}; }
std::vector<uint8_t> SetGraphicsCommand() { return {0x33, 0x00}; }
std::vector<uint8_t> VirtualFlushCommand(uint8_t channel, uint8_t mask) { return {0x38, channel, mask}; }
std::vector<uint8_t> CallbackCommand() { return {0x03, 0x00}; }

void AddHostCapability(std::vector<Step>& handshake, uint16_t id, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> block = CapabilityBlock(id, data);
  for (Step& s : handshake) {
    std::vector<uint8_t>& b = s.bytes;
    if (s.kind == Step::SendInitRequest && b.size() >= 8 && b[0] == 0x00) {
      // {0x00, u16 length, version, 0, count, u16 offset, blocks}
      b.insert(b.end(), block.begin(), block.end());
      b[5]++;
      base::storeLe16(b.data() + 1, uint16_t(b.size() - 3));
    } else if (s.kind == Step::SendInitConnect) {
      // The winstation driver's record is the last command; its final list
      // runs to the record's end.
      size_t at = 0, last = b.size();
      while (at + 3 <= b.size()) {
        last = at;
        at += 3 + base::loadLe16(b.data() + at + 1);
      }
      if (last + 3 + 36 > b.size()) continue;
      size_t rec = last + 3;
      uint16_t capAt = base::loadLe16(b.data() + rec + 34);
      if (!capAt || rec + capAt + 4 > b.size()) continue;
      b.insert(b.end(), block.begin(), block.end());
      b[rec + capAt + 1]++;
      base::storeLe16(b.data() + rec, uint16_t(b.size() - rec));
      base::storeLe16(b.data() + last + 1, uint16_t(b.size() - rec));
    }
  }
}

bool ParseCredentialsReply(const ClientCommand& command, bool unicode, CredentialsReply* out, std::string* error) {
  const auto& p = command.params;
  if (command.command != 0x44 || p.size() < 2) {
    *error = "not a credentials reply";
    return false;
  }
  out->type = p[0];
  out->block.assign(p.begin() + 2, p.end());
  size_t header = out->type == 4 ? 16 : 12;
  if ((out->type != 2 && out->type != 4) || p[1] != 0 || out->block.size() < header) {
    *error = "bad credentials reply header";
    return false;
  }
  const auto& b = out->block;
  auto offset = [&](size_t at) -> size_t {
    if (b[at + 1] != 0 || b[at + 3] != 0) return SIZE_MAX;
    return size_t(b[at] | b[at + 2] << 8);
  };
  size_t user = offset(0), domain = offset(4), pass = offset(8);
  if (user == SIZE_MAX || domain == SIZE_MAX || pass == SIZE_MAX) {
    *error = "offset fields not written as low, 0, high, 0";
    return false;
  }
  if (!readString(b, user, unicode, &out->user, error) || !readString(b, domain, unicode, &out->domain, error) ||
      !readString(b, pass, unicode, &out->password, error))
    return false;
  if (out->type == 4 && (!readString(b, base::loadLe16(b.data() + 12), false, &out->ticketType, error) ||
                         !readString(b, base::loadLe16(b.data() + 14), false, &out->ticket, error)))
    return false;
  return true;
}

bool ParseCookieReply(const ClientCommand& command, std::vector<uint8_t>* cookie, std::string* error) {
  const auto& p = command.params;
  if (command.command != 0x41 || p.empty() || p[0] != 1) {
    *error = "not a cookie-data reply";
    return false;
  }
  cookie->assign(p.begin() + 1, p.end());
  return true;
}

bool WaitForCommand(TestHost& host, uint8_t command, ClientCommand* out, int timeoutMs) {
  return host.waitFor([command](const ClientCommand& c) { return c.command == command; }, out, timeoutMs);
}

}  // namespace testhost
