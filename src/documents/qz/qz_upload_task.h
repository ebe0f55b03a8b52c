#pragma once
// Sends one file to a folder of the service in chunks of at most 2 MiB. The
// service first hands out a chunk address with how many bytes of the file it
// holds and their MD5; when the local bytes still match, only the rest is
// sent, else the upload restarts. Each chunk carries its MD5, the last one
// the whole file's. The source is a file or an item of an AssetSource.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/qz/qz_transfer.h"

namespace qz {

inline constexpr uint64_t kUploadChunkSize = 2097152;

class QZStreamingUploadResponse {
 public:
  static QZStreamingUploadResponse initWithMD5(std::string md5, uint64_t bytesTransferred, std::string url) {
    return {std::move(md5), bytesTransferred, std::move(url)};
  }
  std::string MD5;
  uint64_t bytesTransferred = 0;
  std::string url;
};

// The address reply: the response, or in *error the text that ends the task.
std::optional<QZStreamingUploadResponse> parseUploadAddressReply(const std::optional<std::string>& text,
                                                                 std::string* error);
// "size": an unsigned integer by C base rules ("0x" hex, leading 0 octal);
// "" is 0; a sign, another character or a value past 64 bits is refused.
std::optional<uint64_t> parseUnsignedCBase(const std::string& text);
// Whether a last chunk's reply is the service's answer for a stored file.
bool isUploadFinishedReply(const std::string& lowercased);

// The digests of one upload: each chunk's own MD5 and the running MD5 of the
// whole file, one context per upload.
class QZUploadDigests {
 public:
  QZUploadDigests();
  ~QZUploadDigests();
  QZUploadDigests(const QZUploadDigests&) = delete;
  QZUploadDigests& operator=(const QZUploadDigests&) = delete;
  // Bytes the service already holds: into the whole-file digest only.
  void addPrefix(const uint8_t* data, size_t length);
  // A chunk: into the whole-file digest; returns the chunk's own MD5.
  std::string addChunk(const uint8_t* data, size_t length);
  // 32 lowercase hex digits; ends the whole-file digest.
  std::string finish();

 private:
  void* whole_;
  void* chunk_;
};

class QZUploadTask : public QZNetworkTask {
 public:
  // assets serves sources named "assets-library://…"; none: such a source fails.
  static std::shared_ptr<QZUploadTask> initWithQZUploadFile(std::shared_ptr<QZUploadFile> file,
                                                            std::shared_ptr<AssetSource> assets = nullptr);
  ~QZUploadTask() override;

  void start() override;
  void disconnect() override;

  std::shared_ptr<QZUploadFile> mFile;
  int32_t mode = 0;  // 0 address request, 1 chunk
  uint64_t fileSize = 0;
  std::optional<QZStreamingUploadResponse> streamingResponse;

  struct Private;

 private:
  QZUploadTask();
  bool prepForRead();
  void getUploadURLWithRestartFlag(bool restart);
  void processStreamingResponse();
  void startUpload();
  void readNextChunk();  // on the read queue
  void chunkUpload();
  void assetLoaded();
  bool md5MatchesAsset(const std::string& md5, uint64_t length, bool* readFailed);
  void onReply(long status, std::vector<uint8_t> body, bool failed);
  void handleAddressReply(const std::vector<uint8_t>& body);
  void handleChunkReply(const std::vector<uint8_t>& body);
  void send(std::string url, std::string method, std::vector<std::pair<std::string, std::string>> headers,
            std::vector<uint8_t> body);
  void fail(const std::string& text);
  void stopOnRequest();
  bool stopRequested() const { return isCancelled() || wasPaused(); }
  void closeFile();
  void deleteTheSourceFile();
  std::string sourceFile() const;
  bool isAsset() const;
  void onReader(std::function<void(QZUploadTask*)> fn);
  void onMain(std::function<void(QZUploadTask*)> fn);

  std::unique_ptr<Private> p_;
};

}  // namespace qz
