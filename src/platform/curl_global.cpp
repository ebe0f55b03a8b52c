#include "platform/curl_global.h"

#include <curl/curl.h>

namespace platform {

bool curlGlobalReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace platform
