/*
 * Decides which servers go through the smart-card HTTP stack and runs the card log-on and log-off
 * around it. A log-on through the card UI hands the certificate and key to DivaURLProtocol, then
 * adds the server's rule and starts routing. An automatic log-on returns its identity to DivaMulti
 * instead and adds no rule. Log-off therefore clears the identity in both places before the server
 * rules go. The rules live in DivaURLProtocolRules and only the logged-on flag is kept here.
 */
#include "smartcard/diva_api.h"

#include "crypto/tls/brenloc.h"
#include "smartcard/card/certificate_wrapper.h"
#include "smartcard/card/smartcard_pkcs11.h"
#include "smartcard/diva/diva_errors.h"
#include "smartcard/diva/diva_input_stream.h"
#include "smartcard/diva/diva_multi.h"
#include "smartcard/diva/diva_url_protocol.h"
#include "smartcard/diva/diva_url_protocol_rules.h"
#include "smartcard/ui/smart_card_ui.h"

DivaApi::DivaApi() { DIVA_LOG(kDivaLogDetail, "-[DivaApi init]", "invoked"); }

void DivaApi::setLogger(DivaLoggerFunction logger) { divaSetLogger(logger); }

int DivaApi::startBrenloc() {
  static BrenlocFunctionTable table;
  static std::once_flag once;
  // The table is static because it must outlive this call. call_once makes concurrent first
  // callers wait for the set-up, so none of them reads the count too early.
  std::call_once(once, [] { initialiseBufferedBrenlocFunctionTable(&table, sizeof table); });
  return brenlocInitialisationCount();
}

DivaApi& DivaApi::sharedInstance() {
  static DivaApi* shared = new DivaApi();  // lives for the process
  return *shared;
}

void DivaApi::useDivaStackForServer(const std::string& url) {
  // The rule goes in before routing starts, so the first routed request already finds it.
  DivaURLProtocolRules::sharedInstance().addServer(url);
  DivaURLProtocol::startRouting();
}

void DivaApi::dontUseDivaStackForServer(const std::string& url) {
  auto& rules = DivaURLProtocolRules::sharedInstance();
  rules.removeServer(url);
}

void DivaApi::useDivaStackForAllRequests() {
  DivaURLProtocolRules::sharedInstance().useDivaStackForAllRequests();
  DivaURLProtocol::startRouting();
}

void DivaApi::dontUseDivaStackForAnyServer() {
  auto& rules = DivaURLProtocolRules::sharedInstance();
  rules.clear();
  // clear() leaves the all-requests choice standing, so routing may stop only when the rules
  // report that nothing is left.
  if (rules.empty()) DivaURLProtocol::stopRouting();
}

bool DivaApi::usesDivaStackForServer(const std::string& url) const {
  return DivaURLProtocolRules::sharedInstance().isDivaUsedForServer(url);
}

// Replaces the stack's attributes with the card's identity, then routes the server. In the other
// order a request could enter the stack before the card's certificate and key were there.
void DivaApi::adoptLoggedOnState(const SmartCardState& state, const std::string& server) {
  DivaRequestAttributes a;
  a.certificate = state.certificate();
  a.privateKey = state.privateKey();
  DivaURLProtocol::setAttributes(a);
  useDivaStackForServer(server);
}

