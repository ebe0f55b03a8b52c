// The download task against nginx: resume by range, a server that ignores
// ranges, errors, stops on request, the free-space check and progress.
// curl -C - and md5sum are the oracles.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "documents/qz/qz_download_task.h"
#include "documents/qz/qz_utils.h"
#include "platform/main_loop.h"
#include "support/nginx.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Not a multiple of the part size, so a resume leaves an uneven rest: 3000000 - 1048576 = 1951424
// bytes.
constexpr uint64_t kFileSize = 3000000;
constexpr uint64_t kPartSize = 1048576;

// The generator's sequence is fixed by the standard, so a seed gives the same bytes on each run.
// Unpatterned content makes a piece written at the wrong offset change the digest.
std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = char(gen() & 0xff);
  return out;
}

std::string md5sum(const fs::path& file) {
  std::string out;
  EXPECT_EQ(testsupport::runCommand("md5sum '" + file.string() + "'", &out), 0) << out;
  // md5sum prints 32 hex digits and then the file name, which differs between the copies compared
  // and has to be cut off.
  return out.substr(0, 32);
}

// Every report, in order.
struct Recorder : qz::QZNetworkTaskDelegate {
  std::vector<float> progress;
  std::vector<std::string> errors;
  std::vector<bool> successes;
  // Called from inside the progress report, so a test can pause or cancel the task in the middle
  // of a transfer.
  std::function<void(qz::QZNetworkTask*, float)> onProgress;
  void networkTaskUpdatedWithProgress(qz::QZNetworkTask* t, float p) override {
    progress.push_back(p);
    if (onProgress) onProgress(t, p);
  }
  void networkTaskFinishedWithError(qz::QZNetworkTask*, const std::string& e) override { errors.push_back(e); }
  void networkTaskFinishedSuccessfully(qz::QZNetworkTask*, bool ok) override { successes.push_back(ok); }
  // Counts errors and successes together. A paused or cancelled task counts too, since it reports
  // a success value of false.
  size_t outcomes() const { return errors.size() + successes.size(); }
};

