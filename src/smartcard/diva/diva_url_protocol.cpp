/*
 * Turns a URL request into a curl transfer on the DivaMulti pump and its outcome into calls on the
 * request's client. startLoading sets up the handle and hands it over; from then on curl calls
 * back into the shared State on the pump thread, first with headers, then with body bytes, and
 * done reports the end. The State is held by the loader and by the transfer, so it outlives a
 * loader destroyed early. The stopped flag, set by done or by stopLoading, lets at most one ending
 * reach the client.
 */
#include "smartcard/diva/diva_url_protocol.h"

#include <curl/curl.h>

#include <algorithm>

#include "base/ascii.h"
#include "smartcard/diva/diva_errors.h"
#include "smartcard/diva/diva_log.h"
#include "smartcard/diva/diva_multi.h"
#include "smartcard/diva/diva_url_protocol_rules.h"

namespace {

std::mutex gAttributesMu;
DivaRequestAttributes gAttributes;  // under gAttributesMu

platform::UrlProtocolRegistration& registration() {
  // Allocated once and not destroyed, so no exit-time destructor takes the registration down while
  // other threads still load.
  static auto* r = new platform::UrlProtocolRegistration(
      std::make_shared<platform::UrlProtocolClassHandler<DivaURLProtocol>>());
  return *r;
}

// Cuts line ends and blanks from the back and blanks from the front, so the bare CRLF that closes
// a header block becomes empty, which onHeader tests for.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

}  // namespace

struct DivaURLProtocol::State {
  platform::UrlRequest request;
  std::shared_ptr<platform::UrlProtocolClient> client;
  BodySink sink;
  std::function<void()> afterRound;
  std::atomic<bool> stopped{false};
  platform::UrlResponse response;
  bool headersDone = false;
  bool redirecting = false;
  bool tooLong = false;
  size_t received = 0;
  size_t uploaded = 0;
  curl_slist* headers = nullptr;
  ~State() {
    if (headers) curl_slist_free_all(headers);
  }

