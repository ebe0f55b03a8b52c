#pragma once
// Socket emulation: the Winsock-style calls the engine's network code is
// written against, over the host's BSD sockets and the reliable-UDP library.
// Sockets are named by random engine identifiers; failures leave a Winsock
// error number in a per-thread slot. Levels, options, flags and families are
// those of the engine's original platform and are translated here.

#include <sys/uio.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "transport/address.h"

enum : int {
  WSAEINTR = 10004,
  WSAEBADF = 10009,
  WSAEACCES = 10013,
  WSAEFAULT = 10014,
  WSAEINVAL = 10022,
  WSAEMFILE = 10024,
  WSAEWOULDBLOCK = 10035,
  WSAEINPROGRESS = 10036,
  WSAEALREADY = 10037,
  WSAENOPROTOOPT = 10042,
  WSAESOCKTNOSUPPORT = 10044,
  WSAEOPNOTSUPP = 10045,
  WSAEAFNOSUPPORT = 10047,
  WSAENETDOWN = 10050,
  WSAENETUNREACH = 10051,
  WSAECONNRESET = 10054,
  WSAENOBUFS = 10055,
  WSAENOTCONN = 10057,
  WSAETIMEDOUT = 10060,
  WSAECONNREFUSED = 10061,
  WSASYSNOTREADY = 10091,
  WSAEDISCON = 10101,
  WSAHOST_NOT_FOUND = 11001,
};

constexpr int INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Constants of the engine's original platform.
constexpr int kWsSockStream = 1;
constexpr int kWsSockDgram = 2;
constexpr int kWsIpProtoTcp = 6;
constexpr int kWsIpProtoUdp = 17;
constexpr int kWsSolSocket = 0xFFFF;
constexpr int kWsSoKeepAlive = 0x0008;
constexpr int kWsSoReuseAddr = 0x0004;
constexpr int kWsSoBroadcast = 0x0020;
constexpr int kWsSoSndBuf = 0x1001;
constexpr int kWsSoRcvBuf = 0x1002;
constexpr int kWsSoError = 0x1007;
constexpr int kWsSoNoSigPipe = 0x1022;
constexpr int kWsTcpNoDelay = 0x01;
constexpr int kWsTcpMaxSeg = 0x02;
constexpr unsigned long kWsFionbio = 0x8004667EUL;
constexpr unsigned long kWsFionread = 0x4004667FUL;
constexpr int kWsMsgOob = 0x1;
constexpr int kWsMsgPeek = 0x2;
constexpr int kWsMsgDontWait = 0x80;
constexpr int kWsAiPassive = 0x1;
constexpr int kWsAiCanonName = 0x2;
constexpr int kWsAiNumericHost = 0x4;
constexpr int kWsAiAddrConfig = 0x400;
constexpr int kWsAiNumericServ = 0x1000;
constexpr int kWsEaiAgain = 2;

// Address information in the engine's form; families, types and flags are
// the original platform's, the address is the 128-byte form.
struct WsAddrInfo {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  int ai_addrlen;
  char* ai_canonname;
  uint8_t* ai_addr;
  WsAddrInfo* ai_next;
};
void mac_freeaddrinfo(WsAddrInfo* list);

// Process-wide: while non-zero every new socket is a reliable-UDP socket and
// every mapped socket is treated as one.
extern std::atomic<int32_t> UdtInUse;
// 0 Off, 1 On, 2 Preferred; with 0 the reliable-UDP library is left alone.
extern std::atomic<int32_t> gWsUdpMode;

// Error mapping (exposed for the transport and for tests).
int WsErrorFromOriginal(int originalErrno);
int WsErrorFromErrno(int hostErrno);
int WsErrorFromUdt(int udtCode);
// The original platform's errno number for a host errno (-1 when none),
// and back (0 when none).
int WsOriginalErrno(int hostErrno);
int WsHostErrno(int originalErrno);

int WSAStartup();
int WSACleanup();
int WSAGetLastError();
void SetLastSocketError(int error);

int mac_socket(int family, int type, int protocol);
int mac_connect(int s, const uint8_t* address, int length);
// mac_connect ending after timeoutMs with WSAETIMEDOUT when the peer has not
// answered (a TCP socket; the socket's blocking mode is kept).
int mac_connectWithin(int s, const uint8_t* address, int length, int timeoutMs);
int mac_bind(int s, const uint8_t* address, int length);
int mac_send(int s, const void* data, int length, int flags);
int mac_sendto(int s, const void* data, int length, int flags, const uint8_t* address, int addressLength);
int mac_recv(int s, void* buffer, int size, int flags);
// One stream read filling the parts in turn (count >= 1), answered as
// mac_recv answers; a reliable-UDP socket fills the first part only.
// *offered: how many of the parts the read could fill.
int mac_recvParts(int s, const iovec* parts, int count, int* offered);
int mac_recvfrom(int s, void* buffer, int size, int flags, uint8_t* address, int* addressLength);
int closesocket(int s);
int ioctlsocket(int s, unsigned long request, uint32_t* argument);
int mac_getsockopt(int s, int level, int option, void* value, int* length);
int mac_setsockopt(int s, int level, int option, const void* value, int length);
int mac_getsockname(int s, uint8_t* address, int* length);
int mac_gethostname(char* buffer, int size);
struct hostent* mac_gethostbyaddr(const void* addressBytes, int length, int family);
int mac_getaddrinfo(const char* host, const char* service, const WsAddrInfo* hints, WsAddrInfo** result);
int mac_getRealSocket(int s);
int mac_isUdtSocket(int s);
int mac_isTcpSocket(int s);
int removeMappedSocket(int s);
int UdtTransport_EnableSSL(const void* tlsFunctionTable);
// Options of a new reliable-UDP socket: the MSS, encryption in client mode
// when enabled, and with the SDK's say-so the [Server] "udt..." keys; 0, or
// -1 when a refused option must fail the socket.
int UdtTransport_InitSocketOptions(int descriptor);
// Whether the [Server] reliable-UDP keys are read (the SDK's setting).
void Ws_setReadUdpStackParametersProvider(int32_t (*provider)());
int UdtTransport_GetSSLError(int s);
int UdtTransport_GetSSLContext(int s, void** context);
void UDTLogFunc(int type, const char* source, int line, const char* function, const char* format, va_list args);

// Number of mapped sockets (0 without a map).
int Ws_mappedSocketCount();
// Monitor records in use.
int Ws_monitoredConnectionCount();
