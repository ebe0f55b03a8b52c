#pragma once
// One HTTP/1.x request message as the loopback server reads it off the wire:
// the request line, the header fields and the body that Content-Length names.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct HttpRequestMessage {
  std::string method;
  // The request target as sent, and its path decoded (query dropped).
  std::string url;
  std::string path;
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first field of that name (case-insensitive), or none.
  std::optional<std::string> header(const std::string& name) const;
};

enum class HttpParseStatus {
  kIncomplete,  // keep the bytes, wait for more
  kComplete,    // a request was taken; `consumed` bytes were used
  kBad,         // no request can be read from these bytes: answer and close
};

struct HttpParseResult {
  HttpParseStatus status = HttpParseStatus::kIncomplete;
  size_t consumed = 0;
  // For kBad: the status to answer (400, 413 or 431).
  int errorStatus = 0;
  HttpRequestMessage request;
};

// Limits on what one request may hold before it is refused.
inline constexpr size_t kHttpMaxHeaderBytes = 16 * 1024;
inline constexpr size_t kHttpMaxBodyBytes = 1024 * 1024;

// Reads the first request from data.
HttpParseResult HttpParseRequest(const uint8_t* data, size_t size);

// The standard reason phrase of a status ("OK", "Not Found", ...).
const char* HttpReasonPhrase(int status);

// The path's components the way the white list reads them: "/" first, then
// each non-empty name; none when a component is ".." (or the path is not
// absolute).
std::optional<std::vector<std::string>> HttpPathComponents(const std::string& path);
