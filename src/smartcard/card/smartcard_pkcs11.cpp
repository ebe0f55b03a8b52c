/*
 * Opens a PKCS#11 session on the first usable token, picks a log-on certificate from it and checks
 * the PIN. An object is useful only after createSession, which pairs C_Initialize with an open
 * session; a non-zero session_ stands for both, and terminateSession undoes both. Certificate
 * search lists the objects, reads each value as DER and filters the parsed certificates by usage,
 * dates and requested names, with a label search as the fallback. Log-in and PIN status go through
 * the module's own list, the other calls through the traced one.
 */
#include "smartcard/card/smartcard_pkcs11.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstdio>

#include "smartcard/card/certificate_wrapper.h"
#include "smartcard/card/pkcs11_interceptor.h"
#include "smartcard/diva/diva_log.h"

namespace {

std::string format(const char* fmt, long value) {
  char buf[128];
  snprintf(buf, sizeof buf, fmt, value);
  return buf;
}

// For failures that have no PKCS#11 result of their own, so the code is 0 and the message carries
// the meaning.
base::Error pkcs11Error(const std::string& message) {
  base::Error e(kPkcs11ErrorDomain, 0);
  e.userInfo["error"] = message;
  return e;
}

}  // namespace

// Reduces a result to yes or no; the code itself survives only in the trace. Anything but CKR_OK
// counts as failure, even CKR_CRYPTOKI_ALREADY_INITIALIZED, which is traced as 0x191.
bool CheckPkcs11Result(CK_RV rv, const char* function) {
  if (rv == CKR_OK) {
    DIVA_LOG(kDivaLogDetail, "CheckPkcs11Result", "%s returned CKR_OK", function);
    return true;
  }
  DIVA_LOG(kDivaLogDetail, "CheckPkcs11Result", "%s returned 0x%lX", function, rv);
  return false;
}

// Only fetches the list and makes no module call. A null funcs_ marks a missing module, which
// createSession and realFuncs test for.
SmartCardPkcs11::SmartCardPkcs11() {
  if (Pkcs11InterceptorGetFunctionList(&funcs_) != CKR_OK) funcs_ = nullptr;
}

SmartCardPkcs11::~SmartCardPkcs11() { terminateSession(); }

// Null when no session could be opened. The discarded object needs no extra clean-up, since
// createSession has already undone its C_Initialize and the destructor finds session_ at 0.
std::unique_ptr<SmartCardPkcs11> SmartCardPkcs11::createWithOpenSession() {
  auto p = std::make_unique<SmartCardPkcs11>();
  if (!p->createSession()) return nullptr;
  return p;
}

// The untraced list exists only once the traced one is built, which a non-null funcs_ shows.
// Callers must still check for null.
CK_FUNCTION_LIST* SmartCardPkcs11::realFuncs() { return funcs_ ? SmartCardType::untracedFunctionList() : nullptr; }

bool SmartCardPkcs11::createSession() {
  static const char* fn = "-[SmartCardPkcs11 createSession]";
  DIVA_LOG(kDivaLogDetail, fn, "invoked");
  if (!funcs_) {
    DIVA_LOG(kDivaLogError, fn, "No PKCS#11 module.");
    return false;
  }
  if (!CheckPkcs11Result(funcs_->C_Initialize(nullptr), "C_Initialize")) return false;
  session_ = openSession();
  if (session_ == 0) {
    DIVA_LOG(kDivaLogDetail, fn, "Failed to open PKCS11 session.");
    // session_ is still 0, so terminateSession would return early and never balance the
    // C_Initialize above.
    funcs_->C_Finalize(nullptr);
    return false;
  }
  return true;
}

// Does nothing without a session, so funcs_ may be null then. The session is closed before the
// library is finalised, and session_ is cleared whatever the module answers, which makes a second
// call harmless.
void SmartCardPkcs11::terminateSession() {
  DIVA_LOG(kDivaLogDetail, "-[SmartCardPkcs11 terminateSession]", "invoked");
  if (session_ == 0) return;
  CheckPkcs11Result(funcs_->C_CloseSession(session_), "C_CloseSession");
  CheckPkcs11Result(funcs_->C_Finalize(nullptr), "C_Finalize");
  session_ = 0;
}