std::optional<base::Error> DivaApi::logOnSmartcardAndGetCertificateAttributes(Dictionary* attributes,
                                                                              const std::string& server,
                                                                              bool allowCancel) {
  static const char* fn = "-[DivaApi logOnSmartcardAndGetCertificateAttributes:forServer:allowCancel:]";
  if (DivaMulti::sharedInstance().onPumpThread()) {
    // The pump would wait on itself for the PIN screens.
    DIVA_LOG(kDivaLogError, fn, "a log-on on the pump's thread is refused");
    return base::Error(kDivaErrorDomain, kDivaErrorLogOnOnPump, "Smart-card log-on cannot run on the HTTP pump");
  }
  std::optional<SmartCardPkcs11::Attributes> wanted;
  // The dictionary is both input and output: its entries narrow the choice of certificate here,
  // and a successful log-on replaces it further down. A failed or cancelled log-on leaves it
  // untouched.
  if (attributes && *attributes) {
    SmartCardPkcs11::Attributes w;
    // Only these two keys count, and only with string values. A dictionary holding nothing but
    // other keys leaves w empty, and the log-on then runs unfiltered, as if no dictionary had been
    // passed.
    for (const char* key : {kSubjectCommonNameKey, kSubjectKey}) {
      auto it = (*attributes)->find(key);
      if (it != (*attributes)->end())
        if (auto* s = it->second.get<std::string>()) w[key] = *s;
    }
    if (!w.empty()) wanted = w;
  }
  std::optional<base::Error> error;
  SmartCardState state = SmartCardUI::sharedUI().logOnSmartcardWithCertLabel("", wanted, allowCancel, &error);
  if (error) {
    DIVA_LOG(kDivaLogError, fn, "log-on failed: %s", error->description().c_str());
    return error;
  }
  // No error is not yet success. The certificate and key are tested too, since the code below
  // dereferences the certificate and TLS needs both.
  if (state.state() != kSmartcardReaderWithAuthenticatedCard || !state.certificate() || !state.privateKey()) {
    // The UI answers a cancel (and a card that went) with the state at hand.
    DIVA_LOG(kDivaLogError, fn, "log-on ended in card state %d", static_cast<int>(state.state()));
    return DivaErrors::divaStatusToError(DIVA_REQUEST_CANCELLED_BY_USER);
  }
  adoptLoggedOnState(state, server);
  // Set after the identity and the route, so a thread that sees the flag turn true finds both in
  // place.
  loggedOn_ = true;
  if (attributes) {
    // Fills a fresh dictionary, so other holders of the old one see no change. A certificate that
    // cannot be wrapped, or lacks a name, only leaves keys out; the log-on still counts as a
    // success.
    auto d = std::make_shared<platform::ArchiveDictionary>();
    if (auto w = CertificateWrapper::initWithX509Certificate(state.certificate()->rawPtr())) {
      if (auto cn = w->subjectCommonName()) (*d)[kSubjectCommonNameKey] = *cn;
      if (auto subject = w->subject()) (*d)[kSubjectKey] = *subject;
    }
    *attributes = d;
  }
  DIVA_LOG(kDivaLogInfo, fn, "logged on for %s", server.c_str());
  return std::nullopt;
}

std::shared_ptr<DivaInputStream> DivaApi::newReadStreamRef(const platform::UrlRequest& request) {
  DIVA_LOG(kDivaLogInfo, "-[DivaApi newReadStreamRef:withBody:]", "request=%s", request.url.c_str());
  return DivaInputStream::newHttpReadStream(request);
}

void DivaApi::setSmartcardAutoLogon(bool enabled) {
  DIVA_LOG(kDivaLogDetail, "-[DivaApi setSmartcardAutoLogon:]", "enabled=%d", int(enabled));
  // Capturing this is sound because the one instance is never destroyed. Switching off installs an
  // empty function.
  DivaMulti::sharedInstance().setAutoLogOn(enabled ? DivaMulti::AutoLogOn([this] { return doSmartCardAutoLogon(); })
                                                   : DivaMulti::AutoLogOn());
}

DivaRequestAttributes DivaApi::doSmartCardAutoLogon() {
  static const char* fn = "-[DivaMulti doSmartCardAutoLogon]";
  DIVA_LOG(kDivaLogDetail, fn, "Entry.");
  std::optional<base::Error> error;
  SmartCardState state = SmartCardUI::sharedUI().logOnSmartcardWithCertLabel("Identity", std::nullopt, false, &error);
  DIVA_LOG(kDivaLogDetail, fn, "error=%s", error ? error->description().c_str() : "(null)");
  DIVA_LOG(kDivaLogDetail, fn, "smartCardState.state=%d", static_cast<int>(state.state()));
  DivaRequestAttributes a;
  // Every failure returns attributes without an identity and leaves loggedOn_ as it was; the
  // reason appears only in the log.
  if (error || state.state() != kSmartcardReaderWithAuthenticatedCard) return a;
  a.certificate = state.certificate();
  a.privateKey = state.privateKey();
  if (a.hasIdentity()) loggedOn_ = true;
  return a;
}

std::optional<base::Error> DivaApi::logOffSmartcard() {
  static const char* fn = "-[DivaApi logOffSmartcard]";
  DIVA_LOG(kDivaLogInfo, fn, "invoked");
  std::optional<base::Error> error;
  // An error here does not end the log-off. The flag, both copies of the identity and the rules
  // are cleared all the same, and the error is returned at the end.
  SmartCardUI::sharedUI().logOffSmartcard(&error);
  loggedOn_ = false;
  DivaURLProtocol::setAttributes({});
  // Also the identity an automatic log-on gave the pump.
  DivaMulti::sharedInstance().reset();
  // With no server routed, requests no longer pass the card stack's check.
  dontUseDivaStackForAnyServer();
  if (error) DIVA_LOG(kDivaLogWarning, fn, "error=%s", error->description().c_str());
  DIVA_LOG(kDivaLogInfo, fn, "complete");
  return error;
}
