// Proxy server replies: the first byte picks the parser, the rest is the reply.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "transport/proxy/proxy_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* body = data + 1;
  size_t n = size - 1;
  switch (data[0] % 4) {
    case 0: {
      std::string realm;
      int status = 0;
      // As the tunnel reads it: at most 8,191 bytes, stopped at the end of the header.
      size_t cut = n > 8191 ? 8191 : n;
      (void)ProxyTunnelReplyComplete(reinterpret_cast<const char*>(body), cut);
      (void)ProxyParseTunnelReply(reinterpret_cast<const char*>(body), cut, &status, &realm);
      break;
    }
    case 1:
      (void)ProxySocks4ParseReply(body, n);
      break;
    case 2: {
      int error = 0;
      (void)ProxySocks5ParseMethodReply(body, n, &error);
      break;
    }
    default: {
      size_t at = 0;
      (void)ProxySocks5ReadConnectReply([&](uint8_t* out, size_t want) {
        if (n - at < want) return false;
        std::memcpy(out, body + at, want);
        at += want;
        return true;
      });
      break;
    }
  }
  return 0;
}
