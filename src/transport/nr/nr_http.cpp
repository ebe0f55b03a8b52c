// HTTP/XML name resolution: finding the farm's XML service through the
// configured browsers, then asking it for the address of a name. Answers are
// parsed with libxml2; every text put into a request is escaped.

#include <arpa/inet.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/driver/code_page.h"
#include "runtime/log/trace.h"
#include "transport/nr/nr.h"
#include "transport/socket_stack.h"

namespace {

constexpr const char* kTrace = "RXPCLIENT_TRACE_COMPONENT";
constexpr int kAnswerMax = 4095;
constexpr int kCodePageShiftJis = 932;
constexpr uint16_t kCgpDefaultPort = 2598;
constexpr uint16_t kRelayDefaultPort = 443;

// What the process remembers about the XML service. The two addresses count as found only while
// fHttpMasterAddress is set; a failed search may leave values in them. The selector picks the
// version written into address requests: 1 gives "1.1", 0 gives "1", and the initial 2 gives
// "4.1".
struct ServerState {
  bool fHttpMasterAddress = false;
  uint8_t browser[kWsAddrSize] = {0};
  uint8_t server[kWsAddrSize] = {0};
  int selector = 2;
};
ServerState& ss() {
  static ServerState s;
  return s;
}

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// Returns null for missing, empty or malformed text and for anything above 1 MiB, which also keeps
// the length within an int. CDATA sections are merged into ordinary text nodes, so the text
// searches see them too.
Doc parse(const char* text, size_t length) {
  if (!text || length == 0 || length > 1u << 20) return nullptr;
  // No network, no external entities, no entity substitution.
  return Doc(xmlReadMemory(text, int(length), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
}

bool named(const xmlNode* n, const char* name) {
  return n && n->type == XML_ELEMENT_NODE && n->name && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// prefix: the name may go on ("ResponseProtocol" finds "ResponseProtocolInfo").
xmlNode* findElement(xmlNode* from, const char* name, bool prefix = false) {
  // Walks depth first through the given node, its children and its following siblings, so the
  // first match in document order wins. With prefix set, an earlier longer name beats a later
  // exact one.
  for (xmlNode* n = from; n; n = n->next) {
    if (named(n, name)) return n;
    if (prefix && n->type == XML_ELEMENT_NODE && n->name &&
        std::strncmp(reinterpret_cast<const char*>(n->name), name, std::strlen(name)) == 0)
      return n;
    if (n->type == XML_ELEMENT_NODE)
      if (xmlNode* found = findElement(n->children, name, prefix)) return found;
  }
  return nullptr;
}

// The protocol's document: a document type naming "BrixaProtocol" with a
// system identifier and a root element of that name.
xmlNode* protocolRoot(xmlDoc* doc) {
  // Accepts null so that callers can pass a failed parse straight in. The returned node belongs to
  // the document and is valid only while the caller's Doc lives.
  if (!doc) return nullptr;
  xmlDtd* dtd = xmlGetIntSubset(doc);
  if (!dtd || !dtd->name || std::strcmp(reinterpret_cast<const char*>(dtd->name), "BrixaProtocol") != 0 ||
      !dtd->SystemID)
    return nullptr;
  xmlNode* root = xmlDocGetRootElement(doc);
  return named(root, "BrixaProtocol") ? root : nullptr;
}

// The present flag separates a missing attribute from an empty one, as both give an empty string.
// libxml2 returns an allocated copy, which is freed here.
std::string attribute(xmlNode* n, const char* name, bool* present) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  *present = v != nullptr;
  std::string out = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return out;
}

// The element's text up to the first white space, leading white space skipped.
std::string firstWord(xmlNode* n) {
  // The content includes the text of nested elements. For example, "  host:80 extra" yields
  // "host:80"; blank text yields an empty string.
  xmlChar* v = xmlNodeGetContent(n);
  std::string text = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return "";
  size_t end = text.find_first_of(" \t\r\n", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Checking for digits first rules out the signs and blanks strtoul would accept. "70000" passes
// the length test but fails the range test, with the port variable already written, so callers
// must use it only on true. "0" is accepted, and the address parsers treat it as no port given.
bool parsePort(const std::string& text, unsigned long* port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *port = std::strtoul(text.c_str(), nullptr, 10);
  return *port <= 0xFFFF;
}

// This and the next two helpers tolerate an absent TLS layer or hook: there is then no relay,
// setting a name does nothing, and reading one gives null.
bool hasRelay() {
  const TlsLayerHooks* t = SocketStack_tlsLayer();
  return t && t->hasRelay && t->hasRelay();
}
void setCommonName(const char* name) {
  const TlsLayerHooks* t = SocketStack_tlsLayer();
  if (t && t->setCommonName) t->setCommonName(name);
}
const char* getCommonName() {
  const TlsLayerHooks* t = SocketStack_tlsLayer();
  return t && t->getCommonName ? t->getCommonName() : nullptr;
}

bool isDottedAddress(const char* name) {
  int dots = 0;
  char previous = '\0';
  for (const char* p = name; *p; ++p) {
    if (*p == '.') {
      if (!(previous >= '0' && previous <= '9') || !(p[1] >= '0' && p[1] <= '9')) return false;
      ++dots;
    } else if (*p < '0' || *p > '9') {
      return false;
    }
    previous = *p;
  }
  return dots == 3;
}

// The declared encoding must match the bytes XmlEscapeText emits: Shift_JIS for code page 932,
// ISO-8859-1 for every other one. Change both together.
std::string declaration() {
  std::string d = LocaleQueryClientCodePage() == kCodePageShiftJis
                      ? "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n"
                      : "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";
  return d + "<!DOCTYPE BrixaProtocol SYSTEM \"Brixa.dtd\">\r\n";
}

// The version goes in unescaped, which is fine only because callers pass literals.
std::string protocolInfoRequest(const char* version, bool dns) {
  return declaration() + "<BrixaProtocol version=\"" + version + "\"><RequestProtocolInfo><ServerAddress addresstype=\"" +
         (dns ? "dns-port" : "dot-port") + "\" /></RequestProtocolInfo></BrixaProtocol>\r\n";
}

std::string escaped(const char* text) {
  std::string out;
  XmlEscapeText(text, &out);
  return out;
}

// Sends one request and collects the answer's body (at most kAnswerMax bytes).
int32_t exchange(const uint8_t* address, const std::string& request, std::string* answer) {
  // The answer is cleared first, so a failed exchange never leaves a previous server's answer
  // behind.
  answer->clear();
  int32_t rc = IoHTTPWrite(address, request.data(), int(request.size()));
  if (rc != 0) return rc;
  char buffer[kAnswerMax + 1];
  // Each read is offered the remaining room plus one byte: after 4000 bytes that is 96. A read of
  // zero bytes ends the answer. Reaching the limit is no error here; the parser then gets whatever
  // was collected.
  while (int(answer->size()) < kAnswerMax) {
    int n = 0;
    rc = IoHTTPRead(buffer, kAnswerMax + 1 - int(answer->size()), &n);
    if (rc != 0) return rc;
    if (n == 0) break;
    answer->append(buffer, size_t(n));
  }
  return 0;
}

bool answersProtocol(const std::string& a) { return Nr_xmlHasElement(a.data(), a.size(), "ResponseProtocol"); }

// Protocol information from one server: 1 version 1.1, 0 version 1, -1 none (rc set on a failure).
int askProtocol(const uint8_t* address, const std::string& v11, const std::string& v1, std::string* answer,
                int32_t* rc) {
  *rc = BuildSocket();
  // Each request gets a newly built socket, the version 1 retry included.
  if (*rc == 0) *rc = exchange(address, v11, answer);
  if (*rc != 0) return -1;
  if (answersProtocol(*answer)) return 1;
  // Only an explicit version mismatch leads to the version 1 request. Any other unusable answer
  // returns -1 with rc still 0, which tells the caller to pass over this server without recording
  // an error.
  if (!Nr_xmlIsVersionMismatch(answer->data(), answer->size())) return -1;
  *rc = BuildSocket();
  if (*rc == 0) *rc = exchange(address, v1, answer);
  if (*rc != 0) return -1;
  return answersProtocol(*answer) ? 0 : -1;
}

// The cursor lives in the shared state and is advanced before use, so a search must start it at
// -1. After a hit, entryIndex also tells the caller which row of the instance's browser list
// belongs to the address.
const uint8_t* NextBrowserAddress() {
  NrShared& s = Nr_shared();
  while (++s.entryIndex < kNrEntryCount) {
    if (s.entries[s.entryIndex].state == kNrEntryResolved) return s.entries[s.entryIndex].address;
  }
  return nullptr;
}

// Finds the XML server by asking each resolved browser in turn, then remembers it for the process.
// On success server and browser are filled; a failure with one browser normally just moves on to
// the next.
int32_t WebKMRequestServer(NrInstance* instance, uint8_t* server, uint8_t* browser) {
  ServerState& k = ss();
  // Once a server is known, the search is skipped and only a new socket is built.
  if (k.fHttpMasterAddress) {
    int32_t rc = BuildSocket();
    if (rc != 0) return rc;
    std::memcpy(server, k.server, kWsAddrSize);
    std::memcpy(browser, k.browser, kWsAddrSize);
    return 0;
  }
  NrShared& shared = Nr_shared();
  // With this flag set the browser list is not searched, and without a remembered server the
  // request ends here.
  if (shared.G_fBrowserAddress) return CLIENT_ERROR_NR_NO_SUCH_SERVER;
  AE_TRACE(kTrace, "_FindMasterUsingServerList: entry");
  // Old error records are cleared because the code after the loop picks its result from the first
  // error of this search.
  IoHTTPSetIOError(-1);
  Io_httpClearFirstError();
  const bool ssl = instance->flags & fIsSSL;
  const bool dns = instance->flags & fIsDNS;
  const std::string v11 = protocolInfoRequest("1.1", dns);
  const std::string v1 = protocolInfoRequest("1", dns);
  shared.entryIndex = -1;
  bool commonNameFailure = false;
  int32_t last = 0;
  std::string answer;
  while (const uint8_t* address = NextBrowserAddress()) {
    k.selector = 1;
    // Without a relay, the certificate name is the configured text of this browser up to the
    // colon: "xml1:8080" gives "xml1". It has to be set before askProtocol connects.
    if (!hasRelay()) {
      char text[kNrEntryText];
      std::memcpy(text, instance->list[shared.entryIndex], kNrEntryText);
      text[kNrEntryText - 1] = '\0';
      if (char* colon = std::strchr(text, ':')) *colon = '\0';
      setCommonName(text);
    }
    const char* cn = getCommonName();
    // Using SSL with names but having no name to compare, this browser is not contacted at all.
    // The skip is remembered so that the end of the search can report it.
    if (ssl && dns && (!cn || !cn[0]) && !hasRelay()) {
      commonNameFailure = true;
      continue;
    }
    int32_t rc = 0;
    int version = askProtocol(address, v11, v1, &answer, &rc);
    // A transport failure is recorded, but the next browser still gets its turn.
    if (rc != 0) {
      SetFirstError(rc);
      last = rc;
      continue;
    }
    if (version < 0) continue;
    NrXmlAddress named{};
    // An answer without a port means port 80. For SSL this call may also change the common name to
    // the host in the answer.
    if (!Nr_xmlParseAddress(answer.data(), answer.size(), "ResponseProtocol", 80, ssl, &named)) continue;
    // "no-change" carries no usable address: the browser that answered is itself the server.
    if (named.type == 0) std::memcpy(named.address, address, kWsAddrSize);
    // A numeric address offers no host name for the certificate, so it is unusable here unless a
    // relay is in between.
    if (named.type == 2 && ssl && dns && !hasRelay()) continue;
    std::memcpy(k.browser, address, kWsAddrSize);
    std::memcpy(k.server, named.address, kWsAddrSize);
    // If the browser named itself, its protocol version is already known. A different server has
    // to be asked first, since its version may not be the browser's.
    if (generic_addresses_equal(k.server, k.browser)) {
      k.fHttpMasterAddress = true;
      k.selector = version;
      Io_httpCheckConnection();
    } else {
      // Unlike a failure inside askProtocol, a socket that cannot be built at this point ends the
      // whole search.
      rc = BuildSocket();
      if (rc != 0) {
        AE_TRACE(kTrace, "ERROR: From _BuildSocket (2). Break.");
        return rc;
      }
      int serverVersion = askProtocol(k.server, v11, v1, &answer, &rc);
      if (serverVersion < 0) {
        if (rc != 0) {
          SetFirstError(rc);
          last = rc;
        }
        continue;
      }
      k.selector = serverVersion;
      // From here on browser and server are the same address. Nr_xmlParseAddress compares against
      // the browser field to decide whether a numeric answer should replace the common name.
      std::memcpy(k.browser, k.server, kWsAddrSize);
      k.fHttpMasterAddress = true;
      Io_httpCheckConnection();
    }
    std::memcpy(server, k.server, kWsAddrSize);
    std::memcpy(browser, k.browser, kWsAddrSize);
    return 0;
  }
  // Choice of the final error: a first error of BR_ERROR_IO_ERROR comes first, then a skipped
  // browser without a common name, then the last failure seen.
  int32_t rc = last;
  if (Io_httpFirstError() == BR_ERROR_IO_ERROR) {
    AE_TRACE(kTrace, "Set rc to BR_ERROR_IO_ERROR.");
    rc = BR_ERROR_IO_ERROR;
  } else if (commonNameFailure) {
    IoHTTPSetIOError(1100003);
    rc = BR_ERROR_IO_ERROR;
  }
  // Every browser was asked and none named an XML server: that is no success.
  if (rc == 0) rc = BR_ERROR_NO_BROWSER;
  // A failed connect gets its own code, which NrHttpNameToAddress passes on unchanged because it
  // translates only BR_ERROR_IO_ERROR.
  if (rc == BR_ERROR_IO_ERROR && Io_httpConnectFailed()) rc = CLIENT_ERROR_NR_CONNECTION_FAILED;
  return rc;
}

// Sends the address request to the chosen server and stores the answer in answerBlock: byte 0 is 1
// and the socket address starts at offset 4, where _GetHttpBrowser reads it. The three text
// arguments may be empty but not null, as their first character is read.
int32_t WebKMRequestAddress(NrInstance* instance, const uint8_t* server, const char* name, uint16_t requestType,
                            const char* clientName, const char* userName, const char* domain, uint8_t* answerBlock) {
  int32_t rc = BuildSocket();
  if (rc != 0) return rc;
  const bool ssl = instance->flags & fIsSSL;
  const bool dns = instance->flags & fIsDNS;
  const char* version = ss().selector == 1 ? "1.1" : ss().selector == 0 ? "1" : "4.1";
  std::string r = declaration() + "<BrixaProtocol version=\"" + version +
                  "\"><RequestAddress><Name><UnspecifiedName>" + escaped(name) + "</UnspecifiedName></Name>";
  if (clientName[0]) r += "<ClientName>" + escaped(clientName) + "</ClientName>\r\n";
  r += dns ? "<ClientAddress addresstype=\"dns-port\" /><ServerAddress addresstype=\"dns-port\" />\r\n"
           : "<ClientAddress addresstype=\"dot-port\" /><ServerAddress addresstype=\"dot-port\" />\r\n";
  r += requestType == 11 ? "<Flags>alt-addr</Flags>\r\n" : "<Flags />\r\n";
  // The domain is sent only inside the credentials, so without a user name it is dropped.
  if (userName[0]) {
    r += "<Credentials><UserName>" + escaped(userName) + "</UserName>\r\n";
    if (domain[0]) r += "<Domain>" + escaped(domain) + "</Domain>\r\n";
    r += "</Credentials>\r\n";
  }
  r += "</RequestAddress></BrixaProtocol>\r\n";
  std::string answer;
  rc = exchange(server, r, &answer);
  if (rc != 0) return rc;
  // Any document lacking a ResponseAddress element, including a well-formed error answer, is
  // reported as an I/O error.
  if (!Nr_xmlHasElement(answer.data(), answer.size(), "ResponseAddress")) {
    AE_TRACE(kTrace, "ERROR: From _XMLCheckPacket.");
    return BR_ERROR_IO_ERROR;
  }
  NrXmlAddress parsed{};
  if (!Nr_xmlParseAddress(answer.data(), answer.size(), "ResponseAddress", 1494, ssl, &parsed)) {
    AE_TRACE(kTrace, "ERROR: No address tag.");
    return BR_ERROR_IO_ERROR;
  }
  // "no-change" parses successfully as type 0 but gives no address for the requested name, so it
  // is refused here.
  if (parsed.type != 1 && parsed.type != 2) {
    AE_TRACE(kTrace, "ERROR: Invalid address tag.");
    return BR_ERROR_IO_ERROR;
  }
  std::memset(answerBlock, 0, kNrAnswerBlock);
  answerBlock[0] = 1;
  std::memcpy(answerBlock + 4, parsed.address, kWsAddrSize);
  if (ssl) {
    uint16_t port = 0;
    std::string host;
    // Three outcomes: 0, no relay named, leaves the gateway alone; a negative value fails the
    // request; 1 installs the host and port as gateway.
    int found = Nr_xmlParseSSLRelayAddress(answer.data(), answer.size(), &port, &host);
    if (found < 0) {
      AE_TRACE(kTrace, "ERROR: Relay address badly formed.");
      return BR_ERROR_IO_ERROR;
    }
    const TlsLayerHooks* t = SocketStack_tlsLayer();
    if (found == 1 && t && t->setGateway) t->setGateway(host.c_str(), port, 0);
  }
  // The result is ignored on purpose of the preset value: an absent or malformed element leaves
  // -1, and the port is set in either case, so one from an earlier answer does not linger.
  int cgpPort = -1;
  Nr_xmlParseCGPAddress(answer.data(), answer.size(), &cgpPort);
  CGP_SetServerPort(cgpPort);
  return 0;
}

// Server search and address request in one step. _GetHttpBrowser repeats the pair on a read
// timeout; a server already found is then taken from memory.
int32_t _GetHttpData(NrInstance* instance, const char* name, uint16_t requestType, const char* clientName,
                     const char* userName, const char* domain, uint8_t* answerBlock) {
  uint8_t server[kWsAddrSize] = {0};
  uint8_t browser[kWsAddrSize] = {0};
  int32_t rc = WebKMRequestServer(instance, server, browser);
  if (rc != 0) return rc;
  return WebKMRequestAddress(instance, server, name, requestType, clientName, userName, domain, answerBlock);
}

}  // namespace

// Matches by prefix and requires the protocol's document type and root. Like the other parsers
// below, it parses the text anew and keeps no nodes between calls.
bool Nr_xmlHasElement(const char* answer, size_t length, const char* element) {
  Doc doc = parse(answer, length);
  xmlNode* root = protocolRoot(doc.get());
  return root && findElement(root, element, true);
}

// Looser than the other checks: no document type or particular root name is needed, only a version
// attribute on the root and "version-mismatch" somewhere in a text or attribute value.
bool Nr_xmlIsVersionMismatch(const char* answer, size_t length) {
  Doc doc = parse(answer, length);
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!root) return false;
  bool present = false;
  attribute(root, "version", &present);
  if (!present) return false;
  struct Walk {
    static bool has(xmlNode* n) {
      for (; n; n = n->next) {
        if (n->type == XML_TEXT_NODE && n->content &&
            std::strstr(reinterpret_cast<const char*>(n->content), "version-mismatch"))
          return true;
        if (n->type == XML_ELEMENT_NODE) {
          for (xmlAttr* a = n->properties; a; a = a->next)
            if (a->children && a->children->content &&
                std::strstr(reinterpret_cast<const char*>(a->children->content), "version-mismatch"))
              return true;
          if (has(n->children)) return true;
        }
      }
      return false;
    }
  };
  return Walk::has(root);
}

// The type stays -1 on every failure, but the address may already be partly filled, so callers
// must go by the result. On success, type 0 comes with a zeroed address, while 1 and 2 come with a
// complete IPv4 address and port.
bool Nr_xmlParseAddress(const char* answer, size_t length, const char* within, uint16_t defaultPort,
                        int setCN, NrXmlAddress* out) {
  out->type = -1;
  std::memset(out->address, 0, kWsAddrSize);
  Doc doc = parse(answer, length);
  xmlNode* root = protocolRoot(doc.get());
  xmlNode* scope = root ? findElement(root, within, true) : nullptr;
  // The search starts at the children of the enclosing element, so a ServerAddress elsewhere in
  // the answer is not taken by mistake for this one.
  xmlNode* element = scope ? findElement(scope->children, "ServerAddress") : nullptr;
  if (!element) {
    AE_TRACE(kTrace, "ERROR: No address tag. Return cursor: %p.", static_cast<void*>(nullptr));
    return false;
  }
  bool present = false;
  std::string kind = attribute(element, "addresstype", &present);
  int type = -1;
  if (strcasecmp(kind.c_str(), "no-change") == 0) type = 0;
  else if (strcasecmp(kind.c_str(), "dot") == 0) type = 2;
  else if (strcasecmp(kind.c_str(), "dns") == 0) type = 1;
  // Only "no-change", "dot" and "dns" are accepted, in any letter case. The "-port" forms used in
  // requests are not valid in an answer.
  if (!present || type < 0) return false;
  std::string text = firstWord(element);
  // This comes before the type 0 return, so even a "no-change" element must contain some text.
  if (text.empty()) {
    AE_TRACE(kTrace, "ERROR: Return NULL.");
    return false;
  }
  if (type == 0) {
    out->type = 0;
    return true;
  }
  unsigned long port = 0;
  size_t colon = text.find(':');
  std::string host = text.substr(0, colon);
  if (colon != std::string::npos && !parsePort(text.substr(colon + 1), &port)) return false;
  if (host.empty()) return false;
  size_t dot = host.rfind('.');
  if (dot != std::string::npos && dot + 1 < host.size() && host[dot + 1] >= '0' && host[dot + 1] <= '9') type = 2;
  out->address[0] = kWsSockAddrInLen;
  out->address[1] = kWsAfInet;
  // A missing port and an explicit port 0 both take the default.
  generic_set_port(out->address, port ? uint16_t(port) : defaultPort);
  if (type == 2) {
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
    std::memcpy(out->address + 4, &a, 4);
    // The common name is replaced only if no browser is recorded or this address differs from it;
    // otherwise the name already set for that browser stays.
    if (setCN && !hasRelay() && (!ss().browser[1] || !generic_addresses_equal(out->address, ss().browser)))
      setCommonName(host.c_str());
  } else {
    // The look-up fills only the IPv4 bytes, so the family and port written above survive.
    if (!Nr_lookupHost(host.c_str(), out->address)) return false;
    if (setCN && !hasRelay()) {
      AE_TRACE(kTrace, "Call SSLSetCommonName.");
      setCommonName(host.c_str());
    }
  }
  out->type = type;
  AE_TRACE(kTrace, "Return cursor: %p.", static_cast<const void*>(answer));
  return true;
}

// Returns 0 when there is no such element, -1 when it is malformed and 1 when port and host are
// set. A missing port or port 0 becomes 443.
int Nr_xmlParseSSLRelayAddress(const char* answer, size_t length, uint16_t* port, std::string* host) {
  Doc doc = parse(answer, length);
  xmlNode* root = protocolRoot(doc.get());
  xmlNode* element = root ? findElement(root, "SSLRelayAddress") : nullptr;
  if (!element) return 0;
  bool present = false;
  std::string kind = attribute(element, "addresstype", &present);
  // Only a host name is accepted for the relay; a numeric kind counts as malformed.
  if (!present || strcasecmp(kind.c_str(), "dns") != 0) return -1;
  std::string text = firstWord(element);
  if (text.empty()) return -1;
  size_t colon = text.find(':');
  unsigned long value = 0;
  if (colon != std::string::npos && !parsePort(text.substr(colon + 1), &value)) return -1;
  *host = text.substr(0, colon);
  if (host->empty()) return -1;
  *port = value ? uint16_t(value) : kRelayDefaultPort;
  return 1;
}

// Uses the same three results as the relay parser and writes the port only when returning 1, so a
// caller's preset value survives a bad element.
int Nr_xmlParseCGPAddress(const char* answer, size_t length, int* port) {
  Doc doc = parse(answer, length);
  xmlNode* root = protocolRoot(doc.get());
  xmlNode* element = root ? findElement(root, "CGPAddress") : nullptr;
  if (!element) return 0;
  bool present = false;
  std::string kind = attribute(element, "addresstype", &present);
  if (!present) return -1;
  std::string text = firstWord(element);
  unsigned long value = 0;
  if (strcasecmp(kind.c_str(), "dns") == 0) {
    if (text.empty()) return -1;
    // The colon is looked for in this element only, not in whatever follows it.
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
      *port = text.rfind("0.0.0.0", 0) == 0 ? -1 : kCgpDefaultPort;
      return 1;
    }
    if (!parsePort(text.substr(colon + 1), &value)) return -1;
    *port = int(value);
    return 1;
  }
  // For this kind the whole text is the number, so "2600" is valid but "host:2600" is not.
  if (strcasecmp(kind.c_str(), "port") == 0) {
    if (!parsePort(text, &value)) return -1;
    *port = int(value);
    return 1;
  }
  return -1;
}

// Appends to out and returns the number of bytes added, capped at 65535; text already there is not
// counted. The result is in the encoding that declaration() announces.
uint16_t XmlEscapeText(const char* text, std::string* out) {
  const uint16_t codePage = LocaleQueryClientCodePage();
  const std::string encoding = CodePage_iconvName(codePage);
  size_t start = out->size();
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    unsigned char c = *p;
    switch (c) {
      case '"': *out += "&quot;"; continue;
      case '&': *out += "&amp;"; continue;
      case '\'': *out += "&apos;"; continue;
      case '<': *out += "&lt;"; continue;
      case '>': *out += "&gt;"; continue;
      // White space becomes a numeric reference, so "a b" is sent as "a&#32;b" and the blank
      // cannot be mistaken for layout.
      case ' ': case '\t': case '\n': case '\r':
        *out += "&#" + std::to_string(int(c)) + ";";
        continue;
      default: break;
    }
    if (c < 0x20) {
      // Control characters have no form in XML 1.0, not even as a reference.
      *out += '?';
      continue;
    }
    if (c < 0x80) {
      *out += char(c);
      continue;
    }
    // A lead byte and its trail byte are copied as a pair. Trail bytes may fall in the ASCII
    // range, as in 0x83 0x5C, and must not be treated as characters of their own. At the end of
    // the text p[1] is the terminator, which fails the range test, so the loop never steps past
    // it.
    if (codePage == kCodePageShiftJis) {
      bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF);
      unsigned char t = p[1];
      if (lead && t >= 0x40 && t <= 0xFC && t != 0x7F) {
        *out += char(c);
        *out += char(t);
        ++p;
      } else {
        *out += (c >= 0xA1 && c <= 0xDF) ? char(c) : '?';
      }
      continue;
    }
    // Other code pages are converted one byte at a time, keeping only what ISO-8859-1 can hold. In
    // Windows-1252, 0xE9 maps to U+00E9 and is kept, while the euro sign 0x80 maps to U+20AC and
    // becomes "?".
    std::u16string wide;
    if (CodePage_toUtf16(encoding, &c, 1, &wide) && wide.size() == 1 && wide[0] >= 0xA0 && wide[0] <= 0xFF)
      *out += char(wide[0]);
    else
      *out += '?';
  }
  size_t n = out->size() - start;
  return uint16_t(n > 0xFFFF ? 0xFFFF : n);
}