  // curl hands over one header line per call. Returning anything but size * n makes curl abort the
  // transfer.
  static size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<State*>(user);
    std::string line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new status line (after 100 Continue or an interim answer).
      s->response.headers.clear();
      s->headersDone = false;
      size_t sp = line.find(' ');
      // For "HTTP/1.1 200 OK" the space is at index 8, and strtol reads 200 and stops at the next
      // blank.
      s->response.statusCode = sp == std::string::npos ? 0 : std::strtol(line.c_str() + sp + 1, nullptr, 10);
      return size * n;
    }
    std::string t = trim(line);
    if (t.empty()) {
      // The blank line ends only an interim answer here; the final status line is still to come
      // and clears the headers gathered so far.
      if (s->response.statusCode >= 100 && s->response.statusCode < 200) return size * n;
      s->headersDone = true;
      s->response.url = s->request.url;
      auto location = s->response.header("Location");
      long st = s->response.statusCode;
      if (location && (st == 301 || st == 302 || st == 303 || st == 307 || st == 308)) {
        // The client is not told of this response now: done passes it on with wasRedirected once
        // the transfer has ended.
        s->redirecting = true;
        return size * n;
      }
      // Refuses an announced length over the limit before the client sees a response; a
      // maxBodyBytes of 0 means no limit. The 0 returned aborts the transfer, and tooLong tells
      // done why.
      if (s->request.maxBodyBytes) {
        if (auto len = s->response.header("Content-Length"))
          if (std::strtoull(len->c_str(), nullptr, 10) > s->request.maxBodyBytes) {
            s->tooLong = true;
            return 0;
          }
      }
      if (!s->stopped) s->client->didReceiveResponse(s->response);
      return size * n;
    }
    size_t colon = t.find(':');
    if (colon != std::string::npos)
      s->response.headers.emplace_back(t.substr(0, colon), trim(t.substr(colon + 1)));
    return size * n;
  }

  static size_t onData(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<State*>(user);
    size_t len = size * n;
    if (s->redirecting) return len;  // a redirect's body is not the answer
    // Counted as the bytes arrive, so the limit also holds for a body sent without Content-Length.
    // The chunk that crosses it is not delivered.
    s->received += len;
    if (s->request.maxBodyBytes && s->received > s->request.maxBodyBytes) {
      s->tooLong = true;
      return 0;
    }
    // After a stop the bytes are still reported as taken, and the transfer runs on quietly until
    // the pump handles the cancel.
    if (s->stopped || !len) return len;
    if (s->sink)
      s->sink(reinterpret_cast<const uint8_t*>(data), len);
    else
      s->client->didLoadData(std::vector<uint8_t>(data, data + len));
    return len;
  }

  // Copies the next piece of the body into curl's buffer. With 10 bytes and room for 4 the calls
  // return 4, 4, 2 and then 0, which tells curl the body is over.
  static size_t onRead(char* out, size_t size, size_t n, void* user) {
    auto* s = static_cast<State*>(user);
    size_t left = s->request.body.size() - s->uploaded;
    size_t k = std::min(left, size * n);
    std::copy_n(s->request.body.data() + s->uploaded, k, out);
    s->uploaded += k;
    return k;
  }

  void done(int status, int curlCode) {
    // The first caller wins. After stopLoading the flag is already set, so the pump's
    // DIVA_REQUEST_CANCELLED does not reach the client.
    if (stopped.exchange(true)) return;
    // Tested before the status, because curl reports the abort only as a failed write and the real
    // reason would be lost.
    if (tooLong) {
      client->didFail(base::Error(platform::kUrlErrorDomain, platform::kUrlErrorDataLengthExceedsMaximum,
                                  "The body is longer than the request allows"));
      return;
    }
    // The Location header can be dereferenced because onHeader sets redirecting only when it found
    // one.
    if (status == DIVA_OK && redirecting) {
      std::string to = platform::resolveUrl(request.url, *response.header("Location")).value_or("");
      std::string why;
      auto next = to.empty() ? std::nullopt : platform::redirectedRequest(request, response.statusCode, to, &why);
      if (!next) {
        client->didFail(base::Error(platform::kUrlErrorDomain, platform::kUrlErrorBadServerResponse,
                                    why.empty() ? "The redirect names no usable URL" : why));
        return;
      }
      // Properties pick handlers and carry the request's own marks: they do
      // not follow it to another server.
      if (!platform::sameOrigin(request.url, next->url)) next->properties.clear();
      client->wasRedirected(*next, response);
      return;
    }
    if (status == DIVA_OK) {
      client->didFinish();
      return;
    }
    std::optional<base::Error> error;
    // The pump gives this status for every curl failure, so the curl code, when there is one,
    // names the actual error; other statuses are mapped directly.
    if (status == DIVA_ERROR_SSL_CONNECT_FAILURE && curlCode)
      error = DivaErrors::mapToNativeHttpError(DivaErrors::curlCodeToError(curlCode));
    else
      error = DivaErrors::divaStatusToError(status);
    client->didFail(error.value_or(base::Error(platform::kUrlErrorDomain, platform::kUrlErrorUnknown, "failed")));
  }
};

DivaURLProtocol::DivaURLProtocol(platform::UrlRequest request, std::shared_ptr<platform::UrlProtocolClient> client)
    : state_(std::make_shared<State>()) {
  state_->request = std::move(request);
  state_->client = std::move(client);
}

DivaURLProtocol::~DivaURLProtocol() { stopLoading(); }

void DivaURLProtocol::setBodySink(BodySink sink, std::function<void()> afterRound) {
  state_->sink = std::move(sink);
  state_->afterRound = std::move(afterRound);
}

bool DivaURLProtocol::canInitWithRequest(const platform::UrlRequest& request) {
  auto it = request.properties.find(kDivaUseStackProperty);
  // An empty value or "0" does not refuse the request: it leaves the decision to the server rules.
  if (it != request.properties.end() && !it->second.empty() && it->second != "0") return true;
  return DivaURLProtocolRules::sharedInstance().isDivaUsedForServer(request.url);
}

