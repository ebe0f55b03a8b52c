// Soft tokens: the engine facade on libstoken against the stoken program,
// the helper's imports, passcodes, deletion and texts, the import dialogue
// with its alerts and notifications, and the passcode reuse check.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "auth/softtoken/rsa_import_token_service.h"
#include "auth/softtoken/rsa_previous_token_info.h"
#include "auth/softtoken/rsa_soft_token_helper.h"
#include "auth/softtoken/securid_lib.h"
#include "platform/host_paths.h"
#include "platform/localized_strings.h"
#include "platform/notification_center.h"
#include "platform/secret_store.h"
#include "soft_token_support.h"
#include "store/store_links.h"

using namespace platform::ui;
using Password = SecurIDLib::Password;

namespace {

std::string str(const std::string& key) { return platform::localizedString(key); }
base::SecretString secret(const std::string& s) { return base::SecretString(s); }
std::vector<uint8_t> bytes(const std::string& file) {
  std::string text = testsupport::TempDir::read(file);
  return {text.begin(), text.end()};
}

// Serial numbers in the order the helper lists its tokens. Tests compare this list after an import
// or a deletion, so they check what is installed and not just the returned status.
std::vector<std::string> serials() {
  std::vector<std::string> out;
  for (auto& t : RSASoftTokenHelper::getTokenList()) out.push_back(t->tokenSerialNumber());
  return out;
}

// Counts the import notifications in the order they come.
class NotificationLog {
 public:
  NotificationLog() {
    for (const char* n : {RSAImportTokenService::kWillBeDeletedNotification,
                          RSAImportTokenService::kRefreshNotification,
                          RSAImportTokenService::kNotImportedNotification,
                          RSAImportTokenService::kImportDoneNotification})
      tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
          n, [this](const platform::Notification& note) { names.push_back(note.name); }));
  }
  // The observers capture this, so they must be removed before the log goes away; a later
  // notification would otherwise write into a destroyed vector.
  ~NotificationLog() {
    for (auto t : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(t);
  }
  std::vector<std::string> names;

 private:
  std::vector<platform::NotificationCenter::Token> tokens_;
};

}  // namespace

// ---- the engine facade

class SecurIDLibTest : public SoftTokenTest {
 protected:
  // The engine is a singleton that outlives a single test case, so the table-driven tests here
  // call reset() before each import to start without tokens.
  SecurIDLib& lib = SecurIDLib::getInstance();
};

