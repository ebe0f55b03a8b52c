#pragma once
// What every part of the UDP display protocol shares: one log function into
// the engine trace, socket addresses in a sockaddr_storage, and thin thread,
// lock and sleep wrappers.

#include <pthread.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdint>

namespace QHCKernel {

// A socket address as the display protocol keeps it: the system's 128-byte
// storage, read and written through its sockaddr fields.
using QhSockAddr = sockaddr_storage;
static_assert(sizeof(QhSockAddr) == 128, "the storage is 128 bytes");

// The text of one record is cut to this many characters.
constexpr int kQhLogMax = 510;

// Formats tag and message into one text and writes it as one engine trace
// record ("[TRACE] %d, %d: %s"). The level does not change the record.
void __qh_log(const char* level, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
void qhLogV(const char* level, const char* tag, const char* format, va_list args);
// Fills out (kQhLogMax + 1 bytes) as __qh_log would; returns the length.
int qhFormatLog(char* out, const char* tag, const char* format, va_list args);

#define QH_INFO(...) ::QHCKernel::__qh_log("INFO", "QH", __VA_ARGS__)
#define QH_ERROR(...) ::QHCKernel::__qh_log("\nERROR", "QH - ", __VA_ARGS__)

// "QH : <number>: " and the text on standard output.
void qhPrintf(int number, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The address line of the DTLS set-up, printed when enabled.
void logDtlsAddress(bool enabled, const QhSockAddr* address, const char* label);

// 0, or -1 when text is neither a numeric IPv4 nor IPv6 address. An empty
// text gives the IPv4 any-address.
int make_stun_addr(const char* text, int port, QhSockAddr* out);
void sockaddrCopy(QhSockAddr* destination, const QhSockAddr* source);
void sockaddrSetPort(QhSockAddr* storage, int port);
int sockaddrGetPort(const QhSockAddr* storage);
// Length the system wants with the storage: 16, 28, or 0 for other families.
socklen_t sockaddrLength(const QhSockAddr* storage);

// Sleeps the whole time even when interrupted; 1.
int qhSleepMs(uint32_t milliseconds);
using QhThreadProc = void* (*)(void*);
pthread_t qhThreadCreate(QhThreadProc procedure, void* argument, int* error);
void qhThreadSetName(const char* name);
int qhMutexInit(pthread_mutex_t* mutex);
int qhMutexDestroy(pthread_mutex_t* mutex);
int qhMutexLock(pthread_mutex_t* mutex);
int qhMutexUnlock(pthread_mutex_t* mutex);

}  // namespace QHCKernel
