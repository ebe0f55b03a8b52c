#pragma once
// Socket addresses in the engine's 128-byte form: byte 0 length, byte 1
// family (kWsAfInet, kWsAfInet6, 0), bytes 2-3 port in network order, then
// the family's address (IPv4 at 4; IPv6 flow information at 4, address at 8,
// scope at 24). The form is converted to and from the host's sockaddr at the
// system-call boundary only.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

constexpr size_t kWsAddrSize = 128;
constexpr uint8_t kWsAfUnspec = 0;
constexpr uint8_t kWsAfInet = 2;
constexpr uint8_t kWsAfInet6 = 30;
constexpr uint8_t kWsSockAddrInLen = 16;
constexpr uint8_t kWsSockAddrIn6Len = 28;

// Family translation; -1 for a family with no counterpart.
int WsFamilyToHost(int wsFamily);
int WsFamilyFromHost(int hostFamily);

// Engine form -> host sockaddr. False for an unknown family or a length
// shorter than the family needs.
bool WsAddrToHost(const uint8_t* address, int length, sockaddr_storage* out, socklen_t* outLength);
// Host sockaddr -> engine form (all 128 bytes written). False for a family
// the engine form cannot carry.
bool WsAddrFromHost(const sockaddr* address, socklen_t length, uint8_t* out);

int generic_get_socket_len(const uint8_t* address);
void generic_set_socket_len(uint8_t* address, int length);
int generic_get_family(const uint8_t* address);
void generic_set_family(uint8_t* address, int family);
int generic_get_sockaddr_size(const uint8_t* address);
void generic_init_from(uint8_t* destination, const uint8_t* source);
void generic_set_address(uint8_t* destination, const uint8_t* source);
void generic_copy_address(uint8_t* destination, const uint8_t* source);
uint16_t generic_get_port(const uint8_t* address);
void generic_set_port(uint8_t* address, uint16_t port);
int generic_inet_ntoa(const uint8_t* address, char* buffer, size_t size);
char* generic_inet_ntoa_malloc(const uint8_t* address);  // free()
int generic_addresses_equal(const uint8_t* a, const uint8_t* b);
// A newly allocated host text (free()) or none; port 0 when absent.
char* generic_split_host_port(const char* text, uint16_t* port);
int generic_resolve_single(const char* text, uint8_t* out);
// A list of 128-byte addresses ended by none; none on failure.
uint8_t** generic_resolve(const char* text);
void generic_free_resolved(uint8_t** list);

// Bytes that proxy protocols put on the wire.
int CopySockAddrBytes(uint8_t* buffer, const uint8_t* address);
int ReadInAddr(const uint8_t* buffer, uint32_t* field);
int MakeSockAddrIn(const uint8_t* buffer, uint8_t* address);
int MakeSockAddrIn6(const uint8_t* buffer, uint8_t* address);
int ReadU16BE(const uint8_t* buffer, uint16_t* value);
int WriteU16BE(uint8_t* buffer, uint16_t value);
