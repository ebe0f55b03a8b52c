#pragma once
// What the user decided about a service record's untrusted gateway
// certificate, handed from the store editor to the service-record import.

#include <cstdint>

struct SRSSLCertificateSetup {
  bool trustCertificate = false;
  // 0: the user cancelled.
  int32_t sslCertificateSetupAction = 0;
};
