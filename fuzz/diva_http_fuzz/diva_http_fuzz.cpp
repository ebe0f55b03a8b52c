// The smart-card stack's reading of an HTTP answer: a loopback peer answers
// each request with the input's bytes and closes, and a DivaURLProtocol
// loader takes the status, headers, Set-Cookie (into the shared store) and
// Location (the redirect rule) from it. Plain HTTP: the TLS layer is
// OpenSSL's to fuzz, not ours. What the loader reports also goes to a read
// stream (never opened, so it starts no load of its own and follows no
// redirect): it must hand back the body's bytes as given, the head as
// received, and end once the loader did. Only the loopback peer is reached.
#define FUZZ_LOOPBACK_PEERS
#include "../support/no_network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "smartcard/diva/diva_input_stream.h"
#include "smartcard/diva/diva_url_protocol.h"

namespace {

std::mutex gMu;
std::string gAnswer;  // under gMu: what the peer sends next

uint16_t startPeer() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0) abort();
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  std::thread([s] {
    for (;;) {
      int c = accept(s, nullptr, nullptr);
      if (c < 0) continue;
      // The request's head, then the scripted answer, then the end.
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, size_t(n));
      }
      std::string answer;
      {
        std::lock_guard lk(gMu);
        answer = gAnswer;
      }
      size_t off = 0;
      while (off < answer.size()) {
        ssize_t n = send(c, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += size_t(n);
      }
      shutdown(c, SHUT_WR);
      while (read(c, buf, sizeof buf) > 0) {
      }
      close(c);
    }
  }).detach();
  return ntohs(a.sin_port);
}

class Waiter : public platform::UrlProtocolClient {
 public:
  void wasRedirected(const platform::UrlRequest& r, const platform::UrlResponse& resp) override {
    // Credentials and the request's marks never follow it to another origin.
    if (!platform::sameOrigin(r.url, url)) {
      for (auto& [name, value] : r.headers)
        if (platform::isCredentialHeader(name)) abort();
      if (!r.properties.empty()) abort();
    }
    stream->wasRedirected(r, resp);
    end();
  }
  void didReceiveResponse(const platform::UrlResponse& resp) override {
    if (resp.statusCode < 0) abort();
    stream->didReceiveResponse(resp);
    auto head = stream->responseHeader();
    if (!head || head->statusCode != resp.statusCode || head->headers != resp.headers) abort();
  }
  void didLoadData(const std::vector<uint8_t>& bytes) override {
    stream->didLoadData(bytes);
    // Read back in two steps of uneven size: the ring hands back what it took.
    std::vector<uint8_t> back(bytes.size() + 1);
    size_t first = stream->read(back.data(), bytes.size() / 3);
    size_t rest = stream->read(back.data() + first, back.size() - first);
    if (first + rest != bytes.size() || !std::equal(bytes.begin(), bytes.end(), back.begin())) abort();
    if (stream->hasBytesAvailable()) abort();
  }
  void didFinish() override {
    stream->didFinish();
    end();
  }
  void didFail(const base::Error& e) override {
    stream->didFail(e);
    if (!stream->streamError()) abort();
    end();
  }
  std::shared_ptr<DivaInputStream> stream;
  void end() {
    std::lock_guard lk(mu);
    done = true;
    cv.notify_all();
  }
  std::string url;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint16_t port = startPeer();
  if (size > 64 * 1024) return 0;
  {
    std::lock_guard lk(gMu);
    gAnswer.assign(reinterpret_cast<const char*>(data), size);
  }
  platform::UrlRequest r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/start";
  r.method = "POST";
  r.body = {'x'};
  r.headers = {{"Authorization", "Basic eDp5"}, {"Cookie", "given=1"}};
  r.timeoutMs = 5000;
  r.properties[kDivaUseStackProperty] = "1";
  auto w = std::make_shared<Waiter>();
  w->url = r.url;
  w->stream = DivaInputStream::newHttpReadStream(r);
  auto loader = std::make_shared<DivaURLProtocol>(r, w);
  loader->startLoading();
  std::unique_lock lk(w->mu);
  w->cv.wait(lk, [&] { return w->done; });
  lk.unlock();
  loader->stopLoading();
  // Whatever way the answer ended, the stream ended with it.
  int status = w->stream->streamStatus();
  if (status != kDivaStreamAtEnd && status != kDivaStreamError) abort();
  uint8_t byte;
  if (w->stream->read(&byte, 1) != 0) abort();
  w->stream->close();
  return 0;
}
