#pragma once
// A scripted host for tests: it accepts one client on a loopback port and
// plays the host side of a session step by step (detect string, init
// request with capabilities, init connect, virtual writes, terminate),
// recording what the client sent.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testhost {

struct Step {
  enum Kind {
    SendDetect,                // the six detect bytes, raw
    ExpectDetect,              // the client's detect bytes
    SendInitRequest,           // protocol version and, from 7, the capability list
    ExpectInitResponses,       // INIT_RESPONSE commands until the one with module count 0
    SendInitConnect,           // one record per protocol driver named, then the winstation driver's
    ExpectInitConnectResponse, // 0x04 0x00 0x00; from here both directions are framed
    SendCommand,               // bytes: one framed packet
    SendTerminate,             // framed TERMINATE with code 1
    ExpectTerminateAck,        // framed TERMINATE with code 2 from the client
    ExpectClose,               // the client closes the connection
  };
  Kind kind;
  std::vector<uint8_t> bytes;
};

struct HostOptions {
  uint8_t protocolVersion = 8;
  uint8_t hostDriverVersion = 9;
  uint16_t maxDataSize = 2048;
  std::vector<uint32_t> protocolDriverClasses = {9};  // RFrame
  int timeoutMs = 10000;
  // Encryption: the launch file's level text ("Basic", "RC5 (40 bit)", ...;
  // encrypt_host.h); empty: no encryption layer. StartHostEncryption reads it.
  std::string encryptionLevel;
  // Compression: the version the host offers in capability block 2 and then
  // uses for what it sends (1, 2 or 3; compress_host.h); 0: none offered.
  uint8_t compressionVersion = 0;
  // Capability block 13 of the init request: platform (1 Windows, 2 Unix)
  // and two version words. A host that announces none (false) is one whose
  // running session takes no launch of a second application.
  bool announceVersion = true;
  uint16_t platform = 1, versionWords[2] = {6, 3};
};

// The session every test and the demo start from.
std::vector<Step> StandardSession(const HostOptions& options);
// Its steps up to and including ExpectInitConnectResponse.
std::vector<Step> HandshakeSteps(const HostOptions& options);

// Wire pieces the host's scripts share: a capability block {u16 length,
// u16 id, data}; a capability list {0, count, offset 4} with its blocks; a
// command with a two-byte length.
std::vector<uint8_t> CapabilityBlock(uint16_t id, const std::vector<uint8_t>& data);
std::vector<uint8_t> CapabilityList(const std::vector<std::vector<uint8_t>>& blocks);
std::vector<uint8_t> Command16(uint8_t command, const std::vector<uint8_t>& body);

// Length code of a command byte in the command space both directions share:
// 0..7 parameter bytes, 0xFF a one-byte length, 0xFE a two-byte length;
// -1 for bytes above the table.
int CommandLengthCode(uint8_t command);

// One command the client sent after the handshake.
struct ClientCommand {
  uint8_t command = 0;
  std::vector<uint8_t> params;  // without the length field
  bool isVirtualWrite() const { return command >= 0x2F && command <= 0x31; }
  uint8_t channel() const { return params.empty() ? 0 : params[0]; }
  std::vector<uint8_t> channelData() const {
    return params.size() > 1 ? std::vector<uint8_t>(params.begin() + 1, params.end()) : std::vector<uint8_t>{};
  }
};

// A host-side transform of frame bodies (encryption, compression), stacked
// between the command stream and the framing: outgoing layers run first to
// last, incoming last to first. A layer may consume an incoming body (its own
// control message) by clearing it; it may also send through the host.
class TestHost;
class StreamLayer {
 public:
  virtual ~StreamLayer() = default;
  virtual bool outgoing(TestHost& host, std::vector<uint8_t>& body, std::string* error) = 0;
  virtual bool incoming(TestHost& host, std::vector<uint8_t>& body, std::string* error) = 0;
};

// One module record of the client's init response.
struct InitResponse {
  std::vector<uint8_t> record;
  uint8_t moduleCount() const { return record.size() > 2 ? record[2] : 0; }
  uint8_t moduleClass() const { return record.size() > 3 ? record[3] : 0; }
  std::string hostModuleName() const;
  std::string moduleName() const;
};

// The number the client gave the virtual channel `name` (up to 8
// characters, the rest of its field zero), or -1.
int ChannelNamed(const std::vector<InitResponse>& responses, const char* name);

class TestHost {
 public:
  TestHost() = default;
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // Listens on address:port (0: any free port; an IPv4 address of this
  // machine, 127.0.0.1 unless given); false with error() set.
  bool listen(uint16_t port = 0, const std::string& address = "127.0.0.1");
  uint16_t port() const { return port_; }
  // Another way in (udp_host.h): returns the connected stream's descriptor,
  // or -1 with why set. accept() then takes the client from it.
  using Acceptor = std::function<int(int timeoutMs, std::string* why)>;
  void setAcceptor(Acceptor a) { acceptor_ = std::move(a); }
  // Accepts one client and runs the steps; true when every step passed.
  bool serve(const std::vector<Step>& steps, const HostOptions& options);

