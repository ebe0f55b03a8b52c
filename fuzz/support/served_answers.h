#pragma once
// Answers served in place of the network through a registered URL protocol,
// for targets whose code under test makes its own requests (an AsyncHTTP or
// a UrlSession). The input text holds the answers, separated by a line
// "--"; each is "STATUS" on its first line, header lines ("Name: value") up
// to an empty line, then the body. The n-th request gets answer n (modulo
// their count); with no answers, an empty 200. Nothing reaches a socket.
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/url_loading.h"

namespace fuzzsupport {

struct ServedAnswer {
  long status = 200;
  platform::HeaderList headers;
  std::string body;
};

// One line from at (its "\r" dropped); at moves past it.
inline std::string takeLine(const std::string& text, size_t& at) {
  size_t nl = text.find('\n', at);
  std::string out = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
  at = nl == std::string::npos ? text.size() : nl + 1;
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return out;
}

inline ServedAnswer parseServedAnswer(const std::string& chunk) {
  ServedAnswer a;
  size_t at = 0;
  a.status = std::atol(takeLine(chunk, at).c_str());
  if (a.status < 100 || a.status > 599) a.status = 200;
  while (at < chunk.size()) {
    std::string h = takeLine(chunk, at);
    if (h.empty()) break;
    size_t colon = h.find(':');
    if (colon == std::string::npos) continue;
    size_t v = h.find_first_not_of(' ', colon + 1);
    a.headers.emplace_back(h.substr(0, colon), v == std::string::npos ? std::string() : h.substr(v));
  }
  a.body = chunk.substr(at);
  return a;
}

// The answers of text from at on (at most 64).
inline std::vector<ServedAnswer> parseServedAnswers(const std::string& text, size_t at = 0) {
  std::vector<ServedAnswer> out;
  while (at <= text.size() && out.size() < 64) {
    size_t end = text.find("\n--\n", at);
    out.push_back(parseServedAnswer(text.substr(at, end == std::string::npos ? std::string::npos : end - at)));
    if (end == std::string::npos) break;
    at = end + 4;
  }
  return out;
}

class AnswerServer : public platform::UrlProtocolHandler {
 public:
  // Made once per process and registered for every request.
  static AnswerServer& instance() {
    static auto server = [] {
      auto s = std::make_shared<AnswerServer>();
      platform::UrlSession::registerProtocol(s);
      return s;
    }();
    return *server;
  }

  bool canHandle(const platform::UrlRequest&) override { return true; }
  void startLoading(const platform::UrlRequest& request,
                    std::shared_ptr<platform::UrlProtocolClient> client) override {
    ServedAnswer a;
    std::function<void(const platform::UrlRequest&, ServedAnswer&)> rewrite;
    {
      std::lock_guard lk(mu_);
      if (!answers_.empty()) a = answers_[served_ % answers_.size()];
      ++served_;
      rewrite = rewrite_;
    }
    if (rewrite) rewrite(request, a);
    platform::UrlResponse r;
    r.url = request.url;
    r.statusCode = a.status;
    r.headers = a.headers;
    client->didReceiveResponse(r);
    if (!a.body.empty()) client->didLoadData(std::vector<uint8_t>(a.body.begin(), a.body.end()));
    client->didFinish();
  }

  // New answers for the next input; rewrite (if any) may change an answer
  // before it is served.
  void serve(std::vector<ServedAnswer> answers,
             std::function<void(const platform::UrlRequest&, ServedAnswer&)> rewrite = {}) {
    std::lock_guard lk(mu_);
    answers_ = std::move(answers);
    rewrite_ = std::move(rewrite);
    served_ = 0;
  }
  void setRewrite(std::function<void(const platform::UrlRequest&, ServedAnswer&)> rewrite) {
    std::lock_guard lk(mu_);
    rewrite_ = std::move(rewrite);
  }
  size_t served() {
    std::lock_guard lk(mu_);
    return served_;
  }

 private:
  std::mutex mu_;
  std::vector<ServedAnswer> answers_;
  std::function<void(const platform::UrlRequest&, ServedAnswer&)> rewrite_;
  size_t served_ = 0;
};

}  // namespace fuzzsupport
