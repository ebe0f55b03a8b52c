#pragma once
// The host's side of the smart-card channel "VOZOVOR" for the test host:
// request packets, and the scenarios "smartcard-apdu" (bind, context,
// readers, connect, status, a transaction around the APDUs of the file named
// by PORTIVO_TESTHOST_APDUS, disconnect, release; every reply written to the
// file named by PORTIVO_TESTHOST_SCARD_LOG) and "smartcard-hostile".

#include <cstdint>
#include <string>
#include <vector>

namespace testhost {
class TestHost;
struct HostOptions;
}  // namespace testhost

namespace testhost::scard {

using Bytes = std::vector<uint8_t>;

struct Cap {
  uint8_t type;
  uint32_t a = 0;  // type 1: readers; type 2: encoding mask; type 3: command mask
  uint32_t b = 0;  // type 2: encoding data
  uint16_t length = 0;  // 0: the type's own size
};
// Bind request (0) or commit (1) with the blocks in order.
Bytes Bind(uint8_t command, const std::vector<Cap>& caps);
// {u16 length, command, flags, fields}.
Bytes Request(uint8_t command, uint8_t flags, const Bytes& fields);
Bytes Le32(uint32_t v);
Bytes EstablishContext(uint32_t scope);
Bytes ReleaseContext(uint32_t context);
Bytes ListReaders(uint32_t context, uint8_t flags = 0);
Bytes Connect(uint32_t context, const std::string& reader, uint32_t share, uint32_t protocols);
Bytes Status(uint32_t card, uint8_t flags = 0);
Bytes BeginTransaction(uint32_t card);
Bytes EndTransaction(uint32_t card, uint32_t disposition);
Bytes Disconnect(uint32_t card, uint32_t disposition);
Bytes Transmit(uint32_t card, uint32_t protocol, const Bytes& apdu, uint32_t receiveLength = 258);
std::string Hex(const Bytes& b);
Bytes FromHex(const std::string& s);

// The client's next smart-card message other than the 0x82/0x83 events
// (those are noted and kept in events()).
bool NextReply(TestHost& host, int channel, Bytes* out, std::vector<Bytes>* events = nullptr, int timeoutMs = -1);

// Bind request, the 36-byte response checked, and the commit of its values.
bool BindAndCommit(TestHost& host, int channel, uint16_t* readers, uint32_t* codePage);

// The scenarios' bodies, after accept().
bool PlayApdus(TestHost& host, const HostOptions& options, const std::vector<Bytes>& apdus, std::vector<std::string>* log,
               bool leaveConnected = false);
bool PlayHostile(TestHost& host, const HostOptions& options);

}  // namespace testhost::scard