  // The same in pieces, for tests that script the session in code:
  // accept(), handshake(), then commands, then terminate().
  bool accept(const HostOptions& options);
  bool handshake(const HostOptions& options);
  bool runSteps(const std::vector<Step>& steps, const HostOptions& options);
  void addLayer(std::unique_ptr<StreamLayer> layer) { layers_.push_back(std::move(layer)); }

  // One packet of host commands, through the layers and framed.
  bool sendCommand(const std::vector<uint8_t>& commandBytes);
  // A virtual write on a channel, with the shortest command form that fits.
  static std::vector<uint8_t> virtualWrite(uint8_t channel, const std::vector<uint8_t>& data);
  bool sendVirtualWrite(uint8_t channel, const std::vector<uint8_t>& data);
  // The next command the client sent (framed stream; commands may span
  // frames). timeoutMs < 0: the session's timeout.
  bool readClientCommand(ClientCommand* out, int timeoutMs = -1);
  // Reads until a command matches; the others are kept in skipped().
  bool waitFor(const std::function<bool(const ClientCommand&)>& match, ClientCommand* out, int timeoutMs = -1);
  bool waitForVirtualWrite(uint8_t channel, ClientCommand* out, int timeoutMs = -1);
  // Whether the client has sent something not yet read, waiting up to
  // timeoutMs; a quiet client is no failure.
  bool inputWaiting(int timeoutMs);
  const std::vector<ClientCommand>& skipped() const { return skipped_; }
  // TERMINATE, the client's acknowledgement, the close.
  bool terminate();
  // Drops the client's connection at once: a host that gave up ends the
  // session, and the client with it, instead of leaving it waiting.
  void hangUp();

  // Raw frame access for layers that run their own exchange.
  bool sendFrameBody(const std::vector<uint8_t>& body);  // framed, no layers
  bool readFrameBody(std::vector<uint8_t>* body, int timeoutMs = -1);  // unframed, no layers
  void note(const std::string& line);
  // Runs for each line as it is added to the log (the program prints them
  // as they come, for whoever waits on its output).
  void setOnLine(std::function<void(const std::string&)> f) { onLine_ = std::move(f); }
  // Records why the session failed; always false.
  bool fail(const std::string& why);

  const std::string& error() const { return error_; }
  const std::vector<InitResponse>& initResponses() const { return responses_; }
  // Human-readable lines of what happened, one per step.
  const std::vector<std::string>& log() const { return log_; }
  // Every byte the client sent, in order.
  const std::vector<uint8_t>& received() const { return received_; }

 private:
  bool sendRaw(const std::vector<uint8_t>& bytes);
  bool sendFramed(const std::vector<uint8_t>& body);
  bool readExact(size_t n, std::vector<uint8_t>* out, int timeoutMs = -1);
  bool readCommand(std::vector<uint8_t>* out);  // one unframed client command
  bool readFrame(std::vector<uint8_t>* out);
  bool step(const Step& s, const HostOptions& options);

  int listenFd_ = -1;
  int fd_ = -1;
  Acceptor acceptor_;
  uint16_t port_ = 0;
  int timeoutMs_ = 10000;
  std::string error_;
  std::vector<InitResponse> responses_;
  std::vector<std::string> log_;
  std::function<void(const std::string&)> onLine_;
  std::vector<uint8_t> received_;
  std::vector<std::unique_ptr<StreamLayer>> layers_;
  std::vector<uint8_t> pendingIn_;  // client command bytes not yet parsed
  std::vector<ClientCommand> skipped_;
};

// Named host scripts for the testhost program (--scenario NAME). A scenario
// runs after accept(); it usually starts with handshake() and ends with
// terminate(). Files register theirs with a static TESTHOST_SCENARIO.
using Scenario = std::function<bool(TestHost& host, const HostOptions& options)>;
bool RegisterScenario(const std::string& name, const std::string& summary, Scenario run);
const Scenario* FindScenario(const std::string& name);
std::vector<std::pair<std::string, std::string>> ScenarioList();  // name, summary

#define TESTHOST_SCENARIO_CAT2(a, b) a##b
#define TESTHOST_SCENARIO_CAT(a, b) TESTHOST_SCENARIO_CAT2(a, b)
#define TESTHOST_SCENARIO(name, summary, fn) \
  static const bool TESTHOST_SCENARIO_CAT(testhostScenario_, __LINE__) = ::testhost::RegisterScenario(name, summary, fn)

}  // namespace testhost
