// The transport's question to a name-resolver module.

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "runtime/log/trace.h"
#include "transport/td.h"
#include "transport/td_codes.h"
#include "transport/td_profile.h"
#include "transport/tls/ssl_error.h"
#include "transport/winsock.h"

namespace {
// Asks a separately loaded name-resolver module for the server's address and returns it as a
// one-entry address list that Td_FreeAddrInfo releases. The module lives only for the call: load,
// open, ask, close, unload. A failure's text and code are left in the driver record, where the
// last-error query picks them up.
constexpr int32_t kNrNetbiosNotDetected = 24;
}

void Td_FreeAddrInfo(TdAddrInfo* info) {
  while (info) {
    // The link is read before its node is freed.
    TdAddrInfo* next = info->next;
    free(info->canonname);
    free(info->addr);
    free(info);
    info = next;
  }
}

int32_t Td_NameToAddress(TdData* td, TdAddrInfo** out) {
  // Cleared first, so that no return leaves the caller with a stale pointer.
  if (out) *out = nullptr;
  if (!td->pNrDll) {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Td_NameToAddress: ERROR: No name resolver.");
    return CLIENT_ERROR_NO_NAME_RESOLVER;
  }
  DllLink link{};
  int32_t rc = ModuleLoad(td->pNrDll, &link);
  AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Td_NameToAddress: ModuleLoad %s, rc=%u", td->pNrDll, unsigned(rc));
  if (rc != 0) return rc;

  NrOpenBlock open;
  std::memset(&open, 0, sizeof open);
  // This pointer and pAddrList refer to the driver record's own storage; nothing is copied or
  // handed over.
  open.pNetBrowserAddress = td->NetBrowserAddress;
  open.BrowserRetry = td->BrowserRetry;
  open.BrowserTimeout = td->BrowserTimeout;
  open.pAddrList = td->AddrList;
  open.proxy = td->proxy;
  open.tls = td->tls;
  if (td->flags & kTdUseAlternateAddress) open.flags |= 0x1;
  char type[30];
  TdGetProfileString("RIVorovu", "XmlAddressResolutionType", "DNS-Port", type, sizeof type);
  // Only "IPv4-Port" leaves the bit clear; "DNS-Port" and unknown values both ask by name and
  // port.
  if (strcasecmp(type, "IPv4-Port") != 0) {
    if (strcasecmp(type, "DNS-Port") != 0) AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Td_NameToAddress: Assume DNS resRype.");
    open.flags |= 0x2;
  }
  uint16_t size = sizeof open;
  rc = ModuleCall(&link, DLLxOPEN, &open, &size);
  AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Td_NameToAddress(open): browser address: %s, retry %u, timeout %u, rc=%u",
           td->NetBrowserAddress, unsigned(td->BrowserRetry), unsigned(td->BrowserTimeout), unsigned(rc));
  bool opened = rc == 0;
  NrNameToAddressBlock request;
  std::memset(&request, 0, sizeof request);
  if (opened) {
    if (td->connection) request.request = td->connection->address;
    // Zeroed so that a nonzero byte found after the call can only have come from the module.
    std::memset(request.request.address, 0, sizeof request.request.address);
    size = sizeof request;
    rc = ModuleCall(&link, kNrProcNameToAddress, &request, &size);
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Td_NameToAddress: ModuleCall NRxNAMETOADDRESS, rc=%u", unsigned(rc));
    if (rc == kNrNetbiosNotDetected) {
      AE_TRACE("RXPCLIENT_TRACE_COMPONENT",
               "Td_NameToAddress: Netbios not detected. Change rc to CLIENT_ERROR_NO_NAME_RESOLVER.");
      rc = CLIENT_ERROR_NO_NAME_RESOLVER;
    } else if (rc != 0 && rc != CLIENT_ERROR_NO_NAME_RESOLVER) {
      NrErrorBlock error;
      std::memset(&error, 0, sizeof error);
      error.errorCode = uint32_t(rc);
      size = sizeof error;
      if (ModuleCall(&link, kNrProcErrorLookup, &error, &size) == 0) {
        // The texts come from the module, so both are terminated here before they are printed and
        // duplicated as strings.
        error.message[sizeof error.message - 1] = '\0';
        error.protocolName[sizeof error.protocolName - 1] = '\0';
        AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Td_NameToAddress: ERROR: %s, rc=%u", error.message, unsigned(rc));
        free(td->savedErrorText);
        td->savedErrorText = strdup(error.message);
        if (!td->savedErrorText) {
          AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "Td_NameToAddress: ERROR. Memory.");
          rc = CLIENT_ERROR_NO_MEMORY;
        } else {
          // Replaces an earlier error, unlike TdMapSocketError, so that the code matches the text
          // just saved.
          td->lastError = error.errorCode;
          std::memcpy(td->protocolName, error.protocolName, sizeof td->protocolName);
          displaySSLError(uint32_t(rc));  // a TLS or proxy failure of the module's own connection
        }
      }
      // Runs only for failures other than the two no-resolver cases. One nonzero byte is enough to
      // turn the result into success.
      for (uint8_t byte : request.request.address) {
        if (byte != 0) {
          rc = 0;  // the module found an address despite its error
          break;
        }
      }
    }
    // Close is sent only after a successful open, while the unload below follows each successful
    // load.
    uint16_t zero = 0;
    ModuleCall(&link, DLLxCLOSE, nullptr, &zero);
  }
  ModuleUnload(&link);
  if (rc != 0 || !out) return rc;

  auto* info = static_cast<TdAddrInfo*>(calloc(1, sizeof(TdAddrInfo)));
  uint8_t* address = static_cast<uint8_t*>(calloc(1, kWsAddrSize));
  char* name = strdup(td->connection ? td->connection->address.serverName : "");
  if (!info || !address || !name) {
    free(info);
    free(address);
    free(name);
    // Success with *out still null, so a caller must test the pointer as well as the result.
    return 0;  // the connect falls back to the stack's look-up
  }
  std::memcpy(address, request.request.address, kWsAddrSize);
  info->family = kWsAfInet;
  info->socktype = kWsSockStream;
  info->canonname = name;
  // The first byte of the address is taken as its length; when the module left it 0, the IPv4
  // length is used.
  info->addrlen = address[0] ? address[0] : kWsSockAddrInLen;
  info->addr = address;
  *out = info;
  return 0;
}
