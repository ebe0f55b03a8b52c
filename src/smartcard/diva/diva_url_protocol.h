#pragma once
// The URL protocol of the smart-card stack: it claims requests to servers
// the rules name, and requests marked with the property "OrvUseDivaStack",
// and carries them on the pump (DivaMulti) with the card in TLS. Redirects
// go back to the session, which asks the protocols again for the new URL.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/url_loading.h"
#include "smartcard/diva/diva_request_attributes.h"

inline constexpr const char* kDivaUseStackProperty = "OrvUseDivaStack";

class DivaURLProtocol : public platform::UrlProtocolLoader {
 public:
  DivaURLProtocol(platform::UrlRequest request, std::shared_ptr<platform::UrlProtocolClient> client);
  ~DivaURLProtocol() override;

  static bool canInitWithRequest(const platform::UrlRequest& request);
  static platform::UrlRequest canonicalRequestForRequest(const platform::UrlRequest& request) { return request; }

  // The identity every new request's TLS context gets (the logged-on card's);
  // an empty one sends none.
  static void setAttributes(const DivaRequestAttributes& attributes);
  static DivaRequestAttributes attributes();

  // Registers the protocol with the URL sessions (once) or takes it off.
  static void startRouting();
  static void stopRouting();

  void startLoading() override;
  void stopLoading() override;

  // Takes the body's bytes in place of the client's didLoadData, straight
  // from curl's buffer (no copy per chunk); set before startLoading.
  // afterRound runs on the pump after each of its rounds over the network.
  using BodySink = std::function<void(const uint8_t* data, size_t n)>;
  void setBodySink(BodySink sink, std::function<void()> afterRound = nullptr);

  // Without a total time-out a request still gets these.
  static constexpr uint32_t kConnectLimitMs = 30000;
  static constexpr uint32_t kIdleLimitMs = 60000;

 private:
  struct State;
  std::shared_ptr<State> state_;
  uint64_t id_ = 0;
};
