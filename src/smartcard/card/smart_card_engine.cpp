/*
 * Turns a PIN and a certificate into an OpenSSL private key whose operations run on the card.
 * Starting fetches the PKCS#11 list, initialises the process-wide key store with it and registers
 * a password callback. A key request first makes sure the PIN has passed a log-in, then names the
 * certificate by its thumbprint and loads the matching key. The flag set by that log-in also
 * decides whether the callback gives the PIN out, so a request must come after both start and
 * setPin. Stopping logs out, shuts the key store down and clears the flag.
 */
#include "smartcard/card/smart_card_engine.h"

#include <openssl/err.h>
#include <p11-kit/pkcs11.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/keystore/keystore.h"
#include "crypto/vlt/cert_helpers.h"
#include "crypto/vlt/vlt.h"
#include "smartcard/card/pkcs11_interceptor.h"
#include "smartcard/card/smartcard_pkcs11.h"
#include "smartcard/diva/diva_log.h"

namespace {
SmartCardEngine* g_running = nullptr;  // the one engine whose PIN the key store gets
}

bool SmartCardEngine::start() {
  static const char* fn = "-[SmartCardEngine start]";
  if (running_) {
    DIVA_LOG(kDivaLogWarning, fn, "OpenSSL engine already initialised.");
    return true;
  }
  DIVA_LOG(kDivaLogDetail, fn, "start engine...");
  CK_FUNCTION_LIST* list = nullptr;
  DIVA_LOG(kDivaLogDetail, fn, "set_function_list");
  if (Pkcs11InterceptorGetFunctionList(&list) != CKR_OK || !list) {
    DIVA_LOG(kDivaLogError, fn, "pkcs11_set_function_list failed");
    return false;
  }
  // The callback and g_running are set only once this succeeds, so a failed start never leaves the
  // key store pointing at this object.
  int rc = p11Keystore_initialiseWithTable(list);
  if (rc != KS_OK) {
    DIVA_LOG(kDivaLogError, fn, "ENGINE_init failed - key store status %d", rc);
    stop();
    return false;
  }
  g_running = this;
  keystoreSetPasswordCb(passwordCallback, this);
  running_ = true;
  return true;
}

void SmartCardEngine::stop() {
  static const char* fn = "-[SmartCardEngine stop]";
  DIVA_LOG(kDivaLogDetail, fn, "Stopping engine...");
  // Makes repeated calls harmless: the destructor runs stop again after an explicit one and ends
  // here.
  if (!running_) return;
  CK_FUNCTION_LIST* list = nullptr;
  if (session_ && Pkcs11InterceptorGetFunctionList(&list) == CKR_OK) {
    list->C_Logout(session_);
    list->C_CloseSession(session_);
  }
  session_ = 0;
  p11Keystore_shutdown();
  // The callback holds a raw pointer to this engine, so it has to be taken back before the object
  // can go away.
  if (g_running == this) {
    keystoreSetPasswordCb(nullptr, nullptr);
    g_running = nullptr;
  }
  running_ = false;
  pinVerified_ = false;
  DIVA_LOG(kDivaLogDetail, fn, "ENGINE_free done");
}

void SmartCardEngine::setPin(const std::string& pin) {
  DIVA_LOG(kDivaLogDetail, "-[SmartCardEngine setPin:]", "invoked");
  pin_ = base::SecretString(pin);
  // A new PIN must pass its own log-in before passwordCallback gives it out, even if the previous
  // one was accepted.
  pinVerified_ = false;
}

// Returns 0 with a heap copy of the PIN in *out, which is not freed here, or 1 with no PIN when
// the engine is not the registered one, its PIN is unproven or the copy fails.
int SmartCardEngine::passwordCallback(char** out, void* self) {
  auto* engine = static_cast<SmartCardEngine*>(self);
  // Only a PIN the card accepted: a refused one would burn a try on every signature.
  if (!engine || engine != g_running || !engine->pinVerified_) return 1;
  *out = strdup(engine->pin_.reveal().c_str());
  return *out ? 0 : 1;
}

