#pragma once
// Host commands of the simple kind (cookie, credentials request, client
// data, lock-key LEDs, beep, stop acknowledgement, virtual flush) as bytes
// for TestHost::sendCommand, and the client's answers taken apart.

#include <cstdint>
#include <string>
#include <vector>

#include "testhost_lib.h"

namespace testhost {

std::vector<uint8_t> CookieDataCommand(const std::vector<uint8_t>& cookie);
std::vector<uint8_t> CookieQueryCommand();
std::vector<uint8_t> CredentialsRequestCommand(uint8_t type);
std::vector<uint8_t> SetClientDataCommand(const uint8_t token[8], const std::vector<uint8_t>& data);
std::vector<uint8_t> ChangeLedCommand(uint8_t leds);
std::vector<uint8_t> BeepCommand(uint16_t frequency, uint16_t duration);
std::vector<uint8_t> StopOkCommand();
std::vector<uint8_t> SetGraphicsCommand();
std::vector<uint8_t> VirtualFlushCommand(uint8_t channel, uint8_t mask);
std::vector<uint8_t> CallbackCommand();

// Adds a capability block {id, data} to the host's lists of the handshake
// steps: INIT_REQUEST's, and the final list of INIT_CONNECT when it has one.
void AddHostCapability(std::vector<Step>& handshake, uint16_t id, const std::vector<uint8_t>& data);

// The client's credentials reply (command 0x44) taken apart.
struct CredentialsReply {
  uint8_t type = 0;  // 2, or 4 with a logon ticket
  std::vector<uint8_t> block;
  std::string user, domain, password, ticketType, ticket;  // UTF-16 as UTF-8 for the ASCII range
};
bool ParseCredentialsReply(const ClientCommand& command, bool unicode, CredentialsReply* out, std::string* error);

// The client's cookie reply (command 0x41): the cookie it handed back.
bool ParseCookieReply(const ClientCommand& command, std::vector<uint8_t>* cookie, std::string* error);

// Waits for the client's next command `command`.
bool WaitForCommand(TestHost& host, uint8_t command, ClientCommand* out, int timeoutMs = -1);

}  // namespace testhost
