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

// What a read as the connection's readers make it gave.
struct RuleRead {
  std::string got;
  int error = 0;       // the failure that ended it, else 0
  bool quiet = false;  // bytes were missing and the socket stayed quiet
};

// Reads as the connection's readers do, in entry-sized reads: after a read
// that came back short with no layer holding input (StackPending 0) comes a
// wait for the socket's readiness, never another read. Input a layer held
// without saying so leaves the socket quiet: it shows as `quiet`, never as a
// hang. want 0: until a read fails.
inline RuleRead receiveByTheRule(int s, size_t want, int quietMs = 5000) {
  int fd = StackGetRealSocket(s);
  if (int fl = fcntl(fd, F_GETFL); fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  RuleRead r;
  char buffer[1536];
  while (want == 0 || r.got.size() < want) {
    int n = StackRecv(s, buffer, int(sizeof buffer), 0);
    if (n > 0) {
      r.got.append(buffer, size_t(n));
      if (want != 0 && r.got.size() >= want) break;
      if (n == int(sizeof buffer) || StackPending(s) != 0) continue;
    } else if (StackGetLastError() != WSAEWOULDBLOCK) {
      r.error = StackGetLastError();
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, quietMs) == 0) {
      r.quiet = true;
      break;
    }
  }
  return r;
}

// The bytes of a session that ran to its end: the greeting, an echo, and the
// end of the stream once the host closes. Read as the connection reads, so a
// byte the layers keep of the set-up and do not own to shows as a miss.
inline void expectSessionToItsEnd(int s) {
  RuleRead greeting = receiveByTheRule(s, kHostGreeting.size());
  EXPECT_EQ(greeting.got, kHostGreeting);
  EXPECT_FALSE(greeting.quiet);
  const std::string text = "client answers";
  ASSERT_EQ(StackSend(s, text.data(), int(text.size()), 0), int(text.size()));
  RuleRead echo = receiveByTheRule(s, text.size());
  EXPECT_EQ(echo.got, text);
  EXPECT_FALSE(echo.quiet);
}

}  // namespace tdtest
