#include "testhost_lib.h"

#include "base/bytes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace testhost {

namespace {

const std::vector<uint8_t> kDetect = {0x7F, 0x7F, 0x52, 0x58, 0x50, 0x00};

std::string text(const std::vector<uint8_t>& r, size_t at, size_t n) {
  std::string s;
  for (size_t i = at; i < at + n && i < r.size() && r[i]; ++i) s.push_back(char(r[i]));
  return s;
}

// Length codes of commands 0x00-0x44: '0'-'7' parameter bytes, 'b' a one-byte
// length, 'w' a two-byte length.
constexpr char kLengthCodes[] =
    "wwwbwbw000" "1bw5bw" "10301bwbw56" "4412" "1111" "7777" "0000" "1111"
    "2bw" "3bbw3" "12ww" "wwbw" "bww0" "3w";
static_assert(sizeof kLengthCodes - 1 == 0x45);

std::map<std::string, std::pair<std::string, Scenario>>& scenarios() {
  static std::map<std::string, std::pair<std::string, Scenario>> m;
  return m;
}

}  // namespace

std::vector<uint8_t> CapabilityBlock(uint16_t id, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b(4);
  base::storeLe16(b.data(), uint16_t(4 + data.size()));
  base::storeLe16(b.data() + 2, id);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

std::vector<uint8_t> CapabilityList(const std::vector<std::vector<uint8_t>>& blocks) {
  std::vector<uint8_t> l = {0, uint8_t(blocks.size()), 4, 0};
  for (const auto& b : blocks) l.insert(l.end(), b.begin(), b.end());
  return l;
}

std::vector<uint8_t> Command16(uint8_t command, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> c = {command, uint8_t(body.size()), uint8_t(body.size() >> 8)};
  c.insert(c.end(), body.begin(), body.end());
  return c;
}

int CommandLengthCode(uint8_t command) {
  if (command > 0x44) return -1;
  char c = kLengthCodes[command];
  if (c == 'b') return 0xFF;
  if (c == 'w') return 0xFE;
  return c - '0';
}

bool RegisterScenario(const std::string& name, const std::string& summary, Scenario run) {
  scenarios()[name] = {summary, std::move(run)};
  return true;
}

const Scenario* FindScenario(const std::string& name) {
  auto it = scenarios().find(name);
  return it == scenarios().end() ? nullptr : &it->second.second;
}

std::vector<std::pair<std::string, std::string>> ScenarioList() {
  std::vector<std::pair<std::string, std::string>> v;
  for (const auto& [name, entry] : scenarios()) v.emplace_back(name, entry.first);
  return v;
}

// The winstation driver's record lists {name[8], u16 number} at the offset
// its header gives.
int ChannelNamed(const std::vector<InitResponse>& responses, const char* name) {
  size_t n = std::strlen(name);
  for (const auto& r : responses) {
    if (r.moduleClass() != 2 || r.record.size() < 88) continue;
    uint16_t count = base::loadLe16(r.record.data() + 72), at = base::loadLe16(r.record.data() + 74);
    for (uint16_t i = 0; i < count && size_t(at) + 10 * (i + 1) <= r.record.size(); ++i) {
      const char* entry = reinterpret_cast<const char*>(&r.record[at + 10 * i]);
      if (std::strncmp(entry, name, n) == 0 && (n == 8 || entry[n] == 0))
        return base::loadLe16(r.record.data() + at + 10 * i + 8);
    }
  }
  return -1;
}

std::string InitResponse::hostModuleName() const { return text(record, 19, 9); }
std::string InitResponse::moduleName() const { return text(record, 6, 13); }

std::vector<Step> HandshakeSteps(const HostOptions& o) {
  std::vector<Step> s;
  s.push_back({Step::SendDetect, {}});
  s.push_back({Step::ExpectDetect, {}});
  std::vector<uint8_t> req = {o.protocolVersion};
  if (o.protocolVersion >= 7) {
    // Big buffers, compression flags 0 (version 1), 16-bit redraw rectangles,
    // the host's platform and version.
    std::vector<std::vector<uint8_t>> blocks = {CapabilityBlock(1, {}), CapabilityBlock(2, {0, 0}),
                                                CapabilityBlock(7, {1, 0})};
    if (o.announceVersion) {
      std::vector<uint8_t> words(6);
      base::storeLe16(words.data(), o.platform);
      base::storeLe16(words.data() + 2, o.versionWords[0]);
      base::storeLe16(words.data() + 4, o.versionWords[1]);
      blocks.push_back(CapabilityBlock(13, words));
    }
    auto caps = CapabilityList(blocks);
    req.insert(req.end(), caps.begin(), caps.end());
  }
  s.push_back({Step::SendInitRequest, Command16(0x00, req)});
  s.push_back({Step::ExpectInitResponses, {}});
  std::vector<uint8_t> connect;
  uint8_t remaining = uint8_t(o.protocolDriverClasses.size());
  for (uint32_t cls : o.protocolDriverClasses) {
    std::vector<uint8_t> rec(12, 0);
    base::storeLe16(rec.data() + 0, 12);
    rec[2] = remaining--;
    rec[3] = 4;
    rec[8] = uint8_t(cls);
    auto c = Command16(0x02, rec);
    connect.insert(connect.end(), c.begin(), c.end());
  }
  std::vector<uint8_t> wd(38, 0);
  base::storeLe16(wd.data() + 0, 38);
  wd[2] = 0;
  wd[3] = 2;
  wd[4] = 1;
  wd[5] = 9;
  wd[6] = o.hostDriverVersion;
  base::storeLe16(wd.data() + 8, o.maxDataSize);
  base::storeLe16(wd.data() + 24, 1);
  base::storeLe16(wd.data() + 36, 1252);
  if (o.hostDriverVersion >= 8) {
    // Final list: channel priorities, lower values more urgent, channel 10 at 1.
    std::vector<uint8_t> prio(12 + 32, 0);
    prio[0] = 12;
    base::storeLe16(prio.data() + 4, 32);
    base::storeLe16(prio.data() + 6, 1);
    prio[12 + 10] = 1;
    std::vector<uint8_t> block5 = CapabilityBlock(5, std::vector<uint8_t>(prio.begin(), prio.end()));
    auto caps = CapabilityList({block5});
    base::storeLe16(wd.data() + 34, uint16_t(wd.size()));
    wd.insert(wd.end(), caps.begin(), caps.end());
    base::storeLe16(wd.data() + 0, uint16_t(wd.size()));
  }
  auto c = Command16(0x02, wd);
  connect.insert(connect.end(), c.begin(), c.end());
  s.push_back({Step::SendInitConnect, connect});
  s.push_back({Step::ExpectInitConnectResponse, {}});
  return s;
}

std::vector<Step> StandardSession(const HostOptions& o) {
  std::vector<Step> s = HandshakeSteps(o);
  s.push_back({Step::SendCommand, {0x30, 0x04, 0x03, 'a', 'b', 'c'}});  // a virtual write on channel 3
  s.push_back({Step::SendTerminate, {}});
  s.push_back({Step::ExpectTerminateAck, {}});
  s.push_back({Step::ExpectClose, {}});
  return s;
}

void TestHost::note(const std::string& line) {
  log_.push_back(line);
  if (onLine_) onLine_(line);
}

TestHost::~TestHost() {
  if (fd_ >= 0) ::close(fd_);
  if (listenFd_ >= 0) ::close(listenFd_);
}

void TestHost::hangUp() {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  fd_ = -1;
  note("host hung up");
}

bool TestHost::fail(const std::string& why) {
  error_ = why;
  note("failed: " + why);
  return false;
}

bool TestHost::listen(uint16_t port, const std::string& address) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return fail("not an IPv4 address: " + address);
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listenFd_ < 0) return fail(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    return fail("bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno));
  if (::listen(listenFd_, 1) != 0) return fail(std::string("listen: ") + std::strerror(errno));
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  return true;
}

bool TestHost::sendRaw(const std::vector<uint8_t>& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return fail(std::string("send: ") + std::strerror(errno));
    off += size_t(n);
  }
  return true;
}