// Imports each token and compares the current and the next passcode with stoken's for the same
// instant. kNow falls on a whole minute, so offset is the second within it, and secsLeft is what
// remains of the token's interval. At offset 17 a 60-second token has 60 - 17 = 43 s left. At
// offset 31 the 30-second token is 1 s into its second interval, which leaves 29.
TEST_F(SecurIDLibTest, PasscodesForAPinEqualStokenAtFixedTimes) {
  struct Case {
    const char* what;
    IssueOptions options;
    const char* pin;
    int64_t offset;
    uint32_t secsLeft;
  };
  const Case cases[] = {
      {"PIN-pad token, start of a minute", {.serial = "100000000001"}, "1234", 0, 60},
      {"PIN-pad token, other PIN, mid-minute", {.serial = "100000000001"}, "98765432", 17, 43},
      {"PIN-pad token, last second", {.serial = "100000000001"}, "0000", 59, 1},
      {"30-second token", {.serial = "100000000002", .interval = 30}, "4711", 31, 29},
      {"fob-style token ignores the PIN", {.serial = "100000000003", .addPin = 0, .localPin = 1}, "1234", 5, 55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Three cases share a serial number, so the offset is appended to keep the file names apart:
    // offset 17 gives 10000000000117.
    std::string file = issue(c.options.serial + std::to_string(c.offset), c.options);
    std::string serial;
    // Needed because of the shared serial number: without the reset, the second case would import
    // a token that is already installed.
    lib.reset();
    ASSERT_EQ(lib.importTokenFromFile(bytes(file), std::nullopt,
                                      serial),
              kSecurIDSuccess);
    ASSERT_EQ(serial, c.options.serial);
    int64_t when = kNow + c.offset;
    setWallSeconds(when);
    // addPin is -1 unless a case sets it, so just the fob case, with 0, counts as PIN-less. The
    // engine is still given the PIN there, while stoken is called without one; equal codes show
    // that the engine ignored it.
    bool usesPin = c.options.addPin != 0;
    int interval = c.options.interval ? c.options.interval : 60;

    base::SecretString otp;
    uint32_t secs = 0;
    ASSERT_EQ(lib.getOtp(serial, secret(c.pin), otp, secs), kSecurIDSuccess);
    EXPECT_EQ(otp.reveal(), tokencode(file, when, usesPin ? c.pin : ""));
    EXPECT_EQ(secs, c.secsLeft);
    // The next passcode is the one for a whole interval later, and its remaining time includes the
    // rest of the current interval: 43 + 60 = 103 s in the mid-minute case.
    ASSERT_EQ(lib.getNextOtp(serial, secret(c.pin), otp, secs), kSecurIDSuccess);
    EXPECT_EQ(otp.reveal(), tokencode(file, when + interval, usesPin ? c.pin : ""));
    EXPECT_EQ(secs, c.secsLeft + uint32_t(interval));
    EXPECT_EQ(RSASoftTokenHelper::getTokenType(), usesPin ? kSecurIDTokenPinPad : kSecurIDTokenFob);
  }
}

// stoken's --next reads the real clock (it cannot be combined with
// --use-time): compare within one minute of it.
TEST_F(SecurIDLibTest, NextPasscodeEqualsStokenNext) {
  std::string file = issue("next", {.serial = "100000000004"});
  std::string serial;
  ASSERT_EQ(lib.importTokenFromFile(bytes(file), std::nullopt, serial),
            kSecurIDSuccess);
  for (int attempt = 0; attempt < 3; ++attempt) {
    int64_t before = std::time(nullptr);
    std::string theirs = stoken("tokencode --next --pin=2468 --file='" + file + "'");
    int64_t after = std::time(nullptr);
    // Integer division gives the number of the minute: 119 / 60 is 1 and 120 / 60 is 2. If the two
    // differ, it is unknown which minute stoken used, so the attempt is dropped.
    if (before / 60 != after / 60) continue;  // a minute turned meanwhile
    // Puts the engine's clock at the real time stoken has just used, in place of the fixed kNow,
    // so that both look ahead from the same minute.
    setWallSeconds(before);
    base::SecretString otp;
    uint32_t secs = 0;
    ASSERT_EQ(lib.getNextOtp(serial, secret("2468"), otp, secs), kSecurIDSuccess);
    // stoken() returns the raw output with its line end, which tokencode() would have cut off, so
    // the line end is added to our side.
    EXPECT_EQ(otp.reveal() + "\n", theirs);
    return;
  }
  FAIL() << "the minute turned during every attempt";
}

// Sends each input through the file or the string import on an emptied engine. The two entry
// points report the same kind of failure with different codes, so a wrong password, a foreign
// device or unreadable data appears once for each. A failure must install nothing and leave the
// serial argument as it was.
TEST_F(SecurIDLibTest, ImportStatusesByKindOfFailure) {
  std::string plain = issue("plain", {.serial = "200000000001"});
  std::string locked = issue("locked", {.serial = "200000000002", .password = "s3cret"});
  // The death date lies before kNow, which is in January 2027, so this token has already expired
  // by the test's clock although stoken issues it without complaint.
  std::string old = issue("old", {.serial = "200000000003", .death = "2026/01/01"});
  std::string link = exportLink(plain);
  std::string lockedLink = exportLink(plain, "linkpw");
  std::string boundElsewhere = exportLink(plain, "", "0123456789ABCDEF");
  // Bound to the GUID the engine reports for its own device class. The import is expected to
  // succeed, whereas the arbitrary ID above is refused.
  std::string boundToClass = exportLink(plain, "", SecurIDLib::deviceClassGuid());
  std::string boundFile = tmp.write("bound.ctf", boundElsewhere.substr(boundElsewhere.find('=') + 1)).string();
  // Keeps what follows the first equals sign, which is the bare token string: ctf?ctfData=1234
  // gives 1234.
  auto ctf = [](const std::string& l) { return l.substr(l.find('=') + 1); };

  struct Case {
    const char* what;
    bool file;
    std::string input;
    Password password;
    int32_t status;
  };
  // The NUL case passes the length 5 explicitly, because a string built from the literal alone
  // would end at the NUL and the case would test ordinary digits instead.
  std::vector<Case> cases = {
      {"file without password", true, read(plain), std::nullopt, kSecurIDSuccess},
      {"file needs a password", true, read(locked), std::nullopt, kSecurIDTokenFilePasswordError},
      {"file, empty password", true, read(locked), secret(""), kSecurIDTokenFilePasswordError},
      {"file, wrong password", true, read(locked), secret("wrong"), kSecurIDTokenFilePasswordError},
      {"file, right password", true, read(locked), secret("s3cret"), kSecurIDSuccess},
      {"expired file", true, read(old), std::nullopt, kSecurIDTokenExpired},
      {"file that is no token", true, "<?xml version=\"1.0\"?><TKNBatch/>", std::nullopt,
       kSecurIDTokenFileParsingError},
      {"file with a NUL", true, std::string("2791\0", 5) + ctf(link), std::nullopt, kSecurIDTokenFileParsingError},
      {"empty file", true, "", std::nullopt, kSecurIDInvalidTokenFileData},
      {"file bound to another device", true, read(boundFile), std::nullopt, kSecurIDTokenFileDeviceBindingError},
      {"string without password", false, ctf(link), std::nullopt, kSecurIDSuccess},
      {"string needs a password", false, ctf(lockedLink), std::nullopt, kSecurIDCtfPasswordError},
      {"string, right password", false, ctf(lockedLink), secret("linkpw"), kSecurIDSuccess},
      {"string bound to another device", false, ctf(boundElsewhere), std::nullopt, kSecurIDCtfDeviceBindingError},
      {"string bound to this kind of device", false, ctf(boundToClass), std::nullopt, kSecurIDSuccess},
      {"string that is no token", false, "12345", std::nullopt, kSecurIDCtfParsingError},
      {"empty string", false, "", std::nullopt, kSecurIDInvalidCtfParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lib.reset();
    std::string serial = "untouched";
    int32_t status = c.file ? lib.importTokenFromFile(std::vector<uint8_t>(c.input.begin(), c.input.end()),
                                                      c.password, serial)
                            : lib.importTokenFromCtf(secret(c.input), c.password, serial);
    EXPECT_EQ(status, c.status);
    // The reset has emptied the list, so a success must leave exactly one token and a failure
    // none.
    EXPECT_EQ(serials().size(), status == kSecurIDSuccess ? 1u : 0u);
    if (status != kSecurIDSuccess) {
      EXPECT_EQ(serial, "untouched");
    }
  }
  std::string serial;
  // This import takes a URL and stands outside the table. The status says the service is disabled,
  // so the test needs no server at that address.
  EXPECT_EQ(lib.importTokenFromCtkip("https://127.0.0.1/ctkip", secret("123"), serial), kSecurIDCtkipServiceDisabled);
}

TEST_F(SecurIDLibTest, TokensLiveInTheKeychainSealedAndWithoutTheImportPassword) {
  std::string locked = issue("locked", {.serial = "300000000001", .password = "s3cret"});
  std::string serial;
  ASSERT_EQ(lib.importTokenFromFile(bytes(locked),
                                    secret("s3cret"), serial),
            kSecurIDSuccess);
  // A passcode needs no password any more, and the token string is nowhere
  // in the clear under the data root.
  base::SecretString otp;
  uint32_t secs = 0;
  ASSERT_EQ(lib.getOtp(serial, secret("1234"), otp, secs), kSecurIDSuccess);
  platform::SecretStore store;
  std::vector<platform::SecItem> items;
  platform::SecQuery q;
  q.match[platform::secattr::kService] = platform::secBytes(SecurIDLib::kKeychainService);
  // Asks for all records under the service name, so that the size check below would notice a
  // second one.
  q.all = true;
  ASSERT_EQ(store.copyMatching(q, items), platform::SecStatus::Success);
  ASSERT_EQ(items.size(), 1u);
  std::string stored(items[0].value.begin(), items[0].value.end());
  // Searches the raw bytes of the regular files under the library directory for the stored value
  // and for the serial number. The value was just read through the store, so finding it in a file
  // would mean it had been written unsealed.
  for (auto& f : std::filesystem::recursive_directory_iterator(platform::HostPaths::library())) {
    if (!f.is_regular_file()) continue;
    std::string bytes = read(f.path().string());
    EXPECT_EQ(bytes.find(stored), std::string::npos) << f.path();
    EXPECT_EQ(bytes.find("300000000001"), std::string::npos) << f.path();
  }
  // The second deletion finds nothing, and an empty serial number is an invalid argument rather
  // than a missing token. getOtp() draws the same line between the two.
  EXPECT_EQ(lib.deleteToken(serial), kSecurIDSuccess);
  EXPECT_EQ(lib.deleteToken(serial), kSecurIDTokenNotFound);
  EXPECT_EQ(lib.deleteToken(""), kSecurIDInvalidSerialNumber);
  EXPECT_EQ(lib.getOtp(serial, secret("1234"), otp, secs), kSecurIDTokenNotFound);
  EXPECT_EQ(lib.getOtp("", secret("1234"), otp, secs), kSecurIDInvalidSerialNumber);
}

TEST_F(SecurIDLibTest, PasscodeRefusalsForBadPinsAndExpiredTokens) {
  std::string file = issue("pinpad", {.serial = "400000000001", .death = "2027/06/01"});
  std::string serial;
  ASSERT_EQ(lib.importTokenFromFile(bytes(file), std::nullopt, serial),
            kSecurIDSuccess);
  // Both outputs start with recognisable values, so the checks after the loop can show that a
  // refused PIN leaves them as they were.
  base::SecretString otp(std::string("kept"));
  uint32_t secs = 7;
  // Empty, too short, with letters, and one digit too long: other tests here get passcodes with
  // PINs of four and of eight digits.
  for (const char* pin : {"", "12", "12ab", "123456789"}) {
    SCOPED_TRACE(pin);
    EXPECT_EQ(lib.getOtp(serial, secret(pin), otp, secs), kSecurIDInvalidPin);
  }
  EXPECT_EQ(otp.reveal(), "kept");
  EXPECT_EQ(secs, 7u);
  // The token was imported and its PINs were judged while it was still valid. The clock now passes
  // its death date of 2027/06/01, so even a well-formed PIN is answered with the expiry status.
  setWallSeconds(1'830'000'000);  // 2027-12
  EXPECT_EQ(lib.getOtp(serial, secret("1234"), otp, secs), kSecurIDTokenExpired);
}

// ---- the helper

class SoftTokenHelper : public SoftTokenTest {};

// Follows one planted record and three tokens through both kinds of import. The steps build on
// each other: the record must still be there when the link import is checked, and the token list
// must be empty again before the first file import, or the reset would not happen.
TEST_F(SoftTokenHelper, FileImportResetsOnlyWhenNoneIsInstalledAndKeepsOnlyTheNewToken) {
  // A record that reads as no token: with none installed the file import
  // clears it (the engine's reset), a link import does not.
  auto plant = [] {
    // The record carries the engine's service name, so the engine's reset reaches it. Its value
    // does not parse as a token, so it does not show up in serials().
    platform::SecItem junk;
    junk.attributes[platform::secattr::kService] = platform::secBytes(SecurIDLib::kKeychainService);
    junk.attributes[platform::secattr::kAccount] = platform::secBytes("junk");
    junk.value = platform::secBytes("not a token");
    ASSERT_EQ(platform::SecretStore().add(junk), platform::SecStatus::Success);
  };
  auto junkLeft = [] {
    std::vector<platform::SecItem> items;
    platform::SecQuery q;
    q.match[platform::secattr::kAccount] = platform::secBytes("junk");
    return platform::SecretStore().copyMatching(q, items) == platform::SecStatus::Success;
  };
  std::string a = issue("a", {.serial = "500000000001"});
  std::string b = issue("b", {.serial = "500000000002"});
  std::string c = issue("c", {.serial = "500000000003"});

  plant();
  EXPECT_EQ(RSASoftTokenHelper::importRSATokenFromCTF(secret(exportLink(a)), std::nullopt), kSecurIDSuccess);
  EXPECT_TRUE(junkLeft());
  EXPECT_EQ(serials(), std::vector<std::string>{"500000000001"});

  // Removes the token that the link import installed. The next import is then the first with none
  // installed, which is the condition for the reset.
  RSASoftTokenHelper::deletePreviousRsaToken("");
  EXPECT_TRUE(serials().empty());
  EXPECT_EQ(RSASoftTokenHelper::importRSATokenFile(secret(read(b)), std::nullopt), kSecurIDSuccess);
  EXPECT_FALSE(junkLeft());
  EXPECT_EQ(serials(), std::vector<std::string>{"500000000002"});

  // From here a token is installed before each import, and a successful one replaces it by either
  // route: b gives way to c, and c to a.
  EXPECT_EQ(RSASoftTokenHelper::importRSATokenFile(secret(read(c)), std::nullopt), kSecurIDSuccess);
  EXPECT_EQ(serials(), std::vector<std::string>{"500000000003"});
  EXPECT_EQ(RSASoftTokenHelper::importRSATokenFromCTF(secret(exportLink(a)), std::nullopt), kSecurIDSuccess);
  EXPECT_EQ(serials(), std::vector<std::string>{"500000000001"});
  // A failed import keeps what was installed.
  EXPECT_EQ(RSASoftTokenHelper::importRSATokenFile(secret("garbage"), std::nullopt), kSecurIDTokenFileParsingError);
  EXPECT_EQ(serials(), std::vector<std::string>{"500000000001"});

  // Starts with a value that is no serial number, so the comparison proves that the call filled it
  // in. The expiration is compared with kNow as Unix seconds; kNow fits in 32 unsigned bits, so
  // the cast loses nothing.
  std::string serial = "before";
  uint32_t expiration = 0;
  RSASoftTokenHelper::getRSATokenInfo(serial, expiration);
  EXPECT_EQ(serial, "500000000001");
  EXPECT_GT(expiration, uint32_t(kNow));
  EXPECT_EQ(RSASoftTokenHelper::getRSATokenCount(), 1u);
  EXPECT_TRUE(RSASoftTokenHelper::isRSASoftTokenInstalled());
  // The store model reads the same through its link.
  EXPECT_TRUE(storeLinks().isRSASoftTokenInstalled());
}

// The order of the cases matters. The first installs the token and the rest run with it in place,
// so the list must show that one serial number after each of them. The second offers the same
// token under an http address: the duplicate status shows that the token string was read and that
// the scheme and host made no difference.
TEST_F(SoftTokenHelper, TokenLinksNeedOneNameAndValueInTheirQuery) {
  std::string file = issue("l", {.serial = "600000000001"});
  std::string link = exportLink(file);
  std::string ctf = link.substr(link.find('=') + 1);
  struct Case {
    std::string link;
    int32_t status;
  };
  const Case cases[] = {
      {link, kSecurIDSuccess},
      {"http://127.0.0.1/securid/ctf?ctfData=" + ctf, kSecurIDDuplicateToken},
      {link + "&nickname=x", kSecurIDGenericError},            // two "=": the kit is not asked
      {"com.rsa.securid.iphone://ctf?ctfData==" + ctf, kSecurIDGenericError},
      {"com.rsa.securid.iphone://ctf?" + ctf, kSecurIDGenericError},
      {"com.rsa.securid.iphone://ctf", kSecurIDGenericError},
      {"not a link at all", kSecurIDGenericError},
      {"com.rsa.securid.iphone://ctf?ctfData=1234", kSecurIDCtfParsingError},  // the kit's own verdict
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(RSASoftTokenHelper::importRSATokenFromCTF(secret(c.link), std::nullopt), c.status);
    EXPECT_EQ(serials(), std::vector<std::string>{"600000000001"});
  }
}

TEST_F(SoftTokenHelper, PasscodeFailuresShowTheirAlertAndAnswerNo) {
  // The placeholder and 99 serve as markers: a failed request must leave the passcode and the
  // seconds unchanged.
  base::SecretString passcode{std::string(RSASoftTokenHelper::kPasscodePlaceholder)};
  uint32_t secs = 99;
  // No token is installed yet, and the type is then -1 rather than one of the two token kinds.
  EXPECT_EQ(RSASoftTokenHelper::getTokenType(), -1);
  EXPECT_FALSE(RSASoftTokenHelper::getRSAPasscode(secret("1234"), passcode, secs));
  ASSERT_TRUE(driver.visibleAlert());
  EXPECT_EQ(driver.visibleAlert()->title(), str("RSAPasscodeKey"));
  EXPECT_EQ(alertMessage(), str("RSATokenNotFoundError"));
  EXPECT_TRUE(driver.chooseAlertButton(str("RequiredFieldErrorButtonTitleKey")));
  settle();
  EXPECT_FALSE(driver.visibleAlert());
  EXPECT_EQ(passcode.reveal(), RSASoftTokenHelper::kPasscodePlaceholder);
  EXPECT_EQ(secs, 99u);

  std::string file = issue("p", {.serial = "700000000001"});
  ASSERT_EQ(RSASoftTokenHelper::importRSATokenFile(secret(read(file)), std::nullopt), kSecurIDSuccess);
  EXPECT_FALSE(RSASoftTokenHelper::getNextRSAPasscode(secret("12"), passcode, secs));
  EXPECT_EQ(alertMessage(), str("RSAPinIncorrectError"));
  // Closes the PIN alert, so that the last check of this test can tell that the successful call
  // raised none of its own.
  driver.chooseAlertButton(0);
  EXPECT_TRUE(RSASoftTokenHelper::getNextRSAPasscode(secret("1234"), passcode, secs));
  // The token has the default interval of 60 s, so the next passcode is the one for kNow + 60.
  EXPECT_EQ(passcode.reveal(), tokencode(file, kNow + 60, "1234"));
  EXPECT_FALSE(driver.visibleAlert());
}

TEST_F(SoftTokenHelper, DeletingShowsOneResultPerTokenAndZeroesTheCounter) {
  std::string file = issue("d", {.serial = "800000000001"});
  ASSERT_EQ(RSASoftTokenHelper::importRSATokenFile(secret(read(file)), std::nullopt), kSecurIDSuccess);
  RSASoftTokenHelper::deleteRSAToken();
  ASSERT_TRUE(driver.visibleAlert());
  EXPECT_EQ(driver.visibleAlert()->title(), str("ConfirmDeleteTokenTitle"));
  EXPECT_EQ(alertMessage(), fillPlaceholder(str("RSATokenDeletionSuccess"), "800000000001"));
  // fillPlaceholder() returns a text without a placeholder unchanged, in which case the comparison
  // above would pass without a serial number. This check makes sure the number is really shown.
  EXPECT_NE(alertMessage().find("800000000001"), std::string::npos);
  driver.chooseAlertButton(0);
  EXPECT_FALSE(driver.visibleAlert());
  EXPECT_TRUE(serials().empty());
  EXPECT_EQ(counterValues, std::vector<int32_t>{0});
  EXPECT_EQ(counterSaves, 1);
  // With nothing installed: no alert, the counter is zeroed all the same.
  RSASoftTokenHelper::deleteRSAToken();
  EXPECT_FALSE(driver.visibleAlert());
  EXPECT_EQ(counterValues, (std::vector<int32_t>{0, 0}));
}

TEST(SoftTokenTexts, StatusTextsAndMessageKeys) {
  // The codes are literal numbers, so renumbering a status would show up here. 82 has no text of
  // its own and gets the unknown one. -1 is printed as an unsigned 32-bit value: 2^32 - 1 =
  // 4294967295.
  const std::map<int32_t, std::string> debug = {
      {0, "securid status: 0 : Success."},
      {62, "securid status: 62 : CTF password error."},
      {64, "securid status: 64 : CT-KIP wireless service disabled."},
      {78, "securid status: 78 : Token file password error."},
      {95, "securid status: 95 : CTF data expiration."},
      {82, "securid status: 82 : Unknown Error"},
      {-1, "securid status: 4294967295 : Unknown Error"},
  };
  for (auto& [code, line] : debug) EXPECT_EQ(RSASoftTokenHelper::statusDebugString(code), line);

  // 50 and 0 share the general retrieval key. Even the success code gets it, so callers must ask
  // for a key only after a failure.
  const std::map<int32_t, std::string> passcode = {
      {53, "RSASerialIncorrectError"}, {57, "RSAOtpParamIncorrectError"}, {58, "RSASecondsRemainingError"},
      {59, "RSAPinIncorrectError"},    {71, "RSATokenNotFoundError"},     {72, "RSATokenExpired"},
      {50, "RSAPasscodeRetrievalError"}, {0, "RSAPasscodeRetrievalError"}};
  for (auto& [code, key] : passcode) EXPECT_EQ(RSASoftTokenHelper::passcodeErrorMessageKey(code), key) << code;

  const std::map<int32_t, std::string> deletion = {{0, "RSATokenDeletionSuccess"},
                                                   {71, "RSATokenDeletionNotFoundError"},
                                                   {53, "RSATokenDeletionSerialIncorrectError"},
                                                   {74, "RSATokenDeletionFailedError"}};
  for (auto& [code, key] : deletion) EXPECT_EQ(RSASoftTokenHelper::deleteStatusMessageKey(code), key) << code;

  // Success gives no text at all, which differs from an empty one. The password codes of the
  // string import (62) and the file import (78) share a message, expiry has its own, and 77 gets
  // the general failure.
  EXPECT_EQ(RSASoftTokenHelper::handleRSAImportPasswordError(0), std::nullopt);
  EXPECT_EQ(RSASoftTokenHelper::handleRSAImportPasswordError(62), str("RSATokenImportPasswordError"));
  EXPECT_EQ(RSASoftTokenHelper::handleRSAImportPasswordError(78), str("RSATokenImportPasswordError"));
  EXPECT_EQ(RSASoftTokenHelper::handleRSAImportPasswordError(72), str("RSATokenExpired"));
  EXPECT_EQ(RSASoftTokenHelper::handleRSAImportPasswordError(77), str("RSATokenImportGeneralFailure"));

  // Both %@ and %d are filled in, whereas %% stays doubled: this is plain replacement, not printf
  // formatting.
  EXPECT_EQ(fillPlaceholder("Token %@ deleted", "42"), "Token 42 deleted");
  EXPECT_EQ(fillPlaceholder("100%% in %d s", "9"), "100%% in 9 s");
  EXPECT_EQ(fillPlaceholder("none", "9"), "none");
}

// ---- the import dialogue

class SoftTokenImport : public SoftTokenTest {
 protected:
  // Hands back a weak pointer so that a test can watch the service's lifetime. The local owner
  // ends with the return, so expired() turns true once the last alert has let go, and a service
  // kept alive by mistake would be noticed.
  std::weak_ptr<RSAImportTokenService> start(const std::string& text, int32_t format) {
    auto service = RSAImportTokenService::initWithTokenLink(secret(text), format);
    service->startImport();
    return service;  // from here on only its alerts hold it
  }
  // -1 means that no alert is up. It has to differ from 0, which is the tag of the duplicate and
  // general failure alerts.
  int tag() const { return driver.visibleAlert() ? driver.visibleAlert()->tag() : -1; }
  // Needs a visible alert, so callers assert the prompt's tag first. An ASSERT that fails in here
  // leaves this helper but not the calling test.
  void typePassword(const std::string& password) {
    auto* field = driver.visibleAlert()->textFieldAtIndex(0);
    ASSERT_TRUE(field);
    ASSERT_TRUE(driver.type(field, password));
  }
};

TEST_F(SoftTokenImport, PasswordIsAskedAgainUntilTheCancelIsConfirmed) {
  std::string locked = issue("locked", {.serial = "900000000001", .password = "s3cret"});
  NotificationLog log;
  auto service = start(read(locked), RSAImportTokenService::kFormatTokenFile);
  // startImport() has already tried without a password by now. That attempt announced the deletion
  // and the refresh and then failed, and the failure is what brought up the prompt.
  EXPECT_EQ(log.names, (std::vector<std::string>{"RSATokenWillBeDeleted", "RefreshRSAImport", "RSATokenNotImported"}));
  ASSERT_EQ(tag(), RSAImportTokenService::kTagPasswordPrompt);
  EXPECT_EQ(driver.visibleAlert()->title(), str("RSAImportTitle"));
  // Compares the raw message, because alertMessage() would strip the line end that is being
  // checked.
  EXPECT_EQ(driver.visibleAlert()->message(), str("RSAImportTokenPasswordTitle") + "\n");
  EXPECT_TRUE(driver.visibleAlert()->textFieldAtIndex(0)->secureTextEntry());

  typePassword("wrong");
  EXPECT_TRUE(driver.chooseAlertButton(str("OkButtonText")));
  ASSERT_EQ(tag(), RSAImportTokenService::kTagPasswordError);
  EXPECT_EQ(alertMessage(), str("RSATokenImportPasswordError"));
  EXPECT_TRUE(driver.chooseAlertButton(str("DismissButtonText")));
  ASSERT_EQ(tag(), RSAImportTokenService::kTagPasswordPrompt);
  // The prompt comes back with an empty field, so the rejected password is not offered again.
  EXPECT_EQ(driver.visibleAlert()->textFieldAtIndex(0)->text(), "");

  // Cancel asks; No asks for the password again; Yes ends it.
  EXPECT_TRUE(driver.chooseAlertButton(str("CancelButtonText")));
  ASSERT_EQ(tag(), RSAImportTokenService::kTagCancelConfirmation);
  EXPECT_EQ(driver.visibleAlert()->title(), str("RSACancelTitle"));
  EXPECT_EQ(alertMessage(), str("RSACancelConfirmTitle"));
  EXPECT_TRUE(driver.chooseAlertButton(str("NoButtonText")));
  ASSERT_EQ(tag(), RSAImportTokenService::kTagPasswordPrompt);
  EXPECT_TRUE(driver.chooseAlertButton(str("CancelButtonText")));
  EXPECT_TRUE(driver.chooseAlertButton(str("YesButtonText")));
  EXPECT_FALSE(driver.visibleAlert());
  // Lets the dismissals finish before the lifetime check, since an alert still on its way out
  // could hold the service.
  settle();
  EXPECT_TRUE(service.expired());
  EXPECT_EQ(RSAImportAlertView::visibleCount(), 0u);
  EXPECT_TRUE(serials().empty());
  EXPECT_TRUE(counterValues.empty());
  // Two attempts: the first and the wrong password.
  EXPECT_EQ(std::count(log.names.begin(), log.names.end(), "RefreshRSAImport"), 2);
  EXPECT_EQ(std::count(log.names.begin(), log.names.end(), "RSAImportDone"), 0);
}

TEST_F(SoftTokenImport, ARightPasswordImportsAndSetsTheCounter) {
  std::string plain = issue("plain", {.serial = "900000000002"});
  std::string link = exportLink(plain, "linkpw");
  NotificationLog log;
  auto service = start(link, RSAImportTokenService::kFormatTokenLink);
  ASSERT_EQ(tag(), RSAImportTokenService::kTagPasswordPrompt);
  typePassword("linkpw");
  EXPECT_TRUE(driver.chooseAlertButton(str("OkButtonText")));
  ASSERT_EQ(tag(), RSAImportTokenService::kTagSuccess);
  EXPECT_EQ(alertMessage(), str("RSAImportTokenSuccessTitle"));
  EXPECT_EQ(log.names.back(), "RSAImportDone");
  // An import that went through the password prompt sets the counter to 1 and saves it once. The
  // next test shows that an import without a password leaves it alone.
  EXPECT_EQ(counterValues, std::vector<int32_t>{1});
  EXPECT_EQ(counterSaves, 1);
  EXPECT_TRUE(driver.chooseAlertButton(str("RSATokenImportContinue")));
  settle();
  EXPECT_TRUE(service.expired());
  EXPECT_EQ(serials(), std::vector<std::string>{"900000000002"});
}

TEST_F(SoftTokenImport, WithoutPasswordSuccessLeavesTheCounterAndDuplicatesAreReported) {
  std::string plain = issue("plain", {.serial = "900000000003"});
  NotificationLog log;
  start(read(plain), RSAImportTokenService::kFormatTokenFile);
  ASSERT_EQ(tag(), RSAImportTokenService::kTagSuccess);
  EXPECT_EQ(log.names, (std::vector<std::string>{"RSATokenWillBeDeleted", "RefreshRSAImport", "RSAImportDone"}));
  EXPECT_TRUE(counterValues.empty());
  // Closes the success alert, so that the tag and message read next belong to the second import.
  driver.chooseAlertButton(0);

  // Offers the installed token again, this time as a link. It is reported as a duplicate and stays
  // installed, unlike a different token, which would replace it.
  auto service = start(exportLink(plain), RSAImportTokenService::kFormatTokenLink);
  EXPECT_EQ(tag(), 0);
  EXPECT_EQ(alertMessage(), str("RSATokenImportDuplicateError"));
  EXPECT_TRUE(driver.chooseAlertButton(str("DismissButtonText")));
  EXPECT_FALSE(driver.visibleAlert());
  settle();
  EXPECT_TRUE(service.expired());
  EXPECT_EQ(serials(), std::vector<std::string>{"900000000003"});

  // A link the kit never sees fails with the general alert.
  start(exportLink(plain) + "&x=y", RSAImportTokenService::kFormatTokenLink);
  // The added &x=y brings a second equals sign into the query, which the helper refuses. The tag
  // is the same as for a duplicate, so the message is what tells the two apart.
  EXPECT_EQ(tag(), 0);
  EXPECT_EQ(alertMessage(), str("RSAImportTokenFailed"));
  driver.chooseAlertButton(0);
  EXPECT_EQ(serials(), std::vector<std::string>{"900000000003"});
}

// ---- the reuse check

class SoftTokenReuse : public SoftTokenTest {};

// A passcode counts as used when it equals the recorded one and less than 60 s have passed. The
// two advances add up to 59,900 + 100 = 60,000 ms, so the check turns from yes to no exactly at
// the limit.
TEST_F(SoftTokenReuse, SamePasscodeWithinSixtySecondsOnly) {
  auto& info = RSAPreviousTokenInfo::sharedInstance();
  EXPECT_FALSE(RSASoftTokenHelper::isRSAPasscodePreviouslyUsed(secret("12345678")));
  RSASoftTokenHelper::updateRSAPasscode(secret("12345678"));
  EXPECT_EQ(RSASoftTokenHelper::previousPasscode()->reveal(), "12345678");
  EXPECT_TRUE(info.timeStamp().has_value());
  // One differs in the last digit and the next is a shorter prefix, so the whole passcode has to
  // match, not just its beginning.
  EXPECT_FALSE(RSASoftTokenHelper::isRSAPasscodePreviouslyUsed(secret("12345679")));
  EXPECT_FALSE(RSASoftTokenHelper::isRSAPasscodePreviouslyUsed(secret("1234567")));
  clock.advanceMs(59'900);
  EXPECT_TRUE(RSASoftTokenHelper::isRSAPasscodePreviouslyUsed(secret("12345678")));
  clock.advanceMs(100);
  EXPECT_FALSE(RSASoftTokenHelper::isRSAPasscodePreviouslyUsed(secret("12345678")));

  // Recording a new passcode starts a fresh 60 s window, although the earlier one has run out.
  RSASoftTokenHelper::updateRSAPasscode(secret("87654321"));
  EXPECT_TRUE(RSASoftTokenHelper::isRSAPasscodePreviouslyUsed(secret("87654321")));
  // The store model's logoff clears it through its link.
  storeLinks().updateRSAPasscode(std::nullopt);
  // No time has passed since the passcode was found in use, so the changed answer comes from the
  // clearing. The shared instance is also left empty for whatever test runs next.
  EXPECT_FALSE(RSASoftTokenHelper::isRSAPasscodePreviouslyUsed(secret("87654321")));
  EXPECT_FALSE(RSASoftTokenHelper::previousPasscode().has_value());
  EXPECT_FALSE(info.timeStamp().has_value());
}
