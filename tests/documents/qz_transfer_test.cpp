// Transfer records, the task base's progress rule and the upload replies'
// readers.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include <unicode/locid.h>

#include "documents/qz/qz_upload_task.h"
#include "documents/qz/qz_user.h"
#include "platform/main_loop.h"

namespace {

// Checks the parts of the transfer code that need no server: which progress values a task passes
// on, when a record counts as valid, how a library asset becomes an upload record, and how reply
// text is read. The progress test drives a task by hand, drains the main loop and then compares
// what this delegate stored. The other tests call the functions directly, and most of their cases
// differ from a good input in one respect, so a failing case points to one rule.
struct Recorder : qz::QZNetworkTaskDelegate {
  std::vector<float> progress;
  void networkTaskUpdatedWithProgress(qz::QZNetworkTask*, float p) override { progress.push_back(p); }
  void networkTaskFinishedWithError(qz::QZNetworkTask*, const std::string&) override {}
  void networkTaskFinishedSuccessfully(qz::QZNetworkTask*, bool) override {}
};

// Steps are measured from the last value passed on, not the last one given: 0.2 is dropped after
// 0.19, yet 0.21 passes because it is 0.02 above 0.19. The second 0.5 is dropped as a fall from
// 0.7, while 0.0 passes even twice in a row and becomes the new base for 0.016.
TEST(QZTransferRecords, ProgressPassesOnlyStepsAboveTheThresholdAndZero) {
  auto task = std::make_shared<qz::QZNetworkTask>();
  Recorder rec;
  task->setDelegate(&rec);
  for (float p : {0.19f, 0.2f, 0.21f, 0.5f, 0.7f, 0.5f, 0.0f, 0.0f, 0.016f, 1.0f}) task->updateWithProgress(p);
  // Drain the loop before comparing, so that calls posted to it are counted too.
  platform::MainLoop::current().runPending();
  EXPECT_EQ(rec.progress, (std::vector<float>{0.19f, 0.21f, 0.5f, 0.7f, 0.0f, 0.0f, 0.016f, 1.0f}));
  // A zero would pass the rule, so an unchanged count of 8 shows that no delegate was called.
  // Clearing the pointer also matters at scope end, where rec is destroyed before task.
  task->setDelegate(nullptr);
  task->updateWithProgress(0.0f);
  task->finishWithSuccess(true);
  platform::MainLoop::current().runPending();
  EXPECT_EQ(rec.progress.size(), 8u);
}

TEST(QZTransferRecords, Validity) {
  auto loggedOn = qz::QZUser::user();
  loggedOn->authid = "A";
  loggedOn->subdomain = "acme";
  loggedOn->username = "ann";
  // Builds a new record on each call, so a field cleared for one case can't leak into another.
  auto download = [] {
    auto d = std::make_shared<qz::QZDownloadFile>();
    d->qzid = "fi1";
    d->sourceURL = "https://x/y";
    d->sourcePath = "p";
    d->destinationFileName = "n";
    d->destinationFolderPath = "/tmp/f";
    return d;
  };
  auto upload = [&] {
    auto u = std::make_shared<qz::QZUploadFile>();
    u->user = loggedOn;
    u->sourcePath = "/tmp";
    u->destinationFileName = "n";
    u->destinationFolderPath = "fo";
    u->destinationFolderID = "fo";
    return u;
  };
  struct Case {
    const char* name;
    std::shared_ptr<qz::QZTransferObject> record;
    bool valid;
  };
  auto noSource = download();
  noSource->sourcePath.reset();
  auto blankId = download();
  blankId->qzid = " \n";
  // Either a source link or a location is enough; here the location stands in for the link.
  auto byLocation = download();
  byLocation->sourceURL.reset();
  byLocation->location = "loc";
  auto noLink = download();
  noLink->sourceURL = " ";
  auto noUser = upload();
  noUser->user.reset();
  auto loggedOff = upload();
  // Give this record a fresh user instead of clearing fields on loggedOn, which the other uploads
  // point to as well.
  loggedOff->user = qz::QZUser::user();
  auto noFolderId = upload();
  noFolderId->destinationFolderID.reset();
  const std::vector<Case> cases = {
      {"download", download(), true},
      {"download without source path", noSource, false},
      {"download with a blank id", blankId, false},
      {"download by location", byLocation, true},
      {"download without link or location", noLink, false},
      {"upload", upload(), true},
      {"upload without user", noUser, false},
      {"upload of a user not logged on", loggedOff, false},
      {"upload without folder id", noFolderId, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The check also writes to the record: -1 counts as unset and must be replaced by a positive
    // time.
    c.record->dateCreated = -1;
    EXPECT_EQ(c.record->isValidTransferObject(), c.valid);
    // Unset times are filled, valid or not.
    EXPECT_GT(c.record->dateCreated, 0);
    EXPECT_GT(c.record->lastTimestamp, 0);
  }
}

TEST(QZTransferRecords, AssetRecordsAndTheirNames) {
  UErrorCode status = U_ZERO_ERROR;
  // The file name holds a month name, so the locale is fixed to get "Mar" on every machine.
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  std::tm when{};
  // tm_year counts from 1900 and tm_mon from 0, so 114 and 2 mean March 2014.
  when.tm_year = 114;
  when.tm_mon = 2;
  when.tm_mday = 3;
  when.tm_hour = 14;
  when.tm_min = 5;
  when.tm_sec = 9;
  // Lets mktime work out daylight saving itself, so the local hour stays 14 in the name check
  // below.
  when.tm_isdst = -1;
  qz::AssetSource::Asset photo;
  photo.size = 10;
  photo.url = "assets-library://asset/asset.JPG?id=1&ext=JPG";
  photo.type = qz::kAssetTypePhoto;
  photo.creationDate = int64_t(std::mktime(&when));
  auto user = qz::QZUser::user();
  auto f = qz::uploadFileRepresentationForAsset(photo, user, std::nullopt, "fo1", "d", false);
  ASSERT_TRUE(f);
  // The name uses a 12-hour clock: 14:05:09 becomes 02.05.09.
  EXPECT_EQ(*f->destinationFileName, "photo-03-Mar-2014.(02.05.09).JPG");
  EXPECT_EQ(*f->ALAssetExtension, "JPG");
  EXPECT_EQ(*f->sourcePath, *photo.url);
  EXPECT_EQ(*f->destinationFolderPath, "fo1");
  EXPECT_EQ(f->totalBytes, 10u);
  EXPECT_FALSE(f->shouldOverwriteOnUpload);
  EXPECT_EQ((*f->metadata)["asset_create_date"], *photo.creationDate);

  auto video = photo;
  video.type = qz::kAssetTypeVideo;
  // There is no ext parameter in this URL. The extension comes from that parameter and not from
  // ".MOV" in the path, so it is empty and the name gets no suffix.
  video.url = "assets-library://asset/asset.MOV?id=2";
  f = qz::uploadFileRepresentationForAsset(video, user, std::nullopt, "fo1", std::nullopt, true);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f->destinationFileName, "capture-03-Mar-2014.(02.05.09)");
  EXPECT_EQ(*f->ALAssetExtension, "");
  f = qz::uploadFileRepresentationForAsset(video, user, std::string("given.mov"), "fo1", std::nullopt, true);
  EXPECT_EQ(*f->destinationFileName, "given.mov");

  // Each function takes away one thing the conversion needs; the loop applies it to a fresh copy
  // of photo and expects no record.
  const std::vector<std::function<void(qz::AssetSource::Asset&)>> breaks = {
      [](auto& a) { a.size = 0; }, [](auto& a) { a.url.reset(); }, [](auto& a) { a.type.reset(); },
      [](auto& a) { a.creationDate.reset(); }, [](auto& a) { a.hasRepresentation = false; }};
  for (const auto& breakIt : breaks) {
    auto broken = photo;
    breakIt(broken);
    EXPECT_FALSE(qz::uploadFileRepresentationForAsset(broken, user, std::nullopt, "fo1", std::nullopt, true));
  }
}

// Sizes are read like C integer literals: "0x10" is 16, "010" is octal 8, and "09" fails because 9
// is no octal digit. An empty or absent size means 0. A negative value, or 2^64, is an error and
// doesn't wrap.
TEST(QZTransferRecords, AddressRepliesAndChunkReplies) {
  // A text of nullopt means no reply came at all; a size of nullopt means parsing must fail with
  // the given error.
  struct Case {
    std::optional<std::string> text;
    std::optional<uint64_t> size;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"error":false,"value":{"size":"2097152","md5":"ab","url":"u"}})", 2097152, ""},
      {R"({"error":false,"value":{"size":"0x10","md5":"ab","url":"u"}})", 16, ""},
      {R"({"error":false,"value":{"size":"010","url":"u"}})", 8, ""},
      {R"({"error":false,"value":{"size":"","url":"u"}})", 0, ""},
      {R"({"error":false,"value":{"url":"u"}})", 0, ""},
      {R"({"error":false,"value":{"size":"-1"}})", std::nullopt, "JSON parse error (01)."},
      {R"({"error":false,"value":{"size":"18446744073709551616"}})", std::nullopt, "JSON parse error (01)."},
      {R"({"error":false,"value":{"size":"0x"}})", std::nullopt, "JSON parse error (01)."},
      {R"({"error":false,"value":{"size":"09"}})", std::nullopt, "JSON parse error (01)."},
      {R"({"error":false,"value":{"size":[1]}})", std::nullopt, "JSON parse error (01)."},
      {R"({"error":true,"errorMessage":"quota"})", std::nullopt, "quota"},
      {R"({"error":false})", std::nullopt, "JSON parse error (03)."},
      {"{no", std::nullopt, "JSON parse error (02)."},
      {std::nullopt, std::nullopt, "Initial upload response was nil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)"));
    std::string error;
    auto r = qz::parseUploadAddressReply(c.text, &error);
    EXPECT_EQ(r ? std::optional<uint64_t>(r->bytesTransferred) : std::nullopt, c.size);
    EXPECT_EQ(error, c.error);
  }
  // The largest 64-bit value still parses; one more is the overflow case in the table.
  EXPECT_EQ(qz::parseUnsignedCBase("18446744073709551615"), UINT64_MAX);
  for (const char* yes : {"fi0123abcd", "box12", "fi-9"}) EXPECT_TRUE(qz::isUploadFinishedReply(yes)) << yes;
  // "file not stored" begins with "fi" like a real id, so that prefix alone must not count as
  // success.
  for (const char* no : {"false", "f", "true", "file not stored", "", "re"}) EXPECT_FALSE(qz::isUploadFinishedReply(no)) << no;
}

}  // namespace
