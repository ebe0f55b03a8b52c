// The upload task against tools/fileshare, which checks every chunk's MD5
// and the whole file's with python's hashlib before it answers.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "documents/qz/qz_upload_task.h"
#include "platform/main_loop.h"
#include "qz_fixture.h"
#include "support/pki.h"

namespace {

namespace fs = std::filesystem;

// Runs whole uploads against a live local service and judges them by what the delegate heard, what
// the service logged and which files are left on disk. A test calls serve() first, since record()
// needs the user made there, then writes a source with record() and drives the task on the main
// loop. The request log grows across uploads, so a test that looks at one upload notes the log's
// size beforehand and reads from that mark. Reusing a record carries its resume state into the
// next upload, while a new record starts without it.
std::string randomBytes(size_t n, uint32_t seed) {
  // A fixed seed gives the same bytes on every run, and different seeds keep the files of one test
  // apart.
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = char(gen() & 0xff);
  return out;
}

// Uses the system's md5sum, so the expected digest doesn't come from the code under test. Its
// output starts with the 32 hex digits, followed by the file name.
std::string md5sum(const fs::path& file) {
  std::string out;
  EXPECT_EQ(testsupport::runCommand("md5sum '" + file.string() + "'", &out), 0) << out;
  return out.substr(0, 32);
}

struct Recorder : qz::QZNetworkTaskDelegate {
  std::vector<float> progress;
  std::vector<std::string> errors;
  std::vector<bool> successes;
  // Lets a test act on the task in the middle of an upload, for example to pause it. It may stay
  // empty.
  std::function<void(qz::QZNetworkTask*, float)> onProgress;
  void networkTaskUpdatedWithProgress(qz::QZNetworkTask* t, float p) override {
    progress.push_back(p);
    if (onProgress) onProgress(t, p);
  }
  void networkTaskFinishedWithError(qz::QZNetworkTask*, const std::string& e) override { errors.push_back(e); }
  void networkTaskFinishedSuccessfully(qz::QZNetworkTask*, bool ok) override { successes.push_back(ok); }
  // Counts errors and successes together, so waiting for one outcome ends on failure as well as on
  // success.
  size_t outcomes() const { return errors.size() + successes.size(); }
};

class QZUpload : public qztest::QZServiceTest {
 protected:
  void SetUp() override {
    QZServiceTest::SetUp();
    PORTIVO_REQUIRE_PROGRAM("md5sum");
    qz::QZAPIFramework::sharedFramework().parameterLocationSetting = 1;
  }
  void TearDown() override {
    // The framework object is shared by the whole process, so the setting would otherwise carry
    // over into tests that run later.
    qz::QZAPIFramework::sharedFramework().parameterLocationSetting = 0;
    QZServiceTest::TearDown();
  }
  // The service with these settings, and a user it knows.
  void serve(std::vector<std::string> settings) {
    // Does nothing if the folder is there already, which matters because some tests call serve()
    // several times. Files stored earlier stay in place.
    fs::create_directories(tmp / "stored");
    settings.push_back("uploaddir=" + (tmp / "stored").string());
    testsupport::FileShareOptions o;
    o.settings = std::move(settings);
    startService(o);
    user = loggedOnUser();
    // One request made as this user before the test proper; a problem with the service or the
    // logon shows up here and not as a failed upload.
    auto warm = std::make_shared<qztest::OpRequest>("ping");
    warm->user = user;
    auto r = run(warm);
    ASSERT_FALSE(r.error) << r.reason();
  }
  std::shared_ptr<qz::QZUploadFile> record(const std::string& name, const std::string& bytes) {
    tmp.write("src/" + name, bytes);
    auto f = std::make_shared<qz::QZUploadFile>();
    f->user = user;
    // The folder and the file name are kept in separate fields for a plain file; an asset has its
    // URL in sourcePath instead.
    f->sourcePath = (tmp / "src").string();
    f->sourceFilename = name;
    f->destinationFileName = name;
    f->destinationFolderID = "fo1";
    f->destinationFolderPath = "fo1";
    // The outer blanks and the "&" are deliberate: the header must arrive trimmed and
    // percent-encoded, as the first test checks.
    f->details = "  first draft & notes ";
    f->totalBytes = bytes.size();
    return f;
  }
  void upload(std::shared_ptr<qz::QZUploadFile> file, Recorder& rec) {
    auto task = qz::QZUploadTask::initWithQZUploadFile(std::move(file));
    task->setDelegate(&rec);
    task->start();
    EXPECT_TRUE(platform::MainLoop::current().runUntil([&] { return rec.outcomes() > 0; }, 120000));
    // Run what is still queued after the first outcome, so that a second one would be caught by
    // the count below.
    platform::MainLoop::current().runPending();
    EXPECT_EQ(rec.outcomes(), 1u);
  }
  // Here from is an index into the whole log, not into the matching entries, so a size of
  // requestLog() taken earlier can be passed as it is.
  std::vector<nlohmann::json> logged(const std::string& path, size_t from = 0) {
    std::vector<nlohmann::json> out;
    auto log = service.requestLog();
    for (size_t i = from; i < log.size(); ++i)
      if (log[i].value("path", "") == path) out.push_back(log[i]);
    return out;
  }
  // Body lengths in the order the service logged them, which shows both how a file was cut up and
  // where a resumed upload began.
  std::vector<uint64_t> chunkSizes(size_t from = 0) {
    std::vector<uint64_t> out;
    for (const auto& e : logged("/rest/upload.aspx", from)) out.push_back(e.value("bodylen", 0u));
    return out;
  }
  std::shared_ptr<qz::QZUser> user;
};

TEST_F(QZUpload, FiveMillionBytesGoInThreeChunksWithTheirDigests) {
  serve({});
  std::string bytes = randomBytes(5000000, 7);
  Recorder rec;
  upload(record("report.upload", bytes), rec);
  ASSERT_EQ(rec.errors, std::vector<std::string>{});
  ASSERT_EQ(rec.successes, std::vector<bool>{true});
  // Chunks hold 2,097,152 bytes and the last takes the remainder: 5,000,000 - 2 * 2,097,152 =
  // 805,696.
  EXPECT_EQ(chunkSizes(), (std::vector<uint64_t>{2097152, 2097152, 805696}));
  auto chunks = logged("/rest/upload.aspx");
  for (size_t i = 0; i < chunks.size(); ++i) {
    const auto& h = chunks[i]["headers"];
    // The digest sent with a chunk must equal the one the service logged for the body it received.
    EXPECT_EQ(h.value("hash", ""), chunks[i].value("bodymd5", ""));
    EXPECT_EQ(h.value("raw", ""), "1");
    bool last = i + 1 == chunks.size();
    // Fields about the whole file go with the final chunk only; the check fails if one appears
    // early or is absent at the end.
    for (const char* k : {"filesize", "filehash", "finish", "isbatchlast", "details"}) EXPECT_EQ(h.contains(k), last) << k;
    // The authid goes as a header field only.
    EXPECT_EQ(chunks[i].value("query", "").find("authid"), std::string::npos);
  }
  const auto& last = chunks.back()["headers"];
  EXPECT_EQ(last.value("filesize", ""), "5000000");
  EXPECT_EQ(last.value("details", ""), "first%20draft%20%26%20notes");
  EXPECT_EQ(md5sum(tmp / "stored/report.upload"), last.value("filehash", ""));
  // A ".upload" source goes once the service has the file.
  EXPECT_FALSE(fs::exists(tmp / "src/report.upload"));
  auto address = logged("/rest/file.aspx");
  ASSERT_EQ(address.size(), 1u);
  EXPECT_EQ(address[0]["headers"].value("filesize", ""), "5000000");
  EXPECT_EQ(address[0]["headers"].value("resume", ""), "true");
  EXPECT_FALSE(address[0]["headers"].contains("restart"));
  ASSERT_FALSE(rec.progress.empty());
  EXPECT_EQ(rec.progress.front(), 0.0f);
  EXPECT_EQ(rec.progress.back(), 1.0f);
}

// Both files need three chunks (4,500,000 leaves 305,696 after two, 4,300,000 leaves 105,696), so
// their requests can interleave. Digest state shared between tasks would then mix the two files.
TEST_F(QZUpload, TwoUploadsAtOnceKeepTheirOwnDigests) {
  serve({});
  Recorder one, two;
  auto first = qz::QZUploadTask::initWithQZUploadFile(record("one.bin", randomBytes(4500000, 21)));
  auto second = qz::QZUploadTask::initWithQZUploadFile(record("two.bin", randomBytes(4300000, 22)));
  first->setDelegate(&one);
  second->setDelegate(&two);
  // Start both before the loop runs; upload() would wait for the first to finish before the second
  // began.
  first->start();
  second->start();
  ASSERT_TRUE(platform::MainLoop::current().runUntil([&] { return one.outcomes() && two.outcomes(); }, 120000));
  EXPECT_EQ(one.successes, std::vector<bool>{true});
  EXPECT_EQ(two.successes, std::vector<bool>{true});
  EXPECT_EQ(md5sum(tmp / "stored/one.bin"), md5sum(tmp / "src/one.bin"));
  EXPECT_EQ(md5sum(tmp / "stored/two.bin"), md5sum(tmp / "src/two.bin"));
}

TEST_F(QZUpload, AfterABreakOnlyTheRestIsSentAndAChangedPrefixRestarts) {
  // The service fails the 2nd and the 6th chunk it is sent.
  serve({"breakchunk=2,6"});
  // The count of chunks runs on across uploads: a.bin sends 1 and fails on 2, its rest goes as 3
  // and 4, then b.upload sends 5 and fails on 6.
  std::string a = randomBytes(5000000, 11);
  auto recA = record("a.bin", a);
  Recorder first;
  upload(recA, first);
  EXPECT_EQ(first.errors, std::vector<std::string>{"Http error (500i)."});
  // Only the chunk the service accepted is counted, and this is where the next upload of the same
  // record resumes.
  EXPECT_EQ(recA->bytesUploaded, 2097152u);
  size_t mark = service.requestLog().size();
  Recorder second;
  upload(recA, second);
  ASSERT_EQ(second.successes, std::vector<bool>{true});
  EXPECT_EQ(chunkSizes(mark), (std::vector<uint64_t>{2097152, 805696}));
  EXPECT_EQ(second.progress.front(), 0.0f);
  EXPECT_GE(second.progress.size(), 2u);
  // After the opening 0, progress jumps to the part already stored, 2,097,152 / 5,000,000 or about
  // 0.42, instead of climbing from nothing.
  EXPECT_FLOAT_EQ(second.progress[1], 2097152.0f / 5000000.0f);
  EXPECT_EQ(md5sum(tmp / "stored/a.bin"), md5sum(tmp / "src/a.bin"));
  EXPECT_TRUE(fs::exists(tmp / "src/a.bin"));  // not a ".upload" source

  std::string b = randomBytes(5000000, 12);
  auto recB = record("b.upload", b);
  Recorder third;
  upload(recB, third);
  EXPECT_EQ(third.errors, std::vector<std::string>{"Http error (500i)."});
  EXPECT_TRUE(fs::exists(tmp / "src/b.upload"));  // a failed upload keeps its source
  // Flips one bit inside the first chunk, which the service already holds. The size stays the
  // same, so only the digest of the stored prefix can reveal the change.
  b[10] ^= 1;
  tmp.write("src/b.upload", b);
  mark = service.requestLog().size();
  Recorder fourth;
  upload(recB, fourth);
  ASSERT_EQ(fourth.successes, std::vector<bool>{true});
  auto address = logged("/rest/file.aspx", mark);
  // The first request learns what the service holds; as that no longer matches the file, a second
  // one asks to restart, and all three chunks are sent again.
  ASSERT_EQ(address.size(), 2u);
  EXPECT_FALSE(address[0]["headers"].contains("restart"));
  EXPECT_EQ(address[1]["headers"].value("restart", ""), "true");
  EXPECT_EQ(chunkSizes(mark), (std::vector<uint64_t>{2097152, 2097152, 805696}));
  std::string stored = testsupport::TempDir::read(tmp / "stored/b.upload");
  // Compared as a plain bool, so a mismatch doesn't print two strings of 5,000,000 bytes.
  EXPECT_TRUE(stored == b);
  EXPECT_FALSE(fs::exists(tmp / "src/b.upload"));
}

TEST_F(QZUpload, PauseKeepsTheSourceAndItsResumePointCancelRemovesAnUploadSource) {
  serve({});
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "pause");
    // Both rounds use the same service, so the second must skip the log entries of the first.
    size_t mark = service.requestLog().size();
    // A separate name for each round keeps the second from resuming on bytes stored by the first.
    auto f = record(cancel ? "x.upload" : "y.upload", randomBytes(5000000, 31));
    Recorder rec;
    rec.onProgress = [&](qz::QZNetworkTask* t, float p) {
      // The opening 0 doesn't trigger this; the value after the first chunk, about 0.42, does. The
      // task therefore stops with one chunk sent and 2,097,152 bytes counted.
      if (p > 0.1f) (cancel ? t->setIsCancelled(true) : t->setWasPaused(true));
    };
    upload(f, rec);
    // Pausing and cancelling are both reported as a finish with false, not as an error.
    EXPECT_EQ(rec.successes, std::vector<bool>{false});
    EXPECT_EQ(chunkSizes(mark), std::vector<uint64_t>{2097152});
    EXPECT_EQ(f->bytesUploaded, 2097152u);
    EXPECT_EQ(fs::exists(tmp / ("src/" + *f->sourceFilename)), !cancel);
  }
}