class QZDownload : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    PORTIVO_REQUIRE_PROGRAM("curl");
    PORTIVO_REQUIRE_PROGRAM("md5sum");
    content = randomBytes(kFileSize, 154);
    tmp.write("www/file.bin", content);
    port = testsupport::reservedLoopbackPort();
    const std::string www = (tmp / "www").string() + "/";
    std::ostringstream conf;
    // Logs the URI, status, Range header as received and body bytes, so tests can check what was
    // asked and what was sent. A resume from 1048576 reads: /file.bin 206 "bytes=1048576-"
    // 1951424. The locations serve the same folder slowly, without range support, or with a
    // replaced Range header.
    conf << "log_format ranges '$uri $status \"$http_range\" $body_bytes_sent';\n"
         << "server {\n  listen 127.0.0.1:" << port << ";\n  access_log " << (tmp / "access.log").string()
         << " ranges;\n  root " << www << ";\n"
         << "  location /slow/ { alias " << www << "; limit_rate 400k; limit_rate_after 0; }\n"
         << "  location /norange/ { alias " << www << "; max_ranges 0; }\n"
         << "  location = /notmodified { return 304; }\n"
         // A range other than the one asked for.
         << "  location /otherrange/ { proxy_pass http://127.0.0.1:" << port
         << "/; proxy_set_header Range \"bytes=5-\"; }\n}\n";
    ASSERT_EQ(nginx.start(tmp / "nginx", port, conf.str()), "");
    // Only the path is set. The folder is not created here, which lets a test check that a refused
    // task leaves none behind.
    dest = tmp / "docs";
  }
  void TearDown() override {
    // The server goes first, because its files and log lie in the temporary folder that the base
    // class cleans up.
    nginx.stop();
    TempDirTest::TearDown();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // total is the size the task is told to expect, not the size served. Tests pass a different
  // value to provoke a size mismatch or a lack of space.
  std::shared_ptr<qz::QZDownloadFile> record(const std::string& path, uint64_t total = kFileSize) {
    auto f = std::make_shared<qz::QZDownloadFile>();
    f->destinationFolderPath = dest.string();
    f->destinationFileName = "file.bin";
    f->qzid = "fi1";
    f->sourceURL = url(path);
    f->sourcePath = "p1";
    f->totalBytes = total;
    return f;
  }
  // Runs the task to its report.
  std::shared_ptr<qz::QZDownloadTask> run(std::shared_ptr<qz::QZDownloadFile> file, Recorder& rec) {
    auto task = qz::QZDownloadTask::initWithQZDownloadFile(std::move(file));
    // The task keeps a raw pointer to the recorder, so the recorder has to outlive the task's
    // reports.
    task->setDelegate(&rec);
    task->start();
    EXPECT_TRUE(platform::MainLoop::current().runUntil([&] { return rec.outcomes() > 0; }, 120000));
    // Runs what is still queued after the first outcome, so a second report would be recorded and
    // break the exact comparisons in the tests.
    platform::MainLoop::current().runPending();
    return task;
  }
  std::vector<std::string> accessLog() {
    // nginx writes a request's line when it finishes that request, which can be after the client
    // has the whole body, so the log is not read at once.
    nginx.settle();
    std::vector<std::string> lines;
    std::istringstream in(testsupport::TempDir::read(tmp / "access.log"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  void writePart(const std::string& bytes) { tmp.write("docs/file.bin.part", bytes); }
  // Requires reports to be spaced out: after 0.10 a report of 0.12 passes and 0.11 fails. A report
  // of 0 is exempt, as progress may fall back to the start. Fewer than two reports pass without a
  // check.
  static void expectSteps(const std::vector<float>& p) {
    for (size_t i = 1; i < p.size(); ++i)
      if (p[i] != 0.0f) { EXPECT_GT(p[i] - p[i - 1], 0.015f) << "step " << i; }
  }

  testsupport::Nginx nginx;
  uint16_t port = 0;
  std::string content;
  fs::path dest;
};

TEST_F(QZDownload, ResumesAPartialFileByRangeToTheRightDigest) {
  writePart(content.substr(0, kPartSize));
  // curl resumes a copy of the same partial file: the oracle.
  tmp.write("oracle/file.bin", content.substr(0, kPartSize));
  std::string out;
  ASSERT_EQ(testsupport::runCommand("curl -s -C - -o '" + (tmp / "oracle/file.bin").string() + "' " + url("/file.bin"), &out), 0);

  Recorder rec;
  run(record("/file.bin"), rec);
  ASSERT_EQ(rec.errors, std::vector<std::string>{});
  ASSERT_EQ(rec.successes, std::vector<bool>{true});
  EXPECT_FALSE(fs::exists(dest / "file.bin.part"));
  EXPECT_EQ(md5sum(dest / "file.bin"), md5sum(tmp / "www/file.bin"));
  EXPECT_EQ(md5sum(dest / "file.bin"), md5sum(tmp / "oracle/file.bin"));
  // The first report is the resume point, before any byte came.
  ASSERT_FALSE(rec.progress.empty());
  // The resume point is 1048576 / 3000000, about 0.35.
  EXPECT_FLOAT_EQ(rec.progress.front(), float(kPartSize) / float(kFileSize));
  auto log = accessLog();
  ASSERT_EQ(log.size(), 2u);  // curl's, then ours
  EXPECT_EQ(log[1], "/file.bin 206 \"bytes=1048576-\" " + std::to_string(kFileSize - kPartSize));
}

TEST_F(QZDownload, AServerIgnoringRangeRestartsAndAnExistingFileIsReplaced) {
  // The partial file holds bytes that are not in the source, so keeping them or appending the
  // reply to them would change the size or the digest.
  writePart(std::string(kPartSize, 'x'));
  tmp.write("docs/file.bin", "old contents");
  Recorder rec;
  run(record("/norange/file.bin"), rec);
  ASSERT_EQ(rec.errors, std::vector<std::string>{});
  ASSERT_EQ(rec.successes, std::vector<bool>{true});
  EXPECT_EQ(fs::file_size(dest / "file.bin"), kFileSize);
  EXPECT_EQ(md5sum(dest / "file.bin"), md5sum(tmp / "www/file.bin"));
  auto log = accessLog();
  ASSERT_EQ(log.size(), 1u);
  // The range was still asked for, but status 200 came with all 3000000 bytes, so the task had to
  // begin again.
  EXPECT_EQ(log[0], "/norange/file.bin 200 \"bytes=1048576-\" " + std::to_string(kFileSize));
}

TEST_F(QZDownload, FailuresKeepThePartialFileAndNeverRenameIt) {
  struct Case {
    const char* name;
    std::string path;
    uint64_t total;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing file", "/missing.bin", kFileSize, "HTTP error (404i)."},
      {"body shorter than expected", "/file.bin", kFileSize + 10,
       "File finished, but it does not have the expected size."},
      {"not modified, no body", "/notmodified", kFileSize,
       "File finished, but it does not have the expected size."},
      {"a range that does not continue the partial file", "/otherrange/file.bin", kFileSize,
       "The reply does not continue the partial file."},
      {"no space for the file", "/file.bin", UINT64_MAX / 2, "Insufficient free space"},
      {"no URL", "not a url", kFileSize, "The download link is not a valid URL."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder with a 1000-byte partial file, so nothing carries over
    // from the case before.
    fs::remove_all(dest);
    writePart(content.substr(0, 1000));
    Recorder rec;
    run(record(c.path, c.total), rec);
    // Comparing the whole list also proves that there was exactly one error report.
    EXPECT_EQ(rec.errors, std::vector<std::string>{c.error});
    EXPECT_TRUE(rec.successes.empty());
    EXPECT_FALSE(fs::exists(dest / "file.bin"));
    ASSERT_TRUE(fs::exists(dest / "file.bin.part"));
    // The error body is never written into the partial file.
    if (c.path != "/file.bin") { EXPECT_EQ(fs::file_size(dest / "file.bin.part"), 1000u); }
  }
}

TEST_F(QZDownload, PauseKeepsThePartialFileForAResumeAndCancelRemovesIt) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "pause");
    fs::remove_all(dest);
    Recorder rec;
    rec.onProgress = [&](qz::QZNetworkTask* t, float p) {
      // Acts once more than about 300000 bytes are in. At 400k a second the whole file takes about
      // seven seconds, so the stop comes well before the end.
      if (p > 0.1f) (cancel ? t->setIsCancelled(true) : t->setWasPaused(true));
    };
    run(record("/slow/file.bin"), rec);
    EXPECT_EQ(rec.successes, std::vector<bool>{false});
    EXPECT_TRUE(rec.errors.empty());
    EXPECT_FALSE(fs::exists(dest / "file.bin"));
    ASSERT_EQ(rec.progress.front(), 0.0f);  // no partial file: progress starts at 0
    expectSteps(rec.progress);
    if (cancel) {
      EXPECT_FALSE(fs::exists(dest / "file.bin.part"));
      continue;
    }
    uint64_t kept = fs::file_size(dest / "file.bin.part");
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, kFileSize);
    // A new task asks only for the rest.
    Recorder again;
    run(record("/file.bin"), again);
    ASSERT_EQ(again.successes, std::vector<bool>{true});
    EXPECT_EQ(md5sum(dest / "file.bin"), md5sum(tmp / "www/file.bin"));
    // If 409600 bytes were kept, the new task must ask for bytes=409600- and be sent the other
    // 2590400.
    EXPECT_EQ(accessLog().back(),
              "/file.bin 206 \"bytes=" + std::to_string(kept) + "-\" " + std::to_string(kFileSize - kept));
  }
}

TEST_F(QZDownload, InvalidRecordsAreRefusedWithTheirText) {
  auto noSource = record("/file.bin");
  noSource->sourcePath.reset();
  Recorder rec;
  auto task = run(noSource, rec);
  EXPECT_EQ(rec.errors, std::vector<std::string>{
                            "QZDownloadTask(start): invalid transfer object. Please check required params."});
  // The refusal comes before the destination folder is made.
  EXPECT_FALSE(fs::exists(dest));
  // A task whose delegate was cleared reports nothing at all.
  Recorder silent;
  auto quiet = qz::QZDownloadTask::initWithQZDownloadFile(record("/file.bin"));
  quiet->setDelegate(&silent);
  quiet->start();
  // Cleared right after start(), before the loop has run. The empty progress list below shows that
  // start() itself delivered no progress report either.
  quiet->setDelegate(nullptr);
  // With no delegate there is no outcome to wait for, so the task's own running state is polled.
  EXPECT_TRUE(platform::MainLoop::current().runUntil([&] { return !quiet->isRunning(); }, 120000));
  platform::MainLoop::current().runPending();
  EXPECT_EQ(silent.outcomes(), 0u);
  EXPECT_TRUE(silent.progress.empty());
}

}  // namespace
