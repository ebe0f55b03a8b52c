#pragma once
// The server types store verification answers (the names are those logged).

#include <cstdint>

enum ServerType : int32_t {
  kServerTypeWebInterface = 0,
  kServerTypeQuorDesktop = 1,
  kServerTypeQuorApp = 2,
  kServerTypeKeystalSE = 3,
  kServerTypeKeystalAE = 4,
  kServerTypeKeystalEE = 5,
  kServerTypeMorvath = 7,
  kServerTypeUnknown = 8,
  kServerTypeFailed = 9,
  kServerTypeQxKmv = 10,
  kServerTypeKeystal5 = 11,
  kServerTypeQrfMorvath = 12,
  kServerTypeDsStore = 13,
  kServerTypeAccountsServiceKqee = 14,
  kServerTypeAccountsServiceBazarra = 15,
};

// "WEB_INTERFACE" ... "ACCOUNTS_SERVICE_BAZARRA"; "" for 6 and numbers
// outside 0 to 15.
const char* serverTypeName(int32_t type);