// Returns 0, the invalid handle in PKCS#11, on failure. Needs a successful C_Initialize first.
CK_SESSION_HANDLE SmartCardPkcs11::openSession() {
  static const char* fn = "-[SmartCardPkcs11 openSession]";
  CK_ULONG count = 0;
  if (!CheckPkcs11Result(funcs_->C_GetSlotList(CK_TRUE, nullptr, &count), "C_GetSlotList") || count == 0) return 0;
  DIVA_LOG(kDivaLogDetail, fn, "%ld slots found", static_cast<long>(count));
  std::vector<CK_SLOT_ID> slots(count);
  if (!CheckPkcs11Result(funcs_->C_GetSlotList(CK_TRUE, slots.data(), &count), "C_GetSlotList")) return 0;
  // The module rewrites count in the second call; a larger answer than the first must not lead the
  // loop past the vector.
  if (count > slots.size()) count = slots.size();
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_TOKEN_INFO token{};
    if (!CheckPkcs11Result(funcs_->C_GetTokenInfo(slots[i], &token), "C_GetTokenInfo")) continue;
    // The token must be set up and have a user PIN, otherwise checkPin could not log in to it.
    if (!(token.flags & CKF_TOKEN_INITIALIZED) || !(token.flags & CKF_USER_PIN_INITIALIZED)) continue;
    CK_SLOT_INFO info{};
    if (CheckPkcs11Result(funcs_->C_GetSlotInfo(slots[i], &info), "C_GetSlotInfo")) {
      // PKCS#11 pads this field with blanks and does not end it with a null, so the length is
      // given explicitly and the trailing blanks are stripped.
      std::string description(reinterpret_cast<const char*>(info.slotDescription), sizeof info.slotDescription);
      while (!description.empty() && description.back() == ' ') description.pop_back();
      DIVA_LOG(kDivaLogDetail, fn, "Slot description: %s", description.c_str());
    }
    DIVA_LOG(kDivaLogDetail, fn, "C_OpenSession");
    CK_SESSION_HANDLE session = 0;
    // The session is read-only, as CKF_RW_SESSION is not given. A failure here ends the search;
    // later slots are not tried.
    if (!CheckPkcs11Result(funcs_->C_OpenSession(slots[i], CKF_SERIAL_SESSION, nullptr, nullptr, &session),
                           "C_OpenSession"))
      return 0;
    // Kept for readNumberOfPinPromptsLeft, which has to ask about the same token the session
    // belongs to.
    slot_ = slots[i];
    return session;
  }
  DIVA_LOG(kDivaLogDetail, fn, "Unable to obtain a valid slot ID");
  return 0;
}

// None means the search failed, while an empty vector means it ran and matched nothing. A single
// C_FindObjects call fills the array, so the result holds ten handles at most.
std::optional<std::vector<CK_OBJECT_HANDLE>> SmartCardPkcs11::findAllObjects(CK_SESSION_HANDLE session,
                                                                              CK_OBJECT_CLASS cls) {
  DIVA_LOG(kDivaLogDetail, "-[SmartCardPkcs11 findAllObjects:objectClass:]", "invoked");
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}};
  std::optional<std::vector<CK_OBJECT_HANDLE>> out;
  if (CheckPkcs11Result(funcs_->C_FindObjectsInit(session, tmpl, 1), "C_FindObjectsInit")) {
    CK_OBJECT_HANDLE handles[10];
    CK_ULONG found = 0;
    if (CheckPkcs11Result(funcs_->C_FindObjects(session, handles, 10, &found), "C_FindObjects"))
      out.emplace(handles, handles + (found < 10 ? found : 10));
  }
  // A session can have one search active at a time; left open, it would make the next
  // C_FindObjectsInit fail with CKR_OPERATION_ACTIVE.
  CheckPkcs11Result(funcs_->C_FindObjectsFinal(session), "C_FindObjectsFinal");
  return out;
}

// Finds one object of the class, whichever the module returns first. The out pointer may be null
// and is written only on success.
bool SmartCardPkcs11::findObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* out, CK_OBJECT_CLASS cls) {
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}};
  bool ok = false;
  if (CheckPkcs11Result(funcs_->C_FindObjectsInit(session, tmpl, 1), "C_FindObjectsInit")) {
    CK_OBJECT_HANDLE h = 0;
    CK_ULONG found = 0;
    ok = CheckPkcs11Result(funcs_->C_FindObjects(session, &h, 1, &found), "C_FindObjects") && found == 1 && h != 0;
    if (ok && out) *out = h;
  }
  CheckPkcs11Result(funcs_->C_FindObjectsFinal(session), "C_FindObjectsFinal");
  return ok;
}

