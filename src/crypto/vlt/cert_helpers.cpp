#include "crypto/vlt/cert_helpers.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <ctime>
#include <string>

#include "crypto/vlt/vlt.h"

namespace {

char* dupString(const std::string& s) { return strdup(s.c_str()); }

int nidForPart(int part) {
  switch (part) {
    case 1: return NID_commonName;
    case 2: return NID_countryName;
    case 3: return NID_stateOrProvinceName;
    case 4: return NID_localityName;
    case 5: return NID_organizationName;
    case 6: return NID_organizationalUnitName;
    case 7: return NID_pkcs9_emailAddress;
    default: return NID_undef;
  }
}

ASN1_STRING* firstEntry(X509_NAME* name, int nid) {
  int idx = X509_NAME_get_index_by_NID(name, nid, -1);
  if (idx < 0) return nullptr;
  return X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
}

// Decodes an ASN.1 string into the C library's multibyte encoding; no text
// unless every character came out as exactly one byte.
char* convertString(ASN1_STRING* s) {
  const unsigned char* d = ASN1_STRING_get0_data(s);
  int n = ASN1_STRING_length(s);
  int type = ASN1_STRING_type(s);
  std::string out;
  size_t chars = 0;
  auto put = [&](wchar_t wc) {
    char mb[MB_LEN_MAX];
    mbstate_t st{};
    size_t w = wcrtomb(mb, wc, &st);
    if (w == static_cast<size_t>(-1)) out += '?';
    else out.append(mb, w);
    ++chars;
  };
  if (type == V_ASN1_BMPSTRING) {
    for (int i = 0; i + 1 < n; i += 2) put(static_cast<wchar_t>((d[i] << 8) | d[i + 1]));
  } else if (type == V_ASN1_UTF8STRING) {
    for (int i = 0; i < n;) {
      unsigned c = d[i];
      if (c >= 0xC0 && c <= 0xDF && i + 1 < n) {
        put(static_cast<wchar_t>(((c & 0x1F) << 6) | (d[i + 1] & 0x3F)));
        i += 2;
      } else if (c >= 0xE0 && c <= 0xEF && i + 2 < n) {
        put(static_cast<wchar_t>(((c & 0x0F) << 12) | ((d[i + 1] & 0x3F) << 6) | (d[i + 2] & 0x3F)));
        i += 3;
      } else {
        put(static_cast<wchar_t>(c));
        i += 1;
      }
    }
  } else {
    for (int i = 0; i < n; ++i) put(static_cast<wchar_t>(d[i]));
  }
  if (strlen(out.c_str()) != chars || out.size() != chars) return nullptr;
  return dupString(out);
}

std::string rawEntry(X509_NAME* name, int nid) {
  ASN1_STRING* s = firstEntry(name, nid);
  if (!s) return "";
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
}

int copyOut(const std::string& value, char* buffer, size_t* length) {
  size_t need = value.size() + 1;
  if (!buffer || *length == 0) {
    *length = need;
    return 1;
  }
  if (*length < need) {
    *length = need;
    return 0;
  }
  memcpy(buffer, value.c_str(), need);
  *length = need;
  return 1;
}

bool readBits(X509* cert, uint32_t* bits, int nid) {
  int crit = 0;
  void* v = nullptr;
  if (!certReadExtension(cert, nid, &v, &crit)) return false;
  *bits = 0;
  if (!v) return true;
  auto* s = static_cast<ASN1_BIT_STRING*>(v);
  for (int i = 0; i < 16; ++i)
    if (ASN1_BIT_STRING_get_bit(s, i)) *bits |= 1u << i;
  ASN1_BIT_STRING_free(s);
  return true;
}

}  // namespace

int certReadExtension(X509* cert, int nid, void** value, int* critical) {
  int crit = -1, idx = -1;
  void* v = X509_get_ext_d2i(cert, nid, &crit, &idx);
  if (critical) *critical = crit;
  *value = v;
  if (v) return 1;
  return crit == -1 ? 1 : 0;  // -1: absent; -2: repeated; >=0: undecodable
}