// Runs as a chain on rv: each step needs CKR_OK from the one before, so the first failure skips
// the rest and is the code reported. Success is remembered, and later calls return at once without
// another log-in.
bool SmartCardEngine::verifyPin(std::optional<base::Error>* error) {
  static const char* fn = "-[SmartCardEngine verifyPin]";
  if (pinVerified_) return true;
  CK_FUNCTION_LIST* list = nullptr;
  CK_RV rv = Pkcs11InterceptorGetFunctionList(&list);
  CK_ULONG count = 0;
  std::vector<CK_SLOT_ID> slots;
  if (rv == CKR_OK) rv = list->C_GetSlotList(CK_TRUE, nullptr, &count);
  if (rv == CKR_OK && count == 0) rv = CKR_TOKEN_NOT_PRESENT;
  if (rv == CKR_OK) {
    slots.resize(count);
    rv = list->C_GetSlotList(CK_TRUE, slots.data(), &count);
  }
  CK_SESSION_HANDLE session = 0;
  if (rv == CKR_OK) {
    // The first slot whose token is set up, as the key store uses.
    rv = CKR_TOKEN_NOT_PRESENT;
    // Both bounds matter because the second C_GetSlotList rewrites count: if it drops from 2 to 1,
    // only slots[0] is valid. A token that cannot be read or has no user PIN is passed over,
    // leaving CKR_TOKEN_NOT_PRESENT if none fits, while a failed C_OpenSession ends the search.
    for (CK_ULONG i = 0; i < count && i < slots.size(); ++i) {
      CK_TOKEN_INFO token{};
      if (list->C_GetTokenInfo(slots[i], &token) != CKR_OK || !(token.flags & CKF_USER_PIN_INITIALIZED)) continue;
      rv = list->C_OpenSession(slots[i], CKF_SERIAL_SESSION, nullptr, nullptr, &session);
      break;
    }
  }
  if (rv == CKR_OK) {
    const std::string& pin = pin_.reveal();
    rv = list->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())), pin.size());
    // PKCS#11 keeps the log-in state per application and token, not per session, so another
    // session may have logged in before this one.
    if (rv == CKR_USER_ALREADY_LOGGED_IN) rv = CKR_OK;
  }
  if (rv == CKR_OK) {
    // Kept open and logged in while the engine runs: the card then signs
    // without a fresh PIN log-in each time.
    session_ = session;
  } else if (session) {
    // A session was opened but the log-in failed; it is closed here because session_ never learns
    // of it.
    list->C_CloseSession(session);
  }
  if (rv != CKR_OK) {
    char text[96];
    // The result is printed in decimal: CKR_PIN_INCORRECT, 0xA0, reads as 160.
    snprintf(text, sizeof text, "Failed to login with the pin. Reason: %ld", static_cast<long>(rv));
    DIVA_LOG(kDivaLogError, fn, "%s", text);
    if (error) {
      base::Error e(kCkrErrorDomain, static_cast<long>(rv));
      e.userInfo["error"] = std::string(text);
      *error = e;
    }
    return false;
  }
  pinVerified_ = true;
  return true;
}

// The certificate alone selects the key; the label only goes to the trace. The caller gets a
// wrapper, or null with the error filled in if it passed one.
std::shared_ptr<PrivKeyWrapper> SmartCardEngine::getPrivateKeyRefWithLabel(const std::string& label, X509* certificate,
                                                                           std::optional<base::Error>* error) {
  static const char* fn = "-[SmartCardEngine getPrivateKeyRefWithLabel:error:]";
  DIVA_LOG(kDivaLogDetail, fn, "label=%s", label.c_str());
  auto fail = [&](unsigned long code, const std::string& text) -> std::shared_ptr<PrivKeyWrapper> {
    DIVA_LOG(kDivaLogDetail, fn, "Unable to obtain handle to private key. Reason: %s", text.c_str());
    if (error) {
      base::Error e("com.orvane.opensslerror", static_cast<long>(code));
      e.userInfo["error"] = text;
      *error = e;
    }
    return nullptr;
  };
  if (!running_ || !certificate) return fail(ERR_PACK(ERR_LIB_USER, 0, ERR_R_PASSED_NULL_PARAMETER), "no engine or certificate");
  // verifyPin has already filled the error with the card's own result, so fail is not used here.
  if (!verifyPin(error)) return nullptr;
  // The key store names the card's certificates by their SHA-1.
  unsigned char* der = nullptr;
  // With a null der, i2d_X509 allocates the buffer itself, hence the OPENSSL_free below; a
  // negative n is caught before it is cast to size_t.
  int n = i2d_X509(certificate, &der);
  char handle[kKeystoreHandleSize] = {};
  bool named = n > 0 && certThumbprint(der, static_cast<size_t>(n), handle) == 0;
  OPENSSL_free(der);
  if (!named) return fail(ERR_get_error(), "certificate cannot be encoded");
  std::vector<char> list(8192);
  size_t size = list.size();
  p11EnumCerts(0, &size, list.data());
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  if (p11LoadPrivateCertificate(&cert, &key, handle) != KS_OK || !key) {
    X509_free(cert);
    // Zero means OpenSSL queued no error; the preset text and a packed ERR_R_UNSUPPORTED then
    // stand in, so the caller never gets code 0.
    unsigned long code = ERR_get_error();
    char text[256] = "the card holds no key for the certificate";
    if (code) ERR_error_string_n(code, text, sizeof text);
    return fail(code ? code : ERR_PACK(ERR_LIB_USER, 0, ERR_R_UNSUPPORTED), text);
  }
  X509_free(cert);
  DIVA_LOG(kDivaLogDetail, fn, "Obtained private key access successfully.");
  auto wrapper = PrivKeyWrapper::initWithOpenSSLPtr(key);
  EVP_PKEY_free(key);  // the wrapper holds its own reference
  return wrapper;
}