// Asks twice, as PKCS#11 intends: a null pValue makes the module report the length, then the
// buffer of that size is filled. None covers a failed call as well as a length that is refused.
std::optional<std::vector<unsigned char>> SmartCardPkcs11::getAttribute(CK_SESSION_HANDLE session,
                                                                        CK_OBJECT_HANDLE object,
                                                                        CK_ATTRIBUTE_TYPE type) {
  static const char* fn = "-[SmartCardPkcs11 getAttribute:objectHandle:attribType:]";
  CK_ATTRIBUTE a = {type, nullptr, 0};
  if (!CheckPkcs11Result(funcs_->C_GetAttributeValue(session, object, &a, 1), "C_GetAttributeValue")) return std::nullopt;
  // Also CK_UNAVAILABLE_INFORMATION; a module's length is not trusted beyond a sane bound.
  if (static_cast<long>(a.ulValueLen) <= 0 || a.ulValueLen > (1u << 20)) {
    // Zero is refused as well, so an attribute that is present but empty looks the same as a
    // missing one. The upper bound is 1048576 bytes, itself still accepted.
    DIVA_LOG(kDivaLogError, fn, "invalid length value returned from object attrib");
    return std::nullopt;
  }
  std::vector<unsigned char> value(a.ulValueLen);
  a.pValue = value.data();
  if (!CheckPkcs11Result(funcs_->C_GetAttributeValue(session, object, &a, 1), "C_GetAttributeValue")) return std::nullopt;
  if (a.ulValueLen > value.size()) return std::nullopt;  // a module that wrote past what it asked for
  // The second answer may be shorter: with 1200 bytes announced and 1100 written, the last 100 are
  // cut off.
  value.resize(a.ulValueLen);
  return value;
}

// The caller owns the returned certificate and must free it. Null means that the value could not
// be read or is not a DER certificate.
X509* SmartCardPkcs11::getX509(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE cert) {
  auto der = getAttribute(session, cert, CKA_VALUE);
  // The vector can still be empty, because getAttribute checks for zero only in the first answer.
  if (!der || der->empty()) return nullptr;
  const unsigned char* p = der->data();
  // d2i_X509 moves the pointer it is given, so it works on the copy p.
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der->size()));
  // OpenSSL's error queue belongs to the thread; an entry left here could be reported later as the
  // cause of some unrelated failure.
  if (!x) ERR_clear_error();
  return x;
}

// The module does the matching on class and label together, and its first hit is taken. Returns 0
// when nothing matches or a call fails.
CK_OBJECT_HANDLE SmartCardPkcs11::selectCertificateByLabel(const std::string& label, CK_SESSION_HANDLE session) {
  DIVA_LOG(kDivaLogDetail, "-[SmartCardPkcs11 selectCertificateByLabel:forSession:]", "selectCertificateByLabel label=%s",
           label.c_str());
  CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                         {CKA_LABEL, const_cast<char*>(label.data()), label.size()}};
  CK_OBJECT_HANDLE h = 0;
  if (CheckPkcs11Result(funcs_->C_FindObjectsInit(session, tmpl, 2), "C_FindObjectsInit")) {
    CK_ULONG found = 0;
    if (!CheckPkcs11Result(funcs_->C_FindObjects(session, &h, 1, &found), "C_FindObjects") || found != 1) h = 0;
  }
  CheckPkcs11Result(funcs_->C_FindObjectsFinal(session), "C_FindObjectsFinal");
  return h;
}

// X509_cmp_current_time gives a negative number for a past time, a positive one for a future time
// and 0 for an unreadable one. A certificate from yesterday to tomorrow gives -1 and 1 and passes;
// an unreadable date fails either test.
bool SmartCardPkcs11::isWithinValidity(X509* cert) {
  return cert && X509_cmp_current_time(X509_get0_notBefore(cert)) < 0 &&
         X509_cmp_current_time(X509_get0_notAfter(cert)) > 0;
}