// An HTTP reply to the last chunk isn't enough; its text must say that the file was stored.
// "rejected" is quoted in the error, while the other two replies share a fixed message.
TEST_F(QZUpload, RepliesThatAreNoSuccessFail) {
  struct Case {
    const char* reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"false", "File chunk was sent, but the server replied with error or \"re\"."},
      {"file not stored", "File chunk was sent, but the server replied with error or \"re\"."},
      {"rejected", "File chunk was sent, but the server replied with \"rejected\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    serve({std::string("lastreply=") + c.reply});
    Recorder rec;
    // With 1000 bytes the first chunk is also the last, so the configured reply answers it
    // directly.
    upload(record("c.upload", randomBytes(1000, 3)), rec);
    EXPECT_EQ(rec.errors, std::vector<std::string>{c.error});
    EXPECT_TRUE(rec.successes.empty());
    EXPECT_TRUE(fs::exists(tmp / "src/c.upload"));
  }
}

TEST_F(QZUpload, WholeOrEmptyFilesNeedNoChunkAndAddressesElsewhereAreRefused) {
  serve({});
  Recorder empty;
  // With nothing to send, the upload finishes after the address step, and success is still
  // reported once.
  upload(record("empty.upload", ""), empty);
  EXPECT_EQ(empty.successes, std::vector<bool>{true});
  EXPECT_TRUE(chunkSizes().empty());

  // The service already holds all 2,097,152 bytes with their digest.
  std::string whole = randomBytes(2097152, 5);
  Recorder once;
  upload(record("w.bin", whole), once);
  ASSERT_EQ(once.successes, std::vector<bool>{true});
  EXPECT_EQ(chunkSizes().size(), 1u);  // exactly one chunk, and it was the last
  size_t mark = service.requestLog().size();
  Recorder again;
  // A new record with no resume state of its own: what the service reports about the stored file
  // is enough to finish without a chunk.
  upload(record("w.bin", whole), again);
  EXPECT_EQ(again.successes, std::vector<bool>{true});
  EXPECT_TRUE(chunkSizes(mark).empty());

  // A chunk address off the service's domain would get the authid.
  serve({"uploadurl=https://elsewhere.test/up?x=1"});
  Recorder refused;
  upload(record("r.bin", "abc"), refused);
  EXPECT_EQ(refused.errors, std::vector<std::string>{"The service gave an upload address outside its domain."});
  // A negative number, 2^64 (one past the largest 64-bit value) and digits followed by letters:
  // each must end the upload rather than be taken as a resume point.
  for (const char* bad : {"-1", "18446744073709551616", "12abc"}) {
    SCOPED_TRACE(bad);
    serve({std::string("uploadsize=") + bad});
    Recorder r;
    upload(record("s.bin", "abc"), r);
    EXPECT_EQ(r.errors, std::vector<std::string>{"JSON parse error (01)."});
  }
}

