#pragma once
// The facade of the smart-card HTTP stack, as far as store verification
// needs it now: the set of servers whose requests the stack carries, and the
// card log-on, which fails with a clear error until the card stack exists.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/error.h"
#include "platform/keyed_archive.h"
#include "smartcard/diva/diva_log.h"

inline constexpr const char* kDivaErrorDomain = "com.orvane.diva";
inline constexpr long kDivaErrorNotAvailable = 1;

class DivaApi {
 public:
  using Dictionary = std::shared_ptr<platform::ArchiveDictionary>;

  static DivaApi& sharedInstance();

  // Installs the application's logger for every line of the card stack;
  // null sends lines to the system log again.
  static void setLogger(DivaLoggerFunction logger);

  // The server is the URL's scheme, host and port (the scheme's port when
  // none is written); a text that is not a URL names no server.
  void useDivaStackForServer(const std::string& url);
  void dontUseDivaStackForServer(const std::string& url);
  bool usesDivaStackForServer(const std::string& url) const;

  // Logs on with the card for the server and fills attributes with the
  // chosen certificate's; none on success, else the error.
  std::optional<base::Error> logOnSmartcardAndGetCertificateAttributes(Dictionary* attributes,
                                                                        const std::string& server, bool allowCancel);

 private:
  DivaApi();
  mutable std::mutex mu_;
  std::set<std::string> servers_;
};
