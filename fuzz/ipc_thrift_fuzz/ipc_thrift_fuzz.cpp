// The binary protocol as a peer sends it. Byte 0 picks a record of the
// service (and a type code to skip); the rest is read as that record, then
// skipped as that type, then served by the processor over the service's
// real handler through a socket pair, message after message, until the
// input ends or a message is refused; the rest is also read as the client
// reads an answer. Nothing but the socket pair is used.
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "ipc/ipc_server.h"
#include "ipc/mamidl.h"
#include "ipc/mamipc_service.h"
#include "ipc/thrift_protocol.h"

namespace {

using namespace ipc;

template <class S>
void readAs(std::span<const uint8_t> input) {
  MemoryTransport t(input);
  BinaryProtocol p(t);
  S s;
  try {
    s.read(p);
    // What was read writes and reads back the same.
    MemoryTransport back;
    BinaryProtocol w(back);
    s.write(w);
    w.flush();
    MemoryTransport again(back.output());
    BinaryProtocol r(again);
    S t2;
    t2.read(r);
    if (!(t2 == s)) __builtin_trap();
    (void)s.description();
  } catch (const ThriftError&) {
  }
}

using Reader = void (*)(std::span<const uint8_t>);
const Reader kReaders[] = {
#define IPC_F(...)
#define IPC_STRUCT(S, FIELDS) &readAs<S>,
#include "ipc/mamidl_table.h"
#undef IPC_STRUCT
#undef IPC_F
};

void serve(std::span<const uint8_t> input) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  // The peer: writes the input, then reads the replies until the end.
  std::thread peer([&] {
    SocketTransport t(fds[0]);
    try {
      t.write(input.data(), input.size());
    } catch (const ThriftError&) {
    }
    ::shutdown(fds[0], SHUT_WR);
    uint8_t buf[4096];
    try {
      while (t.read(buf, sizeof buf) > 0) {
      }
    } catch (const ThriftError&) {
    }
  });
  static auto* handler = new MAMServiceImpl;
  MAMIPCServiceProcessor processor(*handler);
  SocketTransport t(fds[1]);
  BinaryProtocol in(t), out(t);
  try {
    while (processor.process(in, out)) {
    }
  } catch (const std::exception&) {
  }
  ::shutdown(fds[1], SHUT_RDWR);
  peer.join();
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> rest(data + 1, size - 1);
  kReaders[data[0] % std::size(kReaders)](rest);
  {
    MemoryTransport t(rest);
    BinaryProtocol p(t);
    try {
      p.skip(TType(data[0] >> 4));
    } catch (const ThriftError&) {
    }
  }
  {
    // The client's side: the service's answer to a call, an exception or a
    // result; then the plain 64-bit values a peer's fields may hold.
    MemoryTransport t(rest);
    BinaryProtocol p(t);
    MAMIPCServiceClient client(p);
    try {
      (void)client.recv_Ping();
    } catch (const std::exception&) {
    }
    MemoryTransport v(rest);
    BinaryProtocol q(v);
    try {
      (void)q.readI64();
      (void)q.readDouble();
    } catch (const ThriftError&) {
    }
  }
  serve(rest);
  return 0;
}
