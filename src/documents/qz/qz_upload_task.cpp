#include "documents/qz/qz_upload_task.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "documents/qz/qz_connection.h"
#include "documents/qz/qz_json.h"
#include "documents/qz/qz_user.h"
#include "documents/qz/qz_utils.h"
#include "platform/main_loop.h"
#include "platform/serial_queue.h"
#include "platform/url_loading.h"

namespace qz {

namespace {

constexpr uint32_t kIdleTimeoutMs = 20000;
constexpr size_t kReadBlock = 32768;

float fraction(uint64_t done, uint64_t total) { return total ? float(done) / float(total) : 0.0f; }

std::string hex(const unsigned char* d, unsigned n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool unsafe(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

}  // namespace

std::optional<uint64_t> parseUnsignedCBase(const std::string& text) {
  if (text.empty()) return 0;
  int base = 10;
  size_t i = 0;
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
    if (i == text.size()) return std::nullopt;
  } else if (text[0] == '0') {
    base = 8;
  }
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int d = std::isdigit(c) ? c - '0' : std::isxdigit(c) ? std::tolower(c) - 'a' + 10 : 99;
    if (d >= base) return std::nullopt;
    if (value > (UINT64_MAX - uint64_t(d)) / uint64_t(base)) return std::nullopt;
    value = value * uint64_t(base) + uint64_t(d);
  }
  return value;
}

std::optional<QZStreamingUploadResponse> parseUploadAddressReply(const std::optional<std::string>& text,
                                                                 std::string* error) {
  if (!text || text->empty()) {
    *error = "Initial upload response was nil";
    return std::nullopt;
  }
  try {
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      *error = "JSON parse error (02).";
      return std::nullopt;
    }
    if (flagForKey(j, "error").value_or(false)) {
      *error = stringForKey(j, "errorMessage").value_or("");
      return std::nullopt;
    }
    auto value = j.find("value");
    if (value == j.end() || value->is_null()) {
      *error = "JSON parse error (03).";
      return std::nullopt;
    }
    std::optional<uint64_t> size = 0;
    if (auto* s = objectForKey(*value, "size", {})) {
      if (s->is_string())
        size = parseUnsignedCBase(s->get<std::string>());
      else if (s->is_number_unsigned())
        size = s->get<uint64_t>();
      else if (!s->is_null())
        size = std::nullopt;
    }
    if (!size) {
      *error = "JSON parse error (01).";
      return std::nullopt;
    }
    return QZStreamingUploadResponse::initWithMD5(stringForKey(*value, "md5").value_or(""), *size,
                                                  stringForKey(*value, "url").value_or(""));
  } catch (const std::exception&) {
    *error = "JSON parse error (01).";
    return std::nullopt;
  }
}

bool isUploadFinishedReply(const std::string& text) {
  // The service answers a stored file with its id: one word of "fi…" or
  // "box…". "false" and any sentence are refusals.
  if (text.rfind("fi", 0) != 0 && text.rfind("box", 0) != 0) return false;
  for (unsigned char c : text)
    if (!(std::isalnum(c) || c == '-' || c == '_')) return false;
  return true;
}

QZUploadDigests::QZUploadDigests() : whole_(EVP_MD_CTX_new()), chunk_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(whole_), EVP_md5(), nullptr);
}

QZUploadDigests::~QZUploadDigests() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(whole_));
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(chunk_));
}

void QZUploadDigests::addPrefix(const uint8_t* data, size_t length) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(whole_), data, length);
}

std::string QZUploadDigests::addChunk(const uint8_t* data, size_t length) {
  auto* c = static_cast<EVP_MD_CTX*>(chunk_);
  EVP_DigestInit_ex(c, EVP_md5(), nullptr);
  EVP_DigestUpdate(c, data, length);
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(whole_), data, length);
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(c, d, &n);
  return hex(d, n);
}

std::string QZUploadDigests::finish() {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(whole_), d, &n);
  return hex(d, n);
}

struct QZUploadTask::Private {
  std::shared_ptr<AssetSource> assets;
  std::optional<AssetSource::Asset> asset;
  std::unique_ptr<platform::UrlSession> session;
  std::shared_ptr<platform::UrlTask> connection;
  std::unique_ptr<platform::SerialQueue> reader;
  platform::MainLoop* loop = nullptr;
  int fd = -1;
  std::vector<uint8_t> chunk;
  std::string chunkHash;
  bool isLast = false;
  bool ended = false;
  // Digests of this upload alone: uploads never share them.
  QZUploadDigests digests;
  bool md5Fed = false;  // the prefix the service holds went into it
};

