#pragma once
// The name-resolver modules "NRUDP" (server browser over UDP) and "NRHTTP"
// (browser web service, XML over HTTP): their shared frame, the state both
// keep for the process, and the pieces tests and fuzzers reach directly.

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/module.h"
#include "transport/address.h"
#include "transport/td.h"
#include "transport/td_codes.h"

enum : int32_t {
  BR_ERROR_INVALID_HEADER = 1,
  BR_ERROR_INVALID_COMMAND = 2,
  BR_ERROR_INVALID_PARAMETER = 3,
  BR_ERROR_NO_MEMORY = 4,
  BR_ERROR_IO_ERROR = 5,
  BR_ERROR_READ_TIMEOUT = 6,
  BR_ERROR_SERVER_NOT_FOUND = 14,
  BR_ERROR_INVALID_REPLY = 16,
  BR_ERROR_INVALID_SEQUENCE = 17,
  BR_ERROR_NO_BROWSER = 19,
  BR_ERROR_IPX_NOT_AVAILABLE = 22,
  BR_ERROR_TCP_NOT_AVAILABLE = 23,
  BR_ERROR_NETBIOS_NOT_AVAILABLE = 24,
};

enum : int32_t {
  CLIENT_ERROR_NR_CONNECTION_FAILED = 1110,
  CLIENT_ERROR_NR_NO_SUCH_SERVER = 1111,
  CLIENT_ERROR_NR_SSL_NOT_AVAILABLE = 1304,
};

// Instance flags.
enum : uint8_t {
  fUseAlternateAddress = 0x01,
  fIsSSL = 0x02,
  fIsDNS = 0x04,
  fSSLIsDistinctGateway = 0x08,
};

constexpr int kNrEntryCount = 15;
constexpr int kNrEntryText = 65;
constexpr int kNrAnswerBlock = 132;
constexpr int kNrInfoLength = 36;

enum : int { kNrEntryResolved = 0, kNrEntryNotResolved = 1, kNrEntrySeparator = 2 };

struct NrInstance {
  uint8_t flags;
  uint32_t firstError;
  char list[kNrEntryCount][kNrEntryText];  // the module's own browser list
};

struct NrBrowserEntry {
  int state;
  uint8_t address[kWsAddrSize];
  uint8_t** addressList;  // stays absent: the address checks give none
};

// Process-wide state of both modules.
struct NrShared {
  char browserAddress[kNrEntryText];
  uint16_t BrowserRetry;
  uint16_t BrowserTimeout;
  NrBrowserEntry entries[kNrEntryCount];
  int G_fBrowserAddress;
  int entryIndex;
};
NrShared& Nr_shared();

int32_t NrUdpLoad(DllLink* link, void* zero);
int32_t NrHttpLoad(DllLink* link, void* zero);
NrInstance* Nr_udpInstance();
NrInstance* Nr_httpInstance();

// Error lookup text of a browser error; empty for a code without a row.
const char* Nr_errorText(uint32_t code);

// Host look-up of a name into an IPv4 address (port untouched); true when
// found. The default asks the socket stack; tests install their own so that
// no look-up leaves the machine.
using NrHostLookup = bool (*)(const char* name, uint8_t* address);
void Nr_setHostLookup(NrHostLookup lookup);
bool Nr_lookupHost(const char* name, uint8_t* address);

// ---- Browser datagram socket ----
int32_t IoOpen(NrInstance* instance);
int32_t IoClose();
int IoAddressCheck2(const char* name, uint8_t* address, int noLookup, uint8_t*** pppAddressList);
int32_t IoRead(uint8_t* source, uint8_t* buffer, int size, int* count);
// Waits up to ms of real time for a datagram on the socket; returns at once
// when one is there (or the socket cannot be watched: then it sleeps).
void IoWaitReadable(int ms);
int32_t IoWrite(uint8_t* destination, const uint8_t* buffer, int length);
int32_t IoBroadcastWrite(const uint8_t* buffer, int length);
// Browser port (1604) and broadcast destination; tests point them at loopback.
void Io_setBrowserPort(uint16_t port);
uint16_t Io_browserPort();
void Io_setBroadcastAddress(const uint8_t* address);  // none: 255.255.255.255
uint16_t Io_boundPort();
int Io_ownAddressCount();
const uint8_t* Io_ownAddress(int index);

