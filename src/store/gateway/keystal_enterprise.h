#pragma once
// The enterprise edition: the gateway tells what happened by redirects and
// by the cookies it sets ("TGW_AAAC" authenticated, "TGW_EPAC" an endpoint
// analysis wanted, "TGW_DLGE" a dialogue form), names the client's rewrite
// mode on a redirect and the configuration path in a meta refresh. A
// full-VPN client also fetches the gateway's configuration and keeps its
// control channel "/cs" open: one channel per gateway session, closed on
// logout and by the next logon there.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/gateway/keystal.h"

class KeystalEnterprise : public Keystal {
 public:
  using Keystal::Keystal;

  // The code posted on an access-denied dialogue: the gateway wants an
  // answer to drop the dialogue, never a real one.
  static constexpr const char* kAccessDeniedDummyCode = "00000000";
  // Cross-host moves of the credentials request one logon follows.
  static constexpr int kMaxGatewayMoves = 3;
  // Dialogue pages one logon answers.
  static constexpr int kMaxDialoguePages = 10;

  std::optional<std::string> loginToKQWithAddress(const std::string& address, const std::string& user,
                                                  const Secret& password, const Secret& passcode) override;
  void logout(const std::string& address) override;

  // The steps, public for the tests that drive them one at a time.
  void clearAnyCachedSession();
  std::string coreAuthenticateWithoutAuthn();
  std::string coreAuthenticateWithAuthn();
  // The credentials body (typed values escaped).
  base::SecretString authenticationDataWithName() const;
  std::string coreCommonAuth(std::unique_ptr<AsyncHTTP> http);
  void postAuthEpaSkip();
  void setKQRewriteMode(const AsyncHTTP& http);
  void coreCommonAuth81Gateway(const AsyncHTTP& http);
  // The transfer logon's answer in place of http; no when the page has no
  // transfer value.
  bool handleTransferLogin(std::unique_ptr<AsyncHTTP>& http);
  void handleFullVpnClientMode();
  void handleControlChannelSetup();
  void populateCookies(const AsyncHTTP& http);

  // The dialogue forms.
  void handleKqeeFormInput(std::unique_ptr<AsyncHTTP> http);
  static bool isNextTokenWithCaption(const std::string& caption);
  static bool isNewPINRequestWithCaption(const std::string& caption);
  bool handleNextToken(std::unique_ptr<AsyncHTTP>& http, const std::string& path);
  bool handleNewPinMode(std::unique_ptr<AsyncHTTP>& http, const std::string& path,
                        const std::string& caption);
  bool handleOneTimeOrChangePassword(std::unique_ptr<AsyncHTTP>& http, const std::string& path,
                                     const std::string& caption);
  bool postKqeeFormResponse(std::unique_ptr<AsyncHTTP>& http, const std::string& path,
                            const base::SecretString& answer);
  // The transfer value of a page, or none.
  static std::optional<std::string> transferAddressFromPage(const std::vector<uint8_t>& page);
  // The rewrite mode a location names: 1, 2, 2 with full VPN, or none.
  struct RewriteMode {
    int32_t mode = 0;
    bool fullVpn = false;
  };
  static std::optional<RewriteMode> rewriteModeForLocation(const std::string& location);

  // The control channel kept for a gateway: its status once the headers
  // came (0 before), the bytes read and dropped, and whether it ended.
  struct ChannelState {
    long status = 0;
    size_t bytesDrained = 0;
    bool ended = false;
  };
  static std::optional<ChannelState> controlChannelState(const std::string& baseURL);
  // Closes the gateway's channel, if one is open.
  static void closeControlChannel(const std::string& baseURL);

  bool isFullVpnClient() const { return fullVpnClient; }

  bool fullVpnClient = false;
  std::vector<uint8_t> configData;

 protected:
  void checkLoginResult() override;

 private:
  bool postEpa_ = false;
  int moves_ = 0;
};
