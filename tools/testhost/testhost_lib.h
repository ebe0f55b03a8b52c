#pragma once
// A scripted host for tests: it accepts one client on a loopback port and
// plays the host side of a session step by step (detect string, init
// request with capabilities, init connect, virtual writes, terminate),
// recording what the client sent.

#include <cstdint>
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
};

// The session every test and the demo start from.
std::vector<Step> StandardSession(const HostOptions& options);

// One module record of the client's init response.
struct InitResponse {
  std::vector<uint8_t> record;
  uint8_t moduleCount() const { return record.size() > 2 ? record[2] : 0; }
  uint8_t moduleClass() const { return record.size() > 3 ? record[3] : 0; }
  std::string hostModuleName() const;
  std::string moduleName() const;
};

class TestHost {
 public:
  TestHost() = default;
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // Listens on 127.0.0.1:port (0: any free port); false with error() set.
  bool listen(uint16_t port = 0);
  uint16_t port() const { return port_; }
  // Accepts one client and runs the steps; true when every step passed.
  bool serve(const std::vector<Step>& steps, const HostOptions& options);

  const std::string& error() const { return error_; }
  const std::vector<InitResponse>& initResponses() const { return responses_; }
  // Human-readable lines of what happened, one per step.
  const std::vector<std::string>& log() const { return log_; }
  // Every byte the client sent, in order.
  const std::vector<uint8_t>& received() const { return received_; }

 private:
  bool sendRaw(const std::vector<uint8_t>& bytes);
  bool sendFramed(const std::vector<uint8_t>& body);
  bool readExact(size_t n, std::vector<uint8_t>* out);
  bool readCommand(std::vector<uint8_t>* out);  // one unframed client command
  bool readFrame(std::vector<uint8_t>* out);
  bool fail(const std::string& why);

  int listenFd_ = -1;
  int fd_ = -1;
  uint16_t port_ = 0;
  int timeoutMs_ = 10000;
  std::string error_;
  std::vector<InitResponse> responses_;
  std::vector<std::string> log_;
  std::vector<uint8_t> received_;
};

}  // namespace testhost
