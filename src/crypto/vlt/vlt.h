#pragma once
// Vaultline (VLT): the crypto layer beneath the TLS library. Owns the
// process-wide state both libraries share: compliance mode, FIPS state, the
// OpenSSL lock set, the key database, the password callback and the log.

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

class DatabaseAccess;

// Crypto-library status codes.
enum : int {
  VLT_OK = 0,
  VLT_BAD_PARAMETER = 1,
  VLT_INITIALISATION_FAILED = 5,
  VLT_NOT_INITIALISED = 6,
  VLT_KEY_DATABASE_FAILURE = 14,
  VLT_FIPS_REFUSED = 18,
  VLT_NO_PASSWORD_CALLBACK = 19,
};

enum : int { VLT_NO_FIPS = 0 };
enum : int { VLT_COMPLIANCE_OPEN = 0, VLT_COMPLIANCE_SP800_52 = 1 };

// Password callback: fills *out with a newly allocated (malloc) NUL-terminated
// text or leaves it null; answers 0 on success.
using VltPasswordCallback = int (*)(char** out, void* userData);

int VLTInitialise(const void* pkcs11FunctionList, int complianceMode);
int VLTInitialiseI(const void* pkcs11FunctionList, int complianceMode);
int VLTShutdown();
int VLTShutdownI();
int VLTSetFIPS(int mode);
int VLTSetFIPSI(int mode, int internal);
int VLTGetFIPS();
int VLTIsInitialised();
int VLTGetComplianceMode();

int keystoreSetPasswordCb(VltPasswordCallback cb, void* userData);
int keystoreCallPasswordCb(char** out);

// Directory for a kind; only kind 6 (the CRL cache) has one. Caller frees
// with free(). Null when there is none.
char* vltGetDirectory(int kind);
// Copy of the application's Documents path (malloc), or null.
char* iosGetAppRoot();

int mcInit();
void mcRelease();
DatabaseAccess* vltKeyDatabase();

int OPENSSL_thread_setup();
void OPENSSL_thread_cleanup();
// Number of OpenSSL lock slots currently held (41 while set up, else 0).
int vltOpenSslLockCount();

// 1 on success, 0 on failure. The TLS library makes all its locks with it.
int vltCreateRecursiveMutex(std::recursive_mutex*& out);

// The log level (0 silent .. 3 everything), shared with the TLS library.
int vltGetLogLevel();
void vltSetLogLevel(int level);
// One system-log entry, at most 4096 bytes, when the level allows it.
void vltLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vltLogV(int level, const char* format, va_list args);
// Logs every error in OpenSSL's queue (naming fn) and empties it; never to
// standard output.
void vltLogOpenSslErrors(int level, const char* fn);
// Test hook: every line that is written also goes here (null: only syslog).
using VltLogSink = void (*)(const char* line);
void vltSetLogSinkForTesting(VltLogSink sink);

// The crypto library's version text.
const char* vltVersionText();

// Test hook: the compliance mode without FIPS (SP800-52 mode cannot start
// where OpenSSL has no FIPS provider).
void vltSetComplianceModeForTesting(int mode);
