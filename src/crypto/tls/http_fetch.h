#pragma once
// Small HTTP client for CRL downloads and OCSP queries (libcurl): http and
// https only, bounded in time and size.

#include <cstddef>
#include <string>
#include <vector>

struct HttpFetchLimits {
  long connectTimeoutMs = 1000;
  long stallTimeoutMs = 1000;  // no byte moved for this long ends the transfer
  long totalTimeoutMs = 10000;
  size_t maxBytes = 4u << 20;
};

// GET (body null) or POST. 0 on a 2xx answer with out filled; -1 otherwise.
int httpFetch(const std::string& url, const std::vector<unsigned char>* body, const char* contentType,
              const HttpFetchLimits& limits, std::vector<unsigned char>& out);
