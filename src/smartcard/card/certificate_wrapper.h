#pragma once
// A certificate turned into readable text: name fields, validity,
// algorithms, short forms of the signature and public key, three
// extensions, fingerprints and the full dump. Each group is computed once,
// on first use; a failed group stays empty. One thread at a time.

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CertificateWrapper {
 public:
  using Text = std::optional<std::string>;

  // A duplicate of cert; null when none is given or it cannot be copied.
  static std::unique_ptr<CertificateWrapper> initWithX509Certificate(X509* cert);
  // DER bytes; null when they do not decode.
  static std::unique_ptr<CertificateWrapper> initWithData(const std::vector<unsigned char>& der);
  ~CertificateWrapper();
  CertificateWrapper(const CertificateWrapper&) = delete;
  CertificateWrapper& operator=(const CertificateWrapper&) = delete;

  X509* x509Certificate() const { return cert_; }

  Text version();
  Text serialNumber();
  Text subject();
  Text subjectCommonName();
  Text subjectEmailAddress();
  Text subjectCountryName();
  Text issuerCommonName();
  Text issuerEmailAddress();
  Text issuerCountryName();
  Text validFrom();
  Text validTo();
  Text signatureAlgorithm();
  Text signatureKey();
  Text publicKeyAlgorithm();
  Text publicKeyBitcount();
  Text publicKeyModulus();
  Text publicKeyExponent();
  Text keyUsage();
  Text extendedKeyUsage();
  Text subjectAlternativeName();
  bool keyUsageCritical();
  bool extendedKeyUsageCritical();
  bool subjectAlternativeNameCritical();
  Text fingerPrintSHA1();
  Text fingerPrintMD5();
  Text completeInfo();

  // Text operations.
  static Text stringByPerforming(const std::function<void(BIO*)>& print);
  static std::string stringWithASN1_STRING(const ASN1_STRING* s);
  static std::string stringWithASN1_INTEGER(const ASN1_INTEGER* i);
  static Text stringFromX509_Name(const X509_NAME* name, int nid);
  static std::string stringWithASN1_TIME(const ASN1_TIME* t);
  static std::string stringWithASN1_OBJECT(const ASN1_OBJECT* o);
  static Text extractFrom(const std::string& text, const std::string& start, const std::string& end);
  static bool firstCall(bool& flag);

 private:
  explicit CertificateWrapper(X509* owned) : cert_(owned) {}
  void computeSubjectParts();
  void computeIssuerParts();
  void computePublicKey();
  void computeExtensions();
  Text fingerprint(const char* digest);

  bool gotVersion_ = false, gotSerialNumber_ = false, gotSubject_ = false, gotIssuer_ = false;
  bool gotSubjectParts_ = false, gotValidFrom_ = false, gotValidTo_ = false, gotSignatureAlgorithm_ = false;
  bool gotSignatureKey_ = false, gotPublicKeyAlgorithm_ = false, gotPublicKey_ = false, gotExtensions_ = false;
  bool gotFingerPrintSHA1_ = false, gotFingerPrintMD5_ = false, gotCompleteInfo_ = false;
  bool keyUsageCritical_ = false, extendedKeyUsageCritical_ = false, subjectAlternativeNameCritical_ = false;
  X509* cert_;
  Text version_, serialNumber_, subject_, subjectCommonName_, subjectEmailAddress_, subjectCountryName_;
  Text issuerCommonName_, issuerEmailAddress_, issuerCountryName_, validFrom_, validTo_;
  Text signatureAlgorithm_, signatureKey_, publicKeyAlgorithm_, publicKeyBitcount_, publicKeyModulus_;
  Text publicKeyExponent_, keyUsage_, extendedKeyUsage_, subjectAlternativeName_;
  Text fingerPrintSHA1_, fingerPrintMD5_, completeInfo_;
};
