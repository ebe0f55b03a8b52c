/*
 * Turns a numeric TLS or proxy failure code into a message for the user, by way of a static table
 * of rows and a table of texts. createSSLError does the work: it translates the code to a row,
 * fills in the parameters left by an earlier SslErrorSetParameters and keeps the result in one
 * process-wide state. displaySSLError and getSSLError call it first, then show or copy that
 * result. Parameters must therefore be set before the message is built, and they stay in force
 * until they are set again.
 */
#include "transport/tls/ssl_error.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/driver/status.h"
#include "runtime/log/trace.h"
#include "transport/tls/ssl_internal.h"

namespace {

#include "transport/tls/ssl_error_table.inc"

static_assert(sizeof kSslErrorRowTable / sizeof kSslErrorRowTable[0] == kSslErrorRowCount);


constexpr int kHeadingMessage = 183;

struct ErrorState {
  std::string params[4];
  int paramCount = 0;
  std::string message;
  bool haveMessage = false;
  char lastText[256] = {0};
};
// Allocated on first use and never freed, so the state outlives the destruction of static objects
// at exit. Every caller, on whatever thread, gets the same object.
ErrorState& es() {
  static ErrorState* s = new ErrorState;
  return *s;
}

const SslErrorRow* findRow(int32_t rowCode) {
  for (const SslErrorRow& r : kSslErrorRowTable)
    if (r.code == rowCode) return &r;
  return nullptr;
}

// Fills each "%s" of the template with the next parameter (empty once they run
// out). The template is never handed to printf: "%" in a parameter or any
// other conversion in the text stays as it is.
std::string substitute(const char* text, const std::string* params, int count) {
  std::string out;
  // Counts placeholders, not parameters used: with the single parameter "a", "%s: 50% of %s"
  // becomes "a: 50% of ".
  int next = 0;
  for (const char* p = text; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      if (next < count) out += params[next];
      ++next;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// Handshakes with a host that was reached and did not finish; "%s" is the
// host's name.
struct HandshakeText {
  int code;
  const char* text;
};
constexpr HandshakeText kHandshakeTexts[] = {
    {kSslHandshakeUnanswered, "The datagram TLS handshake with %s went unanswered for 10 s."},
    {kSslUdpHandshakeUnanswered, "The reliable UDP handshake with %s went unanswered after the datagram TLS handshake."},
    {kSslTlsHandshakeUnanswered, "The TLS handshake with %s went unanswered: the server took the connection and sent nothing."},
    {kSslTlsHandshakeStalled, "The TLS handshake with %s broke off: the server stopped answering part-way."},
    {kSslTlsHandshakeCut, "The TLS handshake with %s broke off: the server closed the connection part-way."},
};

}  // namespace

const SslErrorRow* SslErrorRows() { return kSslErrorRowTable; }

const char* SslErrorMessageText(int messageId) {
  for (const SslMessageText& t : kSslMessageTexts)
    if (t.id == messageId) return t.text;
  return "";
}

void SslErrorSetParameters(const char* p1, const char* p2, const char* p3, const char* p4) {
  ErrorState& s = es();
  for (auto& p : s.params) p.clear();
  s.paramCount = 0;
  const char* in[4] = {p1, p2, p3, p4};
  for (const char* p : in) {
    // The first null ends the list, so ("a", null, "b") leaves a count of 1 and "b" is not stored.
    if (!p) break;
    s.params[s.paramCount++] = p;
  }
}

// Returns 1 when a message is ready and 0 when the code is 0 or has no row. The previous message
// is dropped in either case.
int createSSLError(uint32_t code) {
  ErrorState& s = es();
  s.message.clear();
  s.haveMessage = false;
  if (code == 0) return 0;
  for (const HandshakeText& h : kHandshakeTexts)
    if (code == uint32_t(h.code)) {
      std::string host = s.paramCount > 0 ? s.params[0] : std::string("the server");
      s.message = substitute(h.text, &host, 1);
      s.haveMessage = true;
      return 1;
    }
  int32_t row = int32_t(code);
  bool parameterised = false;
  // Codes in these ranges are shifted onto table rows: 1000005 becomes 1205, 1100002 becomes 1302
  // and 1100060 becomes 1410. Other codes are looked up unchanged. Only the first range has its
  // text filled with parameters.
  if (code >= 1000000 && code <= 1099999) {
    row = int32_t(code - 998800);
    parameterised = true;
  } else if (code >= 1100000 && code <= 1100003) {
    row = int32_t(code - 1098700);
  } else if (code >= 1100050 && code <= 1100075) {
    row = int32_t(code - 1098650);
  }
  const SslErrorRow* r = findRow(row);
  if (!r) return 0;
  RXP_TRACE(kTraceSsl, 1, "Proxy/SSL Error: %s\n", r->name);
  const char* text = SslErrorMessageText(r->messageId);
  if (parameterised && s.paramCount > 0)
    s.message = substitute(text, s.params, s.paramCount);
  else
    s.message = text;
  s.haveMessage = true;
  return 1;
}

// The pointer leads into the shared string, so it holds only until the next createSSLError or
// displaySSLError.
const char* SslErrorCurrentMessage() { return es().haveMessage ? es().message.c_str() : nullptr; }

// 1000005 and 1205 both show as 5. What is still above 123 after the two reductions, such as
// 1100002, shows as 4.
int SslErrorDisplayNumber(uint32_t code) {
  int64_t n = code;
  if (n >= 1000000 && n < 1100000) n -= 1000000;
  if (n >= 1200 && n < 1300) n -= 1200;
  if (n > 123) n = 4;
  return int(n);
}

int displaySSLError(uint32_t code) {
  RXP_TRACE(kTraceSsl, 1, "displaySSLError: %u", unsigned(code));
  if (!createSSLError(code)) return 1;
  ErrorState& s = es();
  // This copy, cut to 255 characters, outlives the clearing of the message below and is what
  // GetLastSSLErrorText returns.
  std::strncpy(s.lastText, s.message.c_str(), sizeof s.lastText - 1);
  s.lastText[sizeof s.lastText - 1] = '\0';
  char number[16];
  std::snprintf(number, sizeof number, "%d", SslErrorDisplayNumber(code));
  ErrorDialog(kHeadingMessage, 1, number, s.message.c_str());
  s.message.clear();
  s.haveMessage = false;
  return 1;
}

int getSSLError(uint32_t code, char* buffer, int size) {
  createSSLError(code);
  if (buffer && size > 0) {
    // A code without a message gives the caller an empty string; the return value is 1 either way.
    const char* m = SslErrorCurrentMessage();
    std::strncpy(buffer, m ? m : "", size_t(size) - 1);
    buffer[size - 1] = '\0';
  }
  return 1;
}

int GetSSLErrorStringResID(uint32_t code, uint16_t* messageId) {
  int32_t row = int32_t(code);
  if (code >= 1000000 && code <= 1000089)
    row = int32_t(code - 998800);
  else if (code >= 1100000 && code <= 1100003)
    row = int32_t(code - 1098700);
  const SslErrorRow* r = findRow(row);
  if (!r) return 0;
  if (messageId) *messageId = uint16_t(r->messageId);
  return 1;
}

const char* GetLastSSLErrorText() { return es().lastText; }

// Status 5 becomes 1205, which SslErrorDisplayNumber turns back into 5.
int SSLErrorFromStatus(int status) { return status + 1200; }