int certParseAsn1Time(const ASN1_TIME* t, CertTime* out) {
  if (!t || !out) return 0;
  const unsigned char* d = ASN1_STRING_get0_data(t);
  int n = ASN1_STRING_length(t);
  auto two = [&](int i) { return (d[i] - '0') * 10 + (d[i + 1] - '0'); };
  int pos;
  if (ASN1_STRING_type(t) == V_ASN1_UTCTIME) {
    if (n < 10) return 0;
    int y = two(0);
    out->year = y >= 50 ? y : y + 100;
    pos = 2;
  } else if (ASN1_STRING_type(t) == V_ASN1_GENERALIZEDTIME) {
    if (n < 12) return 0;
    out->year = two(0) * 100 + two(2) - 1900;
    pos = 4;
  } else {
    return 0;
  }
  for (int i = 0; i < 8; ++i)
    if (d[pos + i] < '0' || d[pos + i] > '9') return 0;
  int month = two(pos);
  out->month = month == 0 ? 0 : month - 1;
  out->day = two(pos + 2);
  out->hour = two(pos + 4);
  out->minute = two(pos + 6);
  return 1;
}

int certNotBefore(X509* cert, CertTime* out) { return cert ? certParseAsn1Time(X509_get0_notBefore(cert), out) : 0; }
int certNotAfter(X509* cert, CertTime* out) { return cert ? certParseAsn1Time(X509_get0_notAfter(cert), out) : 0; }

int certCompareTime(const CertTime& a, const CertTime& b) {
  if (a.year != b.year) return a.year - b.year;
  if (a.month != b.month) return a.month - b.month;
  if (a.day != b.day) return a.day - b.day;
  if (a.hour != b.hour) return a.hour - b.hour;
  return a.minute - b.minute;
}