bool TestHost::sendFramed(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> f = {uint8_t(body.size()), uint8_t((body.size() >> 8) & 0x3F)};
  f.insert(f.end(), body.begin(), body.end());
  return sendRaw(f);
}

bool TestHost::readExact(size_t n, std::vector<uint8_t>* out, int timeoutMs) {
  out->clear();
  if (timeoutMs < 0) timeoutMs = timeoutMs_;
  // poll() passes over a closed descriptor and sleeps the whole timeout.
  if (fd_ < 0) return fail("the host hung up: nothing more to read");
  while (out->size() < n) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r <= 0) return fail("timed out waiting for the client");
    uint8_t buf[4096];
    ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out->size()), 0);
    if (got <= 0) return fail("the client closed the connection");
    out->insert(out->end(), buf, buf + got);
    received_.insert(received_.end(), buf, buf + got);
  }
  return true;
}

bool TestHost::readCommand(std::vector<uint8_t>* out) {
  std::vector<uint8_t> b;
  if (!readExact(1, &b)) return false;
  uint8_t cmd = b[0];
  std::vector<uint8_t> cmdBytes = {cmd};
  if (cmd == 0x01 || cmd == 0x04) {
    if (!readExact(2, &b)) return false;
    cmdBytes.insert(cmdBytes.end(), b.begin(), b.end());
    size_t len = size_t(b[0] | b[1] << 8);
    if (!readExact(len, &b)) return false;
    cmdBytes.insert(cmdBytes.end(), b.begin(), b.end());
  } else if (cmd == 0x7F) {
    if (!readExact(5, &b)) return false;
    cmdBytes.insert(cmdBytes.end(), b.begin(), b.end());
  } else {
    return fail("unexpected unframed command byte " + std::to_string(cmd));
  }
  *out = cmdBytes;
  return true;
}

