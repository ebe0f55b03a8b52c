#include "crypto/vlt/vlt.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <syslog.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "crypto/keystore/keystore.h"
#include "crypto/vlt/key_database.h"
#include "platform/host_paths.h"

namespace {

std::atomic<int> g_logLevel{0};
std::atomic<VltLogSink> g_logSink{nullptr};
int16_t g_initialised = 0;
int g_complianceMode = VLT_COMPLIANCE_OPEN;
int g_fipsMode = VLT_NO_FIPS;
VltPasswordCallback g_passwordCb = nullptr;
void* g_passwordCbData = nullptr;
DatabaseAccess* g_database = nullptr;

constexpr int kOpenSslLocks = 41;
std::vector<std::unique_ptr<std::recursive_mutex>>* g_locks = nullptr;

bool openSslInFips() { return EVP_default_properties_is_fips_enabled(nullptr) == 1; }

int keystoreStart(const void* pkcs11) { return Keystore_initialiseWithPKCS11Table(pkcs11); }
void keystoreStop() { Keystore_shutdown(); }

}  // namespace

const char* vltVersionText() {
  static const std::string text = std::string("Vaultline v14.0.0.163203 (") + OpenSSL_version(OPENSSL_VERSION) + ")";
  return text.c_str();
}

int vltGetLogLevel() { return g_logLevel.load(); }
void vltSetLogLevel(int level) { g_logLevel.store(level); }
void vltSetLogSinkForTesting(VltLogSink sink) { g_logSink.store(sink); }

void vltLogV(int level, const char* format, va_list args) {
  if (level <= 0 || g_logLevel.load() < level) return;
  char line[4096];
  vsnprintf(line, sizeof line, format, args);
  syslog(LOG_NOTICE, "%s", line);
  if (VltLogSink sink = g_logSink.load()) sink(line);
}

void vltLog(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vltLogV(level, format, args);
  va_end(args);
}

void vltLogOpenSslErrors(int level, const char* fn) {
  unsigned long e;
  while ((e = ERR_get_error()) != 0) {
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    vltLog(level, "[===> %s: %s", fn, text);
  }
}

int vltCreateRecursiveMutex(std::recursive_mutex*& out) {
  out = new (std::nothrow) std::recursive_mutex;
  return out ? 1 : 0;
}

int OPENSSL_thread_setup() {
  // OpenSSL 3 locks its own structures and has no locking callbacks; the lock
  // set is still made and torn down with the library so that its life and
  // its failure path stay those of the crypto library's start.
  auto* locks = new (std::nothrow) std::vector<std::unique_ptr<std::recursive_mutex>>;
  if (!locks) return -1;
  for (int i = 0; i < kOpenSslLocks; ++i) {
    std::recursive_mutex* m = nullptr;
    if (!vltCreateRecursiveMutex(m)) {
      delete locks;
      return -1;
    }
    locks->emplace_back(m);
  }
  g_locks = locks;
  return 0;
}

void OPENSSL_thread_cleanup() {
  delete g_locks;
  g_locks = nullptr;
}

int vltOpenSslLockCount() { return g_locks ? static_cast<int>(g_locks->size()) : 0; }

int mcInit() {
  auto* db = new (std::nothrow) DatabaseAccess;
  if (!db) return VLT_KEY_DATABASE_FAILURE;
  int rc = db->dbInit();
  if (rc != 0) {
    delete db;
    return rc;
  }
  g_database = db;
  return 0;
}

void mcRelease() {
  delete g_database;
  g_database = nullptr;
}

DatabaseAccess* vltKeyDatabase() { return g_database; }

int VLTInitialise(const void* pkcs11, int complianceMode) {
  if (complianceMode > 1 || complianceMode < 0) return VLT_BAD_PARAMETER;
  return VLTInitialiseI(pkcs11, complianceMode);
}

int VLTInitialiseI(const void* pkcs11, int complianceMode) {
  static const char* fn = "VLTInitialiseI";
  vltLog(2, "[===> %s: Built on %s at %s.", vltVersionText(), __DATE__, __TIME__);
  if (g_initialised) {
    vltLog(2, "%s: ===> VLT already initialized, do not reinitialize!", fn);
    return 0;
  }
  if (OPENSSL_thread_setup() != 0) {
    vltLog(1, "%s: ===> OPENSSL_thread_setup() failed.", fn);
    return VLT_INITIALISATION_FAILED;
  }
  int rc = mcInit();
  if (rc != 0) {
    vltLog(1, "%s: ===> mcInit() failed with error %d.", fn, rc);
    OPENSSL_thread_cleanup();
    return rc;
  }
  rc = keystoreStart(pkcs11);
  if (rc != 0) {
    vltLog(1, "%s: ===> Keystore_initialiseWithPKCS11Table() failed with error %d.", fn, rc);
    mcRelease();
    OPENSSL_thread_cleanup();
    return VLT_INITIALISATION_FAILED;
  }
  g_complianceMode = complianceMode;
  if (complianceMode == VLT_COMPLIANCE_SP800_52) {
    rc = VLTSetFIPS(3);
    if (rc != 0) {
      vltLog(1, "%s: ===> VLTSetFIPS() failed with error %d.", fn, rc);
      g_complianceMode = VLT_COMPLIANCE_OPEN;
      keystoreStop();
      mcRelease();
      OPENSSL_thread_cleanup();
      return VLT_INITIALISATION_FAILED;
    }
  }
  g_initialised = 1;
  return 0;
}

