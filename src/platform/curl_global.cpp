#include "platform/curl_global.h"

#include <curl/curl.h>

#include <thread>

namespace platform {

bool curlGlobalReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

void openCurlSoon() {
  // The first call of any of its functions opens it; this one does nothing.
  std::thread([] { curl_free(nullptr); }).detach();
}

}  // namespace platform
