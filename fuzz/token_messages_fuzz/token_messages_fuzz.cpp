// Replies of the token service and the device service: protocol choices,
// token and destroy-token responses, the device-properties reply. The same
// bytes must be XML to all of them or to none. What we write from outside
// text (a realm, a device name) must stay readable XML.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "auth/token/device.h"
#include "auth/token/token_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  std::optional<base::Error> e1, e2, e3, e4;
  auto choices = RequestTokenChoices::requestTokenChoiceWithData(bytes, &e1);
  auto response = RequestTokenResponse::requestTokenResponseWithData(bytes, &e2);
  auto destroyed = DestroyTokenResponse::destroyTokenResponseWithData(bytes, &e3);
  auto device = Device::deviceWithResponseData(bytes, &e4);
  bool xml = bool(choices);
  if (bool(response) != xml || bool(destroyed) != xml || bool(device) != xml) std::abort();
  if (xml == bool(e1) || xml == bool(e2) || xml == bool(e3) || xml == bool(e4)) std::abort();
  if (response) (void)response->isValid();
  if (destroyed) (void)destroyed->isValid();
  if (choices && choices->choicesCount() != choices->protocolList.size()) std::abort();

  // Written back: always XML, and printable ASCII comes back as it went.
  std::string text(bytes.begin(), bytes.end());
  RequestToken request("0.08:00:00", "", text, "http://store.example/");
  auto readBack = RequestTokenResponse::requestTokenResponseWithData(request.asXMLDocument(), nullptr);
  if (!readBack) std::abort();
  bool printable = true;
  for (unsigned char c : text) printable = printable && c >= 0x20 && c < 0x7F;
  if (printable && readBack->serviceId != text) std::abort();
  Device named(text, text, std::nullopt, text, text);
  auto reply = Device::deviceWithResponseData(named.asXMLDocument(), nullptr);
  if (!reply || (printable && reply->name != text)) std::abort();
  return 0;
}
