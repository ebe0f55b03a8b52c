#pragma once
// Reading a stack socket with a bound, and a host that speaks first, for
// tests of what the layers keep of the bytes that follow a handshake.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "support/scripted_peer.h"
#include "transport/socket_stack.h"
#include "transport/winsock.h"

namespace tdtest {

// What the host sends the moment it accepts: a real host speaks first.
inline const std::string kHostGreeting = "host speaks first\r\n";

// Writes the greeting at once, then echoes until the client goes.
inline void greetThenEcho(int fd) {
  if (testsupport::ScriptedPeer::writeAll(fd, kHostGreeting.data(), kHostGreeting.size()))
    testsupport::ScriptedPeer::echo(fd);
}

// Reads up to `want` bytes (all until the end of the stream when want is 0)
// for at most `ms` milliseconds; a lost byte shows as a short answer, never
// as a hang.
inline std::string receiveFor(int s, size_t want, int ms) {
  int fd = StackGetRealSocket(s);
  if (int fl = fcntl(fd, F_GETFL); fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buffer[4096];
  while ((want == 0 || got.size() < want) && std::chrono::steady_clock::now() < end) {
    size_t room = want == 0 ? sizeof buffer : std::min(sizeof buffer, want - got.size());
    int n = StackRecv(s, buffer, int(room), 0);
    if (n > 0) {
      got.append(buffer, size_t(n));
    } else if (n == 0) {
      break;
    } else if (StackGetLastError() == WSAEWOULDBLOCK) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 20);
    } else {
      break;
    }
  }
  return got;
}

// The bytes of a session that ran to its end: the greeting, an echo, and the
// end of the stream once the host closes.
inline void expectSessionToItsEnd(int s) {
  EXPECT_EQ(receiveFor(s, kHostGreeting.size(), 5000), kHostGreeting);
  const std::string text = "client answers";
  ASSERT_EQ(StackSend(s, text.data(), int(text.size()), 0), int(text.size()));
  EXPECT_EQ(receiveFor(s, text.size(), 5000), text);
}

}  // namespace tdtest
