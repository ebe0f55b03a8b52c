#include "crypto/tls/http_fetch.h"

#include <curl/curl.h>

#include "crypto/vlt/vlt.h"
#include "platform/curl_global.h"

namespace {

struct Sink {
  std::vector<unsigned char>* out;
  size_t cap;
  bool overflow = false;
};

size_t writeBody(char* p, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  if (s->out->size() + len > s->cap) {
    s->overflow = true;
    return 0;  // aborts the transfer
  }
  s->out->insert(s->out->end(), p, p + len);
  return len;
}

}  // namespace

int httpFetch(const std::string& url, const std::vector<unsigned char>* body, const char* contentType,
              const HttpFetchLimits& limits, std::vector<unsigned char>& out) {
  platform::curlGlobalReady();
  out.clear();
  CURL* curl = curl_easy_init();
  if (!curl) return -1;
  Sink sink{&out, limits.maxBytes};
  curl_slist* headers = nullptr;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, (limits.stallTimeoutMs + 999) / 1000);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(body->data()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  if (contentType) {
    headers = curl_slist_append(headers, (std::string("Content-Type: ") + contentType).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }
  CURLcode rc = curl_easy_perform(curl);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK || sink.overflow || code < 200 || code > 299) {
    vltLog(2, "[===> %s: %s answered %ld (%s)", "httpFetch", url.c_str(), code,
           sink.overflow ? "too large" : curl_easy_strerror(rc));
    out.clear();
    return -1;
  }
  return 0;
}