void DivaURLProtocol::setAttributes(const DivaRequestAttributes& attributes) {
  {
    std::lock_guard lk(gAttributesMu);
    // Compares the holders, not the certificates in them: new holders for the same card count as a
    // change and end every transfer in flight.
    if (gAttributes.certificate == attributes.certificate && gAttributes.privateKey == attributes.privateKey) return;
    gAttributes = attributes;
  }
  // Open connections shook hands with the old identity (or none): a card
  // taken out must not go on being used through them.
  DivaMulti::sharedInstance().reset();
}

DivaRequestAttributes DivaURLProtocol::attributes() {
  std::lock_guard lk(gAttributesMu);
  return gAttributes;
}

void DivaURLProtocol::startRouting() { registration().start(); }
void DivaURLProtocol::stopRouting() { registration().stop(); }

void DivaURLProtocol::startLoading() {
  auto s = state_;
  const auto& r = s->request;
  CURL* e = curl_easy_init();
  if (!e) {
    // Nothing reached the pump, so the failure is reported on the calling thread.
    s->done(DIVA_ERROR_SSL_CONNECT_FAILURE, CURLE_FAILED_INIT);
    return;
  }
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &State::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, s.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &State::onData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, s.get());
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  if (r.handleCookies) curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");

  // A request without a total limit still ends on a silent server.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(r.timeoutMs));
  // With timeoutMs 10000 the connect limit is 10000 and no idle limit applies unless the request
  // sets one; with 0 the limits are 30000 to connect and 60000 idle.
  uint32_t connect = r.timeoutMs ? std::min(r.timeoutMs, kConnectLimitMs) : kConnectLimitMs;
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(connect));
  uint32_t idle = r.idleTimeoutMs ? r.idleTimeoutMs : r.timeoutMs ? 0 : kIdleLimitMs;
  if (idle) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // curl counts this in whole seconds, so the limit is rounded up: 1500 ms becomes 2. The
    // transfer ends when it stays below one byte per second for that long.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, long(std::max<uint32_t>(1, (idle + 999) / 1000)));
  }

  bool chunked = false;
  for (auto& [name, value] : r.headers) {
    if (base::toLowerAscii(name) == "transfer-encoding" && base::toLowerAscii(value) == "chunked") chunked = true;
    // curl drops a header written as "Name:" with nothing after it; "Name;" makes it send the
    // header with an empty value.
    s->headers = curl_slist_append(s->headers, (name + (value.empty() ? ";" : ": " + value)).c_str());
  }
  std::string method = r.method.empty() ? "GET" : r.method;
  bool hasBody = !r.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "GET" && r.body.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (hasBody) {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &State::onRead);
    curl_easy_setopt(e, CURLOPT_READDATA, s.get());
    // A chunked body goes out without a length, its end marked by onRead's 0; otherwise curl needs
    // the size, since a read callback does not tell it.
    if (!chunked) curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body.size()));
    // Replaces only the method's name; the body is still sent the way a POST sends it.
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    // No "Expect: 100-continue" wait.
    s->headers = curl_slist_append(s->headers, "Expect:");
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (s->headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, s->headers);

  auto t = std::make_shared<DivaTransfer>();
  t->easy = e;
  // curl keeps bare pointers to the State and its header list. The transfer's destructor cleans up
  // the handle before it lets go of this reference, so they stay valid as long as curl may use
  // them.
  t->keep = s;
  // A copy taken now; if it holds no identity, the pump's automatic log-on may still supply one.
  t->attributes = attributes();
  t->onDone = [s](int status, int curlCode) { s->done(status, curlCode); };
  t->afterRound = s->afterRound;
  DIVA_LOG(kDivaLogDetail, "-[DivaURLProtocol startLoading]", "%s %s", method.c_str(), r.url.c_str());
  id_ = DivaMulti::sharedInstance().add(std::move(t));
}

void DivaURLProtocol::stopLoading() {
  if (!state_ || state_->stopped.exchange(true)) return;
  // Ids start at 1, so 0 means no transfer was handed over. Cancelling one that has already ended
  // does nothing.
  if (id_) DivaMulti::sharedInstance().cancel(id_);
}
