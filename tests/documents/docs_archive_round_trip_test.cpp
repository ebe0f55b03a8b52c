// The documents account ("List") and model files read from disk and saved
// again: whatever a file holds in each field, decoding, encoding and
// decoding gives the same record, or the file is refused as damaged. Files
// are written here by hand, field by field, with values of every type the
// format can carry; text that is not UTF-8 is read as a save writes it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "documents/model/docs_store.h"
#include "documents/model/stowbox_model.h"
#include "platform/keyed_archive.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"

namespace {

using platform::ArchiveDate;
using platform::ArchiveValue;

// An object of any class name with the given fields, as another writer
// might have left it.
class RawObject : public platform::Archivable {
 public:
  RawObject(std::string name, std::vector<std::pair<std::string, ArchiveValue>> fields)
      : name_(std::move(name)), fields_(std::move(fields)) {}
  std::string archiveClassName() const override { return name_; }
  // Writes the pairs in vector order with whatever value type each one carries, so a file can hold
  // a number under a key whose reader expects text.
  void encode(platform::KeyedArchiver& a) const override {
    for (const auto& [key, value] : fields_) a.encode(key, value);
  }

 private:
  std::string name_;
  std::vector<std::pair<std::string, ArchiveValue>> fields_;
};

// Makes the object the root of a new archive. The class name goes into the file as given, which
// lets one helper write account files, model files and objects of a class no reader knows.
std::vector<uint8_t> archiveOf(std::string name, std::vector<std::pair<std::string, ArchiveValue>> fields) {
  return platform::KeyedArchiver::archive(
      ArchiveValue(std::shared_ptr<platform::Archivable>(std::make_shared<RawObject>(name, std::move(fields)))));
}

// The bytes with the first `from` replaced by `to` (of the same length).
std::vector<uint8_t> patched(std::vector<uint8_t> bytes, const std::string& from, const std::string& to) {
  // Finds the first match anywhere in the file, keys and class names included, so a marker has to
  // be text that occurs nowhere earlier; "u5QQ" is such a marker.
  auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  EXPECT_NE(at, bytes.end()) << from;
  // Overwrites in place starting at the match. An equal length keeps every later byte at its old
  // position and the copy inside the buffer; with no match the bytes go back unchanged after the
  // failure above.
  if (at != bytes.end()) std::copy(to.begin(), to.end(), at);
  return bytes;
}

std::vector<uint8_t> foundFile(const std::string& target, const std::string& name) {
  std::string text = testsupport::TempDir::read(testsupport::sourcePath("fuzz/" + target + "/regressions/" + name));
  // Needs a file of at least one byte, since begin() + 1 must not pass end().
  return std::vector<uint8_t>(text.begin() + 1, text.end());  // the first byte picks the target's reader
}

// One string for the whole account, so that a single comparison covers five fields and a failure
// prints them together. A missing expiry becomes "none", which no number prints as, so it can't be
// mistaken for an expiry of zero.
std::string accountFields(const DocsStore& d) {
  return d.userID + "|" + d.KeyforPassword + "|" + std::to_string(d.usingSSO) + "|" + std::to_string(d.purgePending) +
         "|" + (d.samlExpiryDate ? std::to_string(*d.samlExpiryDate) : std::string("none"));
}

class DocsArchiveRoundTrip : public testsupport::TempDirTest {};

// Archives the account and decodes it again. The check is non-fatal because a fatal assertion
// can't be used in a function that returns a value; on a null pointer the failure is recorded and
// a default account comes back, so the caller still has an object to compare.
DocsStore accountAgain(const std::shared_ptr<DocsStore>& d) {
  auto again =
      DocsStore::fromArchiveBytes(platform::KeyedArchiver::archive(ArchiveValue(std::shared_ptr<platform::Archivable>(d))));
  EXPECT_NE(again, nullptr);
  return again ? *again : DocsStore();
}

TEST_F(DocsArchiveRoundTrip, TheFilesFuzzingFoundReadBackAlike) {
  // A model whose user is "u" and a byte that is not UTF-8.
  auto model = StowboxModel::fromArchiveBytes(foundFile("docs_archive_fuzz", "model_user_id_not_utf8"));
  ASSERT_NE(model, nullptr);
  // The bad byte was decoded to U+FFFD, which is EF BF BD in UTF-8, so the user has four bytes in
  // memory and the next save writes valid text.
  EXPECT_EQ(model->userModel().qzUserID, "u\xef\xbf\xbd");
  auto modelAgain = StowboxModel::fromArchiveBytes(model->archiveBytes());
  ASSERT_NE(modelAgain, nullptr);
  EXPECT_EQ(modelAgain->userModel().qzUserID, model->userModel().qzUserID);
  // An account whose password key holds bytes that are not UTF-8.
  auto account = DocsStore::fromArchiveBytes(foundFile("docs_token_fuzz", "account_password_key_not_utf8"));
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(account->userID, "u5");
  EXPECT_EQ(accountFields(accountAgain(account)), accountFields(*account));
  // A user that is one NUL is read whole and written so that it reads back.
  auto nul = DocsStore::fromArchiveBytes(foundFile("docs_token_fuzz", "account_user_id_a_nul"));
  ASSERT_NE(nul, nullptr);
  // Built with a count because the literal "\0" would convert to an empty string and hide a user
  // cut off at the NUL.
  EXPECT_EQ(nul->userID, std::string(1, '\0'));
  EXPECT_EQ(accountAgain(nul).userID, nul->userID);
}

TEST_F(DocsArchiveRoundTrip, AccountFieldsComeBackAsReadOrTheFileIsRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, ArchiveValue>> fields;
    // An empty first string means that the file is used as written.
    std::pair<std::string, std::string> patch;  // bytes replaced in the written file
    bool refused;
  };
  // The surrogate case relies on how text beyond ASCII is stored: "Zo" and U+00EB go out as
  // big-endian UTF-16, 00 5A 00 6F 00 EB. The patch turns 00 6F into D8 00, a high surrogate
  // followed by 00 EB, which is no low surrogate. Both patch strings give their length of 4, as
  // they contain NULs.
  const std::vector<Case> cases = {
      {"plain", {{"userID", "u5"}, {"KeyforPassword", "u5@example.test"}}, {}, false},
      {"empty strings", {{"userID", ""}, {"KeyforPassword", ""}}, {}, false},
      {"text beyond ASCII", {{"userID", "Zo\xC3\xAB"}, {"KeyforPassword", "\xE7\x94\xA8\xF0\x9F\x98\x80"}}, {}, false},
      {"an ASCII string with high bytes", {{"userID", "u5QQ"}}, {"u5QQ", "u5\xC8\xC8"}, false},
      {"a UTF-16 string with a lone surrogate",
       {{"userID", "Zo\xC3\xAB"}},
       {std::string("\0Z\0o", 4), std::string("\0Z\xD8\0", 4)},
       false},
      {"a NUL for a user", {{"userID", std::string(1, '\0')}, {"KeyforPassword", std::string("a\0b", 3)}}, {}, false},
      {"a number for a string", {{"userID", int64_t(5)}, {"KeyforPassword", 2.5}}, {}, false},
      {"data for a string", {{"userID", std::vector<uint8_t>{0xC8, 0xC8}}}, {}, false},
      {"no fields at all", {}, {}, false},
      {"an object of no known class for a string",
       {{"userID", ArchiveValue(std::shared_ptr<platform::Archivable>(std::make_shared<RawObject>("NoSuchClass",
                                                                                                 std::vector<std::pair<std::string, ArchiveValue>>{})))}},
       {},
       true},
      {"sign-on as numbers", {{"usingSSO", int64_t(7)}, {"purgePending", int64_t(0)}}, {}, false},
      {"sign-on as text", {{"usingSSO", "no"}}, {}, false},
      {"a purge pending", {{"userID", "u5"}, {"purgePending", true}}, {}, false},
      {"a fractional expiry", {{"samlExpiryDate", ArchiveDate{0.75}}}, {}, false},
      {"an expiry long ago", {{"samlExpiryDate", ArchiveDate{-9.9e14}}}, {}, false},
      {"an expiry out of range", {{"samlExpiryDate", ArchiveDate{1e16}}}, {}, false},
      {"an expiry that is no number", {{"samlExpiryDate", ArchiveDate{nan}}}, {}, false},
      {"an endless expiry", {{"samlExpiryDate", ArchiveDate{inf}}}, {}, false},
      {"an expiry that is no date", {{"samlExpiryDate", 1.0e9}}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = archiveOf(DocsStore::kClassName, c.fields);
    if (!c.patch.first.empty()) file = patched(file, c.patch.first, c.patch.second);
    auto first = DocsStore::fromArchiveBytes(file);
    if (c.refused) {
      EXPECT_EQ(first, nullptr);
      continue;
    }
    // Ends the whole test, not just this case, because the lines below dereference the pointer.
    ASSERT_NE(first, nullptr);
    auto again = DocsStore::fromArchiveBytes(
        platform::KeyedArchiver::archive(ArchiveValue(std::shared_ptr<platform::Archivable>(first))));
    ASSERT_NE(again, nullptr);
    // Compares the second decode with the first, not with the table's values: a number stored for
    // a string may become whatever text the reader picks, as long as saving and reading again
    // doesn't change it.
    EXPECT_EQ(accountFields(*again), accountFields(*first));
  }
}

TEST_F(DocsArchiveRoundTrip, ModelFieldsComeBackAsReadOrTheFileIsRefused) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, ArchiveValue>> user;
    std::pair<std::string, std::string> patch;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"plain", {{"qzUserID", "u7"}, {"qzUsername", "someone"}, {"qzUserFirstName", "Zo\xC3\xAB"}}, {}, false},
      {"an ASCII string with high bytes", {{"qzUserID", "u7QQ"}}, {"u7QQ", "u7\xC8\xC8"}, false},
      {"a number for the user", {{"qzUserID", int64_t(7)}}, {}, false},
      {"no user fields", {}, {}, false},
      {"an object of no known class for the user",
       {{"qzUserID", ArchiveValue(std::shared_ptr<platform::Archivable>(std::make_shared<RawObject>("NoSuchClass",
                                                                                                   std::vector<std::pair<std::string, ArchiveValue>>{})))}},
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The user fields sit in a nested object, so the root holds one key, "userModel", and both
    // class names must be ones the model's reader knows.
    auto user = std::make_shared<RawObject>("StowboxUserModel", c.user);
    std::vector<uint8_t> file =
        archiveOf("StowboxModel", {{"userModel", ArchiveValue(std::shared_ptr<platform::Archivable>(user))}});
    if (!c.patch.first.empty()) file = patched(file, c.patch.first, c.patch.second);
    auto first = StowboxModel::fromArchiveBytes(file);
    if (c.refused) {
      EXPECT_EQ(first, nullptr);
      continue;
    }
    ASSERT_NE(first, nullptr);
    auto again = StowboxModel::fromArchiveBytes(first->archiveBytes());
    ASSERT_NE(again, nullptr);
    const StowboxUserModel &a = first->userModel(), &b = again->userModel();
    EXPECT_EQ(b.qzUserID, a.qzUserID);
    EXPECT_EQ(b.qzUsername, a.qzUsername);
    EXPECT_EQ(b.qzUserFirstName, a.qzUserFirstName);
    // No case sets this field or the three below, so for them the check is that an absent value
    // stays the same after a save.
    EXPECT_EQ(b.qzUserLastName, a.qzUserLastName);
    EXPECT_EQ(b.qzSubDomain, a.qzSubDomain);
    EXPECT_EQ(b.qzHomeFolder, a.qzHomeFolder);
    EXPECT_EQ(b.qzDeviceID, a.qzDeviceID);
  }
}

}  // namespace
