/*
 * Turns bytes read from a socket into one HTTP request, or tells the caller to wait or to refuse,
 * and splits decoded paths for the white list check. HttpParseRequest keeps no state between
 * calls: the caller holds the bytes, passes them again with more behind them while the result is
 * incomplete, and drops `consumed` bytes once it is complete. Percent escapes are decoded once, in
 * decodedPath, and HttpPathComponents needs that decoded path, so that an escaped slash or dot
 * counts like a plain one.
 */
#include "channels/multimedia/http/http_request.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "base/ascii.h"

namespace {

// The c > 32 test also keeps NUL away from strchr, which would match it against the string's
// terminator. Bytes of 128 and up fail one of the two bounds whether char is signed or not.
bool isToken(char c) {
  static const char* kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return c > 32 && c < 127 && !std::strchr(kSeparators, c);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decoded path of a request target (origin or absolute form); none when
// it is not one or decodes to a NUL.
std::optional<std::string> decodedPath(const std::string& target) {
  std::string raw = target;
  if (raw.empty()) return std::nullopt;
  if (raw[0] != '/') {
    size_t scheme = raw.find("://");
    if (scheme == std::string::npos) return std::nullopt;
    size_t slash = raw.find('/', scheme + 3);
    raw = slash == std::string::npos ? "/" : raw.substr(slash);
  }
  // Cut before decoding, so an escaped "%3F" stays in the path as a question mark.
  size_t end = raw.find_first_of("?#");
  if (end != std::string::npos) raw.resize(end);
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      if (i + 2 >= raw.size()) return std::nullopt;
      int hi = hexValue(raw[i + 1]), lo = hexValue(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, a slash.
      c = char(hi * 16 + lo);
      i += 2;
    }
    // A NUL would end the name early where the path is later handed to stat and open as a C
    // string.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// Checks the shape only: "HTTP/1.0" passes here and gets its 505 from the connection.
bool validVersion(const std::string& v) {
  return v.size() == 8 && v.compare(0, 5, "HTTP/") == 0 && std::isdigit(static_cast<unsigned char>(v[5])) &&
         v[6] == '.' && std::isdigit(static_cast<unsigned char>(v[7]));
}

HttpParseResult bad(int status) {
  HttpParseResult r;
  r.status = HttpParseStatus::kBad;
  r.errorStatus = status;
  return r;
}

}  // namespace

std::optional<std::string> HttpRequestMessage::header(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (base::equalsIgnoringCase(k, name)) return v;
  return std::nullopt;
}

HttpParseResult HttpParseRequest(const uint8_t* data, size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  // Empty lines before a request are allowed (a client's stray CRLF).
  size_t start = 0;
  while (start + 1 < size && p[start] == '\r' && p[start + 1] == '\n') start += 2;
  if (start > kHttpMaxHeaderBytes) return bad(400);
  std::string_view text(p + start, size - start);
  size_t headerEnd = text.find("\r\n\r\n");
  if (headerEnd == std::string_view::npos) {
    if (text.size() > kHttpMaxHeaderBytes) return bad(431);
    return {};
  }
  if (headerEnd > kHttpMaxHeaderBytes) return bad(431);

  HttpParseResult r;
  HttpRequestMessage& m = r.request;
  std::string_view head = text.substr(0, headerEnd);
  size_t lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  // method SP target SP version
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return bad(400);
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return bad(400);
  m.method = std::string(line.substr(0, sp1));
  m.url = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  m.version = std::string(line.substr(sp2 + 1));
  for (char c : m.method)
    if (!isToken(c)) return bad(400);
  if (m.url.empty() || !validVersion(m.version)) return bad(400);
  for (char c : m.url)
    if (static_cast<unsigned char>(c) <= 32 || c == 127) return bad(400);
  auto path = decodedPath(m.url);
  if (!path) return bad(400);
  m.path = *path;

  // A request without fields has no line break left in head, so the field loop is skipped.
  size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    std::string_view field = head.substr(pos, e - pos);
    pos = e + 2;
    size_t colon = field.find(':');
    if (colon == 0 || colon == std::string_view::npos) return bad(400);
    std::string name(field.substr(0, colon));
    for (char c : name)
      if (!isToken(c)) return bad(400);
    std::string_view raw = field.substr(colon + 1);
    // Fields are split at CRLF only, so a lone CR or LF is still in the value here and is refused.
    for (char c : raw)
      if (c == '\r' || c == '\n' || c == '\0') return bad(400);
    std::string value = base::trimAsciiWhitespace(raw);
    m.headers.emplace_back(std::move(name), std::move(value));
  }

  size_t bodyLength = 0;
  if (m.header("Transfer-Encoding")) return bad(400);  // no chunked bodies: nothing here takes a body
  if (auto cl = m.header("Content-Length")) {
    // Ten digits reach 9,999,999,999 at most, so v cannot overflow.
    if (cl->empty() || cl->size() > 10) return bad(400);
    uint64_t v = 0;
    for (char c : *cl) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return bad(400);
      v = v * 10 + uint64_t(c - '0');
    }
    if (v > kHttpMaxBodyBytes) return bad(413);
    bodyLength = size_t(v);
  }
  // headerEnd counts from the first byte after the skipped empty lines, hence start. For "GET /a
  // HTTP/1.1" and its blank line it is 15, so the body starts at 19.
  size_t bodyStart = start + headerEnd + 4;
  // The partly filled r is dropped; the next call parses the head again.
  if (size - bodyStart < bodyLength) return {};
  m.body.assign(p + bodyStart, bodyLength);
  r.status = HttpParseStatus::kComplete;
  r.consumed = bodyStart + bodyLength;
  return r;
}

const char* HttpReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

// "/a//b/" gives "/", "a" and "b"; a "." is kept as a name.
std::optional<std::vector<std::string>> HttpPathComponents(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::vector<std::string> out{"/"};
  size_t pos = 1;
  while (pos <= path.size()) {
    size_t e = path.find('/', pos);
    if (e == std::string::npos) e = path.size();
    std::string c = path.substr(pos, e - pos);
    if (c == "..") return std::nullopt;
    if (!c.empty()) out.push_back(std::move(c));
    pos = e + 1;
  }
  return out;
}