bool TestHost::readFrame(std::vector<uint8_t>* out) { return readFrameBody(out); }

bool TestHost::readFrameBody(std::vector<uint8_t>* body, int timeoutMs) {
  std::vector<uint8_t> h;
  if (!readExact(2, &h, timeoutMs)) return false;
  size_t len = size_t(h[0] | (h[1] & 0x3F) << 8);
  return readExact(len, body, timeoutMs);
}

bool TestHost::sendFrameBody(const std::vector<uint8_t>& body) { return sendFramed(body); }

bool TestHost::sendCommand(const std::vector<uint8_t>& commandBytes) {
  std::vector<uint8_t> body = commandBytes;
  for (auto& layer : layers_) {
    std::string why;
    if (!layer->outgoing(*this, body, &why)) return fail("host layer (out): " + why);
  }
  if (body.size() > 0x3FFF) return fail("packet of " + std::to_string(body.size()) + " bytes does not fit a frame");
  return sendFramed(body);
}

std::vector<uint8_t> TestHost::virtualWrite(uint8_t channel, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> c;
  size_t n = data.size() + 1;  // the channel byte counts
  if (n == 2) {
    c = {0x2F, channel};
  } else if (n <= 0xFF) {
    c = {0x30, uint8_t(n), channel};
  } else {
    c = {0x31, uint8_t(n), uint8_t(n >> 8), channel};
  }
  c.insert(c.end(), data.begin(), data.end());
  return c;
}

bool TestHost::sendVirtualWrite(uint8_t channel, const std::vector<uint8_t>& data) {
  return sendCommand(virtualWrite(channel, data));
}

bool TestHost::readClientCommand(ClientCommand* out, int timeoutMs) {
  while (true) {
    // A whole command in what has arrived?
    if (!pendingIn_.empty()) {
      uint8_t cmd = pendingIn_[0];
      int code = CommandLengthCode(cmd);
      if (code < 0) return fail("the client sent command byte " + std::to_string(cmd) + ", outside the table");
      size_t header = code == 0xFF ? 2 : code == 0xFE ? 3 : 1;
      if (pendingIn_.size() >= header) {
        size_t len = code == 0xFF   ? pendingIn_[1]
                     : code == 0xFE ? size_t(pendingIn_[1] | pendingIn_[2] << 8)
                                    : size_t(code);
        if (pendingIn_.size() >= header + len) {
          out->command = cmd;
          out->params.assign(pendingIn_.begin() + long(header), pendingIn_.begin() + long(header + len));
          pendingIn_.erase(pendingIn_.begin(), pendingIn_.begin() + long(header + len));
          return true;
        }
      }
    }
    std::vector<uint8_t> body;
    if (!readFrameBody(&body, timeoutMs)) return false;
    for (auto it = layers_.rbegin(); it != layers_.rend() && !body.empty(); ++it) {
      std::string why;
      if (!(*it)->incoming(*this, body, &why)) return fail("host layer (in): " + why);
    }
    pendingIn_.insert(pendingIn_.end(), body.begin(), body.end());
  }
}

bool TestHost::waitFor(const std::function<bool(const ClientCommand&)>& match, ClientCommand* out, int timeoutMs) {
  ClientCommand c;
  while (readClientCommand(&c, timeoutMs)) {
    if (match(c)) {
      if (out) *out = std::move(c);
      return true;
    }
    skipped_.push_back(std::move(c));
  }
  return false;
}

bool TestHost::inputWaiting(int timeoutMs) {
  if (!pendingIn_.empty()) return true;
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) > 0;
}

