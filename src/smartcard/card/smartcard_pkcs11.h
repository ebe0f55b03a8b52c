#pragma once
// The card stack's one direct PKCS#11 user: a read-only session on the
// first initialised token, the choice of the log-on certificate and its key
// label, the PIN check and the tries left. Every call goes through the
// traced list, except the log-in and the token-information reads, which go
// through the module's own list so no PIN call shows in the trace. One
// object with a session at a time (the module's initialisation is per
// process); not thread-safe.

#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "smartcard/card/x509_wrapper.h"

inline constexpr const char* kPkcs11ErrorDomain = "com.orvane.pkcs11error";
inline constexpr const char* kCkrErrorDomain = "com.orvane.CKR_Error";
inline constexpr const char* kSubjectCommonNameKey = "subjectCommonNameKey";
inline constexpr const char* kSubjectKey = "subjectKey";

class SmartCardPkcs11 {
 public:
  using Attributes = std::map<std::string, std::optional<std::string>>;

  SmartCardPkcs11();
  ~SmartCardPkcs11();
  SmartCardPkcs11(const SmartCardPkcs11&) = delete;
  SmartCardPkcs11& operator=(const SmartCardPkcs11&) = delete;

  static std::unique_ptr<SmartCardPkcs11> createWithOpenSession();
  bool createSession();
  void terminateSession();
  CK_FUNCTION_LIST* getPkcs11Funcs() const { return funcs_; }
  CK_SESSION_HANDLE session() const { return session_; }

  CK_SESSION_HANDLE openSession();
  std::optional<std::vector<CK_OBJECT_HANDLE>> findAllObjects(CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls);
  bool findObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* out, CK_OBJECT_CLASS cls);
  std::optional<std::vector<unsigned char>> getAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                                         CK_ATTRIBUTE_TYPE type);
  // A new certificate owned by the caller, or null.
  X509* getX509(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE cert);
  CK_OBJECT_HANDLE selectCertificateByLabel(const std::string& label, CK_SESSION_HANDLE session);
  bool findCertificateWithLabel(const std::string& label, const Attributes* attributes,
                                std::shared_ptr<X509Wrapper>* foundCert, std::string* privateKeyLabel);

  static bool checkStringAttribute(const std::string& name, const std::optional<std::string>& required,
                                   const std::optional<std::string>& actual);
  static bool checkCertAttributes(const Attributes* attributes, X509* cert);
  static bool hasEmailProtectAndLoginEKU(X509* cert);
  // Not before its start, not after its end.
  static bool isWithinValidity(X509* cert);

  int readNumberOfPinPromptsLeft();
  bool checkPin(const std::string& pin, std::optional<base::Error>* error);
  int getNumberOfPinAttemptsLeft(std::optional<base::Error>* error);

 private:
  CK_FUNCTION_LIST* realFuncs();
  CK_FUNCTION_LIST* funcs_ = nullptr;
  CK_SESSION_HANDLE session_ = 0;
  CK_SLOT_ID slot_ = 0;
};

bool CheckPkcs11Result(CK_RV rv, const char* function);