int VLTShutdown() { return VLTShutdownI(); }

int VLTShutdownI() {
  static const char* fn = "VLTShutdownI";
  if (g_complianceMode == VLT_COMPLIANCE_SP800_52) {
    if (VLTSetFIPSI(VLT_NO_FIPS, 1) != 0) vltLog(1, "%s: ===> VLTSetFIPS(VLT_NO_FIPS) failed!", fn);
  } else if (VLTGetFIPS() > 1) {
    if (VLTSetFIPS(VLT_NO_FIPS) != 0)
      vltLog(2,
             "%s: ===> VLTSetFIPS(VLT_NO_FIPS) failed! Applications should explicitly disable FIPS before "
             "terminating!",
             fn);
  }
  keystoreStop();
  mcRelease();
  OPENSSL_thread_cleanup();
  g_initialised = 0;
  return 0;
}

int VLTSetFIPS(int mode) { return VLTSetFIPSI(mode, 0); }

int VLTSetFIPSI(int mode, int internal) {
  static const char* fn = "VLTSetFIPSI";
  bool enable = mode == 2 || mode == 3;
  if (!internal && VLTGetFIPS() > 1 && g_complianceMode == VLT_COMPLIANCE_SP800_52 && !enable) {
    vltLog(1, "[===> %s: FIPS cannot be disabled in SP-800 mode!", fn);
    return VLT_BAD_PARAMETER;
  }
  bool ok;
  if (enable) {
    // Entering FIPS mode needs the FIPS provider; where it is not installed
    // OpenSSL refuses, as the old FIPS_mode_set did.
    ok = OSSL_PROVIDER_available(nullptr, "fips") == 1 || OSSL_PROVIDER_load(nullptr, "fips") != nullptr;
    if (ok) ok = EVP_default_properties_enable_fips(nullptr, 1) == 1;
  } else {
    ok = EVP_default_properties_enable_fips(nullptr, 0) == 1;
  }
  if (!ok) {
    vltLog(1, "[===> %s: Call to FIPS_mode_set() failed! Reasons below...", fn);
    vltLogOpenSslErrors(1, "openssl");
    g_fipsMode = VLT_NO_FIPS;
    return VLT_FIPS_REFUSED;
  }
  g_fipsMode = mode;
  vltLog(3, "[===> %s: FIPS mode successfully %s", fn, enable ? "ENABLED" : "DISABLED");
  return 0;
}

int VLTGetFIPS() {
  if (!openSslInFips()) return 0;
  if (g_fipsMode == 0 || g_fipsMode == 1) g_fipsMode = 2;
  return g_fipsMode;
}

int VLTIsInitialised() { return g_initialised; }
int VLTGetComplianceMode() { return g_complianceMode; }
void vltSetComplianceModeForTesting(int mode) { g_complianceMode = mode; }

int keystoreSetPasswordCb(VltPasswordCallback cb, void* userData) {
  g_passwordCb = cb;
  g_passwordCbData = userData;
  vltLog(3, "[===> %s: setting password callback", "keystoreSetPasswordCb");
  return 0;
}

int keystoreCallPasswordCb(char** out) {
  static const char* fn = "keystoreCallPasswordCb";
  if (!g_passwordCb) {
    vltLog(1, "[===> %s: password callback not defined!", fn);
    return VLT_NO_PASSWORD_CALLBACK;
  }
  vltLog(3, "[===> %s: calling password callback...", fn);
  return g_passwordCb(out, g_passwordCbData);
}

char* iosGetAppRoot() {
  static const char* fn = "iosGetAppRoot";
  vltLog(3, "[===> %s: Enter", fn);
  std::string root;
  try {
    root = platform::HostPaths::documents().string();
  } catch (...) {
    root.clear();
  }
  if (root.empty()) {
    vltLog(3, "[===> %s: Exit (No path found!)", fn);
    return nullptr;
  }
  char* out = strdup(root.c_str());
  vltLog(3, "[===> %s: Exit (Returning path '%s'", fn, root.c_str());
  return out;
}

char* vltGetDirectory(int kind) {
  if (kind != 6) return nullptr;
  char* root = iosGetAppRoot();
  if (!root) return nullptr;
  size_t n = strlen(root) + 1 + strlen("crls/") + 1;
  char* out = static_cast<char*>(malloc(n));
  if (out) snprintf(out, n, "%s/%s", root, "crls/");
  free(root);
  return out;
}
