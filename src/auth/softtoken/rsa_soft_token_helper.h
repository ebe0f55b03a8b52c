#pragma once
// The application's side of the soft-token engine (SecurIDLib), class
// operations only: import from a token file or a token link, deletion,
// passcodes for a PIN, token details, the reuse check, and the texts and
// alerts for the engine's status codes. Operations that need one token use
// the first of the list; the application keeps at most one, since every
// successful import deletes the others.
//
// Callable from any thread; alerts are shown on the main loop and not
// waited for. Passwords, PINs and passcodes are never logged.

#include <cstdint>
#include <optional>
#include <string>

#include "auth/softtoken/securid_lib.h"
#include "base/secure.h"

class RSASoftTokenHelper {
 public:
  using Password = SecurIDLib::Password;

  // The serial number text before an import filled it.
  static constexpr const char* kNoTokenImported = "No Token Imported";
  // The passcode text shown while there is none.
  static constexpr const char* kPasscodePlaceholder = "- - - - - - - -";

  // A token file's text. With no token installed the engine is reset first.
  static int32_t importRSATokenFile(const base::SecretString& fileContent, const Password& password);
  // A token link: a URL whose query is one name and value ("ctfData=...");
  // anything else answers 50 without asking the engine.
  static int32_t importRSATokenFromCTF(const base::SecretString& tokenLink, const Password& password);
  // Deletes every installed token whose serial number differs.
  static void deletePreviousRsaToken(const std::string& serialNumber);
  // Deletes every installed token, one result alert each, and sets the
  // application's soft-token counter to 0.
  static void deleteRSAToken();

  static SecurIDLib::TokenList getTokenList();
  static uint32_t getRSATokenCount();
  static bool isRSASoftTokenInstalled();
  // The first token's type, or -1 with none installed.
  static int32_t getTokenType();
  // With a token installed, its serial number and expiration (seconds
  // since 1970); otherwise both are left as they are.
  static void getRSATokenInfo(std::string& serialNumber, uint32_t& expiration);

  // The passcode for the PIN and the seconds it stays valid; on failure the
  // passcode error alert is shown, the texts are left and the answer is no.
  static bool getRSAPasscode(const base::SecretString& pin, base::SecretString& passcode, uint32_t& secs);
  static bool getNextRSAPasscode(const base::SecretString& pin, base::SecretString& passcode, uint32_t& secs);

  static void displayRSAGetTokenError(int32_t status);
  static void displayRSADeleteTokenStatus(int32_t status, const std::string& serialNumber);
  // The message for a failed import that was given a password; none for 0.
  static std::optional<std::string> handleRSAImportPasswordError(int32_t status);

  // Forwarded to RSAPreviousTokenInfo.
  static bool isRSAPasscodePreviouslyUsed(const base::SecretString& passcode);
  static void updateRSAPasscode(const std::optional<base::SecretString>& passcode);
  static std::optional<base::SecretString> previousPasscode();

  // "securid status: <code> : <text>" for the log.
  static std::string statusDebugString(int32_t status);
  // The localisation key of the passcode error alert's message.
  static const char* passcodeErrorMessageKey(int32_t status);
  // The localisation key of the deletion result's message.
  static const char* deleteStatusMessageKey(int32_t status);

 private:
  static bool passcode(bool next, const base::SecretString& pin, base::SecretString& passcode, uint32_t& secs);
  static void deleteOthersAfterImport(int32_t status, const std::string& serialNumber);
};

// The first "%@", "%d" or "%u" of a localised text replaced by value (the
// text unchanged when it has none).
std::string fillPlaceholder(std::string format, const std::string& value);