// The cases follow the order of the checks: a record at all, its required fields, the source file,
// the asset's metadata, and then the asset itself. Each one passes the checks before its own.
TEST_F(QZUpload, RecordsThatCannotStartAreRefusedBeforeAnyRequest) {
  serve({});
  auto noFolder = record("a.bin", "abc");
  // A blank id counts as missing, just like an unset one.
  noFolder->destinationFolderID = " ";
  auto missing = record("b.bin", "abc");
  missing->sourceFilename = "not-there.bin";
  auto noMetadata = record("c.bin", "abc");
  // An asset URL as source sends the task down the asset path, so the c.bin that record() wrote to
  // disk isn't used.
  noMetadata->sourcePath = noMetadata->sourceFilename = qz::FolderAssetSource::urlForFile("c.bin");
  auto noLibrary = record("d.bin", "abc");
  noLibrary->sourcePath = noLibrary->sourceFilename = qz::FolderAssetSource::urlForFile("d.bin");
  // With a date present the metadata check passes, and the upload fails at the next step because
  // upload() hands the task no asset source.
  noLibrary->metadata = nlohmann::json{{"asset_create_date", 1}};
  struct Case {
    std::shared_ptr<qz::QZUploadFile> file;
    std::string error;
  };
  const std::vector<Case> cases = {
      {nullptr, "QZUploadTask(start): transfer object == nil."},
      {noFolder, "QZUploadTask(start): invalid transfer object. Please check required params."},
      {missing, "File is missing."},
      {noMetadata, "Missing asset metadata"},
      {noLibrary, "Cannot get ALAsset"},
  };
  // Taken after serve(), whose own ping may be in the log already; an equal size at the end means
  // that no case sent a request.
  size_t before = service.requestLog().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Recorder rec;
    upload(c.file, rec);
    EXPECT_EQ(rec.errors, std::vector<std::string>{c.error});
  }
  EXPECT_EQ(service.requestLog().size(), before);
}

