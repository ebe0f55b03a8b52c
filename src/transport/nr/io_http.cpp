// The HTTP side of "NRHTTP": the browser entries, one keep-alive TCP
// connection through the socket-provider stack, the POST of a request and the
// reading of HTTP/1.1 answers (headers, chunked and content-length bodies).

#include <arpa/inet.h>
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "runtime/log/trace.h"
#include "transport/nr/nr.h"
#include "transport/socket_stack.h"
#include "transport/winsock.h"

namespace {

constexpr const char* kTrace = "RXPCLIENT_TRACE_COMPONENT";
constexpr int kBufferSize = 4096;
constexpr int kHeaderRoom = 4093;
constexpr int kChunkLineMax = 10;
constexpr uint16_t kHttpPort = 80;

struct HttpState {
  int socket = -1;
  bool connected = false;
  bool headerRead = false;
  bool connectFailed = false;
  bool useDns = false;
  int firstSocketError = -1;
  int firstError = 0;
  char request[kBufferSize];
  uint8_t response[kBufferSize];
  int fill = 0;
  int contentLength = -1;
  bool chunked = false;
  uint16_t status = 0;
  int bodyOut = 0;
  int chunkLeft = 0;
  bool chunkEnded = false;
  IoByteSource source = nullptr;  // fuzzers read from memory instead of the socket
  void* sourceContext = nullptr;
};
HttpState& hs() {
  static HttpState* s = new HttpState;
  return *s;
}

// >0 bytes, 0 closed, -1 would block, -2 failed (error in *error).
int receiveSome(uint8_t* place, int length, int* error) {
  HttpState& s = hs();
  if (s.source) return s.source(s.sourceContext, place, length);
  int n = StackRecv(s.socket, place, length, 0);
  if (n >= 0) return n;
  *error = StackGetLastError();
  return *error == WSAEWOULDBLOCK ? -1 : -2;
}

int waitLimit(bool firstWait) {
  int t = Nr_shared().BrowserTimeout;
  if (firstWait) return t / 10;
  return t > 6009 ? 10 * (t / 10) : 6000;
}

void pause10ms() {
  if (!hs().source) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int32_t readBuffer(uint8_t* place, int length, bool firstWait) {
  int limit = waitLimit(firstWait);
  int polls = 0;
  while (length > 0) {
    int error = 0;
    int n = receiveSome(place, length, &error);
    if (n > 0) {
      // The wait is for the whole read, not each piece: a peer trickling a
      // byte now and then would hold the caller for ever.
      place += n;
      length -= n;
      continue;
    }
    if (n == 0) {
      SetFirstIOError(0);
      return BR_ERROR_IO_ERROR;
    }
    if (n == -2) {
      SetFirstIOError(error);
      return BR_ERROR_IO_ERROR;
    }
    if (++polls > limit) {
      AE_TRACE(kTrace, "ERROR: Return BR_ERROR_READ_TIMEOUT.");
      return BR_ERROR_READ_TIMEOUT;
    }
    pause10ms();
  }
  return 0;
}

// Exactly length bytes: first what the response buffer holds, then the socket.
int32_t takeBytes(uint8_t* place, int length, bool firstWait) {
  HttpState& s = hs();
  int k = s.fill < length ? s.fill : length;
  if (k > 0) {
    std::memcpy(place, s.response, size_t(k));
    std::memmove(s.response, s.response + k, size_t(s.fill - k));
    s.fill -= k;
  }
  return length > k ? readBuffer(place + k, length - k, firstWait) : 0;
}

bool startsWithNoCase(const char* line, size_t length, const char* prefix) {
  size_t n = std::strlen(prefix);
  return length >= n && strncasecmp(line, prefix, n) == 0;
}

// The number behind the colon; false for a missing or oversized number.
bool headerNumber(const char* line, size_t length, int* out) {
  const char* colon = static_cast<const char*>(std::memchr(line, ':', length));
  if (!colon) return false;
  const char* p = colon + 1;
  const char* end = line + length;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  long value = 0;
  bool any = false;
  while (p < end && *p >= '0' && *p <= '9') {
    value = value * 10 + (*p - '0');
    if (value > 0x7FFFFFFF) return false;
    any = true;
    ++p;
  }
  *out = int(value);
  return any;
}

int32_t readHttpHeader(bool firstWait) {
  HttpState& s = hs();
  if (s.fill < 12) {
    int32_t rc = readBuffer(s.response + s.fill, 12 - s.fill, firstWait);
    if (rc != 0) return rc;
    s.fill = 12;
  }
  if (std::memcmp(s.response, "HTTP/1.1 ", 9) != 0) {
    SetFirstIOError(0);
    return BR_ERROR_IO_ERROR;
  }
  s.status = 0;
  for (int i = 9; i < 12; ++i) {
    if (s.response[i] < '0' || s.response[i] > '9') {
      SetFirstIOError(0);
      return BR_ERROR_IO_ERROR;
    }
    s.status = uint16_t(s.status * 10 + (s.response[i] - '0'));
  }
  s.contentLength = -1;
  s.chunked = false;
  int lineStart = 0;
  int scan = 0;
  bool statusLine = true;
  int polls = 0;
  const int limit = waitLimit(firstWait);
  for (;;) {
    // Take the lines that are complete.
    while (scan < s.fill) {
      if (s.response[scan] != '\n') {
        ++scan;
        continue;
      }
      int end = scan > lineStart && s.response[scan - 1] == '\r' ? scan - 1 : scan;
      const char* line = reinterpret_cast<const char*>(s.response + lineStart);
      size_t length = size_t(end - lineStart);
      ++scan;
      if (!statusLine && length == 0) {
        std::memmove(s.response, s.response + scan, size_t(s.fill - scan));
        s.fill -= scan;
        return 0;
      }
      if (!statusLine) {
        if (startsWithNoCase(line, length, "Transfer-Coding") || startsWithNoCase(line, length, "Transfer-Encoding")) {
          s.chunked = true;
        } else if (startsWithNoCase(line, length, "Content-Length")) {
          int value = -1;
          if (!headerNumber(line, length, &value)) {
            SetFirstIOError(0);
            return BR_ERROR_IO_ERROR;
          }
          s.contentLength = value;
        }
      }
      statusLine = false;
      lineStart = scan;
    }
    if (s.fill >= kHeaderRoom) {
      SetFirstIOError(0);
      return BR_ERROR_IO_ERROR;
    }
    int error = 0;
    int n = receiveSome(s.response + s.fill, kHeaderRoom - s.fill, &error);
    if (n > 0) {
      s.fill += n;
      polls = 0;
    } else if (n == 0) {
      SetFirstIOError(0);
      return BR_ERROR_IO_ERROR;
    } else if (n == -2) {
      SetFirstIOError(error);
      return BR_ERROR_IO_ERROR;
    } else {
      // A server that stops in the middle of its headers does not hold the resolution for ever.
      if (++polls > limit) {
        AE_TRACE(kTrace, "ERROR: Return BR_ERROR_READ_TIMEOUT.");
        return BR_ERROR_READ_TIMEOUT;
      }
      pause10ms();
    }
  }
}

int32_t readChunkSize(int* size) {
  HttpState& s = hs();
  for (;;) {
    uint8_t* nl = static_cast<uint8_t*>(std::memchr(s.response, '\n', size_t(s.fill)));
    if (nl) {
      int lineLength = int(nl - s.response) + 1;
      long value = 0;
      bool any = false;
      for (int i = 0; i < lineLength; ++i) {
        int c = s.response[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) break;
        value = value * 16 + digit;
        if (value > 0x7FFFFFFF) {
          AE_TRACE(kTrace, "Return BR_ERROR_IO_ERROR (2).");
          return BR_ERROR_IO_ERROR;
        }
        any = true;
      }
      if (!any) {
        SetFirstIOError(0);
        return BR_ERROR_IO_ERROR;
      }
      std::memmove(s.response, s.response + lineLength, size_t(s.fill - lineLength));
      s.fill -= lineLength;
      *size = int(value);
      return 0;
    }
    if (s.fill >= kChunkLineMax) {
      AE_TRACE(kTrace, "Return BR_ERROR_IO_ERROR (2).");
      return BR_ERROR_IO_ERROR;
    }
    int32_t rc = readBuffer(s.response + s.fill, 1, false);
    if (rc != 0) return rc;
    ++s.fill;
  }
}

int32_t freshSocket() {
  HttpState& s = hs();
  if (s.socket != -1) StackCloseSocket(s.socket);
  s.socket = StackSocket(kWsAfInet, kWsSockStream, kWsIpProtoTcp);
  s.connected = false;
  s.headerRead = false;
  if (s.socket == INVALID_SOCKET) {
    AE_TRACE(kTrace, "TcpOpen: socket failed, rc=%u", unsigned(StackGetLastError()));
    return BR_ERROR_TCP_NOT_AVAILABLE;
  }
  return 0;
}

void closeSocket() {
  HttpState& s = hs();
  if (s.socket != -1) StackCloseSocket(s.socket);
  s.socket = -1;
  s.connected = false;
}

}  // namespace

void IoHTTPSetIOError(int code) { hs().firstSocketError = code; }
void SetFirstIOError(int code) {
  if (hs().firstSocketError == -1) {
    hs().firstSocketError = code;
    AE_TRACE(kTrace, "Set as HTTPFirstSocketError.");
  }
}
void SetFirstError(int code) {
  if (hs().firstError == 0) {
    hs().firstError = code;
    AE_TRACE(kTrace, "Set as FirstError.");
  }
}
int Io_httpFirstSocketError() { return hs().firstSocketError == -1 ? 0 : hs().firstSocketError; }
int Io_httpFirstError() { return hs().firstError; }
void Io_httpClearFirstError() { hs().firstError = 0; }
bool Io_httpConnectFailed() { return hs().connectFailed; }
bool Io_httpUseDns() { return hs().useDns; }

int32_t BuildSocket() {
  hs().firstError = 0;
  hs().firstSocketError = -1;
  return freshSocket();
}

int IoHTTPAddressCheck2(const char* name, uint8_t* address, int noLookup, int portAllowed, int dotRequired,
                        int setCommonName, uint8_t*** pppAddressList) {
  if (!name || !name[0]) {
    AE_TRACE(kTrace, "ERROR: Must specify pName.");
    return 0;
  }
  if (!pppAddressList) {
    AE_TRACE(kTrace, "ERROR: Must specify pppAddressList.");
    return 0;
  }
  *pppAddressList = nullptr;
  while (*name == ' ') ++name;
  char copy[kNrEntryText];
  std::strncpy(copy, name, sizeof copy - 1);
  copy[sizeof copy - 1] = '\0';
  unsigned long port = kHttpPort;
  char* colon = portAllowed ? std::strchr(copy, ':') : nullptr;
  if (colon) {
    *colon = '\0';
    char* end = nullptr;
    port = std::strtoul(colon + 1, &end, 10);
    if (port > 0xFFFF) return 0;
    if (port == 0) port = kHttpPort;
  }
  if (!copy[0]) return 0;
  std::memset(address, 0, kWsAddrSize);
  address[0] = kWsSockAddrInLen;
  address[1] = kWsAfInet;
  generic_set_port(address, uint16_t(port));
  in_addr a{};
  if (std::strchr(copy, '.') && inet_pton(AF_INET, copy, &a) == 1) {
    std::memcpy(address + 4, &a, 4);
    AE_TRACE(kTrace, "Return TRUE.");
    return 1;
  }
  if (noLookup || (dotRequired && !std::strchr(copy, '.')) || !Nr_lookupHost(copy, address)) {
    AE_TRACE(kTrace, "Return FALSE.");
    return 0;
  }
  const TlsLayerHooks* tls = SocketStack_tlsLayer();
  if (setCommonName && tls && tls->setCommonName && !(tls->hasRelay && tls->hasRelay())) tls->setCommonName(copy);
  AE_TRACE(kTrace, "Return TRUE (2).");
  return 1;
}

int32_t IoHTTPOpen(NrInstance* instance) {
  AE_TRACE(kTrace, "IoHTTPOpen: entry");
  if (WSAStartup() != 0) return BR_ERROR_TCP_NOT_AVAILABLE;
  HttpState& s = hs();
  int32_t rc = BuildSocket();
  if (rc != 0) {
    AE_TRACE(kTrace, "TcpOpen: socket failed, rc=%u, LastError: %u.", unsigned(rc), unsigned(StackGetLastError()));
    int probe = mac_socket(kWsAfInet, kWsSockDgram, kWsIpProtoUdp);
    if (probe != INVALID_SOCKET) closesocket(probe);
    WSACleanup();
    if (probe != INVALID_SOCKET) return CLIENT_ERROR_NO_NAME_RESOLVER;
    AE_TRACE(kTrace, "ERROR: Return BR_ERROR_TCP_NOT_AVAILABLE.");
    return BR_ERROR_TCP_NOT_AVAILABLE;
  }
  NrShared& shared = Nr_shared();
  for (NrBrowserEntry& e : shared.entries) {
    std::memset(e.address, 0, sizeof e.address);
    e.state = kNrEntryNotResolved;
    e.addressList = nullptr;
  }
  shared.G_fBrowserAddress = 1;
  s.useDns = false;
  if (shared.browserAddress[0]) {
    AE_TRACE(kTrace, "Have G_NetBrowserAddress.");
    std::memcpy(instance->list[0], shared.browserAddress, kNrEntryText);
    for (int i = 0; i < kNrEntryCount; ++i) {
      NrBrowserEntry& e = shared.entries[i];
      if (std::strcmp(instance->list[i], "!") == 0) {
        s.useDns = true;
        shared.G_fBrowserAddress = 0;
        AE_TRACE(kTrace, "Using DNS.  Break.");
        break;
      }
      if (std::strcmp(instance->list[i], "-----") == 0) {
        e.state = kNrEntrySeparator;
        AE_TRACE(kTrace, "Set separator address.");
        continue;
      }
      if (IoHTTPAddressCheck2(instance->list[i], e.address, 0, 1, 0, 0, &e.addressList)) {
        e.state = kNrEntryResolved;
        shared.G_fBrowserAddress = 0;
      }
    }
  }
  AE_TRACE(kTrace, "Return success.");
  return 0;
}

int32_t IoHTTPClose() {
  closeSocket();
  for (NrBrowserEntry& e : Nr_shared().entries) {
    generic_free_resolved(e.addressList);
    e.addressList = nullptr;
  }
  return WSACleanup();
}

int32_t IoHTTPWrite(const uint8_t* address, const char* body, int length) {
  HttpState& s = hs();
  if (generic_get_family(address) != kWsAfInet || length < 0) return BR_ERROR_INVALID_PARAMETER;
  for (int round = 0; round < 2; ++round) {
    s.headerRead = false;
    s.fill = 0;
    bool wasConnected = s.connected;
    if (!s.connected) {
      s.connectFailed = false;
      if (s.socket == -1 && freshSocket() != 0) return BR_ERROR_TCP_NOT_AVAILABLE;
      if (StackConnect(s.socket, address, kWsSockAddrInLen) != 0) {
        AE_TRACE(kTrace, "Socket error.  Retry.");
        if (freshSocket() != 0) return BR_ERROR_TCP_NOT_AVAILABLE;
        if (StackConnect(s.socket, address, kWsSockAddrInLen) != 0) {
          int error = StackGetLastError();
          s.connectFailed = true;
          SetFirstIOError(error);
          closeSocket();
          AE_TRACE(kTrace, "TcpOpen: connect failed, rc=%u", unsigned(error));
          return BR_ERROR_IO_ERROR;
        }
      }
      uint32_t one = 1;
      if (ioctlsocket(StackGetSocket(s.socket), kWsFionbio, &one) != 0) {
        SetFirstIOError(WSAGetLastError());
        closeSocket();
        return BR_ERROR_IO_ERROR;
      }
      s.connected = true;
    }
    char host[300] = {0};
    const char* named = StackNameForAddress(address);
    if (named && named[0]) std::snprintf(host, sizeof host, "%s", named);
    else generic_inet_ntoa(address, host, sizeof host);
    int head = std::snprintf(s.request, sizeof s.request,
                             "POST /scripts/WKmBr.dll HTTP/1.1\r\nContent-type: text/xml\r\nHost: %s:%u\r\n"
                             "Content-Length: %d\r\nConnection: Keep-Alive\r\n\r\n",
                             host, unsigned(generic_get_port(address)), length);
    if (head < 0 || head + length > int(sizeof s.request)) return BR_ERROR_NO_MEMORY;
    std::memcpy(s.request + head, body, size_t(length));
    int total = head + length;
    int sent = 0;
    int polls = 0;
    int error = 0;
    while (sent < total) {
      int n = StackSend(s.socket, s.request + sent, total - sent, 0);
      if (n > 0) {
        sent += n;
        polls = 0;
        continue;
      }
      error = StackGetLastError();
      if (n < 0 && error == WSAEWOULDBLOCK && ++polls <= waitLimit(false)) {
        pause10ms();
        continue;
      }
      break;
    }
    if (sent == total) return 0;
    if (wasConnected && round == 0) {
      // The kept connection was gone: a new one gets the whole request.
      int32_t rc = freshSocket();
      if (rc != 0) return rc;
      continue;
    }
    SetFirstIOError(error);
    AE_TRACE(kTrace, "TcpWrite: send failed, rc=%u", unsigned(error));
    return BR_ERROR_IO_ERROR;
  }
  return BR_ERROR_IO_ERROR;
}

int32_t IoHTTPRead(char* buffer, int size, int* length) {
  HttpState& s = hs();
  *length = 0;
  if (!s.connected) {
    AE_TRACE(kTrace, "HTTP Read from unconnected socket");
    return BR_ERROR_IO_ERROR;
  }
  if (size < 2) return BR_ERROR_INVALID_PARAMETER;
  if (!s.headerRead) {
    bool first = true;
    for (;;) {
      int32_t rc = readHttpHeader(first);
      first = false;
      if (rc != 0) return rc;
      if (s.status == 100) continue;
      if (s.status != 200) {
        SetFirstIOError(0);
        return BR_ERROR_IO_ERROR;
      }
      s.headerRead = true;
      s.bodyOut = 0;
      s.chunkLeft = 0;
      s.chunkEnded = false;
      break;
    }
    if (!s.chunked && s.contentLength < 0) {
      // Bodies that end only with the connection are not taken.
      SetFirstIOError(0);
      return BR_ERROR_IO_ERROR;
    }
  }
  int want = 0;
  if (s.chunked) {
    if (s.chunkEnded) return 0;
    if (s.chunkLeft == 0) {
      int chunk = 0;
      int32_t rc = readChunkSize(&chunk);
      if (rc != 0) return rc;
      if (chunk < 1) {
        s.chunkEnded = true;
        return 0;
      }
      s.chunkLeft = chunk;
    }
    want = s.chunkLeft < size - 1 ? s.chunkLeft : size - 1;
  } else {
    int remaining = s.contentLength - s.bodyOut;
    if (remaining <= 0) return 0;
    want = remaining < size - 1 ? remaining : size - 1;
  }
  int32_t rc = takeBytes(reinterpret_cast<uint8_t*>(buffer), want, false);
  if (rc != 0) return rc;
  buffer[want] = '\0';
  s.bodyOut += want;
  if (s.chunked) {
    s.chunkLeft -= want;
    if (s.chunkLeft == 0) {
      uint8_t crlf[2];
      rc = takeBytes(crlf, 2, false);
      if (rc != 0) return rc;
    }
  }
  *length = want;
  return 0;
}

int32_t Io_httpCheckConnection() {
  HttpState& s = hs();
  if (!s.connected) return 0;
  uint8_t probe = 0;
  int n = StackRecv(s.socket, &probe, 1, kWsMsgPeek);
  if (n > 0) return 0;
  if (n < 0 && StackGetLastError() == WSAEWOULDBLOCK) return 0;
  int32_t rc = freshSocket();
  if (rc != 0) SetFirstError(rc);
  return rc;
}

int32_t Io_httpReadFrom(IoByteSource source, void* context, std::string* body) {
  HttpState& s = hs();
  s.source = source;
  s.sourceContext = context;
  s.connected = true;
  s.headerRead = false;
  s.fill = 0;
  s.firstSocketError = -1;
  char buffer[kBufferSize];
  int32_t rc = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    int n = 0;
    rc = IoHTTPRead(buffer, sizeof buffer, &n);
    if (rc != 0 || n == 0) break;
    body->append(buffer, size_t(n));
  }
  s.source = nullptr;
  s.sourceContext = nullptr;
  s.connected = false;
  s.headerRead = false;
  s.fill = 0;
  return rc;
}
