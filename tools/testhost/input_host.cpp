#include "input_host.h"

#include <chrono>
#include <cstdio>

namespace testhost::input {

namespace {

bool failWith(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

std::string KeyEvent::text() const {
  char buf[48];
  const char* state = release ? "up" : "down";
  switch (kind) {
    case Character:
      if (code >= 0x21 && code < 0x7F) std::snprintf(buf, sizeof buf, "%c %s", char(code), state);
      else std::snprintf(buf, sizeof buf, "char 0x%x %s", unsigned(code), state);
      break;
    case Unicode: std::snprintf(buf, sizeof buf, "unicode 0x%x %s", unsigned(code), state); break;
    case KeyId: std::snprintf(buf, sizeof buf, "keyid %u %s", unsigned(code), state); break;
    case ScanCode: std::snprintf(buf, sizeof buf, "scan 0x%x %s", unsigned(code), state); break;
  }
  return buf;
}

bool IsMouseCommand(uint8_t c) { return c == 0x0D || c == 0x0E || c == 0x0F || c == 0x3D || c == 0x3E; }
bool IsKeyCommand(uint8_t c) { return c == 0x0A || c == 0x0B || c == 0x3C; }

bool ParseMouse(const ClientCommand& command, std::vector<MouseRecord>* out, std::string* error) {
  if (!IsMouseCommand(command.command)) return failWith(error, "not a mouse command");
  const auto& p = command.params;
  bool extended = command.command == 0x3D || command.command == 0x3E;
  size_t size = extended ? 8 : 5;
  if (p.empty() || p.size() % size) return failWith(error, "mouse records cut short");
  for (size_t i = 0; i < p.size(); i += size) {
    const uint8_t* r = p.data() + i;
    MouseRecord m;
    m.extended = extended;
    if (extended) {
      if (r[0] != 0x08) return failWith(error, "extended mouse record without its 0x08 tag");
      ++r;
    }
    m.x = uint16_t(r[0] | r[1] << 8);
    m.y = uint16_t(r[2] | r[3] << 8);
    m.flags = r[4];
    if (extended) m.extra = uint16_t(r[5] | r[6] << 8);
    out->push_back(m);
  }
  return true;
}

bool ParseKeys(const ClientCommand& command, std::vector<KeyEvent>* out, std::string* error) {
  if (!IsKeyCommand(command.command)) return failWith(error, "not a key command");
  const auto& p = command.params;
  if (command.command == 0x3C) {
    if (p.size() % 3) return failWith(error, "key entries cut short");
    for (size_t i = 0; i < p.size(); i += 3) {
      KeyEvent k;
      k.release = p[i] & 0x1;
      k.kind = (p[i] & 0x4) ? KeyEvent::Unicode : (p[i] & 0x2) ? KeyEvent::KeyId : KeyEvent::Character;
      k.code = uint16_t(p[i + 1] | p[i + 2] << 8);
      out->push_back(k);
    }
    return true;
  }
  // 0x0A carries one scan code; 0x0B a count and that many.
  size_t start = command.command == 0x0B ? 1 : 0;
  if (command.command == 0x0B && (p.empty() || p[0] != p.size() - 1)) return failWith(error, "scan codes cut short");
  if (command.command == 0x0A && p.size() != 1) return failWith(error, "one scan code expected");
  for (size_t i = start; i < p.size(); ++i) {
    KeyEvent k;
    k.kind = KeyEvent::ScanCode;
    k.release = p[i] & 0x80;
    k.code = p[i] & 0x7F;
    out->push_back(k);
  }
  return true;
}

bool ReadInput(TestHost& host, InputLog* log, const std::function<bool(const InputLog&)>& done, int timeoutMs) {
  auto take = [&](const ClientCommand& c) {
    std::string error;
    if (IsMouseCommand(c.command) && !ParseMouse(c, &log->mouse, &error)) return host.fail("input: " + error);
    if (IsKeyCommand(c.command) && !ParseKeys(c, &log->keys, &error)) return host.fail("input: " + error);
    return true;
  };
  // What earlier waits passed over came first.
  for (const ClientCommand& c : host.skipped())
    if (!take(c)) return false;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done(*log)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return host.fail("input: timed out waiting for the client's mouse and keys");
    ClientCommand c;
    if (!host.readClientCommand(&c, int(left)) || !take(c)) return false;
  }
  return true;
}

}  // namespace testhost::input