TEST_F(QZUpload, AnAssetIsSentFromItsSource) {
  serve({});
  tmp.write("assets/IMG_1.JPG", randomBytes(300000, 9));
  auto assets = std::make_shared<qz::FolderAssetSource>((tmp / "assets").string());
  auto asset = assets->assetForURL(qz::FolderAssetSource::urlForFile("IMG_1.JPG"));
  ASSERT_TRUE(asset);
  auto f = qz::uploadFileRepresentationForAsset(*asset, user, std::nullopt, "fo1", std::nullopt, true);
  ASSERT_TRUE(f);
  Recorder rec;
  // Started by hand because upload() has no way to pass the asset source.
  auto task = qz::QZUploadTask::initWithQZUploadFile(f, assets);
  task->setDelegate(&rec);
  task->start();
  ASSERT_TRUE(platform::MainLoop::current().runUntil([&] { return rec.outcomes() > 0; }, 120000));
  ASSERT_EQ(rec.successes, std::vector<bool>{true}) << (rec.errors.empty() ? "" : rec.errors[0]);
  EXPECT_EQ(md5sum(tmp / ("stored/" + *f->destinationFileName)), md5sum(tmp / "assets/IMG_1.JPG"));
  // An asset belongs to the library, so a successful upload must leave it in place.
  EXPECT_TRUE(fs::exists(tmp / "assets/IMG_1.JPG"));

  // A stored date one second off the library's ends the upload.
  f->metadata = nlohmann::json{{"asset_create_date", *asset->creationDate + 1}};
  Recorder off;
  // Same record and library as before; only the stored date differs, so the error can come from
  // nothing but the date comparison.
  task = qz::QZUploadTask::initWithQZUploadFile(f, assets);
  task->setDelegate(&off);
  task->start();
  ASSERT_TRUE(platform::MainLoop::current().runUntil([&] { return off.outcomes() > 0; }, 120000));
  EXPECT_EQ(off.errors, std::vector<std::string>{"Stored asset date does not match found asset date"});
}

}  // namespace