bool TestHost::waitForVirtualWrite(uint8_t channel, ClientCommand* out, int timeoutMs) {
  return waitFor([channel](const ClientCommand& c) { return c.isVirtualWrite() && c.channel() == channel; }, out,
                 timeoutMs);
}

bool TestHost::terminate() {
  return runSteps({{Step::SendTerminate, {}}, {Step::ExpectTerminateAck, {}}, {Step::ExpectClose, {}}}, {});
}

bool TestHost::accept(const HostOptions& options) {
  timeoutMs_ = options.timeoutMs;
  // A second client starts from nothing the first one left (the layers a
  // scenario put in place stay).
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  responses_.clear();
  pendingIn_.clear();
  skipped_.clear();
  if (acceptor_) {
    std::string why;
    fd_ = acceptor_(timeoutMs_, &why);
    if (fd_ < 0) return fail(why);
    note("client connected");
    return true;
  }
  pollfd p{listenFd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs_) <= 0) return fail("no client connected");
  fd_ = ::accept(listenFd_, nullptr, nullptr);
  if (fd_ < 0) return fail(std::string("accept: ") + std::strerror(errno));
  // A host's small writes must not wait for the client's delayed ACK.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  note("client connected");
  return true;
}

bool TestHost::handshake(const HostOptions& options) { return runSteps(HandshakeSteps(options), options); }

bool TestHost::serve(const std::vector<Step>& steps, const HostOptions& options) {
  return accept(options) && runSteps(steps, options);
}

bool TestHost::runSteps(const std::vector<Step>& steps, const HostOptions& options) {
  for (const Step& s : steps)
    if (!step(s, options)) return false;
  return true;
}

bool TestHost::step(const Step& s, const HostOptions& options) {
  std::vector<uint8_t> got;
  switch (s.kind) {
    case Step::SendDetect:
      if (!sendRaw(kDetect)) return false;
      note("sent detect string");
      break;
    case Step::ExpectDetect:
      do {
        if (!readCommand(&got)) return false;
      } while (got != kDetect);
      note("client detect string received");
      break;
    case Step::SendInitRequest:
      if (!sendRaw(s.bytes)) return false;
      note("sent INIT_REQUEST, protocol version " + std::to_string(options.protocolVersion));
      break;
    case Step::ExpectInitResponses:
      while (true) {
        if (!readCommand(&got)) return false;
        if (got == kDetect) continue;  // repeated before our request arrived
        if (got[0] != 0x01) return fail("expected INIT_RESPONSE, got command " + std::to_string(got[0]));
        InitResponse r{std::vector<uint8_t>(got.begin() + 3, got.end())};
        responses_.push_back(r);
        note("INIT_RESPONSE module " + r.moduleName() + " class " + std::to_string(r.moduleClass()) +
                       " host name " + r.hostModuleName() + ", " + std::to_string(r.record.size()) + " bytes");
        if (r.moduleCount() == 0) break;
      }
      break;
    case Step::SendInitConnect:
      if (!sendRaw(s.bytes)) return false;
      note("sent INIT_CONNECT, host driver version " + std::to_string(options.hostDriverVersion));
      break;
    case Step::ExpectInitConnectResponse:
      if (!readCommand(&got)) return false;
      if (got != std::vector<uint8_t>{0x04, 0x00, 0x00}) return fail("expected INIT_CONNECT_RESPONSE");
      note("INIT_CONNECT_RESPONSE received: session negotiated");
      break;
    case Step::SendCommand:
      if (!sendCommand(s.bytes)) return false;
      note("sent " + std::to_string(s.bytes.size()) + " command bytes");
      break;
    case Step::SendTerminate:
      if (!sendCommand({0x05, 0x01, 0x01})) return false;
      note("sent TERMINATE");
      break;
    case Step::ExpectTerminateAck: {
      ClientCommand c;
      if (!waitFor([](const ClientCommand& x) { return x.command == 0x05; }, &c)) return false;
      if (c.params.size() != 1 || c.params[0] != 0x02)
        return fail("TERMINATE from the client carried code " + std::to_string(c.params.empty() ? -1 : c.params[0]));
      note("TERMINATE acknowledged by the client");
      break;
    }
    case Step::ExpectClose: {
      uint8_t b;
      pollfd q{fd_, POLLIN, 0};
      while (::poll(&q, 1, timeoutMs_) > 0) {
        ssize_t n = ::recv(fd_, &b, 1, 0);
        if (n <= 0) {
          note("client closed the connection");
          return true;
        }
        received_.push_back(b);
      }
      return fail("the client kept the connection open");
    }
  }
  return true;
}

}  // namespace testhost
