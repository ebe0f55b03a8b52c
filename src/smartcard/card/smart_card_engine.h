#pragma once
// The card's private key for TLS: started over the traced PKCS#11 list, the
// card key store hands out an OpenSSL key whose signatures the card makes
// (C_SignInit and C_Sign, traced). The PIN is checked once with a log-in of
// the engine's own before any key is handed out (that session stays logged
// in while the engine runs), and from then on given to
// the key store's password callback; a PIN the card refused is never
// offered again. One engine runs at a time (the key store and its password
// callback are process-wide).

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/secure.h"
#include "smartcard/card/x509_wrapper.h"

class SmartCardEngine {
 public:
  SmartCardEngine() = default;
  ~SmartCardEngine() { stop(); }
  SmartCardEngine(const SmartCardEngine&) = delete;
  SmartCardEngine& operator=(const SmartCardEngine&) = delete;

  bool start();
  // Undoes what start did; safe at any time. Keys handed out stay valid
  // objects but sign no more.
  void stop();
  bool running() const { return running_; }
  void setPin(const std::string& pin);
  // The key of the chosen certificate, or null with the error: the card's
  // PIN error ("com.orvane.CKR_Error", the PKCS#11 result), or
  // "com.orvane.opensslerror" when the key cannot be loaded.
  std::shared_ptr<PrivKeyWrapper> getPrivateKeyRefWithLabel(const std::string& label, X509* certificate,
                                                            std::optional<base::Error>* error);

 private:
  static int passwordCallback(char** out, void* self);
  bool verifyPin(std::optional<base::Error>* error);
  bool running_ = false;
  bool pinVerified_ = false;
  unsigned long session_ = 0;  // logged in while running
  base::SecretString pin_;
};
