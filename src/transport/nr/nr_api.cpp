// The frame shared by the two name-resolver modules: procedure tables,
// instance flags, open, information, error lookup and the name-to-address
// entry points that hand over to each module's device layer.

#include <cstring>

#include "base/bytes.h"
#include "runtime/driver/code_page.h"
#include "runtime/log/trace.h"
#include "transport/nr/nr.h"
#include "transport/socket_stack.h"
#include "transport/winsock.h"

namespace {

constexpr const char* kTrace = "RXPCLIENT_TRACE_COMPONENT";

// One static instance per module, handed out through the link's pData. Nothing frees them, so
// flags, browser list and first error persist until the next open.
NrInstance gUdp{};
NrInstance gHttp{};

struct ErrorRow {
  uint32_t code;
  const char* text;
};
constexpr ErrorRow kErrors[] = {
    {1, "Invalid Orvane Server Browser command header received."},
    {2, "Invalid Orvane Server Browser command received."},
    {3, "Orvane Server Browser command contains an invalid parameter."},
    {4, "Not enough memory."},
    {5, "I/O Error."},
    {6, "Read Timeout."},
    {14, "The Orvane Server you have selected cannot be located."},
    {16, "Invalid Orvane Server Browser command received on request."},
    {17, "Invalid Orvane Server Browser command sequence received."},
    {19, "Unable to contact the Orvane Server Browser.  Either your network is not functional, or you need to "
         "configure an address under Server Browsing."},
    {22, "IPX protocol is not available."},
    {23, "TCP/IP protocol is not available."},
    {24, "NETBIOS protocol is not available."},
};

// Takes the first IPv4 result only and copies its four address bytes to offset 4 of the caller's
// socket address. The family and port bytes stay as the caller set them, and on failure nothing is
// written.
bool stackLookup(const char* name, uint8_t* address) {
  WsAddrInfo hints{};
  hints.ai_family = kWsAfInet;
  hints.ai_socktype = kWsSockStream;
  WsAddrInfo* list = nullptr;
  bool found = false;
  if (StackGetAddrInfo(name, nullptr, &hints, &list) == 0) {
    for (WsAddrInfo* a = list; a; a = a->ai_next) {
      if (a->ai_addr && generic_get_family(a->ai_addr) == kWsAfInet) {
        std::memcpy(address + 4, a->ai_addr + 4, 4);
        found = true;
        break;
      }
    }
  }
  mac_freeaddrinfo(list);
  return found;
}
NrHostLookup gLookup = stackLookup;

// Common open for both modules. The block size is reported before the null check, so a caller can
// ask for it without passing a block. The browser address, retry count and timeout go into the
// shared state, where the module opened last wins; flags and the browser list go into the
// instance.
int32_t nrOpen(NrInstance* instance, NrOpenBlock* open, uint16_t* size) {
  AE_TRACE(kTrace, "NrOpen: entry");
  if (size) *size = sizeof(NrOpenBlock);
  if (!open) return BR_ERROR_INVALID_PARAMETER;
  NrShared& s = Nr_shared();
  std::memset(s.browserAddress, 0, sizeof s.browserAddress);
  // Copying at most 64 characters into the zeroed 65-byte field keeps it terminated, however long
  // the source is.
  if (open->pNetBrowserAddress) std::strncpy(s.browserAddress, open->pNetBrowserAddress, kNrEntryText - 1);
  if (open->pAddrList) {
    // All 15 entries are copied at full width and then cut with a terminator, because an entry may
    // fill its 65 bytes. Without a list in the open block, the instance keeps the one from an
    // earlier open.
    for (int i = 0; i < kNrEntryCount; ++i) {
      std::memcpy(instance->list[i], open->pAddrList[i], kNrEntryText);
      instance->list[i][kNrEntryText - 1] = '\0';
    }
  }
  s.BrowserRetry = open->BrowserRetry;
  s.BrowserTimeout = open->BrowserTimeout;
  // Flags and first error start anew at each open, so nothing set for an earlier connection
  // carries over.
  instance->flags = 0;
  instance->firstError = 0;
  // The open block's bits are not the instance's bits: 0x02 here becomes fIsDNS, which is 0x04,
  // while 0x02 in the instance means fIsSSL. They must be translated one by one.
  if (open->flags & 0x01) instance->flags |= fUseAlternateAddress;
  if (open->flags & 0x02) instance->flags |= fIsDNS;
  if (!open->tls.enabled) return 0;
  instance->flags |= fIsSSL;
  AE_TRACE(kTrace, "Set fIsSSL.");
  // Works on a terminated copy, since the host field may be full. An empty host or "*" counts as
  // no separate relay.
  char relay[sizeof open->tls.proxyHost];
  std::memcpy(relay, open->tls.proxyHost, sizeof relay);
  relay[sizeof relay - 1] = '\0';
  if (relay[0] && std::strcmp(relay, "*") != 0) {
    instance->flags |= fSSLIsDistinctGateway;
    AE_TRACE(kTrace, "Set fSSLIsDistinctGateway.");
  } else {
    // Without a relay of its own the certificate names the host, so names are needed.
    instance->flags |= fIsDNS;
    AE_TRACE(kTrace, "Set fIsDNS.");
  }
  return 0;
}

struct InfoRequest {
  uint8_t* block;
  uint16_t length;
};

// Two sizes are reported: sizeWord gets the size of the request itself, request->length the 36
// bytes the information block needs. A caller offering 20 bytes gets MODULE_BUFFER_TOO_SMALL with
// length set to 36 and can retry with that. Only bytes 0, 1 and 3 of the block are written.
int32_t nrInfo(void*, void* arg, void* sizeWord) {
  auto* request = static_cast<InfoRequest*>(arg);
  if (sizeWord) *static_cast<uint16_t*>(sizeWord) = sizeof(InfoRequest);
  if (!request) return BR_ERROR_INVALID_PARAMETER;
  uint16_t given = request->length;
  request->length = kNrInfoLength;
  if (given < kNrInfoLength || !request->block) return MODULE_BUFFER_TOO_SMALL;
  base::storeLe16(request->block, kNrInfoLength);
  request->block[3] = 6;
  return 0;
}

// An unknown code is not a failure: the message is then empty and the result still 0. Clearing
// both texts first keeps the shortened message terminated.
int32_t NrErrorLookup(void*, void* arg, void* sizeWord) {
  auto* block = static_cast<NrErrorBlock*>(arg);
  if (sizeWord) *static_cast<uint16_t*>(sizeWord) = sizeof(NrErrorBlock);
  if (!block) return BR_ERROR_INVALID_PARAMETER;
  std::memset(block->message, 0, sizeof block->message);
  std::memset(block->protocolName, 0, sizeof block->protocolName);
  std::strcpy(block->protocolName, "Browser");
  std::strncpy(block->message, Nr_errorText(block->errorCode), sizeof block->message - 1);
  AE_TRACE(kTrace, "ERROR: Messaage: %s. ProtocolName: %s. Error: %d.", block->message, block->protocolName,
           int(block->errorCode));
  return 0;
}

// Fills the close slot. There is no socket to release here, because each name request opens and
// closes its own.
int32_t nrTraceOnly(void*, void*, void*) {
  AE_TRACE(kTrace, "Nr: close");
  return 0;
}
int32_t nrPoll(void*, void*, void*) { return 0; }

// Withdraws the procedure table from the link but leaves pData pointing at the static instance.
int32_t nrUnload(void*, void* arg, void*) {
  auto* link = static_cast<DllLink*>(arg);
  if (link) {
    link->ProcCount = 0;
    link->pProcedures = nullptr;
  }
  return 0;
}

// ---- NRUDP ----
int32_t NrOpen(void* data, void* arg, void* size) {
  // Both tables use this entry; the data pointer decides which module's instance is opened.
  return nrOpen(static_cast<NrInstance*>(data), static_cast<NrOpenBlock*>(arg), static_cast<uint16_t*>(size));
}

// Opens the datagram socket, resolves the name and closes the socket again within one call. When
// IoOpen fails it returns at once, without IoClose; after that point each path runs through the
// close.
int32_t NrNameToAddress(void* data, void* arg, void* sizeWord) {
  auto* instance = static_cast<NrInstance*>(data);
  auto* block = static_cast<NrNameToAddressBlock*>(arg);
  if (sizeWord) *static_cast<uint16_t*>(sizeWord) = sizeof(NrNameToAddressBlock);
  if (!block) return BR_ERROR_INVALID_PARAMETER;
  TdAddressBlock& b = block->request;
  std::memset(b.address, 0, sizeof b.address);
  int32_t rc = IoOpen(instance);
  if (rc != 0) return rc;
  uint8_t address[kWsAddrSize] = {0};
  int portGiven = 0;
  // The name is terminated in the caller's block itself, because the resolver takes it as a
  // writable string.
  b.serverName[sizeof b.serverName - 1] = '\0';
  uint8_t** list = nullptr;
  rc = _GetBrowserAddress(instance, b.serverName, b.clientName, b.userName, b.domain, address, &portGiven, &list);
  block->pAddressList = nullptr;
  if (rc == 0) {
    // The port bytes at offsets 2 and 3 are left out here and stay zero from the memset unless the
    // resolver reports that it supplied a port.
    b.address[0] = address[0];
    b.address[1] = address[1];
    std::memcpy(b.address + 4, address + 4, kWsAddrSize - 4);
    if (portGiven) std::memcpy(b.address + 2, address + 2, 2);
    // Even with the address filled in, the result is the instance's first recorded error, which is
    // 0 after a fresh open.
    rc = int32_t(instance->firstError);
  }
  IoClose();
  return rc;
}

// ---- NRHTTP ----
int32_t NrHttpNameToAddress(void* data, void* arg, void* sizeWord) {
  auto* instance = static_cast<NrInstance*>(data);
  auto* block = static_cast<NrNameToAddressBlock*>(arg);
  // An SSL instance needs a TLS layer that offers a nonzero strength. This is tested before
  // anything else, so the size word stays unset when it fails.
  if (instance->flags & fIsSSL) {
    const TlsLayerHooks* tls = SocketStack_tlsLayer();
    if (!tls || !tls->getStrengthRange || tls->getStrengthRange() == 0) {
      AE_TRACE(kTrace, "ERROR: SSL not available.");
      return CLIENT_ERROR_NR_SSL_NOT_AVAILABLE;
    }
  }
  if (sizeWord) *static_cast<uint16_t*>(sizeWord) = sizeof(NrNameToAddressBlock);
  if (!block) return BR_ERROR_INVALID_PARAMETER;
  TdAddressBlock& b = block->request;
  std::memset(b.address, 0, sizeof b.address);
  int32_t rc = IoHTTPOpen(instance);
  if (rc != 0) return rc;
  uint8_t address[kWsAddrSize] = {0};
  int returnPort = 0;
  b.serverName[sizeof b.serverName - 1] = '\0';
  uint8_t** list = nullptr;
  rc = _GetHttpBrowser(instance, b.serverName, b.clientName, b.userName, b.domain, address, &returnPort, &list);
  block->pAddressList = nullptr;
  if (rc == 0) {
    // A resolver that left the length byte at zero gets the IPv4 socket address length instead.
    b.address[0] = address[0] ? address[0] : kWsSockAddrInLen;
    b.address[1] = address[1];
    std::memcpy(b.address + 4, address + 4, kWsAddrSize - 4);
    AE_TRACE(kTrace, "Address not port number followed by address.");
    if (returnPort) {
      AE_TRACE(kTrace, "fReturnPortNumber true.");
      std::memcpy(b.address + 2, address + 2, 2);
    }
  } else if (rc == BR_ERROR_IO_ERROR) {
    AE_TRACE(kTrace, "BR_ERROR_IO_ERROR.");
    int first = Io_httpFirstSocketError();
    // Moves three separate ranges of socket error into client error numbers: 1000000 to 1000089
    // become 1200 to 1289, 1100000 to 1100003 become 1300 to 1303, and 1100050 to 1100075 become
    // 1400 to 1425. A refused certificate name, 1100003, thus ends as 1303. Any other value leaves
    // BR_ERROR_IO_ERROR in place.
    if (first >= 1000000 && first <= 1000089)
      rc = first - 998800;
    else if (first >= 1100000 && first <= 1100003)
      rc = first - 1098700;
    else if (first >= 1100050 && first <= 1100075)
      rc = first - 1098650;
  }
  IoHTTPClose();
  AE_TRACE(kTrace, "Return rc: %d.", int(rc));
  return rc;
}

int32_t udpLoadEntry(void*, void* link, void*) { return NrUdpLoad(static_cast<DllLink*>(link), nullptr); }
int32_t httpLoadEntry(void*, void* link, void*) { return NrHttpLoad(static_cast<DllLink*>(link), nullptr); }

// The position in the table is the procedure's number, so the order must stay the same in both.
// Only slot 0 (load) and slot 6 (name to address) differ between the modules.
DllProc gUdpTable[8] = {udpLoadEntry, nrUnload, NrOpen, nrTraceOnly, nrInfo, nrPoll, NrNameToAddress, NrErrorLookup};
DllProc gHttpTable[8] = {httpLoadEntry, nrUnload, NrOpen, nrTraceOnly, nrInfo, nrPoll, NrHttpNameToAddress, NrErrorLookup};

// ProcCount must equal the length of both tables, since the link carries no other bound.
int32_t loadInto(DllLink* link, DllProc* table, NrInstance* instance) {
  if (!link) return BR_ERROR_INVALID_PARAMETER;
  link->ProcCount = 8;
  link->pProcedures = table;
  link->pData = instance;
  return 0;
}

}  // namespace

// One object serves both modules, created zeroed on first use.
NrShared& Nr_shared() {
  static NrShared shared{};
  return shared;
}

NrInstance* Nr_udpInstance() { return &gUdp; }
NrInstance* Nr_httpInstance() { return &gHttp; }

int32_t NrUdpLoad(DllLink* link, void*) { return loadInto(link, gUdpTable, &gUdp); }
int32_t NrHttpLoad(DllLink* link, void*) { return loadInto(link, gHttpTable, &gHttp); }

// Gives an empty string rather than null for an unknown code, so NrErrorLookup can copy the result
// unchecked.
const char* Nr_errorText(uint32_t code) {
  for (const ErrorRow& row : kErrors)
    if (row.code == code) return row.text;
  return "";
}

// Passing null brings back the socket stack look-up, so gLookup is never null when called.
void Nr_setHostLookup(NrHostLookup lookup) { gLookup = lookup ? lookup : stackLookup; }
bool Nr_lookupHost(const char* name, uint8_t* address) { return gLookup(name, address); }