QZUploadTask::QZUploadTask() : p_(std::make_unique<Private>()) {}

std::shared_ptr<QZUploadTask> QZUploadTask::initWithQZUploadFile(std::shared_ptr<QZUploadFile> file,
                                                                 std::shared_ptr<AssetSource> assets) {
  std::shared_ptr<QZUploadTask> t(new QZUploadTask());
  t->mFile = std::move(file);
  t->p_->assets = std::move(assets);
  t->p_->reader = std::make_unique<platform::SerialQueue>("QZUploadRead");
  return t;
}

QZUploadTask::~QZUploadTask() {
  if (p_->connection) p_->connection->cancel();
  p_->session.reset();
  p_->reader.reset();
  if (p_->fd >= 0) ::close(p_->fd);
}

void QZUploadTask::onReader(std::function<void(QZUploadTask*)> fn) {
  auto self = std::static_pointer_cast<QZUploadTask>(shared_from_this());
  p_->reader->async([self, fn = std::move(fn)]() mutable {
    fn(self.get());
    auto* loop = self->p_->loop;
    loop->post([keep = std::move(self)] {});
  });
}

void QZUploadTask::onMain(std::function<void(QZUploadTask*)> fn) {
  auto self = std::static_pointer_cast<QZUploadTask>(shared_from_this());
  p_->loop->post([self, fn = std::move(fn)] { fn(self.get()); });
}

std::string QZUploadTask::sourceFile() const {
  return mFile->sourcePath.value_or("") + "/" + mFile->sourceFilename.value_or("");
}

bool QZUploadTask::isAsset() const { return mFile->sourcePath.value_or("").rfind(kAssetURLScheme, 0) == 0; }

void QZUploadTask::closeFile() {
  if (p_->fd >= 0) ::close(p_->fd);
  p_->fd = -1;
}

void QZUploadTask::deleteTheSourceFile() {
  closeFile();
  if (isAsset()) return;
  if (std::filesystem::path(mFile->sourceFilename.value_or("")).extension() == ".upload")
    ::unlink(sourceFile().c_str());
}

void QZUploadTask::disconnect() {
  if (p_->connection) p_->connection->cancel();
  p_->connection.reset();
}

void QZUploadTask::fail(const std::string& text) {
  if (p_->ended) return;
  p_->ended = true;
  errorMessage_ = text;
  wasError_ = true;
  closeFile();
  isRunning_ = false;
  finishWithError(text);
}

void QZUploadTask::stopOnRequest() {
  if (p_->ended) return;
  p_->ended = true;
  p_->chunk.clear();
  disconnect();
  closeFile();
  if (isCancelled()) deleteTheSourceFile();
  isRunning_ = false;
  finishWithSuccess(false);
}

void QZUploadTask::start() {
  p_->loop = &platform::MainLoop::current();
  if (!mFile) {
    const char* t = "QZUploadTask(start): transfer object == nil.";
    transferDebugLine(t);
    finishWithError(t);
    return;
  }
  if (!mFile->isValidTransferObject()) {
    const char* t = "QZUploadTask(start): invalid transfer object. Please check required params.";
    transferDebugLine(t);
    finishWithError(t);
    return;
  }
  isRunning_ = true;
  if (isAsset()) {
    if (!mFile->metadata) {
      fail("Missing asset metadata");
      return;
    }
    if (p_->assets) p_->asset = p_->assets->assetForURL(*mFile->sourcePath);
    onMain([](QZUploadTask* t) { t->assetLoaded(); });
    return;
  }
  if (!prepForRead()) {
    fail(errorMessage_);
    return;
  }
  getUploadURLWithRestartFlag(false);
}

bool QZUploadTask::prepForRead() {
  closeFile();
  std::string path = sourceFile();
  if (!QZUtils::fileExistsAtPath(path)) {
    errorMessage_ = "File is missing.";
    return false;
  }
  for (int i = 0; i < 5 && p_->fd < 0; ++i) p_->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (p_->fd < 0) {
    errorMessage_ = "Cannot open file";
    return false;
  }
  struct stat st {};
  if (::fstat(p_->fd, &st) != 0) {
    errorMessage_ = "Could not get file size.";
    return false;
  }
  fileSize = uint64_t(st.st_size);
  return true;
}