CertTime certNowUtc() {
  time_t now = time(nullptr);
  struct tm tm {};
  gmtime_r(&now, &tm);
  return CertTime{tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

int certValidityNow(X509* cert) {
  CertTime nb, na;
  if (!certNotBefore(cert, &nb) || !certNotAfter(cert, &na)) return -1;
  CertTime now = certNowUtc();
  if (certCompareTime(now, na) > 0) return 1;
  if (certCompareTime(now, nb) < 0) return -1;
  return 0;
}

char* certNameText(X509* cert, int nameType) {
  if (!cert || nameType < 0 || nameType > 15) return nullptr;
  X509_NAME* name = nameType >= 8 ? X509_get_issuer_name(cert) : X509_get_subject_name(cert);
  int part = nameType & 7;
  if (!name) return nullptr;
  if (part == 0) {
    std::string s = "/C=" + rawEntry(name, NID_countryName) + "/ST=" + rawEntry(name, NID_stateOrProvinceName) +
                    "/L=" + rawEntry(name, NID_localityName) + "/O=" + rawEntry(name, NID_organizationName) +
                    "/OU=" + rawEntry(name, NID_organizationalUnitName) + "/CN=" + rawEntry(name, NID_commonName);
    return dupString(s);
  }
  ASN1_STRING* s = firstEntry(name, nidForPart(part));
  return s ? convertString(s) : nullptr;
}

int certNameIntoBuffer(X509* cert, int nameType, char* buffer, size_t* length) {
  if (!length) return 0;
  char* text = certNameText(cert, nameType);
  if (!text) return 0;
  int rc = copyOut(text, buffer, length);
  free(text);
  return rc;
}

char* certSubjectName(X509* cert) {
  char* cn = certNameText(cert, 1);
  return cn ? cn : certNameText(cert, 0);
}

char* certIssuerName(X509* cert) {
  char* cn = certNameText(cert, 9);
  return cn ? cn : certNameText(cert, 8);
}

int testCertificateNames(X509* cert, CertNameVisitor visitor, void* userData) {
  vltLog(3, "[===> %s: enter", "testCertificateNames");
  if (!cert || !visitor) return 0;
  if (char* cn = certNameText(cert, 1)) {
    int rc = visitor(cn, userData);
    free(cn);
    if (rc) return rc;
  }
  void* v = nullptr;
  int crit;
  if (!certReadExtension(cert, NID_subject_alt_name, &v, &crit) || !v) return 0;
  auto* names = static_cast<GENERAL_NAMES*>(v);
  int rc = 0;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && !rc; ++i) {
    GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
    if (gn->type == GEN_DNS) {
      std::string dns(reinterpret_cast<const char*>(ASN1_STRING_get0_data(gn->d.dNSName)),
                      ASN1_STRING_length(gn->d.dNSName));
      if (dns.find('\0') == std::string::npos) rc = visitor(dns.c_str(), userData);
    } else if (gn->type == GEN_DIRNAME) {
      if (ASN1_STRING* s = firstEntry(gn->d.directoryName, NID_commonName)) {
        if (char* text = convertString(s)) {
          rc = visitor(text, userData);
          free(text);
        }
      }
    }
  }
  GENERAL_NAMES_free(names);
  return rc;
}

int certSerialText(X509* cert, char* buffer, size_t* length) {
  if (!cert || !length) return 0;
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  if (!bn) return 0;
  char* hex = BN_bn2hex(bn);
  BN_free(bn);
  if (!hex) return 0;
  std::string s = hex;
  OPENSSL_free(hex);
  size_t need = s.size() + 1;
  if (buffer && *length) snprintf(buffer, *length, "%s", s.c_str());
  *length = need;
  return 1;
}

int certUserPrincipalName(X509* cert, char* buffer, size_t* length) {
  if (!cert || !length) return 0;
  void* v = nullptr;
  int crit;
  if (!certReadExtension(cert, NID_subject_alt_name, &v, &crit) || !v) return 0;
  auto* names = static_cast<GENERAL_NAMES*>(v);
  int found = 0;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
    GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
    if (gn->type != GEN_OTHERNAME || !gn->d.otherName->value) continue;
    ASN1_TYPE* t = gn->d.otherName->value;
    if (t->type != V_ASN1_UTF8STRING && t->type != V_ASN1_OCTET_STRING && t->type != V_ASN1_PRINTABLESTRING)
      continue;
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, t->value.asn1_string);
    if (n < 0) continue;
    std::string s(reinterpret_cast<char*>(utf8), n);
    OPENSSL_free(utf8);
    size_t need = s.size() + 1;
    if (buffer && *length >= need) memcpy(buffer, s.c_str(), need);
    *length = need;
    found = 1;
  }
  GENERAL_NAMES_free(names);
  return found;
}

int certCheckBasicConstraints(X509* cert, int type) {
  void* v = nullptr;
  int crit;
  if (!certReadExtension(cert, NID_basic_constraints, &v, &crit)) return 0;
  if (!v) return type != CERT_TYPE_INTERMEDIATE;
  auto* bc = static_cast<BASIC_CONSTRAINTS*>(v);
  int ca = bc->ca;
  BASIC_CONSTRAINTS_free(bc);
  if (!ca) return type != CERT_TYPE_ROOT && type != CERT_TYPE_INTERMEDIATE;
  return 1;
}

int certPathLengthValue(X509* cert, int* value) {
  void* v = nullptr;
  int crit;
  if (!certReadExtension(cert, NID_basic_constraints, &v, &crit)) return 3;
  if (!v) {
    *value = -1;
    return 0;
  }
  auto* bc = static_cast<BASIC_CONSTRAINTS*>(v);
  if (!bc->ca) *value = 0;
  else if (!bc->pathlen) *value = -1;
  else *value = static_cast<int>(ASN1_INTEGER_get(bc->pathlen)) + 1;
  BASIC_CONSTRAINTS_free(bc);
  return 0;
}

