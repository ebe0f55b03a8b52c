#include "smartcard/card/certificate_wrapper.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// "aa:bb:cc..." → "AA BB CC…" cut to ten bytes.
std::string shortHex(std::string text) {
  std::replace(text.begin(), text.end(), ':', ' ');
  if (text.size() > 29) text.resize(29);
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text + "\u2026";
}

}  // namespace

std::unique_ptr<CertificateWrapper> CertificateWrapper::initWithX509Certificate(X509* cert) {
  if (!cert) return nullptr;
  X509* dup = X509_dup(cert);
  if (!dup) return nullptr;
  return std::unique_ptr<CertificateWrapper>(new CertificateWrapper(dup));
}

std::unique_ptr<CertificateWrapper> CertificateWrapper::initWithData(const std::vector<unsigned char>& der) {
  if (der.empty()) return nullptr;
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!cert) {
    ERR_clear_error();
    return nullptr;
  }
  return std::unique_ptr<CertificateWrapper>(new CertificateWrapper(cert));
}

CertificateWrapper::~CertificateWrapper() { X509_free(cert_); }

bool CertificateWrapper::firstCall(bool& flag) {
  if (flag) return false;
  flag = true;
  return true;
}

CertificateWrapper::Text CertificateWrapper::stringByPerforming(const std::function<void(BIO*)>& print) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return std::nullopt;
  print(bio);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  Text out;
  if (n >= 0) out = std::string(data ? data : "", static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string CertificateWrapper::stringWithASN1_STRING(const ASN1_STRING* s) {
  unsigned char* utf8 = nullptr;
  int n = s ? ASN1_STRING_to_UTF8(&utf8, s) : -1;
  if (n < 0) return "<invalid>";
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

std::string CertificateWrapper::stringWithASN1_INTEGER(const ASN1_INTEGER* i) {
  if (!i) return "<invalid>";
  bool negative = ASN1_STRING_type(i) == V_ASN1_NEG_INTEGER;
  int len = ASN1_STRING_length(i);
  const unsigned char* bytes = ASN1_STRING_get0_data(i);
  char buf[8];
  if (len <= 4) {
    unsigned long v = 0;
    for (int k = 0; k < len; ++k) v = (v << 8) | bytes[k];
    return std::string(negative ? "-" : "") + std::to_string(v);
  }
  std::string out = negative ? "(Negative) " : "";
  for (int k = 0; k < len; ++k) {
    snprintf(buf, sizeof buf, k ? ":%02X" : "%02X", bytes[k]);
    out += buf;
  }
  return out;
}

CertificateWrapper::Text CertificateWrapper::stringFromX509_Name(const X509_NAME* name, int nid) {
  if (!name) return std::nullopt;
  int pos = X509_NAME_get_index_by_NID(name, nid, -1);
  if (pos < 0) return std::nullopt;
  const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, pos);
  return stringWithASN1_STRING(X509_NAME_ENTRY_get_data(e));
}

std::string CertificateWrapper::stringWithASN1_TIME(const ASN1_TIME* t) {
  if (!t) return "<invalid>";
  return stringByPerforming([&](BIO* b) { ASN1_TIME_print(b, t); }).value_or("<invalid>");
}

std::string CertificateWrapper::stringWithASN1_OBJECT(const ASN1_OBJECT* o) {
  if (!o) return "<invalid>";
  return stringByPerforming([&](BIO* b) { i2a_ASN1_OBJECT(b, o); }).value_or("<invalid>");
}

CertificateWrapper::Text CertificateWrapper::extractFrom(const std::string& text, const std::string& start,
                                                         const std::string& end) {
  if (text.empty()) return std::nullopt;
  size_t a = text.find(start);
  if (a == std::string::npos) return std::nullopt;
  a += start.size();
  size_t b = text.find(end, a);
  if (b == std::string::npos) return std::nullopt;
  std::string mid = text.substr(a, b - a);
  if (mid.find('\n') != std::string::npos) return std::nullopt;
  return mid;
}

CertificateWrapper::Text CertificateWrapper::version() {
  if (firstCall(gotVersion_)) version_ = std::to_string(X509_get_version(cert_) + 1);
  return version_;
}

CertificateWrapper::Text CertificateWrapper::serialNumber() {
  if (firstCall(gotSerialNumber_)) serialNumber_ = stringWithASN1_INTEGER(X509_get0_serialNumber(cert_));
  return serialNumber_;
}

CertificateWrapper::Text CertificateWrapper::subject() {
  if (firstCall(gotSubject_)) {
    if (char* line = X509_NAME_oneline(X509_get_subject_name(cert_), nullptr, 0)) {
      subject_ = std::string(line);
      OPENSSL_free(line);
    }
  }
  return subject_;
}

void CertificateWrapper::computeSubjectParts() {
  if (!firstCall(gotSubjectParts_)) return;
  const X509_NAME* n = X509_get_subject_name(cert_);
  subjectCommonName_ = stringFromX509_Name(n, NID_commonName);
  subjectEmailAddress_ = stringFromX509_Name(n, NID_pkcs9_emailAddress);
  subjectCountryName_ = stringFromX509_Name(n, NID_countryName);
}

void CertificateWrapper::computeIssuerParts() {
  if (!firstCall(gotIssuer_)) return;
  const X509_NAME* n = X509_get_issuer_name(cert_);
  issuerCommonName_ = stringFromX509_Name(n, NID_commonName);
  issuerEmailAddress_ = stringFromX509_Name(n, NID_pkcs9_emailAddress);
  issuerCountryName_ = stringFromX509_Name(n, NID_countryName);
}

CertificateWrapper::Text CertificateWrapper::subjectCommonName() { return computeSubjectParts(), subjectCommonName_; }
CertificateWrapper::Text CertificateWrapper::subjectEmailAddress() { return computeSubjectParts(), subjectEmailAddress_; }
CertificateWrapper::Text CertificateWrapper::subjectCountryName() { return computeSubjectParts(), subjectCountryName_; }
CertificateWrapper::Text CertificateWrapper::issuerCommonName() { return computeIssuerParts(), issuerCommonName_; }
CertificateWrapper::Text CertificateWrapper::issuerEmailAddress() { return computeIssuerParts(), issuerEmailAddress_; }
CertificateWrapper::Text CertificateWrapper::issuerCountryName() { return computeIssuerParts(), issuerCountryName_; }

CertificateWrapper::Text CertificateWrapper::validFrom() {
  if (firstCall(gotValidFrom_)) validFrom_ = stringWithASN1_TIME(X509_get0_notBefore(cert_));
  return validFrom_;
}

CertificateWrapper::Text CertificateWrapper::validTo() {
  if (firstCall(gotValidTo_)) validTo_ = stringWithASN1_TIME(X509_get0_notAfter(cert_));
  return validTo_;
}

CertificateWrapper::Text CertificateWrapper::signatureAlgorithm() {
  if (firstCall(gotSignatureAlgorithm_)) {
    const X509_ALGOR* alg = nullptr;
    X509_get0_signature(nullptr, &alg, cert_);
    const ASN1_OBJECT* obj = nullptr;
    if (alg) X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
    signatureAlgorithm_ = stringWithASN1_OBJECT(obj);
  }
  return signatureAlgorithm_;
}

CertificateWrapper::Text CertificateWrapper::signatureKey() {
  if (firstCall(gotSignatureKey_)) {
    const ASN1_BIT_STRING* sig = nullptr;
    X509_get0_signature(&sig, nullptr, cert_);
    if (sig) {
      Text dump = stringByPerforming([&](BIO* b) { X509_signature_dump(b, sig, 1); });
      if (dump) {
        // The first line without its last colon.
        size_t a = dump->find(' ');
        size_t b = dump->find(":\n");
        if (a != std::string::npos && b != std::string::npos && b > a) signatureKey_ = shortHex(dump->substr(a + 1, b - a - 1));
      }
    }
  }
  return signatureKey_;
}

CertificateWrapper::Text CertificateWrapper::publicKeyAlgorithm() {
  if (firstCall(gotPublicKeyAlgorithm_)) {
    ASN1_OBJECT* obj = nullptr;
    if (X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert_)) X509_PUBKEY_get0_param(&obj, nullptr, nullptr, nullptr, pub);
    publicKeyAlgorithm_ = stringWithASN1_OBJECT(obj);
  }
  return publicKeyAlgorithm_;
}