void QZUploadTask::assetLoaded() {
  const auto& a = p_->asset;
  if (!a) return fail("Cannot get ALAsset");
  if (!a->hasRepresentation) return fail("Cannot get defaultRep. of ALAsset");
  fileSize = a->size;
  if (a->size == 0) return fail("ALAsset file size == 0");
  auto stored = mFile->metadata->find("asset_create_date");
  if (stored == mFile->metadata->end() || !stored->is_number()) return fail("Stored asset metadata is missing date");
  if (!a->creationDate || *a->creationDate != stored->get<int64_t>())
    return fail("Stored asset date does not match found asset date");
  getUploadURLWithRestartFlag(false);
}

void QZUploadTask::send(std::string url, std::string method, std::vector<std::pair<std::string, std::string>> headers,
                        std::vector<uint8_t> body) {
  for (const auto& [k, v] : headers)
    if (unsafe(k) || unsafe(v)) return fail("Invalid upload parameters.");
  platform::UrlRequest r;
  r.url = std::move(url);
  r.method = std::move(method);
  r.timeoutMs = 0;
  r.idleTimeoutMs = kIdleTimeoutMs;
  r.handleCookies = false;
  r.headers = std::move(headers);
  r.headers.emplace_back("Cache-Control", "no-cache");
  r.body = std::move(body);
  if (!p_->session) {
    platform::UrlSessionConfiguration config;
    config.delegateLoop = p_->loop;
    config.extraCaFiles = QZAPIFramework::sharedFramework().extraCaFiles;
    p_->session = std::make_unique<platform::UrlSession>(config, nullptr);
  }
  std::weak_ptr<QZNetworkTask> weak = weak_from_this();
  p_->connection = p_->session->dataTask(
      r, [weak](const platform::UrlResponse& resp, const std::vector<uint8_t>& data, const std::optional<base::Error>& e) {
        auto t = std::static_pointer_cast<QZUploadTask>(weak.lock());
        if (t) t->onReply(resp.statusCode, data, e.has_value());
      });
  p_->connection->resume();
}

void QZUploadTask::getUploadURLWithRestartFlag(bool restart) {
  updateWithProgress(0);
  mode = 0;
  const auto& user = mFile->user;
  std::vector<std::pair<std::string, std::string>> params = {
      {"op", "upload-stream"},
      {"authid", user->authid.value_or("")},
      {"fmt", "json"},
      {"filename", urlEncoded(mFile->destinationFileName.value_or(""))},
      {"folderid", mFile->destinationFolderID.value_or("")},
      {"overwrite", mFile->shouldOverwriteOnUpload ? "true" : "false"},
      {"filesize", std::to_string(fileSize)},
  };
  if (restart) params.emplace_back("restart", "true");
  params.emplace_back("resume", "true");
  std::string plane;
  if (QZAPIConnection::shouldOverrideControlPlane() || !user->apiControlPlane || user->apiControlPlane->empty())
    plane = QZAPIConnection::getControlPlane();
  else
    plane = *user->apiControlPlane;
  std::string url = "https://" + user->subdomain.value_or("") + "." + plane + kPathFile;
  int setting = QZAPIFramework::sharedFramework().parameterLocationSetting;
  if (setting == 1 || setting == 2) {
    char sep = '?';
    for (const auto& [k, v] : params) {
      if (isSecretParameter(k)) continue;  // the authid goes as a header field only
      url += sep + k + "=" + queryValueEncodedOnce(v);
      sep = '&';
    }
  }
  transferDebugLine("UPLOAD REQUEST_URL: " + url);
  send(url, "GET", params, {});
}

void QZUploadTask::onReply(long status, std::vector<uint8_t> body, bool failed) {
  p_->connection.reset();
  if (p_->ended) return;
  if (failed) {
    disconnect();
    return fail("General connection error.");
  }
  if (status >= 400) {
    char text[48];
    std::snprintf(text, sizeof text, "Http error (%lui).", static_cast<unsigned long>(status));
    return fail(text);
  }
  if (stopRequested()) return stopOnRequest();
  if (mode == 0)
    handleAddressReply(body);
  else
    handleChunkReply(body);
}