// The first certificate that passes all the tests wins, and the label is used only if there is
// none. Needs an open session. Both outputs may be null, and they are left alone when the result
// is false.
bool SmartCardPkcs11::findCertificateWithLabel(const std::string& label, const Attributes* attributes,
                                               std::shared_ptr<X509Wrapper>* foundCert, std::string* privateKeyLabel) {
  static const char* fn = "-[SmartCardPkcs11 findCertificateWithLabel:withAttributes:foundCert:privateKeyLabel:error:]";
  DIVA_LOG(kDivaLogDetail, fn, "label=%s", label.c_str());
  if (session_ == 0) return false;
  auto objects = findAllObjects(session_, CKO_CERTIFICATE);
  if (!objects) return false;
  X509* chosen = nullptr;
  std::string keyLabel;
  // Both log-on usages, in date and fitting what was asked.
  for (CK_OBJECT_HANDLE h : *objects) {
    X509* x = getX509(session_, h);
    if (!x) continue;
    if (hasEmailProtectAndLoginEKU(x) && isWithinValidity(x) && checkCertAttributes(attributes, x)) {
      // The label is read from the certificate object and handed back as the private key's label.
      // If it cannot be read, the certificate is still chosen, with an empty label.
      auto l = getAttribute(session_, h, CKA_LABEL);
      DIVA_LOG(kDivaLogDetail, fn, "Selecting cert  with email protect and smart card login EKU");
      // Ownership of x moves to chosen, and the break skips the X509_free that rejected
      // certificates get.
      chosen = x;
      keyLabel = l ? std::string(l->begin(), l->end()) : std::string();
      break;
    }
    X509_free(x);
  }
  if (!chosen) {
    CK_OBJECT_HANDLE h = selectCertificateByLabel(label, session_);
    if (h != 0) {
      X509* x = getX509(session_, h);
      // The fallback does not ask for the two usages, but dates and requested attributes still
      // have to fit.
      if (x && isWithinValidity(x) && checkCertAttributes(attributes, x)) {
        chosen = x;
        keyLabel = label;
      } else {
        // x may be null here if the value did not parse; X509_free accepts that.
        X509_free(x);
      }
    }
  }
  if (!chosen) return false;
  auto wrapper = X509Wrapper::initWithOpenSSLPtr(chosen);
  X509_free(chosen);  // the wrapper holds its own reference
  if (foundCert) *foundCert = wrapper;
  if (privateKeyLabel) *privateKeyLabel = keyLabel;
  return true;
}

// Without a required value anything passes, even a missing actual one. Otherwise the two must be
// equal byte for byte, so "Smith" does not match "smith" or an absent name.
bool SmartCardPkcs11::checkStringAttribute(const std::string& name, const std::optional<std::string>& required,
                                           const std::optional<std::string>& actual) {
  static const char* fn = "+[SmartCardPkcs11 checkStringAttribute:requiredValue:actualValue:]";
  DIVA_LOG(kDivaLogDetail, fn, "Required value for %s: %s", name.c_str(), required ? required->c_str() : "(null)");
  DIVA_LOG(kDivaLogDetail, fn, "Actual value for %s: %s", name.c_str(), actual ? actual->c_str() : "(null)");
  if (!required) return true;
  return actual && *required == *actual;
}

// Every requested attribute must match, and no attributes at all means no restriction. A key other
// than the two known ones rejects the certificate, so an unsupported condition is not silently
// dropped.
bool SmartCardPkcs11::checkCertAttributes(const Attributes* attributes, X509* cert) {
  static const char* fn = "+[SmartCardPkcs11 checkCertAttibutes:certificate:]";
  DIVA_LOG(kDivaLogDetail, fn, "invoked");
  bool ok = true;
  if (attributes && !attributes->empty()) {
    auto w = CertificateWrapper::initWithX509Certificate(cert);
    // Clearing ok also keeps the loop from running, which would otherwise dereference the null w.
    if (!w) ok = false;
    for (auto it = attributes->begin(); ok && it != attributes->end(); ++it) {
      if (it->first == kSubjectCommonNameKey) {
        ok = checkStringAttribute(it->first, it->second, w->subjectCommonName());
      } else if (it->first == kSubjectKey) {
        ok = checkStringAttribute(it->first, it->second, w->subject());
      } else {
        DIVA_LOG(kDivaLogError, fn, "Unexpected attribute: %s", it->first.c_str());
        ok = false;
      }
    }
  }
  DIVA_LOG(kDivaLogDetail, fn, "returning %d", ok ? 1 : 0);
  return ok;
}

