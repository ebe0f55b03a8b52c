/*
 * Runs a download as two cooperating sides: network events arrive on the loop that called start(),
 * while file work goes to a serial writer queue. start() checks the record, opens the part file
 * and sends the request. onResponse, onData and onComplete then hand truncating, appending and
 * finishing to the queue, so a closing step runs after the chunks queued before it. The stopped
 * flag belongs to the event side; the descriptor belongs to the writer once the exchange runs.
 */
#include "documents/qz/qz_download_task.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "documents/qz/qz_utils.h"
#include "platform/main_loop.h"
#include "platform/serial_queue.h"
#include "platform/url_loading.h"

namespace qz {

namespace {

constexpr uint32_t kIdleTimeoutMs = 20000;

// An unknown total of 0 gives 0 and avoids a division by zero; 250 of 1000 gives 0.25.
float fraction(uint64_t done, uint64_t total) { return total ? float(done) / float(total) : 0.0f; }

// "bytes START-END/TOTAL": START, or nullopt.
std::optional<uint64_t> rangeStart(const std::string& value) {
  unsigned long long start = 0, end = 0;
  if (std::sscanf(value.c_str(), " bytes %llu-%llu", &start, &end) != 2 || end < start) return std::nullopt;
  return uint64_t(start);
}

}  // namespace

struct QZDownloadTask::Private {
  // Deliveries of the session may still be queued when the task goes: they
  // reach this holder, which outlives them and finds the task gone.
  struct Events : platform::UrlSessionDelegate {
    // Weak, because the task owns this holder through p_; a strong pointer would form a cycle and
    // the task would never be destroyed.
    std::weak_ptr<QZNetworkTask> owner;
    QZDownloadTask* task() {
      auto t = owner.lock();
      return t ? static_cast<QZDownloadTask*>(t.get()) : nullptr;
    }
    void didReceiveResponse(platform::UrlTask&, const platform::UrlResponse& r) override {
      // The locked pointer keeps the task alive until the handler returns, even if the handler
      // drops the last other reference.
      auto keep = owner.lock();
      if (keep) static_cast<QZDownloadTask*>(keep.get())->onResponse(r.statusCode, r.header("content-range").value_or(""));
    }
    void didReceiveData(platform::UrlTask&, const std::vector<uint8_t>& data) override {
      auto keep = owner.lock();
      if (keep) static_cast<QZDownloadTask*>(keep.get())->onData(data);
    }
    void didComplete(platform::UrlTask&, const std::optional<base::Error>& error) override {
      auto keep = owner.lock();
      if (keep) static_cast<QZDownloadTask*>(keep.get())->onComplete(error.has_value());
    }
  };

  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::unique_ptr<platform::UrlSession> session;
  std::shared_ptr<platform::UrlTask> connection;
  std::unique_ptr<platform::SerialQueue> writer;
  int fd = -1;                 // the writer queue's once the download runs
  bool spaceReported = false;  // the free-space check gave the only outcome
  bool stopped = false;        // main thread: later events of the exchange are ignored
  // Offset the request asked for, 0 for the whole file. It is kept apart from bytesDownloaded,
  // which the writer queue changes while replies are being checked.
  uint64_t requestedFrom = 0;
};

QZDownloadTask::QZDownloadTask() : p_(std::make_unique<Private>()) {}

std::shared_ptr<QZDownloadTask> QZDownloadTask::initWithQZDownloadFile(std::shared_ptr<QZDownloadFile> file) {
  // The constructor is private, so std::make_shared cannot reach it. The owner link is set
  // afterwards because a weak_ptr needs an existing shared_ptr.
  std::shared_ptr<QZDownloadTask> t(new QZDownloadTask());
  t->mFile = std::move(file);
  t->p_->events->owner = t;
  t->p_->writer = std::make_unique<platform::SerialQueue>("QZDownloadWrite");
  // A null record is accepted here and reported by start(). For folder "/a" and name "b.pdf" the
  // part file is "/a/b.pdf.part".
  if (t->mFile)
    t->fullPathToTempFile = t->mFile->destinationFolderPath.value_or("") + "/" +
                            t->mFile->destinationFileName.value_or("") + ".part";
  return t;
}

QZDownloadTask::~QZDownloadTask() {
  // The order matters: first the source of events stops, then the queue that may still use the
  // descriptor drains, and only then is the descriptor closed.
  if (p_->connection) p_->connection->cancel();
  p_->session.reset();  // joins the network thread: nothing more is queued
  p_->writer.reset();   // runs what is queued
  if (p_->fd >= 0) ::close(p_->fd);
  // Queued deliveries run before this release.
  platform::MainLoop::main().post([events = std::move(p_->events)] {});
}

// Writer-queue steps keep the task alive and let it go on the main thread,
// never on the queue the task owns.
void QZDownloadTask::onWriter(std::function<void(QZDownloadTask*)> fn) {
  // Needs a task already owned by a shared_ptr, which the factory guarantees. The captured
  // reference keeps the task valid until fn has run.
  auto self = std::static_pointer_cast<QZDownloadTask>(shared_from_this());
  p_->writer->async([self, fn = std::move(fn)]() mutable {
    fn(self.get());
    platform::MainLoop::main().post([keep = std::move(self)] {});
  });
}

void QZDownloadTask::start() {
  if (!mFile) {
    const char* t = "QZDownloadTask(start): transfer object == nil.";
    transferDebugLine(t);
    finishWithError(t);
    return;
  }
  if (!mFile->isValidTransferObject()) {
    const char* t = "QZDownloadTask(start): invalid transfer object. Please check required params.";
    transferDebugLine(t);
    finishWithError(t);
    return;
  }
  if (!initOutputWithFullPathToPartFile(fullPathToTempFile)) {
    // A failed space check has already finished the task, so a second outcome must not be sent.
    if (!p_->spaceReported) finishWithError("Cannot create temporary download file.");
    return;
  }
  // Cancellation or an error may have been recorded before the start. No writer step exists yet,
  // so the descriptor is closed directly here.
  if (isCancelled()) {
    closeOutput();
    finishWithSuccess(false);
    return;
  }
  if (wasError()) {
    closeOutput();
    finishWithError(errorMessage_);
    return;
  }
  auto pieces = platform::urlPieces(mFile->sourceURL.value_or(""));
  if (!pieces || (pieces->scheme != "http" && pieces->scheme != "https") || pieces->host.empty()) {
    disconnect();
    closeOutput();
    finishWithError("The download link is not a valid URL.");
    return;
  }
  // Set before the request is resumed, so that the first event already finds the task running.
  isRunning_ = true;
  beginDownload();
}

bool QZDownloadTask::initOutputWithFullPathToPartFile(const std::string& path) {
  try {
    if (mFile->totalBytes > QZUtils::getApplicationPublicDocumentsFreeSpace()) {
      p_->spaceReported = true;
      finishWithError("Insufficient free space");
      return false;
    }
    std::error_code ec;
    std::string folder = mFile->destinationFolderPath.value_or("");
    // The directory test comes first because create_directories returns false for a folder that
    // already exists.
    bool folderOk = std::filesystem::is_directory(folder, ec) || std::filesystem::create_directories(folder, ec);
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link counts as something other than a regular
    // file and is removed, not followed.
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) {
        mFile->bytesDownloaded = uint64_t(st.st_size);  // the resume point
      } else {
        // Not a file we can append to: start over.
        if (!deleteThePartFile()) return false;
        mFile->bytesDownloaded = 0;
      }
    }
    // O_APPEND puts each write at the current end of the file. That serves a resume, and after a
    // truncation to 0 the next write lands at offset 0 without a seek. O_NOFOLLOW makes the open
    // fail if the last path component is a symbolic link.
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    int fd = folderOk ? ::open(path.c_str(), flags, 0600) : -1;
    if (fd < 0) return false;
    // The old descriptor is closed only after the new one has opened, so a repeated call neither
    // leaks one nor loses a working one on failure.
    if (p_->fd >= 0) ::close(p_->fd);
    p_->fd = fd;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool QZDownloadTask::deleteThePartFile() {
  bool ok = false;
  // Up to five tries in a row without a pause; an exception counts as a failed try.
  for (int i = 0; i < 5 && !ok; ++i) {
    try {
      ok = QZUtils::deleteFileWithPath(fullPathToTempFile);
    } catch (const std::exception&) {
      ok = false;
    }
  }
  return ok;
}

void QZDownloadTask::closeOutput() {
  if (p_->fd >= 0) ::close(p_->fd);
  // Resetting to -1 makes a second call harmless, makes later chunk steps skip their writes and
  // keeps the destructor from closing the number again.
  p_->fd = -1;
}

void QZDownloadTask::disconnect() {
  // Only the exchange ends here; the session lives until the destructor. Repeated calls do
  // nothing, which onComplete relies on when it goes on to stopOnRequest.
  if (p_->connection) p_->connection->cancel();
  p_->connection.reset();
}

void QZDownloadTask::beginDownload() {
  platform::UrlRequest r;
  r.url = *mFile->sourceURL;
  r.method = "GET";
  r.timeoutMs = 0;  // a large file takes as long as it takes; a stall does not
  r.idleTimeoutMs = kIdleTimeoutMs;
  r.handleCookies = false;
  r.headers.emplace_back("Cache-Control", "no-cache");
  if (mFile->bytesDownloaded != 0) {
    char range[48];
    // With 500 bytes on disk this asks for "bytes=500-", everything from the 501st byte on. The
    // longest 64-bit value needs 28 characters with the terminator, so 48 are enough.
    std::snprintf(range, sizeof range, "bytes=%" PRIu64 "-", mFile->bytesDownloaded);
    r.headers.emplace_back("Range", range);
  } else {
    mFile->bytesDownloaded = 0;
  }
  p_->requestedFrom = mFile->bytesDownloaded;
  platform::UrlSessionConfiguration config;
  config.delegateLoop = &platform::MainLoop::current();
  // The session receives a plain pointer to the holder, so the holder must outlive it; the
  // destructor therefore drops the session first.
  p_->session = std::make_unique<platform::UrlSession>(config, p_->events.get());
  p_->connection = p_->session->dataTask(r);
  // Reported before any data arrives, so a resumed file starts at its true share: 500 of 1000
  // shows 0.5.
  updateWithProgress(fraction(mFile->bytesDownloaded, mFile->totalBytes));
  p_->connection->resume();
}

void QZDownloadTask::failOnWriter(const std::string& text) {
  // Going through the queue lets chunks accepted earlier reach the file before it is closed. The
  // part file is left in place.
  onWriter([=](QZDownloadTask* self) {
    self->closeOutput();
    self->wasError_ = true;
    self->isRunning_ = false;
    self->finishWithError(text);
  });
}

void QZDownloadTask::onResponse(long status, const std::string& contentRange) {
  if (p_->stopped) return;
  if (status >= 400) {
    // Set before anything else so that the body of an error reply is not appended to the part
    // file.
    p_->stopped = true;
    disconnect();
    char text[64];
    std::snprintf(text, sizeof text, "HTTP error (%lui).", static_cast<unsigned long>(status));
    failOnWriter(text);
    return;
  }
  if (status == 206) {
    // Only the rest of this very file continues the partial one.
    auto start = rangeStart(contentRange);
    // With 500 requested, a reply starting at 500 may be appended; one starting at 0 would
    // duplicate the first 500 bytes and is refused.
    if (!start || *start != p_->requestedFrom) {
      p_->stopped = true;
      disconnect();
      failOnWriter("The reply does not continue the partial file.");
    }
    return;
  }
  // The truncation is queued before the first chunk of the body, so old bytes are gone when new
  // ones are appended.
  if (status == 200 && p_->requestedFrom != 0) {
    // The whole file came back: it replaces what the partial file held.
    onWriter([=](QZDownloadTask* self) {
      if (self->p_->fd >= 0 && ::ftruncate(self->p_->fd, 0) == 0) self->mFile->bytesDownloaded = 0;
    });
  }
}

void QZDownloadTask::stopOnRequest() {
  p_->stopped = true;
  disconnect();
  onWriter([=](QZDownloadTask* self) {
    self->closeOutput();
    // A cancelled download gives up its partial data, while a paused one keeps it as the resume
    // point.
    if (self->isCancelled()) self->deleteThePartFile();
    self->isRunning_ = false;
    self->finishWithSuccess(false);
  });
}

void QZDownloadTask::onData(const std::vector<uint8_t>& data) {
  if (p_->stopped) return;
  // Cancel and pause requests are noticed when a chunk arrives; that chunk is dropped.
  if (isCancelled() || wasPaused()) {
    stopOnRequest();
    return;
  }
  auto self_ = std::static_pointer_cast<QZDownloadTask>(shared_from_this());
  // The chunk is captured by value because the step runs after this call has returned.
  p_->writer->async([self_, data]() mutable {
    QZDownloadTask* self = self_.get();
    // After a failed write later chunks are skipped; appending them would leave a gap in the
    // middle of the file.
    if (self->p_->fd >= 0 && !self->wasError()) {
      const uint8_t* at = data.data();
      size_t left = data.size();
      while (left > 0) {
        // write may take less than it was given: if 600 of 1000 bytes go out, the loop continues
        // with the remaining 400. An interrupted call is retried; any other failure ends the loop.
        ssize_t n = ::write(self->p_->fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += n;
        left -= size_t(n);
      }
      // Counts only bytes that reached the file, so the count stays in step with its size even
      // after a partial write.
      self->mFile->bytesDownloaded += data.size() - left;
      if (left > 0) {
        // The error is only recorded here; the step queued by onComplete reports it once the
        // transfer ends.
        self->errorMessage_ = "Cannot write the download file.";
        self->wasError_ = true;
      }
      self->updateWithProgress(fraction(self->mFile->bytesDownloaded, self->mFile->totalBytes));
    }
    platform::MainLoop::main().post([keep = std::move(self_)] {});
  });
}

void QZDownloadTask::onComplete(bool failed) {
  if (p_->stopped) return;
  p_->stopped = true;
  if (failed) {
    disconnect();
    failOnWriter("General connection error.");
    return;
  }
  disconnect();
  // Catches a cancellation made after the last chunk, before the file would be renamed into place.
  if (isCancelled()) {
    stopOnRequest();
    return;
  }
  // Queued behind the remaining chunks, so complete() compares the final byte count.
  onWriter([=](QZDownloadTask* self) {
    self->complete();
    self->isRunning_ = false;
    if (self->wasError())
      self->finishWithError(self->errorMessage_);
    else
      self->finishWithSuccess(true);
  });
}

// On the writer queue.
void QZDownloadTask::complete() {
  closeOutput();
  if (wasError()) return;  // a write failed: the partial file stays for a resume
  if (mFile->bytesDownloaded != mFile->totalBytes) {
    // A short body, or none (304), is no complete file.
    errorMessage_ = "File finished, but it does not have the expected size.";
    wasError_ = true;
    return;
  }
  const std::string folder = mFile->destinationFolderPath.value_or("");
  const std::string name = mFile->destinationFileName.value_or("");
  std::string partName = std::filesystem::path(fullPathToTempFile).filename().string();
  // Each try clears the destination and then renames the part file onto it. Failures are followed
  // by 50 ms of sleep, at most 250 ms in all, spent on the writer queue and not on the main
  // thread.
  for (int attempt = 0; attempt < 5; ++attempt) {
    try {
      if (QZUtils::deleteFileWithPath(folder + "/" + name) && QZUtils::renameFileWithPath(folder, partName, name)) {
        // Readable by the owner only, the nearest thing to complete protection.
        if (QZUtils::appShouldUseDataProtection()) ::chmod((folder + "/" + name).c_str(), 0600);
        return;
      }
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Reached only after five failed tries. Unlike a size mismatch, this ending also removes the
  // part file.
  errorMessage_ = "File finished, but there was an error renaming the file from temp to destination";
  wasError_ = true;
  deleteThePartFile();
}

}  // namespace qz