void QZUploadTask::handleAddressReply(const std::vector<uint8_t>& body) {
  std::optional<std::string> text;
  if (!body.empty()) text = std::string(body.begin(), body.end());
  transferDebugLine("UPLOAD INITIAL_URL_RESPONSE: " + text.value_or(""));
  std::string error;
  streamingResponse = parseUploadAddressReply(text, &error);
  if (!streamingResponse) return fail(error);
  processStreamingResponse();
}

void QZUploadTask::processStreamingResponse() {
  if (stopRequested()) return stopOnRequest();
  if (!streamingResponse) return fail("Streaming response was nil.");
  // The chunks carry the authid: they go only to the service's own domain.
  const std::string& url = streamingResponse->url;
  auto pieces = platform::urlPieces(url);
  if (!pieces || lower(pieces->scheme) != "https" || !QZAPIConnection::isUnderConfiguredDomain(url))
    return fail("The service gave an upload address outside its domain.");
  mFile->url = url;
  mFile->bytesUploaded = streamingResponse->bytesTransferred;
  if (mFile->bytesUploaded == 0) {
    streamingResponse.reset();
    return startUpload();
  }
  bool matches = false;
  bool readFailed = false;
  if (isAsset())
    matches = md5MatchesAsset(streamingResponse->MD5, mFile->bytesUploaded, &readFailed);
  else
    matches = mFile->bytesUploaded <= fileSize &&
              QZUtils::md5MatchesFileAtPath(sourceFile(), streamingResponse->MD5, mFile->bytesUploaded);
  streamingResponse.reset();
  if (readFailed) return fail("Read Error: error reading bytes from asset");
  if (matches) return startUpload();
  mFile->url.reset();
  mFile->bytesUploaded = 0;
  getUploadURLWithRestartFlag(true);
}

bool QZUploadTask::md5MatchesAsset(const std::string& md5, uint64_t length, bool* readFailed) {
  if (!p_->asset || !p_->asset->hasRepresentation || p_->asset->size < length) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  uint64_t done = 0;
  while (done < length) {
    auto block = p_->assets->read(*mFile->sourcePath, done, size_t(std::min<uint64_t>(kReadBlock, length - done)));
    if (!block) {
      *readFailed = true;
      return false;
    }
    if (block->empty()) return false;
    EVP_DigestUpdate(ctx.get(), block->data(), block->size());
    done += block->size();
  }
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(ctx.get(), d, &n);
  return hex(d, n) == lower(md5);
}

void QZUploadTask::startUpload() {
  if (mFile->bytesUploaded == fileSize) {
    updateWithProgress(1.0f);
    p_->ended = true;
    wasError_ = false;
    isRunning_ = false;
    closeFile();
    finishWithSuccess(true);
    return;
  }
  if (stopRequested()) return stopOnRequest();
  updateWithProgress(fraction(mFile->bytesUploaded, fileSize));
  onReader([](QZUploadTask* t) {
    if (!t->p_->md5Fed) {
      // The whole-file digest starts with the bytes the service holds.
      t->p_->md5Fed = true;
      uint64_t done = 0;
      std::vector<uint8_t> buf(kReadBlock);
      while (done < t->mFile->bytesUploaded) {
        size_t want = size_t(std::min<uint64_t>(kReadBlock, t->mFile->bytesUploaded - done));
        ssize_t n = 0;
        if (t->isAsset()) {
          auto block = t->p_->assets->read(*t->mFile->sourcePath, done, want);
          n = block ? ssize_t(block->size()) : -1;
          if (n > 0) std::copy(block->begin(), block->end(), buf.begin());
        } else {
          n = ::pread(t->p_->fd, buf.data(), want, off_t(done));
        }
        if (n <= 0) {
          t->onMain([](QZUploadTask* m) { m->fail("FileChunk was nil: the file is shorter than the service holds"); });
          return;
        }
        t->p_->digests.addPrefix(buf.data(), size_t(n));
        done += uint64_t(n);
      }
    }
    t->readNextChunk();
  });
}

