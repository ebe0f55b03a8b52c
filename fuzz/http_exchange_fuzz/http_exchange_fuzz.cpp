// The HTTP client's own side of an exchange: status lines, header fields,
// bodies and redirects as a server on 127.0.0.1 (../support/loopback_peer.h)
// sends them, through the session's header and data handlers, the redirect
// resolution and the rules for what a redirect sends on. Input: up to four
// segments ({u16 little-endian length, bytes}), each the raw reply to one
// connection (the first request, then each redirect). Byte 0 picks the
// method and whether credential fields go with the request. Nothing but
// loopback is reached. Each input has a session of its own, ended (its
// thread joined, its connections closed) before the input returns, and the
// peer has served every connection by then: nothing of the input is freed
// later, so libFuzzer's leak check after each input stays on.
#define FUZZ_LOOPBACK_PEERS
#include "../support/no_network.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "../support/loopback_peer.h"
#include "platform/url_loading.h"

namespace {

constexpr size_t kMaxBody = 64 * 1024;

bool hasCredential(const platform::HeaderList& headers) {
  for (auto& [name, value] : headers)
    if (platform::isCredentialHeader(name)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzsupport::LoopbackPeer server(SOCK_STREAM);
  if (size < 1 || size > 65536) return 0;
  const uint8_t flags = data[0];
  fuzzsupport::Segments replies = fuzzsupport::splitSegments(data + 1, size - 1, 4);

  platform::UrlRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/start?x=1";
  request.method = (flags & 1) ? "POST" : "GET";
  if (flags & 1) request.body = {'a', '=', '1'};
  if (flags & 2) request.headers = {{"Authorization", "Basic dTpw"}};
  request.maxBodyBytes = kMaxBody;
  request.timeoutMs = 5000;

  // Each reply as a redirect target of its own, beside the real exchange.
  for (auto& r : replies) {
    std::string to(r.begin(), r.end());
    std::string why;
    for (long status : {301L, 303L, 307L}) {
      auto next = platform::redirectedRequest(request, status, to, &why);
      if (!next) continue;
      if (!platform::sameOrigin(request.url, next->url) && hasCredential(next->headers)) std::abort();
      if (status == 303 && (next->method != "GET" || !next->body.empty())) std::abort();
    }
  }

  server.setScript(replies);
  platform::UrlSessionConfiguration cfg;
  cfg.maxRedirects = 3;
  auto session = std::make_unique<platform::UrlSession>(cfg, nullptr);
  std::promise<void> done;
  auto task = session->dataTask(request, [&](const platform::UrlResponse& response, const std::vector<uint8_t>& body,
                                             const std::optional<base::Error>& error) {
    if (!error && (response.statusCode < 100 || response.statusCode > 999)) std::abort();
    if (body.size() > kMaxBody) std::abort();
    done.set_value();
  });
  task->resume();
  done.get_future().wait();
  task.reset();
  session.reset();
  server.setScript({});
  server.settle();
  return 0;
}