// ---- Browser protocol ----
constexpr int kBrHeader = 136;
constexpr uint32_t kBrSignature = 0xE3A8FD02;
enum : uint8_t {
  kBrCmdElection = 0x01,
  kBrCmdRequestMaster = 0x30,
  kBrCmdMaster = 0x31,
  kBrCmdRequestData = 0x34,
  kBrCmdData = 0x35,
  kBrCmdPing = 0x36,
  kBrCmdPingReply = 0x37,
  kBrCmdError = 0x3A,
};
// Checks one received datagram: 0 usable, -1 dropped (bad header or an
// unexpected command), else the browser error of an error reply.
int32_t Br_checkDatagram(const uint8_t* data, int length, uint8_t expected);
// The answer block of a 0x35 reply, bounded by the datagram and the block.
int32_t Br_answerFromData(const uint8_t* data, int length, uint8_t* answer, int* answerLength);
// The master address of a 0x31 reply.
int32_t Br_masterFromReply(const uint8_t* data, int length, uint8_t* master);
int32_t _GetBrowserAddress(NrInstance* instance, char* name, const char* clientName, const char* userName,
                           const char* domain, uint8_t* address, int* portGiven, uint8_t*** pppAddressList);
void Br_forgetMaster();  // tests: a fresh process

// ---- HTTP connection ----
int32_t IoHTTPOpen(NrInstance* instance);
int32_t IoHTTPClose();
int32_t BuildSocket();
int IoHTTPAddressCheck2(const char* name, uint8_t* address, int noLookup, int portAllowed, int dotRequired,
                        int setCommonName, uint8_t*** pppAddressList);
int32_t IoHTTPWrite(const uint8_t* address, const char* body, int length);
int32_t IoHTTPRead(char* buffer, int size, int* length);
void IoHTTPSetIOError(int code);
void SetFirstIOError(int code);
void SetFirstError(int code);
int Io_httpFirstSocketError();
int Io_httpFirstError();
void Io_httpClearFirstError();
bool Io_httpConnectFailed();
bool Io_httpUseDns();
int32_t Io_httpCheckConnection();
// Reads an HTTP answer from any byte source; for fuzzers. Returns the read
// result and the body handed out.
using IoByteSource = int (*)(void* context, uint8_t* buffer, int size);  // >0 bytes, 0 closed, -1 would block
int32_t Io_httpReadFrom(IoByteSource source, void* context, std::string* body);

// ---- HTTP/XML resolution ----
struct NrXmlAddress {
  int type;  // 0 no-change, 1 dns, 2 dot, -1 none
  uint8_t address[kWsAddrSize];
};
// Answer parsing over libxml2.
bool Nr_xmlHasElement(const char* answer, size_t length, const char* element);
bool Nr_xmlIsVersionMismatch(const char* answer, size_t length);
// parseAddress: the ServerAddress element inside `within`; false when absent
// or unusable.
bool Nr_xmlParseAddress(const char* answer, size_t length, const char* within, uint16_t defaultPort,
                        int setCommonName, NrXmlAddress* out);
int Nr_xmlParseSSLRelayAddress(const char* answer, size_t length, uint16_t* port, std::string* host);
int Nr_xmlParseCGPAddress(const char* answer, size_t length, int* port);
uint16_t XmlEscapeText(const char* text, std::string* out);
int32_t _GetHttpBrowser(NrInstance* instance, char* name, const char* clientName, const char* userName,
                        const char* domain, uint8_t* address, int* fReturnPortNumber, uint8_t*** pppAddressList);
int Nr_httpVersionSelector();
void Nr_httpForgetServer();  // tests: a fresh process