// True only when both usages are listed, in any order and among any others. A certificate without
// the extension does not count as valid for every purpose here; it fails.
bool SmartCardPkcs11::hasEmailProtectAndLoginEKU(X509* cert) {
  static const char* fn = "-[SmartCardPkcs11 hasEmailProtectAndLoginEKU:]";
  DIVA_LOG(kDivaLogDetail, fn, "Checking EKU");
  // This returns a newly allocated stack, which must be freed with EXTENDED_KEY_USAGE_free once
  // the loop is done.
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr));
  if (!eku) {
    ERR_clear_error();
    return false;
  }
  bool email = false, logon = false;
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
    // A usage OpenSSL does not know gives NID_undef; it is logged and matches neither test.
    int nid = OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, i));
    const char* sn = OBJ_nid2sn(nid);
    DIVA_LOG(kDivaLogDetail, fn, "EKU=%s, usageNid: %d.", sn ? sn : "UNDEF", nid);
    email |= nid == NID_email_protect;
    logon |= nid == NID_ms_smartcard_login;
  }
  EXTENDED_KEY_USAGE_free(eku);
  return email && logon;
}

// Gives 0 for a locked PIN, 1 for the final try and -1 for anything else, including a missing
// session or a failed query. So -1 must be read as unknown, not as no tries left.
int SmartCardPkcs11::readNumberOfPinPromptsLeft() {
  if (session_ == 0) return -1;
  CK_FUNCTION_LIST* r = realFuncs();
  CK_TOKEN_INFO token{};
  if (!r || r->C_GetTokenInfo(slot_, &token) != CKR_OK) return -1;
  // Standard tokens tell only these three states; a count they do not give is unknown.
  if (token.flags & CKF_USER_PIN_LOCKED) return 0;
  // Tested after the lock flag, so a token that sets both reports 0.
  if (token.flags & CKF_USER_PIN_FINAL_TRY) return 1;
  return -1;
}

// A correct PIN leaves session_ logged in, as no C_Logout follows. A wrong one costs a try on the
// card, so callers should not repeat the call with the same PIN.
bool SmartCardPkcs11::checkPin(const std::string& pin, std::optional<base::Error>* error) {
  static const char* fn = "-[SmartCardPkcs11 checkPin:Error:]";
  if (session_ == 0) {
    DIVA_LOG(kDivaLogDetail, fn, "PKCS11 session is not opened.");
    if (error) *error = pkcs11Error("PKCS11 session is not opened.");
    return false;
  }
  CK_FUNCTION_LIST* r = realFuncs();
  CK_RV rv = r ? r->C_Login(session_, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())), pin.size())
               : CKR_GENERAL_ERROR;
  if (rv == CKR_OK) {
    DIVA_LOG(kDivaLogDetail, fn, "Result: correct.");
    return true;
  }
  if (rv == CKR_PIN_INCORRECT) {
    // Asked after the refused log-in, so that the token's flags already reflect this try.
    int left = readNumberOfPinPromptsLeft();
    std::string text = format("Incorrect pin, number of attempts left: %d", left);
    DIVA_LOG(kDivaLogDetail, fn, "%s", text.c_str());
    if (error) {
      base::Error e(kCkrErrorDomain, static_cast<long>(rv));
      e.userInfo["error"] = text;
      e.userInfo["numberOfAttempts"] = left;
      *error = e;
    }
    return false;
  }
  // Any result other than success or a wrong PIN ends here, without a count of tries:
  // CKR_PIN_LOCKED, 0xA4, gives "Reason: 164".
  std::string text = format("Failed to login to check pin. Reason: %ld", static_cast<long>(rv));
  DIVA_LOG(kDivaLogDetail, fn, "%s", text.c_str());
  if (error) {
    base::Error e(kCkrErrorDomain, static_cast<long>(rv));
    e.userInfo["error"] = text;
    *error = e;
  }
  return false;
}

// A result of -1 has two meanings: with the error set there is no session, and with the error
// untouched the token does not tell the count.
int SmartCardPkcs11::getNumberOfPinAttemptsLeft(std::optional<base::Error>* error) {
  if (session_ == 0) {
    DIVA_LOG(kDivaLogDetail, "-[SmartCardPkcs11 getNumberOfPinAttemptsLeft:]", "PKCS11 session is not opened.");
    if (error) *error = pkcs11Error("PKCS11 session is not opened.");
    return -1;
  }
  // Read from the token's flags: a log-in probe could burn a try.
  return readNumberOfPinPromptsLeft();
}
