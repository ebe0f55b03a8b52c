#pragma once
// SOCKS version 5 through the TLS library: the client exchange (CONNECT by
// name, with the private credential methods 0x80 and 0x81 and their tickets),
// in the clear or inside an established TLS connection, and the server side
// of plain CONNECT.

#include <cstddef>
#include <cstdint>

#include "crypto/tls/ssl_context.h"

// One item of a credential request; value and answer are 16-bit unit
// buffers from the allocator (count in the 32-bit field before them).
struct Socks5CredentialItem {
  uint32_t type;
  uint16_t* value;
  uint16_t* answer;
};
using Socks5Allocator = uint16_t* (*)(uint32_t units);
// (prompt, item count, items, allocator) -> answered count; 0 fails with 74,
// -1 with 9.
using Socks5CredentialsCallback = int (*)(const uint16_t* prompt, int count, Socks5CredentialItem* items,
                                          Socks5Allocator allocate);
// (name) -> 4-byte IPv4 addresses, ended by an empty (null) entry, or null.
using Socks5HostResolver = unsigned char** (*)(const char* name);
// (host, port, out bound address text of up to 255 bytes, out bound port, user) -> status.
using Socks5ConnectCallback = SSL_STATUS (*)(const char* host, uint16_t port, char* boundAddress, uint16_t* boundPort,
                                             void* user);

void socks5SetCredentialsCallback(Socks5CredentialsCallback cb);
void socks5SetHostResolver(Socks5HostResolver cb);
void socks5FreeUnits(uint16_t* units);
uint16_t* socks5AllocateUnits(uint32_t units);

SSL_STATUS performSocks5ClientHandshake(SslContext* context, SslGetDataCallback read, SslPutDataCallback write,
                                        void* user, const char* host, uint16_t port);
SSL_STATUS performMultiplexedSslClientHandshake(SslContext* context, SslGetDataCallback read, SslPutDataCallback write,
                                                void* user, const char* host, uint16_t port);
SSL_STATUS performSocks5ServerHandshake(SslContext* server, SslContext* context, SslGetDataCallback read,
                                        SslPutDataCallback write, Socks5ConnectCallback connect, void* user);
SSL_STATUS performMultiplexedSslServerHandshake(SslContext* listener, SslContext* context, SslGetDataCallback read,
                                                SslPutDataCallback write, Socks5ConnectCallback connect, void* user);

// The credentials callback is asked again while it answers a count other
// than the request's; at most this many times for one request.
constexpr int kSocks5MaxCredentialRounds = 8;

// Tickets kept for later exchanges (per peer and per address): one larger
// than this is not kept, and beyond these the oldest go first.
constexpr size_t kSocks5TicketMaxBytes = 64 * 1024;
constexpr size_t kSocks5TicketMaxCount = 64;
constexpr size_t kSocks5TicketMaxTotalBytes = 1024 * 1024;
