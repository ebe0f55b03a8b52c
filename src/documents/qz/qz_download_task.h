#pragma once
// Fetches one file into "name.part" beside its destination, resumes a
// partial file with a range request, and renames it onto the destination
// once it holds exactly the record's totalBytes. Every file step runs on the
// task's writer queue in arrival order.

#include <functional>
#include <memory>
#include <string>

#include "documents/qz/qz_transfer.h"

namespace qz {

class QZDownloadTask : public QZNetworkTask {
 public:
  static std::shared_ptr<QZDownloadTask> initWithQZDownloadFile(std::shared_ptr<QZDownloadFile> file);
  ~QZDownloadTask() override;

  void start() override;
  void disconnect() override;
  bool initOutputWithFullPathToPartFile(const std::string& path);
  bool deleteThePartFile();

  std::shared_ptr<QZDownloadFile> mFile;
  std::string fullPathToTempFile;

  struct Private;

 private:
  QZDownloadTask();
  void beginDownload();
  void onResponse(long status, const std::string& contentRange);
  void onData(const std::vector<uint8_t>& data);
  void onComplete(bool failed);
  void stopOnRequest();
  void failOnWriter(const std::string& text);
  void complete();
  void closeOutput();
  void onWriter(std::function<void(QZDownloadTask*)> fn);

  std::unique_ptr<Private> p_;
};

}  // namespace qz