void QZUploadTask::readNextChunk() {
  uint64_t at = mFile->bytesUploaded;
  size_t n = size_t(std::min<uint64_t>(kUploadChunkSize, fileSize - at));
  std::vector<uint8_t> chunk;
  std::string failure;
  if (isAsset()) {
    while (chunk.size() < n) {
      auto block = p_->assets->read(*mFile->sourcePath, at + chunk.size(), std::min(n - chunk.size(), kReadBlock));
      if (!block) {
        failure = "Read Error: error reading bytes from asset";
        break;
      }
      if (block->empty()) break;
      chunk.insert(chunk.end(), block->begin(), block->end());
    }
    if (failure.empty() && chunk.empty()) failure = "FileChunk was nil (ChunkSize: " + std::to_string(n) + ")";
    if (failure.empty() && chunk.size() != n)
      failure = "FileChunk was not filled (ChunkSize: " + std::to_string(n) + ", BytesRead:" +
                std::to_string(chunk.size()) + ")";
  } else {
    chunk.resize(n);
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(p_->fd, chunk.data() + got, n - got, off_t(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += size_t(r);
    }
    chunk.resize(got);
    if (chunk.empty()) failure = "FileChunk was nil (ChunkSize: " + std::to_string(n) + ")";
    else if (got != n)
      failure = "FileChunk was not filled (ChunkSize: " + std::to_string(n) + ", BytesRead:" + std::to_string(got) + ")";
  }
  if (!failure.empty()) {
    onMain([failure](QZUploadTask* t) { t->fail(failure); });
    return;
  }
  std::string hash = p_->digests.addChunk(chunk.data(), chunk.size());
  onMain([chunk = std::move(chunk), hash](QZUploadTask* t) mutable {
    t->p_->chunk = std::move(chunk);
    t->p_->chunkHash = hash;
    t->chunkUpload();
  });
}

void QZUploadTask::chunkUpload() {
  if (p_->ended) return;
  if (stopRequested()) return stopOnRequest();
  if (p_->chunk.empty()) return fail("NSStream: chunk was nil");
  mode = 1;
  p_->isLast = mFile->bytesUploaded + p_->chunk.size() >= fileSize;
  std::vector<std::pair<std::string, std::string>> params = {
      {"raw", "1"}, {"authid", mFile->user->authid.value_or("")}, {"hash", p_->chunkHash}};
  if (p_->isLast) {
    params.emplace_back("filesize", std::to_string(fileSize));
    params.emplace_back("filehash", p_->digests.finish());
    params.emplace_back("finish", "1");
    params.emplace_back("isbatchlast", "true");
    std::string details = QZUtils::trimString(mFile->details.value_or(""));
    if (!details.empty()) params.emplace_back("details", urlEncoded(details));
  }
  std::string url = mFile->url.value_or("");
  int setting = QZAPIFramework::sharedFramework().parameterLocationSetting;
  if (setting == 1 || setting == 2) {
    char sep = url.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [k, v] : params) {
      if (isSecretParameter(k)) continue;
      url += sep + k + "=" + queryValueEncodedOnce(v);
      sep = '&';
    }
  }
  transferDebugLine("UPLOAD CHUNK_URL: " + url);
  params.emplace_back("Content-Type", "application/octet-stream");
  params.emplace_back("Connection", "close");
  send(url, "POST", std::move(params), p_->chunk);
}

void QZUploadTask::handleChunkReply(const std::vector<uint8_t>& body) {
  size_t sent = p_->chunk.size();
  p_->chunk.clear();
  if (body.empty()) return fail("File chunk was sent, but the server returned nil (02).");
  std::string text = lower(QZUtils::trimString(std::string(body.begin(), body.end())));
  if (text.empty()) return fail("File chunk was sent, but the server returned nil (01).");
  // What the service accepted is what a resume may skip.
  mFile->bytesUploaded += sent;
  updateWithProgress(fraction(mFile->bytesUploaded, fileSize));
  if (p_->isLast && isUploadFinishedReply(text)) {
    p_->ended = true;
    updateWithProgress(1.0f);
    deleteTheSourceFile();
    isRunning_ = false;
    finishWithSuccess(true);
    return;
  }
  if (!p_->isLast && text == "true") {
    onReader([](QZUploadTask* t) { t->readNextChunk(); });
    return;
  }
  mFile->bytesUploaded -= sent;
  if (text == "rejected") return fail("File chunk was sent, but the server replied with \"rejected\".");
  fail("File chunk was sent, but the server replied with error or \"re\".");
}

}  // namespace qz
