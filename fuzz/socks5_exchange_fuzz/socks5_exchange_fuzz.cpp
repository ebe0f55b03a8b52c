// Proxy bytes into the SOCKS version 5 exchanges of the TLS library. Byte 0:
// bit 0 a credentials callback answers (methods 0x80/0x81 and their item
// requests), bit 1 the server side reads a client instead, bits 2-3 how
// many bytes each read hands over (1, 3, 64 or all). The rest is what the
// peer sends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../support/socks5_answers.h"
#include "crypto/tls/brenloc.h"

namespace {

struct Script {
  const uint8_t* data;
  size_t size, pos, dribble;
};

SSL_STATUS scriptRead(unsigned char* b, size_t cap, size_t* got, void* user) {
  auto* s = static_cast<Script*>(user);
  if (s->pos >= s->size) return SSL_STATUS_CONNECTION_CLOSED;
  size_t n = std::min({cap, s->size - s->pos, s->dribble});
  std::memcpy(b, s->data + s->pos, n);
  s->pos += n;
  *got = n;
  return 0;
}

SSL_STATUS scriptWrite(const unsigned char*, size_t, void*) { return 0; }


SSL_STATUS connectTarget(const char*, uint16_t, char* bound, uint16_t* boundPort, void*) {
  std::strcpy(bound, "127.0.0.1");
  *boundPort = 8080;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static BrenlocFunctionTable t = [] {
    BrenlocFunctionTable table{};
    initialiseBufferedBrenlocFunctionTable(&table, sizeof table);
    table.initialiseBrenloc_api(0);
    return table;
  }();
  if (size < 1) return 0;
  static const size_t kDribble[] = {1, 3, 64, SIZE_MAX};
  Script s{data + 1, size - 1, 0, kDribble[(data[0] >> 2) & 3]};
  t.setCredentialsCallback_api((data[0] & 1) ? fuzzsupport::answerCredentials : nullptr);
  SslContext* ctx = nullptr;
  if (t.initialiseContext_api(&ctx) != 0) return 0;
  t.setRemotePeerForContext_api(ctx, 0x7F000001, 1080);
  if (data[0] & 2) {
    SslContext* server = nullptr;
    if (t.initialiseContext_api(&server) == 0) {
      (void)t.performSocks5ServerHandshake_api(server, ctx, scriptRead, scriptWrite, connectTarget, &s);
      t.destroyContext_api(&server);
    }
  } else {
    (void)t.performSocks5ClientHandshake_api(ctx, scriptRead, scriptWrite, &s, "host.test", 8080);
  }
  t.destroyContext_api(&ctx);
  return 0;
}
