// A certificate read from a card: arbitrary DER through every text of the
// certificate wrapper and the card's choice checks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "smartcard/card/certificate_wrapper.h"
#include "smartcard/card/smartcard_pkcs11.h"
#include "smartcard/diva/diva_log.h"

namespace {
void quiet(const std::string&, int, int, const char*, const char*, int, const std::string&, va_list) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Set before the parse, so that whatever the wrapper logs about malformed input goes to quiet
  // and is dropped.
  divaSetLogger(quiet);
  auto w = CertificateWrapper::initWithData(std::vector<unsigned char>(data, data + size));
  // Input that yields no wrapper ends the run here, since everything below dereferences w.
  if (!w) return 0;
  w->version(), w->serialNumber(), w->subject(), w->subjectCommonName(), w->subjectEmailAddress();
  w->subjectCountryName(), w->issuerCommonName(), w->issuerEmailAddress(), w->issuerCountryName();
  w->validFrom(), w->validTo(), w->signatureAlgorithm(), w->signatureKey(), w->publicKeyAlgorithm();
  w->publicKeyBitcount(), w->publicKeyModulus(), w->publicKeyExponent(), w->keyUsage(), w->extendedKeyUsage();
  w->subjectAlternativeName(), w->keyUsageCritical(), w->fingerPrintSHA1(), w->fingerPrintMD5(), w->completeInfo();
  // The pointer is not freed here, and w stays in scope past its last use.
  X509* x = w->x509Certificate();
  SmartCardPkcs11::hasEmailProtectAndLoginEKU(x);
  SmartCardPkcs11::isWithinValidity(x);
  // The subject is the certificate's own and the common name a fixed text, so one expected
  // attribute comes from the input and the other does not.
  SmartCardPkcs11::Attributes attrs{{kSubjectKey, w->subject()}, {kSubjectCommonNameKey, "Card Holder"}};
  SmartCardPkcs11::checkCertAttributes(&attrs, x);
  return 0;
}