// Tries the cheapest route first: direct look-up when DNS is in use, then a name with a port, then
// a numeric address, and only then the XML service. The port flag is set only on that last route,
// so for the others NrHttpNameToAddress leaves the port zero.
int32_t _GetHttpBrowser(NrInstance* instance, char* name, const char* clientName, const char* userName,
                        const char* domain, uint8_t* address, int* fReturnPortNumber, uint8_t*** pppAddressList) {
  *fReturnPortNumber = 0;
  uint8_t answer[kNrAnswerBlock] = {0};
  if (!name[0]) return BR_ERROR_INVALID_PARAMETER;
  // Changes the caller's buffer in place, so the request carries the upper-case name.
  UpperCaseCodePage(name);
  const bool ssl = instance->flags & fIsSSL;
  if (Io_httpUseDns()) return IoHTTPAddressCheck2(name, address, 0, 0, 0, 1, pppAddressList) ? 0 : BR_ERROR_NO_BROWSER;
  if (std::strchr(name, ':'))
    return IoHTTPAddressCheck2(name, address, 1, 0, ssl, ssl, pppAddressList) ? 0 : BR_ERROR_NO_BROWSER;
  bool triedAddress = false;
  if (isDottedAddress(name)) {
    if (ssl && !(instance->flags & fSSLIsDistinctGateway)) {
      // A bare address cannot be checked against the certificate.
      IoHTTPSetIOError(1100003);
      return BR_ERROR_IO_ERROR;
    }
    // Look-ups are off here, as the text is already numeric. If the check refuses it, the text is
    // passed to the XML service as a name.
    if (IoHTTPAddressCheck2(name, address, 1, 0, 0, 0, pppAddressList)) return 0;
    triedAddress = true;
  }
  uint16_t requestType = (instance->flags & fUseAlternateAddress) ? 11 : 2;
  int32_t rc = BR_ERROR_INVALID_PARAMETER;
  // BrowserRetry is the total number of attempts, and only a read timeout leads to another one.
  // With 0 no request is sent and rc stays BR_ERROR_INVALID_PARAMETER.
  for (int i = 0; i < Nr_shared().BrowserRetry; ++i) {
    rc = _GetHttpData(instance, name, requestType, clientName, userName, domain, answer);
    if (rc != BR_ERROR_READ_TIMEOUT) break;
  }
  if (rc == 0) {
    // Offset 4 matches where WebKMRequestAddress put the socket address.
    std::memcpy(address, answer + 4, kWsAddrSize);
    *fReturnPortNumber = generic_get_family(address) == kWsAfInet;
    return 0;
  }
  // Last resort: resolve the name directly, this time with look-ups allowed. Success hides the
  // service's error; a numeric name that was already refused is not tried again.
  if (!triedAddress && IoHTTPAddressCheck2(name, address, 0, 0, ssl, 1, pppAddressList)) return 0;
  AE_TRACE(kTrace, "_GetBrowserAddress failed, rc=%u", unsigned(rc));
  return rc;
}

int Nr_httpVersionSelector() { return ss().selector; }
// Drops the remembered server and sets the selector back to 2, so the next request searches the
// browser list again.
void Nr_httpForgetServer() { ss() = ServerState{}; }