int certCheckKeyUsage(X509* cert, int type) {
  uint32_t bits = 0;
  void* v = nullptr;
  int crit;
  if (!certReadExtension(cert, NID_key_usage, &v, &crit)) return 0;
  if (!v) return type != CERT_TYPE_INTERMEDIATE;
  ASN1_BIT_STRING_free(static_cast<ASN1_BIT_STRING*>(v));
  readBits(cert, &bits, NID_key_usage);
  switch (type) {
    case CERT_TYPE_CLIENT: return (bits & (1u << 0)) != 0;  // digitalSignature
    case CERT_TYPE_SERVER: return (bits & (1u << 2)) != 0;  // keyEncipherment
    case CERT_TYPE_ROOT:
    case CERT_TYPE_INTERMEDIATE: return (bits & (1u << 5)) != 0;  // keyCertSign
    default: return 0;
  }
}

int checkCertificateEnhancedKeyUsage(X509* cert, int type) {
  static const char* fn = "checkCertificateEnhancedKeyUsage";
  void* v = nullptr;
  int crit = -1;
  if (!certReadExtension(cert, NID_ext_key_usage, &v, &crit)) {
    vltLog(1, "[===> %s: failure while retrieving the extension", fn);
    return 0;
  }
  if (!v) {
    vltLog(3, "[===> %s: no extension, returning TRUE", fn);
    return 1;
  }
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(v);
  int result = 0;
  if (type == CERT_TYPE_ROOT || type == CERT_TYPE_INTERMEDIATE) {
    result = crit == 0;
    vltLog(3, "[===> %s: this is an intermediate or CA, returning: %d", fn, result);
  } else if (type == CERT_TYPE_SERVER || type == CERT_TYPE_CLIENT) {
    int need = type == CERT_TYPE_SERVER ? NID_server_auth : NID_client_auth;
    vltLog(3, "[===> %s: required NID attrib: %d", fn, need);
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i)
      if (OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, i)) == need) result = 1;
    vltLog(3, "[===> %s: returning: %d", fn, result);
  } else {
    vltLog(1, "[===> %s: cert type not specified", fn);
  }
  EXTENDED_KEY_USAGE_free(eku);
  return result;
}

int certClientAuthFlag(X509* cert, int* flag, int strict) {
  void* v = nullptr;
  int crit;
  if (!certReadExtension(cert, NID_ext_key_usage, &v, &crit) || !v) return 0;
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(v);
  int has = 0, others = 0;
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
    if (OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, i)) == NID_client_auth) has = 1;
    else others = 1;
  }
  EXTENDED_KEY_USAGE_free(eku);
  *flag = has && (!strict || !others);
  return 1;
}

int certCheckNetscapeType(X509* cert, int type) {
  void* v = nullptr;
  int crit;
  if (!certReadExtension(cert, NID_netscape_cert_type, &v, &crit)) return 0;
  if (!v) return 1;
  ASN1_BIT_STRING_free(static_cast<ASN1_BIT_STRING*>(v));
  uint32_t bits = 0;
  readBits(cert, &bits, NID_netscape_cert_type);
  switch (type) {
    case CERT_TYPE_CLIENT: return (bits & (1u << 0)) != 0;  // SSL client
    case CERT_TYPE_SERVER: return (bits & (1u << 1)) != 0;  // SSL server
    case CERT_TYPE_ROOT:
    case CERT_TYPE_INTERMEDIATE: return (bits & (1u << 5)) != 0;  // SSL CA
    default: return 0;
  }
}

int certKeyLength(X509* cert) {
  EVP_PKEY* key = cert ? X509_get0_pubkey(cert) : nullptr;
  return key ? EVP_PKEY_get_bits(key) : 0;
}

int certBasicUsageCode(X509* cert, int type, int position) {
  if (!certCheckBasicConstraints(cert, type)) return 3;
  int pathLen = -1;
  if (certPathLengthValue(cert, &pathLen) != 0) return 3;
  if (pathLen >= 0 && pathLen < position) return 4;
  if (!certCheckKeyUsage(cert, type)) return 2;
  if (!checkCertificateEnhancedKeyUsage(cert, type)) return 1;
  if (!certCheckNetscapeType(cert, type)) return 6;
  // Security level 2: at least 112 bits of strength (RSA 2048, P-224).
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (!key || EVP_PKEY_get_security_bits(key) < 112) return 5;
  return 0;
}

