#pragma once
// The facade of the smart-card HTTP stack: which servers it carries, the
// card log-on and log-off (blocking, through the card UI) and the logger.
// After a log-on for a server, every exchange with it runs on the stack's
// pump with the card's certificate and key in TLS.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/keyed_archive.h"
#include "smartcard/diva/diva_log.h"
#include "smartcard/diva/diva_request_attributes.h"

inline constexpr const char* kDivaErrorDomain = "com.orvane.diva";
inline constexpr long kDivaErrorNotAvailable = 1;
// A log-on asked for on the pump's own thread: it would wait for itself.
inline constexpr long kDivaErrorLogOnOnPump = 2;

class SmartCardState;
class DivaInputStream;
namespace platform {
struct UrlRequest;
}

class DivaApi {
 public:
  using Dictionary = std::shared_ptr<platform::ArchiveDictionary>;

  static DivaApi& sharedInstance();

  // Installs the application's logger for every line of the card stack;
  // null sends lines to the system log again.
  static void setLogger(DivaLoggerFunction logger);
  // Sets up the TLS library's function table once; the count after it.
  static int startBrenloc();

  // The server is the URL's scheme, host and port (the scheme's port when
  // none is written); a text that is not a URL names no server.
  void useDivaStackForServer(const std::string& url);
  void dontUseDivaStackForServer(const std::string& url);
  bool usesDivaStackForServer(const std::string& url) const;
  // Every HTTP and HTTPS request through the stack, whatever its server.
  void useDivaStackForAllRequests();
  // Every server rule goes (the all-requests choice stays).
  void dontUseDivaStackForAnyServer();
  // Set by a log-on that succeeded, cleared by the log-off.
  bool isLoggedOn() const { return loggedOn_.load(); }
  // With it on, a request the stack carries without a card identity first
  // logs the card on (doSmartCardAutoLogon, on the pump: every exchange
  // waits for the PIN); the card then serves the requests after it.
  void setSmartcardAutoLogon(bool enabled);

  // Logs on with the card for the server (blocking: never on the main
  // thread nor on the pump) and fills attributes with the chosen
  // certificate's subject; the server is routed through the stack. None on
  // success, else the error.
  std::optional<base::Error> logOnSmartcardAndGetCertificateAttributes(Dictionary* attributes,
                                                                        const std::string& server, bool allowCancel);
  // A read stream for the request through the stack, owned by the caller
  // (opened by its open(); events on the main loop it is scheduled on).
  static std::shared_ptr<DivaInputStream> newReadStreamRef(const platform::UrlRequest& request);
  // Logs the card off, ends the exchanges in flight and unroutes every server.
  std::optional<base::Error> logOffSmartcard();

  // Takes the card's identity into the stack (what a log-on does once the
  // card answered).
  void adoptLoggedOnState(const SmartCardState& state, const std::string& server);

 private:
  DivaApi();
  // The card log-on "Identity" without cancel, on the pump; the card's
  // identity, or none when it failed.
  DivaRequestAttributes doSmartCardAutoLogon();
  std::mutex mu_;
  std::atomic<bool> loggedOn_{false};
};
