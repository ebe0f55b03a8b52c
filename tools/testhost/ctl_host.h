#pragma once
// The host's side of the control channel "ORVCTL " and of the generic
// channels for the test host: its packets and the client's packets read
// back field by field.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testhost::ctl {

using Bytes = std::vector<uint8_t>;

// One capability block: id and its data after the 4-byte block header.
struct Capability {
  uint16_t id;
  Bytes data;
};

Bytes CapabilityList(const std::vector<Capability>& blocks);
// {u16 payload length, command, 0, payload}
Bytes Packet(uint8_t command, const Bytes& payload);
Bytes BindRequest(const std::vector<Capability>& blocks);
Bytes BindCommit(const std::vector<Capability>& blocks);
Bytes LaunchResult(uint32_t result);
Bytes Keyboard(uint16_t code);
// Capability 3 {longest command line, second limit}, 1 {flag}, 5 {accepts}.
Capability CommandLineCap(uint16_t longest, uint16_t second);
Capability FlagCap(uint8_t flag);
Capability PendingCap(uint8_t accepts);

// A client packet split into its parts; false when it is malformed.
struct ClientPacket {
  uint8_t command = 0;
  Bytes payload;
};
bool SplitPackets(const Bytes& stream, std::vector<ClientPacket>* out);
// A bind response's blocks by id, in the order sent; false when malformed.
bool ReadCapabilities(const Bytes& list, std::vector<Capability>* out);
// A launch request body: program name, command line (as sent, no terminator
// added), value; false when malformed.
struct LaunchRequest {
  std::string program, commandLine;
  bool lineTerminated = false;
  uint32_t value = 0;
};
bool ReadLaunchRequest(const Bytes& body, LaunchRequest* out);

}  // namespace testhost::ctl

// The scenario "control-channels": after the handshake, the transparent-UI
// bind and a status text, the control channel's bind and commit, an empty
// status, then the desktop of "desktop-shown". Every client packet on those
// channels is checked byte for byte.
namespace testhost {
class TestHost;
struct HostOptions;
struct InitResponse;
namespace ctl {
// The control channel's bind and commit on channel ctl, checked byte for
// byte (after the handshake).
bool BindControlChannel(TestHost& host, int ctl);
// A keyboard command (1 show, 4 hide), acknowledged by the client.
bool SendKeyboardCommand(TestHost& host, int ctl, uint16_t code);
bool PlayControlChannels(TestHost& host, const HostOptions& options, const std::string& statusText);
// The scenario "generic-echo": the launch file names VirtualChannels=ECHO;
// three host messages on it, each echoed by a program and acknowledged once
// ("generic: message N acknowledged at MICROSECONDS", CLOCK_MONOTONIC).
bool PlayGenericEcho(TestHost& host, const HostOptions& options);
// The scenario "launch-status-held": the transparent-UI bind and a status
// text, then nothing until the client leaves (its launch progress shows
// the text meanwhile).
bool PlayHeldStatus(TestHost& host, const HostOptions& options, const std::string& statusText);
}  // namespace ctl
}  // namespace testhost