int certGoodForSmartCardLogon(X509* cert, int type) {
  if (!certCheckKeyUsage(cert, type) || !checkCertificateEnhancedKeyUsage(cert, type)) return 0;
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return 0;
  int bits = EVP_PKEY_get_bits(key);
  if (bits != 1024 && bits != 2048 && bits != 4096) return 0;
  return certValidityNow(cert) == 0;
}

int certIsSelfSigned(X509* cert) {
  return cert && X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(cert)) == 0;
}
int certEqual(X509* a, X509* b) { return a && b && X509_cmp(a, b) == 0; }
int certKeysEqual(EVP_PKEY* a, EVP_PKEY* b) { return a && b && EVP_PKEY_eq(a, b) == 1; }
int certIssuedByName(X509* cert, X509_NAME* name) {
  return cert && name && X509_NAME_cmp(X509_get_issuer_name(cert), name) == 0;
}

int certInformation(X509* cert, int tag, size_t* length, void* buffer) {
  if (!cert || !length) return 4;
  std::string value;
  if ((tag >= 0 && tag <= 6) || (tag >= 8 && tag <= 14)) {
    char* t = certNameText(cert, tag);
    if (!t) return 1;
    value = t;
    free(t);
  } else if (tag == 17 || tag == 18) {
    CertTime ct;
    if (!(tag == 17 ? certNotBefore(cert, &ct) : certNotAfter(cert, &ct))) return 4;
    struct tm tm {};
    tm.tm_year = ct.year;
    tm.tm_mon = ct.month;
    tm.tm_mday = ct.day;
    tm.tm_hour = ct.hour;
    tm.tm_min = ct.minute;
    time_t t = timegm(&tm);  // fills the weekday
    gmtime_r(&t, &tm);
    char text[32];
    strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &tm);
    value = text;
  } else if (tag == 19 || tag == 21) {
    size_t n = 0;
    if (!(tag == 19 ? certSerialText(cert, nullptr, &n) : certUserPrincipalName(cert, nullptr, &n))) return 4;
    std::string s(n, '\0');
    size_t m = n;
    if (tag == 19) certSerialText(cert, s.data(), &m);
    else certUserPrincipalName(cert, s.data(), &m);
    value = s.c_str();
  } else if (tag == 20) {
    int flag = 0;
    if (!certClientAuthFlag(cert, &flag, 0)) return 4;
    // Two bytes: the flag and a NUL.
    size_t need = 2;
    if (*length != 0) {
      if (*length < need || !buffer) {
        *length = need;
        return 2;
      }
      auto* b = static_cast<unsigned char*>(buffer);
      b[0] = static_cast<unsigned char>(flag);
      b[1] = 0;
    }
    *length = need;
    return 0;
  } else {
    return 19;
  }
  size_t need = value.size() + 1;
  if (*length != 0) {
    if (*length < need || !buffer) {
      *length = need;
      return 2;
    }
    memcpy(buffer, value.c_str(), need);
  }
  *length = need;
  return 0;
}

void certHexText(const unsigned char* bytes, size_t count, char* out) {
  static const char* digits = "0123456789ABCDEF";
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  out[2 * count] = 0;
}

int certSha1(const unsigned char* bytes, size_t length, unsigned char* digest, unsigned int* digestLength) {
  if (EVP_Digest(bytes, length, digest, digestLength, EVP_sha1(), nullptr) != 1) return 19;
  return 0;
}

int certThumbprint(const unsigned char* bytes, size_t length, char* out) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = sizeof digest;
  if (certSha1(bytes, length, digest, &n) != 0 || n != 20) return 19;
  certHexText(digest, n, out);
  return 0;
}
