/*
 * Gives the display code one route to the engine trace, helpers for IPv4 and IPv6 socket
 * addresses, and small thread, mutex and sleep wrappers. The log macros end in qhLogV, which
 * formats into a fixed buffer. The address helpers choose their layout by ss_family, so the family
 * has to be set before a port can be written or read, as make_stun_addr does.
 */
#include "udp/display/qh_helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/thread.h"
#include "runtime/log/trace.h"

namespace QHCKernel {

// snprintf and vsnprintf return the length they wanted, not the length they wrote, so both results
// are clamped. The tag "QH" with a message of 600 characters gives 602, reported as 510. A tag
// that fills the buffer still leaves one byte for the terminator.
int qhFormatLog(char* out, const char* tag, const char* format, va_list args) {
  int n = std::snprintf(out, kQhLogMax + 1, "%s", tag ? tag : "");
  if (n < 0) n = 0;
  if (n > kQhLogMax) n = kQhLogMax;
  int m = std::vsnprintf(out + n, size_t(kQhLogMax + 1 - n), format, args);
  if (m < 0) m = 0;
  int total = n + m;
  return total > kQhLogMax ? kQhLogMax : total;
}

void qhLogV(const char* /*level*/, const char* tag, const char* format, va_list args) {
  // Tested before formatting, so a disabled trace costs no text work.
  if (!Ae_Trace_IsEnabled()) return;
  char text[kQhLogMax + 1];
  qhFormatLog(text, tag, format, args);
  // The finished text goes in as a %s argument; a percent sign inside it is not read as a format
  // again.
  AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "[TRACE] %d, %d: %s", 0, 0, text);
}

void __qh_log(const char* level, const char* tag, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  qhLogV(level, tag, format, ap);
  va_end(ap);
}

void qhPrintf(int number, const char* format, ...) {
  std::printf("QH : <%d>: ", number);
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
}

void logDtlsAddress(bool enabled, const QhSockAddr* address, const char* label) {
  if (!enabled || !address) return;
  const char* l = label ? label : "";
  char text[INET6_ADDRSTRLEN] = "";
  if (address->ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    qhPrintf(0, "\n QH DTLS Protocol = IPv4. %s: %s:%d\n", l, text, ntohs(a->sin_port));
  } else if (address->ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    qhPrintf(0, "\n QH DTLS Protocol = IPv6. %s: %s:%d\n", l, text, ntohs(a->sin6_port));
  } else {
    qhPrintf(0, "\nQH DTLS IP. %s: 0.0.0.0:%d\n", l, sockaddrGetPort(address));
  }
}

// Accepts numeric addresses only and looks up no names. IPv4 is tried first, then IPv6, and the
// family is stored only once its parse has succeeded.
int make_stun_addr(const char* text, int port, QhSockAddr* out) {
  if (!out) return -1;
  std::memset(out, 0, sizeof *out);
  auto* v4 = reinterpret_cast<sockaddr_in*>(out);
  if (!text || !*text) {
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    v4->sin_port = htons(uint16_t(port));
    return 0;
  }
  if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(uint16_t(port));
    return 0;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
  if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(uint16_t(port));
    return 0;
  }
  // Leaves the storage zeroed on failure, so sockaddrLength gives 0 for it.
  std::memset(out, 0, sizeof *out);
  return -1;
}

void sockaddrCopy(QhSockAddr* destination, const QhSockAddr* source) {
  // Copies the whole storage, which fits either family without looking at it.
  if (destination && source) std::memcpy(destination, source, sizeof *destination);
}

void sockaddrSetPort(QhSockAddr* storage, int port) {
  if (!storage) return;
  if (storage->ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(storage)->sin_port = htons(uint16_t(port));
  else if (storage->ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(storage)->sin6_port = htons(uint16_t(port));
}

int sockaddrGetPort(const QhSockAddr* storage) {
  if (!storage) return 0;
  if (storage->ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(storage)->sin_port);
  if (storage->ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(storage)->sin6_port);
  return 0;
}

socklen_t sockaddrLength(const QhSockAddr* storage) {
  if (!storage) return 0;
  if (storage->ss_family == AF_INET) return sizeof(sockaddr_in);
  if (storage->ss_family == AF_INET6) return sizeof(sockaddr_in6);
  return 0;
}

int qhSleepMs(uint32_t milliseconds) {
  // nanosleep requires the nanosecond part to stay below one second, hence the split: 2500 ms
  // becomes 2 s and 500000000 ns. When a signal interrupts the sleep, the loop goes on with the
  // time left.
  timespec want{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1'000'000L};
  timespec left{};
  while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
  return 1;
}

// The returned id means something only when the error code is 0, so a caller that passes no error
// pointer cannot tell whether the thread started.
pthread_t qhThreadCreate(QhThreadProc procedure, void* argument, int* error) {
  pthread_t thread{};
  int rc = pthread_create(&thread, nullptr, procedure, argument);
  if (error) *error = rc;
  return thread;
}

void qhThreadSetName(const char* name) { platform::setCurrentThreadName(name ? name : ""); }

int qhMutexInit(pthread_mutex_t* mutex) { return pthread_mutex_init(mutex, nullptr); }
int qhMutexDestroy(pthread_mutex_t* mutex) { return pthread_mutex_destroy(mutex); }
int qhMutexLock(pthread_mutex_t* mutex) { return pthread_mutex_lock(mutex); }
int qhMutexUnlock(pthread_mutex_t* mutex) { return pthread_mutex_unlock(mutex); }

}  // namespace QHCKernel
