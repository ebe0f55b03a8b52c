// The managed mobile app record: its archive (what plistutil makes of it),
// copies, the installed-field copy, state names, the IPC rule and what it
// asks of the platform and the single sign-on service.
#include <gtest/gtest.h>

#include <fstream>

#include "base/base64.h"
#include "platform/url_opener.h"
#include "store/store.h"
#include "mobile_app_fixture.h"
#include "support/peer.h"
#include "support/pki.h"

namespace {

using namespace storetest;

// Exercises a single app record and compares whole records through fieldsOf, which turns a record
// into key and text pairs, so one comparison covers a whole set of fields. The archive test goes
// to bytes and back, then through an outside tool; the copy tests compare the pairs of source and
// target; the launch and notification tests read what recording callbacks or the fixture's list
// collected. The flag appUpdateAvailable is not among those pairs, which is why it is checked on
// its own wherever it matters.
class MobileAppRecord : public MobileAppTest {};

TEST_F(MobileAppRecord, ArchiveRoundTripKeysAndMissingKeys) {
  auto r = filledRecord();
  r->installStateStamp = 1'700'000'123;  // a property list integer plistutil prints as it is
  auto bytes = archiveMobileAppList({r, app("second")});
  base::Error error;
  auto back = unarchiveMobileAppList(bytes, &error);
  ASSERT_TRUE(back) << error.description();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ(fieldsOf(*(*back)[0]), fieldsOf(*r));
  EXPECT_FALSE((*back)[0]->appUpdateAvailable);  // never archived
  EXPECT_EQ(fieldsOf(*(*back)[1]), fieldsOf(*app("second")));

  // The in-process round trip is checked before the outside tool is asked for, so that part does
  // not depend on plistutil being there.
  PORTIVO_REQUIRE_PROGRAM("plistutil");
  // The stream is a temporary that ends with this statement, so the file is flushed and closed
  // before plistutil opens it.
  std::ofstream(tmp / "list.archive", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                              std::streamsize(bytes.size()));
  std::string out;
  // The tool's error text is sent to the same output, so a failing run prints its reason.
  ASSERT_EQ(testsupport::runCommand("plistutil -i '" + (tmp / "list.archive").string() + "' -o '" +
                                        (tmp / "list.xml").string() + "' 2>&1",
                                    &out),
            0)
      << out;
  std::string xml = testsupport::TempDir::read(tmp / "list.xml");
  EXPECT_NE(xml.find("<string>MobileAppResource</string>"), std::string::npos);
  // The field names double as archive keys. A field written and read under the same misspelt key
  // would pass the round trip above but fails here.
  for (auto& [key, value] : fieldsOf(*r)) EXPECT_NE(xml.find("<key>" + key + "</key>"), std::string::npos) << key;
  EXPECT_EQ(xml.find("appUpdateAvailable"), std::string::npos);
  EXPECT_NE(xml.find("<integer>1700000123</integer>"), std::string::npos);

  // A record archived with no keys at all reads as absent, 0 and NO.
  struct Bare : platform::Archivable {
    // The class name is the one the reader knows, so the entry is taken for a record and each key
    // it then asks for is missing.
    std::string archiveClassName() const override { return MobileAppResource::kArchiveClassName; }
    void encode(platform::KeyedArchiver&) const override {}
  };
  auto bare = unarchiveMobileAppList(platform::KeyedArchiver::archive(
      platform::ArchiveArray{std::shared_ptr<platform::Archivable>(std::make_shared<Bare>())}));
  ASSERT_TRUE(bare && bare->size() == 1);
  // A default-built record is the yardstick: a missing key must leave the same value a new record
  // starts with.
  EXPECT_EQ(fieldsOf(*(*bare)[0]), fieldsOf(MobileAppResource()));
  EXPECT_EQ((*bare)[0]->mobileAppState, 0);

  // Not a list of records: an error, not a crash.
  EXPECT_FALSE(unarchiveMobileAppList(platform::KeyedArchiver::archive(platform::ArchiveArray{"text"}), &error));
  // Three bytes are no archive at all, while the array before is a valid archive with a string
  // where a record belongs. Both must give an empty result.
  EXPECT_FALSE(unarchiveMobileAppList(std::vector<uint8_t>{1, 2, 3}, &error));
}

TEST_F(MobileAppRecord, CopyRules) {
  auto source = filledRecord("src");
  // An absent value has to replace the target's own, not be skipped; the "none" expected below
  // proves it. The short strings after it are easy to tell from the filled values.
  source->pngIconData.reset();
  source->installedAppUrl = "u";
  source->installedAppArchiveName = "n";
  source->installedAppWebPort = "p";

  // Four flags are the target's own; the rest follows the source, absent
  // values included.
  const std::vector<std::string> own = {"isSecretStored", "isKeyCreated", "installedInitialKeyExCompleted"};
  struct Case {
    const char* what;
    bool targetFlags;
  };
  // Both flag values are needed. With clear flags, a copy that wrongly resets them would still
  // look right; the second case catches it.
  for (Case c : {Case{"copy onto a fresh record", false}, Case{"copy onto a record with the flags set", true}}) {
    SCOPED_TRACE(c.what);
    auto target = filledRecord("dst");
    target->isSecretStored = target->isKeyCreated = target->installedInitialKeyExCompleted = c.targetFlags;
    target->appUpdateAvailable = c.targetFlags;
    source->copyToMobileAppResource(target.get());
    auto want = fieldsOf(*source), got = fieldsOf(*target);
    // The three keys are checked and then taken out of both maps, so what is left must be equal as
    // a whole.
    for (auto& key : own) {
      EXPECT_EQ(got[key], c.targetFlags ? "YES" : "NO") << key;
      want.erase(key);
      got.erase(key);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(got["pngIconData"], "none");
    EXPECT_EQ(got["installedAppUrl"], "'u'");
    EXPECT_EQ(got["installedAppArchiveName"], "'n'");
    EXPECT_EQ(got["installedAppWebPort"], "'p'");
    EXPECT_EQ(target->appUpdateAvailable, c.targetFlags);
  }

  // A whole copy does not take over the four flags either: they are clear, as on a fresh record.
  auto copy = source->copy();
  EXPECT_NE(copy.get(), source.get());
  EXPECT_FALSE(copy->isKeyCreated);
  EXPECT_FALSE(copy->isSecretStored);
  EXPECT_FALSE(copy->installedInitialKeyExCompleted);
  EXPECT_FALSE(copy->appUpdateAvailable);
  EXPECT_EQ(copy->appID, source->appID);
  source->copyToMobileAppResource(nullptr);  // ignored
}

TEST_F(MobileAppRecord, InstalledFieldCopy) {
  struct Case {
    const char* appStoreUrl;  // nullptr: absent
    const char* wantInstalledAppStoreUrl;
  };
  // An empty store URL acts like an absent one: the installed URL already there stays. A URL with
  // text replaces it.
  for (Case c : {Case{"https://apps.example/x", "'https://apps.example/x'"}, Case{"", "'installedAppStoreUrl-a'"},
                 Case{nullptr, "'installedAppStoreUrl-a'"}}) {
    SCOPED_TRACE(c.appStoreUrl ? c.appStoreUrl : "(absent)");
    auto r = filledRecord();
    if (c.appStoreUrl) {
      r->appStoreUrl = c.appStoreUrl;
    } else {
      r->appStoreUrl.reset();
    }
    // Absent here to show the contrast with the store URL: for this field the absence itself is
    // copied, and the installed twin ends as "none".
    r->appWebSubDir.reset();
    auto before = fieldsOf(*r);
    r->copyEnumerationFieldsToInstalledFields();
    auto after = fieldsOf(*r);
    for (auto& [key, value] : after) {
      // Each installed key leads to its plain twin by name: "installedAppWebPort" loses nine
      // characters, "AppWebPort" gets a small first letter, and "appWebPort" is looked up. A key
      // without a twin makes at() throw and fails the test.
      if (key.rfind("installed", 0) != 0) continue;
      std::string stem = key.substr(9);
      stem[0] = char(std::tolower(stem[0]));
      if (stem == "appStoreUrl") {
        EXPECT_EQ(value, c.wantInstalledAppStoreUrl);
      } else {
        // Compared with the values from before the call because the call empties timestamp. Its
        // old text must reach installedTimestamp first, so the order inside the method matters.
        EXPECT_EQ(value, before.at(stem)) << key;
      }
    }
    EXPECT_EQ(after["installedAppWebSubDir"], "none");
    EXPECT_EQ(after["timestamp"], "''");
    EXPECT_EQ(after["installedTimestamp"], "'timestamp-a'");
    EXPECT_FALSE(r->appUpdateAvailable);
  }
}

TEST_F(MobileAppRecord, SupportsIPC) {
  using T = std::optional<std::string>;
  struct Case {
    T installedToolsVersion, toolsVersion, installedPublicKey;
    bool want;
  };
  // Two ways lead to yes: an installed tools version whose toolsVersion does not say null, or a
  // non-empty installed key that does not contain null. Letter case does not count, so "NuLl" and
  // "key-NULL" both fail, while "(null)" with "KEY" still passes through the key. An absent
  // toolsVersion does no harm.
  const Case cases[] = {
      {"1.2", "1.3", std::nullopt, true},  {"1.2", std::nullopt, std::nullopt, true},
      {"1.2", "NuLl", std::nullopt, false}, {"1.2", "(null)", "KEY", true},
      {"", "1.3", "KEY", true},             {std::nullopt, std::nullopt, "key-NULL", false},
      {std::nullopt, "1.3", "", false},     {std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (auto& c : cases) {
    MobileAppResource r;
    r.installedToolsVersion = c.installedToolsVersion;
    r.toolsVersion = c.toolsVersion;
    r.installedPublicKey = c.installedPublicKey;
    EXPECT_EQ(r.supportsIPC(), c.want) << c.installedToolsVersion.value_or("-") << " " << c.toolsVersion.value_or("-")
                                        << " " << c.installedPublicKey.value_or("-");
  }
}

TEST_F(MobileAppRecord, StateNames) {
  struct Case {
    int32_t state;
    const char* name;
  };
  // The named states run from -1 to 18, so the table tries both ends and the number just past
  // each. The smallest integer checks that a far-off state gets the fallback text too.
  const Case cases[] = {
      {-2, "unknown mobile app state"},
      {-1, "MOBILE_APP_STATE_UNSUBSCRIBED"},
      {0, "MOBILE_APP_STATE_SUBSCRIBED"},
      {3, "MOBILE_APP_STATE_DOWNLOADING"},
      {7, "MOBILE_APP_STATE_INSTALLING"},
      {10, "MOBILE_APP_STATE_UPDATE_DOWNLOAD_PAUSED"},
      {17, "MOBILE_APP_STATE_UPDATE_INSTALLED"},
      {18, "MOBILE_APP_STATE_AVAILABLE"},
      {19, "unknown mobile app state"},
      {INT32_MIN, "unknown mobile app state"},
  };
  for (auto& c : cases) EXPECT_EQ(MobileAppResource::stateToString(c.state), c.name) << c.state;
}

TEST_F(MobileAppRecord, PlatformInstalledIconAndNotification) {
  auto r = app("id1");
  EXPECT_FALSE(r->isInstalled());  // no scheme
  r->urlScheme = "orvapp-test";
  // Having a scheme is not enough: the answer turns to yes once the platform has a handler
  // registered for it.
  EXPECT_FALSE(r->isInstalled());
  platform::UrlOpener::shared().registerScheme("orvapp-test", [](const std::string&) { return true; });
  EXPECT_TRUE(r->isInstalled());
  // The opener is shared by the process, so a scheme left in it would make the app look installed
  // to later tests.
  platform::UrlOpener::shared().unregisterScheme("orvapp-test");

  EXPECT_FALSE(r->icon());
  platform::Image img(3, 2);
  // One changed pixel shows that the picture itself survives encoding and decoding, not just that
  // some image comes back.
  img.pixel(1, 1)[0] = 200;
  r->pngIconData = img.encodePng();
  auto icon = r->icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 3);
  EXPECT_EQ(icon->pixel(1, 1)[0], 200);
  r->pngIconData = std::vector<uint8_t>{1, 2, 3};
  EXPECT_FALSE(r->icon());

  auto copy = r->copy();
  copy->updateViewControllerWithNotification(MobileAppResource::kViewControllerUpdate);
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0], copy);
  // A record no shared_ptr owns cannot be the object: logged, nothing sent.
  MobileAppResource loose;
  loose.updateViewControllerWithNotification(MobileAppResource::kViewControllerUpdate);
  EXPECT_EQ(notified.size(), 1u);
}

TEST_F(MobileAppRecord, LaunchThroughSingleSignOn) {
  std::vector<std::string> launches;
  // Both links become recorders, so the path a launch takes and its arguments end up as one line
  // of text each, compared in order at the end.
  storeLinks().sendAppLaunch = [&](const std::string& scheme) { launches.push_back("launch " + scheme); };
  storeLinks().sendInitialAppLaunch = [&](const std::string& scheme, const std::optional<std::string>& store,
                                          const std::optional<std::string>& key) {
    launches.push_back("initial " + scheme + " " + store.value_or("-") + " " + key.value_or("-"));
  };
  auto s = add("Offering", "https://offer.example");
  auto r = app("id1", MOBILE_APP_STATE_AVAILABLE, s->storeUUID);
  r->urlScheme = "orvapp";
  r->launch();  // first launch: carries the store's key
  EXPECT_TRUE(r->initialKeyExCompleted);
  // The first launch marked the key exchange as completed, which turns this one into a plain
  // launch.
  r->launch();
  auto ipc = app("id2", MOBILE_APP_STATE_AVAILABLE, "not-listed");
  ipc->urlScheme = "ipcapp";
  // The installed key makes supportsIPC answer yes, so a plain launch goes out although the
  // record's store is not in the list.
  ipc->installedPublicKey = "KEY";
  ipc->launch();
  auto lost = app("id3", MOBILE_APP_STATE_AVAILABLE, "not-listed");
  lost->urlScheme = "lost";
  // With neither a key nor a listed store the initial launch still goes out, carrying the record's
  // store identifier but no pasteboard key.
  lost->launch();
  app("id4")->launch();  // no scheme: nothing
  EXPECT_EQ(launches, (std::vector<std::string>{"initial orvapp " + s->storeUUID + " " + s->pasteboardKey,
                                                "launch orvapp", "launch ipcapp", "initial lost not-listed -"}));
}

TEST_F(MobileAppRecord, DescriptionDecodesPoliciesAndLeavesOutTheTicket) {
  auto r = filledRecord();
  std::string policy = "<policies><p name=\"x\"/></policies>";
  r->policies = base::base64Encode(std::vector<uint8_t>(policy.begin(), policy.end()));
  r->staTicket = "SECRET-TICKET-1234";
  std::string d = r->description();
  EXPECT_NE(d.find("policies: " + policy + "\n"), std::string::npos) << d;
  // The second policy field keeps its filled text, which does not decode, so the description shows
  // a placeholder in its place.
  EXPECT_NE(d.find("installedPolicies: (not Base64)\n"), std::string::npos) << d;
  EXPECT_NE(d.find("appID: appID-a\n"), std::string::npos);
  // Both the value and the field's name must be missing, so not even an empty ticket line may
  // appear.
  EXPECT_EQ(d.find("SECRET-TICKET"), std::string::npos);
  EXPECT_EQ(d.find("staTicket"), std::string::npos);
}

}  // namespace