void CertificateWrapper::computePublicKey() {
  if (!firstCall(gotPublicKey_)) return;
  EVP_PKEY* key = X509_get0_pubkey(cert_);
  if (!key) {
    ERR_clear_error();
    return;
  }
  Text printed = stringByPerforming([&](BIO* b) { EVP_PKEY_print_public(b, key, 0, nullptr); });
  if (!printed) return;
  publicKeyBitcount_ = extractFrom(*printed, "Public-Key: (", ")");
  if (Text m = extractFrom(*printed, "Modulus:\n    00:", ":\n")) publicKeyModulus_ = shortHex(*m);
  publicKeyExponent_ = extractFrom(*printed, "Exponent: ", " (0x");
}

CertificateWrapper::Text CertificateWrapper::publicKeyBitcount() { return computePublicKey(), publicKeyBitcount_; }
CertificateWrapper::Text CertificateWrapper::publicKeyModulus() { return computePublicKey(), publicKeyModulus_; }
CertificateWrapper::Text CertificateWrapper::publicKeyExponent() { return computePublicKey(), publicKeyExponent_; }

void CertificateWrapper::computeExtensions() {
  if (!firstCall(gotExtensions_)) return;
  const STACK_OF(X509_EXTENSION)* exts = X509_get0_extensions(cert_);
  if (!exts) return;
  Text printed = stringByPerforming([&](BIO* b) { X509V3_extensions_print(b, nullptr, exts, 0, 0); });
  if (!printed) return;
  std::vector<std::string> lines;
  size_t pos = 0;
  for (;;) {
    size_t nl = printed->find('\n', pos);
    lines.push_back(printed->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  auto endsWith = [](const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::string name;
    bool critical;
    if (endsWith(line, ": critical")) {
      name = line.substr(0, line.size() - 10);
      critical = true;
    } else if (endsWith(line, ": ")) {
      name = line.substr(0, line.size() - 2);
      critical = false;
    } else {
      continue;
    }
    const std::string& next = lines[i + 1];
    if (name.empty() || name[0] == ' ' || next.compare(0, 4, "    ") != 0 || next.compare(0, 5, "     ") == 0) continue;
    std::string value = next.substr(4);
    if (name == "X509v3 Key Usage") {
      keyUsage_ = value;
      keyUsageCritical_ = critical;
    } else if (name == "X509v3 Extended Key Usage") {
      extendedKeyUsage_ = value;
      extendedKeyUsageCritical_ = critical;
    } else if (name == "X509v3 Subject Alternative Name") {
      subjectAlternativeName_ = value;
      subjectAlternativeNameCritical_ = critical;
    }
  }
}

CertificateWrapper::Text CertificateWrapper::keyUsage() { return computeExtensions(), keyUsage_; }
CertificateWrapper::Text CertificateWrapper::extendedKeyUsage() { return computeExtensions(), extendedKeyUsage_; }
CertificateWrapper::Text CertificateWrapper::subjectAlternativeName() { return computeExtensions(), subjectAlternativeName_; }
bool CertificateWrapper::keyUsageCritical() { return computeExtensions(), keyUsageCritical_; }
bool CertificateWrapper::extendedKeyUsageCritical() { return computeExtensions(), extendedKeyUsageCritical_; }
bool CertificateWrapper::subjectAlternativeNameCritical() { return computeExtensions(), subjectAlternativeNameCritical_; }

CertificateWrapper::Text CertificateWrapper::fingerprint(const char* digest) {
  const EVP_MD* md = EVP_get_digestbyname(digest);
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!md || X509_digest(cert_, md, buf, &n) != 1 || n < 1 || n > 64) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string out;
  char hex[4];
  for (unsigned int k = 0; k < n; ++k) {
    snprintf(hex, sizeof hex, k ? " %02X" : "%02X", buf[k]);
    out += hex;
  }
  return out;
}

CertificateWrapper::Text CertificateWrapper::fingerPrintSHA1() {
  if (firstCall(gotFingerPrintSHA1_)) fingerPrintSHA1_ = fingerprint("sha1");
  return fingerPrintSHA1_;
}

CertificateWrapper::Text CertificateWrapper::fingerPrintMD5() {
  if (firstCall(gotFingerPrintMD5_)) fingerPrintMD5_ = fingerprint("md5");
  return fingerPrintMD5_;
}

CertificateWrapper::Text CertificateWrapper::completeInfo() {
  if (firstCall(gotCompleteInfo_)) completeInfo_ = stringByPerforming([&](BIO* b) { X509_print(b, cert_); });
  return completeInfo_;
}
