#pragma once
// Server-type detection: turns an entered text (a web address, a bare host,
// an accounts-service address or an e-mail address) into a full URL and one
// of the server types of server_type.h, by probing the server over HTTP.
//
// One verifier per verification: made, optionally given a hidden store
// name, run once by validateAddressWithAsyncHttp (which blocks; callers run
// it on a worker thread), read, dropped. The store stays the caller's and
// must outlive the verifier; the probes may set its config URL and, for a
// smart-card store, its card log-on settings. Alerts go to the main loop
// without waiting.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/url_loading.h"

class AsyncHTTP;
class OrvaneAuthChallenge;
class Store;

class StoreVerifier {
 public:
  using Text = std::optional<std::string>;

  // initWithUrlString:store:error: — works out the URL (an e-mail address
  // is left for validation); error takes the https attempt's error.
  StoreVerifier(const std::string& urlString, Store& store, std::optional<base::Error>* error = nullptr);
  ~StoreVerifier();
  StoreVerifier(const StoreVerifier&) = delete;
  StoreVerifier& operator=(const StoreVerifier&) = delete;

  // An empty or missing name leaves the empty text.
  void setHiddenStoreName(const Text& name);
  // The server type; blocks until every probe has ended.
  int32_t validateAddressWithAsyncHttp();

  const Text& httpUrlString() const { return httpUrlString_; }
  const Text& gUrl() const { return gUrl_; }
  const Text& discoveryDocument() const { return discoveryDocument_; }
  const std::string& originalURL() const { return originalURL_; }
  const std::shared_ptr<OrvaneAuthChallenge>& challenge() const { return challenge_; }
  int32_t serverType() const { return serverType_; }
  Store& store() const { return *store_; }
  const std::string& hiddenStoreName() const { return hiddenStoreName_; }

  // The address without its path, scheme, host, port and query kept; none
  // for a text that is not a URL with a host.
  static Text addressWithoutPath(const std::string& address);
  // The message of a failed web-address verification.
  static std::string generateErrorMessage(const std::optional<base::Error>& error, const std::string& address,
                                          long statusCode);

 private:
  void httpUrlFromUrlString(const std::string& text, std::optional<base::Error>* error);
  int32_t emailOrAccountsBranch(bool email);
  int32_t webAddressBranch();
  bool probeURL(AsyncHTTP& http, const platform::UrlRequest& request, std::optional<base::Error>* error);

  bool checkForBazarraAccountsServiceWithURLString(const std::string& url);
  bool checkForKQEEAccountsServiceWithURLString(const std::string& url);
  bool checkForBazarraWithURLString(const std::string& url);
  bool checkForMorvathWithURLString(const std::string& url);
  bool checkForQRFMorvathwithURLString(const std::string& url);
  bool checkForQuorDesktopWithURLString(const std::string& url);
  bool checkForQuorAppWithURLString(const std::string& url);
  bool checkForKq5WithURLString(const std::string& url);
  bool checkForKqeeWithURLString(const std::string& url);
  bool checkForKqaeWithURLString(const std::string& url);
  bool checkForKqseWithURLString(const std::string& url);
  bool checkForKqWithURLString(const std::string& url, const std::string& suffix, const std::string& validation);
  // GET url (15 s, redirects followed, the store's certificate setting):
  // the body of a 200 answer, else none.
  std::optional<std::string> fetchForCheck(const std::string& url);
  bool checkMarker(const std::string& url, const std::string& marker);
  // url, with suffix appended unless url holds present (any case), checked for marker.
  bool checkAppendingUnlessPresent(const std::string& url, const std::string& present, const std::string& suffix,
                                   const std::string& marker);

  Text gUrl_;
  int32_t serverType_ = 8;
  Text httpUrlString_;
  // The https attempt reached a server that then failed it (stalled, broke
  // off, answered garbage): verification ends with that, over https only.
  std::optional<base::Error> httpsAttemptFailure_;
  std::shared_ptr<OrvaneAuthChallenge> challenge_;
  std::string originalURL_;
  Text discoveryDocument_;
  std::string hiddenStoreName_;
  Store* store_;
};

// The store record's address check (StoreLinks::storeVerifierWithUrlString)
// made of a verifier, the link's default.
std::function<std::function<int32_t()>(const std::string&, Store&, std::optional<base::Error>&)>
defaultStoreVerifierLink();
